// flow_run.cc: one run over the input files.
#include "flow_run.h"

#include <unistd.h>
#include <zembra/util.h>

#include <algorithm>
#include <cstdio>

#include "formats.h"

namespace zembra {

namespace {

// Progress shows only from this many files on.
constexpr unsigned kProgressFiles = 4;
// Update redraws the counter at most once per 250 ms, that is at most four times a second.
constexpr std::chrono::milliseconds kProgressInterval{250};

}  // namespace

// Only a terminal on standard error turns the counter on, so redirected error output never gets
// carriage returns or escape codes mixed in.
Progress::Progress() : enabled_(isatty(STDERR_FILENO)) {}

void Progress::Update(const Totals &totals) {
    if (!enabled_ || totals.files < kProgressFiles) return;
    auto now = std::chrono::steady_clock::now();
    // The first call always draws, because shown_ is still false; later calls are skipped until
    // the interval has passed since the last drawing.
    if (shown_ && now - last_ < kProgressInterval) return;
    last_ = now;
    std::fprintf(stderr, "\r%u files, %llu flows read, %llu selected ", totals.files,
                 static_cast<unsigned long long>(totals.flowsRead), static_cast<unsigned long long>(totals.selected));
    shown_ = true;
}

void Progress::Clear() {
    // The carriage return and the erase-to-end-of-line sequence wipe the counter, so the next
    // output starts on a clean line; nothing is written if the counter never appeared.
    if (shown_) std::fprintf(stderr, "\r\033[K");
}

FlowRun::FlowRun(const Options &options, const PipelineConfig &config, filterEngine_t *engine, unsigned threads)
    : options_(options), config_(config), pool_(config, engine, threads), inFlight_(2 * threads + 2) {
    if (options.top) top_.emplace(*options.top);
}

bool FlowRun::Run(InputFiles &input) {
    if (config_.mode == Mode::kPrint) {
        std::string header;
        AppendHeader(header, config_.format, config_.enrichment);
        Write(header);
    }
    std::string name;
    while (!Done()) {
        flowFile_t *file = input.NextFile(name);
        if (!file) break;
        ReadFile(name, file);
        DisposeFile(file);
    }
    // Once the flow limit is reached, the input is stopped so no more files are opened.
    if (Done()) input.Stop();
    while (emitted_ < submitted_) Emit(pool_.Take(emitted_++));
    progress_.Clear();
    if (top_) {
        std::string out;
        top_->Print(out, config_.format);
        Write(out);
    }
    return !outputFailed_;
}

void FlowRun::ReadFile(const std::string &name, flowFile_t *file) {
    totals_.files++;
    idents_.push_back(file->ident ? file->ident : "none");
    names_.push_back(name);
    uint32_t blocks = 0;
    while (dataBlock_t *block = ReadBlock(file, nullptr)) {
        blocks++;
        uint32_t count = block->NumRecords;
        // The job gets inputRecords_ before this block's count is added, so it holds the run-wide
        // position of the block's first record: blocks of 100 and 50 records start at 0 and 100.
        pool_.Submit(Job{submitted_++, block, idents_.back().c_str(), names_.back().c_str(), inputRecords_});
        inputRecords_ += count;
        while (submitted_ - emitted_ >= inFlight_) Emit(pool_.Take(emitted_++));
        // Returning early skips the block total and the damage check, because the file was not
        // read to its end.
        if (Done()) return;
    }
    totals_.blocks += blocks;
    if (blocks < file->fileHeader->NumBlocks) {
        // The reader stops at the first block it cannot read or decompress
        // (and has said why); what came before is good.
        LogError("zembra: '%s' is damaged: %u of %u blocks could be read", name.c_str(), blocks,
                 file->fileHeader->NumBlocks);
        damaged_++;
    }
}

void FlowRun::Emit(Result result) {
    totals_.flowsRead += result.flowsRead;
    progress_.Update(totals_);
    if (!result.error.empty()) {
        LogError("zembra: damaged block in '%s': %s", result.fileName ? result.fileName : "?", result.error.c_str());
        damaged_++;
    }
    // Once the limit is reached, results are still taken and counted, but they add nothing to the
    // output.
    if (Done()) return;
    size_t take = result.selected.size();
    // take is capped at the flows still allowed: with a limit of 1000, 990 already selected and 25
    // in this result, only 10 are used.
    if (options_.maxFlows) take = std::min<uint64_t>(take, *options_.maxFlows - totals_.selected);
    uint32_t start = 0;
    for (size_t i = 0; i < take; i++) {
        const Selected &flow = result.selected[i];
        totals_.selected++;
        totals_.packets += flow.packets;
        totals_.bytes += flow.bytes;
        if (config_.mode == Mode::kWrite) {
            // flow.end is the end offset of the flow's record in result.records, so each slice
            // runs from the previous end: ends 60 and 140 give [0,60) and [60,140).
            if (!writer_.Add(std::string_view(result.records).substr(start, flow.end - start), flow))
                outputFailed_ = true;
            start = flow.end;
        } else if (config_.mode == Mode::kTop) {
            top_->Add(TopEntry{flow.key, flow.packets, flow.bytes});
        }
    }
    if (config_.mode == Mode::kPrint && take) {
        // The text of the taken flows is one prefix of result.text, ending where the last taken
        // flow ends, so it is written in a single call.
        Write(std::string_view(result.text).substr(0, result.selected[take - 1].end));
    }
}

void FlowRun::Write(std::string_view text) {
    if (text.empty()) return;
    // A short write marks the run as failed; Run then returns false.
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) outputFailed_ = true;
}

}  // namespace zembra
