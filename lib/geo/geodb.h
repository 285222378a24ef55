// The process-wide geo database: six collections and the flag that says they
// are ready. Internal to libzembra; the public interface is geolookup.h.
#ifndef ZB_GEO_GEODB_H
#define ZB_GEO_GEODB_H

#include <zembra/geolookup.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>

#include "geo/locationmap.h"
#include "geo/rangetree.h"

namespace zb::geo {

// An IPv6 address or network bound as one number: word 0 is the high half.
__extension__ typedef unsigned __int128 uint128;

inline uint128 ToV6(const uint64_t words[2]) { return (static_cast<uint128>(words[0]) << 64) | words[1]; }

using IPv4Tree = RangeTree<uint32_t, ipV4Node_t>;
using IPv6Tree = RangeTree<uint128, ipV6Node_t>;
using ASv4Tree = RangeTree<uint32_t, asV4Node_t>;
using ASv6Tree = RangeTree<uint128, asV6Node_t>;
using ASorgTree = RangeTree<uint32_t, asOrgNode_t>;

struct Database {
    LocationMap localMap;
    IPv4Tree ipV4Tree;
    IPv6Tree ipV6Tree;
    ASv4Tree asV4Tree;
    ASv6Tree asV6Tree;
    ASorgTree asOrgTree;
    // The network trees keep beside each element in a leaf a word that
    // answers the most frequent lookup without reading the element: the
    // AS number in the AS trees, and the country code of the location in
    // the location trees (CountryWord). A location stored after networks
    // that name it makes the country words out of date until they are
    // rewritten (RenewCountryWords); until then lookups ignore them.
    bool countryWordsCurrent = true;
};

// CountryWord: the two bytes a country lookup answers for a network whose
// location has `localId` ("..": unknown location), packed into a word.
inline uint64_t CountryWord(const LocationMap &locations, uint32_t localId) {
    const locationInfo_t *location = locations.Find(localId);
    uint64_t word = 0;
    std::memcpy(&word, location ? location->country : "..", 2);
    return word;
}

// RenewCountryWords brings the country words up to date with localMap.
void RenewCountryWords(Database &db);

// mmHandle holds the collections; mmInitialised is set once they are
// complete (Init_MaxMind sets it last). Both change only while no lookup
// runs.
extern std::unique_ptr<Database> mmHandle;
extern std::atomic<bool> mmInitialised;
// mmGeneration counts the calls of Init_MaxMind, so that an iteration
// notices when the collections it walks were replaced.
extern uint64_t mmGeneration;

// Ready returns the database, or nullptr when it is not initialised.
inline const Database *Ready() { return mmInitialised.load(std::memory_order_acquire) ? mmHandle.get() : nullptr; }

}  // namespace zb::geo

#endif
