// Reading MaxMind DB (.mmdb) files through libmaxminddb: City and Country
// databases give locations and networks, ASN databases AS networks (a
// database that has both gives both).
#ifndef ZB_ZBPLACE_GEO_MMDB_H
#define ZB_ZBPLACE_GEO_MMDB_H

#include <string>

#include "geo_builder.h"
#include "geo_report.h"

namespace zb::place {

// ReadMmdbFile walks the whole search tree of the .mmdb file `path` and
// hands every network with data to `builder`:
//  - IPv4 networks of an IPv6 database are those below ::/96; the other
//    places where that subtree is linked in again (::ffff:0:0/96,
//    2002::/16) are not walked a second time;
//  - a record with a country gets a location: its id is the city's
//    geoname id, or the country's when there is no city; the city is the
//    English name; records without a country give networks without a
//    location (their coordinates and satellite flag are kept);
//  - a record with an autonomous_system_number gives an AS network.
// Returns false if the file cannot be opened as a MaxMind DB or its tree is
// broken (the networks read until then are kept). Ends the builder's source.
[[nodiscard]] bool ReadMmdbFile(const std::string &path, Builder &builder, Reporter &reporter);

}  // namespace zb::place

#endif
