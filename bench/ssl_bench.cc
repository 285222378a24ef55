// Speed of the TLS hello decoder and the JA4/JA3 fingerprints on the real
// OpenSSL ClientHellos of tests/ssl/data, with two baselines in the same run:
// copying each hello into a record-sized allocation (the least any decoder
// that hands out a record does), and the portable SHA-256 against the one
// using the CPU's SHA extensions.
//
//   cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release -DZB_BENCH=ON
//   ninja -C build-rel ssl_bench && taskset -c 0 build-rel/bench/ssl_bench

#include <benchmark/benchmark.h>
#include <zembra/ja3.h>
#include <zembra/ja4.h>
#include <zembra/ssl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ja4/sha256.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The client fixtures, found beside this source file.
const std::vector<Bytes> &ClientHellos() {
    static const std::vector<Bytes> hellos = [] {
        std::vector<Bytes> out;
        auto dir = std::filesystem::path(__FILE__).parent_path().parent_path() / "tests" / "ssl" / "data";
        for (const auto &entry : std::filesystem::directory_iterator(dir)) {
            auto name = entry.path().filename().string();
            if (name.rfind("client_", 0) != 0 || entry.path().extension() != ".bin") continue;
            std::ifstream in(entry.path(), std::ios::binary);
            out.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        }
        return out;
    }();
    return hellos;
}

size_t TotalBytes() {
    size_t total = 0;
    for (const auto &hello : ClientHellos()) total += hello.size();
    return total;
}

template <typename Body>
void RunOverHellos(benchmark::State &state, Body body) {
    const auto &hellos = ClientHellos();
    if (hellos.empty()) {
        state.SkipWithError("no fixtures in tests/ssl/data");
        return;
    }
    for (auto _ : state) {
        for (const auto &hello : hellos) body(hello);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * hellos.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TotalBytes()));
}

void BM_BaselineCopyHello(benchmark::State &state) {
    RunOverHellos(state, [](const Bytes &hello) {
        void *record = std::malloc(sizeof(ssl_t));
        std::memcpy(record, hello.data(), std::min(hello.size(), sizeof(ssl_t)));
        benchmark::DoNotOptimize(record);
        std::free(record);
    });
}
BENCHMARK(BM_BaselineCopyHello);

void BM_SslProcess(benchmark::State &state) {
    RunOverHellos(state, [](const Bytes &hello) {
        ssl_t *ssl = sslProcess(hello.data(), hello.size());
        benchmark::DoNotOptimize(ssl);
        sslFree(ssl);
    });
}
BENCHMARK(BM_SslProcess);

void BM_SslProcessJa4(benchmark::State &state) {
    RunOverHellos(state, [](const Bytes &hello) {
        ssl_t *ssl = sslProcess(hello.data(), hello.size());
        ja4_t *ja4 = ja4Process(ssl, 6);
        benchmark::DoNotOptimize(ja4);
        std::free(ja4);
        sslFree(ssl);
    });
}
BENCHMARK(BM_SslProcessJa4);

void BM_SslProcessJa4Ja3(benchmark::State &state) {
    RunOverHellos(state, [](const Bytes &hello) {
        ssl_t *ssl = sslProcess(hello.data(), hello.size());
        ja4_t *ja4 = ja4Process(ssl, 6);
        char ja3[JA3_TEXT_SIZE];
        benchmark::DoNotOptimize(ja3Process(ssl, ja3));
        benchmark::DoNotOptimize(ja4);
        std::free(ja4);
        sslFree(ssl);
    });
}
BENCHMARK(BM_SslProcessJa4Ja3);

// A JA4 extension text of typical length (about 100 bytes: two blocks).
void Sha256Text(benchmark::State &state, zb::Sha256Blocks blocks) {
    if (blocks == nullptr) {
        state.SkipWithError("no SHA extensions on this CPU");
        return;
    }
    const std::string text =
        "000a,000b,000d,0015,0017,001b,0023,002b,002d,0033,4469,ff01_0403,0804,0401,0503,0805,0501,"
        "0806,0601";
    for (auto _ : state) {
        zb::Sha256 hash(blocks);
        hash.Update(text.data(), text.size());
        uint8_t digest[zb::Sha256::kDigestSize];
        hash.Final(digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Sha256Portable(benchmark::State &state) { Sha256Text(state, &zb::Sha256BlocksPortable); }
BENCHMARK(BM_Sha256Portable);

void BM_Sha256Accelerated(benchmark::State &state) { Sha256Text(state, zb::Sha256BlocksAccelerated()); }
BENCHMARK(BM_Sha256Accelerated);

}  // namespace
