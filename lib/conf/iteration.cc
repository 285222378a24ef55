// Iterating over the entries of a sub-table of the section, one per call.

#include <zembra/conf.h>

#include <cstdlib>

#include "conf/conf_internal.h"

namespace zb::conf {
namespace {

// A process-wide cursor: the entries of the table being walked and the next
// position. An iteration runs from its first call to the call returning 0.
struct Cursor {
    bool active = false;
    std::vector<Entry> entries;
    size_t next = 0;

    void Reset() {
        active = false;
        entries.clear();
        next = 0;
    }
};

// Starts an iteration over the sub-table `name` unless one runs.
// Returns false if the table is missing.
bool Begin(Cursor &cursor, const char *name) {
    if (cursor.active) return true;
    const toml::node *node = name ? FindKey(name) : nullptr;
    if (node == nullptr || !node->is_table()) return false;
    cursor.entries = EntriesInFileOrder(*node->as_table());
    cursor.next = 0;
    cursor.active = true;
    return true;
}

void ClearOutputs(char **a, char **b, char **c = nullptr) {
    *a = nullptr;
    *b = nullptr;
    if (c) *c = nullptr;
}

// The string at `index` of an array node, or nullptr.
const toml::value<std::string> *StringAt(const toml::array &array, size_t index) {
    const toml::node *element = array.get(index);
    return element ? element->as_string() : nullptr;
}

}  // namespace
}  // namespace zb::conf

int ConfGetFormatEntry(const char *format, char **key, char **value) {
    using namespace zb::conf;
    static Cursor cursor;
    if (!Current().loaded) return 0;
    if (!Begin(cursor, format)) {
        ClearOutputs(key, value);
        return -1;
    }
    if (cursor.next >= cursor.entries.size() || !cursor.entries[cursor.next].second->is_string()) {
        ClearOutputs(key, value);
        cursor.Reset();
        return 0;
    }
    const Entry &entry = cursor.entries[cursor.next++];
    *key = CopyText(entry.first);
    *value = CopyText(entry.second->as_string()->get());
    return static_cast<int>(cursor.next);
}

int ConfGetExporter(char **name, char **ip, char **flowdir) {
    using namespace zb::conf;
    static Cursor cursor;
    if (!Current().loaded) return 0;
    if (!Begin(cursor, "exporter")) {
        ClearOutputs(name, ip, flowdir);
        return -1;
    }
    if (cursor.next >= cursor.entries.size()) {
        ClearOutputs(name, ip, flowdir);
        cursor.Reset();
        return 0;
    }
    const Entry &entry = cursor.entries[cursor.next];
    const toml::array *array = entry.second->as_array();
    const toml::value<std::string> *first = array ? StringAt(*array, 0) : nullptr;
    const toml::value<std::string> *second = array ? StringAt(*array, 1) : nullptr;
    if (first == nullptr || second == nullptr) {
        ClearOutputs(name, ip, flowdir);
        return -1;
    }
    cursor.next++;
    *name = CopyText(entry.first);
    *ip = CopyText(first->get());
    *flowdir = CopyText(second->get());
    return static_cast<int>(cursor.next);
}
