// The file lister: checks the -r/-R/-M combination and runs a detached
// thread that expands it into full path names on a queue for GetNextFile.

#include <dirent.h>
#include <fcntl.h>
#include <fts.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <zembra/flist.h>
#include <zembra/util.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "common/log_internal.h"
#include "flist/flist_internal.h"

namespace zb::flist {
namespace {

// ListJob: the lister thread's own copies of the input options, so that the
// caller's texts (often argv) are neither changed nor needed any more.
struct ListJob {
    std::optional<std::string> singleFile;
    std::optional<std::string> rangeSpec;
    std::optional<std::string> sourceDirs;
    std::optional<std::array<uint64_t, 2>> window;
    queue_t *queue = nullptr;
};

std::optional<std::string> Copy(const char *text) {
    if (!text) return std::nullopt;
    return std::string(text);
}

// The running lister threads, so that tests can wait for a stopped one.
struct ListerCount {
    std::mutex mutex;
    std::condition_variable idle;
    int running = 0;  // guarded by mutex
};
// The count is never destroyed: a detached lister may still be leaving
// ListerEnds while the process runs its exit handlers, so the count must
// outlive every thread (it is built in place in static storage).
ListerCount &Listers() {
    alignas(ListerCount) static unsigned char storage[sizeof(ListerCount)];
    static ListerCount *count = ::new (storage) ListerCount;
    return *count;
}
void ListerStarts() {
    std::lock_guard lock(Listers().mutex);
    Listers().running++;
}
void ListerEnds() {
    std::lock_guard lock(Listers().mutex);
    if (--Listers().running == 0) Listers().idle.notify_all();
}

// Siblings are visited in byte order of their names.
int CompareEntries(const FTSENT **a, const FTSENT **b) { return strcmp((*a)->fts_name, (*b)->fts_name); }

// Capture programs write "zbcoll.current.*" while a slot is open; hidden files
// and packet captures are never flow files.
bool SkippedName(const char *name) {
    return name[0] == '.' || strncmp(name, "zbcoll.current", 14) == 0 || strstr(name, "pcap") != nullptr;
}

std::string FileNotFound() { return "File not found!"; }

class Lister {
   public:
    explicit Lister(const ListJob &job) : job_(job) {}
    void Run();

   private:
    void CollectRoots();
    void ExpandWildcard(const std::string &dirs, std::string &base, std::vector<std::string> &names);
    void ListRange();
    void ListSingleFile();
    std::optional<Plan> PlanWithSources(RangeArgs args);
    void ExtendLast(RangeArgs &args);
    bool Walk(const Plan &plan);
    bool WalkRoot(const std::string &root, const RangeFilter &filter);
    bool Push(const char *path);
    bool InWindow(const char *path) const { return !job_.window || CheckTimeWindow(path, job_.window->data()); }

    const ListJob &job_;
    std::vector<std::string> roots_;  // from -M
    bool stopped_ = false;            // the consumer closed the queue
};

void Lister::Run() {
    if (job_.sourceDirs) CollectRoots();
    if (job_.rangeSpec)
        ListRange();
    else if (job_.singleFile)
        ListSingleFile();
}

// Phase 1: the source directories of -M.
void Lister::CollectRoots() {
    std::string dirs = *job_.sourceDirs;
    std::string base;
    std::vector<std::string> names;
    const bool wildcard = dirs.ends_with('@');
    if (wildcard && dirs.find(':') != std::string::npos) {
        LogError("Can not process wildcard '@' and dirlist ':' in %s", dirs.c_str());
        LogError("Remove wildcard");
        dirs.pop_back();
    } else if (wildcard) {
        ExpandWildcard(dirs, base, names);
    }
    if (names.empty()) {
        size_t colon = dirs.find(':');
        if (colon == std::string::npos) {
            if (!FitsPath(dirs) || !CheckPath(dirs.c_str(), ZB_PATH_DIR))
                LogError("Not a directory: '%s'", dirs.c_str());
            else
                roots_.push_back(dirs);
            return;
        }
        std::string_view head = std::string_view(dirs).substr(0, colon);
        size_t slash = head.rfind('/');
        base = slash == std::string_view::npos ? "." : slash == 0 ? "/" : std::string(head.substr(0, slash));
        names.emplace_back(slash == std::string_view::npos ? head : head.substr(slash + 1));
        for (size_t at = colon + 1;; at = colon + 1) {
            colon = dirs.find(':', at);
            names.emplace_back(std::string_view(dirs).substr(at, colon == std::string::npos ? colon : colon - at));
            if (colon == std::string::npos) break;
        }
    }
    for (const std::string &name : names) {
        std::string path = JoinPath(base, name);
        if (name.empty() || !FitsPath(path) || !CheckPath(path.c_str(), ZB_PATH_DIR)) {
            LogError("Not a directory: '%s'", path.c_str());
            break;
        }
        roots_.push_back(path);
    }
}

// ExpandWildcard turns dir/@ into the sub-directories of dir as `base` and
// `names`, in the order the directory lists them (names are kept apart, so a
// ':' inside one does no harm). On failure `names` stays empty and the text is
// taken as it is.
void Lister::ExpandWildcard(const std::string &dirs, std::string &base, std::vector<std::string> &names) {
    std::string directory = dirs.substr(0, dirs.size() - 1);
    if (!directory.ends_with('/')) directory.push_back('/');
    std::unique_ptr<DIR, int (*)(DIR *)> dir(opendir(directory.c_str()), closedir);
    if (!dir) {
        LogError("opendir() - can not open directory %s", directory.c_str());
        LogError("Can not expand wildcard in %s", dirs.c_str());
        return;
    }
    while (struct dirent *entry = readdir(dir.get())) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
        struct stat status {};
        if (fstatat(dirfd(dir.get()), entry->d_name, &status, 0) != 0) {
            LogError("fstatat() - can not stat %s", entry->d_name);
            continue;
        }
        if (S_ISDIR(status.st_mode)) names.emplace_back(entry->d_name);
    }
    if (names.empty()) {
        LogError("Can not expand wildcard in %s", dirs.c_str());
        return;
    }
    base = directory;
}

// Phase 2a: -R.
void Lister::ListRange() {
    std::optional<RangeArgs> args = ParseRange(*job_.rangeSpec);
    if (!args) return;
    if (args->last && args->lastDepth == 0) ExtendLast(*args);

    std::optional<Plan> plan;
    if (!job_.sourceDirs) {
        struct stat status {};
        if (stat(args->first.c_str(), &status) != 0) {
            LogError("stat() error '%s': %s", args->first.c_str(), strerror(errno));
            return;
        }
        if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) {
            LogError("Not a file or directory: '%s'", args->first.c_str());
            return;
        }
        plan = PlanSingleRoot(*args, S_ISDIR(status.st_mode));
    } else {
        plan = PlanWithSources(std::move(*args));
    }
    if (!plan) return;
    if (plan->roots.empty()) {
        LogError("ERROR: No source dir at %s line %d", "flist", __LINE__);
        return;
    }
    Walk(*plan);
}

// A last file without directory part may lie in another dated sub-directory
// than first: look for it below each ancestor of first, nearest first.
void Lister::ExtendLast(RangeArgs &args) {
    std::string prefix = args.first;
    for (size_t slash = prefix.rfind('/'); slash != std::string::npos; slash = prefix.rfind('/')) {
        prefix.resize(slash);
        std::unique_ptr<char, decltype(&free)> sub(GuessSubDir(prefix.c_str(), args.last->c_str()), free);
        if (!sub) continue;
        if (*sub) {
            args.last = JoinPath(sub.get(), *args.last);
            args.lastDepth = Depth(*args.last, false);
        }
        return;
    }
}

std::optional<Plan> Lister::PlanWithSources(RangeArgs args) {
    Plan plan;
    plan.roots = roots_;
    if (args.first.starts_with('/')) {
        LogError("File list -R must not start with '/' when combined with a source list -M");
        return std::nullopt;
    }
    if (args.first == ".") return plan;
    if (roots_.empty()) return plan;  // reported by the caller

    const std::string &firstRoot = roots_.front();
    std::string probe = JoinPath(firstRoot, args.first);
    if (!FitsPath(probe)) return std::nullopt;
    struct stat status {};
    if (stat(probe.c_str(), &status) != 0) {
        if (errno != ENOENT) {
            LogError("stat() error '%s': %s", probe.c_str(), strerror(errno));
            return std::nullopt;
        }
        std::unique_ptr<char, decltype(&free)> sub(GuessSubDir(firstRoot.c_str(), args.first.c_str()), free);
        if (!sub) {
            LogError("stat() error '%s': %s", probe.c_str(), FileNotFound().c_str());
            return std::nullopt;
        }
        args.first = JoinPath(sub.get(), args.first);
        args.firstDepth = Depth(args.first, false);
        if (args.last) {
            std::unique_ptr<char, decltype(&free)> lastSub(GuessSubDir(firstRoot.c_str(), args.last->c_str()), free);
            if (!lastSub) {
                LogError("'%s': %s", args.last->c_str(), FileNotFound().c_str());
                return std::nullopt;
            }
            args.last = JoinPath(lastSub.get(), *args.last);
            args.lastDepth = Depth(*args.last, false);
        }
    } else if (!S_ISREG(status.st_mode)) {
        LogError("Not a file : '%s'", probe.c_str());
        return std::nullopt;
    }

    std::string_view firstDir, firstName, lastDir, lastName;
    SplitLast(args.first, firstDir, firstName);
    if (args.last) {
        if (args.firstDepth != args.lastDepth) {
            LogError("Number of sub dirs must agree in '%s' and '%s'", args.first.c_str(), args.last->c_str());
            return std::nullopt;
        }
        SplitLast(*args.last, lastDir, lastName);
        plan.filter = BuildFilter(args.firstDepth + 1, firstDir, firstName, lastDir, lastName);
    } else {
        plan.filter = BuildFilter(args.firstDepth + 1, firstDir, firstName, std::nullopt, std::nullopt);
    }
    return plan;
}

bool Lister::Walk(const Plan &plan) {
    for (const std::string &root : plan.roots) {
        if (!WalkRoot(root, plan.filter)) return false;
    }
    return true;
}

// WalkRoot visits the tree below `root` in pre-order, siblings in byte order,
// and pushes every selected file. Returns false when the listing must end.
bool Lister::WalkRoot(const std::string &root, const RangeFilter &filter) {
    std::string start = root;
    char *paths[] = {start.data(), nullptr};
    std::unique_ptr<FTS, int (*)(FTS *)> walk(fts_open(paths, FTS_LOGICAL | FTS_NOCHDIR, CompareEntries), fts_close);
    if (!walk) {
        ZB_LOG_SYSERR("fts_open", "flist");
        return false;
    }
    size_t prefix = 0;  // length of root and its '/', stripped from the paths below
    errno = 0;
    while (FTSENT *entry = fts_read(walk.get())) {
        if (entry->fts_level == FTS_ROOTLEVEL) {
            // fts appends no second '/' to a root that ends with one.
            prefix = entry->fts_pathlen + (entry->fts_path[entry->fts_pathlen - 1] == '/' ? 0 : 1);
            continue;
        }
        if (filter.Active() && entry->fts_level > filter.levels) {
            LogError("ERROR: fts_level error at %s line %d", "flist", __LINE__);
            return false;
        }
        if (entry->fts_pathlen < prefix) {
            LogError("ERROR: fts_pathlen error at %s line %d", "flist", __LINE__);
            return false;
        }
        std::string_view relative(entry->fts_path + prefix, entry->fts_pathlen - prefix);
        switch (entry->fts_info) {
            case FTS_D:
                if (entry->fts_pathlen > ZB_MAX_PATH || !filter.EnterDirectory(entry->fts_level, relative)) {
                    if (entry->fts_pathlen > ZB_MAX_PATH) (void)FitsPath(entry->fts_path);
                    fts_set(walk.get(), entry, FTS_SKIP);
                }
                break;
            case FTS_F:
                if (SkippedName(entry->fts_name) || !filter.TakeFile(entry->fts_level, entry->fts_name)) break;
                if (!FitsPath({entry->fts_path, entry->fts_pathlen}) || !InWindow(entry->fts_path)) break;
                if (!Push(entry->fts_path)) return false;
                break;
            case FTS_DNR:
            case FTS_ERR:
            case FTS_NS:
                LogError("Can not read '%s': %s", entry->fts_path, strerror(entry->fts_errno));
                break;
            default:
                break;
        }
        errno = 0;
    }
    if (errno != 0) {
        ZB_LOG_SYSERR("fts_read", "flist");
        return false;
    }
    return true;
}

// Phase 2b: -r alone.
void Lister::ListSingleFile() {
    std::string name = *job_.singleFile;
    CleanPath(name.data());
    name.resize(strlen(name.c_str()));
    if (!job_.sourceDirs) {
        if (FitsPath(name) && InWindow(name.c_str())) Push(name.c_str());
        return;
    }
    if (name.starts_with('/')) {
        LogError("File -r must not start with '/', when combined with a source list -M");
        return;
    }
    if (roots_.empty()) {
        LogError("ERROR: No source dir at %s line %d", "flist", __LINE__);
        return;
    }
    for (const std::string &root : roots_) {
        std::string path = JoinPath(root, name);
        if (!FitsPath(path)) return;
        struct stat status {};
        if (stat(path.c_str(), &status) != 0) {
            if (errno != ENOENT) {
                LogError("stat() error '%s': %s", path.c_str(), strerror(errno));
                return;
            }
            std::unique_ptr<char, decltype(&free)> sub(GuessSubDir(root.c_str(), name.c_str()), free);
            if (!sub) {
                LogError("stat() error '%s': %s", path.c_str(), FileNotFound().c_str());
                continue;
            }
            path = JoinPath(JoinPath(root, sub.get()), name);
            if (!FitsPath(path)) return;
        } else if (!S_ISREG(status.st_mode)) {
            LogError("Skip non file entry: '%s'", path.c_str());
            continue;
        }
        if (InWindow(path.c_str()) && !Push(path.c_str())) return;
    }
}

// Push hands a copy of `path` to the consumer. Returns false once the
// consumer has closed the queue: nothing more is wanted.
bool Lister::Push(const char *path) {
    if (stopped_) return false;
    char *copy = strdup(path);
    if (!copy) {
        ZB_LOG_SYSERR("malloc", "flist");
        stopped_ = true;
        return false;
    }
    if (queue_push(job_.queue, copy) == QUEUE_CLOSED) {
        free(copy);
        stopped_ = true;
        return false;
    }
    return true;
}

void *ListerThread(void *argument) {
    // Signals are for the main thread.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);

    std::unique_ptr<ListJob> job(static_cast<ListJob *>(argument));
    queue_t *queue = job->queue;
    Lister(*job).Run();
    job.reset();
    // The last touch of the queue: the consumer may release it after the
    // closed result, so nothing of it is used after this call.
    queue_close(queue);
    ListerEnds();
    return nullptr;
}

// CheckOptions applies the table of accepted -r/-R/-M combinations. Moves a
// directory given with -r alone to -R (in the caller's record and the job).
bool CheckOptions(inputFiles_t *input, ListJob &job) {
    if (job.singleFile && job.rangeSpec) {
        LogError("-r and -R are mutually exclusive. Please specify either -r or -R");
        return false;
    }
    if (job.sourceDirs) {
        if (!job.singleFile && !job.rangeSpec) {
            LogError(
                "-M needs either -r or -R to specify the file or file list. Add '-R .' for all files in the "
                "directories.\n");
            return false;
        }
        return true;
    }
    if (job.rangeSpec) return true;
    if (!job.singleFile) {
        LogError("Need an input source -r/-R/-M - <stdin> invalid");
        return false;
    }
    struct stat status {};
    if (stat(job.singleFile->c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
        input->rangeSpec = input->singleFile;
        input->singleFile = nullptr;
        job.rangeSpec = std::move(job.singleFile);
        job.singleFile.reset();
        return true;
    }
    if (stat(job.singleFile->c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        LogError("%s is not a file or directory", job.singleFile->c_str());
        return false;
    }
    return true;
}

}  // namespace

void WaitForListers() {
    std::unique_lock lock(Listers().mutex);
    Listers().idle.wait(lock, [] { return Listers().running == 0; });
}

}  // namespace zb::flist

queue_t *SetupInputFileSequence(inputFiles_t *input) {
    if (!input) return nullptr;
    auto job = std::make_unique<zb::flist::ListJob>();
    job->singleFile = zb::flist::Copy(input->singleFile);
    job->rangeSpec = zb::flist::Copy(input->rangeSpec);
    job->sourceDirs = zb::flist::Copy(input->sourceDirs);
    if (input->timeWindow) job->window = std::array<uint64_t, 2>{input->timeWindow[0], input->timeWindow[1]};
    if (!zb::flist::CheckOptions(input, *job)) return nullptr;

    queue_t *queue = queue_init(ZB_NAME_QUEUE_LENGTH);
    if (!queue) return nullptr;
    job->queue = queue;

    zb::flist::ListerStarts();
    pthread_t thread;
    int error = pthread_create(&thread, nullptr, zb::flist::ListerThread, job.get());
    if (error != 0) {
        zb::flist::ListerEnds();
        zb::LogSysError("pthread_create", "flist", __LINE__, error);
        queue_free(queue);
        return nullptr;
    }
    job.release();  // the thread owns it now
    pthread_detach(thread);
    input->nameQueue = queue;
    return queue;
}
