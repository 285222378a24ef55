// Opening the configuration file and reading values by key path.

#include <zembra/conf.h>
#include <zembra/util.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/log_internal.h"
#include "conf/conf_internal.h"

namespace zb::conf {

Configuration &Current() {
    // The function-local static is built on the first call, so all readers in the process share
    // one configuration.
    static Configuration configuration;
    return configuration;
}

// The entries are sorted by the source position the parser recorded, so they come out in file
// order whatever order the table iterates in; ties keep the table's order. Each Entry points into
// the table and is valid only while the table lives.
std::vector<Entry> EntriesInFileOrder(const toml::table &table) {
    std::vector<Entry> entries;
    for (auto &&[key, node] : table) entries.emplace_back(std::string(key.str()), &node);
    std::stable_sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        const auto &pa = a.second->source().begin;
        const auto &pb = b.second->source().begin;
        return pa.line != pb.line ? pa.line < pb.line : pa.column < pb.column;
    });
    return entries;
}

// The dotted path is walked one part at a time: "tordb.path" finds the table "tordb" in the
// section, then "path" inside it. An empty part, as in "a..b" or with a trailing dot, gives null.
// The last node may be of any type, so callers check it.
const toml::node *FindKey(std::string_view path) {
    const Configuration &config = Current();
    if (!config.loaded || config.section == nullptr) return nullptr;
    const toml::table *table = config.section;
    while (true) {
        size_t dot = path.find('.');
        std::string_view part = path.substr(0, dot);
        if (part.empty()) return nullptr;
        const toml::node *node = table->get(part);
        if (dot == std::string_view::npos) return node;
        if (node == nullptr || !node->is_table()) return nullptr;
        table = node->as_table();
        path.remove_prefix(dot + 1);
    }
}

// The caller frees the copy; NULL means allocation failed.
char *CopyText(std::string_view text) {
    char *copy = static_cast<char *>(malloc(text.size() + 1));
    if (copy == nullptr) {
        ZB_LOG_SYSERR("malloc", "conf");
        return nullptr;
    }
    memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

namespace {

// The parser's message for the report, at most 255 characters.
std::string ParseErrorText(const toml::parse_error &error) {
    std::string text(error.description());
    const auto &begin = error.source().begin;
    text += " (line " + std::to_string(begin.line) + ", column " + std::to_string(begin.column) + ")";
    return text.substr(0, 255);
}

// Picks the file: -1 error, 0 none, 1 with `chosen` set.
int ChoosePath(const char *path, std::string &chosen) {
    // "none" is tested before the environment, so it switches the configuration off even when
    // ZBCONF is set.
    if (path != nullptr && strcmp(path, "none") == 0) return 0;
    if (path == nullptr) path = getenv(ZB_CONF_ENV);
    if (path == nullptr) {
        // A missing default file is no error: programs run with defaults.
        if (TestPath(ZB_CONF_DEFAULT_PATH, ZB_PATH_FILE) != 2) return 0;
        path = ZB_CONF_DEFAULT_PATH;
    }
    // An explicit or environment path must be an existing regular file, otherwise the result is
    // -1.
    if (!CheckPath(path, ZB_PATH_FILE)) return -1;
    chosen = path;
    return 1;
}

}  // namespace
}  // namespace zb::conf

int ConfOpen(const char *path, const char *section) {
    std::string chosen;
    int found = zb::conf::ChoosePath(path, chosen);
    if (found <= 0) return found;

    // Opening the file first gives a system error message before the parser is tried.
    FILE *probe = fopen(chosen.c_str(), "r");
    if (probe == nullptr) {
        LogError("Failed to open config file %s: %s", chosen.c_str(), strerror(errno));
        return -1;
    }
    fclose(probe);

    zb::conf::Configuration &config = zb::conf::Current();
    try {
        config.document = toml::parse_file(chosen);
    } catch (const toml::parse_error &error) {
        printf("Failed to parse config file %s: %s\n", chosen.c_str(), zb::conf::ParseErrorText(error).c_str());
        return -1;
    }
    // A missing section, or one that is not a table, clears the document and counts as having no
    // configuration.
    const toml::node *selected = section ? config.document.get(section) : nullptr;
    if (selected == nullptr || !selected->is_table()) {
        config.document = toml::table{};
        return 0;
    }
    // section points into document and stays valid only until the document is replaced.
    config.section = selected->as_table();
    config.loaded = true;
    return 1;
}

char *ConfGetString(const char *key) {
    const toml::node *node = key ? zb::conf::FindKey(key) : nullptr;
    if (node == nullptr || !node->is_string()) return nullptr;
    return zb::conf::CopyText(node->as_string()->get());
}

int64_t ConfGetValue(const char *key) {
    const toml::node *node = key ? zb::conf::FindKey(key) : nullptr;
    // 0 is also the not-found value, so a stored 0 and a missing key look the same.
    if (node == nullptr || !node->is_integer()) return 0;
    return node->as_integer()->get();
}
