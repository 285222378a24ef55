// A scratch file for the fuzz targets whose reader takes a file name: each
// input is written to one file per process, below $TMPDIR (else /tmp).
#ifndef ZB_FUZZ_SCRATCH_FILE_H
#define ZB_FUZZ_SCRATCH_FILE_H

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace zbfuzz {

// ScratchPath names the file of this process for the target `name`.
inline std::string ScratchPath(const char *name) {
    const char *dir = std::getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/zb_fuzz_" + name + "_" + std::to_string(getpid()) + ".zb";
}

// WriteScratch writes the input to `path`; false, and no file left behind,
// when it cannot.
inline bool WriteScratch(const std::string &path, const uint8_t *data, size_t size) {
    FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    bool written = std::fwrite(data, 1, size, file) == size;
    if (std::fclose(file) != 0) written = false;
    if (!written) std::remove(path.c_str());
    return written;
}

}  // namespace zbfuzz

#endif
