/*
 * Pins down the util library's time-string helpers: parsing dates into milliseconds, parsing
 * start-end windows, formatting windows, durations and compact ISO stamps, and the tick clock.
 * Expected values come from mktime through Local, so each parameterised test checks that parser
 * and formatter work in local time under the zone SetUp installed. Rejections are checked by
 * capturing standard error around the call and comparing the whole text, so wording and trailing
 * newlines are part of what is tested. SetUp must run before Local, because both depend on the TZ
 * value set for the process.
 */
#include <gtest/gtest.h>
#include <zembra/util.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

// Each suite runs in a fixed zone: UTC, and Berlin with daylight saving.
class TimeZoneTest : public ::testing::TestWithParam<const char *> {
   protected:
    // Overwrite flag 1 replaces the zone left by the previous instance. tzset is needed because
    // setting TZ alone does not refresh the C library's cached zone, and both mktime and the code
    // under test read that cache.
    void SetUp() override {
        setenv("TZ", GetParam(), 1);
        tzset();
    }
    // The local time as seconds, computed independently with mktime.
    static time_t Local(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
        // Zero-initialised so that fields not set below hold no leftover values.
        struct tm when {};
        when.tm_year = year - 1900;
        when.tm_mon = month - 1;
        when.tm_mday = day;
        when.tm_hour = hour;
        when.tm_min = minute;
        when.tm_sec = second;
        // -1 lets mktime work out whether daylight saving applies on that day, so summer and
        // winter dates in Berlin each get their own offset.
        when.tm_isdst = -1;
        return mktime(&when);
    }
    // Hands back ParseTime8601's value through result and returns what it printed, so one call can
    // be checked for both the message and the zero result.
    static std::string Stderr(uint64_t &result, const char *text) {
        ::testing::internal::CaptureStderr();
        result = ParseTime8601(text);
        return ::testing::internal::GetCapturedStderr();
    }
};

// The name generator keeps the first three characters, giving the instances UTC and Eur. gtest
// accepts only alphanumeric parameter names, which the slash in Europe/Berlin would break.
INSTANTIATE_TEST_SUITE_P(Zones, TimeZoneTest, ::testing::Values("UTC", "Europe/Berlin"),
                         [](const auto &param) { return std::string(param.param).substr(0, 3); });

// Each accepted form, from a bare year down to milliseconds, must give local seconds times 1000
// plus the fraction. Missing parts default to the first month, the first day and midnight.
TEST_P(TimeZoneTest, ParseTime8601AcceptsEveryGranularity) {
    struct Case {
        const char *text;
        time_t seconds;
        uint64_t msec;
    };
    // Separators vary on purpose: '-' or '/' between date parts, and 'T', a space or '.' before
    // the time.
    const Case cases[] = {
        {"2024", Local(2024, 1, 1), 0},
        {"2024/05", Local(2024, 5, 1), 0},
        {"2024-05-01", Local(2024, 5, 1), 0},
        {"2024-05-01T12", Local(2024, 5, 1, 12), 0},
        {"2024-05-01T12:30", Local(2024, 5, 1, 12, 30), 0},
        {"2024-05-01T12:30:45", Local(2024, 5, 1, 12, 30, 45), 0},
        {"2024-05-01 12:30:45.123", Local(2024, 5, 1, 12, 30, 45), 123},
        {"2024/05/01T12:30:45.123", Local(2024, 5, 1, 12, 30, 45), 123},
        {"2024/05/01.12:00", Local(2024, 5, 1, 12), 0},
        {"2024-02-30", Local(2024, 3, 1), 0},  // normalised by the calendar
        {"2024-01-15T03:00", Local(2024, 1, 15, 3), 0},
    };
    for (const Case &c : cases) {
        // All cases share one EXPECT, so the trace labels any failure with its input text.
        SCOPED_TRACE(c.text);
        // The cast to uint64_t comes before the multiply, so the arithmetic is 64-bit. Example:
        // the '.123' case expects Local(...) * 1000 + 123.
        EXPECT_EQ(ParseTime8601(c.text), static_cast<uint64_t>(c.seconds) * 1000 + c.msec);
    }
}

// Every rejection must return 0 and print exactly the given text. Years on both sides of the
// accepted span fail, a one-digit fraction or month is a format error, and hour 24, minute 60 and
// second 60 are out of range.
TEST_P(TimeZoneTest, ParseTime8601RejectsWithMessage) {
    struct Case {
        const char *text;
        const char *message;
    };
    const Case cases[] = {
        {"1969", "Year out of range: '1969'\n\n"},
        {"2039", "Year out of range: '2039'\n\n"},
        {"2024-13", "Month out of range: '13'\n\n"},
        {"2024-05-32", "Day out of range: '32'\n\n"},
        {"2024-05-01T24", "Hour out of range: '24'\n\n"},
        {"2024-05-01T12:60", "Minute out of range: '60'\n\n"},
        {"2024-05-01T12:30:60", "Seconds out of range: '60'\n\n"},
        {"2024-05-01T12:30:45.5", "Time format error: '5' unexpected.\n\n"},
        {"2024-5-01", "Time format error: '5' unexpected.\n\n"},
        {"2024-0x", "Time format error at '0x': unexpected character: 'x'.\n\n"},
        {"202", "Not a date/time string: 202\n"},
        {"24-05", "Time format error: '24' unexpected.\n\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // Starts at 1 so the check for 0 shows that the parser really cleared it.
        uint64_t result = 1;
        EXPECT_EQ(Stderr(result, c.text), c.message);
        EXPECT_EQ(result, 0u);
    }
}

// ScanTimeFrame returns a heap array of two millisecond values that the caller frees. The end is
// left 0 when the text has no second part.
TEST_P(TimeZoneTest, ScanTimeFrame) {
    char window[] = "2024/05/01-2024/05/02";
    uint64_t *frame = ScanTimeFrame(window);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame[0], static_cast<uint64_t>(Local(2024, 5, 1)) * 1000);
    EXPECT_EQ(frame[1], static_cast<uint64_t>(Local(2024, 5, 2)) * 1000);
    free(frame);

    char start[] = "2024/05/01.12:00";
    frame = ScanTimeFrame(start);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame[0], static_cast<uint64_t>(Local(2024, 5, 1, 12)) * 1000);
    EXPECT_EQ(frame[1], 0u);
    free(frame);

    ::testing::internal::CaptureStderr();
    char dashed[] = "2024-05-01";  // cut at the first '-': "05-01" is no year
    EXPECT_EQ(ScanTimeFrame(dashed), nullptr);
    char tiny[] = "abc";
    EXPECT_EQ(ScanTimeFrame(tiny), nullptr);
    EXPECT_EQ(ScanTimeFrame(nullptr), nullptr);
    std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("Time string format error 'abc'"), std::string::npos);
    EXPECT_NE(errors.find("Time string format error 'NullString'"), std::string::npos);
}

// Milliseconds are zero-padded to three digits, so 7 prints as .007. A first value of 0 gives the
// unknown-window text whatever the last value is.
TEST_P(TimeZoneTest, TimeStringFormatsLocalWindow) {
    uint64_t first = static_cast<uint64_t>(Local(2024, 5, 1, 12, 30, 45)) * 1000 + 7;
    uint64_t last = static_cast<uint64_t>(Local(2024, 5, 2, 0, 0, 1)) * 1000 + 999;
    EXPECT_STREQ(TimeString(first, last), "2024-05-01 12:30:45.007 - 2024-05-02 00:00:01.999");
    EXPECT_STREQ(TimeString(0, last), "Time Window unknown");
}

// UNIX2ISO writes a 14-digit local stamp and ISO2UNIX reads it back. ISO2UNIX also accepts the
// 12-digit form without seconds, which gives second 0.
TEST_P(TimeZoneTest, Unix2IsoAndBack) {
    time_t when = Local(2024, 5, 1, 12, 30, 45);
    EXPECT_STREQ(UNIX2ISO(when), "20240501123045");
    EXPECT_EQ(ISO2UNIX("20240501123045"), when);
    EXPECT_EQ(ISO2UNIX("202405011230"), Local(2024, 5, 1, 12, 30));
    EXPECT_NE(ISO2UNIX("20240501123060"), -1);  // a leap second is admitted
}

// ISO2UNIX takes only 12 or 14 digits. Other lengths, month 13 or 0, hour 24, second 61 and
// non-digits all return -1 with one line on standard error, and a null string has its own message.
TEST_P(TimeZoneTest, Iso2UnixRejects) {
    struct Case {
        const char *text;
        const char *message;
    };
    const Case cases[] = {
        {nullptr, "NULL time string\n"},
        {"2024050112", "Wrong time format '2024050112'\n"},
        {"2024050112301", "Wrong time format '2024050112301'\n"},
        {"20240501123061", "Out-of-range values in '20240501123061'\n"},
        {"202413011230", "Out-of-range values in '202413011230'\n"},
        {"202400011230", "Out-of-range values in '202400011230'\n"},
        {"202405002430", "Out-of-range values in '202405002430'\n"},
        {"2024050112a0", "Invalid character in time string '2024050112a0'\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(ISO2UNIX(c.text), -1);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.message);
    }
}

// The output is always 16 characters: a two-wide day field, blank when zero, then hh:mm:ss.mmm.
// Example: 90061001 ms = 86400000 + 3600000 + 60000 + 1000 + 1, which prints as ' 1d
// 01:01:01.001'.
TEST(DurationStringTest, Table) {
    struct Case {
        uint64_t msec;
        const char *text;
    };
    const Case cases[] = {
        {0, "    00:00:00.000"},
        {61001, "    00:01:01.001"},
        {90061001, " 1d 01:01:01.001"},
        {86399999, "    23:59:59.999"},
        {99ull * 86400000 + 1, "99d 00:00:00.001"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.msec);
        EXPECT_STREQ(DurationString(c.msec), c.text);
    }
}

// getTick must fall within a second of time() times 1000, read both before and after the call, so
// it counts milliseconds of wall-clock time.
TEST(GetTickTest, FollowsTheRealTimeClock) {
    uint64_t before = static_cast<uint64_t>(time(nullptr)) * 1000;
    uint64_t tick = getTick();
    EXPECT_GE(tick + 1000, before);
    EXPECT_LE(tick, static_cast<uint64_t>(time(nullptr)) * 1000 + 1000);
}

}  // namespace
