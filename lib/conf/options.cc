// Option tables: options from the command line merged with defaults from the
// configuration section.

#include <zembra/conf.h>
#include <zembra/util.h>

#include <cstdio>
#include <cstring>

#include "conf/conf_internal.h"

namespace {

option_t *FindOption(option_t *options, const char *name) {
    if (options == nullptr || name == nullptr) return nullptr;
    for (option_t *entry = options; entry->name != nullptr; entry++) {
        if (strcmp(entry->name, name) == 0) return entry;
    }
    return nullptr;
}

// Stores a value with `store` and marks the option set; 0 if it is unknown.
template <typename Store>
int SetOption(option_t *options, const char *name, Store store) {
    option_t *entry = FindOption(options, name);
    if (entry == nullptr) return 0;
    store(*entry);
    entry->isSet = 1;
    return 1;
}

// "0" false, "1" true; anything else is reported and taken as true.
int ParseBool(const char *value) {
    if (value[0] == '0') return 0;
    if (value[0] == '1') return 1;
    LogError("Invalid bool value: %s", value[0] ? value : "empty value");
    return 1;
}

}  // namespace

int scanOptions(option_t *options, char *text) {
    if (text == nullptr) return 1;
    char *save = nullptr;
    for (char *item = strtok_r(text, ",", &save); item != nullptr; item = strtok_r(nullptr, ",", &save)) {
        int value = 1;
        char *equals = strchr(item, '=');
        if (equals != nullptr) {
            *equals = '\0';
            value = ParseBool(equals + 1);
        }
        if (!OptSetBool(options, item, value)) {
            LogError("Unknown option: %s", item);
            return 0;
        }
    }
    return 1;
}

int OptSetBool(option_t *options, const char *name, int value) {
    return SetOption(options, name, [value](option_t &entry) { entry.value.valBool = value; });
}

int OptGetBool(option_t *options, const char *name, int *value) {
    option_t *entry = FindOption(options, name);
    if (entry == nullptr) return 0;
    if (entry->isSet) {
        *value = entry->value.valBool != 0;
        return 1;
    }
    // Defaults of boolean options live in the table [<section>.opt]; the key
    // buffer holds 32 bytes, so names are at most 27 characters.
    char key[32];
    snprintf(key, sizeof(key), "opt.%s", name);
    const toml::node *node = zb::conf::FindKey(key);
    if (node != nullptr && node->is_boolean()) {
        *value = node->as_boolean()->get() ? 1 : 0;
    } else {
        *value = ConfGetValue(key) != 0;
    }
    return 1;
}

int ConfGetInt64(option_t *options, const char *name, int64_t *value) {
    option_t *entry = FindOption(options, name);
    if (entry == nullptr) return 0;
    *value = entry->isSet ? entry->value.valInt64 : ConfGetValue(name);
    return 1;
}

int ConfGetUint64(option_t *options, const char *name, uint64_t *value) {
    option_t *entry = FindOption(options, name);
    if (entry == nullptr) return 0;
    // The whole 64-bit value: cutting it to 32 bits would silently turn a
    // limit such as 5000000000 into a different number.
    *value = entry->isSet ? entry->value.valUint64 : static_cast<uint64_t>(ConfGetValue(name));
    return 1;
}

int ConfSetInt64(option_t *options, const char *name, int64_t value) {
    return SetOption(options, name, [value](option_t &entry) { entry.value.valInt64 = value; });
}

int ConfSetUint64(option_t *options, const char *name, uint64_t value) {
    return SetOption(options, name, [value](option_t &entry) { entry.value.valUint64 = value; });
}
