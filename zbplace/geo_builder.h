// Collecting geo and AS data from several sources into one consistent set
// of non-overlapping networks, and saving it as a geo database.
//
// Sources (GeoLite2 CSV files, .mmdb files, IP-to-ASN range files) hand
// their data over as address ranges. The database trees need networks that
// never overlap: a network that overlaps another compares equal to it, and
// an insertion that only partly overlaps would break the tree order. So the
// builder settles every overlap itself before anything reaches the trees:
//
//  - sources are read one after the other; data of an earlier source keeps
//    its addresses, a later source only fills the gaps around it;
//  - within one source, ranges are taken in ascending order of their first
//    address (for equal starts, in reading order), and a range keeps only the
//    addresses that no range before it holds.
//
// The surviving ranges are cut into the fewest aligned networks (prefixes of
// at least one bit: /0 becomes two /1) and put into the trees.
#ifndef ZB_ZBPLACE_GEO_BUILDER_H
#define ZB_ZBPLACE_GEO_BUILDER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "geo_report.h"
#include "ip_address.h"

namespace zb::place {

// Sizes of the text fields of the database records, terminator included.
inline constexpr size_t kContinentSize = 4;
inline constexpr size_t kCountrySize = 4;
inline constexpr size_t kCitySize = 36;
inline constexpr size_t kOrgNameSize = 96;

// Location: what the database keeps per location id.
struct Location {
    uint32_t id = 0;
    std::string continent;
    std::string country;
    std::string city;
    bool operator==(const Location &) const = default;
};

// GeoData: what a network carries besides its addresses.
struct GeoData {
    uint32_t localId = 0;  // 0: no location
    double latitude = 0;
    double longitude = 0;
    uint8_t satellite = 0;
};

// AsData: an AS number and its organisation (an index into the builder's
// table of names, so that repeated names are held once).
struct AsData {
    uint32_t asn = 0;
    uint32_t orgIndex = 0;
};

// RangeSet holds the ranges one tree will get, kept disjoint and sorted.
template <typename Address, typename Data>
class RangeSet {
   public:
    struct Range {
        Address first;
        Address last;
        Data data;
    };

    // Add queues a range of the current source (first <= last).
    void Add(Address first, Address last, const Data &data) { pending_.push_back({first, last, data}); }

    // EndSource merges the ranges of the finished source into the set, cut
    // as the file comment says; every cut is reported under `what` and
    // counted. Returns the number of ranges that lost addresses.
    size_t EndSource(Reporter &reporter, const char *what);

    const std::vector<Range> &Ranges() const { return kept_; }

   private:
    std::vector<Range> kept_;
    std::vector<Range> pending_;
};

// Builder gathers the data of all sources, then saves the database.
class Builder {
   public:
    explicit Builder(Reporter &reporter) : reporter_(reporter) {}

    // AddLocation keeps the first location of each id; a later one with the
    // same content is ignored, one with other content is reported.
    void AddLocation(const Location &location);

    void AddGeoV4(uint32_t first, uint32_t last, const GeoData &data) { geoV4_.Add(first, last, data); }
    void AddGeoV6(Ipv6 first, Ipv6 last, const GeoData &data) { geoV6_.Add(first, last, data); }
    // AddAsV4 and AddAsV6 take AS numbers 1..4294967295 and the organisation.
    void AddAsV4(uint32_t first, uint32_t last, uint32_t asn, std::string_view org);
    void AddAsV6(Ipv6 first, Ipv6 last, uint32_t asn, std::string_view org);

    // EndSource settles the overlaps of the source just read (see above).
    void EndSource();

    // Save fills the process-wide geo database with everything gathered and
    // writes it to `path`. Returns true on success (failures are logged).
    [[nodiscard]] bool Save(const char *path);

    // Counts of what Save put into the trees (valid after Save).
    struct Counts {
        size_t locations = 0;
        size_t ipV4 = 0;
        size_t ipV6 = 0;
        size_t asV4 = 0;
        size_t asV6 = 0;
        size_t asOrg = 0;
    };
    const Counts &Saved() const { return saved_; }

    // What was gathered, for inspection.
    const RangeSet<uint32_t, GeoData> &GeoV4() const { return geoV4_; }
    const RangeSet<Ipv6, GeoData> &GeoV6() const { return geoV6_; }
    const RangeSet<uint32_t, AsData> &AsV4() const { return asV4_; }
    const RangeSet<Ipv6, AsData> &AsV6() const { return asV6_; }
    const std::string &OrgName(uint32_t index) const { return orgNames_.at(index); }
    const Location *FindLocation(uint32_t id) const;

   private:
    uint32_t OrgIndex(std::string_view org);
    void FillDatabase();

    Reporter &reporter_;
    std::unordered_map<uint32_t, Location> locations_;
    std::vector<uint32_t> locationOrder_;  // ids in reading order
    RangeSet<uint32_t, GeoData> geoV4_;
    RangeSet<Ipv6, GeoData> geoV6_;
    RangeSet<uint32_t, AsData> asV4_;
    RangeSet<Ipv6, AsData> asV6_;
    std::vector<std::string> orgNames_;
    std::unordered_map<std::string, uint32_t> orgIndex_;
    Counts saved_;
};

// CopyText copies `text` into a field of `size` bytes with a terminator,
// cut at the last whole UTF-8 character that fits (a cut never leaves half a
// character behind); the rest of the field is zeroed.
void CopyText(char *field, size_t size, std::string_view text);

// CutText gives the part of `text` that CopyText keeps for a field of `size`.
std::string_view CutText(std::string_view text, size_t size);

}  // namespace zb::place

#endif
