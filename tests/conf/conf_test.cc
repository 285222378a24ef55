// The configuration is process-wide and loaded once, so every case that
// needs its own file runs in a child process (death-test style).
#include <gtest/gtest.h>
#include <unistd.h>
#include <zembra/conf.h>
#include <zembra/util.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// The sample gives each test its own part: scalars in [zembra] (big needs more than 32 bits), a
// dotted subtable, a format table whose third entry is no string, option defaults under
// [zembra.opt], exporter arrays with two and three elements, and an [other] table outside the
// section that tests open.
constexpr const char *kSample = R"([zembra]
maxworkers = 6
name = "collector"
big = 5000000000
flag = true

[zembra.tordb]
path = "/var/db/tor.db"

[zembra.fmt]
line = "%ts %td"
long = "%ts %td %pr"
number = 3

[zembra.opt]
fromfile = 1
frombool = true
off = 0

[zembra.exporter]
upstream = ["10.0.0.1", "/data/up"]
downstream = ["10.0.0.2", "/data/down", "extra"]

[other]
x = 1
)";

// Every test gets a fresh directory and a fresh sample file, and ZBCONF is cleared so that the
// runner's environment cannot reach ConfOpen(nullptr, ...).
class ConfTest : public ::testing::Test {
   protected:
    void SetUp() override {
        // The process id in the name keeps two runs of the test binary at once from sharing one
        // directory.
        dir_ = fs::temp_directory_path() / ("zb_conf_" + std::to_string(getpid()));
        fs::create_directories(dir_);
        Write("sample.toml", kSample);
        // Children inherit the environment, so clearing it here also clears it in each InChild
        // body until that body sets it itself.
        unsetenv("ZBCONF");
    }
    // Removes the whole directory, so files made by Write in a test need no cleanup of their own.
    void TearDown() override { fs::remove_all(dir_); }
    // Creates or overwrites the file and returns its full path, ready to pass to ConfOpen.
    std::string Write(const char *name, const std::string &text) {
        fs::path path = dir_ / name;
        std::ofstream(path) << text;
        return path.string();
    }
    // Only builds the path and creates no file, which is how the tests get a path that does not
    // exist.
    std::string Path(const char *name) { return (dir_ / name).string(); }
    fs::path dir_;
};

// Returns what `action` writes to standard error. Death-test children own
// gtest's stderr capturer, so this one redirects the descriptor itself.
template <typename F>
std::string StderrOf(F action) {
    // Flushing first keeps output buffered before the redirect from landing in the capture.
    fflush(stderr);
    FILE *sink = tmpfile();
    int saved = dup(STDERR_FILENO);
    // From here on anything written to descriptor 2 goes to the temporary file, whether it comes
    // through stdio or a direct write.
    dup2(fileno(sink), STDERR_FILENO);
    action();
    // The second flush pushes what `action` left in stderr's buffer into the temporary file before
    // the descriptor is restored.
    fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::string text;
    // The writes left the file position at the end, so reading starts again from the beginning.
    rewind(sink);
    for (int c = fgetc(sink); c != EOF; c = fgetc(sink)) text += static_cast<char>(c);
    fclose(sink);
    return text;
}

// Runs `body` in a child process with a fresh configuration; the child
// exits 0 when all its expectations held.
template <typename F>
void InChild(F body) {
    // The body runs in a forked child. Failed expectations there do not reach the parent, so the
    // child turns them into exit code 1 and the parent checks for 0. The empty pattern accepts any
    // stderr.
    EXPECT_EXIT(
        {
            body();
            exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(ConfTest, NoConfigurationAnywhere) {
    InChild([&] {
        // No path, no ZBCONF: only the default file could count, and a
        // missing default is no error.
        if (TestPath(ZB_CONF_DEFAULT_PATH, ZB_PATH_FILE) != 2) {
            EXPECT_EQ(ConfOpen(nullptr, "zembra"), 0);
        }
        // These run whether or not ConfOpen was called: with nothing loaded, a string lookup gives
        // nullptr and an integer lookup gives 0.
        EXPECT_EQ(ConfGetString("name"), nullptr);
        EXPECT_EQ(ConfGetValue("maxworkers"), 0);
    });
    InChild([&] {
        // "none" as the path asks for no configuration. The result is 0, the same as no file at
        // all, and not an error.
        EXPECT_EQ(ConfOpen("none", "zembra"), 0);
        EXPECT_EQ(ConfGetValue("maxworkers"), 0);
    });
}

TEST_F(ConfTest, ExplicitAndEnvironmentPathsMustExist) {
    std::string missing = Path("missing.toml");
    InChild([&] {
        // A missing file named outright is an error: -1, and one exact line on stderr that names
        // the path.
        EXPECT_EQ(StderrOf([&] { EXPECT_EQ(ConfOpen(missing.c_str(), "zembra"), -1); }),
                  "path does not exist: " + missing + "\n");
    });
    InChild([&] {
        // With a null path the file named by ZBCONF is used, and unlike the default file it must
        // exist.
        setenv("ZBCONF", missing.c_str(), 1);
        EXPECT_EQ(StderrOf([] { EXPECT_EQ(ConfOpen(nullptr, "zembra"), -1); }),
                  "path does not exist: " + missing + "\n");
    });
    std::string sample = Path("sample.toml");
    InChild([&] {
        setenv("ZBCONF", sample.c_str(), 1);
        // 1 means a configuration was loaded; the value read next comes from the sample file.
        EXPECT_EQ(ConfOpen(nullptr, "zembra"), 1);
        EXPECT_EQ(ConfGetValue("maxworkers"), 6);
    });
}

// Parse errors go to stdout, unlike the missing-path message above. Only the prefix is checked
// because the parser's own text follows it.
TEST_F(ConfTest, SyntaxErrorIsReportedOnStandardOutput) {
    std::string bad = Write("bad.toml", "[zembra]\nkey = = 1\n");
    InChild([&] {
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(ConfOpen(bad.c_str(), "zembra"), -1);
        std::string out = ::testing::internal::GetCapturedStdout();
        // rfind with start position 0 only matches at the beginning, so it works as a starts-with
        // test.
        EXPECT_EQ(out.rfind("Failed to parse config file " + bad + ": ", 0), 0u) << out;
        EXPECT_EQ(out.back(), '\n');
    });
}

TEST_F(ConfTest, MissingSectionIsLikeNoFile) {
    std::string sample = Path("sample.toml");
    InChild([&] {
        // A file that exists but has no requested section gives 0 and empty lookups, just like no
        // file.
        EXPECT_EQ(ConfOpen(sample.c_str(), "absent"), 0);
        EXPECT_EQ(ConfGetValue("maxworkers"), 0);
    });
}

TEST_F(ConfTest, KeyPaths) {
    std::string sample = Path("sample.toml");
    InChild([&] {
        ASSERT_EQ(ConfOpen(sample.c_str(), "zembra"), 1);
        // The dot descends into the [zembra.tordb] subtable. The result is a heap copy, which the
        // caller frees.
        char *path = ConfGetString("tordb.path");
        ASSERT_NE(path, nullptr);
        EXPECT_STREQ(path, "/var/db/tor.db");
        free(path);
        EXPECT_EQ(ConfGetValue("maxworkers"), 6);
        // 5000000000 is above 2^32, so this proves the integer comes back whole in 64 bits.
        EXPECT_EQ(ConfGetValue("big"), 5000000000LL);
        // Each key must miss: an empty segment at the end, the middle or the start, a missing key,
        // a missing table, a descent into a string, and "x", which lies in [other] outside the
        // opened section.
        const char *absent[] = {"tordb.", "tordb..path", ".tordb", "tordb.missing", "nosuch.path", "name.x", "x"};
        for (const char *key : absent) {
            SCOPED_TRACE(key);
            EXPECT_EQ(ConfGetString(key), nullptr);
            EXPECT_EQ(ConfGetValue(key), 0);
        }
        EXPECT_EQ(ConfGetValue("name"), 0);               // a string is no integer
        EXPECT_EQ(ConfGetString("maxworkers"), nullptr);  // and the other way round
    });
}

TEST_F(ConfTest, FormatEntriesIterateInFileOrderAndRestart) {
    std::string sample = Path("sample.toml");
    InChild([&] {
        char *key = nullptr, *value = nullptr;
        // Before any ConfOpen, iteration reports 0, the same as a finished iteration.
        EXPECT_EQ(ConfGetFormatEntry("fmt", &key, &value), 0);  // nothing loaded yet
        ASSERT_EQ(ConfOpen(sample.c_str(), "zembra"), 1);
        // The second round shows that once an iteration has ended, the next call starts again at
        // the first entry.
        for (int round = 0; round < 2; round++) {
            // A positive result is the entry's position: 1 for the first string, 2 for the second.
            EXPECT_EQ(ConfGetFormatEntry("fmt", &key, &value), 1);
            EXPECT_STREQ(key, "line");
            EXPECT_STREQ(value, "%ts %td");
            free(key);
            free(value);
            // The table name of later calls is ignored while an iteration runs.
            EXPECT_EQ(ConfGetFormatEntry("ignored", &key, &value), 2);
            EXPECT_STREQ(key, "long");
            free(key);
            free(value);
            // "number" is no string: the iteration ends there.
            EXPECT_EQ(ConfGetFormatEntry("fmt", &key, &value), 0);
            EXPECT_EQ(key, nullptr);
            EXPECT_EQ(value, nullptr);
        }
        // Once an iteration is over the table name counts again, and an unknown table gives -1,
        // unlike the 0 that ends an iteration.
        EXPECT_EQ(ConfGetFormatEntry("nosuch", &key, &value), -1);
    });
}

TEST_F(ConfTest, ExportersIterateAndRejectBadEntries) {
    std::string sample = Path("sample.toml");
    InChild([&] {
        ASSERT_EQ(ConfOpen(sample.c_str(), "zembra"), 1);
        char *name = nullptr, *ip = nullptr, *dir = nullptr;
        // Each call hands out three heap strings (entry name, first element, second element) and
        // returns the entry's position in the file.
        EXPECT_EQ(ConfGetExporter(&name, &ip, &dir), 1);
        EXPECT_STREQ(name, "upstream");
        EXPECT_STREQ(ip, "10.0.0.1");
        EXPECT_STREQ(dir, "/data/up");
        free(name), free(ip), free(dir);
        // The third element "extra" does not make the entry invalid; only name and position are
        // checked here.
        EXPECT_EQ(ConfGetExporter(&name, &ip, &dir), 2);
        EXPECT_STREQ(name, "downstream");
        free(name), free(ip), free(dir);
        // 0 ends the list and leaves the output pointers null.
        EXPECT_EQ(ConfGetExporter(&name, &ip, &dir), 0);
        EXPECT_EQ(name, nullptr);
    });
    // An array with only one element has no directory, and such an entry is refused.
    std::string bad = Write("bad_exporter.toml", "[zembra.exporter]\nshort = [\"10.0.0.1\"]\n");
    InChild([&] {
        ASSERT_EQ(ConfOpen(bad.c_str(), "zembra"), 1);
        char *name = nullptr, *ip = nullptr, *dir = nullptr;
        EXPECT_EQ(ConfGetExporter(&name, &ip, &dir), -1);
        // The iteration does not move past the bad entry, so a caller that loops on -1 never ends;
        // it has to stop at the first error.
        EXPECT_EQ(ConfGetExporter(&name, &ip, &dir), -1);  // no advance past it
        EXPECT_EQ(name, nullptr);
    });
}

TEST_F(ConfTest, OptionTables) {
    std::string sample = Path("sample.toml");
    InChild([&] {
        ASSERT_EQ(ConfOpen(sample.c_str(), "zembra"), 1);
        // Each row is a name, a value and an isSet flag; the row with a null name ends the table.
        // "maxworkers" and "big" also appear in the file, which the getters use below.
        option_t options[] = {{"a", {0}, 0},        {"b", {0}, 0},    {"c", {0}, 0},      {"fromfile", {0}, 0},
                              {"frombool", {0}, 0}, {"off", {0}, 0},  {"absent", {0}, 0}, {"maxworkers", {0}, 0},
                              {"big", {0}, 0},      {nullptr, {0}, 0}};
        // Bare "a" means true and "b=0" false. "c=x" is reported, but the scan still returns 1 and
        // c reads as true afterwards.
        char text[] = "a,b=0,c=x";
        EXPECT_EQ(StderrOf([&] { EXPECT_EQ(scanOptions(options, text), 1); }), "Invalid bool value: x\n");
        int value = -1;
        EXPECT_EQ(OptGetBool(options, "a", &value), 1);
        EXPECT_EQ(value, 1);
        EXPECT_EQ(OptGetBool(options, "b", &value), 1);
        EXPECT_EQ(value, 0);
        EXPECT_EQ(OptGetBool(options, "c", &value), 1);
        EXPECT_EQ(value, 1);
        // Not set on the command line: the defaults under [zembra.opt].
        const std::pair<const char *, int> defaults[] = {{"fromfile", 1}, {"frombool", 1}, {"off", 0}, {"absent", 0}};
        for (const auto &[name, expected] : defaults) {
            SCOPED_TRACE(name);
            EXPECT_EQ(OptGetBool(options, name, &value), 1);
            EXPECT_EQ(value, expected);
        }
        EXPECT_EQ(OptGetBool(options, "unknown", &value), 0);

        int64_t i64 = 0;
        uint64_t u64 = 0;
        // Nothing set "maxworkers" on the command line, so the value comes from the configuration
        // file.
        EXPECT_EQ(ConfGetInt64(options, "maxworkers", &i64), 1);
        EXPECT_EQ(i64, 6);
        EXPECT_EQ(ConfGetUint64(options, "big", &u64), 1);
        EXPECT_EQ(u64, 5000000000ULL);  // not cut to 32 bits
        // A value that is set replaces the file's value for every later get, for signed and
        // unsigned alike.
        EXPECT_EQ(ConfSetInt64(options, "maxworkers", -3), 1);
        EXPECT_EQ(ConfGetInt64(options, "maxworkers", &i64), 1);
        EXPECT_EQ(i64, -3);
        EXPECT_EQ(ConfSetUint64(options, "big", 7), 1);
        EXPECT_EQ(ConfGetUint64(options, "big", &u64), 1);
        EXPECT_EQ(u64, 7u);
        // A name that is not in the table is refused with 0 by both setters and getters.
        EXPECT_EQ(ConfSetInt64(options, "nope", 1), 0);
        EXPECT_EQ(ConfGetUint64(options, "nope", &u64), 0);
        // Setting overrides the file's 0 for "off".
        EXPECT_EQ(OptSetBool(options, "off", 1), 1);
        EXPECT_EQ(OptGetBool(options, "off", &value), 1);
        EXPECT_EQ(value, 1);
    });
}

// This runs in the parent with no configuration: only the text given is parsed.
TEST_F(ConfTest, ScanOptionsStopsAtUnknownName) {
    option_t options[] = {{"a", {0}, 0}, {"b", {0}, 0}, {nullptr, {0}, 0}};
    char text[] = "a,unknown,b";
    ::testing::internal::CaptureStderr();
    // Scanning stops at the unknown name with 0, so "a" is set and "b" after it is never reached.
    EXPECT_EQ(scanOptions(options, text), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Unknown option: unknown\n");
    EXPECT_EQ(options[0].isSet, 1);
    EXPECT_EQ(options[1].isSet, 0);
    // A null text has nothing to scan and counts as success.
    EXPECT_EQ(scanOptions(options, nullptr), 1);
    char empty[] = "b=";
    ::testing::internal::CaptureStderr();
    // "b=" with nothing after the '=' is reported as "empty value", but the result is still 1.
    EXPECT_EQ(scanOptions(options, empty), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Invalid bool value: empty value\n");
}

TEST_F(ConfTest, InventoryReportsInFileOrder) {
    std::string path = Write("inventory.toml", R"(title = "demo"
count = 3

[zembra]
zeta = 1.5
alpha = true
list = ["x", 2, [1], { k = "v" }]

[zembra.sub]
deep = "yes"
)");
    ::testing::internal::CaptureStdout();
    // ConfInventory reads the file named by its path and needs no ConfOpen. The expected text
    // shows the format: a section count equal to the number of top-level keys, doubles printed
    // with six decimals, nested arrays without their elements, and inline tables labelled
    // "anonymous".
    ConfInventory(path.c_str());
    std::string expected = "Check config file: " + path + "\nConfig file " + path +
                           " has 3 sections\n"
                           "Toplevel table with 3 entries:\n"
                           "topLevel:title      string : demo\n"
                           "topLevel:count      int    : 3\n"
                           "\ntopLevel:zembra is a table with 4 entries:\n"
                           "zembra:zeta       double : 1.500000\n"
                           "zembra:alpha      bool   : 1\n"
                           "zembra:list is an array with 4 entries:\n"
                           "list:[0] string : x\n"
                           "list:[1] int    : 2\n"
                           "list:[2] is an array \n"
                           "list:[3] is a table with 1 entries:\n"
                           "anonymous:k          string : v\n"
                           "\nzembra:sub is a table with 1 entries:\n"
                           "sub:deep       string : yes\n";
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), expected);

    ::testing::internal::CaptureStdout();
    // For a file that cannot be opened, the system's error text is printed after the path, on
    // stdout.
    ConfInventory(Path("missing.toml").c_str());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Failed to open config file " + Path("missing.toml") + ": No such file or directory\n");
}

}  // namespace
