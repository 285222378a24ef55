// flow_run.h: one run over the input files: blocks to the filter threads,
// their results back in order to standard output, the ranking or the
// written file.
#ifndef ZEMBRA_FLOW_RUN_H
#define ZEMBRA_FLOW_RUN_H

#include <zembra/filter.h>
#include <zembra/zbfile.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "input.h"
#include "options.h"
#include "pipeline.h"
#include "topn.h"
#include "writer.h"

namespace zembra {

struct Totals {
    unsigned files = 0;
    uint64_t blocks = 0, flowsRead = 0, selected = 0, packets = 0, bytes = 0;
};

// Progress writes a one-line counter to standard error when it is a
// terminal and the run has more than a few files.
class Progress {
   public:
    Progress();
    // Update shows the totals, at most a few times a second.
    void Update(const Totals &totals);
    // Clear removes the counter line.
    void Clear();

   private:
    bool enabled_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point last_;
};

class FlowRun {
   public:
    FlowRun(const Options &options, const PipelineConfig &config, filterEngine_t *engine, unsigned threads);

    // Run reads every input file. Returns false when writing the output failed.
    [[nodiscard]] bool Run(InputFiles &input);

    const Totals &totals() const { return totals_; }
    unsigned damagedFiles() const { return damaged_; }
    FlowWriter &writer() { return writer_; }

   private:
    bool Done() const { return options_.maxFlows && totals_.selected >= *options_.maxFlows; }
    void ReadFile(const std::string &name, flowFile_t *file);
    void Emit(Result result);
    void Write(std::string_view text);

    const Options &options_;
    const PipelineConfig config_;
    FilterPool pool_;
    const uint64_t inFlight_;  // blocks handed to the pool and not yet emitted, at most
    uint64_t submitted_ = 0, emitted_ = 0;
    uint64_t inputRecords_ = 0;  // records of the blocks submitted so far: positions for `count`
    Totals totals_;
    unsigned damaged_ = 0;
    bool outputFailed_ = false;
    std::deque<std::string> idents_, names_;  // stable: jobs point into them
    std::optional<TopTable> top_;
    FlowWriter writer_;
    Progress progress_;
};

}  // namespace zembra

#endif
