// pipeline.cc: filter threads and ordered results.
#include "pipeline.h"

#include <zembra/util.h>

#include <cstdio>
#include <cstring>

#include "formats.h"

namespace zembra {

namespace {

// A filter thread reads each record once, soon after the reader's core wrote
// it, so nearly every line comes from the other core or from memory. The
// hardware stops its stream at each 4 KiB page; asking for the line about
// ten records ahead keeps the loads from waiting on it.
constexpr size_t kPrefetchAhead = 1024;

}  // namespace

FilterPool::FilterPool(const PipelineConfig &config, filterEngine_t *engine, unsigned threads) : config_(config) {
    for (unsigned i = 0; i < threads; i++) engines_.push_back(FilterCloneEngine(engine));
    for (filterEngine_t *clone : engines_) threads_.emplace_back([this, clone] { Run(clone); });
}

FilterPool::~FilterPool() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    jobReady_.notify_all();
    for (std::thread &thread : threads_) thread.join();
    for (Job &job : jobs_) FreeDataBlock(job.block);
    for (filterEngine_t *clone : engines_) DisposeFilter(clone);
}

void FilterPool::Submit(Job job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(job);
    }
    jobReady_.notify_one();
}

Result FilterPool::Take(uint64_t sequence) {
    std::unique_lock lock(mutex_);
    auto found = results_.end();
    resultReady_.wait(lock, [&] { return (found = results_.find(sequence)) != results_.end(); });
    Result result = std::move(found->second);
    results_.erase(found);
    return result;
}

void FilterPool::Run(filterEngine_t *engine) {
    recordHandle_t handle;
    std::memset(&handle, 0, sizeof(handle));
    const char *ident = nullptr;
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            jobReady_.wait(lock, [this] { return closing_ || !jobs_.empty(); });
            if (jobs_.empty()) break;
            job = jobs_.front();
            jobs_.pop_front();
        }
        if (job.ident != ident) {
            ident = job.ident;
            FilterSetParam(engine, ident, config_.hasGeoDB);
        }
        Result result;
        SelectFlows(config_, engine, handle, job, result);
        FreeDataBlock(job.block);
        {
            std::lock_guard lock(mutex_);
            results_.emplace(job.sequence, std::move(result));
        }
        resultReady_.notify_all();
    }
    ClearRecordHandle(&handle);
}

void SelectFlows(const PipelineConfig &config, filterEngine_t *engine, recordHandle_t &handle, const Job &job,
                 Result &result) {
    dataBlock_t *block = job.block;
    result.fileName = job.fileName;
    // Only record blocks hold flows; array blocks (databases) are skipped.
    if (block->type != ZB_BLOCK_RECORDS) return;
    auto *payload = static_cast<uint8_t *>(GetCursor(block));
    const size_t size = block->size;
    size_t offset = 0;
    FlowView view;
    char message[256];
    // Blocks of one run look alike: room for as much text as the previous
    // block of this thread needed saves growing the text step by step.
    thread_local size_t previousText = 0;
    if (config.mode == Mode::kPrint) result.text.reserve(previousText + previousText / 8);
    for (uint32_t n = 0; n < block->NumRecords; n++) {
        if (offset + sizeof(recordHeader_t) > size) {
            std::snprintf(message, sizeof(message), "block ends after %u of %u records", n, block->NumRecords);
            result.error = message;
            return;
        }
        recordHeader_t header;
        std::memcpy(&header, payload + offset, sizeof(header));
        if (header.size < sizeof(recordHeader_t) || offset + header.size > size) {
            std::snprintf(message, sizeof(message), "record %u has size %u, beyond its block", n + 1, header.size);
            result.error = message;
            return;
        }
        uint8_t *record = payload + offset;
        if (offset + kPrefetchAhead < size) __builtin_prefetch(record + kPrefetchAhead);
        offset += header.size;
        if (header.type != V3Record) continue;
        result.flowsRead++;
        if (!MapRecordHandle(&handle, record, header.size, job.firstRecord + n + 1)) {
            std::snprintf(message, sizeof(message), "record %u is malformed; skipped", n + 1);
            if (result.error.empty()) result.error = message;
            continue;
        }
        // The fields that the window, the totals and the written file's
        // statistics need; most flows are not selected, so they are copied
        // only when a window asks for them first.
        EXgenericFlow_t generic{};
        const void *genericData = handle.extensionList[1 + EXgenericFlow];
        if (config.windowStart || config.windowEnd) {
            if (genericData) std::memcpy(&generic, genericData, sizeof(generic));
            if (config.windowStart && generic.msecFirst < config.windowStart) continue;
            if (config.windowEnd && generic.msecLast > config.windowEnd) continue;
        }
        if (!FilterRecord(engine, &handle)) continue;
        if (genericData) std::memcpy(&generic, genericData, sizeof(generic));
        Selected selected{};
        selected.proto = generic.proto;
        selected.packets = generic.inPackets;
        selected.bytes = generic.inBytes;
        selected.first = generic.msecFirst;
        selected.last = generic.msecLast;
        switch (config.mode) {
            case Mode::kPrint:
                LoadFlowView(handle, config.enrichment, view);
                AppendFlow(result.text, config.format, config.enrichment, view, record);
                selected.end = static_cast<uint32_t>(result.text.size());
                break;
            case Mode::kWrite:
                result.records.append(reinterpret_cast<const char *>(record), header.size);
                selected.end = static_cast<uint32_t>(result.records.size());
                break;
            case Mode::kTop:
                LoadFlowView(handle, config.enrichment, view);
                selected.key = MakeTopEntry(config.topField, view).key;
                break;
        }
        result.selected.push_back(selected);
    }
    previousText = result.text.size();
    if (offset != size && result.error.empty()) {
        std::snprintf(message, sizeof(message), "%zu bytes behind the last record", size - offset);
        result.error = message;
    }
}

}  // namespace zembra
