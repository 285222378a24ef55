// zbexit run as a process: options, conversion of exit lists, lookups from
// arguments and standard input, and where the database path comes from.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zembra/torlookup.h>
#include <zembra/zbfile.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "program_run.h"

namespace {

namespace fs = std::filesystem;

// Fixture exit lists below the test data directory. The expectations below assume their content,
// e.g. three files, four nodes and five intervals after conversion.
const fs::path kLists = fs::path(ZB_TEST_DATA_DIR) / "data" / "lists";

// The exact help text, with ZBEXIT_PATH as the program name. It must match byte for byte, both for
// -h and after every usage error.
const char kUsage[] = "usage: " ZBEXIT_PATH
                      " [options] [address ...]\n"
                      "Builds a database of Tor exit nodes from exit lists, or looks IPv4 addresses up in it.\n"
                      "\n"
                      "-h\t\tprint this help text and exit.\n"
                      "-d <dir>\tconvert the exit lists below <dir> into a zembra tor nodeDB.\n"
                      "-w <file>\tname of the nodeDB written by -d (default: torDB.zb).\n"
                      "-H <nodeDB>\tzembra tor nodeDB to look addresses up in.\n"
                      "\n"
                      "Without -d, each address argument is looked up; without address arguments,\n"
                      "every dotted-quad IPv4 address on standard input is looked up.\n"
                      "The nodeDB for lookups is -H, else the environment variable ZBTORDB, else\n"
                      "the key path of [zembra.tordb] in the configuration file (ZBCONF).\n"
                      "Exit status: 0 on success, 1 on any error (usage errors included).\n";

// Expected when no way yields a database path. This includes a configuration file that exists but
// has no tordb key.
const char kMissingDatabase[] =
    "Missing zembra tor DB. -H <nodeDB>, ZBTORDB env or configuration key tordb.path required\n";

using Result = zb::test::ProgramResult;
using RunOptions = zb::test::ProgramRun;
using zb::test::Environment;
using zb::test::ReadFileText;

// Bundles the standard input text and the extra environment variables for Run.
RunOptions WithInput(std::string input, Environment environment = {}) {
    RunOptions options;
    options.input = std::move(input);
    options.environment = std::move(environment);
    return options;
}

// NobodyCanRunZbexit tells whether the unprivileged runs can start the
// program at all: a build tree below a private directory (mktemp -d, mode
// 0700) is out of reach for nobody, and those runs would only fail to start.
bool NobodyCanRunZbexit() {
    // Without root no user switch is tried, so there is nothing to check.
    if (geteuid() != 0) return true;
    pid_t pid = fork();
    if (pid == 0) {
        constexpr uid_t kNobody = 65534;
        // The group is set first, since setgid is no longer allowed once the user id is nobody. A
        // failed switch and a missing execute right both end in status 1.
        if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(1);
        _exit(access(ZBEXIT_PATH, X_OK) == 0 ? 0 : 1);
    }
    int status = 0;
    // True only if the fork worked and the child exited with 0.
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class ZbexitTest : public ::testing::Test {
   protected:
    // Init_zbfile must return 1 once, before any test saves or loads a database.
    static void SetUpTestSuite() { ASSERT_EQ(Init_zbfile(1, nullptr), 1); }

    void SetUp() override {
        // The directory name carries the pid and the test name, so concurrent processes and tests
        // never share it. remove_all clears whatever an earlier run may have left.
        dir_ = fs::temp_directory_path() / ("zb_zbexit_" + std::to_string(getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Run starts zbexit with `args`; the child gets TZ=UTC and neither
    // ZBTORDB nor ZBCONF unless `options.environment` sets them.
    Result Run(const std::vector<std::string> &args, RunOptions options = {}) {
        // TZ=UTC makes the printed times match the UTC texts in kNode7, kNode20 and kNode21.
        // Assigning `cleared` drops any list a caller gave, so the test process's own ZBTORDB and
        // ZBCONF cannot leak into the child.
        options.environment.insert(options.environment.begin(), {"TZ", "UTC"});
        options.cleared = {"ZBTORDB", "ZBCONF"};
        return zb::test::RunProgram(ZBEXIT_PATH, args, dir_, options);
    }

    // MakeDatabase saves a tree with the given addresses (one sighting each).
    std::string MakeDatabase(const char *name, std::initializer_list<uint32_t> addresses) {
        // Init_Zbexit runs before each set of nodes is added and saved.
        Init_Zbexit();
        for (uint32_t ip : addresses) {
            torNode_t node{};
            node.ip = ip;
            // These two times are the ones kNode7 prints as last published and first, and as last.
            // The tests that compare against kNode7 rely on this.
            node.lastPublished = 1705322096;
            node.interval[0].lastSeen = 1705323600;
            UpdateTorNode(&node);
        }
        std::string path = (dir_ / name).string();
        // SaveTorTree returns 1 on success. A failure is recorded by EXPECT, but the path is still
        // returned.
        EXPECT_EQ(SaveTorTree(path.c_str()), 1);
        return path;
    }

    fs::path dir_;
};

// Expected history of the fixture lists (times in UTC).
const char kNode7[] =
    "Node: 192.0.2.7, last published: 2024-01-15 12:34:56, intervals: 1\n"
    " 0 first: 2024-01-15 12:34:56, last: 2024-01-15 13:00:00\n";
// Two intervals: the node was seen in two separate stretches. The unreadable-file and
// unreadable-directory tests expect interval 0 to end earlier when the middle list is missing.
const char kNode20[] =
    "Node: 198.51.100.20, last published: 2024-01-20 08:00:00, intervals: 2\n"
    " 0 first: 2024-01-15 11:00:00, last: 2024-01-15 13:40:00\n"
    " 1 first: 2024-01-20 08:00:00, last: 2024-01-20 08:40:00\n";
const char kNode21[] =
    "Node: 198.51.100.21, last published: 2024-01-15 11:00:00, intervals: 1\n"
    " 0 first: 2024-01-15 11:00:00, last: 2024-01-15 12:30:00\n";

TEST_F(ZbexitTest, UsageAndOptionErrors) {
    Result help = Run({"-h"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, kUsage);
    EXPECT_EQ(help.err, "");

    // Usage errors fail, so that scripts see them; the usage goes with the
    // option parser's complaint to standard error.
    struct Case {
        const char *name;
        std::vector<std::string> args;
        std::string complaint;
    } cases[] = {
        {"unknown option", {"-x"}, "invalid option -- 'x'\n"},
        {"missing option argument", {"-d"}, "option requires an argument -- 'd'\n"},
        {"-h after a bad option", {"-x", "-h"}, "invalid option -- 'x'\n"},
    };
    // Even with -h after -x the run fails, because the bad option ends parsing before -h is seen.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Result r = Run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        // A getopt-style complaint prefixed with the program path, followed by the whole usage
        // text.
        EXPECT_EQ(r.err, ZBEXIT_PATH ": " + c.complaint + kUsage);
    }

    struct PathCase {
        std::vector<std::string> args;
        std::string err;
    } paths[] = {
        {{"-d", ZBEXIT_PATH}, "not a directory: " ZBEXIT_PATH "\n"},
        {{"-H", "/nonexistent/tor.zb"}, "path does not exist: /nonexistent/tor.zb\n"},
        {{"-H", dir_.string()}, "not a regular file: " + dir_.string() + "\n"},
    };
    // Path checks fail with a single line and no usage text: -d needs a directory, and -H an
    // existing regular file.
    for (const PathCase &c : paths) {
        SCOPED_TRACE(c.err);
        Result r = Run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
}

// Builds the last line of a conversion; e.g. Summary(3, 4, 5, db) gives "3 files read, 4 nodes, 5
// intervals, database " followed by db.
std::string Summary(unsigned files, unsigned nodes, unsigned intervals, const std::string &database) {
    return std::to_string(files) + " files read, " + std::to_string(nodes) + " nodes, " + std::to_string(intervals) +
           " intervals, database " + database + "\n";
}

TEST_F(ZbexitTest, ConvertsFixtureListsAndLooksUp) {
    std::string db = (dir_ / "tor.zb").string();
    // Address arguments are ignored in conversion mode. Standard error is no
    // terminal here, so no spinner: standard output stays empty.
    Result convert = Run({"-d", kLists.string(), "-w", db, "192.0.2.7"});
    EXPECT_EQ(convert.status, 0);
    EXPECT_EQ(convert.out, "");
    // One line of the fixture lists holds an invalid address. It is reported and skipped, and the
    // run still exits with 0.
    EXPECT_EQ(convert.err, "Unpasable IP address: 203.0.113.300\n" + Summary(3, 4, 5, db));

    Result lookup = Run({"-H", db, "192.0.2.7", "198.51.100.20", "198.51.100.21", "10.1.2.3"});
    EXPECT_EQ(lookup.status, 0);
    // Results come in argument order, and an address absent from the database is a normal result,
    // not an error.
    EXPECT_EQ(lookup.out, std::string(kNode7) + kNode20 + kNode21 + "No tor exit node: 10.1.2.3\n");
    EXPECT_EQ(lookup.err, "");
}

TEST_F(ZbexitTest, CrlfListsKeepTheirSeconds) {
    fs::path lists = dir_ / "lists";
    fs::create_directories(lists);
    for (const fs::directory_entry &entry : fs::directory_iterator(kLists)) {
        std::string crlf;
        // Every newline becomes CR LF. Binary mode keeps the stream from changing the line endings
        // again.
        for (char c : ReadFileText(entry.path())) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        std::ofstream(lists / entry.path().filename(), std::ios::binary) << crlf;
    }
    std::string db = (dir_ / "tor.zb").string();
    Result convert = Run({"-d", lists.string(), "-w", db});
    EXPECT_EQ(convert.status, 0);
    EXPECT_EQ(convert.err, "Unpasable IP address: 203.0.113.300\n" + Summary(3, 4, 5, db));
    Result lookup = Run({"-H", db, "192.0.2.7", "198.51.100.20", "198.51.100.21"});
    // The output is the same as for the original lists, so the carriage returns end up neither in
    // the times nor in the addresses.
    EXPECT_EQ(lookup.out, std::string(kNode7) + kNode20 + kNode21);
}

// TerminalStderr runs zbexit with standard error on a pseudo-terminal and
// returns what the terminal received (the line discipline turns "\n" into
// "\r\n").
std::string TerminalStderr(const std::vector<std::string> &args) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    // Without a pseudo-terminal the returned text can match no expectation, so the test fails
    // instead of hanging.
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return "no pseudo-terminal";
    std::string slave = ptsname(master);
    pid_t pid = fork();
    if (pid == 0) {
        // O_NOCTTY keeps the terminal from becoming the child's controlling terminal. 126 marks a
        // failed open, and 127 a failed exec.
        int errFd = open(slave.c_str(), O_RDWR | O_NOCTTY);
        int nullFd = open("/dev/null", O_RDWR);
        if (errFd < 0 || nullFd < 0) _exit(126);
        // Only standard error goes to the terminal. Input and output are /dev/null, so only the
        // spinner and the messages can appear there.
        dup2(nullFd, 0);
        dup2(nullFd, 1);
        dup2(errFd, 2);
        std::vector<char *> argv{const_cast<char *>(ZBEXIT_PATH)};
        for (const std::string &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
        argv.push_back(nullptr);
        execv(ZBEXIT_PATH, argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // The child has ended: read what is buffered, up to the end (EIO).
    fcntl(master, F_SETFL, O_NONBLOCK);
    std::string text;
    char chunk[4096];
    ssize_t got;
    while ((got = read(master, chunk, sizeof(chunk))) > 0) text.append(chunk, static_cast<size_t>(got));
    close(master);
    return text;
}

// Three lists give three spinner characters: |, / and -. A blank followed by a carriage return
// clears the last one before the summary.
TEST_F(ZbexitTest, SpinnerOnATerminalIsErasedBeforeTheSummary) {
    std::string db = (dir_ / "tor.zb").string();
    // One character per file, each followed by a return to the line start,
    // so that the message of the first file covers its character.
    EXPECT_EQ(TerminalStderr({"-d", kLists.string(), "-w", db}),
              "|\rUnpasable IP address: 203.0.113.300\r\n/\r-\r \r3 files read, 4 nodes, 5 intervals, database " + db +
                  "\r\n");
}

TEST_F(ZbexitTest, ConversionWritesTorDBInWorkingDirectory) {
    // The lambda is called at once to build options with the working directory. Without -w the
    // database is torDB.zb there.
    Result r = Run({"-d", kLists.string()}, [&] {
        RunOptions o;
        o.workDir = dir_;
        return o;
    }());
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(fs::is_regular_file(dir_ / "torDB.zb"));
}

TEST_F(ZbexitTest, EmptyDirectoryGivesEmptyDatabaseThatLoadsSilently) {
    fs::create_directories(dir_ / "lists" / "sub");
    std::ofstream(dir_ / "lists" / "sub" / "notes.txt") << "no exit list here\n";
    std::string db = (dir_ / "tor.zb").string();
    Result r = Run({"-d", (dir_ / "lists").string(), "-w", db});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    // The notes file counts as one file read but yields no node, so the warning appears and the
    // summary shows 1, 0, 0. The run still succeeds.
    EXPECT_EQ(r.err, "Warning: no exit list found below " + (dir_ / "lists").string() + ": the database is empty\n" +
                         Summary(1, 0, 0, db));
    // The empty database loads with nothing on standard error.
    Result lookup = Run({"-H", db, "192.0.2.7"});
    EXPECT_EQ(lookup.status, 0);
    EXPECT_EQ(lookup.out, "No tor exit node: 192.0.2.7\n");
    EXPECT_EQ(lookup.err, "");
}

TEST_F(ZbexitTest, UnreadableFileIsReportedAndTheRestConverted) {
    // Root ignores permission bits, so the unreadable file only fails for a run as nobody.
    if (!NobodyCanRunZbexit()) GTEST_SKIP() << "nobody cannot start " << ZBEXIT_PATH << " here";
    fs::path lists = dir_ / "lists";
    fs::create_directories(lists);
    for (const char *name : {"2024-01-15-13-00-00", "2024-01-15-14-00-00", "2024-01-20-09-00-00"}) {
        fs::copy_file(kLists / name, lists / name);
    }
    // The middle list gets no permission bits at all; the lists before and after it stay readable.
    fs::permissions(lists / "2024-01-15-14-00-00", fs::perms::none);
    fs::permissions(dir_, fs::perms::all);  // the unprivileged run writes the database here
    std::string db = (dir_ / "tor.zb").string();
    Result r = Run({"-d", lists.string(), "-w", db}, [] {
        RunOptions o;
        o.unprivileged = true;
        return o;
    }());
    // One unreadable list makes the exit status 1. The summary still counts the two lists read,
    // with 3 nodes and 4 intervals.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "Unpasable IP address: 203.0.113.300\n"
              "Can't read exit list " +
                  (lists / "2024-01-15-14-00-00").string() + ": Permission denied\n" + Summary(2, 3, 4, db));
    // The files before and after the unreadable one are in the database.
    Result lookup = Run({"-H", db, "192.0.2.7", "192.0.2.99", "198.51.100.20"});
    // Interval 0 of the kNode20 node now ends at 12:00:00 instead of 13:40:00, because the middle
    // list is missing.
    EXPECT_EQ(lookup.out, std::string(kNode7) + "No tor exit node: 192.0.2.99\n" +
                              "Node: 198.51.100.20, last published: 2024-01-20 08:00:00, intervals: 2\n"
                              " 0 first: 2024-01-15 11:00:00, last: 2024-01-15 12:00:00\n"
                              " 1 first: 2024-01-20 08:00:00, last: 2024-01-20 08:40:00\n");
}

TEST_F(ZbexitTest, UnreadableDirectoriesAreReportedAndTheRestConverted) {
    if (!NobodyCanRunZbexit()) GTEST_SKIP() << "nobody cannot start " << ZBEXIT_PATH << " here";
    // lists/a holds the first list, lists/b (unreadable) the second, lists/c the third.
    fs::path lists = dir_ / "lists";
    const char *names[] = {"2024-01-15-13-00-00", "2024-01-15-14-00-00", "2024-01-20-09-00-00"};
    const char *folders[] = {"a", "b", "c"};
    for (int i = 0; i < 3; i++) {
        fs::create_directories(lists / folders[i]);
        fs::copy_file(kLists / names[i], lists / folders[i] / names[i]);
    }
    // Only the owner write bit is left, so the run as nobody can neither list b nor enter it.
    fs::permissions(lists / "b", fs::perms::owner_write);
    // Open to all, so that the run as nobody can create tor.zb.
    fs::permissions(dir_, fs::perms::all);
    RunOptions unprivileged;
    unprivileged.unprivileged = true;
    std::string db = (dir_ / "tor.zb").string();
    Result r = Run({"-d", lists.string(), "-w", db}, unprivileged);
    // Status 1 because of the skipped directory, while a and c are still converted.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "Unpasable IP address: 203.0.113.300\n"
              "Can't read directory " +
                  (lists / "b").string() + ": Permission denied\n" + Summary(2, 3, 4, db));
    Result lookup = Run({"-H", db, "192.0.2.99", "198.51.100.20"});
    EXPECT_EQ(lookup.out,
              "No tor exit node: 192.0.2.99\n"
              "Node: 198.51.100.20, last published: 2024-01-20 08:00:00, intervals: 2\n"
              " 0 first: 2024-01-15 11:00:00, last: 2024-01-15 12:00:00\n"
              " 1 first: 2024-01-20 08:00:00, last: 2024-01-20 08:40:00\n");

    // The named directory itself unreadable: nothing converted, still a
    // database, and the failure shows.
    fs::path closed = lists / "b";
    std::string empty = (dir_ / "empty.zb").string();
    // With the named directory itself unreadable, zero files are read and the database is still
    // written, but the status is 1.
    Result top = Run({"-d", closed.string(), "-w", empty}, unprivileged);
    EXPECT_EQ(top.status, 1);
    EXPECT_EQ(top.err, "Can't read directory " + closed.string() + ": Permission denied\n" +
                           "Warning: no exit list found below " + closed.string() + ": the database is empty\n" +
                           Summary(0, 0, 0, empty));
    EXPECT_TRUE(fs::is_regular_file(empty));
}

TEST_F(ZbexitTest, UnwritableDatabaseFailsBeforeReadingTheLists) {
    if (!NobodyCanRunZbexit()) GTEST_SKIP() << "nobody cannot start " << ZBEXIT_PATH << " here";
    // No "Unpasable" message: the lists are not read at all.
    struct Case {
        std::string path;
        std::string reason;
    } cases[] = {
        {(dir_ / "no" / "tor.zb").string(), "No such file or directory"},
        {dir_.string(), "Is a directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        // These runs are as root, so only the path itself can fail: a missing parent directory, or
        // a directory where the file should be.
        Result r = Run({"-d", kLists.string(), "-w", c.path});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Can't write zembra tor DB " + c.path + ": " + c.reason + "\n");
    }

    // A database that cannot be replaced is left as it was.
    std::string db = MakeDatabase("tor.zb", {0xC0000207});
    std::string before = ReadFileText(db);
    fs::permissions(db, fs::perms::owner_read);
    fs::permissions(dir_, fs::perms::all);
    RunOptions unprivileged;
    unprivileged.unprivileged = true;
    Result r = Run({"-d", kLists.string(), "-w", db}, unprivileged);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Can't write zembra tor DB " + db + ": Permission denied\n");
    EXPECT_EQ(ReadFileText(db), before);
}

TEST_F(ZbexitTest, ArgumentLookups) {
    std::string db = MakeDatabase("tor.zb", {0xC0000207});
    Result r = Run({"-H", db, "192.0.2.7", "10.1.2.3", "1.2", "192.0.2.7"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, std::string(kNode7) + "No tor exit node: 10.1.2.3\n");  // printed before the bad one
    EXPECT_EQ(r.err, "Not a valid IPv4 or IPv6: 1.2\n");

    // Texts that look like an address but are none (leading zeros, empty
    // parts) are as invalid as any other: never a silently lost lookup.
    for (const char *bad : {"example.org", "192.0.2.07", "010.0.0.1", "1..2.3.4", "1.2.3.4.", "256.1.1.1"}) {
        SCOPED_TRACE(bad);
        Result invalid = Run({"-H", db, "10.1.2.3", bad, "192.0.2.7"});
        EXPECT_EQ(invalid.status, 1);
        EXPECT_EQ(invalid.out, "No tor exit node: 10.1.2.3\n");
        EXPECT_EQ(invalid.err, std::string("Not a valid IPv4 or IPv6: ") + bad + "\n");
    }
}

TEST_F(ZbexitTest, StandardInputLookups) {
    std::string db = MakeDatabase("tor.zb", {0xC0000207});
    // The length limit counts the newline. line1024 is 8 address bytes, 1015 blanks and the
    // newline, 1024 in all, and line1025 has one blank more. line1024Unterminated reaches 1024
    // bytes without a newline, and one more byte goes over the limit.
    std::string line1024 = "10.1.2.3" + std::string(1024 - 9, ' ') + "\n";
    std::string line1025 = "10.1.2.4" + std::string(1025 - 9, ' ') + "\n";
    std::string line1024Unterminated = "10.1.2.6" + std::string(1024 - 8, ' ');
    ASSERT_EQ(line1024.size(), 1024u);
    struct Case {
        const char *name;
        std::string input;
        int status;
        std::string out;
        std::string err;
    } cases[] = {
        {"token before a parenthesis", "192.0.2.7 (exit)\n", 0, kNode7, ""},
        {"address glued to a parenthesis is no token", "host (192.0.2.7) up\n", 0, "", ""},
        {"several tokens, blanks and tabs", "a 10.1.2.3\t192.0.2.7 300.1.1.1\n", 0,
         "No tor exit node: 10.1.2.3\n" + std::string(kNode7), ""},
        {"last line without newline", "10.1.2.3", 0, "No tor exit node: 10.1.2.3\n", ""},
        {"1024 bytes with newline", line1024, 0, "No tor exit node: 10.1.2.3\n", ""},
        {"1025 bytes are reported, the run goes on", "10.1.2.3\n" + line1025 + "10.1.2.5\n", 1,
         "No tor exit node: 10.1.2.3\nNo tor exit node: 10.1.2.5\n",
         "Line length error: line 2 is longer than 1024 bytes\n"},
        {"1024 bytes at the end without newline", line1024Unterminated, 0, "No tor exit node: 10.1.2.6\n", ""},
        {"1025 bytes at the end without newline", line1024Unterminated + "x", 1, "",
         "Line length error: line 1 is longer than 1024 bytes\n"},
        {"a megabyte line", std::string(1 << 20, '1') + "\n192.0.2.7\n", 1, kNode7,
         "Line length error: line 1 is longer than 1024 bytes\n"},
        {"near addresses are reported with their line, the rest looked up",
         "192.0.2.07 10.1.2.3\nx 010.0.0.1 1..2.3.4\n192.0.2.7\n", 1,
         "No tor exit node: 10.1.2.3\n" + std::string(kNode7),
         "Not a valid IPv4 or IPv6: 192.0.2.07 (line 1)\n"
         "Not a valid IPv4 or IPv6: 010.0.0.1 (line 2)\n"
         "Not a valid IPv4 or IPv6: 1..2.3.4 (line 2)\n"},
        {"empty input", "", 0, "", ""},
    };
    // Each case is a fresh run against the same database.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Result r = Run({"-H", db}, WithInput(c.input));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
    // Standard input that cannot be read (a directory) fails; it is no empty input.
    RunOptions unreadable;
    // Standard input is opened on the test directory, so the first read fails with EISDIR.
    unreadable.inputPath = dir_;
    Result r = Run({"-H", db}, unreadable);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Can't read standard input: Is a directory\n");
}

TEST_F(ZbexitTest, DatabasePathPrecedence) {
    std::string optionDb = MakeDatabase("option.zb", {0x0A000001});
    std::string envDb = MakeDatabase("env.zb", {0x0A000002});
    std::string confDb = MakeDatabase("conf.zb", {0x0A000003});
    fs::path conf = dir_ / "zembra.conf";
    // This configuration names confDb as path under [zembra.tordb]. confWithout lacks that key,
    // and broken does not parse.
    std::ofstream(conf) << "[zembra.tordb]\npath = \"" << confDb << "\"\n";
    fs::path confWithout = dir_ / "other.conf";
    std::ofstream(confWithout) << "[zembra]\nmaxworkers = 2\n";
    fs::path broken = dir_ / "broken.conf";
    std::ofstream(broken) << "[zembra\n";
    // One lookup line serves all cases. Each database holds one of the three addresses, so `found`
    // tells which database was loaded.
    const std::string lookup = "10.0.0.1 10.0.0.2 10.0.0.3\n";
    // Which database answered shows in which address is found.
    auto found = [](const Result &r) {
        for (const char *ip : {"10.0.0.1", "10.0.0.2", "10.0.0.3"}) {
            if (r.out.find(std::string("Node: ") + ip) != std::string::npos) return std::string(ip);
        }
        return std::string("none");
    };
    struct Case {
        const char *name;
        std::vector<std::string> args;
        Environment environment;
        int status;
        std::string found;
    } cases[] = {
        {"-H beats ZBTORDB and configuration",
         {"-H", optionDb},
         {{"ZBTORDB", envDb}, {"ZBCONF", conf.string()}},
         0,
         "10.0.0.1"},
        {"ZBTORDB beats configuration", {}, {{"ZBTORDB", envDb}, {"ZBCONF", conf.string()}}, 0, "10.0.0.2"},
        {"configuration tordb.path", {}, {{"ZBCONF", conf.string()}}, 0, "10.0.0.3"},
        {"empty ZBTORDB counts as unset", {}, {{"ZBTORDB", ""}, {"ZBCONF", conf.string()}}, 0, "10.0.0.3"},
        {"ZBTORDB set: a broken configuration is not read",
         {},
         {{"ZBTORDB", envDb}, {"ZBCONF", broken.string()}},
         0,
         "10.0.0.2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Result r = Run(c.args, WithInput(lookup, c.environment));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(found(r), c.found);
        // No case may print to standard error, neither with a broken configuration nor with an
        // empty ZBTORDB.
        EXPECT_EQ(r.err, "");
    }

    // A configuration without the tordb key gives the same message as no configuration at all.
    Result missing = Run({}, WithInput(lookup, {{"ZBCONF", confWithout.string()}}));
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, kMissingDatabase);

    // A configuration that cannot be parsed fails the run. Its message is not fixed here; the test
    // only checks that nothing is looked up.
    Result unreadable = Run({}, WithInput(lookup, {{"ZBCONF", broken.string()}}));
    EXPECT_EQ(unreadable.status, 1);
    EXPECT_EQ(unreadable.out.find("Node:"), std::string::npos);

    // The expectation holds only when that file is absent, so the case runs only then.
    if (!fs::exists("/usr/local/etc/zembra.conf")) {
        Result none = Run({}, WithInput(lookup));
        EXPECT_EQ(none.status, 1);
        EXPECT_EQ(none.err, kMissingDatabase);
    }

    fs::path notADatabase = dir_ / "text.zb";
    std::ofstream(notADatabase) << "not a container file\n";
    // A file that exists but is no database fails at load. find allows other text around the
    // message.
    Result bad = Run({"-H", notADatabase.string(), "10.0.0.1"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("Failed to load zembra tor DB\n"), std::string::npos);
}

}  // namespace
