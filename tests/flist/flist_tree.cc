/*
 * Builds the fixtures the lister tests walk. TempTree makes a unique directory with mkdtemp and
 * fills it with one-byte files or finished containers; on destruction it restores owner
 * permissions and then removes everything. LocalTime, Stamp and DatedDirectory convert between
 * calendar values and the local-time strings used in file names and dated sub-directories, so
 * their results depend on the TZ set by UseTimeZone. WalkOrder derives the expected listing
 * without the lister, and RunListing drives SetupInputFileSequence, drains its queue and captures
 * stderr.
 */
#include "flist_tree.h"

#include <zembra/zbfile.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "flist/flist_internal.h"

namespace zbtest {

namespace fs = std::filesystem;

TempTree::TempTree() {
    // mkdtemp rewrites the trailing XXXXXX in place, so the pattern is copied into a writable,
    // NUL-terminated buffer instead of passing c_str().
    std::string pattern = (fs::temp_directory_path() / "zbflist.XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const char *made = mkdtemp(buffer.data());
    if (!made) ADD_FAILURE() << "mkdtemp failed";
    root_ = made ? made : "/tmp";
}

TempTree::~TempTree() {
    std::error_code ignored;
    // Unreadable directories made by a test must not stop the clean-up.
    for (auto it = fs::recursive_directory_iterator(root_, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored)) {
        // Adding owner rwx lets remove_all enter and empty directories a test made unreadable; the
        // error_code overloads keep any failure from throwing inside a destructor.
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(root_, ignored);
}

std::string TempTree::Touch(const std::string &relative) const {
    fs::path path = Path(relative);
    fs::create_directories(path.parent_path());
    // The temporary stream writes one byte and is closed at the end of the statement, so the file
    // holds "x" and is not zero-length.
    std::ofstream(path).put('x');
    return path.string();
}

std::string TempTree::Container(const std::string &relative, uint64_t firstSeen, uint64_t lastSeen) const {
    fs::path path = Path(relative);
    fs::create_directories(path.parent_path());
    flowFile_t *file = OpenNewFile(path.c_str(), ZB_CREATOR_ZEMBRA, ZB_COMPRESS_LZ4, 0);
    EXPECT_NE(file, nullptr);
    if (!file) return path.string();
    // The stat record is filled before FlushFile, so the finished file reports one flow spanning
    // firstSeen..lastSeen, which the time-window checks read back.
    file->statRecord->firstSeen = firstSeen;
    file->statRecord->lastSeen = lastSeen;
    file->statRecord->numflows = 1;
    EXPECT_EQ(FlushFile(file), 1);
    DisposeFile(file);
    return path.string();
}

time_t LocalTime(int year, int month, int day, int hour, int minute) {
    struct tm when {};
    when.tm_year = year - 1900;
    when.tm_mon = month - 1;
    when.tm_mday = day;
    when.tm_hour = hour;
    when.tm_min = minute;
    // tm_isdst -1 lets mktime decide whether daylight saving applies on that date, so summer times
    // in the test zone are not shifted by an hour.
    when.tm_isdst = -1;
    return mktime(&when);
}

std::string Stamp(time_t when) {
    struct tm local {};
    localtime_r(&when, &local);
    char text[32];
    // For example, 1 May 2024 13:20 local becomes "202405011320"; text[32] leaves room for the 12
    // digits.
    snprintf(text, sizeof text, "%04d%02d%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
             local.tm_hour, local.tm_min);
    return text;
}

std::string DatedDirectory(int layout, time_t when) {
    struct tm local {};
    localtime_r(&when, &local);
    char text[64];
    const int y = local.tm_year + 1900, m = local.tm_mon + 1, d = local.tm_mday, h = local.tm_hour;
    // Example: layout 8 at 1 May 2024 13:20 gives "2024-05-01/13". Only layouts 1, 2, 7 and 8 are
    // written out; any other fails the test and returns "".
    switch (layout) {
        case 1:
            snprintf(text, sizeof text, "%04d/%02d/%02d", y, m, d);
            break;
        case 2:
            snprintf(text, sizeof text, "%04d/%02d/%02d/%02d", y, m, d, h);
            break;
        case 7:
            snprintf(text, sizeof text, "%04d-%02d-%02d", y, m, d);
            break;
        case 8:
            snprintf(text, sizeof text, "%04d-%02d-%02d/%02d", y, m, d, h);
            break;
        default:
            ADD_FAILURE() << "layout " << layout << " not modelled";
            return "";
    }
    return text;
}

std::vector<std::string> WalkOrder(const std::string &root) {
    // Pre-order with sorted siblings is the order of the component lists.
    std::vector<std::vector<std::string>> files;
    for (const auto &entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        std::string name = entry.path().filename().string();
        // rfind(prefix, 0) == 0 is a starts-with test, so only names beginning with zbcoll.current
        // are dropped, while "pcap" is dropped anywhere in the name.
        if (name[0] == '.' || name.rfind("zbcoll.current", 0) == 0 || name.find("pcap") != std::string::npos) continue;
        std::vector<std::string> components;
        // Sorting per component gives pre-order. "a/z" is ["a","z"] and sorts before ["a-b"]
        // because "a" < "a-b". As whole strings "a-b" would come first, since '-' sorts before
        // '/'.
        for (const auto &part : fs::relative(entry.path(), root)) components.push_back(part.string());
        files.push_back(components);
    }
    std::sort(files.begin(), files.end());
    std::vector<std::string> paths;
    for (const auto &components : files) {
        std::string path = root;
        for (const auto &part : components) path += "/" + part;
        paths.push_back(path);
    }
    return paths;
}

Listing RunListing(inputFiles_t input) {
    Listing listing;
    testing::internal::CaptureStderr();
    queue_t *queue = SetupInputFileSequence(&input);
    listing.accepted = queue != nullptr;
    if (queue) {
        EXPECT_EQ(input.nameQueue, queue);
        // queue_pop returns either a name or the closed marker; each name is a heap string the
        // receiver owns, hence the copy and then free.
        for (void *name = queue_pop(queue); name != QUEUE_RESULT(QUEUE_CLOSED); name = queue_pop(queue)) {
            listing.names.emplace_back(static_cast<char *>(name));
            free(name);
        }
        // The lister threads are waited for only after the queue is closed and drained, and before
        // queue_free releases it.
        zb::flist::WaitForListers();
        queue_free(queue);
    }
    listing.log = testing::internal::GetCapturedStderr();
    return listing;
}

void UseTimeZone(const char *zone) {
    // tzset after setenv makes later mktime and localtime_r calls use the new zone.
    setenv("TZ", zone, 1);
    tzset();
}

}  // namespace zbtest
