// topn.h: the ranking of -s: flows, packets and bytes per value of a field.
#ifndef ZEMBRA_TOPN_H
#define ZEMBRA_TOPN_H

#include <cstdint>
#include <string>
#include <unordered_map>

#include "flow_view.h"
#include "options.h"

namespace zembra {

// TopKey: a value of the ranked field: a number, an address (IPv4 as
// version 4 and the value in lo) or a country code.
struct TopKey {
    uint8_t version = 0;  // 4 or 6 for addresses, 0 otherwise
    uint64_t hi = 0, lo = 0;
    bool operator==(const TopKey &other) const = default;
    auto operator<=>(const TopKey &other) const = default;
};

struct TopKeyHash {
    size_t operator()(const TopKey &key) const {
        uint64_t h = key.lo * 0x9E3779B97F4A7C15ull ^ (key.hi + key.version) * 0xC2B2AE3D27D4EB4Full;
        return static_cast<size_t>(h ^ (h >> 29));
    }
};

struct TopCounts {
    uint64_t flows = 0, packets = 0, bytes = 0;
};

// TopEntry: what a filter thread hands over for one selected flow.
struct TopEntry {
    TopKey key;
    uint64_t packets, bytes;
};

// MakeTopEntry takes the ranked field of a flow.
TopEntry MakeTopEntry(TopField field, const FlowView &view);

class TopTable {
   public:
    explicit TopTable(TopSpec spec) : spec_(spec) {}
    void Add(const TopEntry &entry);
    // Print appends the ranking: the top `limit` values by the order,
    // ties broken by the value, ascending.
    void Print(std::string &out, OutputFormat format) const;

   private:
    TopSpec spec_;
    std::unordered_map<TopKey, TopCounts, TopKeyHash> counts_;
};

}  // namespace zembra

#endif
