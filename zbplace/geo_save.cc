// Putting what the builder gathered into the process-wide geo database and
// saving it.
#include <zembra/geolookup.h>

#include <unordered_set>

#include "geo_builder.h"

namespace zb::place {
namespace {

// CopyText is given sizeof of each record field, and this check makes the builder's text limits
// match those field sizes at compile time.
static_assert(kContinentSize == ZB_GEO_CONTINENT_LEN && kCountrySize == ZB_GEO_COUNTRY_LEN &&
                  kCitySize == ZB_GEO_CITY_LEN && kOrgNameSize == ZB_GEO_ORGNAME_LEN,
              "text field sizes of the database records");

// The whole struct is zeroed first, so any field not copied here is 0.
void SetLocationInfo(ipLocationInfo_t &info, const GeoData &data) {
    info = {};
    info.satellite = data.satellite;
    info.localId = data.localId;
    info.latitude = data.latitude;
    info.longitude = data.longitude;
}

// words[0] gets the high 64 bits and words[1] the low ones.
void SetIpv6(uint64_t (&words)[2], Ipv6 value) {
    words[0] = HighWord(value);
    words[1] = LowWord(value);
}

// Equality decides whether neighbouring ranges are merged; coordinates must match exactly as
// doubles.
bool operator==(const GeoData &a, const GeoData &b) {
    return a.localId == b.localId && a.latitude == b.latitude && a.longitude == b.longitude &&
           a.satellite == b.satellite;
}
bool operator==(const AsData &a, const AsData &b) { return a.asn == b.asn && a.orgIndex == b.orgIndex; }

// ForEachMergedRange calls emit(first, last, data) for the ranges of `set`
// with neighbours that carry the same data joined: sources cut address space
// finer than needed (an .mmdb tree splits where its branches do), and fewer,
// larger networks make a smaller database and shorter searches. Every address
// keeps its answer.
template <typename Set, typename Emit>
void ForEachMergedRange(const Set &set, Emit &&emit) {
    const auto &ranges = set.Ranges();
    for (size_t i = 0; i < ranges.size();) {
        size_t j = i;
        while (j + 1 < ranges.size() && ranges[j].last + 1 == ranges[j + 1].first &&
               ranges[j + 1].data == ranges[i].data) {
            j++;
        }
        emit(ranges[i].first, ranges[j].last, ranges[i].data);
        i = j + 1;
    }
}

}  // namespace

// Fills the database in a fixed order: locations in locationOrder_ order, then geo IPv4, geo IPv6,
// AS IPv4 and AS IPv6. Each merged range is cut into aligned networks because database nodes hold
// a network and a netmask. saved_ counts what each Put call reports.
void Builder::FillDatabase() {
    saved_ = {};
    for (uint32_t id : locationOrder_) {
        const Location &location = locations_.at(id);
        locationInfo_t record{};
        record.localId = id;
        CopyText(record.continent, sizeof(record.continent), location.continent);
        CopyText(record.country, sizeof(record.country), location.country);
        CopyText(record.city, sizeof(record.city), location.city);
        saved_.locations += PutLocation(&record);
    }
    ForEachMergedRange(geoV4_, [&](uint32_t first, uint32_t last, const GeoData &data) {
        ForEachNetwork(first, last, [&](uint32_t network, int length) {
            ipV4Node_t node{};
            node.network = network;
            node.netmask = PrefixMask<uint32_t>(length);
            SetLocationInfo(node.info, data);
            saved_.ipV4 += PutIPv4Node(&node);
        });
    });
    ForEachMergedRange(geoV6_, [&](Ipv6 first, Ipv6 last, const GeoData &data) {
        ForEachNetwork(first, last, [&](Ipv6 network, int length) {
            ipV6Node_t node{};
            SetIpv6(node.network, network);
            SetIpv6(node.netmask, PrefixMask<Ipv6>(length));
            SetLocationInfo(node.info, data);
            saved_.ipV6 += PutIPv6Node(&node);
        });
    });
    // The organisation of an AS number is the first one read for it.
    std::unordered_set<uint32_t> organisations;
    // This runs after each merged AS range. IPv4 ranges are handled before IPv6 ones, so an AS
    // number found in both takes its organisation from its lowest IPv4 range.
    auto putOrganisation = [&](const AsData &data) {
        if (!organisations.insert(data.asn).second) return;
        asOrgNode_t node{};
        node.asn = data.asn;
        CopyText(node.orgName, sizeof(node.orgName), orgNames_[data.orgIndex]);
        saved_.asOrg += PutASorgNode(&node);
    };
    ForEachMergedRange(asV4_, [&](uint32_t first, uint32_t last, const AsData &data) {
        ForEachNetwork(first, last, [&](uint32_t network, int length) {
            asV4Node_t node{};
            node.network = network;
            node.netmask = PrefixMask<uint32_t>(length);
            node.asn = data.asn;
            CopyText(node.orgName, sizeof(node.orgName), orgNames_[data.orgIndex]);
            saved_.asV4 += PutasV4Node(&node);
        });
        putOrganisation(data);
    });
    ForEachMergedRange(asV6_, [&](Ipv6 first, Ipv6 last, const AsData &data) {
        ForEachNetwork(first, last, [&](Ipv6 network, int length) {
            asV6Node_t node{};
            SetIpv6(node.network, network);
            SetIpv6(node.netmask, PrefixMask<Ipv6>(length));
            node.asn = data.asn;
            CopyText(node.orgName, sizeof(node.orgName), orgNames_[data.orgIndex]);
            saved_.asV6 += PutasV6Node(&node);
        });
        putOrganisation(data);
    });
}

// Nothing is filled or written if Init_MaxMind fails; only a SaveMaxMind result of 1 counts as
// success.
bool Builder::Save(const char *path) {
    if (!Init_MaxMind()) return false;
    FillDatabase();
    return SaveMaxMind(path) == 1;
}

}  // namespace zb::place
