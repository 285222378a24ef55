// zembra: selects flows from flow files and prints, ranks or writes them.
#include <sys/stat.h>
#include <unistd.h>
#include <zembra/barrier.h>
#include <zembra/filter.h>
#include <zembra/geolookup.h>
#include <zembra/torlookup.h>
#include <zembra/util.h>
#include <zembra/zbfile.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "formats.h"
#include "input.h"
#include "options.h"
#include "pipeline.h"
#include "topn.h"
#include "writer.h"

namespace zembra {

namespace {

constexpr int kExitUsage = 1;  // usage errors and failed setup
constexpr int kExitInput = 2;  // some input could not be read

// Progress shows only from this many files on, and only on a terminal.
constexpr unsigned kProgressFiles = 4;

struct EngineDeleter {
    void operator()(filterEngine_t *engine) const { DisposeFilter(engine); }
};
using Engine = std::unique_ptr<filterEngine_t, EngineDeleter>;

struct Totals {
    unsigned files = 0;
    uint64_t blocks = 0, flowsRead = 0, selected = 0, packets = 0, bytes = 0;
};

// Progress writes a one-line counter to standard error when it is a terminal.
class Progress {
   public:
    Progress() : enabled_(isatty(STDERR_FILENO)) {}
    // Update shows the totals, at most a few times a second.
    void Update(const Totals &totals) {
        if (!enabled_ || totals.files < kProgressFiles) return;
        auto now = std::chrono::steady_clock::now();
        if (shown_ && now - last_ < kInterval) return;
        last_ = now;
        std::fprintf(stderr, "\r%u files, %llu flows read, %llu selected ", totals.files,
                     static_cast<unsigned long long>(totals.flowsRead),
                     static_cast<unsigned long long>(totals.selected));
        shown_ = true;
    }
    void Clear() {
        if (shown_) std::fprintf(stderr, "\r\033[K");
    }

   private:
    static constexpr std::chrono::milliseconds kInterval{250};
    bool enabled_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point last_;
};

std::optional<std::string> LoadFilterText(const Options &options) {
    if (options.filterFile) {
        char *text = ReadFilter(options.filterFile->c_str());
        if (!text) return std::nullopt;
        std::string filter(text);
        std::free(text);
        return filter;
    }
    return options.filterText;
}

// IsBlank tells whether a filter text has nothing but white space (and
// comments cannot be told apart here, so only white space counts).
bool IsBlank(const std::string &text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

// CheckInputPath checks that the path of -r or -R (the first file of a
// range) exists, so that a mistyped name is a usage error. The lister checks
// again, but it reports from its own thread, after the run has started.
bool CheckInputPath(const std::optional<std::string> &argument) {
    if (!argument) return true;
    std::string path = argument->substr(0, argument->find(':'));
    struct stat status;
    if (stat(path.c_str(), &status) == 0) return true;
    LogError("zembra: cannot access '%s': %s", path.c_str(), std::strerror(errno));
    return false;
}

// OutputOverwritesInput tells whether the -w file already exists among the
// inputs: the -r file itself, or a file below the -R or -M directories.
// Creating the output truncates it before it is read.
bool OutputOverwritesInput(const Options &options) {
    std::error_code error;
    std::filesystem::path output = std::filesystem::weakly_canonical(*options.writeFile, error);
    if (error || !std::filesystem::exists(output, error)) return false;
    for (const std::optional<std::string> *argument : {&options.singleFile, &options.rangeSpec, &options.sourceDirs}) {
        if (!*argument) continue;
        // The first path of a range or of a source list is enough: the
        // directories below it are where the other names lie.
        std::filesystem::path input = (*argument)->substr(0, (*argument)->find(':'));
        if (input.filename() == "@") input = input.parent_path();
        std::filesystem::path base = std::filesystem::weakly_canonical(input, error);
        if (error) continue;
        if (!std::filesystem::is_directory(base, error)) base = base.parent_path();
        auto [end, unused] = std::mismatch(base.begin(), base.end(), output.begin(), output.end());
        if (end == base.end()) return true;
    }
    return false;
}

// CompileQuietly compiles the filter; the parser prints its syntax errors on
// standard output, which here carries only flows, so they go to standard
// error instead. No other thread runs yet.
filterEngine_t *CompileQuietly(const std::string &filter) {
    std::fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    if (saved >= 0) dup2(STDERR_FILENO, STDOUT_FILENO);
    filterEngine_t *engine = CompileFilter(filter.c_str());
    std::fflush(stdout);
    if (saved >= 0) {
        dup2(saved, STDOUT_FILENO);
        close(saved);
    }
    return engine;
}

bool LoadDatabases(const Options &options) {
    if (options.torDb && !LoadTorTree(options.torDb->c_str())) {
        LogError("zembra: cannot load the Tor exit-node database '%s'", options.torDb->c_str());
        return false;
    }
    if (options.geoDb && !LoadMaxMind(options.geoDb->c_str())) {
        LogError("zembra: cannot load the geo database '%s'", options.geoDb->c_str());
        return false;
    }
    return true;
}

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

// RunInfo prints the header and statistics of every input file (-I).
int RunInfo(InputFiles &input) {
    int status = 0;
    std::string name;
    unsigned files = 0;
    while (flowFile_t *file = input.NextFile(name)) {
        PrintFileInfo(name, *file);
        DisposeFile(file);
        files++;
    }
    if (files == 0 && input.failures() == 0) LogError("zembra: no flow files to read");
    if (input.failures() || files == 0) status = kExitInput;
    return status;
}

// RunVerify checks every input file block by block (-v).
int RunVerify(InputFiles &input, int verbose) {
    unsigned bad = 0, files = 0;
    while (std::optional<std::string> name = input.NextName()) {
        files++;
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
    return bad ? kExitInput : 0;
}

class FlowRun {
   public:
    FlowRun(const Options &options, const PipelineConfig &config, filterEngine_t *engine, unsigned threads)
        : options_(options), config_(config), pool_(config, engine, threads), inFlight_(2 * threads + 2) {
        if (options.top) top_.emplace(*options.top);
    }

    // Run reads every input file. Returns false when writing the output failed.
    bool Run(InputFiles &input) {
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

    const Totals &totals() const { return totals_; }
    unsigned damagedFiles() const { return damaged_; }
    FlowWriter &writer() { return writer_; }

   private:
    bool Done() const { return options_.maxFlows && totals_.selected >= *options_.maxFlows; }

    void ReadFile(const std::string &name, flowFile_t *file) {
        totals_.files++;
        idents_.push_back(file->ident ? file->ident : "none");
        names_.push_back(name);
        uint32_t blocks = 0;
        while (dataBlock_t *block = ReadBlock(file, nullptr)) {
            blocks++;
            uint32_t count = block->NumRecords;
            pool_.Submit(Job{submitted_++, block, idents_.back().c_str(), names_.back().c_str(), inputRecords_});
            inputRecords_ += count;
            while (submitted_ - emitted_ >= inFlight_) Emit(pool_.Take(emitted_++));
            if (Done()) return;
        }
        totals_.blocks += blocks;
        if (blocks < file->fileHeader->NumBlocks) {
            // The reader stops at the first block it cannot read or
            // decompress (and has said why); what came before is good.
            LogError("zembra: '%s' is damaged: %u of %u blocks could be read", name.c_str(), blocks,
                     file->fileHeader->NumBlocks);
            damaged_++;
        }
    }

    void Emit(Result result) {
        totals_.flowsRead += result.flowsRead;
        progress_.Update(totals_);
        if (!result.error.empty()) {
            LogError("zembra: damaged block in '%s': %s", CurrentName(), result.error.c_str());
            damaged_++;
        }
        if (Done()) return;
        size_t take = result.selected.size();
        if (options_.maxFlows) take = std::min<uint64_t>(take, *options_.maxFlows - totals_.selected);
        uint32_t start = 0;
        for (size_t i = 0; i < take; i++) {
            const Selected &flow = result.selected[i];
            totals_.selected++;
            totals_.packets += flow.packets;
            totals_.bytes += flow.bytes;
            if (config_.mode == Mode::kWrite) {
                if (!writer_.Add(std::string_view(result.records).substr(start, flow.end - start), flow))
                    outputFailed_ = true;
                start = flow.end;
            } else if (config_.mode == Mode::kTop) {
                top_->Add(TopEntry{flow.key, flow.packets, flow.bytes});
            }
        }
        if (config_.mode == Mode::kPrint && take) {
            Write(std::string_view(result.text).substr(0, result.selected[take - 1].end));
        }
    }

    const char *CurrentName() const { return names_.empty() ? "?" : names_.back().c_str(); }

    void Write(std::string_view text) {
        if (text.empty()) return;
        if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) outputFailed_ = true;
    }

    const Options &options_;
    const PipelineConfig config_;
    FilterPool pool_;
    const uint64_t inFlight_;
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

int Main(int argc, char **argv) {
    Options options;
    std::string error;
    if (!ParseOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "zembra: %s\n", error.c_str());
        std::fprintf(stderr, "Try 'zembra -h' for more information.\n");
        return kExitUsage;
    }
    if (options.help) {
        PrintUsage(stdout);
        return 0;
    }
    if (options.utc) {
        setenv("TZ", "UTC", 1);
        tzset();
    }
    if (!InitLog(0, "zembra", nullptr, 0)) return kExitUsage;

    std::unique_ptr<uint64_t, decltype(&std::free)> window(nullptr, &std::free);
    if (options.timeWindow) {
        std::string text = *options.timeWindow;
        window.reset(ScanTimeFrame(text.data()));
        if (!window) {
            std::fprintf(stderr, "zembra: bad time window '%s'\n", options.timeWindow->c_str());
            return kExitUsage;
        }
    }

    if (!LoadDatabases(options)) return kExitUsage;

    Engine engine;
    if (!options.info && !options.verify) {
        std::optional<std::string> filter = LoadFilterText(options);
        if (!filter) {
            std::fprintf(stderr, "zembra: cannot read the filter file '%s'\n", options.filterFile->c_str());
            return kExitUsage;
        }
        // No filter selects every flow (an empty text would select none).
        if (IsBlank(*filter)) *filter = "any";
        engine.reset(CompileQuietly(*filter));
        if (!engine) {
            std::fprintf(stderr, "zembra: the filter does not compile: %s\n", filter->c_str());
            return kExitUsage;
        }
        FilterSetParam(engine.get(), nullptr, options.geoDb ? 1 : 0);
    }

    // With -M, -r and -R are relative to each source; the lister checks them.
    if (!options.sourceDirs && (!CheckInputPath(options.singleFile) || !CheckInputPath(options.rangeSpec)))
        return kExitUsage;
    if (options.writeFile && OutputOverwritesInput(options)) {
        LogError("zembra: '%s' exists among the input files; it would be overwritten before it is read",
                 options.writeFile->c_str());
        return kExitUsage;
    }
    InputFiles input;
    if (!input.Start(options, window.get())) return kExitUsage;
    if (options.info) return RunInfo(input);
    if (options.verify) return RunVerify(input, options.verify > 1);

    PipelineConfig config;
    config.mode = options.writeFile ? Mode::kWrite : options.top ? Mode::kTop : Mode::kPrint;
    config.format = options.format;
    config.enrichment.geo = options.geoDb.has_value();
    config.enrichment.tor = options.torDb.has_value();
    config.hasGeoDB = options.geoDb ? 1 : 0;
    if (options.top) config.topField = options.top->field;
    if (window) {
        config.windowStart = window.get()[0];
        config.windowEnd = window.get()[1];
    }

    // Flows reach standard output a block at a time, in pieces larger than
    // this buffer, which the C library then writes without copying.
    static char outputBuffer[1 << 16];
    std::setvbuf(stdout, outputBuffer, _IOFBF, sizeof(outputBuffer));
    auto started = std::chrono::steady_clock::now();
    unsigned threads = GetNumWorkers(options.workers);
    FlowRun run(options, config, engine.get(), threads);
    if (options.writeFile &&
        !run.writer().Open(*options.writeFile, options.compression ? options.compression->c_str() : nullptr)) {
        LogError("zembra: cannot create '%s'", options.writeFile->c_str());
        return kExitUsage;
    }
    bool outputOk = run.Run(input);
    if (options.writeFile && !run.writer().Finish()) outputOk = false;
    if (std::fflush(stdout) != 0) outputOk = false;
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    const Totals &totals = run.totals();
    if (!options.quiet) {
        std::fprintf(stderr,
                     "Summary: %u files, %llu blocks, %llu flows read, %llu selected, %llu packets, %llu bytes, "
                     "%.3f s\n",
                     totals.files, static_cast<unsigned long long>(totals.blocks),
                     static_cast<unsigned long long>(totals.flowsRead),
                     static_cast<unsigned long long>(totals.selected), static_cast<unsigned long long>(totals.packets),
                     static_cast<unsigned long long>(totals.bytes), seconds);
    }
    if (!outputOk) {
        LogError("zembra: writing the output failed");
        return kExitUsage;
    }
    if (totals.files == 0 && input.failures() == 0) {
        // Nothing listed: a range or time window that matches nothing, or a
        // listing the lister refused (it has said why above).
        LogError("zembra: no flow files to read");
        return kExitInput;
    }
    return input.failures() || run.damagedFiles() ? kExitInput : 0;
}

}  // namespace

}  // namespace zembra

int main(int argc, char **argv) { return zembra::Main(argc, argv); }
