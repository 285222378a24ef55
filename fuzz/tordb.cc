// Property: loading an exit-node database from arbitrary file contents never
// crashes, over-reads or leaks block buffers, and lookups on whatever tree
// it built stay inside their records.
#include <unistd.h>
#include <zembra/torlookup.h>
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
    static const std::string path = zbfuzz::ScratchPath("tordb");
    return path;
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
    if (LoadTorTree(ScratchFile().c_str()) == 1) {
        char info[3];
        for (uint32_t ip : {0u, 0x0A000001u, 0xC0000207u, 0xFFFFFFFFu}) (void)LookupV4Tor(ip, 0, UINT64_MAX, info);
    }
    std::remove(ScratchFile().c_str());                // libFuzzer may end the process without exit handlers
    if (ReportBlocks() != blocksBefore) std::abort();  // a block buffer was lost
    return 0;
}
