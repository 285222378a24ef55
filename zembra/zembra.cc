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

#include "file_checks.h"
#include "flow_run.h"
#include "input.h"
#include "options.h"
#include "pipeline.h"

namespace zembra {

namespace {

constexpr int kExitUsage = 1;  // usage errors and failed setup

struct EngineDeleter {
    void operator()(filterEngine_t *engine) const { DisposeFilter(engine); }
};
using Engine = std::unique_ptr<filterEngine_t, EngineDeleter>;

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

// OutputCanBeCreated checks -w and -z before the listing starts: once the
// lister runs, its queue belongs to it until the listing ends, so a run that
// gives up after starting it would leave it behind.
bool OutputCanBeCreated(const Options &options) {
    const char *compression = options.compression ? options.compression->c_str() : "lz4";
    if (ParseCompression(compression) < 0) {
        LogError("zembra: unknown compression '%s'", compression);
        return false;
    }
    std::filesystem::path directory = std::filesystem::path(*options.writeFile).parent_path();
    if (directory.empty()) directory = ".";
    if (access(directory.c_str(), W_OK | X_OK) != 0) {
        LogError("zembra: cannot create '%s': %s", options.writeFile->c_str(), std::strerror(errno));
        return false;
    }
    return true;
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
    if (options.writeFile && !OutputCanBeCreated(options)) return kExitUsage;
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
