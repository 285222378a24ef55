// Path checks for every path a user hands in.

#include <sys/stat.h>
#include <zembra/util.h>

#include <cerrno>
#include <cstring>

namespace {

// Paths of this length or longer are refused before the file system sees them.
constexpr size_t kMaxPathLength = 1024;

}  // namespace

int TestPath(const char *path, unsigned mode) {
    if (path == nullptr) {
        LogError("NULL file name in %s line %d", "util", __LINE__);
        return -1;
    }
    if (strlen(path) >= kMaxPathLength) {
        LogError("MAXPATHLEN error in %s line %d", "util", __LINE__);
        return -1;
    }
    struct stat status {};
    if (stat(path, &status) != 0) {
        if (errno == ENOENT) return 0;
        LogError("stat(%s) error in %s line %d: %s", path, "util", __LINE__, strerror(errno));
        return -1;
    }
    unsigned type = status.st_mode & S_IFMT;
    if (mode != 0) {
        // A bit test, not an equality: with the directory bit a block device
        // (0x6000) or a socket (0xC000) also counts.
        return (type & mode) != 0 ? 2 : 1;
    }
    if (type == S_IFREG || type == S_IFDIR) return 2;
    LogError("Not a file or directory: %s", path);
    return -1;
}

int CheckPath(const char *path, unsigned mode) {
    int result = TestPath(path, mode);
    switch (result) {
        case 0:
            LogError("path does not exist: %s", path);
            break;
        case 1:
            if (mode == ZB_PATH_FILE) {
                LogError("not a regular file: %s", path);
            } else if (mode == ZB_PATH_DIR) {
                LogError("not a directory: %s", path);
            } else {
                LogError("path is not a file or directory: %s", path);
            }
            break;
        default:
            break;
    }
    return result == 2 ? 1 : 0;
}
