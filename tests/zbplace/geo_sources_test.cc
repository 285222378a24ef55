// The parts of zbplace that read its sources: CSV fields, networks,
// ranges cut into networks, overlaps between sources, the GeoLite2 and
// IP-to-ASN readers, .mmdb files, text cuts, and a built database answering
// through the library.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zembra/geolookup.h>
#include <zembra/zbfile.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "geo_builder.h"
#include "geo_csv.h"
#include "geo_mmdb.h"
#include "geo_report.h"
#include "ip_address.h"
#include "zbplace/mmdb_writer.h"
#include "zbplace/real_data.h"

namespace {

namespace fs = std::filesystem;
using namespace zb::place;

// Parses dotted IPv4 text for the tables below. A parse failure marks the test failed with the
// text but does not stop it. The value returned is then whatever address holds, starting from 0.
uint32_t V4(const char *text) {
    uint32_t address = 0;
    EXPECT_TRUE(ParseIpv4(text, address)) << text;
    return address;
}

// The IPv6 twin of V4, with the same non-fatal failure: the test goes on with whatever the parser
// left, starting from 0.
Ipv6 V6(const char *text) {
    Ipv6 address = 0;
    EXPECT_TRUE(ParseIpv6(text, address)) << text;
    return address;
}

// Each case gives a line, whether SplitCsvLine accepts it, and the fields expected. An empty line
// is one empty field, and a doubled quote inside a quoted field becomes one quote. A quoted field
// must close before the comma or the end of the line, and nothing may follow the closing quote.
TEST(CsvFields, SplitLine) {
    struct Case {
        const char *line;
        bool ok;
        std::vector<std::string> fields;
    } cases[] = {
        {"a,b,c", true, {"a", "b", "c"}},
        {"", true, {""}},
        {"a,,", true, {"a", "", ""}},
        {R"(1.0.0.0,1.0.0.255,13335,"Cloudflare, Inc.")", true, {"1.0.0.0", "1.0.0.255", "13335", "Cloudflare, Inc."}},
        {R"("say ""hi""",x)", true, {R"(say "hi")", "x"}},
        {R"("",x)", true, {"", "x"}},
        {R"(a,"open)", false, {}},
        {R"("closed"tail,x)", false, {}},
        {R"(a"b,c)", true, {R"(a"b)", "c"}},  // a quote inside an unquoted field is text
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<std::string> fields;
        // ASSERT stops at the first case whose accept or reject result differs, and SCOPED_TRACE
        // names that line.
        ASSERT_EQ(SplitCsvLine(c.line, fields), c.ok);
        // Fields are compared only for accepted lines; what a rejected line leaves in fields is
        // not checked.
        if (c.ok) {
            EXPECT_EQ(fields, c.fields);
        }
    }
}

TEST(Networks, ParseNetwork) {
    struct Case {
        const char *text;
        bool ok;
        bool isV6;
        Ipv6 first;
        Ipv6 last;
    } cases[] = {
        {"192.0.2.0/24", true, false, 0xC0000200, 0xC00002FF},
        {"0.0.0.0/0", true, false, 0, 0xFFFFFFFF},
        {"192.0.2.7/32", true, false, 0xC0000207, 0xC0000207},
        {"2001:db8::/32", true, true, MakeIpv6(0x20010DB800000000, 0), MakeIpv6(0x20010DB8FFFFFFFF, ~uint64_t{0})},
        {"::/0", true, true, 0, ~Ipv6{0}},
        {"192.0.2.1/24", false, false, 0, 0},  // host bits set
        {"192.0.2.0/33", false, false, 0, 0},
        {"2001:db8::/129", false, true, 0, 0},
        {"192.0.2.0/024", false, false, 0, 0},
        {"192.0.2.0/", false, false, 0, 0},
        {"192.0.2.0", false, false, 0, 0},
        {"192.0.2/24", false, false, 0, 0},
        {"192.0.2.0/-1", false, false, 0, 0},
        {"example/8", false, false, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        bool isV6 = false;
        Ipv6 first = 0, last = 0;
        ASSERT_EQ(ParseNetwork(c.text, isV6, first, last), c.ok);
        // For rejected texts the outputs are not checked.
        if (!c.ok) continue;
        EXPECT_EQ(isV6, c.isV6);
        EXPECT_TRUE(first == c.first);
        EXPECT_TRUE(last == c.last);
    }
}

// Networks of a range, as "address/length" texts.
template <typename Address>
std::vector<std::string> NetworksOf(Address first, Address last) {
    // ForEachNetwork hands each block to the callback in ascending order. FormatAddress is chosen
    // by the address type, so one template serves uint32_t and Ipv6.
    std::vector<std::string> networks;
    ForEachNetwork(first, last, [&](Address network, int length) {
        networks.push_back(FormatAddress(network) + "/" + std::to_string(length));
    });
    return networks;
}

// Each block is the largest one that is aligned at its start and still stays inside the range.
TEST(Networks, RangesAreCutIntoTheFewestNetworks) {
    using List = std::vector<std::string>;
    EXPECT_EQ(NetworksOf(V4("192.0.2.0"), V4("192.0.2.255")), List{"192.0.2.0/24"});
    EXPECT_EQ(NetworksOf(V4("192.0.2.7"), V4("192.0.2.7")), List{"192.0.2.7/32"});
    EXPECT_EQ(NetworksOf(V4("10.0.0.1"), V4("10.0.0.6")),
              (List{"10.0.0.1/32", "10.0.0.2/31", "10.0.0.4/31", "10.0.0.6/32"}));
    // 214.95 has an odd second octet, so it is a /16. 214.96 is a multiple of 32 and
    // 214.96-214.127 fits, giving a /11. 214.128-214.255 is a /9, and 215.0 is a /16.
    EXPECT_EQ(NetworksOf(V4("214.95.0.0"), V4("215.0.255.255")),
              (List{"214.95.0.0/16", "214.96.0.0/11", "214.128.0.0/9", "215.0.0.0/16"}));
    // No /0: the database takes a zero mask for a single address.
    EXPECT_EQ(NetworksOf(V4("0.0.0.0"), V4("255.255.255.255")), (List{"0.0.0.0/1", "128.0.0.0/1"}));
    // The block ends at the top address without the walk wrapping round to 0.
    EXPECT_EQ(NetworksOf(V4("255.255.255.254"), V4("255.255.255.255")), List{"255.255.255.254/31"});
    // The no-/0 rule holds for IPv6 too: the whole space comes out as two /1 blocks.
    EXPECT_EQ(NetworksOf(Ipv6{0}, ~Ipv6{0}), (List{"::/1", "8000::/1"}));
    EXPECT_EQ(NetworksOf(V6("2001:db8::"), V6("2001:db8:0:1::")), (List{"2001:db8::/64", "2001:db8:0:1::/128"}));
}

// A second cut written differently: the largest aligned block that fits,
// found by trying lengths from short to long.
TEST(Networks, CutAgreesWithATryingCut) {
    // A fixed seed keeps the 2000 ranges the same on every run.
    std::mt19937_64 random(7);
    for (int i = 0; i < 2000; i++) {
        auto a = static_cast<uint32_t>(random()), b = static_cast<uint32_t>(random());
        // Every third pair is held within 5000 addresses of a. That covers short ranges made of
        // many small blocks as well as the wide ranges that two random values give.
        if (i % 3 == 0) b = a + static_cast<uint32_t>(random() % 5000);
        if (b < a) std::swap(a, b);
        std::vector<std::string> expected;
        uint64_t at = a;
        while (at <= b) {
            // Lengths start at 1, never 0, to match the no-/0 rule. Trying the shortest length
            // first finds the largest block. Length 32 (size 1) always fits, so the inner loop
            // always breaks.
            for (int length = 1; length <= 32; length++) {
                uint64_t size = uint64_t{1} << (32 - length);
                // at % size == 0 is the alignment test and at + size - 1 <= b is the fit test;
                // both run in 64 bits, so neither overflows.
                if (at % size == 0 && at + size - 1 <= b) {
                    expected.push_back(FormatIpv4(static_cast<uint32_t>(at)) + "/" + std::to_string(length));
                    at += size;
                    break;
                }
            }
        }
        // ASSERT stops at the first range on which the two cuts disagree and prints its bounds.
        ASSERT_EQ(NetworksOf(a, b), expected) << FormatIpv4(a) << " - " << FormatIpv4(b);
    }
}

// size is the whole field including the terminating NUL, so at most size - 1 bytes of text
// survive. A UTF-8 character is dropped whole rather than split. With 36: 34 x plus the two-byte é
// is 36 bytes, one too many, so é goes. 33 x plus é is 35 bytes and stays. 33 x plus a three-byte
// character is 36 bytes and the character goes.
TEST(Texts, CutNeverSplitsACharacter) {
    struct Case {
        std::string text;
        size_t size;
        std::string kept;
    } cases[] = {
        {"Berlin", 36, "Berlin"},
        {std::string(40, 'x'), 36, std::string(35, 'x')},
        {std::string(34, 'x') + "\xC3\xA9", 36, std::string(34, 'x')},  // é would need bytes 35 and 36
        {std::string(33, 'x') + "\xC3\xA9", 36, std::string(33, 'x') + "\xC3\xA9"},
        {std::string(33, 'x') + "\xE6\x9D\xB1", 36, std::string(33, 'x')},  // a three-byte character
        {"DE", 4, "DE"},
        {"ABCD", 4, "ABC"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CutText(c.text, c.size), c.kept);
        // The field starts full of 'z' so that an absent terminator or a stray byte shows up in
        // the checks below.
        std::vector<char> field(c.size, 'z');
        CopyText(field.data(), field.size(), c.text);
        EXPECT_EQ(std::string(field.data()), c.kept);
        // This holds even for short texts such as "DE" in four bytes, so CopyText also clears the
        // bytes after the text, not only the one right after it.
        EXPECT_EQ(field.back(), '\0');
    }
}

// Ranges of a set as "first-last:asn" texts.
std::vector<std::string> AsRanges(const Builder &builder) {
    // Ranges come out in the order the set keeps them, which the overlap cases expect to be
    // ascending by start.
    std::vector<std::string> texts;
    for (const auto &range : builder.AsV4().Ranges()) {
        texts.push_back(FormatIpv4(range.first) + "-" + FormatIpv4(range.last) + ":" + std::to_string(range.data.asn));
    }
    return texts;
}

TEST(Overlaps, EarlierDataKeepsItsAddresses) {
    using Ranges = std::vector<std::tuple<const char *, const char *, uint32_t>>;
    struct Case {
        const char *name;
        std::vector<Ranges> sources;
        std::vector<std::string> kept;
        size_t reported;
    } cases[] = {
        {"disjoint ranges in any order",
         {{{"10.0.1.0", "10.0.1.255", 2}, {"10.0.0.0", "10.0.0.255", 1}}},
         {"10.0.0.0-10.0.0.255:1", "10.0.1.0-10.0.1.255:2"},
         0},
        {"a duplicate is skipped",
         {{{"10.0.0.0", "10.0.0.255", 1}, {"10.0.0.0", "10.0.0.255", 2}}},
         {"10.0.0.0-10.0.0.255:1"},
         1},
        {"equal starts: the earlier line wins",
         {{{"10.0.0.0", "10.0.0.127", 1}, {"10.0.0.0", "10.0.0.255", 2}}},
         {"10.0.0.0-10.0.0.127:1", "10.0.0.128-10.0.0.255:2"},
         1},
        {"the range that starts first wins",
         {{{"10.0.0.128", "10.0.1.255", 2}, {"10.0.0.0", "10.0.0.255", 1}}},
         {"10.0.0.0-10.0.0.255:1", "10.0.1.0-10.0.1.255:2"},
         1},
        {"a range inside another is skipped",
         {{{"10.0.0.0", "10.255.255.255", 1}, {"10.1.0.0", "10.1.255.255", 2}, {"11.0.0.0", "11.0.0.0", 3}}},
         {"10.0.0.0-10.255.255.255:1", "11.0.0.0-11.0.0.0:3"},
         1},
        {"a later source fills the gaps around earlier data",
         {{{"10.0.1.0", "10.0.1.255", 1}, {"10.0.3.0", "10.0.3.255", 1}}, {{"10.0.0.0", "10.0.4.255", 2}}},
         {"10.0.0.0-10.0.0.255:2", "10.0.1.0-10.0.1.255:1", "10.0.2.0-10.0.2.255:2", "10.0.3.0-10.0.3.255:1",
          "10.0.4.0-10.0.4.255:2"},
         1},
        {"a later source covered wholly",
         {{{"10.0.0.0", "10.0.0.255", 1}}, {{"10.0.0.16", "10.0.0.31", 2}, {"10.0.1.0", "10.0.1.0", 3}}},
         {"10.0.0.0-10.0.0.255:1", "10.0.1.0-10.0.1.0:3"},
         1},
        {"the top of the address space",
         {{{"255.255.255.0", "255.255.255.255", 1}, {"255.255.255.255", "255.255.255.255", 2}}},
         {"255.255.255.0-255.255.255.255:1"},
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Reporter reporter;
        Builder builder(reporter);
        // The overlap reports go to stderr; capturing them keeps the test output quiet, and the
        // captured text is thrown away.
        testing::internal::CaptureStderr();
        for (const Ranges &source : c.sources) {
            // Every range gets the same org name, so results differ only in addresses and AS
            // numbers.
            for (const auto &[first, last, asn] : source) builder.AddAsV4(V4(first), V4(last), asn, "org");
            builder.EndSource();
        }
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(AsRanges(builder), c.kept);
        // In the gap-filling case, one later range that meets two earlier ones still yields a
        // count of 1.
        EXPECT_EQ(reporter.Count("Overlapping IPv4 AS ranges"), c.reported);
    }
}

// Read parses `text` as a file of `kind` into `builder` and gives what was
// logged.
std::string Read(const std::string &text, CsvKind kind, Builder &builder, Reporter &reporter, bool ok = true) {
    // Feeds text to ReadCsv as if it were the file test.csv. It checks the result against ok
    // without stopping and returns everything written to stderr, where the reader's line reports
    // go.
    std::istringstream input(text);
    testing::internal::CaptureStderr();
    EXPECT_EQ(ReadCsv(input, kind, "test.csv", builder, reporter), ok);
    return testing::internal::GetCapturedStderr();
}

// Three rows in the City locations layout with CRLF line ends: Berlin, a continent-only row with
// no country, and Madrid, whose city name is quoted because it holds a comma.
const char kLocations[] =
    "geoname_id,locale_code,continent_code,continent_name,country_iso_code,country_name,subdivision_1_iso_code,"
    "subdivision_1_name,subdivision_2_iso_code,subdivision_2_name,city_name,metro_code,time_zone,"
    "is_in_european_union\r\n"
    "2950159,en,EU,Europe,DE,Germany,BE,\"Land Berlin\",,,Berlin,,Europe/Berlin,1\r\n"
    "6255148,en,EU,Europe,,,,,,,,,,0\r\n"
    "3117735,en,EU,Europe,ES,Spain,MD,Madrid,M,Madrid,\"Madrid, Centro\",,Europe/Madrid,1\r\n";

TEST(GeoLite2Csv, Locations) {
    Reporter reporter;
    Builder builder(reporter);
    // A UTF-8 byte-order mark in front of the header must not spoil the first column name, and the
    // log must stay empty.
    EXPECT_EQ(Read("\xEF\xBB\xBF" + std::string(kLocations), CsvKind::kLocations, builder, reporter), "");
    const Location *berlin = builder.FindLocation(2950159);
    ASSERT_NE(berlin, nullptr);
    // The location keeps the continent, the country code and city_name; the subdivision names are
    // not part of it.
    EXPECT_EQ(*berlin, (Location{2950159, "EU", "DE", "Berlin"}));
    ASSERT_NE(builder.FindLocation(3117735), nullptr);
    EXPECT_EQ(builder.FindLocation(3117735)->city, "Madrid, Centro");
    // A row with no country code gives no location at all.
    EXPECT_EQ(builder.FindLocation(6255148), nullptr);  // a continent without a country
}

// Empty optional fields are accepted. A blank geoname_id yields localId 0, and
// registered_country_geoname_id is not taken in its place, as the second row shows. The IPv6 row
// goes to GeoV6 only.
TEST(GeoLite2Csv, NetworksWithAndWithoutOptionalColumns) {
    Reporter reporter;
    Builder builder(reporter);
    EXPECT_EQ(Read("network,geoname_id,registered_country_geoname_id,represented_country_geoname_id,"
                   "is_anonymous_proxy,is_satellite_provider,postal_code,latitude,longitude,accuracy_radius\n"
                   "192.0.2.0/24,2950159,2921044,,0,0,10115,52.5200,13.4050,20\n"
                   "198.51.100.0/25,,6252001,,0,1,,,,\n"
                   "2001:db8::/32,2950159,,,0,0,,-33.8688,151.2093,100\n",
                   CsvKind::kGeoBlocks, builder, reporter),
              "");
    ASSERT_EQ(builder.GeoV4().Ranges().size(), 2u);
    const auto &berlin = builder.GeoV4().Ranges()[0];
    EXPECT_EQ(berlin.first, V4("192.0.2.0"));
    EXPECT_EQ(berlin.last, V4("192.0.2.255"));
    EXPECT_EQ(berlin.data.localId, 2950159u);
    // The coordinates are compared exactly with the literals, so the text "52.5200" must parse to
    // the same double as 52.52.
    EXPECT_EQ(berlin.data.latitude, 52.52);
    EXPECT_EQ(berlin.data.longitude, 13.405);
    const auto &satellite = builder.GeoV4().Ranges()[1];
    EXPECT_EQ(satellite.data.localId, 0u);
    EXPECT_EQ(satellite.data.satellite, 1);
    ASSERT_EQ(builder.GeoV6().Ranges().size(), 1u);
    EXPECT_EQ(builder.GeoV6().Ranges()[0].data.latitude, -33.8688);

    // A Country file has no coordinates; columns may come in any order.
    Builder countries(reporter);
    EXPECT_EQ(Read("geoname_id,network\n2921044,203.0.113.0/24\n", CsvKind::kGeoBlocks, countries, reporter), "");
    ASSERT_EQ(countries.GeoV4().Ranges().size(), 1u);
    EXPECT_EQ(countries.GeoV4().Ranges()[0].data.localId, 2921044u);
}

TEST(GeoLite2Csv, AsNetworks) {
    Reporter reporter;
    Builder builder(reporter);
    EXPECT_EQ(Read("network,autonomous_system_number,autonomous_system_organization\n"
                   "192.0.2.0/24,64500,\"Example, Org\"\n"
                   "2001:db8::/32,64501,Example Six\n",
                   CsvKind::kAsnBlocks, builder, reporter),
              "");
    ASSERT_EQ(builder.AsV4().Ranges().size(), 1u);
    EXPECT_EQ(builder.AsV4().Ranges()[0].data.asn, 64500u);
    EXPECT_EQ(builder.OrgName(builder.AsV4().Ranges()[0].data.orgIndex), "Example, Org");
    ASSERT_EQ(builder.AsV6().Ranges().size(), 1u);
    EXPECT_EQ(builder.OrgName(builder.AsV6().Ranges()[0].data.orgIndex), "Example Six");
}

TEST(GeoLite2Csv, MissingColumnMakesTheFileUnusable) {
    // A header without a column the kind needs makes ReadCsv return false with one line naming
    // that column, and no ranges are added. An empty file and a header with an open quote fail the
    // same way.
    struct Case {
        CsvKind kind;
        const char *text;
        const char *message;
    } cases[] = {
        {CsvKind::kLocations, "geoname_id,continent_code,city_name\n1,EU,x\n",
         "test.csv: no column country_iso_code in the header line\n"},
        {CsvKind::kGeoBlocks, "network,latitude,longitude\n192.0.2.0/24,1,2\n",
         "test.csv: no column geoname_id in the header line\n"},
        {CsvKind::kAsnBlocks, "network,autonomous_system_number\n192.0.2.0/24,1\n",
         "test.csv: no column autonomous_system_organization in the header line\n"},
        {CsvKind::kAsnBlocks, "", "test.csv: no header line\n"},
        {CsvKind::kAsnBlocks, "\"network\n", "test.csv: unreadable header line\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Reporter reporter;
        Builder builder(reporter);
        EXPECT_EQ(Read(c.text, c.kind, builder, reporter, false), c.message);
        EXPECT_TRUE(builder.GeoV4().Ranges().empty() && builder.AsV4().Ranges().empty());
    }
}

TEST(GeoLite2Csv, BadLinesAreReportedAndSkipped) {
    Reporter reporter;
    Builder builder(reporter);
    std::string log = Read(
        "network,geoname_id,is_satellite_provider,latitude,longitude\n"
        "192.0.2.0/24,1,0,1,2\n"
        "192.0.2.300/32,1,0,1,2\n"
        "192.0.3.1/24,1,0,1,2\n"
        "192.0.4.0/24,x,0,1,2\n"
        "192.0.5.0/24,1,2,1,2\n"
        "192.0.6.0/24,1,0,91,2\n"
        "192.0.7.0/24,1,0,1,east\n"
        "192.0.8.0/24,1\n"
        "\"192.0.9.0/24,1,0,1,2\n"
        "\n"
        "192.0.10.0/24,1,0,1,2\n",
        CsvKind::kGeoBlocks, builder, reporter);
    EXPECT_EQ(log,
              "test.csv line 3: bad network 192.0.2.300/32\n"
              "test.csv line 4: bad network 192.0.3.1/24\n"
              "test.csv line 5: bad location id x\n"
              "test.csv line 6: bad satellite flag 2\n"
              "test.csv line 7: bad latitude 91\n"
              "test.csv line 8: bad longitude east\n"
              "test.csv line 9: missing fields\n"
              "test.csv line 10: unbalanced quotes\n");
    EXPECT_EQ(builder.GeoV4().Ranges().size(), 2u);
    // Every logged line is also counted under one kind per file, eight here.
    EXPECT_EQ(reporter.Count("Bad lines in test.csv"), 8u);
}

TEST(AsnRanges, LinesOfBothFamilies) {
    Reporter reporter;
    Builder builder(reporter);
    // This format has no header: start, end, AS number and an optional org name. Lines of both
    // families go through one reader and end in AsV4 or AsV6 by address. Rejected are AS number 0,
    // an end below the start, an end in the other family, and fewer than three or more than four
    // fields. A header-like line is read as data and fails on its AS number.
    std::string log = Read(
        "1.0.0.0,1.0.0.255,13335,\"Cloudflare, Inc.\"\n"
        "1.0.4.0,1.0.7.255,38803,Gtelecom Pty Ltd\n"
        "2001:200::,2001:200:1b9:ffff:ffff:ffff:ffff:ffff,2500,WIDE Project\n"
        "1.0.8.0,1.0.8.255,64512\n"
        "1.0.9.0,1.0.9.255,0,zero\n"
        "1.0.10.0,1.0.9.255,1,backwards\n"
        "1.0.11.0,2001::,1,mixed\n"
        "1.0.12.0,1.0.12.255\n"
        "1.0.13.0,1.0.13.255,1,a,b\n"
        "start,end,asn,organisation\n",
        CsvKind::kAsnRanges, builder, reporter);
    EXPECT_EQ(log,
              "test.csv line 5: bad AS number 0\n"
              "test.csv line 6: range ends before it starts\n"
              "test.csv line 7: bad end address 2001::\n"
              "test.csv line 8: missing fields\n"
              "test.csv line 9: too many fields\n"
              "test.csv line 10: bad AS number asn\n");
    EXPECT_EQ(AsRanges(builder), (std::vector<std::string>{"1.0.0.0-1.0.0.255:13335", "1.0.4.0-1.0.7.255:38803",
                                                           "1.0.8.0-1.0.8.255:64512"}));
    ASSERT_EQ(builder.AsV6().Ranges().size(), 1u);
    EXPECT_EQ(builder.AsV6().Ranges()[0].last, V6("2001:200:1b9:ffff:ffff:ffff:ffff:ffff"));
}

TEST(AsnRanges, ReportsAreBounded) {
    Reporter reporter;
    Builder builder(reporter);
    std::string text;
    // Each of the 1000 lines has a start address that does not parse.
    for (int i = 0; i < 1000; i++) text += "bad," + std::to_string(i) + ",1,x\n";
    std::string log = Read(text, CsvKind::kAsnRanges, builder, reporter);
    testing::internal::CaptureStderr();
    // Summarise prints the per-kind totals, which are appended here to the lines logged while
    // reading.
    reporter.Summarise();
    log += testing::internal::GetCapturedStderr();
    size_t lines = static_cast<size_t>(std::count(log.begin(), log.end(), '\n'));
    // Only kShownPerKind lines are shown per kind, plus one summary line. The summary says 990 of
    // 1000 were not shown, so kShownPerKind is 10.
    EXPECT_EQ(lines, Reporter::kShownPerKind + 1);
    EXPECT_NE(log.find("Bad lines in test.csv: 1000 in all, 990 not shown\n"), std::string::npos);
}

TEST(GeoLite2Csv, FilesAreFoundAndOrdered) {
    // The process id in the name keeps parallel runs apart, and remove_all clears anything an
    // earlier run left.
    fs::path dir = fs::temp_directory_path() / ("zb_geolite_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "asn");
    for (const char *name :
         {"asn/GeoLite2-ASN-Blocks-IPv6.csv", "asn/GeoLite2-ASN-Blocks-IPv4.csv", "GeoLite2-City-Blocks-IPv4.csv",
          "GeoLite2-City-Locations-en.csv", "GeoLite2-City-Locations-de.csv", "README.txt"}) {
        // Every file holds just "x", so only names and places decide what GeoLite2Files picks.
        std::ofstream(dir / name) << "x\n";
    }
    std::vector<CsvFile> files;
    // The search reaches into the asn subdirectory. Only English locations are taken; the German
    // locations and the README are left out. The order is locations first, then city blocks, then
    // ASN blocks, with IPv4 before IPv6.
    ASSERT_TRUE(GeoLite2Files(dir.string(), files));
    std::vector<std::pair<std::string, CsvKind>> found;
    for (const CsvFile &file : files)
        found.emplace_back(fs::path(file.path).lexically_relative(dir).string(), file.kind);
    EXPECT_EQ(found, (std::vector<std::pair<std::string, CsvKind>>{
                         {"GeoLite2-City-Locations-en.csv", CsvKind::kLocations},
                         {"GeoLite2-City-Blocks-IPv4.csv", CsvKind::kGeoBlocks},
                         {"asn/GeoLite2-ASN-Blocks-IPv4.csv", CsvKind::kAsnBlocks},
                         {"asn/GeoLite2-ASN-Blocks-IPv6.csv", CsvKind::kAsnBlocks},
                     }));
    fs::remove_all(dir);
}

TEST(Mmdb, NotAMaxMindFile) {
    fs::path file = fs::temp_directory_path() / ("zb_not_mmdb_" + std::to_string(getpid()));
    // CSV text stands where a database file is expected.
    std::ofstream(file) << "network,geoname_id\n192.0.2.0/24,1\n";
    Reporter reporter;
    Builder builder(reporter);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ReadMmdbFile(file.string(), builder, reporter));
    std::string log = testing::internal::GetCapturedStderr();
    // The log is the path followed by the message from the MaxMind reader library.
    EXPECT_EQ(log, file.string() + ": not a MaxMind DB file: The MaxMind DB file contains invalid metadata\n");
    fs::remove(file);
}

using zb::test::MmdbValue;
using zb::test::MmdbWriter;

// An IPv4 network's place in an IPv6 tree (below ::/96).
Ipv6 InIpv6Tree(const char *v4) { return V4(v4); }

// Ranges of a set as "first-last:localId" texts.
template <typename Set>
std::vector<std::string> GeoRanges(const Set &set) {
    // FormatAddress picks the family from the set's address type, so one template prints both IPv4
    // and IPv6 sets.
    std::vector<std::string> texts;
    for (const auto &range : set.Ranges()) {
        texts.push_back(FormatAddress(range.first) + "-" + FormatAddress(range.last) + ":" +
                        std::to_string(range.data.localId));
    }
    return texts;
}

// Each test gets a per-process .mmdb path, a reporter and a builder reading into it; TearDown
// deletes the file.
class MmdbFixture : public ::testing::Test {
   protected:
    void SetUp() override {
        path_ = (fs::temp_directory_path() / ("zb_fixture_" + std::to_string(getpid()) + ".mmdb")).string();
    }
    void TearDown() override { fs::remove(path_); }

    // Read writes the fixture and reads it into the builder; gives the log.
    std::string Read(const MmdbWriter &writer, bool ok = true) {
        // Writes the writer's tree and data to path_, then reads it into builder_. Stderr is
        // captured only around the read, so the returned log is the reader's alone.
        EXPECT_TRUE(writer.Write(path_));
        testing::internal::CaptureStderr();
        EXPECT_EQ(ReadMmdbFile(path_, builder_, reporter_), ok);
        return testing::internal::GetCapturedStderr();
    }

    // A City-style record: a city with an id and an English name, continent EU, a country with an
    // id and a code, and coordinates.
    static MmdbValue City(uint32_t cityId, const char *city, const char *country, uint32_t countryId, double latitude,
                          double longitude) {
        return MmdbValue::Map({{"city", MmdbValue::Map({{"geoname_id", MmdbValue::Uint32(cityId)},
                                                        {"names", MmdbValue::Map({{"en", MmdbValue::Text(city)}})}})},
                               {"continent", MmdbValue::Map({{"code", MmdbValue::Text("EU")}})},
                               {"country", MmdbValue::Map({{"geoname_id", MmdbValue::Uint32(countryId)},
                                                           {"iso_code", MmdbValue::Text(country)}})},
                               {"location", MmdbValue::Map({{"latitude", MmdbValue::Double(latitude)},
                                                            {"longitude", MmdbValue::Double(longitude)}})}});
    }

    std::string path_;
    Reporter reporter_;
    // builder_ takes reporter_, so reporter_ must stay declared above it to be constructed first.
    Builder builder_{reporter_};
};

TEST_F(MmdbFixture, CityDatabaseWithLinkedIpv4Tree) {
    // The records are a city, a country-only record with a satellite flag, one with only a
    // registered country, and one with a continent and coordinates but no country. IPv4 networks
    // sit under ::/96 with 96 added to their lengths.
    MmdbWriter writer(6);
    size_t berlin = writer.AddData(City(2950159, "Berlin", "DE", 2921044, 52.52, 13.405));
    size_t germany = writer.AddData(MmdbValue::Map(
        {{"continent", MmdbValue::Map({{"code", MmdbValue::Text("EU")}})},
         {"country", MmdbValue::Map({{"geoname_id", MmdbValue::Uint32(2921044)}, {"iso_code", MmdbValue::Text("DE")}})},
         {"traits", MmdbValue::Map({{"is_satellite_provider", MmdbValue::Boolean(true)}})}}));
    size_t registeredOnly = writer.AddData(MmdbValue::Map(
        {{"registered_country",
          MmdbValue::Map({{"geoname_id", MmdbValue::Uint32(6252001)}, {"iso_code", MmdbValue::Text("US")}})}}));
    size_t noCountry = writer.AddData(MmdbValue::Map(
        {{"continent", MmdbValue::Map({{"code", MmdbValue::Text("EU")}})},
         {"location", MmdbValue::Map({{"latitude", MmdbValue::Double(50)}, {"longitude", MmdbValue::Double(10)}})}}));
    writer.Insert(InIpv6Tree("192.0.2.0"), 96 + 24, berlin);
    writer.Insert(InIpv6Tree("198.51.100.0"), 96 + 25, germany);
    writer.Insert(InIpv6Tree("203.0.113.0"), 96 + 24, registeredOnly);
    writer.Insert(InIpv6Tree("203.0.114.0"), 96 + 24, noCountry);
    writer.Insert(V6("2001:db8::"), 32, germany);
    writer.Insert(V6("2a00::"), 12, berlin);
    // The IPv4 tree linked in again where IPv4 addresses show up in IPv6.
    for (const char *link : {"::ffff:0:0", "2001::"}) writer.Link(V6(link), link[0] == ':' ? 96 : 32, 0, 96);
    writer.Link(V6("2002::"), 16, 0, 96);
    EXPECT_EQ(Read(writer), "");

    // The network whose record has only a registered country gives no range. The country-only
    // network takes the country's id, 2921044. The network without a country keeps localId 0. The
    // linked prefixes add no IPv6 ranges.
    EXPECT_EQ(GeoRanges(builder_.GeoV4()),
              (std::vector<std::string>{"192.0.2.0-192.0.2.255:2950159", "198.51.100.0-198.51.100.127:2921044",
                                        "203.0.114.0-203.0.114.255:0"}));
    // 2a00::/12 fixes the top 12 bits, 0x2a0, so the range ends at 2a0f followed by all ones.
    EXPECT_EQ(GeoRanges(builder_.GeoV6()),
              (std::vector<std::string>{"2001:db8::-2001:db8:ffff:ffff:ffff:ffff:ffff:ffff:2921044",
                                        "2a00::-2a0f:ffff:ffff:ffff:ffff:ffff:ffff:ffff:2950159"}));
    const auto &v4 = builder_.GeoV4().Ranges();
    EXPECT_EQ(v4[0].data.latitude, 52.52);
    EXPECT_EQ(v4[0].data.longitude, 13.405);
    EXPECT_EQ(v4[1].data.satellite, 1);
    EXPECT_EQ(v4[2].data.latitude, 50);
    ASSERT_NE(builder_.FindLocation(2950159), nullptr);
    EXPECT_EQ(*builder_.FindLocation(2950159), (Location{2950159, "EU", "DE", "Berlin"}));
    ASSERT_NE(builder_.FindLocation(2921044), nullptr);
    // A country-only record gives a location for the country id with an empty city.
    EXPECT_EQ(*builder_.FindLocation(2921044), (Location{2921044, "EU", "DE", ""}));
    EXPECT_TRUE(builder_.AsV4().Ranges().empty());
}

TEST_F(MmdbFixture, Ipv4AsnDatabase) {
    // In an IPv4-only tree the networks come out in address order, though they are inserted in
    // another order.
    MmdbWriter writer(4);
    size_t example =
        writer.AddData(MmdbValue::Map({{"autonomous_system_number", MmdbValue::Uint32(64500)},
                                       {"autonomous_system_organization", MmdbValue::Text("Example, Org")}}));
    // A record with no org gives an empty org name, and an AS number above 2^31 is kept whole.
    size_t big = writer.AddData(MmdbValue::Map({{"autonomous_system_number", MmdbValue::Uint32(4200000000)}}));
    writer.Insert(V4("192.0.2.0"), 24, example);
    writer.Insert(V4("10.0.0.0"), 8, big);
    // The very last address is read as its own /32.
    writer.Insert(V4("255.255.255.255"), 32, example);
    EXPECT_EQ(Read(writer), "");
    EXPECT_EQ(AsRanges(builder_),
              (std::vector<std::string>{"10.0.0.0-10.255.255.255:4200000000", "192.0.2.0-192.0.2.255:64500",
                                        "255.255.255.255-255.255.255.255:64500"}));
    EXPECT_EQ(builder_.OrgName(builder_.AsV4().Ranges()[1].data.orgIndex), "Example, Org");
    EXPECT_EQ(builder_.OrgName(builder_.AsV4().Ranges()[0].data.orgIndex), "");
    EXPECT_TRUE(builder_.GeoV4().Ranges().empty());
}

TEST_F(MmdbFixture, LoopInTheTreeIsReportedNotFollowed) {
    MmdbWriter writer(6);
    size_t berlin = writer.AddData(City(2950159, "Berlin", "DE", 2921044, 52.52, 13.405));
    writer.Insert(V6("2001:db8::"), 32, berlin);
    // 2001:db9::/32 leads back to the node of 2001::/16, above it.
    writer.Link(V6("2001:db9::"), 32, V6("2001::"), 16);
    // The reader reports the node it meets a second time; NodeAt gives that node's number for the
    // expected message.
    uint64_t node = writer.NodeAt(V6("2001::"), 16);
    EXPECT_EQ(Read(writer, false), path_ + ": node " + std::to_string(node) + " reached twice or out of range\n");
    // The network read before the loop was met is kept.
    EXPECT_EQ(GeoRanges(builder_.GeoV6()),
              (std::vector<std::string>{"2001:db8::-2001:db8:ffff:ffff:ffff:ffff:ffff:ffff:2950159"}));
}

TEST(Mmdb, CountryDatabaseGivesLocationsAndNetworks) {
    ZB_SKIP_WITHOUT_REAL_GEO_DATA("GeoLite2-Country.mmdb");
    Reporter reporter;
    Builder builder(reporter);
    ASSERT_TRUE(ReadMmdbFile((zb::test::RealGeoDataDir() / "GeoLite2-Country.mmdb").string(), builder, reporter));
    // These thresholds are loose lower bounds on the size of the real file.
    EXPECT_GT(builder.GeoV4().Ranges().size(), 100000u);
    EXPECT_GT(builder.GeoV6().Ranges().size(), 10000u);
    EXPECT_TRUE(builder.AsV4().Ranges().empty());
    EXPECT_EQ(reporter.Count("Conflicting locations"), 0u);
    // Germany's country record (geoname 2921044) stands for every German
    // network without a city.
    const Location *germany = builder.FindLocation(2921044);
    ASSERT_NE(germany, nullptr);
    EXPECT_EQ(*germany, (Location{2921044, "EU", "DE", ""}));
    // Nothing of the IPv4 tree shows up again in the IPv6 space.
    for (const auto &range : builder.GeoV6().Ranges()) {
        // The three tests match ::ffff:0:0/96 (top 96 bits equal to 0xFFFF), 2002::/16 and
        // 2001:0::/32.
        EXPECT_FALSE((range.first >> 32) == 0xFFFF || (HighWord(range.first) >> 48) == 0x2002 ||
                     (HighWord(range.first) >> 32) == 0x20010000)
            << FormatIpv6(range.first);
    }
}

// The whole way: readers, builder, file, lookups.
TEST(Database, BuiltFromCsvAnswersLookups) {
    // ASSERT requires Init_zbfile to return 1 before anything is built.
    ASSERT_EQ(Init_zbfile(1, nullptr), 1);
    Reporter reporter;
    Builder builder(reporter);
    // The logs of these reads are not checked here; Read still checks each result against the
    // default ok without stopping.
    Read(kLocations, CsvKind::kLocations, builder, reporter);
    // Location 999 is not among the locations, which sets up the unknown-country answer below.
    Read(
        "network,geoname_id,is_satellite_provider,latitude,longitude\n"
        "192.0.2.0/24,2950159,1,52.5200,13.4050\n"
        "2001:db8::/32,3117735,0,40.4165,-3.7026\n"
        "198.51.100.0/24,999,0,1,2\n",
        CsvKind::kGeoBlocks, builder, reporter);
    Read(
        "10.0.0.0,10.255.255.255,64500,\"Example, Org\"\n"
        "2001:db8::,2001:db8::ffff,64502,Six\n",
        CsvKind::kAsnRanges, builder, reporter);
    // A second source fills the rest of the address space.
    Read("0.0.0.0,255.255.255.255,64501,Everything\n", CsvKind::kAsnRanges, builder, reporter);
    fs::path file = fs::temp_directory_path() / ("zb_geo_built_" + std::to_string(getpid()) + ".zb");
    ASSERT_TRUE(builder.Save(file.c_str()));
    // Two locations were saved, since the continent-only row gave none. Three org names were
    // saved: the two of the first source and Everything.
    EXPECT_EQ(builder.Saved().locations, 2u);
    EXPECT_EQ(builder.Saved().asOrg, 3u);
    // LoadMaxMind loads the built file into the library and must return 1 here.
    ASSERT_EQ(LoadMaxMind(file.c_str()), 1);
    fs::remove(file);

    // The country answer is two bytes with no terminator, hence the two-byte string in the checks.
    char country[2];
    LookupV4Country(V4("192.0.2.99"), country);
    EXPECT_EQ(std::string(country, 2), "DE");
    LookupV4Country(V4("198.51.100.1"), country);  // location 999 is unknown
    // ".." is the answer for a network whose location is unknown.
    EXPECT_EQ(std::string(country, 2), "..");
    char location[128];
    LookupV4Location(V4("192.0.2.0"), location, sizeof(location));
    // The text is continent/country/city, then longitude before latitude, with four decimals each.
    EXPECT_STREQ(location, "EU/DE/Berlin long/lat: 13.4050/52.5200");
    // The IPv6 lookups take the address as two 64-bit words, high word first.
    uint64_t six[2] = {HighWord(V6("2001:db8::1")), LowWord(V6("2001:db8::1"))};
    LookupV6Location(six, location, sizeof(location));
    EXPECT_STREQ(location, "EU/ES/Madrid, Centro long/lat: -3.7026/40.4165");
    EXPECT_EQ(LookupV4AS(V4("10.1.2.3")), 64500u);
    EXPECT_EQ(LookupV4AS(V4("9.255.255.255")), 64501u);
    EXPECT_EQ(LookupV4AS(V4("11.0.0.0")), 64501u);
    EXPECT_EQ(LookupV4AS(V4("255.255.255.255")), 64501u);
    EXPECT_EQ(LookupV6AS(six), 64502u);
    EXPECT_STREQ(LookupV4ASorg(V4("10.0.0.1")), "Example, Org");
    // LookupASorg maps an AS number, not an address, to its org name.
    EXPECT_STREQ(LookupASorg(64501), "Everything");
}

}  // namespace
