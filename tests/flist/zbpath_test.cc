// The time-sliced directory layouts: SetupPath, GuessSubDir, CheckSubDir,
// CleanPath and CheckTimeWindow.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zembra/flist.h>
#include <zembra/zbfile.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "flist_tree.h"

// C linkage lets the test call a function from a C translation unit; a positive return is the only
// thing checked.
extern "C" int FlistHeaderCompiles(void);

namespace zbtest {
namespace {

TEST(FlistCHeader, CompilesAsC) { EXPECT_GT(FlistHeaderCompiles(), 0); }

namespace fs = std::filesystem;

class LayoutTest : public testing::Test {
   protected:
    // Runs once per suite: a fixed zone makes LocalTime and every layout result deterministic, and
    // Init_zbfile must succeed before any container is opened.
    static void SetUpTestSuite() {
        UseTimeZone("Europe/Berlin");
        ASSERT_EQ(Init_zbfile(1, nullptr), 1);
    }
    // 1 May 2024, 13:20 local time: a Wednesday in week 18, day 122.
    static struct tm MayFirst() {
        time_t when = LocalTime(2024, 5, 1, 13, 20);
        struct tm local {};
        localtime_r(&when, &local);
        return local;
    }
    // Each test gets its own tree, removed when the fixture object is destroyed.
    TempTree tree_;
};

TEST_F(LayoutTest, CheckSubDirAcceptsZeroToEight) {
    // Every layout from 0 to 8 is accepted; 9, the first value past them, is refused with exactly
    // one log line.
    for (unsigned layout = 0; layout <= 8; layout++) EXPECT_EQ(CheckSubDir(layout), 1) << layout;
    testing::internal::CaptureStderr();
    EXPECT_EQ(CheckSubDir(9), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "No such subdir level 9\n");
}

TEST_F(LayoutTest, SetupPathCreatesEachLayout) {
    const struct tm when = MayFirst();
    // Indexed by layout: 3 and 4 use year/week/weekday (week 18, day 3), 5 and 6 use
    // year/day-of-year (122), 7 and 8 use the ISO date, and layout 0 adds nothing.
    const char *expected[] = {"",         "2024/05/01",  "2024/05/01/13", "2024/18/3",    "2024/18/3/13",
                              "2024/122", "2024/122/13", "2024-05-01",    "2024-05-01/13"};
    for (unsigned layout = 0; layout <= 8; layout++) {
        SCOPED_TRACE(layout);
        const std::string base = tree_.Path("layout" + std::to_string(layout));
        fs::create_directory(base);
        // The expected path ends in '/', and SetupPath returns its length, e.g. layout 1 gives
        // base + "/2024/05/01/", i.e. base.size() + 12.
        const std::string want = layout == 0 ? base + "/" : base + "/" + expected[layout] + "/";
        for (int run = 0; run < 2; run++) {  // a second run finds everything in place
            char path[ZB_MAX_PATH + 1];
            ASSERT_EQ(SetupPath(&when, base.c_str(), layout, path), static_cast<int>(want.size()));
            EXPECT_EQ(std::string(path), want);
            EXPECT_TRUE(fs::is_directory(want));
        }
    }
    // The example of the manual: /data/2024/05/01/ has 17 characters.
    char path[ZB_MAX_PATH + 1];
    // "/2024/05/01/" adds 12 characters to the base; for the manual's "/data" base that is 5 + 12
    // = 17.
    EXPECT_EQ(SetupPath(&when, tree_.Path("layout0").c_str(), 1, path),
              static_cast<int>(tree_.Path("layout0").size() + 12));
}

TEST_F(LayoutTest, SetupPathFailures) {
    const struct tm when = MayFirst();
    char path[ZB_MAX_PATH + 1];
    // An intermediate directory that cannot be made: 0, silently.
    tree_.Touch("blocked/2024");
    testing::internal::CaptureStderr();
    EXPECT_EQ(SetupPath(&when, tree_.Path("blocked").c_str(), 1, path), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // The last directory cannot be made (a file is in its place): logged, and
    // the base directory is the answer.
    tree_.Touch("last/2024/05/01");
    testing::internal::CaptureStderr();
    const std::string base = tree_.Path("last");
    EXPECT_EQ(SetupPath(&when, base.c_str(), 1, path), static_cast<int>(base.size() + 1));
    EXPECT_EQ(std::string(path), base + "/");
    // Compared as a prefix only, because the message goes on with a line number.
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("mkdir() error in flist line ", 0), 0u);

    // Too long for the buffer: refused, never cut.
    const std::string longBase = tree_.Path(std::string(1015, 'b'));
    // The 'Z' fill shows that a refused call writes nothing into the buffer, not even a terminator
    // at path[0].
    memset(path, 'Z', sizeof path);
    testing::internal::CaptureStderr();
    EXPECT_EQ(SetupPath(&when, longBase.c_str(), 2, path), 0);
    EXPECT_EQ(path[0], 'Z');
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("Path longer than 1023 characters", 0), 0u);

    testing::internal::CaptureStderr();
    EXPECT_EQ(SetupPath(&when, base.c_str(), 9, path), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "No such subdir level 9\n");
}

TEST_F(LayoutTest, GuessSubDirFindsTheFirstMatchingLayout) {
    const std::string base = tree_.Path("data");
    // The same name exists under layout 8 here and under layout 1 below; layout 1 is tried first,
    // and the layout 8 copy is only found once the other is removed.
    tree_.Touch("data/2024-05-01/13/zbcoll.202405011320");
    tree_.Touch("data/2024/05/01/zbcoll.202405011320");  // layout 1 comes first
    // A 14-digit stamp with seconds resolves to the same hour directory, here present only under
    // layout 8.
    tree_.Touch("data/2024-05-01/13/zbcoll.20240501132105");
    // A file directly in the base directory yields the empty sub-directory.
    tree_.Touch("data/zbcoll.202405011400");
    // A name with a directory part is looked up as given below each candidate sub-directory.
    tree_.Touch("data/2024/05/01/13/sensor/zbcoll.202405011330");
    fs::create_directories(tree_.Path("data/2024/05/01/zbcoll.202405011500"));  // not a file
    struct Case {
        const char *file;
        const char *sub;  // nullptr: none
    };
    // Lookups that fail quietly: wrong length, non-digits, wrong prefix, a directory or an absent
    // file. Only the out-of-range month is logged.
    const Case cases[] = {
        {"zbcoll.202405011320", "2024/05/01"}, {"zbcoll.20240501132105", "2024-05-01/13"},
        {"zbcoll.202405011400", ""},           {"sensor/zbcoll.202405011330", "2024/05/01/13"},
        {"zbcoll.202405011500", nullptr},      {"zbcoll.202405011600", nullptr},
        {"zbcoll.2024050113200", nullptr},                                        // 20 characters
        {"zbcoll.2024050113xx", nullptr},      {"zbcoll.202413011320", nullptr},  // month 13
        {"xbcoll.202405011320", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        testing::internal::CaptureStderr();
        char *sub = GuessSubDir(base.c_str(), c.file);
        std::string log = testing::internal::GetCapturedStderr();
        if (c.sub) {
            ASSERT_NE(sub, nullptr);
            EXPECT_EQ(std::string(sub), c.sub);
        } else {
            EXPECT_EQ(sub, nullptr);
        }
        // Results are heap strings or nullptr; free(nullptr) does nothing, so both branches end
        // here.
        free(sub);
        if (std::string(c.file) == "zbcoll.202413011320")
            EXPECT_EQ(log, "Out-of-range values in '202413011320'\n");
        else
            EXPECT_EQ(log, "");
    }
    // Only the layout 8 copy exists: that one is found.
    fs::remove(tree_.Path("data/2024/05/01/zbcoll.202405011320"));
    char *sub = GuessSubDir(base.c_str(), "zbcoll.202405011320");
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(std::string(sub), "2024-05-01/13");
    free(sub);
}

TEST(CleanPathTest, Table) {
    struct Case {
        const char *in;
        const char *out;
    };
    // Slashes collapse, a leading "./" goes, "/./" segments go and a trailing '/' goes unless only
    // the root is left, while ".." and other characters stay.
    const Case cases[] = {
        {"./a//b/./c/", "a/b/c"},
        {"a/./", "a/."},  // the trailing '/' goes before "/./" is looked for
        {"a/././b", "a/b"},
        {"/data///2024//05/", "/data/2024/05"},
        {"////", "/"},
        {"/", "/"},
        {".", "."},
        {"./", "."},
        {".//x", "x"},
        {"", ""},
        {"a/b", "a/b"},
        {"a/b:c//d/", "a/b:c/d"},
        {"../x/./y", "../x/y"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        std::string text = c.in;
        // CleanPath works in place and only shortens, so the string's buffer suffices; c_str() is
        // compared because size() still has the old length.
        CleanPath(text.data());
        EXPECT_STREQ(text.c_str(), c.out);
    }
}

TEST_F(LayoutTest, CheckTimeWindow) {
    // Flows in this container span 1000 to 2000 ms.
    const std::string file = tree_.Container("f", 1000, 2000);
    const std::string unfinished = tree_.Path("unfinished");
    // This file is closed without being given firstSeen/lastSeen values, unlike the Container
    // above.
    flowFile_t *open = OpenNewFile(unfinished.c_str(), ZB_CREATOR_ZEMBRA, ZB_COMPRESS_NONE, 0);
    ASSERT_NE(open, nullptr);
    CloseFile(open);
    DisposeFile(open);

    struct Case {
        uint64_t start, end;
        int result;
    };
    // An end of 0 means unbounded. {2000,0} touches the last flow and {2001,0} misses it; ending
    // at 1000 touches the first flow while 999 misses it, so both bounds are inclusive.
    const Case cases[] = {
        {0, 0, 1},    {1000, 2000, 1}, {2000, 0, 1},  {2001, 0, 0},
        {0, 1000, 1}, {0, 999, 0},     {500, 999, 0}, {2001, 3000, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + "-" + std::to_string(c.end));
        const uint64_t window[2] = {c.start, c.end};
        EXPECT_EQ(CheckTimeWindow(file.c_str(), window), c.result);
    }
    EXPECT_EQ(CheckTimeWindow(tree_.Path("missing").c_str(), nullptr), 1);  // no window, no test
    const uint64_t open_window[2] = {0, 0};
    testing::internal::CaptureStderr();
    // A missing file under a window is rejected; its log, like that of the next two calls, is
    // captured and discarded at the end.
    EXPECT_EQ(CheckTimeWindow(tree_.Path("missing").c_str(), open_window), 0);
    // A file still being written has no statistics yet: it has no flows in
    // any bounded window, but passes the open one.
    EXPECT_EQ(CheckTimeWindow(unfinished.c_str(), open_window), 1);
    const uint64_t bounded[2] = {1, 0};
    EXPECT_EQ(CheckTimeWindow(unfinished.c_str(), bounded), 0);
    testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace zbtest
