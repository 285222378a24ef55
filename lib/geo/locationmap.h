// LocationMap: the locations by localId, a hash table with open addressing.
//
// Every country or location lookup ends here, after the network tree. The
// locations are stored in the table itself (linear probing, Fibonacci
// hashing, at most half full), so a lookup usually costs one cache line,
// where a node-based map costs a bucket and a node. The table lies on huge
// pages when it is large, like the tree nodes.
#ifndef ZB_GEO_LOCATIONMAP_H
#define ZB_GEO_LOCATIONMAP_H

#include <zembra/geolookup.h>

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <optional>
#include <vector>

#include "geo/rangetree.h"

namespace zb::geo {

class LocationMap {
   public:
    LocationMap() : slots_(&pages_) {}
    LocationMap(const LocationMap &) = delete;
    LocationMap &operator=(const LocationMap &) = delete;

    // Find returns the location with `localId`, or nullptr.
    const locationInfo_t *Find(uint32_t localId) const;

    // Insert stores a copy unless the localId is present. Returns false if
    // it was present.
    bool Insert(const locationInfo_t &location);

    size_t size() const { return size_; }

    // Next returns the location at or after `position` in slot order and
    // moves `position` behind it, or returns nullptr at the end.
    const locationInfo_t *Next(size_t &position) const;

   private:
    // A free slot holds this localId. A location that has it as its own
    // localId is kept apart.
    static constexpr uint32_t kFree = UINT32_MAX;

    size_t Home(uint32_t localId) const;
    void Grow();

    HugePageResource pages_;
    std::pmr::vector<locationInfo_t> slots_;  // power of two, or empty
    std::optional<locationInfo_t> freeIdLocation_;
    size_t size_ = 0;
};

}  // namespace zb::geo

#endif
