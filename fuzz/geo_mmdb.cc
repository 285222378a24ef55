// Property: walking the search tree of arbitrary .mmdb file contents never
// crashes, reads out of bounds, hangs or leaks, however the tree links its
// nodes, and what it gathers can always be cut into networks in ascending,
// non-overlapping order.
#include "geo_mmdb.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "geo_builder.h"
#include "geo_report.h"
#include "scratch_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" const char *__lsan_default_suppressions();

// libmaxminddb 1.7 (Debian 12) keeps a few metadata allocations when
// MMDB_open fails on a damaged data section; later versions release them.
// Freeing them ourselves would need the library's internals, so only that
// library's leaks are let through: ours are still found.
extern "C" const char *__lsan_default_suppressions() { return "leak:libmaxminddb.so\n"; }

namespace {

using namespace zb::place;

// The reader opens a named file, so every input is written to one.
const std::string &ScratchFile() {
    static const std::string path = zbfuzz::ScratchPath("geo_mmdb");
    return path;
}

// Ranges must come out sorted and disjoint, whatever the tree held.
template <typename Set>
void CheckOrder(const Set &set) {
    bool first = true;
    decltype(set.Ranges().front().last) previous{};
    for (const auto &range : set.Ranges()) {
        if (range.last < range.first || (!first && range.first <= previous)) std::abort();
        previous = range.last;
        first = false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // A tree of a few hundred nodes, a data section and the metadata.
    constexpr size_t kMaxInput = 64 * 1024;
    if (size > kMaxInput) return 0;
    if (!zbfuzz::WriteScratch(ScratchFile(), data, size)) return 0;
    {
        Reporter reporter;
        Builder builder(reporter);
        (void)ReadMmdbFile(ScratchFile(), builder, reporter);
        CheckOrder(builder.GeoV4());
        CheckOrder(builder.GeoV6());
        CheckOrder(builder.AsV4());
        CheckOrder(builder.AsV6());
    }
    std::remove(ScratchFile().c_str());  // libFuzzer may end the process without exit handlers
    return 0;
}
