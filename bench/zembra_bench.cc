// zembra throughput: the program, run as a process over generated LZ4 flow
// files with a typical filter and its output going to /dev/null, against a
// minimal hand-written loop in this binary that only reads and decompresses
// the same files (read(), LZ4_decompress_safe, count the records). Both
// report records per second; the ratio is the figure of merit.
//
// Files go to $ZB_BENCH_DIR (default /dev/shm), in a folder named by their
// total size, $ZB_BENCH_ZEMBRA_MB megabytes of flow records before
// compression (default 256; the full measurement uses 2048). They are kept
// between runs: generating them costs more than reading them.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <lz4.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zembra/zbfile.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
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
            int plain = LZ4_decompress_safe(in.data(), out.data(), static_cast<int>(block.size),
                                            static_cast<int>(out.size()));
            if (plain < 0) break;
            records += block.NumRecords;
        }
    }
    close(fd);
    return records;
}

void BM_ReadDecompressLoop(benchmark::State &state) {
    const DataSet &set = Files();
    std::vector<char> in(ZB_BUFFSIZE), out(ZB_BUFFSIZE);
    for (auto _ : state) {
        uint64_t records = 0;
        for (const std::string &file : set.files) records += ReadAndDecompress(file, in, out);
        if (records != set.records) state.SkipWithError("short read");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * set.records));
}
BENCHMARK(BM_ReadDecompressLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

// BM_Zembra runs the program; argument 0: line output, 1: csv, 2: -s ranking.
void BM_Zembra(benchmark::State &state) {
    const DataSet &set = Files();
    const char *program = std::getenv("ZEMBRA");
    std::string command = std::string(program ? program : ZEMBRA_PATH) + " -q -R " + set.dir;
    switch (state.range(0)) {
        case 1: command += " -o csv"; break;
        case 2: command += " -s dstip/bytes:10"; break;
        default: break;
    }
    // A typical question: HTTPS and DNS traffic of one client network.
    command += " 'src net 10.0.0.0/16 and (dst port 443 or dst port 53)' >/dev/null";
    for (auto _ : state) {
        int status = std::system(command.c_str());
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("zembra failed");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * set.records));
    state.SetLabel(state.range(0) == 0 ? "line" : state.range(0) == 1 ? "csv" : "ranking");
}
BENCHMARK(BM_Zembra)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
