// Lookups and report lines of the geo database on a small hand-built
// database: containing networks, refused inserts, missing locations, the
// whois and AS lines, and the Load and Next functions.
#include <gtest/gtest.h>
#include <zembra/geolookup.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "geo_fixture.h"

namespace {

using namespace geotest;

constexpr uint32_t kBerlin = 2950159;
constexpr uint32_t kNewYork = 5128581;
constexpr uint32_t kTokyo = 1850147;
constexpr uint32_t kNowhere = 777;  // a localId without location

class GeoLookupTest : public ::testing::Test {
   protected:
    void SetUp() override {
        // Init_MaxMind replaces any earlier database, so nothing from a previous test remains.
        ASSERT_EQ(Init_MaxMind(), 1);
        for (const locationInfo_t &location :
             {Location(kBerlin, "EU", "DE", "Berlin"), Location(kNewYork, "NA", "US", "New York"),
              Location(kTokyo, "AS", "JP", "Tokyo")}) {
            ASSERT_EQ(PutLocation(&location), 1);
        }
        for (const ipV4Node_t &node : {Net4("10.0.0.0", 8, Place(kBerlin, 52.5244, 13.4105)),
                                       Net4("192.168.0.0", 16, Place(kNewYork, 40.7143, -74.006)),
                                       Net4("198.51.100.0", 24, Place(kNowhere, 1, 2)),
                                       Net4("203.0.113.0", 24, Place(kTokyo, 35.6895, 139.6917, 1)),
                                       Net4("192.0.2.0", 24, Place(kTokyo, 35.6895, 139.6917))}) {
            ASSERT_EQ(PutIPv4Node(&node), 1);
        }
        for (const ipV6Node_t &node : {Net6("2001:db8::", 32, Place(kBerlin, 52.5244, 13.4105)),
                                       Net6("2a00:1450::", 32, Place(kTokyo, 35.6895, 139.6917)),
                                       Net6("::ffff:0:0", 96, Place(kBerlin, 52.5244, 13.4105))}) {
            ASSERT_EQ(PutIPv6Node(&node), 1);
        }
        for (const asV4Node_t &node :
             {As4("10.0.0.0", 8, 3320, "Deutsche Telekom AG"), As4("192.0.2.0", 24, 64496, "Example Transit")}) {
            ASSERT_EQ(PutasV4Node(&node), 1);
        }
        asV6Node_t as6 = As6("2001:db8::", 32, 3320, "Deutsche Telekom AG");
        ASSERT_EQ(PutasV6Node(&as6), 1);
        for (const asOrgNode_t &node : {AsOrg(3320, "Deutsche Telekom AG"), AsOrg(64496, "Example Transit")}) {
            ASSERT_EQ(PutASorgNode(&node), 1);
        }
    }
};

// ---- Containing network ----------------------------------------------------

TEST_F(GeoLookupTest, IPv4AddressFindsItsContainingNetwork) {
    // Each network is probed at its first and last address and at the neighbours just outside it;
    // AS 0 means no AS network contains the address.
    struct Case {
        const char *address;
        const char *country;
        uint32_t asn;
    } cases[] = {
        {"10.1.2.3", "DE", 3320},   {"10.0.0.0", "DE", 3320},     {"10.255.255.255", "DE", 3320},
        {"9.255.255.255", "..", 0}, {"11.0.0.1", "..", 0},        {"192.168.255.255", "US", 0},
        {"192.168.0.0", "US", 0},   {"192.167.255.255", "..", 0}, {"192.169.0.0", "..", 0},
        {"0.0.0.0", "..", 0},       {"255.255.255.255", "..", 0}, {"192.0.2.200", "JP", 64496},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Country4(V4(c.address)), c.country) << c.address;
        EXPECT_EQ(LookupV4AS(V4(c.address)), c.asn) << c.address;
    }
}

// 2001:db8:ffff:… is the last address of the /32 and 2001:db9:: the first after it; "::" falls
// outside ::ffff:0:0/96 because its bits 80 to 95 are zero.
TEST_F(GeoLookupTest, IPv6AddressFindsItsContainingNetwork) {
    struct Case {
        const char *address;
        const char *country;
        uint32_t asn;
    } cases[] = {
        {"2001:db8::1", "DE", 3320},
        {"2001:db8:ffff:ffff:ffff:ffff:ffff:ffff", "DE", 3320},
        {"2001:db9::", "..", 0},
        {"2001:db7:ffff:ffff:ffff:ffff:ffff:ffff", "..", 0},
        {"2a00:1450:4001::8", "JP", 0},
        {"::", "..", 0},
        {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "..", 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Country6(V6(c.address)), c.country) << c.address;
        EXPECT_EQ(LookupV6AS(V6(c.address).words), c.asn) << c.address;
    }
}

// Country lookups answer from a copy of the country code kept beside each
// network; a location stored (or loaded) after the networks that name it
// must still be found. Enough networks for several tree levels, so that the
// containing network lies in an inner node as well as in a leaf; localIds
// 100 to 102 have no location at first.
TEST(GeoCountryCopies, LocationStoredAfterItsNetworksIsFound) {
    // The test builds its own database rather than using the fixture, because it needs thousands
    // of networks.
    ASSERT_EQ(Init_MaxMind(), 1);
    constexpr int kNetworks = 3000;
    // Network i names localId 100 + i % 3, so the ids cycle 100, 101, 102 and the expected country
    // is chosen by i % 3.
    auto localIdOf = [](int i) { return static_cast<uint32_t>(100 + i % 3); };
    for (int i = 0; i < kNetworks; i++) {
        std::string v4 = "10." + std::to_string(i / 256) + "." + std::to_string(i % 256) + ".0";
        // The decimal text of i is read as a hex group, so i = 300 gives 2001:db8:300::/48;
        // distinct i still give distinct groups, up to 0x2999.
        std::string v6 = "2001:db8:" + std::to_string(i) + "::";
        ipV4Node_t node4 = Net4(v4.c_str(), 24, Place(localIdOf(i), 0, 0));
        ipV6Node_t node6 = Net6(v6.c_str(), 48, Place(localIdOf(i), 0, 0));
        ASSERT_EQ(PutIPv4Node(&node4), 1);
        ASSERT_EQ(PutIPv6Node(&node6), 1);
    }
    // One address inside each network is probed. ASSERT ends the check at the first mismatch
    // instead of reporting thousands.
    auto expectCountries = [&](const char *countries[3], const char *stage) {
        for (int i = 0; i < kNetworks; i++) {
            std::string v4 = "10." + std::to_string(i / 256) + "." + std::to_string(i % 256) + ".77";
            std::string v6 = "2001:db8:" + std::to_string(i) + ":1::1";
            ASSERT_EQ(Country4(V4(v4.c_str())), countries[i % 3]) << stage << " " << v4;
            ASSERT_EQ(Country6(V6(v6.c_str())), countries[i % 3]) << stage << " " << v6;
        }
    };
    const char *none[3] = {"..", "..", ".."};
    // Before any location exists, every network answers "..".
    expectCountries(none, "no locations");

    locationInfo_t se = Location(100, "EU", "SE", "Stockholm");
    // Id 100 is stored only after its networks, so its copies beside those networks must be
    // updated.
    ASSERT_EQ(PutLocation(&se), 1);
    const char *put[3] = {"SE", "..", ".."};
    expectCountries(put, "after PutLocation");

    // Id 999 belongs to no network and must change nothing; id 102 has no location at all and
    // stays "..".
    locationInfo_t loaded[] = {Location(101, "EU", "NO", "Oslo"), Location(999, "EU", "FI", "Turku")};
    LoadLocalInfo(loaded, 2);
    const char *afterLoad[3] = {"SE", "NO", ".."};
    expectCountries(afterLoad, "after LoadLocalInfo");
}

// The text is continent/country/city, then longitude before latitude, each with four decimals.
// size counts the terminator: size 10 keeps nine characters, size 1 gives "", and size 7 gives
// "EU/DE/". An address in no network gives "".
TEST_F(GeoLookupTest, LocationTextIsCutToTheBuffer) {
    EXPECT_EQ(Location4(V4("10.1.2.3")), "EU/DE/Berlin long/lat: 13.4105/52.5244");
    EXPECT_EQ(Location4(V4("192.168.7.7")), "NA/US/New York long/lat: -74.0060/40.7143");
    EXPECT_EQ(Location6(V6("2a00:1450::1")), "AS/JP/Tokyo long/lat: 139.6917/35.6895");
    EXPECT_EQ(Location4(V4("10.1.2.3"), 10), "EU/DE/Ber");
    EXPECT_EQ(Location4(V4("10.1.2.3"), 1), "");
    EXPECT_EQ(Location6(V6("2001:db8::1"), 7), "EU/DE/");
    EXPECT_EQ(Location4(V4("11.0.0.1")), "");
    EXPECT_EQ(Location6(V6("2001:db9::1")), "");
}

// A network without an AS network gives "", while an AS number without an organisation, 0
// included, gives "not found".
TEST_F(GeoLookupTest, OrganisationOfNetworkAndOfASNumber) {
    EXPECT_STREQ(LookupV4ASorg(V4("10.9.9.9")), "Deutsche Telekom AG");
    EXPECT_STREQ(LookupV4ASorg(V4("192.168.1.1")), "");
    EXPECT_STREQ(LookupV6ASorg(V6("2001:db8::77").words), "Deutsche Telekom AG");
    EXPECT_STREQ(LookupV6ASorg(V6("2a00:1450::1").words), "");
    EXPECT_STREQ(LookupASorg(64496), "Example Transit");
    EXPECT_STREQ(LookupASorg(64497), "not found");
    EXPECT_STREQ(LookupASorg(0), "not found");
}

// ---- Refused inserts ---------------------------------------------------------

// A network that compares equal to a stored one, in either direction of
// containment or as an exact copy, is refused and the first one is kept.
TEST_F(GeoLookupTest, OverlappingIPv4NetworksAreRefused) {
    struct Case {
        const char *network;
        int prefix;
        int inserted;
        const char *message;
    } cases[] = {
        {"10.0.0.0", 16, 0, "Duplicate IPV4 node: ip: 10.0.0.0\n"},
        {"10.0.0.0", 8, 0, "Duplicate IPV4 node: ip: 10.0.0.0\n"},
        {"10.200.3.0", 24, 0, "Duplicate IPV4 node: ip: 10.200.3.0\n"},
        {"192.0.0.0", 8, 0, "Duplicate IPV4 node: ip: 192.0.0.0\n"},  // holds 192.168.0.0/16
        {"0.0.0.0", 0, 0, "Duplicate IPV4 node: ip: 0.0.0.0\n"},
        {"11.0.0.0", 8, 1, ""},
        {"9.255.255.255", 32, 1, ""},
    };
    for (const Case &c : cases) {
        ipV4Node_t node = Net4(c.network, c.prefix, Place(kTokyo, 0, 0));
        int inserted = -1;
        EXPECT_EQ(Logged([&] { inserted = PutIPv4Node(&node); }), c.message) << c.network << "/" << c.prefix;
        EXPECT_EQ(inserted, c.inserted) << c.network << "/" << c.prefix;
    }
    EXPECT_EQ(Country4(V4("10.0.0.1")), "DE");
    EXPECT_EQ(Country4(V4("11.0.0.1")), "JP");
    EXPECT_EQ(Country4(V4("192.168.0.1")), "US");
}

TEST_F(GeoLookupTest, NetworkWithHostBitsOrHolesInTheMaskIsRefused) {
    ipV4Node_t hostBits = Net4("12.1.0.0", 8, Place(kTokyo, 0, 0));
    EXPECT_EQ(Logged([&] { EXPECT_EQ(PutIPv4Node(&hostBits), 0); }),
              "Invalid IPV4 node: ip: 12.1.0.0, mask: 0xff000000\n");
    ipV4Node_t holes = Net4("12.0.0.0", 8, Place(kTokyo, 0, 0));
    holes.netmask = 0xFF00FF00;
    EXPECT_EQ(Logged([&] { EXPECT_EQ(PutIPv4Node(&holes), 0); }),
              "Invalid IPV4 node: ip: 12.0.0.0, mask: 0xff00ff00\n");
    ipV6Node_t v6 = Net6("2001:db9::1", 32, Place(kTokyo, 0, 0));
    EXPECT_EQ(Logged([&] { EXPECT_EQ(PutIPv6Node(&v6), 0); }),
              "Invalid IPV6 node: ip: 2001:db9::1, mask: 0xffffffff00000000 0\n");
    EXPECT_EQ(Country4(V4("12.1.0.0")), "..");
}

// The AS logs name the refused node's number and organisation, not the stored one's. 2001::/16
// contains the stored 2001:db8::/32 and is refused from the wider side. A duplicate organisation
// returns 0 with no log line.
TEST_F(GeoLookupTest, DuplicatesOfEveryCollectionAreReportedAndTheFirstKept) {
    locationInfo_t location = Location(kBerlin, "EU", "FR", "Paris");
    EXPECT_EQ(Logged([&] { EXPECT_EQ(PutLocation(&location), 0); }), "Duplicate entry: 2950159\n");
    ipV6Node_t v6 = Net6("2001:db8:1::", 48, Place(kTokyo, 0, 0));
    EXPECT_EQ(Logged([&] { EXPECT_EQ(PutIPv6Node(&v6), 0); }), "Duplicate IPV6 node: ip: 2001:db8:1::\n");
    asV4Node_t as4 = As4("10.1.0.0", 16, 64500, "Other Org");
    EXPECT_EQ(Logged([&] { EXPECT_EQ(PutasV4Node(&as4), 0); }), "Duplicate ASv4 node: AS64500 Other Org\n");
    asV6Node_t as6 = As6("2001::", 16, 64501, "Wide Org");
    EXPECT_EQ(Logged([&] { EXPECT_EQ(PutasV6Node(&as6), 0); }), "Duplicate ASv6 node: AS64501 Wide Org\n");
    asOrgNode_t org = AsOrg(3320, "Someone Else");
    EXPECT_EQ(Logged([&] { EXPECT_EQ(PutASorgNode(&org), 0); }), "");  // dropped silently

    EXPECT_EQ(Country4(V4("10.1.2.3")), "DE");
    EXPECT_EQ(LookupV4AS(V4("10.1.2.3")), 3320u);
    EXPECT_EQ(Country6(V6("2001:db8:1::1")), "DE");
    EXPECT_STREQ(LookupASorg(3320), "Deutsche Telekom AG");
}

// Text fields without terminator are cut at their last byte.
TEST_F(GeoLookupTest, UnterminatedTextsAreCut) {
    // Each text field is filled to its full size with no terminator. The expected lengths, 3, 35
    // and 95, are each field's size less the byte given to the terminator.
    locationInfo_t location{};
    location.localId = 42;
    std::memset(location.continent, 'C', sizeof(location.continent));
    std::memset(location.country, 'K', sizeof(location.country));
    std::memset(location.city, 'Y', sizeof(location.city));
    ASSERT_EQ(PutLocation(&location), 1);
    ipV4Node_t node = Net4("100.64.0.0", 10, Place(42, 1, 2));
    ASSERT_EQ(PutIPv4Node(&node), 1);
    // Place(42, 1, 2) sets latitude 1 and longitude 2, which print as "2.0000/1.0000".
    EXPECT_EQ(Location4(V4("100.64.1.1")), "CCC/KKK/" + std::string(35, 'Y') + " long/lat: 2.0000/1.0000");

    asV4Node_t as = As4("100.64.0.0", 10, 64512, "");
    std::memset(as.orgName, 'O', sizeof(as.orgName));
    ASSERT_EQ(PutasV4Node(&as), 1);
    EXPECT_EQ(std::string(LookupV4ASorg(V4("100.64.1.1"))), std::string(95, 'O'));
}

// ---- Report lines ----------------------------------------------------------

TEST_F(GeoLookupTest, WhoisLines) {
    // AS numbers are padded to 8 columns, addresses to 24 and organisations to 32. A missing
    // organisation prints "private"; a missing network or a localId without location prints "no
    // information". Positive longitudes gain a leading space, so both columns keep their width.
    // Text that does not parse as an address prints nothing.
    struct Case {
        const char *address;
        const char *line;
    } cases[] = {
        {"10.1.2.3",
         "3320    | 10.1.2.3                 | Deutsche Telekom AG              | EU/DE/Berlin long/lat:  "
         "13.4105/52.5244  "
         "| sat: 0\n"},
        {"192.168.1.1",
         "0       | 192.168.1.1              | private                          | NA/US/New York long/lat: "
         "-74.0060/40.7143  | sat: 0\n"},
        {"203.0.113.9",
         "0       | 203.0.113.9              | private                          | AS/JP/Tokyo long/lat: "
         "139.6917/35.6895 "
         " | sat: 1\n"},
        {"198.51.100.7",
         "0       | 198.51.100.7             | private                          | no information | sat: 0\n"},
        {"11.0.0.1",
         "0       | 11.0.0.1                 | private                          | no information | sat: 0\n"},
        {"2001:db8::1",
         "3320    | 2001:db8::1              | Deutsche Telekom AG              | EU/DE/Berlin long/lat:  "
         "13.4105/52.5244  "
         "| sat: 0\n"},
        // IPv4-mapped and -compatible addresses: the IPv4 AS tree only, never
        // a location (neither 192.0.2.0/24 nor ::ffff:0:0/96 is used).
        {"::ffff:192.0.2.1",
         "64496   | ::ffff:192.0.2.1         | Example Transit                  | no information | sat: 0\n"},
        {"::192.0.2.1",
         "64496   | ::192.0.2.1              | Example Transit                  | no information | sat: 0\n"},
        {"::ffff:10.0.0.1",
         "3320    | ::ffff:10.0.0.1          | Deutsche Telekom AG              | no information | sat: 0\n"},
        {"::", "0       | ::                       | private                          | no information | sat: 0\n"},
        {"10.1.2", ""},
        {"2001:::1", ""},
        {"hello", ""},
        {"", ""},
    };
    for (const Case &c : cases) EXPECT_EQ(Printed([&] { LookupWhois(c.address); }), c.line) << c.address;
}

TEST_F(GeoLookupTest, ASLines) {
    // The AS number is left-aligned in 8 columns, and longer numbers are not cut, so 4294967295 is
    // followed by a single space. 0 and values beyond 32 bits give the range error; signs, other
    // characters and empty text give the invalid-argument error.
    struct Case {
        const char *text;
        const char *line;
    } cases[] = {
        {"3320", "3320    | Deutsche Telekom AG\n"},
        {"64500", "64500   | not found\n"},
        {"4294967295", "4294967295 | not found\n"},
        {"0", "Invalid AS number: 0: Numerical result out of range\n"},
        {"4294967296", "Invalid AS number: 4294967296: Numerical result out of range\n"},
        {"99999999999999999999999", "Invalid AS number: 99999999999999999999999: Numerical result out of range\n"},
        {"12a", "Invalid AS number: 12a: Invalid argument\n"},
        {"-1", "Invalid AS number: -1: Invalid argument\n"},
        {"", "Invalid AS number: : Invalid argument\n"},
    };
    for (const Case &c : cases) EXPECT_EQ(Printed([&] { LookupAS(c.text); }), c.line) << c.text;
}

// ---- Load functions -----------------------------------------------------------

TEST_F(GeoLookupTest, LoadFunctionsReportDuplicatesAndGoOn) {
    ipV4Node_t v4[] = {Net4("10.0.0.0", 16, Place(kTokyo, 0, 0)), Net4("12.0.0.0", 8, Place(kTokyo, 0, 0))};
    EXPECT_EQ(Logged([&] { LoadIPv4Tree(v4, 2); }), "Duplicate IP node: ip: 0xa000000, mask: 0xffff0000\n");
    EXPECT_EQ(Country4(V4("12.3.4.5")), "JP");

    locationInfo_t locations[] = {Location(1, "EU", "FR", "Paris"), Location(kBerlin, "EU", "FR", "Paris")};
    EXPECT_EQ(Logged([&] { LoadLocalInfo(locations, 2); }), "Duplicate location entry: 2950159\n");

    ipV6Node_t v6[] = {Net6("2001:db8::", 32, Place(kTokyo, 0, 0))};
    EXPECT_EQ(Logged([&] { LoadIPv6Tree(v6, 1); }),
              "Duplicate IPV6 node: ip: 0x20010db800000000 0, mask: 0xffffffff00000000 0\n");

    // The AS load logs reference the element's index in the array: index 1 here, and index 0 for
    // the single IPv6 element below, whose /33 lies inside the stored 2001:db8::/32.
    asV4Node_t as4[] = {As4("12.0.0.0", 8, 1, "One"), As4("10.0.0.0", 8, 2, "Two")};
    EXPECT_EQ(Logged([&] { LoadASV4Tree(as4, 2); }),
              "Insert: 1 Duplicate ASv4 node: ip: 0xa000000, mask: 0xff000000\n");
    EXPECT_EQ(LookupV4AS(V4("12.0.0.1")), 1u);

    asV6Node_t as6[] = {As6("2001:db8:8000::", 33, 3, "Three")};
    EXPECT_EQ(Logged([&] { LoadASV6Tree(as6, 1); }),
              "Insert: 0, Duplicate ASV6 node: ip: 0x20010db880000000 0, mask: 0xffffffff80000000 0\n");

    // A duplicate within the same array is refused like one already stored, so the first "Seven"
    // is kept.
    asOrgNode_t orgs[] = {AsOrg(7, "Seven"), AsOrg(7, "Seven again"), AsOrg(3320, "Again")};
    EXPECT_EQ(Logged([&] { LoadASorgTree(orgs, 3); }),
              "Insert: 1 Duplicate ASorg node: as: 7\nInsert: 2 Duplicate ASorg node: as: 3320\n");
    EXPECT_STREQ(LookupASorg(7), "Seven");
}

// A damaged array full of duplicates is reported in a few lines, not one
// line per element.
TEST_F(GeoLookupTest, ManyDuplicatesAreSummarised) {
    std::vector<ipV4Node_t> nodes(15, Net4("10.0.0.0", 8, Place(kTokyo, 0, 0)));
    std::string log = Logged([&] { LoadIPv4Tree(nodes.data(), static_cast<uint32_t>(nodes.size())); });
    std::string line = "Duplicate IP node: ip: 0xa000000, mask: 0xff000000\n";
    std::string expected;
    for (int i = 0; i < 10; i++) expected += line;
    expected += "5 more refused ipV4Node elements not reported\n";
    EXPECT_EQ(log, expected);
}

// ---- Iteration -----------------------------------------------------------------

TEST_F(GeoLookupTest, NextWalksTreesInAscendingOrder) {
    std::vector<uint32_t> networks;
    // An argument of 1 starts a new pass and 0 continues it; networks come back in ascending
    // order.
    for (const ipV4Node_t *node = NextIPv4Node(1); node; node = NextIPv4Node(0)) networks.push_back(node->network);
    EXPECT_EQ(networks, (std::vector<uint32_t>{V4("10.0.0.0"), V4("192.0.2.0"), V4("192.168.0.0"), V4("198.51.100.0"),
                                               V4("203.0.113.0")}));
    EXPECT_EQ(NextIPv4Node(0), nullptr);  // stays at the end

    std::vector<uint64_t> v6;
    for (const ipV6Node_t *node = NextIPv6Node(1); node; node = NextIPv6Node(0)) v6.push_back(node->network[0]);
    // ::ffff:0:0 has a high word of 0, so it comes first.
    EXPECT_EQ(v6, (std::vector<uint64_t>{0, 0x20010db800000000, 0x2a00145000000000}));

    // The order of locations is not checked, only that each appears once.
    std::set<uint32_t> ids;
    for (const locationInfo_t *location = NextLocation(1); location; location = NextLocation(0)) {
        EXPECT_TRUE(ids.insert(location->localId).second);
    }
    EXPECT_EQ(ids, (std::set<uint32_t>{kBerlin, kNewYork, kTokyo}));

    std::vector<uint32_t> asns;
    for (const asOrgNode_t *node = NextasOrgNode(1); node; node = NextasOrgNode(0)) asns.push_back(node->asn);
    EXPECT_EQ(asns, (std::vector<uint32_t>{3320, 64496}));
    // There is one IPv6 AS network, so the second call ends the pass.
    ASSERT_NE(NextasV4Node(1), nullptr);
    ASSERT_NE(NextasV6Node(1), nullptr);
    EXPECT_EQ(NextasV6Node(0), nullptr);
}

// A collection that grows or is replaced during a pass ends the pass instead
// of walking freed or moved nodes.
TEST_F(GeoLookupTest, PassEndsWhenTheCollectionChanges) {
    ASSERT_NE(NextIPv4Node(1), nullptr);
    ipV4Node_t node = Net4("172.16.0.0", 12, Place(kTokyo, 0, 0));
    ASSERT_EQ(PutIPv4Node(&node), 1);
    EXPECT_EQ(NextIPv4Node(0), nullptr);
    ASSERT_NE(NextLocation(1), nullptr);
    ASSERT_EQ(Init_MaxMind(), 1);
    EXPECT_EQ(NextLocation(0), nullptr);
    EXPECT_EQ(NextLocation(1), nullptr);  // the new database is empty
}

}  // namespace
