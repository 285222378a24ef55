// The file lister: option checks, directory walks over dated trees, ranges,
// source directory lists, time windows, skip rules and the ways a listing
// ends early.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zembra/flist.h>
#include <zembra/zbfile.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "flist/flist_internal.h"
#include "flist_tree.h"

namespace zbtest {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// The time zone is fixed once for the suite so that LocalTime, Stamp and the dated directory names
// agree. zbfile is also initialised once for the suite, and every test gets a fresh temporary tree
// in tree_.
class ListerTest : public testing::Test {
   protected:
    static void SetUpTestSuite() {
        UseTimeZone("Europe/Berlin");
        ASSERT_EQ(Init_zbfile(1, nullptr), 1);
    }
    TempTree tree_;
};

// ---- The option table ------------------------------------------------------------

TEST_F(ListerTest, OptionTable) {
    // data holds only this one file. Every accepted combination must therefore list exactly that
    // file with an empty log, and every rejected one must log exactly its message. "M r" names the
    // file relative to the -M directory, and /dev/null exists but is neither a file nor a
    // directory.
    const std::string file = tree_.Touch("data/zbcoll.202405011200");
    const std::string dir = tree_.Path("data");
    const std::string missing = tree_.Path("missing");
    struct Case {
        const char *name;
        const char *M, *r, *R;
        bool accepted;
        std::string message;
    };
    // Both -r with -R cases share this message, with and without -M.
    const std::string mutual = "-r and -R are mutually exclusive. Please specify either -r or -R\n";
    const Case cases[] = {
        {"M r R", dir.c_str(), "zbcoll.202405011200", ".", false, mutual},
        {"M r", dir.c_str(), "zbcoll.202405011200", nullptr, true, ""},
        {"M R", dir.c_str(), nullptr, ".", true, ""},
        {"M alone", dir.c_str(), nullptr, nullptr, false,
         "-M needs either -r or -R to specify the file or file list. Add '-R .' for all files in the directories.\n\n"},
        {"r R", nullptr, file.c_str(), dir.c_str(), false, mutual},
        {"r file", nullptr, file.c_str(), nullptr, true, ""},
        {"r directory", nullptr, dir.c_str(), nullptr, true, ""},
        {"r missing", nullptr, missing.c_str(), nullptr, false, missing + " is not a file or directory\n"},
        {"r device", nullptr, "/dev/null", nullptr, false, "/dev/null is not a file or directory\n"},
        {"R", nullptr, nullptr, dir.c_str(), true, ""},
        {"nothing", nullptr, nullptr, nullptr, false, "Need an input source -r/-R/-M - <stdin> invalid\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Listing listing = RunListing(c.r, c.R, c.M);
        EXPECT_EQ(listing.accepted, c.accepted);
        if (c.accepted) {
            EXPECT_EQ(listing.names, Names{file});
            EXPECT_EQ(listing.log, "");
        } else {
            EXPECT_EQ(listing.log, c.message);
        }
    }
}

TEST_F(ListerTest, SingleFileNamingADirectoryMovesToRange) {
    const std::string file = tree_.Touch("data/sub/zbcoll.202405011200");
    const std::string dir = tree_.Path("data");
    // singleFile names a directory and rangeSpec is empty. Setup moves the text from singleFile to
    // rangeSpec, and the test checks that move on the input record it owns.
    inputFiles_t input{dir.c_str(), nullptr, nullptr, nullptr, nullptr};
    Listing listing = RunListing(input);
    // The record handed in is a copy; check the move on a record of our own.
    queue_t *queue = SetupInputFileSequence(&input);
    ASSERT_NE(queue, nullptr);
    EXPECT_EQ(input.singleFile, nullptr);
    EXPECT_EQ(input.rangeSpec, dir.c_str());
    // Pops names until the QUEUE_CLOSED sentinel and frees each one, since popped names belong to
    // the caller. WaitForListers must come before queue_free so that no lister still uses the
    // queue when it is freed.
    while (void *name = queue_pop(queue)) {
        if (name == QUEUE_RESULT(QUEUE_CLOSED)) break;
        free(name);
    }
    zb::flist::WaitForListers();
    queue_free(queue);
    EXPECT_EQ(listing.names, Names{file});
}

// The caller's texts are usually argv: the lister neither writes into them nor
// reads them after setup.
TEST_F(ListerTest, WorksOnPrivateCopiesOfTheTexts) {
    tree_.Touch("src/a/zbcoll.202405011200");
    tree_.Touch("src/b/zbcoll.202405011300");
    // "@" makes every sub-directory of src a root, and "." lists each of those roots whole.
    std::string sources = tree_.Path("src/@");
    std::string range = ".";
    // Copies the texts into NUL-terminated buffers the test can overwrite and release after setup.
    std::vector<char> sourceText(sources.begin(), sources.end());
    sourceText.push_back('\0');
    std::vector<char> rangeText(range.begin(), range.end());
    rangeText.push_back('\0');

    testing::internal::CaptureStderr();
    inputFiles_t input{nullptr, rangeText.data(), sourceText.data(), nullptr, nullptr};
    queue_t *queue = SetupInputFileSequence(&input);
    ASSERT_NE(queue, nullptr);
    // Clobber and release the caller's texts at once.
    std::fill(sourceText.begin(), sourceText.end() - 1, 'X');
    std::fill(rangeText.begin(), rangeText.end() - 1, 'X');
    sourceText = {};
    rangeText = {};
    Names names;
    // The names are sorted before comparison because the wildcard roots come in the order the
    // directory returns them.
    for (void *name = queue_pop(queue); name != QUEUE_RESULT(QUEUE_CLOSED); name = queue_pop(queue)) {
        names.emplace_back(static_cast<char *>(name));
        free(name);
    }
    zb::flist::WaitForListers();
    queue_free(queue);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (Names{tree_.Path("src/a/zbcoll.202405011200"), tree_.Path("src/b/zbcoll.202405011300")}));
}

// ---- Dated trees -------------------------------------------------------------------

// A tree of capture files every 40 minutes from 30 April 2024 20:00 to
// 2 May 2024 03:20 local time (across a month boundary), in one layout.
class DatedTreeTest : public ListerTest, public testing::WithParamInterface<int> {
   protected:
    // 30 April 20:00 to 2 May 03:20 spans 1880 minutes, which is 47 steps of 40 minutes, so the
    // tree holds 48 files. Each file lies in its layout's dated directory under base and is named
    // zbcoll.<stamp>.
    void SetUp() override {
        for (time_t when = LocalTime(2024, 4, 30, 20, 0); when <= LocalTime(2024, 5, 2, 3, 20); when += 40 * 60) {
            stamps_.push_back(Stamp(when));
            tree_.Touch("base/" + DatedDirectory(GetParam(), when) + "/zbcoll." + stamps_.back());
        }
    }
    std::string PathOf(const std::string &stamp) const { return tree_.Path("base/" + Relative(stamp)); }
    // Parses a stamp back with tm_isdst -1 so mktime chooses the summer-time offset. It then
    // rebuilds the same layout path SetUp created, relative to base.
    std::string Relative(const std::string &stamp) const {
        struct tm when {};
        strptime(stamp.c_str(), "%Y%m%d%H%M", &when);
        when.tm_isdst = -1;
        return DatedDirectory(GetParam(), mktime(&when)) + "/zbcoll." + stamp;
    }
    // Every file whose stamp lies within [from, to], in time order.
    Names Between(const std::string &from, const std::string &to) const {
        Names names;
        for (const std::string &stamp : stamps_)
            if (stamp >= from && stamp <= to) names.push_back(PathOf(stamp));
        return names;
    }
    Names stamps_;
};

TEST_P(DatedTreeTest, DirectoryListsEveryFileInWalkOrder) {
    Listing listing = RunListing(nullptr, tree_.Path("base").c_str(), nullptr);
    EXPECT_EQ(listing.log, "");
    EXPECT_EQ(listing.names, WalkOrder(tree_.Path("base")));
    // Dated directories sort in time order.
    EXPECT_EQ(listing.names, Between("0", "9"));
}

TEST_P(DatedTreeTest, FileListsItsDirectoryFromThatName) {
    // 1 May 01:20 lies in the middle of a day and of an hour directory.
    const std::string first = "202405010120";
    Listing listing = RunListing(nullptr, PathOf(first).c_str(), nullptr);
    EXPECT_EQ(listing.log, "");
    Names expected;
    const std::string directory = fs::path(PathOf(first)).parent_path().string();
    for (const std::string &name : Between(first, "9"))
        if (fs::path(name).parent_path() == directory) expected.push_back(name);
    EXPECT_EQ(listing.names, expected);
}

TEST_P(DatedTreeTest, RangeInOneDirectory) {
    // Both ends in the directory of 1 May 10:00 (and its hour for layouts 2, 8).
    const std::string first = "202405011000", last = "202405011040";
    const std::string spec = PathOf(first) + ":zbcoll." + last;
    Listing listing = RunListing(nullptr, spec.c_str(), nullptr);
    EXPECT_EQ(listing.log, "");
    EXPECT_EQ(listing.names, Between(first, last));
}

TEST_P(DatedTreeTest, RangeOverSeveralDirectoryLevels) {
    // From 30 April 21:20 to 1 May 23:20: crosses months, days and hours.
    const std::string first = "202404302120", last = "202405012320";
    const std::string spec = PathOf(first) + ":" + Relative(last);
    Listing listing = RunListing(nullptr, spec.c_str(), nullptr);
    EXPECT_EQ(listing.log, "");
    EXPECT_EQ(listing.names, Between(first, last));
    EXPECT_GT(listing.names.size(), 30u);
}

// Same range as above, but the bare last name has to be found in the dated directory its stamp
// points to.
TEST_P(DatedTreeTest, LastNameAloneIsFoundInItsDatedDirectory) {
    const std::string first = "202404302120", last = "202405012320";
    const std::string spec = PathOf(first) + ":zbcoll." + last;
    Listing listing = RunListing(nullptr, spec.c_str(), nullptr);
    EXPECT_EQ(listing.log, "");
    EXPECT_EQ(listing.names, Between(first, last));
}

TEST_P(DatedTreeTest, RelativeRangeBelowSourceDirectories) {
    // Two roots with the same dated tree; the range is relative to each.
    for (const std::string &stamp : stamps_) tree_.Touch("other/" + Relative(stamp));
    const std::string first = "202404302120", last = "202405010640";
    const std::string sources = tree_.Path("base") + ":other";
    const std::string spec = Relative(first) + ":" + Relative(last);
    Listing listing = RunListing(nullptr, spec.c_str(), sources.c_str());
    EXPECT_EQ(listing.log, "");
    Names expected = Between(first, last);
    for (const std::string &stamp : stamps_)
        if (stamp >= first && stamp <= last) expected.push_back(tree_.Path("other/" + Relative(stamp)));
    EXPECT_EQ(listing.names, expected);

    // A bare first name is found in its dated directory below the first root.
    const std::string bare = "zbcoll." + first + ":zbcoll." + last;
    EXPECT_EQ(RunListing(nullptr, bare.c_str(), sources.c_str()).names, expected);
}

// Each layout number is passed to DatedDirectory, and each instance is named layoutN.
INSTANTIATE_TEST_SUITE_P(Layouts, DatedTreeTest, testing::Values(1, 2, 7, 8),
                         [](const testing::TestParamInfo<int> &layout) {
                             return "layout" + std::to_string(layout.param);
                         });

TEST_F(ListerTest, RangeAtThreeLevelsFromAnAbsoluteRoot) {
    // The example of the manual: /data/2024/05/01/...:2024/05/02/...
    Names all;
    // Six files cover days 01 and 02 at 09:00, 12:00 and 15:00. The range from 01 12:00 to 02
    // 12:00 takes indices 1 to 4.
    for (const char *day : {"01", "02"})
        for (const char *hour : {"0900", "1200", "1500"})
            all.push_back(tree_.Touch(std::string("data/2024/05/") + day + "/zbcoll.202405" + day + hour));
    const std::string spec = tree_.Path("data/2024/05/01/zbcoll.202405011200") + ":2024/05/02/zbcoll.202405021200";
    Listing listing = RunListing(nullptr, spec.c_str(), nullptr);
    EXPECT_EQ(listing.log, "");
    EXPECT_EQ(listing.names, (Names{all[1], all[2], all[3], all[4]}));
}

TEST_F(ListerTest, RangeErrors) {
    tree_.Touch("d/2024/05/01/zbcoll.202405011200");
    tree_.Touch("d/2024/05/01/zbcoll.202405011300");
    const std::string file = tree_.Path("d/2024/05/01/zbcoll.202405011200");
    const std::string dir = tree_.Path("d");
    struct Case {
        std::string name, spec, message;
    };
    // Each of these specs is accepted as an option but lists nothing, with the reason in the log.
    // When ":last" is given, the first end must be a file, and a relative first name is checked
    // with stat exactly as it is written.
    const Case cases[] = {
        {"two separators", file + ":a:b", "Multiple file separators ':' are not allowed in " + file + ":a:b\n"},
        {"empty last", file + ":", "Missing last file option after ':'!\n"},
        {"absolute last", file + ":/x", "Last file name in -R list must not start with '/'\n"},
        {"missing first", dir + "/nope:zbcoll.1", "stat() error '" + dir + "/nope': No such file or directory\n"},
        {"directory with last", dir + ":zbcoll.202405011300", "Not a file: '" + dir + "'\n"},
        {"missing relative first", "zbcoll.x:a/b/c/zbcoll.y", "stat() error 'zbcoll.x': No such file or directory\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Listing listing = RunListing(nullptr, c.spec.c_str(), nullptr);
        EXPECT_TRUE(listing.accepted);
        EXPECT_EQ(listing.names, Names{});
        EXPECT_EQ(listing.log, c.message);
    }
    // Depth of last above depth of first.
    const std::string shallow = tree_.Touch("zbcoll.202405011200");
    const std::string spec = shallow + ":a/b/c/d/e/f/g/h/i/zbcoll.202405011300";
    EXPECT_EQ(RunListing(nullptr, spec.c_str(), nullptr).log,
              "Number of sub dirs for sub level hierarchy for file list -R do not match\n");
}

TEST_F(ListerTest, RangeWhoseFirstSortsAfterLastWarnsAndListsNothing) {
    tree_.Touch("d/2024/05/01/zbcoll.202405011200");
    tree_.Touch("d/2024/05/02/zbcoll.202405021200");
    // The spec is only a string here, and the 13:00 file is created afterwards. Its name sorts
    // after the 12:00 last name, so a warning is logged. Ends on different days warn first for the
    // directory entry and then for the file.
    const std::string files = tree_.Path("d/2024/05/01/zbcoll.202405011300") + ":zbcoll.202405011200";
    tree_.Touch("d/2024/05/01/zbcoll.202405011300");
    Listing listing = RunListing(nullptr, files.c_str(), nullptr);
    EXPECT_EQ(listing.names, Names{});
    EXPECT_EQ(listing.log, "WARNING: File 'zbcoll.202405011300' > 'zbcoll.202405011200'. Will not match anything!\n");

    const std::string days = tree_.Path("d/2024/05/02/zbcoll.202405021200") + ":2024/05/01/zbcoll.202405011200";
    listing = RunListing(nullptr, days.c_str(), nullptr);
    EXPECT_EQ(listing.names, Names{});
    EXPECT_EQ(listing.log,
              "WARNING: Entry '2024/05/02' > '2024/05/01'. Will not match anything!\n"
              "WARNING: File 'zbcoll.202405021200' > 'zbcoll.202405011200'. Will not match anything!\n");
}

// A sub-directory at the level of the files (here inside a day directory and
// inside the range) is no part of the range: the listing goes on behind it.
TEST_F(ListerTest, StrayDirectoryAtTheFileLevelIsPassedOver) {
    // The three wanted files are in range. Two directories stand at the file level inside the
    // range: one named like a capture file with files nested below it, and one with a ".d" suffix.
    const Names wanted = {tree_.Touch("d/2024/05/01/zbcoll.202405011200"),
                          tree_.Touch("d/2024/05/01/zbcoll.202405011400"),
                          tree_.Touch("d/2024/05/02/zbcoll.202405020100")};
    tree_.Touch("d/2024/05/01/zbcoll.202405011300/deeper/still/zbcoll.202405011310");
    tree_.Touch("d/2024/05/01/zbcoll.202405011330.d/zbcoll.202405011330");

    const std::string threeLevels = wanted[0] + ":2024/05/02/zbcoll.202405020100";
    Listing listing = RunListing(nullptr, threeLevels.c_str(), nullptr);
    EXPECT_EQ(listing.log, "");
    EXPECT_EQ(listing.names, wanted);

    const std::string oneLevel = wanted[0] + ":zbcoll.202405011400";
    listing = RunListing(nullptr, oneLevel.c_str(), nullptr);
    EXPECT_EQ(listing.log, "");
    EXPECT_EQ(listing.names, (Names{wanted[0], wanted[1]}));

    // Without a range every directory is entered.
    listing = RunListing(nullptr, tree_.Path("d").c_str(), nullptr);
    // A plain walk enters both stray directories, so five names appear: the three wanted files and
    // the two nested ones.
    EXPECT_EQ(listing.names, WalkOrder(tree_.Path("d")));
    EXPECT_EQ(listing.names.size(), 5u);
}

// ---- Source directories ---------------------------------------------------------------

TEST_F(ListerTest, SourceListInTheGivenOrder) {
    // Each root holds a file directly and another in sub. The sources "src/c:a:b" name a, and b
    // relative to the parent of src/c.
    for (const char *root : {"a", "b", "c"}) {
        tree_.Touch(std::string("src/") + root + "/zbcoll.202405011200");
        tree_.Touch(std::string("src/") + root + "/sub/zbcoll.202405011300");
    }
    // The listing follows the list order c, a, b, and each root is listed in walk order.
    const std::string sources = tree_.Path("src/c") + ":a:b";
    Listing listing = RunListing(nullptr, ".", sources.c_str());
    EXPECT_EQ(listing.log, "");
    Names expected;
    for (const char *root : {"c", "a", "b"}) {
        Names part = WalkOrder(tree_.Path(std::string("src/") + root));
        expected.insert(expected.end(), part.begin(), part.end());
    }
    EXPECT_EQ(listing.names, expected);
}

TEST_F(ListerTest, BadSourceStopsCollectingButNotTheListing) {
    tree_.Touch("src/a/zbcoll.202405011200");
    tree_.Touch("src/c/zbcoll.202405011200");
    // The missing middle entry ends the collecting of sources, so c is never listed, while a,
    // collected before it, still is. When the only source is missing, nothing is listed at all.
    const std::string sources = tree_.Path("src/a") + ":missing:c";
    Listing listing = RunListing(nullptr, ".", sources.c_str());
    EXPECT_EQ(listing.names, Names{tree_.Path("src/a/zbcoll.202405011200")});
    EXPECT_EQ(listing.log, "path does not exist: " + tree_.Path("src/missing") + "\nNot a directory: '" +
                               tree_.Path("src/missing") + "'\n");

    listing = RunListing(nullptr, ".", tree_.Path("src/missing").c_str());
    EXPECT_EQ(listing.names, Names{});
    EXPECT_NE(listing.log.find("ERROR: No source dir at flist line"), std::string::npos) << listing.log;
}

TEST_F(ListerTest, WildcardMakesTheSubDirectoriesTheRoots) {
    // The roots include a hidden directory and one whose name contains ':'. The file lying
    // directly in src is not a root.
    const Names files = {tree_.Touch("src/x/zbcoll.202405011200"), tree_.Touch("src/y/zbcoll.202405011300"),
                         tree_.Touch("src/.z/zbcoll.202405011400"), tree_.Touch("src/w:v/zbcoll.202405011430")};
    tree_.Touch("src/zbcoll.202405011500");  // a file of src itself: not a root
    Listing listing = RunListing(nullptr, ".", tree_.Path("src/@").c_str());
    EXPECT_EQ(listing.log, "");
    // Roots come in the order the directory returns them.
    Names sorted = listing.names;
    std::sort(sorted.begin(), sorted.end());
    Names expected = files;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sorted, expected);

    // Wildcard and list together: the wildcard goes.
    listing = RunListing(nullptr, ".", (tree_.Path("src/x") + ":y@").c_str());
    EXPECT_EQ(listing.names, (Names{files[0], files[1]}));
    EXPECT_NE(listing.log.find("Can not process wildcard '@' and dirlist ':' in "), std::string::npos);
    EXPECT_NE(listing.log.find("Remove wildcard\n"), std::string::npos);

    // A directory without sub-directories cannot be expanded: nothing listed.
    tree_.Touch("flat/zbcoll.202405011200");
    listing = RunListing(nullptr, ".", tree_.Path("flat/@").c_str());
    EXPECT_EQ(listing.names, Names{});
    EXPECT_NE(listing.log.find("Can not expand wildcard in " + tree_.Path("flat/@")), std::string::npos);
}

TEST_F(ListerTest, SingleFileBelowEachSource) {
    // The bare -r name is looked up below each source. Under a it sits in a dated sub-directory,
    // under b a directory with that name is skipped with a message, and under d the file is
    // missing and a stat error is logged. Only a and c are listed.
    const std::string a = tree_.Touch("src/a/2024/05/01/zbcoll.202405011200");
    const std::string c = tree_.Touch("src/c/zbcoll.202405011200");
    fs::create_directories(tree_.Path("src/b/zbcoll.202405011200"));
    const std::string sources = tree_.Path("src/a") + ":b:c:d";
    fs::create_directories(tree_.Path("src/d"));
    Listing listing = RunListing("zbcoll.202405011200", nullptr, sources.c_str());
    EXPECT_EQ(listing.names, (Names{a, c}));
    EXPECT_EQ(listing.log, "Skip non file entry: '" + tree_.Path("src/b/zbcoll.202405011200") + "'\nstat() error '" +
                               tree_.Path("src/d/zbcoll.202405011200") + "': File not found!\n");

    // An absolute -r is rejected when -M is also given.
    listing = RunListing("/zbcoll.202405011200", nullptr, sources.c_str());
    EXPECT_EQ(listing.log, "File -r must not start with '/', when combined with a source list -M\n");
}

// -R . in the working directory.
TEST_F(ListerTest, DotListsTheWorkingDirectory) {
    tree_.Touch("w/zbcoll.202405011200");
    tree_.Touch("w/2024/zbcoll.202405011300");
    // getcwd(nullptr, 0) allocates the buffer. The working directory is restored and the buffer
    // freed before the expectations run. "." and "./" must both give names with a "./" prefix, in
    // walk order.
    char *previous = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(tree_.Path("w").c_str()), 0);
    Listing listing = RunListing(nullptr, ".", nullptr);
    Listing dotSlash = RunListing(nullptr, "./", nullptr);
    ASSERT_EQ(chdir(previous), 0);
    free(previous);
    EXPECT_EQ(listing.log, "");
    EXPECT_EQ(listing.names, (Names{"./2024/zbcoll.202405011300", "./zbcoll.202405011200"}));
    EXPECT_EQ(dotSlash.names, listing.names);
}

// ---- Skip rules ---------------------------------------------------------------------

TEST_F(ListerTest, SkipRules) {
    // Only the first two taken names are listed. .hidden, zbcoll.current.*, the pcap and pcapng
    // names and the dangling symlink are dropped without any log line.
    const Names taken = {tree_.Touch("d/a.zb"), tree_.Touch("d/sub/zbcoll.202405011200"),
                         tree_.Touch("d/zbcoll.currentX")};
    tree_.Touch("d/.hidden");
    tree_.Touch("d/sub/zbcoll.current.12345");
    tree_.Touch("d/trace.pcap");
    tree_.Touch("d/pcapng-file");
    tree_.Touch("d/sub/x.pcapng");
    fs::create_symlink(tree_.Path("d/nowhere"), tree_.Path("d/dangling"));
    Listing listing = RunListing(nullptr, tree_.Path("d").c_str(), nullptr);
    EXPECT_EQ(listing.log, "");
    // "zbcoll.currentX" starts with "zbcoll.current" too.
    EXPECT_EQ(listing.names, (Names{taken[0], taken[1]}));
}

TEST_F(ListerTest, UnreadableDirectoryIsReportedAndPassedOver) {
    // chmod 0 makes d/b unreadable, but only for a user other than root. The walk logs the failure
    // and still lists a and c.
    if (geteuid() == 0) GTEST_SKIP() << "root reads every directory";
    const std::string before = tree_.Touch("d/a/zbcoll.202405011200");
    tree_.Touch("d/b/zbcoll.202405011200");
    const std::string after = tree_.Touch("d/c/zbcoll.202405011200");
    chmod(tree_.Path("d/b").c_str(), 0);
    Listing listing = RunListing(nullptr, tree_.Path("d").c_str(), nullptr);
    EXPECT_EQ(listing.names, (Names{before, after}));
    EXPECT_EQ(listing.log, "Can not read '" + tree_.Path("d/b") + "': Permission denied\n");
}

// ---- Time windows ---------------------------------------------------------------------

TEST_F(ListerTest, TimeWindow) {
    // Container times are in milliseconds, and a zero bound in a window leaves that side open.
    // With the closed window of +2h to +5h, before (0 to 1h) and after (7 to 8h) fall out. Edge (0
    // to 2h) touches the start and is kept, so the bounds include their ends. Results come in walk
    // order, with 7-touches-start last.
    constexpr uint64_t kHour = 3600 * 1000;
    const uint64_t base = 1714557600000;  // 2024-05-01 10:00 UTC
    const std::string before = tree_.Container("d/1-before", base, base + kHour);
    const std::string overlapStart = tree_.Container("d/2-overlap-start", base + kHour, base + 3 * kHour);
    const std::string inside = tree_.Container("d/3-inside", base + 3 * kHour, base + 4 * kHour);
    const std::string overlapEnd = tree_.Container("d/4-overlap-end", base + 4 * kHour, base + 6 * kHour);
    const std::string after = tree_.Container("d/5-after", base + 7 * kHour, base + 8 * kHour);
    const std::string garbage = tree_.Touch("d/6-unreadable");
    const std::string edge = tree_.Container("d/7-touches-start", base, base + 2 * kHour);

    struct Case {
        const char *name;
        uint64_t window[2];
        Names expected;
    };
    const Case cases[] = {
        {"closed", {base + 2 * kHour, base + 5 * kHour}, {overlapStart, inside, overlapEnd, edge}},
        {"open start", {0, base + 2 * kHour}, {before, overlapStart, edge}},
        {"open end", {base + 5 * kHour, 0}, {overlapEnd, after}},
        {"open both", {0, 0}, {before, overlapStart, inside, overlapEnd, after, edge}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Listing listing = RunListing(nullptr, tree_.Path("d").c_str(), nullptr, c.window);
        EXPECT_EQ(listing.names, c.expected);
        // The unreadable file is left out, with the container's reason.
        EXPECT_EQ(listing.log, "Short read from file: " + garbage + "\n");
    }

    // -r alone: the window applies too; without one the name goes unchecked.
    const uint64_t window[2] = {base + 2 * kHour, base + 5 * kHour};
    // With -r alone the window still filters. Without a window the unreadable name is passed on
    // unchecked.
    EXPECT_EQ(RunListing(inside.c_str(), nullptr, nullptr, window).names, Names{inside});
    EXPECT_EQ(RunListing(after.c_str(), nullptr, nullptr, window).names, Names{});
    EXPECT_EQ(RunListing(garbage.c_str(), nullptr, nullptr, nullptr).names, Names{garbage});
}

// ---- Ending early --------------------------------------------------------------------

// A consumer that closes the queue stops the lister: it pushes nothing more
// and examines no further file. The window makes every examined file observable
// (the unreadable last one would be logged).
TEST_F(ListerTest, StopsWhenTheConsumerClosesTheQueue) {
    // Builds 150 readable containers followed by one unreadable file that sorts last. Because of
    // the window every file is opened, so an empty stderr proves the lister stopped before
    // reaching zz-unreadable.
    for (int i = 0; i < 150; i++) tree_.Container("d/f" + std::to_string(1000 + i), 1, 2);
    tree_.Touch("d/zz-unreadable");
    const uint64_t window[2] = {0, 0};
    for (bool abort : {false, true}) {
        SCOPED_TRACE(abort ? "abort" : "close");
        testing::internal::CaptureStderr();
        const std::string dir = tree_.Path("d");
        inputFiles_t input{nullptr, dir.c_str(), nullptr, nullptr, window};
        queue_t *queue = SetupInputFileSequence(&input);
        ASSERT_NE(queue, nullptr);
        void *first = queue_pop(queue);
        // If the queue closes before any name arrives, the listers are joined and the queue freed
        // before FAIL prints the captured stderr.
        if (first == QUEUE_RESULT(QUEUE_CLOSED)) {
            zb::flist::WaitForListers();
            queue_free(queue);
            FAIL() << testing::internal::GetCapturedStderr();
        }
        EXPECT_EQ(std::string(static_cast<char *>(first)), tree_.Path("d/f1000"));
        free(first);
        if (abort)
            queue_abort(queue);
        else
            queue_close(queue);
        zb::flist::WaitForListers();
        // After the close or abort, the listers have pushed no more than the queue's capacity.
        EXPECT_LE(queue_length(queue), static_cast<size_t>(ZB_NAME_QUEUE_LENGTH));
        queue_free(queue);  // releases the names still queued
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

// ---- Long paths ---------------------------------------------------------------------

TEST_F(ListerTest, PathsLongerThan1023CharactersAreErrorsNotTruncated) {
    // Five components of 201 characters plus their slashes add about 1010 characters. With the
    // root and the file name the path exceeds 1023, which the ASSERT below confirms.
    const std::string component(200, 'p');
    std::string deep = "d/a";
    for (int i = 0; i < 5; i++) deep += "/" + component + std::to_string(i);
    const std::string first = tree_.Touch("d/a/zbcoll.202405011200");
    const std::string longFile = tree_.Touch(deep + "/zbcoll.202405011300");
    const std::string last = tree_.Touch("d/b/zbcoll.202405011400");
    ASSERT_GT(longFile.size(), 1023u);

    // The walk reports the long path, leaves it out, and still lists the files before and after
    // it.
    Listing listing = RunListing(nullptr, tree_.Path("d").c_str(), nullptr);
    EXPECT_EQ(listing.names, (Names{first, last}));
    EXPECT_NE(listing.log.find("Path longer than 1023 characters: '"), std::string::npos) << listing.log;
    for (const std::string &name : listing.names) EXPECT_LE(name.size(), 1023u);

    listing = RunListing(longFile.c_str(), nullptr, nullptr);
    EXPECT_EQ(listing.names, Names{});
    EXPECT_NE(listing.log.find("Path longer than 1023 characters: '"), std::string::npos) << listing.log;

    // Below a source directory the joined name is checked as well.
    const std::string relative = deep.substr(2) + "/zbcoll.202405011300";
    listing = RunListing(relative.c_str(), nullptr, tree_.Path("d").c_str());
    EXPECT_EQ(listing.names, Names{});
    EXPECT_NE(listing.log.find("Path longer than 1023 characters: '"), std::string::npos) << listing.log;
}

// ---- The range filter ---------------------------------------------------------------

TEST(RangeFilterTest, DirectoriesCompareByComponents) {
    // "2024" sorts before "2024-01": so does every path below them, although
    // '-' is a smaller byte than '/'.
    EXPECT_LT(zb::flist::ComparePaths("2024/12", "2024-01/01"), 0);
    // Comparison goes component by component: a path that is a prefix of another sorts first, and
    // the first differing component decides, so "06" beats "05/31".
    EXPECT_LT(zb::flist::ComparePaths("2024/05", "2024/05/01"), 0);
    EXPECT_EQ(zb::flist::ComparePaths("2024/05", "2024/05"), 0);
    EXPECT_GT(zb::flist::ComparePaths("2024/06", "2024/05/31"), 0);

    // Builds the filter for depth 3, where level 3 holds the files. Directories are entered only
    // if their components lie between 2024/05 and 2024/06. "2024-extra" is above the last end's
    // "2024" at level 1, and both file ends are included while 202406011201 is past the last end.
    zb::flist::RangeFilter filter = zb::flist::BuildFilter(
        3, "2024/05", "zbcoll.202405011200", std::string_view("2024/06"), std::string_view("zbcoll.202406011200"));
    EXPECT_TRUE(filter.EnterDirectory(1, "2024"));
    EXPECT_FALSE(filter.EnterDirectory(1, "2023"));
    EXPECT_FALSE(filter.EnterDirectory(1, "2024-extra"));
    EXPECT_TRUE(filter.EnterDirectory(2, "2024/05"));
    EXPECT_FALSE(filter.EnterDirectory(2, "2024/07"));
    EXPECT_FALSE(filter.EnterDirectory(3, "2024/05/01"));  // the file level
    EXPECT_TRUE(filter.TakeFile(3, "zbcoll.202405011200"));
    EXPECT_TRUE(filter.TakeFile(3, "zbcoll.202406011200"));
    EXPECT_FALSE(filter.TakeFile(3, "zbcoll.202406011201"));
    EXPECT_FALSE(filter.TakeFile(2, "zbcoll.202405011300"));
}

}  // namespace
}  // namespace zbtest
