// The exit-node tree: storage, merge rule and time test.
#include "exitnode/tortree.h"

#include <algorithm>
#include <iterator>

namespace zb {

std::unique_ptr<TorTree> torTree;

namespace {

// Pending nodes are merged once they outnumber half the sorted ones (and at
// least this many), so every merge costs O(1) per node it moves on average.
constexpr size_t kMinPendingBeforeMerge = 1024;

// LowerBound returns the index of the first key not less than `key`. The
// loop body compiles to a conditional move, so unlike a branching search it
// does not pay for mispredicted branches on random addresses.
size_t LowerBound(const uint32_t *keys, size_t count, uint32_t key) {
    if (count == 0) return 0;
    const uint32_t *base = keys;
    size_t length = count;
    while (length > 1) {  // halves `length` each step: at most 32 steps
        size_t half = length / 2;
        base = base[half] < key ? base + half : base;
        length -= half;
    }
    return static_cast<size_t>(base - keys) + (*base < key ? 1 : 0);
}

// MoreThanADay tells whether `later` lies more than one day after `earlier`,
// without the signed overflow that plain subtraction risks on stored values.
bool MoreThanADay(int64_t later, int64_t earlier) {
    return later > earlier &&
           static_cast<uint64_t>(later) - static_cast<uint64_t>(earlier) > static_cast<uint64_t>(kTorGraceSeconds);
}

}  // namespace

size_t TorTree::SortedIndex(uint32_t ip) const {
    size_t index = LowerBound(keys_.data(), keys_.size(), ip);
    return index < keys_.size() && keys_[index] == ip ? index : keys_.size();
}

const torNode_t *TorTree::Find(uint32_t ip) const {
    size_t index = SortedIndex(ip);
    if (index < keys_.size()) return &nodes_[index];
    if (pending_.empty()) return nullptr;
    auto it = pending_.find(ip);
    return it == pending_.end() ? nullptr : &it->second;
}

torNode_t *TorTree::Find(uint32_t ip) { return const_cast<torNode_t *>(static_cast<const TorTree *>(this)->Find(ip)); }

void TorTree::Insert(const torNode_t &node) {
    // Addresses beyond the last sorted key (the usual case when loading a
    // database, which is stored in order) go straight to the arrays.
    if (pending_.empty() && (keys_.empty() || keys_.back() < node.ip)) {
        keys_.push_back(node.ip);
        nodes_.push_back(node);
        return;
    }
    pending_.emplace(node.ip, node);
    if (pending_.size() >= std::max(kMinPendingBeforeMerge, keys_.size() / 2)) Compact();
}

void TorTree::Compact() {
    if (pending_.empty()) return;
    std::vector<uint32_t> keys;
    std::vector<torNode_t> nodes;
    keys.reserve(Size());
    nodes.reserve(Size());
    size_t i = 0;
    for (const auto &[ip, node] : pending_) {
        for (; i < keys_.size() && keys_[i] < ip; i++) {
            keys.push_back(keys_[i]);
            nodes.push_back(nodes_[i]);
        }
        keys.push_back(ip);
        nodes.push_back(node);
    }
    keys.insert(keys.end(), keys_.begin() + static_cast<std::ptrdiff_t>(i), keys_.end());
    nodes.insert(nodes.end(), nodes_.begin() + static_cast<std::ptrdiff_t>(i), nodes_.end());
    keys_ = std::move(keys);
    nodes_ = std::move(nodes);
    pending_.clear();
}

void MergeTorUpdate(torNode_t &node, const torNode_t &update) {
    // An older report never changes a node: lists may be read out of order.
    if (update.lastPublished < node.lastPublished) return;

    unsigned slot = TorCurrentSlot(node);
    if (MoreThanADay(update.lastPublished, node.lastPublished) &&
        MoreThanADay(update.interval[0].lastSeen, node.interval[slot].lastSeen)) {
        node.intervalCount = static_cast<uint16_t>(node.intervalCount + 1);
        slot = (slot + 1) % ZB_TOR_INTERVALS;
        node.intervalIndex = static_cast<uint16_t>(slot);
        // The slot keeps its old lastSeen (0 or the value of eight starts
        // ago); the comparison below brings it up to date.
        node.interval[slot].firstSeen = update.lastPublished;
    }
    node.lastPublished = update.lastPublished;
    if (update.interval[0].lastSeen > node.interval[slot].lastSeen) {
        node.interval[slot].lastSeen = update.interval[0].lastSeen;
    }
}

bool TorFlowInInterval(const torNode_t &node, uint64_t msecFirst, uint64_t msecLast) {
    uint64_t start = msecFirst / 1000;
    uint64_t end = msecLast / 1000;
    unsigned current = TorCurrentSlot(node);
    // Slots above the current one are not consulted, also once the ring has
    // wrapped; times compare as unsigned numbers.
    for (unsigned j = 0; j <= current; j++) {
        uint64_t first = static_cast<uint64_t>(node.interval[j].firstSeen);
        uint64_t last = static_cast<uint64_t>(node.interval[j].lastSeen) + static_cast<uint64_t>(kTorGraceSeconds);
        if ((first <= start && start <= last) || (first <= end && end <= last)) return true;
    }
    return false;
}

}  // namespace zb
