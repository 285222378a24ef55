// Putting what the builder gathered into the process-wide geo database and
// saving it.
#include <unordered_set>

#include <zembra/geolookup.h>

#include "geo_builder.h"

namespace zb::place {
namespace {

static_assert(kContinentSize == ZB_GEO_CONTINENT_LEN && kCountrySize == ZB_GEO_COUNTRY_LEN &&
                  kCitySize == ZB_GEO_CITY_LEN && kOrgNameSize == ZB_GEO_ORGNAME_LEN,
              "text field sizes of the database records");

void SetLocationInfo(ipLocationInfo_t &info, const GeoData &data) {
    info = {};
    info.satellite = data.satellite;
    info.localId = data.localId;
    info.latitude = data.latitude;
    info.longitude = data.longitude;
}

void SetIpv6(uint64_t (&words)[2], Ipv6 value) {
    words[0] = HighWord(value);
    words[1] = LowWord(value);
}

}  // namespace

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
    for (const auto &range : geoV4_.Ranges()) {
        ForEachNetwork(range.first, range.last, [&](uint32_t network, int length) {
            ipV4Node_t node{};
            node.network = network;
            node.netmask = PrefixMask<uint32_t>(length);
            SetLocationInfo(node.info, range.data);
            saved_.ipV4 += PutIPv4Node(&node);
        });
    }
    for (const auto &range : geoV6_.Ranges()) {
        ForEachNetwork(range.first, range.last, [&](Ipv6 network, int length) {
            ipV6Node_t node{};
            SetIpv6(node.network, network);
            SetIpv6(node.netmask, PrefixMask<Ipv6>(length));
            SetLocationInfo(node.info, range.data);
            saved_.ipV6 += PutIPv6Node(&node);
        });
    }
    // The organisation of an AS number is the first one read for it.
    std::unordered_set<uint32_t> organisations;
    auto putOrganisation = [&](const AsData &data) {
        if (!organisations.insert(data.asn).second) return;
        asOrgNode_t node{};
        node.asn = data.asn;
        CopyText(node.orgName, sizeof(node.orgName), orgNames_[data.orgIndex]);
        saved_.asOrg += PutASorgNode(&node);
    };
    for (const auto &range : asV4_.Ranges()) {
        ForEachNetwork(range.first, range.last, [&](uint32_t network, int length) {
            asV4Node_t node{};
            node.network = network;
            node.netmask = PrefixMask<uint32_t>(length);
            node.asn = range.data.asn;
            CopyText(node.orgName, sizeof(node.orgName), orgNames_[range.data.orgIndex]);
            saved_.asV4 += PutasV4Node(&node);
        });
        putOrganisation(range.data);
    }
    for (const auto &range : asV6_.Ranges()) {
        ForEachNetwork(range.first, range.last, [&](Ipv6 network, int length) {
            asV6Node_t node{};
            SetIpv6(node.network, network);
            SetIpv6(node.netmask, PrefixMask<Ipv6>(length));
            node.asn = range.data.asn;
            CopyText(node.orgName, sizeof(node.orgName), orgNames_[range.data.orgIndex]);
            saved_.asV6 += PutasV6Node(&node);
        });
        putOrganisation(range.data);
    }
}

bool Builder::Save(const char *path) {
    if (!Init_MaxMind()) return false;
    FillDatabase();
    return SaveMaxMind(path) == 1;
}

}  // namespace zb::place
