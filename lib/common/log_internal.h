// Internal logging helpers shared by both libraries (not installed).
#ifndef ZB_LOG_INTERNAL_H
#define ZB_LOG_INTERNAL_H

#include <cerrno>

#include <zembra/util.h>

namespace zb {

// LogSysError logs a failed system or library call in the one pattern the
// whole toolkit uses: "<call>() error in <unit> line <line>: <error text>".
// `unit` is the source unit without extension ("zbfile", "util", "queue").
ZB_API void LogSysError(const char *call, const char *unit, int line, int error);

// The system-log calls. Tests install their own to observe the syslog path;
// nullptr restores openlog(), syslog() and closelog().
struct SyslogSink {
    void (*open)(const char *ident, int option, int facility);
    void (*write)(int priority, const char *message);
    void (*close)();
};
ZB_API void SetSyslogSink(const SyslogSink *sink);

// The process-wide verbosity set by InitLog (default 1).
ZB_API int LogVerbosity();

}  // namespace zb

// ZB_LOG_SYSERR("malloc", "zbfile") logs errno for the current line.
#define ZB_LOG_SYSERR(call, unit) ::zb::LogSysError(call, unit, __LINE__, errno)

#endif
