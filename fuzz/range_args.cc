// Property: parsing a -R argument and turning it into a root and a range
// filter never crashes, whatever the text, and a plan it makes is complete:
// at least one root, and one bound per filter level.
#include <zembra/util.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "flist/flist_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Longer texts only repeat what shorter ones exercise.
    constexpr size_t kMaxText = 1024;
    if (size > kMaxText) return 0;
    static bool quiet = [] {
        InitLog(0, "fuzz", nullptr, 0);
        return true;
    }();
    (void)quiet;

    const char *bytes = size ? reinterpret_cast<const char *>(data) : "";
    std::string text(bytes, strnlen(bytes, size));
    std::optional<zb::flist::RangeArgs> args = zb::flist::ParseRange(text);
    if (!args) return 0;
    for (bool firstIsDirectory : {false, true}) {
        std::optional<zb::flist::Plan> plan = zb::flist::PlanSingleRoot(*args, firstIsDirectory);
        if (!plan) continue;
        if (plan->roots.empty()) __builtin_trap();
        const zb::flist::RangeFilter &filter = plan->filter;
        if (filter.Active() && filter.bound.size() != static_cast<size_t>(filter.levels) + 1) __builtin_trap();
        // Ask the filter about the parts of the text itself at every level.
        for (int level = 0; level <= filter.levels + 1; level++) {
            (void)filter.EnterDirectory(level, args->first);
            (void)filter.TakeFile(level, args->last ? *args->last : args->first);
        }
    }
    return 0;
}
