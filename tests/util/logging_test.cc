/*
 * Tests the logging layer. InitLog picks standard error or syslog output and a verbosity level,
 * the Log calls filter messages by that level, and ParseVerbose checks a verbosity argument.
 * zb::SetSyslogSink swaps the real syslog calls for a recording sink. The sink stores the open
 * arguments, each message with its priority, and the number of closes in globals that SetUp
 * resets. Each test starts in standard-error mode at verbosity 1.
 */
#include <gtest/gtest.h>
#include <syslog.h>
#include <zembra/util.h>

#include <string>
#include <vector>

#include "common/log_internal.h"

namespace {

struct SyslogRecord {
    int priority;
    std::string message;
};
std::vector<SyslogRecord> syslogRecords;
std::string openedIdent;
int openedOption = -1;
int openedFacility = -1;
int closeCount = 0;

// The three lambdas fill the sink's open, log and close entries in that order.
const zb::SyslogSink kRecordingSink = {
    [](const char *ident, int option, int facility) {
        openedIdent = ident;
        openedOption = option;
        openedFacility = facility;
    },
    [](int priority, const char *message) {
        syslogRecords.push_back({priority, message});
    },
    [] { closeCount++; },
};

class LoggingTest : public ::testing::Test {
   protected:
    void SetUp() override {
        syslogRecords.clear();
        openedIdent.clear();
        openedOption = openedFacility = -1;
        closeCount = 0;
        zb::SetSyslogSink(&kRecordingSink);
        // Verbosity 1 is the starting level: errors and info messages are written, verbose
        // messages are not.
        InitLog(0, "test", nullptr, 1);
    }
    void TearDown() override {
        // Returns to standard-error mode at level 1 before the sink is removed, so the next test
        // starts from the same state.
        InitLog(0, "test", nullptr, 1);
        zb::SetSyslogSink(nullptr);
    }
    // Runs `action` and returns what it wrote to standard error.
    template <typename F>
    std::string Stderr(F action) {
        ::testing::internal::CaptureStderr();
        action();
        return ::testing::internal::GetCapturedStderr();
    }
};

TEST_F(LoggingTest, DefaultsWriteErrorsAndInfoButNotVerbose) {
    EXPECT_EQ(Stderr([] { LogError("x %d", 5); }), "x 5\n");
    EXPECT_EQ(Stderr([] { LogInfo("info"); }), "info\n");
    EXPECT_EQ(Stderr([] { LogVerbose("verbose"); }), "");
}

TEST_F(LoggingTest, VerbosityZeroSilencesInfoAndInitLogItself) {
    // On success InitLog returns 1, and at verbosity 0 it does not even print its level
    // announcement.
    EXPECT_EQ(Stderr([] { EXPECT_EQ(InitLog(0, "prog", nullptr, 0), 1); }), "");
    EXPECT_EQ(Stderr([] { LogInfo("info"); }), "");
    EXPECT_EQ(Stderr([] { LogError("still"); }), "still\n");
}

TEST_F(LoggingTest, VerbosityTwoEnablesVerboseAndAnnouncesLevel) {
    EXPECT_EQ(Stderr([] { InitLog(0, "prog", nullptr, 2); }), "Verbose log level: 2\n");
    EXPECT_EQ(Stderr([] { LogVerbose("v %s", "on"); }), "v on\n");
}

TEST_F(LoggingTest, SyslogModeUsesIdentityFacilityAndPriorities) {
    // The ident is cut to the base name "prog". LOCAL3 maps to 152, which is LOG_LOCAL3 in
    // syslog.h. The level announcement goes to syslog at LOG_INFO, and nothing goes to standard
    // error.
    EXPECT_EQ(Stderr([] { EXPECT_EQ(InitLog(1, "/usr/bin/prog", "LOCAL3", 2), 1); }), "");
    EXPECT_EQ(openedIdent, "prog");
    EXPECT_EQ(openedFacility, 152);
    EXPECT_EQ(openedOption, LOG_CONS | LOG_PID);
    ASSERT_EQ(syslogRecords.size(), 1u);
    EXPECT_EQ(syslogRecords[0].priority, LOG_INFO);
    EXPECT_EQ(syslogRecords[0].message, "Verbose log level: 2");
    LogError("bad");
    // Verbose messages are sent at LOG_INFO, the same priority as info messages.
    LogVerbose("detail");
    ASSERT_EQ(syslogRecords.size(), 3u);
    EXPECT_EQ(syslogRecords[1].priority, LOG_ERR);
    EXPECT_EQ(syslogRecords[2].priority, LOG_INFO);
    EndLog();
    EXPECT_EQ(closeCount, 1);
}

// Unlike standard-error mode, syslog mode keeps info messages at verbosity 0. The lower-case
// facility name "daemon" is also accepted.
TEST_F(LoggingTest, SyslogInfoIsWrittenEvenAtVerbosityZeroButVerboseIsNot) {
    InitLog(1, "prog", "daemon", 0);
    LogInfo("info");
    LogVerbose("verbose");
    ASSERT_EQ(syslogRecords.size(), 1u);
    EXPECT_EQ(syslogRecords[0].message, "info");
    EndLog();
}

TEST_F(LoggingTest, RejectsUnknownAndOverlongFacilities) {
    struct Case {
        const char *facility;
        const char *expected;
    };
    // A 33-character name is refused, and the error message repeats the full name.
    const std::string longName(33, 'a');
    const Case cases[] = {
        {"local8", "Invalid syslog facility name 'local8'!\n"},
        {longName.c_str(), nullptr},
        {nullptr, "Invalid syslog facility name '(none)'!\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.facility ? c.facility : "(null)");
        std::string out = Stderr([&] { EXPECT_EQ(InitLog(1, "prog", c.facility, 1), 0); });
        std::string expected = c.expected ? c.expected : "Invalid syslog facility name '" + longName + "'!\n";
        EXPECT_EQ(out, expected);
        // A failed InitLog returns 0, keeps verbosity 1 and never opens the sink. A null name is
        // printed as "(none)".
        EXPECT_EQ(zb::LogVerbosity(), 1);
        EXPECT_TRUE(syslogRecords.empty());
        EXPECT_EQ(openedFacility, -1);
    }
}

TEST_F(LoggingTest, LongMessagesAreCutTo510Characters) {
    std::string message(600, 'm');
    // A 600-character message comes out as 510 characters followed by the newline.
    EXPECT_EQ(Stderr([&] { LogError("%s", message.c_str()); }), std::string(510, 'm') + "\n");
}

TEST(ParseVerboseTest, Table) {
    struct Case {
        int current;
        const char *arg;
        int result;
        const char *output;
    };
    // A current value of -1 means no level has been set. Errors return -2 and print their message
    // on standard output. The digits 0 to 4 are accepted, and 7 gets the range message. 12,
    // letters and the empty string get the invalid-level message. A level that is already set, or
    // a missing argument, is refused too.
    const Case cases[] = {
        {-1, "3", 3, ""},
        {-1, "0", 0, ""},
        {-1, "4", 4, ""},
        {-1, "12", -2, "Invalid verbose level: 12\n"},
        {-1, "a", -2, "Invalid verbose level: a\n"},
        {-1, "", -2, "Invalid verbose level: \n"},
        {-1, "7", -2, "Verbose log level allowed between 0..4\n"},
        {2, "1", -2, "Verbose log level already set to 2\n"},
        {-1, nullptr, -2, "Verbose argument requires a number\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arg ? c.arg : "(null)");
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(ParseVerbose(c.current, c.arg), c.result);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.output);
    }
}

}  // namespace
