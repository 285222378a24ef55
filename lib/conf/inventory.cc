// ConfInventory: a report of every entry of a TOML file, for checking a
// configuration by hand. Independent of the open configuration.

#include <zembra/conf.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "conf/conf_internal.h"

namespace zb::conf {
namespace {

// Declared ahead because ReportArray and ReportTable call each other for tables nested inside
// arrays and tables.
void ReportTable(const toml::table &table, const char *name);

// Prints the plain value of an array element; time stamps are left out.
void ReportArrayValue(const char *key, int index, const toml::node &node) {
    // Each as_* accessor yields null for any other type, so a scalar prints at most one line; a
    // date or time matches none and prints nothing.
    if (auto text = node.as_string()) printf("%s:[%d] string : %s\n", key, index, text->get().c_str());
    if (auto flag = node.as_boolean()) printf("%s:[%d] bool   : %i\n", key, index, flag->get() ? 1 : 0);
    if (auto number = node.as_integer()) printf("%s:[%d] int    : %" PRId64 "\n", key, index, number->get());
    if (auto real = node.as_floating_point()) printf("%s:[%d] double : %f\n", key, index, real->get());
}

// Elements are labelled by key and index, for example "ports:[2] int    : 80".
void ReportArray(const char *tableName, const char *key, const toml::array &array) {
    printf("%s:%s is an array ", tableName, key);
    printf("with %d entries:\n", static_cast<int>(array.size()));
    for (size_t i = 0; i < array.size(); i++) {
        const toml::node &element = array[i];
        int index = static_cast<int>(i);
        if (element.is_array()) {
            // Nested arrays are named but not descended into.
            printf("%s:[%d] is an array ", key, index);
        } else if (element.is_table()) {
            printf("\n%s:[%d] is a table ", key, index);
            // A table inside an array has no key of its own, so its entries are printed under the
            // name "anonymous".
            ReportTable(*element.as_table(), "anonymous");
        } else {
            ReportArrayValue(key, index, element);
        }
    }
}

// %-10s pads the key to ten columns so the type names line up; longer keys push them right.
void ReportValue(const char *tableName, const char *key, const toml::node &node) {
    if (auto text = node.as_string()) printf("%s:%-10s string : %s\n", tableName, key, text->get().c_str());
    if (auto flag = node.as_boolean()) printf("%s:%-10s bool   : %i\n", tableName, key, flag->get() ? 1 : 0);
    if (auto number = node.as_integer()) printf("%s:%-10s int    : %" PRId64 "\n", tableName, key, number->get());
    if (auto real = node.as_floating_point()) printf("%s:%-10s double : %f\n", tableName, key, real->get());
}

void ReportTable(const toml::table &table, const char *name) {
    printf("with %d entries:\n", static_cast<int>(table.size()));
    // Walks the entries in the order they stand in the file, not in the parser's sorted key order.
    for (const Entry &entry : EntriesInFileOrder(table)) {
        const char *key = entry.first.c_str();
        const toml::node &node = *entry.second;
        if (node.is_array()) {
            ReportArray(name, key, *node.as_array());
        } else if (node.is_table()) {
            printf("\n%s:%s is a table ", name, key);
            // A nested table passes only its own key as the name, so its entries show the
            // innermost key rather than the full dotted path.
            ReportTable(*node.as_table(), key);
        } else {
            ReportValue(name, key, node);
        }
    }
}

}  // namespace
}  // namespace zb::conf

void ConfInventory(const char *path) {
    // Gives fopen and the messages a string rather than null.
    if (path == nullptr) path = "";
    // Opening first reports a missing or unreadable file with its system error, apart from parse
    // errors.
    FILE *probe = fopen(path, "r");
    if (probe == nullptr) {
        printf("Failed to open config file %s: %s\n", path, strerror(errno));
        return;
    }
    fclose(probe);
    printf("Check config file: %s\n", path);
    toml::table document;
    try {
        document = toml::parse_file(path);
    } catch (const toml::parse_error &error) {
        // The parser's description is cut to 255 characters.
        printf("Failed to parse config file %s: %s\n", path, std::string(error.description()).substr(0, 255).c_str());
        return;
    }
    // Counts every top-level entry, plain keys as well as tables.
    printf("Config file %s has %d sections\n", path, static_cast<int>(document.size()));
    printf("Toplevel table ");
    zb::conf::ReportTable(document, "topLevel");
}
