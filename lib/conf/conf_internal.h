// Internals of the configuration access (not installed).
#ifndef ZB_CONF_CONF_INTERNAL_H
#define ZB_CONF_CONF_INTERNAL_H

#include <toml++/toml.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zb::conf {

// The open configuration: loaded once per process, read-only afterwards.
struct Configuration {
    bool loaded = false;
    toml::table document;
    const toml::table *section = nullptr;
};
Configuration &Current();

// Entries of a table in the order they stand in the file (the parser keeps
// them sorted by key, but reports and iterations follow the file).
using Entry = std::pair<std::string, const toml::node *>;
std::vector<Entry> EntriesInFileOrder(const toml::table &table);

// The node at a dotted key path below the section, or nullptr.
const toml::node *FindKey(std::string_view path);

// A malloc'ed copy, so that callers release it with free().
char *CopyText(std::string_view text);

}  // namespace zb::conf

#endif
