// The exit-node tree: storage, merge rule and time test.
#include "exitnode/tortree.h"

#include <algorithm>
#include <bit>

namespace zb {

std::unique_ptr<TorTree> torTree;

namespace {

// MoreThanADay tells whether `later` lies more than one day after `earlier`,
// without the signed overflow that plain subtraction risks on stored values.
bool MoreThanADay(int64_t later, int64_t earlier) {
    return later > earlier &&
           static_cast<uint64_t>(later) - static_cast<uint64_t>(earlier) > static_cast<uint64_t>(kTorGraceSeconds);
}

// Smallest index table; it doubles whenever it would become half full.
constexpr size_t kMinSlots = 64;

}  // namespace

size_t TorTree::Home(uint32_t ip) const {
    // Fibonacci hashing: the multiplication spreads neighbouring addresses
    // (whole exit-node subnets) over the table; the top bits are the best.
    return static_cast<size_t>((static_cast<uint64_t>(ip) * 0x9E3779B97F4A7C15ull) >> shift_);
}

const torNode_t *TorTree::Find(uint32_t ip) const {
    if (slots_.empty()) return nullptr;
    size_t mask = slots_.size() - 1;
    // The table is at most half full, so a free slot ends every probe run.
    for (size_t i = Home(ip);; i = (i + 1) & mask) {
        const Slot &slot = slots_[i];
        if (slot.index == kEmpty) return nullptr;
        if (slot.ip == ip) return &nodes_[slot.index];
    }
}

torNode_t *TorTree::Find(uint32_t ip) { return const_cast<torNode_t *>(static_cast<const TorTree *>(this)->Find(ip)); }

void TorTree::Rehash(size_t capacity) {
    slots_.assign(capacity, Slot{0, kEmpty});
    shift_ = 64 - static_cast<unsigned>(std::countr_zero(capacity));
    size_t mask = capacity - 1;
    for (size_t n = 0; n < nodes_.size(); n++) {
        size_t i = Home(nodes_[n].ip);
        while (slots_[i].index != kEmpty) i = (i + 1) & mask;
        slots_[i] = Slot{nodes_[n].ip, static_cast<uint32_t>(n)};
    }
}

void TorTree::Insert(const torNode_t &node) {
    nodes_.push_back(node);
    if (nodes_.size() * 2 > slots_.size()) {
        Rehash(std::max(kMinSlots, slots_.size() * 2));  // also places the new node
        return;
    }
    size_t mask = slots_.size() - 1;
    size_t i = Home(node.ip);
    while (slots_[i].index != kEmpty) i = (i + 1) & mask;
    slots_[i] = Slot{node.ip, static_cast<uint32_t>(nodes_.size() - 1)};
}

std::vector<torNode_t> TorTree::SortedNodes() const {
    std::vector<torNode_t> sorted = nodes_;
    std::sort(sorted.begin(), sorted.end(), [](const torNode_t &a, const torNode_t &b) { return a.ip < b.ip; });
    return sorted;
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
