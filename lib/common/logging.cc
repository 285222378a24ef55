// Logging and verbosity: one destination (standard error or the system log)
// and one verbosity level for the whole process, both set by InitLog before
// any thread starts and only read afterwards.

#include <strings.h>
#include <syslog.h>
#include <zembra/util.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/log_internal.h"

namespace zb {
namespace {

bool use_syslog = false;
int verbose = 1;
const SyslogSink *syslogSink = nullptr;

struct Facility {
    const char *name;
    int code;
};

// The facility numbers of the platform's system log (facility number * 8);
// "mark" is its internal mark facility.
constexpr Facility facilitynames[] = {
    {"auth", 32},      {"authpriv", 80}, {"console", 112}, {"cron", 72},    {"daemon", 24},  {"ftp", 88},
    {"kern", 0},       {"lpr", 48},      {"mail", 16},     {"mark", 192},   {"news", 56},    {"ntp", 96},
    {"security", 104}, {"syslog", 40},   {"user", 8},      {"uucp", 64},    {"local0", 128}, {"local1", 136},
    {"local2", 144},   {"local3", 152},  {"local4", 160},  {"local5", 168}, {"local6", 176}, {"local7", 184},
};

// The longest facility name we look up; anything longer cannot match.
constexpr size_t kMaxFacilityLength = 32;

int FindFacility(const char *name) {
    for (const auto &facility : facilitynames) {
        if (strcasecmp(facility.name, name) == 0) return facility.code;
    }
    return -1;
}

void OpenSyslog(const char *ident, int option, int facility) {
    if (syslogSink != nullptr) {
        syslogSink->open(ident, option, facility);
    } else {
        openlog(ident, option, facility);
    }
}

void WriteSyslog(int priority, const char *message) {
    if (syslogSink != nullptr) {
        syslogSink->write(priority, message);
    } else {
        syslog(priority, "%s", message);
    }
}

void CloseSyslog() {
    if (syslogSink != nullptr) {
        syslogSink->close();
    } else {
        closelog();
    }
}

// One formatted message per call and one output call per line, so that
// messages of several threads do not mix within a line.
ZB_PRINTF(4, 0) void Emit(bool toSyslog, int priority, bool toStderr, const char *format, va_list args) {
    if (!toSyslog && !toStderr) return;
    char message[ZB_LOG_BUFFER_SIZE];
    vsnprintf(message, ZB_LOG_BUFFER_SIZE - 1, format, args);
    if (toSyslog) {
        WriteSyslog(priority, message);
    } else {
        fprintf(stderr, "%s\n", message);
    }
}

}  // namespace

void SetSyslogSink(const SyslogSink *sink) { syslogSink = sink; }

int LogVerbosity() { return verbose; }

}  // namespace zb

using zb::use_syslog;
using zb::verbose;

int InitLog(int want_syslog, const char *name, const char *facility, int level) {
    verbose = level < 0 ? 1 : level;
    if (want_syslog == 0) {
        use_syslog = false;
    } else {
        if (facility == nullptr || strlen(facility) > zb::kMaxFacilityLength) {
            fprintf(stderr, "Invalid syslog facility name '%s'!\n", facility ? facility : "(none)");
            return 0;
        }
        int code = zb::FindFacility(facility);
        if (code < 0) {
            fprintf(stderr, "Invalid syslog facility name '%s'!\n", facility);
            return 0;
        }
        const char *ident = name ? name : "";
        const char *slash = strrchr(ident, '/');
        if (slash != nullptr) ident = slash + 1;
        zb::OpenSyslog(ident, LOG_CONS | LOG_PID, code);
        use_syslog = true;
    }
    if (verbose != 0) LogInfo("Verbose log level: %u", static_cast<unsigned>(verbose));
    return 1;
}

void EndLog(void) {
    if (use_syslog) zb::CloseSyslog();
}

void LogError(const char *format, ...) {
    va_list args;
    va_start(args, format);
    zb::Emit(use_syslog, LOG_ERR, true, format, args);
    va_end(args);
}

void LogInfo(const char *format, ...) {
    va_list args;
    va_start(args, format);
    zb::Emit(use_syslog, LOG_INFO, verbose != 0, format, args);
    va_end(args);
}

void LogVerbose(const char *format, ...) {
    va_list args;
    va_start(args, format);
    zb::Emit(use_syslog && verbose >= 2, LOG_INFO, verbose >= 2, format, args);
    va_end(args);
}

int ParseVerbose(int current, const char *arg) {
    // The highest level any program distinguishes.
    constexpr int kMaxVerbose = 4;
    if (current >= 0) {
        printf("Verbose log level already set to %d\n", current);
        return -2;
    }
    if (arg == nullptr) {
        printf("Verbose argument requires a number\n");
        return -2;
    }
    if (strlen(arg) != 1 || arg[0] < '0' || arg[0] > '9') {
        printf("Invalid verbose level: %s\n", arg);
        return -2;
    }
    int level = arg[0] - '0';
    if (level > kMaxVerbose) {
        printf("Verbose log level allowed between 0..%d\n", kMaxVerbose);
        return -2;
    }
    return level;
}
