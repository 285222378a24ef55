// The exit-node tree behind the C interface of torlookup.h (not installed).
#ifndef ZB_EXITNODE_TORTREE_H
#define ZB_EXITNODE_TORTREE_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <type_traits>
#include <vector>

#include "exitnode/torlookup.h"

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

// TorTree: an ordered map from address to node.
//
// Lookups dominate (one per flow a filter examines), so the settled nodes
// are kept as a sorted array of keys with a parallel array of records: a
// lookup is a branch-free binary search over 4-byte keys, cache friendly and
// free of allocation. New addresses first go into a small balanced map and
// are merged into the arrays in batches, which keeps building from many
// unsorted inputs at O(n log n) overall instead of O(n) per insertion.
class TorTree {
   public:
    // Find returns the node of `ip`, or nullptr. Never allocates.
    const torNode_t *Find(uint32_t ip) const;
    torNode_t *Find(uint32_t ip);

    // Insert adds `node`; its address must not be in the tree yet.
    void Insert(const torNode_t &node);

    // Compact moves every pending node into the sorted arrays, so that
    // lookups need one search and ForEachInOrder can run.
    void Compact();

    size_t Size() const { return keys_.size() + pending_.size(); }

    // Nodes in ascending address order; valid after Compact().
    const std::vector<torNode_t> &SortedNodes() const { return nodes_; }

   private:
    size_t SortedIndex(uint32_t ip) const;  // index of `ip` in keys_, or keys_.size()

    std::vector<uint32_t> keys_;    // ascending
    std::vector<torNode_t> nodes_;  // nodes_[i].ip == keys_[i]
    std::map<uint32_t, torNode_t> pending_;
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
