// Lookups in the geo database: country, location and AS of an address, the
// organisation of an AS number, and the whois-like report lines.
#include <arpa/inet.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "geo/geodb.h"

namespace zb::geo {
namespace {

constexpr char kNoCountry[2] = {'.', '.'};

const locationInfo_t *FindLocation(const Database &db, uint32_t localId) { return db.localMap.Find(localId); }

const ipLocationInfo_t *NetworkV4(uint32_t ip) {
    const Database *db = Ready();
    if (db == nullptr) return nullptr;
    const ipV4Node_t *node = db->ipV4Tree.Find(ip);
    return node ? &node->info : nullptr;
}

const ipLocationInfo_t *NetworkV6(const uint64_t ip[2]) {
    const Database *db = Ready();
    if (db == nullptr || ip == nullptr) return nullptr;
    const ipV6Node_t *node = db->ipV6Tree.Find(ToV6(ip));
    return node ? &node->info : nullptr;
}

const asV4Node_t *ASNetworkV4(uint32_t ip) {
    const Database *db = Ready();
    return db ? db->asV4Tree.Find(ip) : nullptr;
}

const asV6Node_t *ASNetworkV6(const uint64_t ip[2]) {
    const Database *db = Ready();
    return db && ip ? db->asV6Tree.Find(ToV6(ip)) : nullptr;
}

// LocationOf: the location of a network, if both are known.
const locationInfo_t *LocationOf(const ipLocationInfo_t *network) {
    const Database *db = Ready();
    return db && network ? FindLocation(*db, network->localId) : nullptr;
}

void WriteCountry(const ipLocationInfo_t *network, char *country) {
    if (country == nullptr) return;
    const locationInfo_t *location = LocationOf(network);
    std::memcpy(country, location ? location->country : kNoCountry, 2);
}

// CountryOf writes the country code of the network of `key` in `tree`,
// from the word beside it when that is current.
template <typename Tree, typename Key>
void CountryOf(const Database &db, const Tree &tree, Key key, char *country) {
    typename Tree::Hit hit = tree.Search(key);
    if (hit.word != nullptr && db.countryWordsCurrent) {
        std::memcpy(country, hit.word, 2);  // the word's first two bytes
        return;
    }
    WriteCountry(hit.element ? &hit.element->info : nullptr, country);
}

// ASNumberOf: the AS number of the network of `key` in `tree`, or 0.
template <typename Tree, typename Key>
uint32_t ASNumberOf(const Tree &tree, Key key) {
    typename Tree::Hit hit = tree.Search(key);
    if (hit.word != nullptr) return static_cast<uint32_t>(*hit.word);
    return hit.element ? hit.element->asn : 0;
}

void WriteLocation(const ipLocationInfo_t *network, char *text, size_t size) {
    if (text == nullptr || size == 0) return;
    const locationInfo_t *location = LocationOf(network);
    if (location == nullptr) {
        text[0] = '\0';
        return;
    }
    std::snprintf(text, size, "%s/%s/%s long/lat: %.4f/%-.4f", location->continent, location->country, location->city,
                  network->longitude, network->latitude);
}

// ParseASNumber reads a decimal AS number of 1 to 4294967295. On failure it
// returns false with errno saying why: EINVAL for a text that is no number,
// ERANGE for a number outside that range.
bool ParseASNumber(const char *text, uint32_t &asn) {
    if (text == nullptr || *text == '\0') {
        errno = EINVAL;
        return false;
    }
    uint64_t value = 0;
    bool tooLarge = false;
    for (const char *c = text; *c != '\0'; c++) {
        if (*c < '0' || *c > '9') {
            errno = EINVAL;
            return false;
        }
        value = value * 10 + static_cast<uint64_t>(*c - '0');
        if (value > UINT32_MAX) {
            tooLarge = true;
            value = UINT32_MAX + 1ull;  // keeps reading digits without overflow
        }
    }
    if (tooLarge || value == 0) {
        errno = ERANGE;
        return false;
    }
    asn = static_cast<uint32_t>(value);
    return true;
}

// A whois query: an address text converted to host form.
struct WhoisQuery {
    bool isV6 = false;
    uint32_t v4 = 0;
    uint64_t v6[2] = {0, 0};
};

bool ParseWhoisQuery(const char *text, WhoisQuery &query) {
    query.isV6 = std::strchr(text, ':') != nullptr;
    if (!query.isV6) {
        uint32_t wire;
        if (inet_pton(AF_INET, text, &wire) != 1) return false;
        query.v4 = ntohl(wire);
        return true;
    }
    unsigned char wire[16];
    if (inet_pton(AF_INET6, text, wire) != 1) return false;
    for (int i = 0; i < 8; i++) {
        query.v6[0] = query.v6[0] << 8 | wire[i];
        query.v6[1] = query.v6[1] << 8 | wire[8 + i];
    }
    return true;
}

// What LookupWhois reports about one address.
struct WhoisAnswer {
    uint32_t asn = 0;
    const char *orgName = nullptr;
    const ipLocationInfo_t *network = nullptr;
};

template <typename ASNode>
void TakeAS(const ASNode *as, WhoisAnswer &answer) {
    if (as == nullptr) return;
    answer.asn = as->asn;
    answer.orgName = as->orgName;
}

// Answer looks a query up. IPv4-compatible and IPv4-mapped IPv6 addresses
// (::a.b.c.d, ::ffff:a.b.c.d) are looked up in the IPv4 AS tree only.
WhoisAnswer Answer(const Database &db, const WhoisQuery &query) {
    WhoisAnswer answer;
    if (!query.isV6) {
        if (const ipV4Node_t *node = db.ipV4Tree.Find(query.v4)) answer.network = &node->info;
        TakeAS(db.asV4Tree.Find(query.v4), answer);
        return answer;
    }
    uint64_t embedding = query.v6[1] >> 32;
    if (query.v6[0] == 0 && (embedding == 0 || embedding == 0xFFFF)) {
        TakeAS(db.asV4Tree.Find(static_cast<uint32_t>(query.v6[1])), answer);
        return answer;
    }
    if (const ipV6Node_t *node = db.ipV6Tree.Find(ToV6(query.v6))) answer.network = &node->info;
    TakeAS(db.asV6Tree.Find(ToV6(query.v6)), answer);
    return answer;
}

}  // namespace
}  // namespace zb::geo

void LookupV4Country(uint32_t ip, char *country) {
    if (country == nullptr) return;
    const zb::geo::Database *db = zb::geo::Ready();
    if (db == nullptr) return zb::geo::WriteCountry(nullptr, country);
    zb::geo::CountryOf(*db, db->ipV4Tree, ip, country);
}

void LookupV6Country(const uint64_t ip[2], char *country) {
    if (country == nullptr) return;
    const zb::geo::Database *db = zb::geo::Ready();
    if (db == nullptr || ip == nullptr) return zb::geo::WriteCountry(nullptr, country);
    zb::geo::CountryOf(*db, db->ipV6Tree, zb::geo::ToV6(ip), country);
}

void LookupV4Location(uint32_t ip, char *location, size_t size) {
    zb::geo::WriteLocation(zb::geo::NetworkV4(ip), location, size);
}

void LookupV6Location(const uint64_t ip[2], char *location, size_t size) {
    zb::geo::WriteLocation(zb::geo::NetworkV6(ip), location, size);
}

uint32_t LookupV4AS(uint32_t ip) {
    const zb::geo::Database *db = zb::geo::Ready();
    return db ? zb::geo::ASNumberOf(db->asV4Tree, ip) : 0;
}

uint32_t LookupV6AS(const uint64_t ip[2]) {
    const zb::geo::Database *db = zb::geo::Ready();
    return db && ip ? zb::geo::ASNumberOf(db->asV6Tree, zb::geo::ToV6(ip)) : 0;
}

const char *LookupV4ASorg(uint32_t ip) {
    const asV4Node_t *node = zb::geo::ASNetworkV4(ip);
    return node ? node->orgName : "";
}

const char *LookupV6ASorg(const uint64_t ip[2]) {
    const asV6Node_t *node = zb::geo::ASNetworkV6(ip);
    return node ? node->orgName : "";
}

const char *LookupASorg(uint32_t asn) {
    const zb::geo::Database *db = zb::geo::Ready();
    if (db == nullptr) return nullptr;
    const asOrgNode_t *node = db->asOrgTree.Find(asn);
    return node ? node->orgName : "not found";
}

void LookupAS(const char *asString) {
    uint32_t asn = 0;
    if (!zb::geo::ParseASNumber(asString, asn)) {
        std::printf("Invalid AS number: %s: %s\n", asString ? asString : "", std::strerror(errno));
        return;
    }
    const char *orgName = LookupASorg(asn);
    if (orgName == nullptr) {
        std::printf("No DB available!\n");
        return;
    }
    std::printf("%-7lu | %s\n", static_cast<unsigned long>(asn), orgName);
}

void LookupWhois(const char *ipString) {
    zb::geo::WhoisQuery query;
    if (ipString == nullptr || !zb::geo::ParseWhoisQuery(ipString, query)) return;
    const zb::geo::Database *db = zb::geo::Ready();
    if (db == nullptr) {
        std::printf("No DB available!\n");
        return;
    }
    zb::geo::WhoisAnswer answer = zb::geo::Answer(*db, query);
    const char *orgName = answer.orgName ? answer.orgName : "private";
    int satellite = answer.network ? answer.network->satellite : 0;
    // A location belongs only to an address inside a located network.
    const locationInfo_t *location = zb::geo::LocationOf(answer.network);
    if (location) {
        std::printf("%-7u | %-24s | %-32s | %s/%s/%s long/lat: %8.4f/%-8.4f | sat: %d\n", answer.asn, ipString, orgName,
                    location->continent, location->country, location->city, answer.network->longitude,
                    answer.network->latitude, satellite);
    } else {
        std::printf("%-7u | %-24s | %-32s | no information | sat: %d\n", answer.asn, ipString, orgName, satellite);
    }
}
