// pipeline.h: the filter threads of zembra and the ordered hand-back of
// their results.
//
// The main thread takes decompressed blocks from the reader worker of each
// input file (ReadBlock) and numbers them. Filter threads, each with its own
// engine clone and record handle, select the block's flows and format them
// (or take the record bytes for -w, or the ranked field for -s). The main
// thread hands the results on in block number order, so the output keeps
// the order of files and blocks whatever thread finished first. A bounded
// number of blocks is in flight, which bounds memory.
#ifndef ZEMBRA_PIPELINE_H
#define ZEMBRA_PIPELINE_H

#include <zembra/filter.h>
#include <zembra/zbfile.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "flow_view.h"
#include "options.h"
#include "topn.h"

namespace zembra {

// What a filter thread does with a selected flow.
enum class Mode { kPrint, kWrite, kTop };

struct PipelineConfig {
    Mode mode = Mode::kPrint;
    OutputFormat format = OutputFormat::kLine;
    Enrichment enrichment;
    TopField topField = TopField::kSrcIp;
    uint64_t windowStart = 0, windowEnd = 0;  // msec; 0 = open
    int hasGeoDB = 0;
};

// Job: one block to filter. `ident` is the file's ident (lives as long as the run).
struct Job {
    uint64_t sequence = 0;
    dataBlock_t *block = nullptr;
    const char *ident = nullptr;
    const char *fileName = nullptr;
    uint64_t firstRecord = 0;  // input position of the block's first record, from 0
};

// Selected: one selected flow of a block.
struct Selected {
    uint32_t end;  // end of its text (kPrint) or record bytes (kWrite) in Result
    uint8_t proto;
    uint64_t packets, bytes, first, last;
    TopKey key;  // kTop
};

struct Result {
    std::string text;     // kPrint: formatted flows, back to back
    std::string records;  // kWrite: selected records, back to back
    std::vector<Selected> selected;
    uint64_t flowsRead = 0;
    std::string error;               // a structural fault in the block, reported by the main thread
    const char *fileName = nullptr;  // the block's file
};

// SelectFlows walks the records of `job.block` (a decompressed block, owned
// by the caller), selects with `engine` and `handle` (this thread's own) and
// fills `result`. A structural fault of the block ends the walk and is noted
// in result.error; records before it are kept, a malformed V3 record is
// skipped (and noted).
void SelectFlows(const PipelineConfig &config, filterEngine_t *engine, recordHandle_t &handle, const Job &job,
                 Result &result);

class FilterPool {
   public:
    FilterPool(const PipelineConfig &config, filterEngine_t *engine, unsigned threads);
    FilterPool(const FilterPool &) = delete;
    FilterPool &operator=(const FilterPool &) = delete;
    ~FilterPool();

    // Submit hands a block over; the pool releases it.
    void Submit(Job job);
    // Take waits for the result of block `sequence` and returns it.
    Result Take(uint64_t sequence);

   private:
    void Run(filterEngine_t *engine);

    const PipelineConfig config_;
    std::mutex mutex_;
    std::condition_variable jobReady_;     // guarded by mutex_
    std::condition_variable resultReady_;  // guarded by mutex_
    std::deque<Job> jobs_;                 // guarded by mutex_
    std::map<uint64_t, Result> results_;   // guarded by mutex_
    bool closing_ = false;                 // guarded by mutex_
    std::vector<filterEngine_t *> engines_;
    std::vector<std::thread> threads_;
};

}  // namespace zembra

#endif
