// Collector ingest: NetFlow v9 and IPFIX datagrams of 30 flows each, laid out
// as softflowd exports them (its 16-field IPv4 template), decoded and stored.
//
// BM_Decode*: the decoder alone into memory, against BM_CopyBaseline, the
// minimal loop that only copies each flow's bytes out of the datagram.
// BM_LoopbackIngest*: the real program. zbcoll (LZ4) is started on
// 127.0.0.1, a sender replays the datagrams with sendmmsg at the offered
// rate (flows/s, the benchmark argument; 0 = as fast as it can), then
// SIGTERM; the counters report flows sent and stored, the datagrams the
// socket dropped (zbcoll's log) and the stored rate over the whole run,
// file finishing included.
//
// Build: cmake -DCMAKE_BUILD_TYPE=Release -DZB_BENCH=ON, then run
// bench/zbcoll_bench (it starts the zbcoll built beside it).

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zembra/util.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "netflow_decoder.h"

namespace {

using Datagram = std::vector<uint8_t>;
constexpr int kFlowsPerDatagram = 30;
constexpr int kDatagrams = 256;  // distinct datagrams, replayed in a loop
constexpr size_t kRecordSize = 42;

void Put(Datagram &d, uint64_t v, int n) {
    for (int i = n - 1; i >= 0; i--) d.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The softflowd IPv4 template: src, dst, first, last, bytes, packets, in/out
// interface, direction, end reason, ports, protocol, flags, IP version, ToS.
constexpr uint16_t kFields[][2] = {{8, 4},  {12, 4},  {22, 4}, {21, 4}, {1, 4}, {2, 4}, {10, 4}, {14, 4},
                                   {61, 1}, {136, 1}, {7, 2},  {11, 2}, {4, 1}, {6, 1}, {60, 1}, {5, 1}};

std::vector<Datagram> MakeDatagrams(bool ipfix) {
    std::vector<Datagram> out;
    uint32_t sequence = 0;
    for (int n = 0; n < kDatagrams; n++) {
        Datagram d;
        if (ipfix) {
            Put(d, 10, 2);
            Put(d, 0, 2);  // length, below
            Put(d, 1700000000, 4);
            Put(d, sequence, 4);
            Put(d, 0, 4);
        } else {
            Put(d, 9, 2);
            Put(d, kFlowsPerDatagram + 1, 2);
            Put(d, 3600000, 4);
            Put(d, 1700000000, 4);
            Put(d, sequence, 4);
            Put(d, 0, 4);
        }
        // Every datagram carries the template, as a refresh costs little.
        Put(d, ipfix ? 2 : 0, 2);
        Put(d, 8 + 4 * std::size(kFields), 2);
        Put(d, 1024, 2);
        Put(d, std::size(kFields), 2);
        for (auto &f : kFields) {
            Put(d, f[0], 2);
            Put(d, f[1], 2);
        }
        size_t setLength = 4 + kFlowsPerDatagram * kRecordSize;
        Put(d, 1024, 2);
        Put(d, setLength, 2);
        for (int r = 0; r < kFlowsPerDatagram; r++) {
            uint32_t k = n * kFlowsPerDatagram + r;
            Put(d, 0x0A000000 | k, 4);
            Put(d, 0xC0A80000 | (k * 7 & 0xFFFF), 4);
            Put(d, 3500000 + r, 4);
            Put(d, 3590000 + r, 4);
            Put(d, 1000 + k % 5000, 4);
            Put(d, 1 + k % 40, 4);
            Put(d, 0, 4);
            Put(d, 0, 4);
            Put(d, 0, 1);
            Put(d, 3, 1);
            Put(d, 1024 + k % 60000, 2);
            Put(d, 443, 2);
            Put(d, 6, 1);
            Put(d, 0x1B, 1);
            Put(d, 4, 1);
            Put(d, 0, 1);
        }
        if (ipfix) {
            d[2] = static_cast<uint8_t>(d.size() >> 8);
            d[3] = static_cast<uint8_t>(d.size());
            sequence += kFlowsPerDatagram;
        } else {
            sequence++;
        }
        out.push_back(std::move(d));
    }
    return out;
}

class MemorySink : public zbcoll::RecordSink {
   public:
    MemorySink() : buffer_(4 << 20) {}
    uint8_t *Reserve(size_t bytes) override {
        if (used_ + bytes > buffer_.size()) used_ = 0;
        return buffer_.data() + used_;
    }
    void Commit(size_t bytes, const zbcoll::FlowSummary &) override {
        used_ += bytes;
        flows++;
    }
    void SequenceFailure() override {}
    uint64_t flows = 0;

   private:
    std::vector<uint8_t> buffer_;
    size_t used_ = 0;
};

void Decode(benchmark::State &state, bool ipfix) {
    InitLog(0, "bench", nullptr, 0);
    auto datagrams = MakeDatagrams(ipfix);
    zbcoll::NetflowDecoder decoder;
    MemorySink sink;
    zbcoll::Source source;
    size_t i = 0;
    for (auto _ : state) {
        // The sequence runs on across replays; a failure count is no cost here.
        decoder.Decode(source, datagrams[i++ % datagrams.size()], 1700000000000, sink);
    }
    state.SetItemsProcessed(state.iterations() * kFlowsPerDatagram);
    if (sink.flows != static_cast<uint64_t>(state.iterations()) * kFlowsPerDatagram)
        state.SkipWithError("flows were dropped");
}
void BM_DecodeV9(benchmark::State &state) { Decode(state, false); }
void BM_DecodeIpfix(benchmark::State &state) { Decode(state, true); }

// The minimal loop: copy each flow record out of the datagram.
void BM_CopyBaseline(benchmark::State &state) {
    auto datagrams = MakeDatagrams(false);
    std::vector<uint8_t> out(4 << 20);
    size_t used = 0, i = 0;
    size_t offset = datagrams[0].size() - kFlowsPerDatagram * kRecordSize;
    for (auto _ : state) {
        const Datagram &d = datagrams[i++ % datagrams.size()];
        for (int r = 0; r < kFlowsPerDatagram; r++) {
            if (used + 64 > out.size()) used = 0;
            std::memcpy(out.data() + used, d.data() + offset + r * kRecordSize, kRecordSize);
            used += 64;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kFlowsPerDatagram);
}

std::string ZbcollPath() {
    auto self = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    return (self.parent_path() / "zbcoll" / "zbcoll").string();
}

uint64_t NumberBefore(const std::string &log, const std::string &label) {
    size_t at = log.rfind(label);
    if (at == std::string::npos) return UINT64_MAX;
    size_t start = log.rfind(' ', at - 2);
    return std::strtoull(log.c_str() + start + 1, nullptr, 10);
}

void Ingest(benchmark::State &state, bool ipfix) {
    const uint64_t offered = static_cast<uint64_t>(state.range(0));  // flows/s; 0: unpaced
    const uint64_t totalDatagrams = 100000;                          // 3 million flows
    auto datagrams = MakeDatagrams(ipfix);
    auto dir = std::filesystem::temp_directory_path() / ("zbcoll_bench." + std::to_string(getpid()));
    for (auto _ : state) {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        std::string log = (dir / "log").string();
        uint16_t port = static_cast<uint16_t>(20000 + getpid() % 20000);
        pid_t child = fork();
        if (child == 0) {
            std::freopen(log.c_str(), "w", stderr);
            std::string portText = std::to_string(port), base = dir.string();
            execl(ZbcollPath().c_str(), "zbcoll", "-l", base.c_str(), "-b", "127.0.0.1", "-p", portText.c_str(), "-z",
                  "lz4", "-B", "268435456", "-t", "3600", static_cast<char *>(nullptr));
            _exit(127);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));

        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof(to));
        constexpr int kBatch = 32;
        std::vector<mmsghdr> messages(kBatch);
        std::vector<iovec> vectors(kBatch);
        auto start = std::chrono::steady_clock::now();
        uint64_t sent = 0;
        while (sent < totalDatagrams) {
            if (offered != 0) {
                double due = double(sent * kFlowsPerDatagram) / double(offered);
                while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < due) {
                }
            }
            int n = 0;
            for (; n < kBatch && sent + n < totalDatagrams; n++) {
                Datagram &d = datagrams[(sent + n) % datagrams.size()];
                vectors[n] = {d.data(), d.size()};
                messages[n].msg_hdr = msghdr{};
                messages[n].msg_hdr.msg_iov = &vectors[n];
                messages[n].msg_hdr.msg_iovlen = 1;
            }
            int done = sendmmsg(fd, messages.data(), n, 0);
            if (done > 0) sent += done;
        }
        close(fd);
        kill(child, SIGTERM);
        int status = 0;
        waitpid(child, &status, 0);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::ifstream in(log);
        std::stringstream text;
        text << in.rdbuf();
        uint64_t stored = NumberBefore(text.str(), "flows stored");
        uint64_t drops = NumberBefore(text.str(), "datagrams dropped by the socket");
        state.SetIterationTime(seconds);
        state.counters["sent_flows"] = double(sent * kFlowsPerDatagram);
        state.counters["stored_flows"] = double(stored);
        state.counters["socket_drops"] = double(drops);
        state.counters["stored_per_s"] = double(stored) / seconds;
        std::filesystem::remove_all(dir);
    }
}
void BM_LoopbackIngestV9(benchmark::State &state) { Ingest(state, false); }
void BM_LoopbackIngestIpfix(benchmark::State &state) { Ingest(state, true); }

}  // namespace

BENCHMARK(BM_CopyBaseline);
BENCHMARK(BM_DecodeV9);
BENCHMARK(BM_DecodeIpfix);
BENCHMARK(BM_LoopbackIngestV9)
    ->Arg(500000)
    ->Arg(1000000)
    ->Arg(0)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoopbackIngestIpfix)
    ->Arg(500000)
    ->Arg(1000000)
    ->Arg(0)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
