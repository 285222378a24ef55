// zembra's record walk over one decompressed block of arbitrary contents:
// every output mode and format, never a crash or an over-read, and every
// selected flow's text or record lies within what the walk produced.
//
// Input: 4 bytes NumRecords (little-endian), 1 byte choosing the mode and
// format, then the block payload (at most 2 MiB, as writers keep it).
#include <zembra/filter.h>
#include <zembra/zbfile.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "pipeline.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

filterEngine_t *Engine() {
    static filterEngine_t *engine = CompileFilter("any");
    return engine;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 5 || size - 5 > ZB_WRITE_BUFFSIZE) return 0;
    dataBlock_t *block = NewDataBlock();
    if (!block) return 0;
    std::memcpy(&block->NumRecords, data, sizeof(uint32_t));
    block->size = static_cast<uint32_t>(size - 5);
    std::memcpy(GetCursor(block), data + 5, size - 5);

    zembra::PipelineConfig config;
    const uint8_t choice = data[4];
    config.mode = static_cast<zembra::Mode>(choice % 3);
    config.format = static_cast<zembra::OutputFormat>((choice / 3) % 4);
    config.topField = static_cast<zembra::TopField>((choice / 12) % 7);
    config.windowStart = (choice & 0x80) ? 1700000000000 : 0;

    static recordHandle_t handle;  // zeroed once, as the filter threads do
    zembra::Job job;
    job.block = block;
    zembra::Result result;
    zembra::SelectFlows(config, Engine(), handle, job, result);
    size_t produced = config.mode == zembra::Mode::kWrite ? result.records.size() : result.text.size();
    for (const zembra::Selected &flow : result.selected) {
        if (config.mode != zembra::Mode::kTop && flow.end > produced) std::abort();
    }
    FreeDataBlock(block);
    return 0;
}
