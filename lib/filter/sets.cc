// The ordered sets of list primitives: IP networks and numbers.
#include <sys/socket.h>

#include <iterator>

#include "filter/filter_internal.h"

namespace zb {
namespace {

// CountNotAbove: how many of the `n` ascending values are <= x; a binary
// search whose steps compile to conditional moves.
template <typename T>
size_t CountNotAbove(const T *values, size_t n, T x) {
    // An empty array gives 0 before base is dereferenced.
    if (n == 0) return 0;
    const T *base = values;
    // Each step keeps base on the last known value <= x (or the first element) and halves the
    // span. Example: {10,20,30}, x=25 moves base to 20, then stays, since 30 > 25.
    while (n > 1) {
        size_t half = n / 2;
        base = base[half] <= x ? base + half : base;
        n -= half;
    }
    // Adds one if the final element itself is <= x. In the example, base sits at index 1 and 20 <=
    // 25, so the result is 2.
    return static_cast<size_t>(base - values) + (*base <= x ? 1 : 0);
}

using u128 = uint128_t;

u128 Join(uint64_t high, uint64_t low) { return (static_cast<u128>(high) << 64) | low; }

// InsertRange adds [start, end] to a map of disjoint ranges (start -> end)
// unless a range already covers it; ranges inside it are removed. Prefix
// networks either nest or are disjoint, so no partial overlap remains.
template <typename Map, typename T>
bool InsertRange(Map &ranges, T start, T end) {
    // The entry with the greatest start <= start is the only one that can cover [start, end],
    // because entries are disjoint.
    auto after = ranges.upper_bound(start);
    if (after != ranges.begin()) {
        auto before = std::prev(after);
        if (before->second >= end) return false;  // an equal or wider entry is there
    }
    auto first = ranges.lower_bound(start);
    auto last = ranges.upper_bound(end);
    ranges.erase(first, last);
    ranges.emplace(start, end);
    return true;
}

// Returns the single entry whose range holds all of [start, end], or ranges.end(). Equal start and
// end probe one address.
template <typename Map, typename T>
auto FindCovering(const Map &ranges, T start, T end) {
    auto after = ranges.upper_bound(start);
    if (after == ranges.begin()) return ranges.end();
    auto before = std::prev(after);
    return before->second >= end ? before : ranges.end();
}

}  // namespace

bool IPSet::Insert(const ipNode_t &node) {
    if (node.family == AF_INET) {
        auto mask = static_cast<uint32_t>(node.mask[1]);
        uint32_t start = static_cast<uint32_t>(node.ip[1]) & mask;
        if (!InsertRange(v4_, start, start | ~mask)) return false;
    } else if (node.family == AF_INET6) {
        u128 mask = Join(node.mask[0], node.mask[1]);
        u128 start = Join(node.ip[0], node.ip[1]) & mask;
        if (!InsertRange(v6_, start, start | ~mask)) return false;
    } else {
        return false;
    }
    // Any change drops the frozen arrays from use until Freeze is called again.
    frozen_ = false;
    return true;
}

// Rebuilds the mask from the range width: 0x0AFFFFFF - 0x0A000000 = 0x00FFFFFF gives mask
// 0xFF000000. The high mask word is filled with ones.
static ipNode_t V4Entry(uint32_t start, uint32_t end) {
    uint32_t mask = ~(end - start);
    return {AF_INET, {0, start}, {0, ~uint64_t{0} << 32 | mask}};
}

static ipNode_t V6Entry(u128 start, u128 end) {
    u128 mask = ~(end - start);
    return {AF_INET6,
            {static_cast<uint64_t>(start >> 64), static_cast<uint64_t>(start)},
            {static_cast<uint64_t>(mask >> 64), static_cast<uint64_t>(mask)}};
}

// Returns the stored covering network, which may be wider than the query, not the query itself.
std::optional<ipNode_t> IPSet::Find(const ipNode_t &node) const {
    if (node.family == AF_INET) {
        auto mask = static_cast<uint32_t>(node.mask[1]);
        uint32_t start = static_cast<uint32_t>(node.ip[1]) & mask;
        auto it = FindCovering(v4_, start, start | ~mask);
        if (it != v4_.end()) return V4Entry(it->first, it->second);
    } else if (node.family == AF_INET6) {
        u128 mask = Join(node.mask[0], node.mask[1]);
        u128 start = Join(node.ip[0], node.ip[1]) & mask;
        auto it = FindCovering(v6_, start, start | ~mask);
        if (it != v6_.end()) return V6Entry(it->first, it->second);
    }
    return std::nullopt;
}

// Removes only an entry with exactly this start and end; a wider entry that covers the network
// stays.
bool IPSet::Remove(const ipNode_t &node) {
    bool removed = false;
    if (node.family == AF_INET) {
        auto mask = static_cast<uint32_t>(node.mask[1]);
        uint32_t start = static_cast<uint32_t>(node.ip[1]) & mask;
        auto it = v4_.find(start);
        if (it != v4_.end() && it->second == (start | ~mask)) v4_.erase(it), removed = true;
    } else if (node.family == AF_INET6) {
        u128 mask = Join(node.mask[0], node.mask[1]);
        u128 start = Join(node.ip[0], node.ip[1]) & mask;
        auto it = v6_.find(start);
        if (it != v6_.end() && it->second == (start | ~mask)) v6_.erase(it), removed = true;
    }
    if (removed) frozen_ = false;
    return removed;
}

// Lists the IPv4 entries before the IPv6 ones, each in ascending start order.
std::vector<ipNode_t> IPSet::Entries() const {
    std::vector<ipNode_t> entries;
    entries.reserve(Size());
    for (const auto &[start, end] : v4_) entries.push_back(V4Entry(start, end));
    for (const auto &[start, end] : v6_) entries.push_back(V6Entry(start, end));
    return entries;
}

// Copies the map into parallel start and end arrays in ascending order, so that lookups can use
// CountNotAbove. It must be called again after any Insert or Remove for those arrays to be used.
void IPSet::Freeze() {
    v4Start_.clear(), v4End_.clear(), v6Start_.clear(), v6End_.clear();
    v4Start_.reserve(v4_.size()), v4End_.reserve(v4_.size());
    for (const auto &[start, end] : v4_) v4Start_.push_back(start), v4End_.push_back(end);
    v6Start_.reserve(v6_.size()), v6End_.reserve(v6_.size());
    for (const auto &[start, end] : v6_) v6Start_.push_back(start), v6End_.push_back(end);
    frozen_ = true;
}

bool IPSet::Contains4(uint32_t address) const {
    if (!frozen_) {
        auto it = FindCovering(v4_, address, address);
        return it != v4_.end();
    }
    // n counts the starts <= address, so only entry n-1 can hold it. For starts {0x0A000000} and
    // ends {0x0AFFFFFF}, address 0x0A010203 gives n=1 and passes the end check.
    size_t n = CountNotAbove(v4Start_.data(), v4Start_.size(), address);
    return n > 0 && address <= v4End_[n - 1];
}

bool IPSet::Contains6(uint64_t word0, uint64_t word1) const {
    u128 address = Join(word0, word1);
    if (!frozen_) {
        auto it = FindCovering(v6_, address, address);
        return it != v6_.end();
    }
    size_t n = CountNotAbove(v6Start_.data(), v6Start_.size(), address);
    return n > 0 && address <= v6End_[n - 1];
}

// Returns false for a value already present, leaving the frozen state as it is.
bool U64Set::Insert(uint64_t value) {
    bool inserted = values_.insert(value).second;
    if (inserted) frozen_ = false;
    return inserted;
}

bool U64Set::Remove(uint64_t value) {
    bool removed = values_.erase(value) != 0;
    if (removed) frozen_ = false;
    return removed;
}

std::vector<uint64_t> U64Set::Values() const { return {values_.begin(), values_.end()}; }

// sorted_ takes values_ in iteration order, which must be ascending for CountNotAbove.
void U64Set::Freeze() {
    sorted_.assign(values_.begin(), values_.end());
    frozen_ = true;
}

// When frozen, the largest stored value <= value must equal it. For {3,7} and a value of 5, n=1
// and 3 != 5, so the result is false.
bool U64Set::Contains(uint64_t value) const {
    if (!frozen_) return values_.count(value) != 0;
    size_t n = CountNotAbove(sorted_.data(), sorted_.size(), value);
    return n > 0 && sorted_[n - 1] == value;
}

}  // namespace zb
