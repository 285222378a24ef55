// Geo database lookups on the real GeoLite2 and IP-to-ASN data, against
// libmaxminddb on the same .mmdb in the same run, and the time to build the
// database from that data and to load it:
//
//  - LookupV4Country and LookupV4AS for 2^20 random IPv4 addresses, against
//    MMDB_lookup_sockaddr for the same addresses (the tree walk alone), and
//    MMDB_lookup_sockaddr plus MMDB_get_value of the country code (what it
//    takes libmaxminddb to give the same answer);
//  - the same for IPv6: half the addresses inside random ranges of the ASN
//    file (space in use), half anywhere in 2000::/3;
//  - building the database from GeoLite2-City.mmdb and the two ASN files and
//    saving it; LoadMaxMind of the saved file.
// The data comes from scripts/fetch-geodata.sh; without it every benchmark
// reports an error.
//
// Run: build-release/bench/geo_bench --benchmark_counters_tabular=true
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <maxminddb.h>
#include <netinet/in.h>
#include <unistd.h>
#include <zembra/geolookup.h>
#include <zembra/zbfile.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "geo_builder.h"
#include "geo_csv.h"
#include "geo_mmdb.h"
#include "geo_report.h"
#include "ip_address.h"

namespace {

namespace fs = std::filesystem;
using zb::place::Ipv6;

constexpr size_t kQueries = 1 << 20;

fs::path DataDir() {
    const char *cache = std::getenv("ZB_DATA_CACHE");
    if (cache != nullptr && cache[0] != '\0') return fs::path(cache) / "geo";
    const char *home = std::getenv("HOME");
    return fs::path(home != nullptr ? home : "/tmp") / ".cache" / "zembra" / "geo";
}

fs::path DatabaseFile() { return fs::temp_directory_path() / ("zb_geo_bench_" + std::to_string(getpid()) + ".zb"); }

// BuildDatabase reads the real data and saves the database; false if the
// data is missing or unusable.
bool BuildDatabase() {
    const fs::path data = DataDir();
    zb::place::Reporter reporter;
    zb::place::Builder builder(reporter);
    if (!zb::place::ReadMmdbFile((data / "GeoLite2-City.mmdb").string(), builder, reporter)) return false;
    for (const char *name : {"asn-ipv4.csv", "asn-ipv6.csv"}) {
        if (!zb::place::ReadCsvFile((data / name).string(), zb::place::CsvKind::kAsnRanges, builder, reporter)) {
            return false;
        }
    }
    return builder.Save(DatabaseFile().c_str());
}

struct Setup {
    bool ok = false;
    MMDB_s mmdb{};
    std::vector<uint32_t> v4;
    std::vector<sockaddr_in> v4Sockets;
    std::vector<std::array<uint64_t, 2>> v6;
    std::vector<sockaddr_in6> v6Sockets;
};

sockaddr_in6 V6Socket(Ipv6 ip) {
    sockaddr_in6 socket{};
    socket.sin6_family = AF_INET6;
    for (int i = 15; i >= 0; i--) {
        socket.sin6_addr.s6_addr[i] = static_cast<uint8_t>(ip);
        ip >>= 8;
    }
    return socket;
}

// Ipv6Ranges reads the first two fields of the IPv6 ASN file.
std::vector<std::pair<Ipv6, Ipv6>> Ipv6Ranges() {
    std::vector<std::pair<Ipv6, Ipv6>> ranges;
    std::ifstream in(DataDir() / "asn-ipv6.csv");
    std::string line;
    while (std::getline(in, line)) {
        size_t c1 = line.find(','), c2 = line.find(',', c1 + 1);
        Ipv6 first = 0, last = 0;
        if (c2 == std::string::npos || !zb::place::ParseIpv6(line.substr(0, c1), first) ||
            !zb::place::ParseIpv6(line.substr(c1 + 1, c2 - c1 - 1), last)) {
            continue;
        }
        ranges.emplace_back(first, last);
    }
    return ranges;
}

// Database builds (once) and loads the database, opens the .mmdb and draws
// the addresses.
Setup &Database() {
    static Setup setup = [] {
        Setup s;
        if (Init_zbfile(1, nullptr) != 1) return s;
        if (!fs::exists(DatabaseFile()) && !BuildDatabase()) return s;
        if (LoadMaxMind(DatabaseFile().c_str()) != 1) return s;
        if (MMDB_open((DataDir() / "GeoLite2-City.mmdb").c_str(), MMDB_MODE_MMAP, &s.mmdb) != MMDB_SUCCESS) return s;
        std::mt19937_64 random(12);
        for (size_t i = 0; i < kQueries; i++) {
            auto ip = static_cast<uint32_t>(random());
            s.v4.push_back(ip);
            sockaddr_in socket{};
            socket.sin_family = AF_INET;
            socket.sin_addr.s_addr = htonl(ip);
            s.v4Sockets.push_back(socket);
        }
        auto ranges = Ipv6Ranges();
        if (ranges.empty()) return s;
        for (size_t i = 0; i < kQueries; i++) {
            Ipv6 ip;
            Ipv6 wide = (Ipv6{random()} << 64) | random();
            if (i % 2 == 0) {
                const auto &[first, last] = ranges[random() % ranges.size()];
                Ipv6 span = last - first;
                ip = first + (span == ~Ipv6{0} ? wide : wide % (span + 1));
            } else {
                ip = (Ipv6{1} << 125) | (wide >> 3);
            }
            s.v6.push_back({zb::place::HighWord(ip), zb::place::LowWord(ip)});
            s.v6Sockets.push_back(V6Socket(ip));
        }
        s.ok = true;
        return s;
    }();
    return setup;
}

bool Ready(benchmark::State &state) {
    if (Database().ok) return true;
    state.SkipWithError("real geo data missing: run scripts/fetch-geodata.sh");
    return false;
}

void BM_LookupV4Country(benchmark::State &state) {
    if (!Ready(state)) return;
    const Setup &s = Database();
    size_t i = 0;
    char country[2];
    for (auto _ : state) {
        LookupV4Country(s.v4[i], country);
        benchmark::DoNotOptimize(country);
        i = (i + 1) & (kQueries - 1);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_LookupV4AS(benchmark::State &state) {
    if (!Ready(state)) return;
    const Setup &s = Database();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(LookupV4AS(s.v4[i]));
        i = (i + 1) & (kQueries - 1);
    }
    state.SetItemsProcessed(state.iterations());
}

// MmdbLookup runs libmaxminddb on `sockets`; with `country` it also fetches
// the country code, as needed for the same answer.
template <typename Socket>
void MmdbLookup(benchmark::State &state, const std::vector<Socket> &sockets, bool country) {
    Setup &s = Database();
    size_t i = 0;
    for (auto _ : state) {
        int error = 0;
        MMDB_lookup_result_s result =
            MMDB_lookup_sockaddr(&s.mmdb, reinterpret_cast<const sockaddr *>(&sockets[i]), &error);
        if (country && result.found_entry) {
            MMDB_entry_data_s data{};
            MMDB_get_value(&result.entry, &data, "country", "iso_code", nullptr);
            benchmark::DoNotOptimize(data);
        }
        benchmark::DoNotOptimize(result);
        i = (i + 1) & (kQueries - 1);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_MmdbLookupV4(benchmark::State &state) {
    if (Ready(state)) MmdbLookup(state, Database().v4Sockets, false);
}
void BM_MmdbLookupV4Country(benchmark::State &state) {
    if (Ready(state)) MmdbLookup(state, Database().v4Sockets, true);
}

void BM_LookupV6Country(benchmark::State &state) {
    if (!Ready(state)) return;
    const Setup &s = Database();
    size_t i = 0;
    char country[2];
    for (auto _ : state) {
        LookupV6Country(s.v6[i].data(), country);
        benchmark::DoNotOptimize(country);
        i = (i + 1) & (kQueries - 1);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_LookupV6AS(benchmark::State &state) {
    if (!Ready(state)) return;
    const Setup &s = Database();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(LookupV6AS(s.v6[i].data()));
        i = (i + 1) & (kQueries - 1);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_MmdbLookupV6(benchmark::State &state) {
    if (Ready(state)) MmdbLookup(state, Database().v6Sockets, false);
}
void BM_MmdbLookupV6Country(benchmark::State &state) {
    if (Ready(state)) MmdbLookup(state, Database().v6Sockets, true);
}

void BM_BuildDatabase(benchmark::State &state) {
    if (!Ready(state)) return;
    for (auto _ : state) {
        if (!BuildDatabase()) state.SkipWithError("building failed");
    }
    state.counters["MiB"] = static_cast<double>(fs::file_size(DatabaseFile())) / (1 << 20);
}

void BM_LoadMaxMind(benchmark::State &state) {
    if (!Ready(state)) return;
    for (auto _ : state) {
        if (LoadMaxMind(DatabaseFile().c_str()) != 1) state.SkipWithError("loading failed");
    }
}

BENCHMARK(BM_LookupV4Country);
BENCHMARK(BM_LookupV4AS);
BENCHMARK(BM_MmdbLookupV4);
BENCHMARK(BM_MmdbLookupV4Country);
BENCHMARK(BM_LookupV6Country);
BENCHMARK(BM_LookupV6AS);
BENCHMARK(BM_MmdbLookupV6);
BENCHMARK(BM_MmdbLookupV6Country);
BENCHMARK(BM_BuildDatabase)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_LoadMaxMind)->Unit(benchmark::kMillisecond)->Iterations(3);

// The database file is the benchmark's own; it goes when the run ends.
struct RemoveDatabase {
    ~RemoveDatabase() { fs::remove(DatabaseFile()); }
} removeDatabase;

}  // namespace
