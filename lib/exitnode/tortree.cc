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

size_t TorTree::FindIndex(uint32_t ip) const {
    if (slots_.empty()) return kEmpty;
    size_t mask = slots_.size() - 1;
    // The table is at most half full, so a free slot ends every probe run.
    for (size_t i = Home(ip);; i = (i + 1) & mask) {
        const Slot &slot = slots_[i];
        if (slot.index == kEmpty || slot.ip == ip) return slot.index;
    }
}

const torNode_t *TorTree::Find(uint32_t ip) const {
    size_t index = FindIndex(ip);
    return index == kEmpty ? nullptr : &nodes_[index];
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
    followers_.emplace_back();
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

void TorTree::Follow(uint32_t index, uint32_t ip) {
    for (size_t k = 0; k < kAhead; k++) {
        if (recent_[k] == kEmpty) continue;
        followers_[recent_[k]].index[k] = index;
        followers_[recent_[k]].ip[k] = ip;
    }
    for (size_t k = kAhead - 1; k > 0; k--) recent_[k] = recent_[k - 1];
    recent_[0] = index;
    const Followers &mine = followers_[index];
    uint32_t next = mine.index[kAhead - 1];
    if (next == kEmpty) return;
    __builtin_prefetch(&slots_[Home(mine.ip[kAhead - 1])]);
    __builtin_prefetch(&followers_[next]);
    // A record spans up to four 64-byte cache lines; the merge may touch
    // any of them (the current interval can be any slot).
    const char *record = reinterpret_cast<const char *>(&nodes_[next]);
    for (size_t offset = 0; offset < sizeof(torNode_t); offset += 48) __builtin_prefetch(record + offset);
    __builtin_prefetch(record + sizeof(torNode_t) - 1);
}

void TorTree::Update(const torNode_t &update) {
    size_t index = FindIndex(update.ip);
    if (index == kEmpty) {
        torNode_t fresh = update;
        fresh.interval[0].firstSeen = fresh.lastPublished;
        Insert(fresh);
        Follow(static_cast<uint32_t>(nodes_.size() - 1), update.ip);
        return;
    }
    Follow(static_cast<uint32_t>(index), update.ip);
    MergeTorUpdate(nodes_[index], update);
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
