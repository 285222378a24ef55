// file_checks.cc: -I and -v, the input files examined instead of read.
#include "file_checks.h"

#include <zembra/util.h>
#include <zembra/zbfile.h>

#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

namespace zembra {

namespace {

// The creation time is shown as local time, or "?" if localtime_r fails. A creator code beyond the
// table falls back to entry 0, and a compression code beyond it prints "unknown compression".
void PrintFileInfo(const std::string &name, const flowFile_t &file) {
    const fileHeaderV2_t &header = *file.fileHeader;
    time_t created = static_cast<time_t>(header.created);
    struct tm when;
    char createdText[64] = "?";
    if (localtime_r(&created, &when)) strftime(createdText, sizeof(createdText), "%Y-%m-%d %H:%M:%S", &when);
    unsigned method = header.compression;
    unsigned creator = header.creator < ZB_CREATOR_MAX ? header.creator : 0;
    std::printf("File       : %s\n", name.c_str());
    std::printf("Version    : %u - %s\n", header.version,
                method < ZB_COMPRESS_METHODS ? zb_compressionText[method] : "unknown compression");
    std::printf("Created    : %s\n", createdText);
    std::printf("Created by : %s\n", zb_creator[creator]);
    std::printf("Appdx blks : %u\n", header.appendixBlocks);
    std::printf("Data blks  : %u\n", header.NumBlocks);
    PrintStat(file.statRecord, file.ident ? file.ident : "none");
    std::printf("\n");
}

}  // namespace

int RunInfo(InputFiles &input) {
    int status = 0;
    std::string name;
    unsigned files = 0;
    // Each file is disposed of right after its header is printed.
    while (flowFile_t *file = input.NextFile(name)) {
        PrintFileInfo(name, *file);
        DisposeFile(file);
        files++;
    }
    // "No flow files" is logged only when nothing was read and no failure was already reported.
    if (files == 0 && input.failures() == 0) LogError("zembra: no flow files to read");
    // The status is kExitInput when any file failed to open or none was read.
    if (input.failures() || files == 0) status = kExitInput;
    return status;
}

int RunVerify(InputFiles &input, int verbose) {
    unsigned bad = 0, files = 0;
    while (std::optional<std::string> name = input.NextName()) {
        files++;
        // Output printed so far is flushed before each file is checked.
        std::fflush(stdout);
        if (!QueryFile(name->c_str(), verbose)) {
            LogError("zembra: '%s' failed the check", name->c_str());
            bad++;
        }
        std::printf("\n");
    }
    std::fflush(stdout);
    if (files == 0) {
        LogError("zembra: no flow files to read");
        return kExitInput;
    }
    // Every file is checked even after a failure; the status is kExitInput if any of them failed.
    return bad ? kExitInput : 0;
}

}  // namespace zembra
