// Exit-node lookups and exit-list conversion, each against a baseline
// measured in the same run:
//
//  - LookupV4Tor on 20 000 nodes (about a year of exit addresses), random
//    addresses half of them present, against std::lower_bound over a sorted
//    array of the same keys;
//  - converting a year of hourly exit lists (8 760 files of about 1 500
//    addresses, ~2 GB, generated into $TMPDIR) against just reading the same
//    files: with read() into a buffer, and line by line through stdio.
//    ZB_BENCH_EXIT_HOURS sets a smaller number of files.
//
// Run: build-release/bench/exitnode_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fts.h>
#include <unistd.h>
#include <zembra/torlookup.h>
#include <zembra/zbfile.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "exitlist.h"
#include "exitnode/tortree.h"

namespace {

constexpr size_t kTreeNodes = 20000;
constexpr size_t kQueries = 1 << 16;
constexpr int64_t kYearStart = 1704067200;  // 2024-01-01 00:00:00 UTC

struct LookupData {
    std::vector<uint32_t> sortedKeys;
    std::vector<uint32_t> queries;
    uint64_t flowMsec;
};

const LookupData &Lookups() {
    static const LookupData data = [] {
        LookupData d;
        std::mt19937 rng(42);
        std::vector<uint32_t> keys;
        while (keys.size() < kTreeNodes) {
            keys.push_back(static_cast<uint32_t>(rng()));
            if (keys.size() == kTreeNodes) {
                std::sort(keys.begin(), keys.end());
                keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
            }
        }
        Init_Zbexit();
        for (uint32_t ip : keys) {
            torNode_t node{};
            node.ip = ip;
            node.lastPublished = kYearStart;
            node.interval[0].lastSeen = kYearStart + 3600;
            UpdateTorNode(&node);
        }
        d.sortedKeys = keys;
        for (size_t i = 0; i < kQueries; i++) {
            d.queries.push_back(i % 2 == 0 ? keys[rng() % keys.size()] : static_cast<uint32_t>(rng()));
        }
        d.flowMsec = static_cast<uint64_t>(kYearStart + 600) * 1000;
        return d;
    }();
    return data;
}

void BM_LookupV4Tor(benchmark::State &state) {
    const LookupData &d = Lookups();
    size_t i = 0;
    int found = 0;
    char info[3];
    for (auto _ : state) {
        found += LookupV4Tor(d.queries[i], d.flowMsec, d.flowMsec + 5000, info);
        benchmark::DoNotOptimize(info);
        i = (i + 1) & (kQueries - 1);
    }
    benchmark::DoNotOptimize(found);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LookupV4Tor);

void BM_LowerBoundBaseline(benchmark::State &state) {
    const LookupData &d = Lookups();
    size_t i = 0;
    int found = 0;
    for (auto _ : state) {
        auto it = std::lower_bound(d.sortedKeys.begin(), d.sortedKeys.end(), d.queries[i]);
        found += (it != d.sortedKeys.end() && *it == d.queries[i]) ? 1 : 0;
        benchmark::DoNotOptimize(found);
        i = (i + 1) & (kQueries - 1);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LowerBoundBaseline);

// ---- A year of exit lists ------------------------------------------------------

constexpr int kAddressesPerHour = 1500;
constexpr int kPopulation = 20000;

int YearHours() {
    const char *text = std::getenv("ZB_BENCH_EXIT_HOURS");
    int hours = text ? std::atoi(text) : 0;
    return hours > 0 ? hours : 8760;
}

// Node activity: each of kPopulation nodes runs for one stretch of one to
// seven weeks somewhere in the year (about 1 500 at any hour), with one day
// off in every ten.
struct Population {
    std::vector<int> begin, end;
};

Population MakePopulation(int hours) {
    Population p;
    std::mt19937 rng(7);
    double meanSpan = static_cast<double>(kAddressesPerHour) * hours / kPopulation / 0.9;
    for (int i = 0; i < kPopulation; i++) {
        int span = std::max(24, static_cast<int>(meanSpan * (0.25 + 1.5 * (rng() % 1000) / 1000.0)));
        int start = static_cast<int>(rng() % static_cast<unsigned>(hours + span)) - span;
        p.begin.push_back(start);
        p.end.push_back(start + span);
    }
    return p;
}

void AppendTime(std::string &out, int64_t seconds) {
    time_t when = static_cast<time_t>(seconds);
    struct tm t {};
    gmtime_r(&when, &t);
    char text[64];
    std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
    out += text;
}

std::string ListText(const Population &p, int hour) {
    std::string out = "@type tordnsel 1.0\nDownloaded ";
    int64_t now = kYearStart + static_cast<int64_t>(hour) * 3600;
    AppendTime(out, now + 120);
    out += '\n';
    char line[96];
    for (int i = 0; i < kPopulation; i++) {
        if (hour < p.begin[i] || hour >= p.end[i] || (hour / 24 + i) % 10 == 0) continue;
        std::snprintf(line, sizeof(line), "ExitNode %08X%032X\nPublished ", static_cast<unsigned>(i),
                      static_cast<unsigned>(i * 2654435761u));
        out += line;
        AppendTime(out, now - (i % 18) * 3600 - (i % 60) * 60);
        out += "\nLastStatus ";
        AppendTime(out, now - 3600 + (i % 50) * 60);
        // Addresses spread over 10.0.0.0/8 and 100.64.0.0/10.
        uint32_t ip = (i % 2 ? 0x0A000000u : 0x64400000u) + static_cast<uint32_t>(i) * 97u;
        std::snprintf(line, sizeof(line), "\nExitAddress %u.%u.%u.%u ", ip >> 24, (ip >> 16) & 255, (ip >> 8) & 255,
                      ip & 255);
        out += line;
        AppendTime(out, now - (i % 300) * 11);
        out += '\n';
    }
    return out;
}

struct YearOfLists {
    std::filesystem::path dir;
    std::string database;
    uint64_t bytes = 0;
    int files = 0;
    ~YearOfLists() {
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }
};

const YearOfLists &Year() {
    static const YearOfLists year = [] {
        YearOfLists y;
        y.dir = std::filesystem::temp_directory_path() / ("zb_exitbench_" + std::to_string(getpid()));
        std::filesystem::create_directories(y.dir / "lists");
        y.database = (y.dir / "tor.zb").string();
        int hours = YearHours();
        Population p = MakePopulation(hours);
        for (int hour = 0; hour < hours; hour++) {
            char name[64];
            time_t when = static_cast<time_t>(kYearStart + hour * 3600);
            struct tm t {};
            gmtime_r(&when, &t);
            std::strftime(name, sizeof(name), "%Y-%m-%d-%H-%M-%S", &t);
            std::string text = ListText(p, hour);
            FILE *f = std::fopen((y.dir / "lists" / name).c_str(), "wb");
            if (f == nullptr || std::fwrite(text.data(), 1, text.size(), f) != text.size()) std::abort();
            std::fclose(f);
            y.bytes += text.size();
            y.files++;
        }
        // Write the lists out now: otherwise the kernel writes 2 GB back to
        // disk while the measured runs read them, and whichever run it
        // overlaps is slowed down. They stay in the page cache.
        sync();
        if (Init_zbfile(1, nullptr) != 1) std::abort();
        return y;
    }();
    return year;
}

int CompareNames(const FTSENT **a, const FTSENT **b) { return std::strcmp((*a)->fts_name, (*b)->fts_name); }

// ReadAll walks the directory like the converter and reads every file, and
// does nothing else with the bytes.
uint64_t ReadAll(const std::filesystem::path &dir) {
    std::string root = dir.string();
    char *roots[] = {root.data(), nullptr};
    FTS *walk = fts_open(roots, FTS_COMFOLLOW | FTS_LOGICAL | FTS_NOCHDIR, CompareNames);
    std::vector<char> buffer(256 * 1024);
    uint64_t total = 0;
    for (FTSENT *e = fts_read(walk); e != nullptr; e = fts_read(walk)) {
        if (e->fts_info != FTS_F) continue;
        int fd = open(e->fts_path, O_RDONLY);
        ssize_t got;
        while ((got = read(fd, buffer.data(), buffer.size())) > 0) total += static_cast<uint64_t>(got);
        close(fd);
    }
    fts_close(walk);
    return total;
}

// ReadAllLines walks the directory in the same way and reads every file
// line by line through stdio, the way a simple reader of text would.
uint64_t ReadAllLines(const std::filesystem::path &dir) {
    std::string root = dir.string();
    char *roots[] = {root.data(), nullptr};
    FTS *walk = fts_open(roots, FTS_COMFOLLOW | FTS_LOGICAL | FTS_NOCHDIR, CompareNames);
    char *line = nullptr;
    size_t capacity = 0;
    uint64_t lines = 0;
    for (FTSENT *e = fts_read(walk); e != nullptr; e = fts_read(walk)) {
        if (e->fts_info != FTS_F) continue;
        FILE *f = std::fopen(e->fts_path, "r");
        while (getline(&line, &capacity, f) > 0) lines++;
        std::fclose(f);
    }
    std::free(line);
    fts_close(walk);
    return lines;
}

void BM_ReadYearLinesBaseline(benchmark::State &state) {
    const YearOfLists &y = Year();
    for (auto _ : state) benchmark::DoNotOptimize(ReadAllLines(y.dir / "lists"));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * y.bytes));
    state.counters["files"] = y.files;
}
BENCHMARK(BM_ReadYearLinesBaseline)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ReadYearBaseline(benchmark::State &state) {
    const YearOfLists &y = Year();
    for (auto _ : state) benchmark::DoNotOptimize(ReadAll(y.dir / "lists"));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * y.bytes));
    state.counters["files"] = y.files;
}
BENCHMARK(BM_ReadYearBaseline)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ConvertYear(benchmark::State &state) {
    const YearOfLists &y = Year();
    for (auto _ : state) {
        if (zb::ConvertExitLists((y.dir / "lists").c_str(), y.database.c_str(), false) != 0) {
            state.SkipWithError("conversion failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * y.bytes));
    state.counters["files"] = y.files;
    state.counters["nodes"] = static_cast<double>(zb::torTree ? zb::torTree->Size() : 0);
}
BENCHMARK(BM_ConvertYear)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
