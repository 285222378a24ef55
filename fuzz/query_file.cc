// Property: checking arbitrary file contents with QueryFile, plain and
// verbose, never crashes, hangs, over-reads, leaks a block buffer or a
// descriptor, and gives 0 or 1.
#include <dirent.h>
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

// QueryFile reads a named file, so every input is written to one.
const std::string &ScratchFile() {
    static const std::string path = zbfuzz::ScratchPath("query");
    return path;
}

int OpenDescriptors() {
    int count = 0;
    if (DIR *dir = opendir("/proc/self/fd")) {
        while (readdir(dir)) count++;
        closedir(dir);
    }
    return count;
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
    static const bool ready = [] {
        std::atexit([] { std::remove(ScratchFile().c_str()); });
        // The report is not what is checked here.
        return std::freopen("/dev/null", "w", stdout) != nullptr && Init_zbfile(1, nullptr) == 1;
    }();
    if (!ready) return 0;

    if (!zbfuzz::WriteScratch(ScratchFile(), data, size)) return 0;

    int blocksBefore = ReportBlocks();
    int descriptorsBefore = OpenDescriptors();
    for (int verbose : {0, 1}) {
        int result = QueryFile(ScratchFile().c_str(), verbose);
        Check(result == 0 || result == 1);
    }
    Check(ReportBlocks() == blocksBefore);
    Check(OpenDescriptors() == descriptorsBefore);
    return 0;
}
