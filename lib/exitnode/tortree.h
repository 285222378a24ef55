// The exit-node tree behind the C interface of torlookup.h (not installed).
#ifndef ZB_EXITNODE_TORTREE_H
#define ZB_EXITNODE_TORTREE_H

#include <zembra/torlookup.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

// The record is also the on-disk element of the database, so its layout is
// part of the file format.
static_assert(sizeof(torNode_t) == ZB_TOR_ELEMENT_SIZE);
static_assert(std::is_trivially_copyable_v<torNode_t>);
static_assert(std::is_standard_layout_v<torNode_t>);
static_assert(offsetof(torNode_t, ip) == 0);
static_assert(offsetof(torNode_t, intervalCount) == 4);
static_assert(offsetof(torNode_t, intervalIndex) == 6);
static_assert(offsetof(torNode_t, lastPublished) == 8);
static_assert(offsetof(torNode_t, interval) == 16);
static_assert(sizeof(torNode_t::torInterval_s) == 16);
static_assert(offsetof(torNode_t::torInterval_s, firstSeen) == 0);
static_assert(offsetof(torNode_t::torInterval_s, lastSeen) == 8);

namespace zb {

// One day in seconds: the gap that starts a new interval, and how long a
// node still counts as an exit after it was last seen.
inline constexpr int64_t kTorGraceSeconds = 86400;

// TorCurrentSlot returns the node's current interval slot. A record loaded
// from a damaged file may carry an index beyond the ring; it is clamped so
// that no access ever leaves the ring.
inline unsigned TorCurrentSlot(const torNode_t &node) {
    return node.intervalIndex < ZB_TOR_INTERVALS ? node.intervalIndex : ZB_TOR_INTERVALS - 1;
}

// TorTree: the exit nodes, found by address.
//
// Lookups dominate (one per flow a filter examines, one per address line
// while converting), so the records sit in one array and an open-addressing
// hash index (linear probing, at most half full) maps an address to its
// record: a lookup costs one probe into a compact table and one access to
// the record, and allocates nothing. Address order, which only saving needs,
// is produced on demand by sorting.
class TorTree {
   public:
    // Find returns the node of `ip`, or nullptr. Never allocates. The pointer
    // stays valid until the next Insert.
    const torNode_t *Find(uint32_t ip) const;
    torNode_t *Find(uint32_t ip);

    // Insert adds `node`; its address must not be in the tree yet.
    void Insert(const torNode_t &node);

    // Update merges the update record into the tree: a new address is
    // inserted with its first-seen time set to its published time, a known
    // one is merged with MergeTorUpdate.
    void Update(const torNode_t &update);

    size_t Size() const { return nodes_.size(); }

    // SortedNodes returns a copy of the nodes in ascending address order.
    std::vector<torNode_t> SortedNodes() const;

   private:
    struct Slot {
        uint32_t ip;
        uint32_t index;  // into nodes_; kEmpty for a free slot
    };
    static constexpr uint32_t kEmpty = UINT32_MAX;

    // Updates come from exit lists, one list per hour with nearly the same
    // nodes in the same order as the hour before. The tree is larger than
    // the processor's fast caches, so an update would otherwise wait for
    // memory twice (index slot, then record). Each node therefore remembers
    // which nodes were updated one and two updates after it the last time;
    // an update fetches the slot and record of the node expected two updates
    // later, in the background, while the caller reads its next lines. A
    // wrong guess costs only the needless fetch.
    static constexpr size_t kAhead = 2;
    struct Followers {
        uint32_t index[kAhead] = {kEmpty, kEmpty};  // into nodes_; kEmpty: none known
        uint32_t ip[kAhead] = {};
    };

    size_t Home(uint32_t ip) const;  // first slot to probe for `ip`
    void Rehash(size_t capacity);
    size_t FindIndex(uint32_t ip) const;  // index into nodes_, or kEmpty
    // Follow notes that node `index` (address `ip`) was updated now and
    // prefetches what the next updates will probably need.
    void Follow(uint32_t index, uint32_t ip);

    std::vector<torNode_t> nodes_;
    std::vector<Slot> slots_;                     // power-of-two size, or empty
    std::vector<Followers> followers_;            // parallel to nodes_
    uint32_t recent_[kAhead] = {kEmpty, kEmpty};  // nodes updated last, latest first
    unsigned shift_ = 64;                         // 64 - log2(slots_.size())
};

// The process-wide tree; null until Init_Zbexit or LoadTorTree.
extern std::unique_ptr<TorTree> torTree;

// MergeTorUpdate applies one update record to a known node (the merge rule
// of UpdateTorNode for a found address).
void MergeTorUpdate(torNode_t &node, const torNode_t &update);

// TorFlowStatus is the time test of LookupV4Tor for a found node: true when
// the flow's start or end second falls into one of the node's intervals
// (extended by one day after the last sighting).
bool TorFlowInInterval(const torNode_t &node, uint64_t msecFirst, uint64_t msecLast);

}  // namespace zb

#endif
