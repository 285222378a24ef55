// Where the programs find the database they look things up in: the command
// line, else an environment variable, else a key of the configuration file.
#pragma once

#include <zembra/conf.h>
#include <zembra/util.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace zb {

struct FreeDeleter {
    void operator()(char *p) const { std::free(p); }
};
using OwnedText = std::unique_ptr<char, FreeDeleter>;

// EnvironmentPath returns the value of `variable`; an empty value counts as
// unset, like an unset variable.
inline const char *EnvironmentPath(const char *variable) {
    const char *value = std::getenv(variable);
    return value != nullptr && value[0] != '\0' ? value : nullptr;
}

// DatabasePath picks `fromOption`, else `fromEnvironment`, else the key
// `confKey` of the "zembra" section. Returns null after logging (`missing`
// when no path is known) when none is known or the configuration cannot be
// read.
inline OwnedText DatabasePath(const char *fromOption, const char *fromEnvironment, const char *confKey,
                              const char *missing) {
    if (fromOption != nullptr) return OwnedText(strdup(fromOption));
    if (fromEnvironment != nullptr) return OwnedText(strdup(fromEnvironment));
    if (ConfOpen(nullptr, "zembra") < 0) return nullptr;
    OwnedText path(ConfGetString(confKey));
    if (!path) LogError("%s", missing);
    return path;
}

}  // namespace zb
