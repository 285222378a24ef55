// Property: loading a geo database from arbitrary file contents never
// crashes, over-reads, hangs or leaks block buffers, and lookups and a save
// pass over whatever database it built stay inside their records.
#include <unistd.h>
#include <zembra/geolookup.h>
#include <zembra/zbfile.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "scratch_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

// The loader reads a named file, so every input is written to one.
const std::string &ScratchFile() {
    static const std::string path = zbfuzz::ScratchPath("geo_load");
    return path;
}

void Probe() {
    char country[2];
    char location[128];
    const uint64_t v6[][2] = {{0, 0}, {0x20010DB800000000ull, 1}, {~0ull, ~0ull}};
    for (uint32_t ip : {0u, 0x0A000001u, 0xC0000207u, 0xFFFFFFFFu}) {
        LookupV4Country(ip, country);
        LookupV4Location(ip, location, sizeof(location));
        (void)LookupV4AS(ip);
        (void)LookupV4ASorg(ip);
        (void)LookupASorg(ip);
    }
    for (const auto &ip : v6) {
        LookupV6Country(ip, country);
        LookupV6Location(ip, location, sizeof(location));
        (void)LookupV6AS(ip);
        (void)LookupV6ASorg(ip);
    }
    // Walk every collection as a save would.
    for (const locationInfo_t *l = NextLocation(1); l; l = NextLocation(0)) {
    }
    for (const ipV4Node_t *n = NextIPv4Node(1); n; n = NextIPv4Node(0)) {
    }
    for (const ipV6Node_t *n = NextIPv6Node(1); n; n = NextIPv6Node(0)) {
    }
    for (const asV4Node_t *n = NextasV4Node(1); n; n = NextasV4Node(0)) {
    }
    for (const asV6Node_t *n = NextasV6Node(1); n; n = NextasV6Node(0)) {
    }
    for (const asOrgNode_t *n = NextasOrgNode(1); n; n = NextasOrgNode(0)) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // A header and a few small blocks; larger files only add more blocks.
    constexpr size_t kMaxInput = 256 * 1024;
    if (size > kMaxInput) return 0;
    static const bool ready = Init_zbfile(1, nullptr) == 1;
    if (!ready) return 0;

    if (!zbfuzz::WriteScratch(ScratchFile(), data, size)) return 0;

    int blocksBefore = ReportBlocks();
    (void)LoadMaxMind(ScratchFile().c_str());
    Probe();                                           // a failed load keeps a partial database that must answer too
    std::remove(ScratchFile().c_str());                // libFuzzer may end the process without exit handlers
    if (ReportBlocks() != blocksBefore) std::abort();  // a block buffer was lost
    return 0;
}
