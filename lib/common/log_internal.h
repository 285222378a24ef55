// Internal logging helpers shared by both libraries (not installed).
#ifndef ZB_LOG_INTERNAL_H
#define ZB_LOG_INTERNAL_H

#include <zembra/util.h>

#include <cerrno>
#include <cstring>

namespace zb {

// LogSysError logs a failed system or library call in the one pattern the
// whole toolkit uses: "<call>() error in <unit> line <line>: <error text>".
// `unit` is the source unit without extension ("zbfile", "util", "queue").
// Inline, so that each library has its own copy and none exports it.
inline void LogSysError(const char *call, const char *unit, int line, int error) {
    LogError("%s() error in %s line %d: %s", call, unit, line, std::strerror(error));
}

// The system-log calls. Tests install their own to observe the syslog path;
// nullptr restores openlog(), syslog() and closelog().
struct SyslogSink {
    void (*open)(const char *ident, int option, int facility);
    void (*write)(int priority, const char *message);
    void (*close)();
};
void SetSyslogSink(const SyslogSink *sink);

// The process-wide verbosity set by InitLog (default 1).
int LogVerbosity();

}  // namespace zb

// ZB_LOG_SYSERR("malloc", "zbfile") logs errno for the current line.
#define ZB_LOG_SYSERR(call, unit) ::zb::LogSysError(call, unit, __LINE__, errno)

#endif
