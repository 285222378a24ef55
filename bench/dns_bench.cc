// dns_decode against ldns's ldns_wire2pkt on the same mix of real-shaped
// queries and responses (the dnspython fixtures of tests/dns/data).
//
// Build: cmake -DCMAKE_BUILD_TYPE=Release -DZB_BENCH=ON, then run
// bench/dns_bench. ldns is a benchmark-only dependency (libldns-dev).

#include <benchmark/benchmark.h>
#include <ldns/ldns.h>
#include <zembra/dns.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace {

using Packet = std::vector<uint8_t>;

bool LdnsAccepts(const Packet &packet) {
    ldns_pkt *parsed = nullptr;
    const bool ok = ldns_wire2pkt(&parsed, packet.data(), packet.size()) == LDNS_STATUS_OK;
    ldns_pkt_free(parsed);
    return ok;
}

// The fixtures that both decoders accept, so that both do the same work.
const std::vector<Packet> &Mix() {
    static const std::vector<Packet> packets = [] {
        std::vector<Packet> all;
        for (const auto &entry : std::filesystem::directory_iterator(ZB_DNS_DATA_DIR)) {
            if (entry.path().extension() != ".bin") continue;
            std::ifstream in(entry.path(), std::ios::binary);
            Packet packet((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (LdnsAccepts(packet)) all.push_back(std::move(packet));
        }
        return all;
    }();
    return packets;
}

void Account(benchmark::State &state, const std::vector<Packet> &packets) {
    size_t bytes = 0;
    for (const auto &packet : packets) bytes += packet.size();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * packets.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["messages"] = static_cast<double>(packets.size());
}

// The decoder into one caller area, reused: what a caller that keeps an area
// per thread pays.
void BM_DnsDecode(benchmark::State &state) {
    const auto &packets = Mix();
    constexpr size_t kAreaSize = 8192;
    std::unique_ptr<void, decltype(&std::free)> area(std::aligned_alloc(8, kAreaSize), &std::free);
    for (auto _ : state) {
        for (const auto &packet : packets) {
            size_t size = kAreaSize;
            const int result = dns_decode(area.get(), &size, packet.data(), packet.size());
            benchmark::DoNotOptimize(result);
            benchmark::DoNotOptimize(size);
        }
    }
    Account(state, packets);
}
BENCHMARK(BM_DnsDecode);

// The payload summary: an allocated area per message, grown as needed, and
// released, as the filter does for every flow.
void BM_DnsPayloadDecode(benchmark::State &state) {
    const auto &packets = Mix();
    for (auto _ : state) {
        for (const auto &packet : packets) {
            dnsMessage_t *message = dnsPayloadDecode(packet.data(), static_cast<uint32_t>(packet.size()));
            benchmark::DoNotOptimize(message);
            std::free(message);
        }
    }
    Account(state, packets);
}
BENCHMARK(BM_DnsPayloadDecode);

// Baseline: ldns decodes into its packet structure, which it allocates and
// releases.
void BM_LdnsWire2Pkt(benchmark::State &state) {
    const auto &packets = Mix();
    for (auto _ : state) {
        for (const auto &packet : packets) {
            ldns_pkt *parsed = nullptr;
            const ldns_status status = ldns_wire2pkt(&parsed, packet.data(), packet.size());
            benchmark::DoNotOptimize(status);
            ldns_pkt_free(parsed);
        }
    }
    Account(state, packets);
}
BENCHMARK(BM_LdnsWire2Pkt);

}  // namespace
