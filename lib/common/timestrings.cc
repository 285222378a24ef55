// Conversions between the system's time values and local-time text.

#include <zembra/util.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "common/log_internal.h"

namespace zb {
namespace {

// check_number: `field` consists of exactly `digits` decimal digits.
// Logs which rule it breaks.
int check_number(const std::string &field, size_t digits) {
    // Characters are checked before the length, so "2a" reports the bad character rather than the
    // wrong size. An empty field passes the loop but fails the length test for every digit count
    // in use here (2, 3 or 4). The result is 1 or 0 so that callers can stop at the first failure.
    for (char c : field) {
        if (c < '0' || c > '9') {
            LogError("Time format error at '%s': unexpected character: '%c'.\n", field.c_str(), c);
            return 0;
        }
    }
    if (field.size() != digits) {
        LogError("Time format error: '%s' unexpected.\n", field.c_str());
        return 0;
    }
    return 1;
}

// Splits the next field off `rest`: up to `separator` (consumed) or the end.
std::string NextField(std::string &rest, char separator) {
    // Without the separator, find gives npos, so the whole rest becomes the field and rest becomes
    // empty, which ends the caller's loop. Example: rest "2024-05-17" with '-' yields "2024" and
    // leaves "05-17".
    size_t end = rest.find(separator);
    std::string field = rest.substr(0, end);
    rest = end == std::string::npos ? std::string() : rest.substr(end + 1);
    return field;
}

// The day ends at the first character that is not a digit, whatever it is.
std::string NextDayField(std::string &rest) {
    // Scanning digits instead of searching for a fixed separator lets "17T10:00" and "17 10:00"
    // both split after "17". The single character after the digits is dropped, so both leave
    // "10:00".
    size_t end = 0;
    while (end < rest.size() && rest[end] >= '0' && rest[end] <= '9') end++;
    std::string field = rest.substr(0, end);
    rest = end < rest.size() ? rest.substr(end + 1) : std::string();
    return field;
}

// FieldRule describes how ParseTime8601 cuts and checks one field: what ends the field, its exact
// digit count and its inclusive value range.
struct FieldRule {
    char separator;  // 0: the day rule (any non-digit)
    size_t digits;
    int min;
    int max;
    const char *name;  // for the range message
};

// Rows are in field order and share their index with values[] in ParseTime8601. Seconds end at
// '.', which leaves the milliseconds in rest for the check after the loop.
constexpr FieldRule kRules[] = {
    {'-', 4, 1970, 2038, "Year"}, {'-', 2, 1, 12, "Month"},  {0, 2, 1, 31, "Day"},
    {':', 2, 0, 23, "Hour"},      {':', 2, 0, 59, "Minute"}, {'.', 2, 0, 59, "Seconds"},
};

}  // namespace
}  // namespace zb

uint64_t ParseTime8601(const char *text) {
    // A null text is treated as empty, so it fails the length test below and is logged.
    if (text == nullptr) text = "";
    std::string rest(text);
    for (char &c : rest) {
        if (c == '/') c = '-';
    }
    // Text of three characters or fewer is refused before splitting, so a four-digit year alone is
    // the shortest accepted input.
    if (rest.size() <= 3) {
        LogError("Not a date/time string: %s", rest.c_str());
        return 0;
    }

    // year, month, day, hour, minute, second; month and day default to 1.
    int values[6] = {0, 1, 1, 0, 0, 0};
    int msec = 0;
    size_t field = 0;
    // Fields are read left to right until six are done or the text runs out. "2024-05" therefore
    // gives May 1st, 00:00:00, using the defaults in values.
    for (; field < 6 && !rest.empty(); field++) {
        const zb::FieldRule &rule = zb::kRules[field];
        std::string text_field = rule.separator ? zb::NextField(rest, rule.separator) : zb::NextDayField(rest);
        if (!zb::check_number(text_field, rule.digits)) return 0;
        int value = atoi(text_field.c_str());
        if (value < rule.min || value > rule.max) {
            LogError("%s out of range: '%i'\n", rule.name, value);
            return 0;
        }
        values[field] = value;
    }
    // Leftover text counts as milliseconds only after all six fields, and it must be exactly three
    // digits: "2024-05-17T10:30:45.250" gives msec 250.
    if (field == 6 && !rest.empty()) {
        if (!zb::check_number(rest, 3)) return 0;
        msec = atoi(rest.c_str());
    }

    struct tm when {};
    when.tm_year = values[0] - 1900;
    when.tm_mon = values[1] - 1;
    when.tm_mday = values[2];
    when.tm_hour = values[3];
    when.tm_min = values[4];
    when.tm_sec = values[5];
    // With tm_isdst -1, mktime decides daylight saving time for the local zone itself.
    when.tm_isdst = -1;
    time_t seconds = mktime(&when);
    if (seconds == static_cast<time_t>(-1)) return 0;
    // Example: seconds 1700000000 and msec 250 give 1700000000250.
    return static_cast<uint64_t>(seconds) * 1000 + static_cast<uint64_t>(msec);
}

// The text splits at its first '-', so dates in a frame must use '/' as separator.
// "2024/05/17-2024/05/18" splits into two dates, while "2024-05-17-..." would be cut after "2024".
uint64_t *ScanTimeFrame(char *text) {
    const char *shown = text ? text : "NullString";
    if (text == nullptr || strlen(text) <= 3) {
        LogError("Time string format error '%s'", shown);
        return nullptr;
    }
    // calloc zeroes the pair, so frame[1] stays 0 when no end is given.
    auto *frame = static_cast<uint64_t *>(calloc(2, sizeof(uint64_t)));
    if (frame == nullptr) {
        ZB_LOG_SYSERR("calloc", "util");
        return nullptr;
    }
    char *dash = strchr(text, '-');
    if (dash != nullptr) {
        *dash = '\0';
        frame[0] = ParseTime8601(text);
        frame[1] = ParseTime8601(dash + 1);
        // ParseTime8601 signals errors with 0, so a failure of either half frees the pair and
        // gives NULL.
        if (frame[0] == 0 || frame[1] == 0) {
            free(frame);
            return nullptr;
        }
    } else {
        frame[0] = ParseTime8601(text);
        if (frame[0] == 0) {
            free(frame);
            return nullptr;
        }
    }
    return frame;
}

char *TimeString(uint64_t msecFirst, uint64_t msecLast) {
    // The static buffer is overwritten by every call, so two results cannot be used in the same
    // expression.
    static char datestr[255];
    if (msecFirst == 0) {
        snprintf(datestr, sizeof(datestr), "Time Window unknown");
        return datestr;
    }
    char first[64], last[64];
    // Whole seconds go to localtime_r, and the remainder is printed as three-digit milliseconds:
    // 1700000000250 gives "....250".
    time_t secFirst = static_cast<time_t>(msecFirst / 1000);
    time_t secLast = static_cast<time_t>(msecLast / 1000);
    struct tm tmFirst {
    }, tmLast{};
    if (localtime_r(&secFirst, &tmFirst) == nullptr || localtime_r(&secLast, &tmLast) == nullptr) {
        ZB_LOG_SYSERR("localtime_r", "util");
        snprintf(datestr, sizeof(datestr), "0000-00-00 00:00:00");
        return datestr;
    }
    strftime(first, sizeof(first), "%Y-%m-%d %H:%M:%S", &tmFirst);
    strftime(last, sizeof(last), "%Y-%m-%d %H:%M:%S", &tmLast);
    snprintf(datestr, 254, "%s.%03d - %s.%03d", first, static_cast<int>(msecFirst % 1000), last,
             static_cast<int>(msecLast % 1000));
    return datestr;
}

char *UNIX2ISO(time_t seconds) {
    static char timestring[32];
    struct tm when {};
    // On failure the empty string is returned, so callers always get a terminated string.
    if (localtime_r(&seconds, &when) == nullptr) {
        ZB_LOG_SYSERR("localtime_r", "util");
        timestring[0] = '\0';
        return timestring;
    }
    // The 14 digits are the YYYYMMDDhhmmss form that ISO2UNIX reads back.
    snprintf(timestring, 31, "%4i%02i%02i%02i%02i%02i", when.tm_year + 1900, when.tm_mon + 1, when.tm_mday,
             when.tm_hour, when.tm_min, when.tm_sec);
    return timestring;
}

time_t ISO2UNIX(const char *text) {
    if (text == nullptr) {
        LogError("NULL time string");
        return -1;
    }
    size_t length = strlen(text);
    // Only 12 or 14 digits are accepted; with 12 the seconds are 0.
    if (length != 12 && length != 14) {
        LogError("Wrong time format '%s'", text);
        return -1;
    }
    for (size_t i = 0; i < length; i++) {
        if (text[i] < '0' || text[i] > '9') {
            LogError("Invalid character in time string '%s'", text);
            return -1;
        }
    }
    // number reads `digits` decimal digits starting at offset `at`. Example: "202405171030" gives
    // 2024, 05, 17, 10, 30, so tm_mon is 4.
    auto number = [text](size_t at, size_t digits) {
        int value = 0;
        for (size_t i = at; i < at + digits; i++) value = value * 10 + (text[i] - '0');
        return value;
    };
    struct tm when {};
    when.tm_year = number(0, 4) - 1900;
    when.tm_mon = number(4, 2) - 1;
    when.tm_mday = number(6, 2);
    when.tm_hour = number(8, 2);
    when.tm_min = number(10, 2);
    when.tm_sec = length == 14 ? number(12, 2) : 0;
    when.tm_isdst = -1;
    // Second 60 admits a leap second.
    if (when.tm_mon < 0 || when.tm_mon > 11 || when.tm_mday < 1 || when.tm_mday > 31 || when.tm_hour > 23 ||
        when.tm_min > 59 || when.tm_sec > 60) {
        LogError("Out-of-range values in '%s'", text);
        return -1;
    }
    // tm_isdst -1 above lets mktime choose daylight saving time; its -1 result is the only failure
    // it reports.
    time_t seconds = mktime(&when);
    if (seconds == static_cast<time_t>(-1)) {
        LogError("Failed to convert string '%s'", text);
        return -1;
    }
    return seconds;
}

uint64_t getTick(void) {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    // CLOCK_REALTIME follows changes to the system clock, so differences between ticks may jump.
    // Nanoseconds are truncated to whole milliseconds.
    return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

char *DurationString(uint64_t msec) {
    static char duration[128];
    constexpr uint64_t kMsecPerDay = 86400000;
    // Example: 90061001 ms is 1 day with rest 3661001, giving " 1d 01:01:01.001".
    int days = static_cast<int>(msec / kMsecPerDay);
    uint64_t rest = msec % kMsecPerDay;
    int hours = static_cast<int>(rest / 3600000);
    int minutes = static_cast<int>(rest / 60000 % 60);
    int seconds = static_cast<int>(rest / 1000 % 60);
    int millis = static_cast<int>(rest % 1000);
    if (days > 0) {
        snprintf(duration, sizeof(duration), "%2dd %02d:%02d:%02d.%03d", days, hours, minutes, seconds, millis);
    } else {
        // Four spaces stand in for the "%2dd " part, so results with and without days line up.
        snprintf(duration, sizeof(duration), "    %02d:%02d:%02d.%03d", hours, minutes, seconds, millis);
    }
    return duration;
}
