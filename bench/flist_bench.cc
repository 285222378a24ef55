// The file lister over a year of capture files against a plain fts walk of
// the same tree.
//
// The tree: 100 000 empty capture files, one per 5 minutes from 1 January
// 2024 (UTC), in layout-2 hour directories (%Y/%m/%d/%H), made once below the
// temporary directory and kept for later runs. The lister lists all of it
// with a -R first:last range; the baseline is the walk alone: the same fts
// options and sibling order, no filter and no queue.
//
// Build: cmake -DCMAKE_BUILD_TYPE=Release -DZB_BENCH=ON, then run
// bench/flist_bench.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fts.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zembra/flist.h>
#include <zembra/zbfile.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include "flist/flist_internal.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 100000;
constexpr time_t kSlot = 5 * 60;
constexpr time_t kStart = 1704067200;  // 2024-01-01 00:00 UTC

std::string RelativePath(int index) {
    const time_t when = kStart + index * kSlot;
    struct tm utc {};
    gmtime_r(&when, &utc);
    char text[64];
    strftime(text, sizeof text, "%Y/%m/%d/%H/zbcoll.%Y%m%d%H%M", &utc);
    return text;
}

// The tree is made once; a marker beside it says that it is complete.
const std::string &Tree() {
    static const std::string root = [] {
        setenv("TZ", "UTC", 1);
        tzset();
        fs::path base = fs::temp_directory_path() / "zbflist_bench";
        fs::path tree = base / "tree";
        if (!fs::exists(base / "complete")) {
            fs::remove_all(tree);
            std::string directory;
            for (int i = 0; i < kFiles; i++) {
                std::string path = (tree / RelativePath(i)).string();
                std::string parent = path.substr(0, path.rfind('/'));
                if (parent != directory) {
                    fs::create_directories(parent);
                    directory = parent;
                }
                int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
                if (fd < 0) {
                    perror(path.c_str());
                    abort();
                }
                close(fd);
            }
            FILE *marker = fopen((base / "complete").c_str(), "w");
            if (marker) fclose(marker);
        }
        return tree.string();
    }();
    return root;
}

int ByName(const FTSENT **a, const FTSENT **b) { return strcmp((*a)->fts_name, (*b)->fts_name); }

void BM_PlainFtsWalk(benchmark::State &state) {
    const std::string &root = Tree();
    for (auto _ : state) {
        std::string start = root;
        char *paths[] = {start.data(), nullptr};
        FTS *walk = fts_open(paths, FTS_LOGICAL | FTS_NOCHDIR, ByName);
        int files = 0;
        while (FTSENT *entry = fts_read(walk)) files += entry->fts_info == FTS_F;
        fts_close(walk);
        if (files != kFiles) state.SkipWithError("walk missed files");
        benchmark::DoNotOptimize(files);
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_PlainFtsWalk)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_ListRange(benchmark::State &state) {
    const std::string &root = Tree();
    const std::string range = root + "/" + RelativePath(0) + ":" + RelativePath(kFiles - 1);
    for (auto _ : state) {
        inputFiles_t input{nullptr, range.c_str(), nullptr, nullptr, nullptr};
        queue_t *queue = SetupInputFileSequence(&input);
        if (!queue) {
            state.SkipWithError("lister refused the range");
            return;
        }
        int files = 0;
        for (void *name = queue_pop(queue); name != QUEUE_RESULT(QUEUE_CLOSED); name = queue_pop(queue)) {
            free(name);
            files++;
        }
        zb::flist::WaitForListers();
        queue_free(queue);
        if (files != kFiles) state.SkipWithError("listing missed files");
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_ListRange)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace
