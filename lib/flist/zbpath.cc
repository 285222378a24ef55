// Time-sliced directory layouts: creating and finding the dated
// sub-directories of capture files, normalising path texts, and the time
// window test of a listed file.

#include <sys/stat.h>
#include <zembra/flist.h>
#include <zembra/util.h>
#include <zembra/zbfile.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "common/log_internal.h"
#include "flist/flist_internal.h"

namespace zb::flist {
namespace {

// strftime formats of the layouts, applied to local time; layout 0 has none.
constexpr const char *kLayoutFormat[ZB_SUBDIR_LAYOUTS] = {
    nullptr, "%Y/%m/%d", "%Y/%m/%d/%H", "%Y/%W/%u", "%Y/%W/%u/%H", "%Y/%j", "%Y/%j/%H", "%F", "%F/%H",
};

// Longest sub-directory text a layout may produce.
constexpr size_t kMaxSubDir = 254;

// "zbcoll." and a stamp of 12 or 14 digits.
constexpr std::string_view kCapturePrefix = "zbcoll.";
constexpr size_t kShortCaptureName = 19;
constexpr size_t kLongCaptureName = 21;

// MakeDirectory creates `path` with mode 0755; an existing directory counts
// as success, an existing file of another kind does not (errno ENOTDIR).
bool MakeDirectory(const std::string &path) {
    if (mkdir(path.c_str(), 0755) == 0) return true;
    if (errno != EEXIST) return false;
    struct stat status {};
    if (stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return true;
    errno = ENOTDIR;
    return false;
}

bool IsRegularFile(const std::string &path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

std::string SubDirectory(const struct tm &when, unsigned layout) {
    if (layout == 0 || layout >= ZB_SUBDIR_LAYOUTS) return {};
    char text[kMaxSubDir + 1];
    // The format is one of the constant table entries above.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    size_t length = strftime(text, sizeof text, kLayoutFormat[layout], &when);
#pragma GCC diagnostic pop
    return std::string(text, length);
}

std::string JoinPath(std::string_view base, std::string_view name) {
    std::string path;
    path.reserve(base.size() + name.size() + 1);
    path.append(base);
    if (!name.empty()) {
        if (path.empty() || path.back() != '/') path.push_back('/');
        path.append(name);
    }
    return path;
}

bool FitsPath(std::string_view path) {
    if (path.size() <= ZB_MAX_PATH) return true;
    LogError("Path longer than %d characters: '%.200s...'", ZB_MAX_PATH, std::string(path).c_str());
    return false;
}

}  // namespace zb::flist

using zb::flist::kCapturePrefix;
using zb::flist::kLongCaptureName;
using zb::flist::kShortCaptureName;

int CheckSubDir(unsigned layout) {
    if (layout < ZB_SUBDIR_LAYOUTS) return 1;
    LogError("No such subdir level %i", static_cast<int>(layout));
    return 0;
}

int SetupPath(const struct tm *when, const char *base, unsigned layout, char *path) {
    if (!when || !base || !path || !CheckSubDir(layout)) return 0;
    std::string baseDir = std::string(base) + "/";
    if (!zb::flist::FitsPath(baseDir)) return 0;
    if (layout == 0) {
        memcpy(path, baseDir.c_str(), baseDir.size() + 1);
        return static_cast<int>(baseDir.size());
    }
    std::string full = std::string(base) + "/" + zb::flist::SubDirectory(*when, layout);
    if (!zb::flist::FitsPath(full + "/")) return 0;

    // Create each intermediate directory below the base; the base itself
    // must exist already.
    for (size_t slash = full.find('/', strlen(base) + 1); slash != std::string::npos;
         slash = full.find('/', slash + 1)) {
        if (!zb::flist::MakeDirectory(full.substr(0, slash))) return 0;
    }
    if (!zb::flist::MakeDirectory(full)) {
        ZB_LOG_SYSERR("mkdir", "flist");
        memcpy(path, baseDir.c_str(), baseDir.size() + 1);
        return static_cast<int>(baseDir.size());
    }
    full.push_back('/');
    memcpy(path, full.c_str(), full.size() + 1);
    return static_cast<int>(full.size());
}

char *GuessSubDir(const char *base, const char *file) {
    if (!base || !file) return nullptr;
    std::string_view path(file);
    size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    std::string_view directory = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
    if ((name.size() != kShortCaptureName && name.size() != kLongCaptureName) || !name.starts_with(kCapturePrefix))
        return nullptr;
    std::string stamp(name.substr(kCapturePrefix.size()));
    // Names that merely look similar are no error: leave them quietly.
    if (stamp.find_first_not_of("0123456789") != std::string::npos) return nullptr;
    time_t seconds = ISO2UNIX(stamp.c_str());
    if (seconds == -1) return nullptr;
    struct tm when {};
    if (!localtime_r(&seconds, &when)) return nullptr;

    for (unsigned layout = 0; layout < ZB_SUBDIR_LAYOUTS; layout++) {
        std::string sub = zb::flist::SubDirectory(when, layout);
        std::string dated = zb::flist::JoinPath(base, sub);
        std::string candidates[2];
        int count = 0;
        if (!directory.empty()) candidates[count++] = zb::flist::JoinPath(zb::flist::JoinPath(dated, directory), name);
        candidates[count++] = zb::flist::JoinPath(dated, name);
        for (int i = 0; i < count; i++) {
            // Paths that long are refused everywhere else too.
            if (candidates[i].size() >= ZB_MAX_PATH) continue;
            if (zb::flist::IsRegularFile(candidates[i])) return strdup(sub.c_str());
        }
    }
    return nullptr;
}

void CleanPath(char *path) {
    if (!path) return;
    std::string text(path);
    std::string clean;
    clean.reserve(text.size());
    for (char c : text) {
        if (c == '/' && !clean.empty() && clean.back() == '/') continue;
        clean.push_back(c);
    }
    if (clean.size() > 1 && clean.back() == '/') clean.pop_back();
    for (size_t at = clean.find("/./"); at != std::string::npos; at = clean.find("/./", at)) clean.erase(at, 2);
    if (clean.starts_with("./")) clean.erase(0, 2);
    // Never longer than the input, so it fits in place.
    memcpy(path, clean.c_str(), clean.size() + 1);
}

int CheckTimeWindow(const char *path, const uint64_t *window) {
    if (!window) return 1;
    statRecord_t stat;
    if (!GetStatRecord(path, &stat)) return 0;
    const uint64_t start = window[0];
    const uint64_t end = window[1];
    if (end != 0 && end < stat.firstSeen) return 0;
    return start == 0 || start <= stat.lastSeen ? 1 : 0;
}
