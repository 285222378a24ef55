// The locations by localId: open addressing with linear probing.
#include "geo/locationmap.h"

namespace zb::geo {

size_t LocationMap::Home(uint32_t localId) const {
    // Fibonacci hashing, taking the low bits of the product's high half.
    // Not the top bits of the product: a saved database lists the locations
    // in slot order, and with top bits that is ascending home order in every
    // smaller table too, so that loading it would pile the first locations
    // into one cluster at the start of the growing table and probe through
    // it for each further one. With these bits a smaller table sees the
    // homes of any leading run of that order spread at the final density.
    return static_cast<size_t>((localId * 0x9E3779B97F4A7C15ull) >> 32) & (slots_.size() - 1);
}

const locationInfo_t *LocationMap::Find(uint32_t localId) const {
    if (localId == kFree) return freeIdLocation_ ? &*freeIdLocation_ : nullptr;
    if (slots_.empty()) return nullptr;
    size_t mask = slots_.size() - 1;
    for (size_t slot = Home(localId);; slot = (slot + 1) & mask) {
        const locationInfo_t &location = slots_[slot];
        if (location.localId == localId) return &location;
        if (location.localId == kFree) return nullptr;
    }
}

bool LocationMap::Insert(const locationInfo_t &location) {
    if (location.localId == kFree) {
        if (freeIdLocation_) return false;
        freeIdLocation_ = location;
        size_++;
        return true;
    }
    if (Find(location.localId) != nullptr) return false;
    if ((size_ + 1) * 2 > slots_.size()) Grow();
    size_t mask = slots_.size() - 1;
    size_t slot = Home(location.localId);
    while (slots_[slot].localId != kFree) slot = (slot + 1) & mask;
    slots_[slot] = location;
    size_++;
    return true;
}

void LocationMap::Grow() {
    size_t capacity = slots_.empty() ? 64 : slots_.size() * 2;
    locationInfo_t free{};
    free.localId = kFree;
    std::pmr::vector<locationInfo_t> old(capacity, free, &pages_);
    old.swap(slots_);
    size_t mask = capacity - 1;
    for (const locationInfo_t &location : old) {
        if (location.localId == kFree) continue;
        size_t slot = Home(location.localId);
        while (slots_[slot].localId != kFree) slot = (slot + 1) & mask;
        slots_[slot] = location;
    }
}

const locationInfo_t *LocationMap::Next(size_t &position) const {
    while (position < slots_.size()) {
        const locationInfo_t &location = slots_[position++];
        if (location.localId != kFree) return &location;
    }
    if (position == slots_.size() && freeIdLocation_) {
        position++;
        return &*freeIdLocation_;
    }
    return nullptr;
}

}  // namespace zb::geo
