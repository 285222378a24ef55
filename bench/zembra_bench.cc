// zembra throughput: the program, run as a process over generated LZ4 flow
// files with a typical filter and its output going to /dev/null, against a
// minimal hand-written loop in this binary that only reads and decompresses
// the same files (read(), LZ4_decompress_safe, count the records). Both
// report records per second; BM_Zembra runs the two in turns and reports
// their ratio, the figure of merit.
//
// Files go to $ZB_BENCH_DIR (default /dev/shm), in a folder named by their
// total size, $ZB_BENCH_ZEMBRA_MB megabytes of flow records before
// compression (default 256; the full measurement uses 2048). They are kept
// between runs: generating them costs more than reading them.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <lz4.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zembra/zbfile.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "flowgen.h"

namespace {

namespace fs = std::filesystem;

// Bytes of one generated IPv4 record; IPv6 records (one in eight) are
// larger, so the data set is somewhat above its nominal size.
constexpr uint64_t kRecordBytes = 108;
constexpr uint64_t kFlowsPerFile = 1000000;

struct DataSet {
    std::vector<std::string> files;
    uint64_t records = 0;
    std::string dir;
};

const DataSet &Files() {
    static DataSet set = [] {
        DataSet s;
        const char *base = std::getenv("ZB_BENCH_DIR");
        const char *mb = std::getenv("ZB_BENCH_ZEMBRA_MB");
        uint64_t megabytes = mb ? std::strtoull(mb, nullptr, 10) : 256;
        uint64_t flows = megabytes * 1000000 / kRecordBytes;
        s.dir = std::string(base ? base : "/dev/shm") + "/zembra_bench." + std::to_string(megabytes);
        fs::create_directories(s.dir);
        Init_zbfile(1, nullptr);
        uint64_t index = 0;
        for (int n = 0; index < flows; n++) {
            char name[64];
            std::snprintf(name, sizeof(name), "/zbcoll.2024050112%02d", n);
            std::string path = s.dir + name;
            zembra::FlowFileSpec spec;
            spec.firstIndex = index;
            spec.flows = std::min(kFlowsPerFile, flows - index);
            spec.stepMsec = 1;
            statRecord_t stat;
            if (!GetStatRecord(path.c_str(), &stat) || stat.numflows != spec.flows) {
                if (!zembra::WriteFlowFile(path, spec)) std::abort();
            }
            s.files.push_back(path);
            s.records += spec.flows;
            index += spec.flows;
        }
        return s;
    }();
    return set;
}

// ReadAndDecompress: the minimal loop. Returns the records counted.
uint64_t ReadAndDecompress(const std::string &path, std::vector<char> &in, std::vector<char> &out) {
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return 0;
    fileHeaderV2_t header;
    uint64_t records = 0;
    if (read(fd, &header, sizeof(header)) == sizeof(header)) {
        for (uint32_t b = 0; b < header.NumBlocks; b++) {
            dataBlock_t block;
            if (read(fd, &block, sizeof(block)) != sizeof(block) || block.size > in.size()) break;
            if (read(fd, in.data(), block.size) != static_cast<ssize_t>(block.size)) break;
            int plain =
                LZ4_decompress_safe(in.data(), out.data(), static_cast<int>(block.size), static_cast<int>(out.size()));
            if (plain < 0) break;
            records += block.NumRecords;
        }
    }
    close(fd);
    return records;
}

double ThreadCpuSeconds() {
    struct timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void BM_ReadDecompressLoop(benchmark::State &state) {
    const DataSet &set = Files();
    std::vector<char> in(ZB_BUFFSIZE), out(ZB_BUFFSIZE);
    double cpu = 0;
    for (auto _ : state) {
        double before = ThreadCpuSeconds();
        uint64_t records = 0;
        for (const std::string &file : set.files) records += ReadAndDecompress(file, in, out);
        cpu += ThreadCpuSeconds() - before;
        if (records != set.records) state.SkipWithError("short read");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * set.records));
    state.counters["cpu_ns_per_record"] = cpu * 1e9 / static_cast<double>(state.iterations() * set.records);
}
BENCHMARK(BM_ReadDecompressLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

double ChildCpuSeconds() {
    struct rusage usage;
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Filters: a typical question (SSH to the servers from one client network,
// a few percent of the flows) and a broad one (HTTPS and DNS of all clients,
// about a third of the flows), which makes the output the main cost.
constexpr const char *kTypicalFilter = "'dst port 22 and src net 10.0.1.0/24'";
constexpr const char *kBroadFilter = "'src net 10.0.0.0/16 and (dst port 443 or dst port 53)'";

// RunLoop times one pass of the minimal loop over every file, in seconds.
double RunLoop(const DataSet &set, std::vector<char> &in, std::vector<char> &out, bool &complete) {
    auto start = std::chrono::steady_clock::now();
    uint64_t records = 0;
    for (const std::string &file : set.files) records += ReadAndDecompress(file, in, out);
    complete = records == set.records;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// BM_Zembra runs the program. Argument: 0 typical filter, line output;
// 1 broad filter, line; 2 broad filter, csv; 3 broad filter, ranking.
// Each iteration runs the minimal loop and then the program, so that both
// see the same machine: on a shared host the speed of memory drifts by
// 10-20 % within minutes, and the program, which hands every block from one
// core to the other, feels it more than the loop does. The reported time
// is the program's; `ratio` is the loop's time over the program's, summed
// over the iterations, which is the figure of merit. The counter
// cpu_ns_per_record is the program's own CPU time (user and system, all
// threads) per record, which a busy machine does not distort.
void BM_Zembra(benchmark::State &state) {
    const DataSet &set = Files();
    const char *program = std::getenv("ZEMBRA");
    std::string command = std::string(program ? program : ZEMBRA_PATH) + " -q -R " + set.dir;
    static const char *const kLabels[] = {"typical filter, line", "broad filter, line", "broad filter, csv",
                                          "broad filter, -s dstip/bytes"};
    switch (state.range(0)) {
        case 2:
            command += " -o csv";
            break;
        case 3:
            command += " -s dstip/bytes:10";
            break;
        default:
            break;
    }
    command += std::string(" ") + (state.range(0) == 0 ? kTypicalFilter : kBroadFilter) + " >/dev/null";
    std::vector<char> in(ZB_BUFFSIZE), out(ZB_BUFFSIZE);
    double cpu = 0, loopSeconds = 0, programSeconds = 0;
    for (auto _ : state) {
        bool complete = false;
        loopSeconds += RunLoop(set, in, out, complete);
        if (!complete) state.SkipWithError("short read");
        double before = ChildCpuSeconds();
        auto start = std::chrono::steady_clock::now();
        int status = std::system(command.c_str());
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpu += ChildCpuSeconds() - before;
        programSeconds += seconds;
        state.SetIterationTime(seconds);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("zembra failed");
    }
    const double records = static_cast<double>(state.iterations() * set.records);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * set.records));
    state.counters["cpu_ns_per_record"] = cpu * 1e9 / records;
    state.counters["loop_records_per_second"] = records / loopSeconds;
    state.counters["ratio"] = loopSeconds / programSeconds;
    state.SetLabel(kLabels[state.range(0)]);
}
BENCHMARK(BM_Zembra)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
