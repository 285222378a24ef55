// Property: opening arbitrary file contents as a container file and reading
// every block never crashes, hangs, over-reads or loses a block buffer, and
// every delivered block holds what a reader promises (records present, size
// within a buffer).
#include <unistd.h>
#include <zembra/zbfile.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "scratch_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

// OpenFile reads a named file, so every input is written to one.
const std::string &ScratchFile() {
    static const std::string path = zbfuzz::ScratchPath("container");
    return path;
}

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // A header, an appendix and a few small blocks; a larger file only adds
    // more of the same.
    constexpr size_t kMaxInput = 256 * 1024;
    if (size > kMaxInput) return 0;
    static const bool ready = Init_zbfile(1, nullptr) == 1;
    if (!ready) return 0;

    if (!zbfuzz::WriteScratch(ScratchFile(), data, size)) return 0;

    int blocksBefore = ReportBlocks();
    flowFile_t *file = OpenFile(ScratchFile().c_str());
    if (file) {
        uint32_t delivered = 0;
        for (dataBlock_t *block = ReadBlock(file, nullptr); block; block = ReadBlock(file, block)) {
            Check(block->NumRecords >= 1 && block->size >= 1 && block->size <= ZB_MAX_PAYLOAD);
            delivered++;
        }
        Check(delivered <= file->fileHeader->NumBlocks);
        DisposeFile(file);
    }
    statRecord_t stat;
    (void)GetStatRecord(ScratchFile().c_str(), &stat);
    // Removed in every run: libFuzzer may end the process without running
    // exit handlers, and a handler would outlive the path it needs.
    std::remove(ScratchFile().c_str());
    Check(ReportBlocks() == blocksBefore);
    return 0;
}
