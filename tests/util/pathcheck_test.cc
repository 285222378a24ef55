/*
 * Tests TestPath and CheckPath against a fresh temporary directory for each test. The directory
 * holds a regular file, a subdirectory, a link to that subdirectory and a dangling link. TestPath
 * returns 2 when the path exists and matches the requested mode, 1 when it exists with the other
 * type, 0 when it is missing, and -1 on errors. CheckPath turns these cases into 1 or 0 and prints
 * a reason on standard error.
 */
#include <gtest/gtest.h>
#include <unistd.h>
#include <zembra/util.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

class PathCheckTest : public ::testing::Test {
   protected:
    void SetUp() override {
        // mkdtemp fills in the X characters in place, so each test gets its own directory.
        char pattern[] = "/tmp/zb_pathcheck_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        std::ofstream(root_ / "file") << "x";
        fs::create_directory(root_ / "dir");
        // The links are followed: the link to the directory counts as a directory, and the
        // dangling link counts as missing.
        fs::create_symlink(root_ / "dir", root_ / "link_to_dir");
        fs::create_symlink(root_ / "missing", root_ / "dangling");
    }
    void TearDown() override { fs::remove_all(root_); }
    std::string Path(const char *name) const { return (root_ / name).string(); }

    fs::path root_;
};

TEST_F(PathCheckTest, TestPathTable) {
    struct Case {
        std::string path;
        unsigned mode;
        int result;
    };
    const Case cases[] = {
        {Path("file"), ZB_PATH_FILE, 2},       {Path("file"), ZB_PATH_DIR, 1},     {Path("file"), ZB_PATH_ANY, 2},
        {Path("dir"), ZB_PATH_DIR, 2},         {Path("dir"), ZB_PATH_FILE, 1},     {Path("dir"), ZB_PATH_ANY, 2},
        {Path("link_to_dir"), ZB_PATH_DIR, 2}, {Path("missing"), ZB_PATH_FILE, 0}, {Path("dangling"), ZB_PATH_ANY, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path + " mode " + std::to_string(c.mode));
        EXPECT_EQ(TestPath(c.path.c_str(), c.mode), c.result);
    }
}

TEST_F(PathCheckTest, CheckPathMessages) {
    struct Case {
        std::string path;
        unsigned mode;
        int result;
        std::string message;
    };
    const Case cases[] = {
        {Path("missing"), ZB_PATH_FILE, 0, "path does not exist: " + Path("missing") + "\n"},
        {Path("dir"), ZB_PATH_FILE, 0, "not a regular file: " + Path("dir") + "\n"},
        {Path("file"), ZB_PATH_DIR, 0, "not a directory: " + Path("file") + "\n"},
        {Path("file"), 0x2000, 0, "path is not a file or directory: " + Path("file") + "\n"},
        {Path("file"), ZB_PATH_FILE, 1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(CheckPath(c.path.c_str(), c.mode), c.result);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.message);
    }
}

TEST_F(PathCheckTest, CharacterDeviceIsNeitherFileNorDirectory) {
    ::testing::internal::CaptureStderr();
    // A character device gives -1 and a message even with ZB_PATH_ANY.
    EXPECT_EQ(TestPath("/dev/null", ZB_PATH_ANY), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Not a file or directory: /dev/null\n");
}

TEST_F(PathCheckTest, PathLengthLimitAndNull) {
    // Short components keep every name below the file system's own limit,
    // so a 1023-character path reaches stat (and does not exist).
    std::string examined = root_.string();
    while (examined.size() < 1023) examined += examined.size() % 100 == 0 ? "/" : "a";
    // The last character becomes 'z', and the refused path is the same path plus one more 'z',
    // 1024 characters in all.
    examined.back() = 'z';
    std::string refused = examined + "z";
    ASSERT_EQ(examined.size(), 1023u);

    ::testing::internal::CaptureStderr();
    // A 1023-character path is still passed on: TestPath returns 0 and prints nothing.
    EXPECT_EQ(TestPath(examined.c_str(), ZB_PATH_FILE), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    ::testing::internal::CaptureStderr();
    // One more character is over the limit: TestPath returns -1 and logs a MAXPATHLEN error, as it
    // does for a null name.
    EXPECT_EQ(TestPath(refused.c_str(), ZB_PATH_FILE), -1);
    EXPECT_EQ(TestPath(nullptr, ZB_PATH_FILE), -1);
    std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("MAXPATHLEN error in util line"), std::string::npos);
    EXPECT_NE(errors.find("NULL file name in util line"), std::string::npos);
}

}  // namespace
