// The location hash table against std::unordered_map as a second
// implementation: random ids with repeats, the ids that border on the free
// marker, growth, and a walk that meets every location once.
#include "geo/locationmap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <unordered_map>
#include <unordered_set>

namespace {

// Location derives the first city letter from the id, so a lookup can check the stored record and
// not just its key: id 27 gives 'B', since 27 % 26 = 1.
locationInfo_t Location(uint32_t localId) {
    locationInfo_t location{};
    location.localId = localId;
    location.city[0] = static_cast<char>('A' + localId % 26);
    return location;
}

TEST(LocationMap, AgreesWithUnorderedMap) {
    zb::geo::LocationMap map;
    std::unordered_map<uint32_t, char> model;
    std::mt19937 random(11);
    // The fixed ids are zero, the two largest values and the lone high bit, the ids that border on
    // the free marker.
    std::vector<uint32_t> ids{0, 1, UINT32_MAX, UINT32_MAX - 1, 0x80000000u};
    // About a third of the ids fall in 0..999, so repeats are common and Insert must return false
    // for each of them.
    for (int i = 0; i < 50000; i++) ids.push_back(random() % 3 == 0 ? random() % 1000 : random());
    for (uint32_t id : ids) {
        locationInfo_t location = Location(id);
        bool fresh = model.emplace(id, location.city[0]).second;
        ASSERT_EQ(map.Insert(location), fresh) << id;
    }
    ASSERT_EQ(map.size(), model.size());
    for (int i = 0; i < 100000; i++) {
        // The first half probes ids that were inserted; the second probes random values, which are
        // mostly absent.
        uint32_t id = i < 50000 ? ids[i] : static_cast<uint32_t>(random());
        const locationInfo_t *found = map.Find(id);
        auto expected = model.find(id);
        ASSERT_EQ(found != nullptr, expected != model.end()) << id;
        if (found) {
            EXPECT_EQ(found->localId, id);
            EXPECT_EQ(found->city[0], expected->second);
        }
    }
    std::unordered_set<uint32_t> walked;
    size_t position = 0;
    // Next advances position and gives null at the end; the set catches a location met twice, and
    // the size check below catches one never met.
    for (const locationInfo_t *l = map.Next(position); l; l = map.Next(position)) {
        EXPECT_TRUE(walked.insert(l->localId).second) << l->localId;
    }
    EXPECT_EQ(walked.size(), model.size());
    // Once the walk is over, further calls keep giving null.
    EXPECT_EQ(map.Next(position), nullptr);
}

TEST(LocationMap, EmptyMap) {
    zb::geo::LocationMap map;
    EXPECT_EQ(map.Find(0), nullptr);
    EXPECT_EQ(map.Find(UINT32_MAX), nullptr);
    size_t position = 0;
    EXPECT_EQ(map.Next(position), nullptr);
}

}  // namespace
