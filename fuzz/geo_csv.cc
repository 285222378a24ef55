// Property: the CSV readers of zbplace (GeoLite2 locations, networks and AS
// networks, IP-to-ASN ranges) never crash, read out of bounds or hang on any
// text, and what they gather can always be cut into networks in ascending,
// non-overlapping order. The first byte chooses the kind of file.
#include "geo_csv.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "geo_builder.h"
#include "geo_report.h"
#include "ip_address.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

using namespace zb::place;

// Ranges must come out sorted and disjoint, whatever the input held.
template <typename Set>
void CheckOrder(const Set &set) {
    bool first = true;
    decltype(set.Ranges().front().last) previous{};
    for (const auto &range : set.Ranges()) {
        if (range.last < range.first || (!first && range.first <= previous)) std::abort();
        previous = range.last;
        first = false;
        // Cutting into networks must end; a range gives at most 2 * 128.
        size_t networks = 0;
        ForEachNetwork(range.first, range.last, [&](auto, int) { networks++; });
        if (networks > 256) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // A few hundred lines cover every rule; longer inputs only repeat them.
    constexpr size_t kMaxInput = 64 * 1024;
    if (size < 1 || size > kMaxInput) return 0;
    static const CsvKind kKinds[] = {CsvKind::kLocations, CsvKind::kGeoBlocks, CsvKind::kAsnBlocks,
                                     CsvKind::kAsnRanges};
    CsvKind kind = kKinds[data[0] % 4];
    std::istringstream input(std::string(reinterpret_cast<const char *>(data) + 1, size - 1));
    Reporter reporter;
    Builder builder(reporter);
    (void)ReadCsv(input, kind, "fuzz.csv", builder, reporter);
    // A second pass of the same text is a later source: it may only fill gaps.
    std::istringstream again(std::string(reinterpret_cast<const char *>(data) + 1, size - 1));
    (void)ReadCsv(again, kind, "fuzz.csv", builder, reporter);
    CheckOrder(builder.GeoV4());
    CheckOrder(builder.GeoV6());
    CheckOrder(builder.AsV4());
    CheckOrder(builder.AsV6());
    return 0;
}
