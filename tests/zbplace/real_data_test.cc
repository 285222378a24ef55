// The geo database built from real data answers as the sources do.
//
// The database is built from the GeoLite2-City .mmdb and the IP-to-ASN range
// files, saved and loaded again; then random addresses are looked up in it
// and compared with two independent answers: libmaxminddb's own lookup in
// the same .mmdb (country, continent, city, position) and a range search of
// the CSV written here (AS number and organisation). The only rules applied
// to the expected answers are those of the database and its builder:
//  - text fields are cut to their size (continent 3, country 3, city 35,
//    organisation 95 bytes), never inside a UTF-8 character;
//  - a location needs a country and a geoname id (the city's, else the
//    country's); without one, the country is ".." and the location text "";
//  - IPv6 lookups answer from the IPv6 networks only: the places where an
//    .mmdb links its IPv4 tree into the IPv6 space (::/96, ::ffff:0:0/96,
//    2001::/32, 2002::/16) give nothing;
//  - of overlapping CSV ranges, the one that starts first (for equal starts,
//    the earlier line) keeps the shared addresses.
// Skipped when the data has not been fetched (scripts/fetch-geodata.sh).
#include "zbplace/real_data.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <maxminddb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zembra/geolookup.h>
#include <zembra/zbfile.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "geo_builder.h"
#include "geo_csv.h"
#include "geo_mmdb.h"
#include "geo_report.h"

namespace {

namespace fs = std::filesystem;

__extension__ using U128 = unsigned __int128;

constexpr size_t kRandomV4 = 1'000'000;
constexpr size_t kRandomV6 = 100'000;
constexpr uint64_t kSeed = 20260612;

// ---- The expected answers ---------------------------------------------------

// Cut keeps at most size - 1 bytes of `text`, never half a UTF-8 character.
std::string Cut(const std::string &text, size_t size) {
    size_t keep = std::min(text.size(), size - 1);
    while (keep > 0 && keep < text.size() && (static_cast<unsigned char>(text[keep]) >> 6) == 2) keep--;
    return text.substr(0, keep);
}

struct Expected {
    std::string country = "..";
    std::string location;  // the LookupV4Location text
};

std::optional<std::string> MmdbText(MMDB_entry_s entry, const char *a, const char *b, const char *c = nullptr) {
    MMDB_entry_data_s data{};
    if (MMDB_get_value(&entry, &data, a, b, c, nullptr) != MMDB_SUCCESS || !data.has_data ||
        data.type != MMDB_DATA_TYPE_UTF8_STRING) {
        return std::nullopt;
    }
    return std::string(data.utf8_string, data.data_size);
}

uint32_t MmdbId(MMDB_entry_s entry, const char *a) {
    MMDB_entry_data_s data{};
    if (MMDB_get_value(&entry, &data, a, "geoname_id", nullptr) != MMDB_SUCCESS || !data.has_data ||
        data.type != MMDB_DATA_TYPE_UINT32) {
        return 0;
    }
    return data.uint32;
}

double MmdbDegrees(MMDB_entry_s entry, const char *which) {
    MMDB_entry_data_s data{};
    if (MMDB_get_value(&entry, &data, "location", which, nullptr) != MMDB_SUCCESS || !data.has_data ||
        data.type != MMDB_DATA_TYPE_DOUBLE) {
        return 0;
    }
    return data.double_value;
}

// MmdbAnswer asks libmaxminddb; `prefix` gets the length of the network it
// found (in the 128-bit tree).
Expected MmdbAnswer(const MMDB_s &mmdb, const sockaddr *address, int &prefix) {
    Expected expected;
    int error = 0;
    MMDB_lookup_result_s result = MMDB_lookup_sockaddr(&mmdb, address, &error);
    prefix = result.netmask;
    if (error != MMDB_SUCCESS || !result.found_entry) return expected;
    std::optional<std::string> country = MmdbText(result.entry, "country", "iso_code");
    uint32_t id = MmdbId(result.entry, "city");
    if (id == 0) id = MmdbId(result.entry, "country");
    if (!country || country->empty() || id == 0) return expected;
    std::string continent = Cut(MmdbText(result.entry, "continent", "code").value_or(""), 4);
    std::string city = Cut(MmdbText(result.entry, "city", "names", "en").value_or(""), 36);
    expected.country = Cut(*country, 4);
    expected.country.resize(2, '\0');
    char text[256];
    std::snprintf(text, sizeof(text), "%s/%s/%s long/lat: %.4f/%-.4f", continent.c_str(), Cut(*country, 4).c_str(),
                  city.c_str(), MmdbDegrees(result.entry, "longitude"), MmdbDegrees(result.entry, "latitude"));
    expected.location = text;
    return expected;
}

sockaddr_in V4Socket(uint32_t ip) {
    sockaddr_in socket{};
    socket.sin_family = AF_INET;
    socket.sin_addr.s_addr = htonl(ip);
    return socket;
}

sockaddr_in6 V6Socket(U128 ip) {
    sockaddr_in6 socket{};
    socket.sin6_family = AF_INET6;
    for (int i = 15; i >= 0; i--) {
        socket.sin6_addr.s6_addr[i] = static_cast<uint8_t>(ip);
        ip >>= 8;
    }
    return socket;
}

// IsIpv4Link tells whether an IPv6 address lies where an .mmdb links its
// IPv4 tree in.
bool IsIpv4Link(U128 ip) {
    uint64_t high = static_cast<uint64_t>(ip >> 64);
    return (ip >> 32) == 0 || (ip >> 32) == 0xFFFF || (high >> 32) == 0x20010000 || (high >> 48) == 0x2002;
}

// ---- The CSV range search --------------------------------------------------

struct AsRange {
    U128 first;
    U128 last;
    uint32_t asn;
    std::string org;
};

// AsnCsv reads "start,end,asn,org" lines on its own terms (inet_pton, a
// quoted or plain last field) and settles overlaps as the database does.
class AsnCsv {
   public:
    bool Read(const fs::path &path, bool v6) {
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line)) {
            size_t c1 = line.find(','), c2 = line.find(',', c1 + 1), c3 = line.find(',', c2 + 1);
            if (c3 == std::string::npos) return false;
            AsRange range;
            if (!Address(line.substr(0, c1), v6, range.first) ||
                !Address(line.substr(c1 + 1, c2 - c1 - 1), v6, range.last)) {
                return false;
            }
            range.asn = static_cast<uint32_t>(std::stoul(line.substr(c2 + 1, c3 - c2 - 1)));
            range.org = Unquote(line.substr(c3 + 1));
            ranges_.push_back(std::move(range));
        }
        std::stable_sort(ranges_.begin(), ranges_.end(),
                         [](const AsRange &a, const AsRange &b) { return a.first < b.first; });
        // Each range gives up what the ranges before it hold.
        std::vector<AsRange> kept;
        for (AsRange &range : ranges_) {
            if (!kept.empty() && range.first <= kept.back().last) {
                if (range.last <= kept.back().last) continue;
                range.first = kept.back().last + 1;
            }
            kept.push_back(std::move(range));
        }
        ranges_ = std::move(kept);
        return !ranges_.empty();
    }

    const AsRange *Find(U128 ip) const {
        auto it =
            std::upper_bound(ranges_.begin(), ranges_.end(), ip, [](U128 a, const AsRange &r) { return a < r.first; });
        if (it == ranges_.begin()) return nullptr;
        --it;
        return ip <= it->last ? &*it : nullptr;
    }

    const std::vector<AsRange> &Ranges() const { return ranges_; }

   private:
    static bool Address(const std::string &text, bool v6, U128 &value) {
        unsigned char raw[16];
        if (inet_pton(v6 ? AF_INET6 : AF_INET, text.c_str(), raw) != 1) return false;
        value = 0;
        for (int i = 0; i < (v6 ? 16 : 4); i++) value = (value << 8) | raw[i];
        return true;
    }
    static std::string Unquote(const std::string &text) {
        if (text.size() < 2 || text.front() != '"') return text;
        std::string plain;
        for (size_t i = 1; i + 1 < text.size(); i++) {
            plain.push_back(text[i]);
            if (text[i] == '"') i++;  // "" stands for one quote
        }
        return plain;
    }
    std::vector<AsRange> ranges_;
};

// ---- The comparison ----------------------------------------------------------

// Differences counts mismatches per field and shows the first few.
class Differences {
   public:
    void Check(const char *field, const std::string &address, const std::string &got, const std::string &want) {
        if (got == want) return;
        size_t &count = counts_[field];
        if (count++ < 10)
            ADD_FAILURE() << field << " of " << address << ": got \"" << got << "\", expected \"" << want << "\"";
    }
    void ExpectNone() const {
        for (const auto &[field, count] : counts_) EXPECT_EQ(count, 0u) << field << " differences";
    }

   private:
    std::map<std::string, size_t> counts_;
};

std::string V4Text(uint32_t ip) {
    char text[INET_ADDRSTRLEN];
    in_addr raw{htonl(ip)};
    return inet_ntop(AF_INET, &raw, text, sizeof(text));
}

std::string V6Text(U128 ip) {
    sockaddr_in6 socket = V6Socket(ip);
    char text[INET6_ADDRSTRLEN];
    return inet_ntop(AF_INET6, &socket.sin6_addr, text, sizeof(text));
}

class RealDataTest : public ::testing::Test {
   protected:
    static void SetUpTestSuite() {
        if (!zb::test::MissingRealGeoData("GeoLite2-City.mmdb", "asn-ipv4.csv", "asn-ipv6.csv").empty()) return;
        ASSERT_EQ(Init_zbfile(1, nullptr), 1);
        const fs::path data = zb::test::RealGeoDataDir();
        zb::place::Reporter reporter;
        zb::place::Builder builder(reporter);
        ASSERT_TRUE(zb::place::ReadMmdbFile((data / "GeoLite2-City.mmdb").string(), builder, reporter));
        for (const char *name : {"asn-ipv4.csv", "asn-ipv6.csv"}) {
            ASSERT_TRUE(
                zb::place::ReadCsvFile((data / name).string(), zb::place::CsvKind::kAsnRanges, builder, reporter));
        }
        EXPECT_EQ(reporter.Count("Conflicting locations"), 0u);
        database_ = fs::temp_directory_path() / ("zb_realgeo_" + std::to_string(getpid()) + ".zb");
        ASSERT_TRUE(builder.Save(database_->c_str()));
        // Every answer below comes from the file, not from what was built.
        ASSERT_EQ(LoadMaxMind(database_->c_str()), 1);
    }
    static void TearDownTestSuite() {
        if (database_) fs::remove(*database_);
        database_.reset();
    }

    void SetUp() override {
        ZB_SKIP_WITHOUT_REAL_GEO_DATA("GeoLite2-City.mmdb", "asn-ipv4.csv", "asn-ipv6.csv");
        ASSERT_TRUE(database_.has_value());
        ASSERT_EQ(MMDB_open((zb::test::RealGeoDataDir() / "GeoLite2-City.mmdb").c_str(), MMDB_MODE_MMAP, &mmdb_),
                  MMDB_SUCCESS);
        opened_ = true;
    }
    void TearDown() override {
        if (opened_) MMDB_close(&mmdb_);
    }

    static inline std::optional<fs::path> database_;
    MMDB_s mmdb_{};
    bool opened_ = false;
};

TEST_F(RealDataTest, Ipv4AnswersMatchTheSources) {
    AsnCsv csv;
    ASSERT_TRUE(csv.Read(zb::test::RealGeoDataDir() / "asn-ipv4.csv", false));
    Differences differences;
    size_t located = 0;  // answers with a country: the comparison is not an empty one
    auto compare = [&](uint32_t ip, bool withLocation) {
        std::string address = V4Text(ip);
        if (withLocation) {
            sockaddr_in socket = V4Socket(ip);
            int prefix = 0;
            Expected want = MmdbAnswer(mmdb_, reinterpret_cast<const sockaddr *>(&socket), prefix);
            located += want.country != "..";
            char country[2];
            LookupV4Country(ip, country);
            differences.Check("country", address, std::string(country, 2), want.country);
            char location[256];
            LookupV4Location(ip, location, sizeof(location));
            differences.Check("location", address, location, want.location);
        }
        const AsRange *range = csv.Find(ip);
        differences.Check("AS number", address, std::to_string(LookupV4AS(ip)), std::to_string(range ? range->asn : 0));
        differences.Check("AS organisation", address, LookupV4ASorg(ip), range ? Cut(range->org, 96) : "");
    };

    std::mt19937_64 random(kSeed);
    for (size_t i = 0; i < kRandomV4; i++) {
        auto ip = static_cast<uint32_t>(random());
        compare(ip, true);
        // Both ends of the network libmaxminddb answered from, and the
        // addresses just outside it, for every tenth address.
        if (i % 10 == 0) {
            sockaddr_in socket = V4Socket(ip);
            int prefix = 0;
            (void)MmdbAnswer(mmdb_, reinterpret_cast<const sockaddr *>(&socket), prefix);
            int length = std::clamp(prefix - 96, 1, 32);
            uint32_t mask = ~uint32_t{0} << (32 - length);
            uint32_t first = ip & mask, last = ip | ~mask;
            for (uint32_t edge : {first - 1, first, last, last + 1}) compare(edge, true);
        }
    }
    // The ends of every CSV range and their neighbours.
    for (const AsRange &range : csv.Ranges()) {
        auto first = static_cast<uint32_t>(range.first), last = static_cast<uint32_t>(range.last);
        for (uint32_t edge : {first - 1, first, last, last + 1}) compare(edge, false);
    }
    differences.ExpectNone();
    EXPECT_GT(located, kRandomV4 / 2);
}

TEST_F(RealDataTest, Ipv6AnswersMatchTheSources) {
    AsnCsv csv;
    ASSERT_TRUE(csv.Read(zb::test::RealGeoDataDir() / "asn-ipv6.csv", true));
    Differences differences;
    size_t located = 0;
    auto compare = [&](U128 ip) {
        std::string address = V6Text(ip);
        uint64_t words[2] = {static_cast<uint64_t>(ip >> 64), static_cast<uint64_t>(ip)};
        sockaddr_in6 socket = V6Socket(ip);
        int prefix = 0;
        Expected want = MmdbAnswer(mmdb_, reinterpret_cast<const sockaddr *>(&socket), prefix);
        if (IsIpv4Link(ip)) want = Expected{};
        located += want.country != "..";
        char country[2];
        LookupV6Country(words, country);
        differences.Check("country", address, std::string(country, 2), want.country);
        char location[256];
        LookupV6Location(words, location, sizeof(location));
        differences.Check("location", address, location, want.location);
        const AsRange *range = csv.Find(ip);
        differences.Check("AS number", address, std::to_string(LookupV6AS(words)),
                          std::to_string(range ? range->asn : 0));
        differences.Check("AS organisation", address, LookupV6ASorg(words), range ? Cut(range->org, 96) : "");
    };

    // Random addresses in the announced space, inside random CSV ranges (an
    // independent map of where addresses are in use), and the IPv4 links.
    std::mt19937_64 random(kSeed);
    const auto &ranges = csv.Ranges();
    for (size_t i = 0; i < kRandomV6; i++) {
        U128 ip;
        switch (i % 4) {
            case 0:  // anywhere in 2000::/3
                ip = (U128{1} << 125) | (((U128{random()} << 64) | random()) >> 3);
                break;
            case 1:
            case 2: {  // inside a CSV range
                const AsRange &range = ranges[random() % ranges.size()];
                U128 span = range.last - range.first;
                U128 offset = (U128{random()} << 64) | random();
                ip = range.first + (span == ~U128{0} ? offset : offset % (span + 1));
                break;
            }
            default: {  // the places where the IPv4 tree is linked in
                static const U128 kLinks[] = {0, U128{0xFFFF} << 32, U128{0x20010000} << 96, U128{0x2002} << 112};
                ip = kLinks[random() % 4] | (random() & 0xFFFFFFFF);
                break;
            }
        }
        compare(ip);
    }
    for (const AsRange &range : ranges) {
        for (U128 edge : {range.first - 1, range.first, range.last, range.last + 1}) compare(edge);
    }
    differences.ExpectNone();
    EXPECT_GT(located, kRandomV6 / 4);
}

}  // namespace
