/*
 * util.h: the common services of libzbfile: logging and verbosity, time
 * strings, small string, number and address helpers, and path checks.
 */
#ifndef ZB_UTIL_H
#define ZB_UTIL_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <time.h>
#include <zembra/zb_export.h>

#if defined(__GNUC__) || defined(__clang__)
#define ZB_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define ZB_PRINTF(fmt, args)
#endif

ZB_BEGIN_DECLS

/* ---- Logging and verbosity ------------------------------------------- */

/* Longest message: a log line is formatted into 512 bytes with a limit of
 * 511, so at most 510 characters of a message survive. */
#define ZB_LOG_BUFFER_SIZE 512

/* InitLog sets the verbosity (1 when `level` is negative) and chooses the
 * destination: standard error when `want_syslog` is 0, else the system log
 * with the facility named by `facility` (case-insensitive). Returns 1, or 0
 * for a missing or unknown facility. Call it before starting threads. */
ZB_API int InitLog(int want_syslog, const char *name, const char *facility, int level);
/* EndLog closes the system log if InitLog opened it. */
ZB_API void EndLog(void);
/* LogError always writes the message. */
ZB_API void LogError(const char *format, ...) ZB_PRINTF(1, 2);
/* LogInfo writes unless the verbosity is 0 (always to the system log). */
ZB_API void LogInfo(const char *format, ...) ZB_PRINTF(1, 2);
/* LogVerbose writes only at verbosity 2 or more. */
ZB_API void LogVerbose(const char *format, ...) ZB_PRINTF(1, 2);
/* ParseVerbose validates the argument of a verbosity option: returns the
 * level 0..4, or -2 after printing why on standard output. `current` is the
 * level already set, negative for none. */
ZB_API int ParseVerbose(int current, const char *arg);

/* ---- Time strings ---------------------------------------------------- */

/* ParseTime8601 reads a local date and time from "YYYY" up to
 * "YYYY-MM-DDThh:mm:ss.mmm" ('/' may stand for '-'). Returns milliseconds
 * since the epoch, or 0 on any error (logged). */
ZB_API uint64_t ParseTime8601(const char *text);
/* ScanTimeFrame reads "start" or "start-end". Returns a newly allocated pair
 * of milliseconds (end 0 when absent) that the caller frees, or NULL.
 * The text is cut in place. */
ZB_API uint64_t *ScanTimeFrame(char *text);
/* TimeString formats a time window in local time; static buffer. */
ZB_API char *TimeString(uint64_t msecFirst, uint64_t msecLast);
/* UNIX2ISO formats seconds as local YYYYMMDDhhmmss; static buffer. */
ZB_API char *UNIX2ISO(time_t seconds);
/* ISO2UNIX reads local YYYYMMDDhhmm or YYYYMMDDhhmmss; -1 on error. */
ZB_API time_t ISO2UNIX(const char *text);
/* getTick returns the real-time clock in milliseconds since the epoch. */
ZB_API uint64_t getTick(void);
/* DurationString formats milliseconds as "[dd]d hh:mm:ss.mmm"; static buffer. */
ZB_API char *DurationString(uint64_t msec);

/* ---- Arguments and strings ------------------------------------------- */

/* CheckArgLen returns strlen(arg) + 1; a missing argument or one longer than
 * `maxLength` ends the process with status 1. */
ZB_API size_t CheckArgLen(const char *arg, size_t maxLength);

/* stringlist_t: a growable list of text copies owned by the list. */
typedef struct stringlist_s {
    uint32_t num_strings; /* number of entries in use */
    uint32_t max_index;   /* capacity of `list` */
    char **list;
} stringlist_t;

/* InsertString appends a copy of `text` (or a NULL entry) and returns the
 * copy. Growing the list without memory ends the process with status 1. */
ZB_API char *InsertString(stringlist_t *list, const char *text);
/* ClearStringList releases the entries and the array; the list is empty. */
ZB_API void ClearStringList(stringlist_t *list);
/* FreeStringList releases a list object that its user allocated; NULL is
 * ignored. */
ZB_API void FreeStringList(stringlist_t *list);

/* HexString writes 2 * count lower-case hex digits and a terminator. */
ZB_API void HexString(const uint8_t *bytes, size_t count, char *out);
/* validate_utf8 runs the UTF-8 automaton over the bytes, continuing from
 * *state (start with 0). Returns the new state: 0 complete and well-formed,
 * 1 not well-formed, other values inside a multi-byte character. */
ZB_API uint32_t validate_utf8(uint32_t *state, const char *bytes, size_t count);

/* ---- Numbers and addresses ------------------------------------------- */

/* format_number writes `value` into `out` (32 bytes), plain or scaled to
 * M, G, T in powers of 1000. */
ZB_API void format_number(uint64_t value, char *out, int plain, int fixedWidth);
/* inet_ntop_mask writes the host-order IPv4 address masked to `prefix` bits;
 * an empty text for prefix 0. */
ZB_API void inet_ntop_mask(uint32_t ipv4, int prefix, char *out, size_t size);
/* inet6_ntop_mask does the same for an IPv6 address held as two big-endian
 * 64-bit halves. */
ZB_API void inet6_ntop_mask(const uint64_t ipv6[2], int prefix, char *out, size_t size);

/* DumpHex prints offset, 16 hex pairs and a text column per line. */
ZB_API void DumpHex(FILE *stream, const void *bytes, size_t count);

/* ---- Time and version ------------------------------------------------ */

/* t returns the seconds elapsed since its previous call (process-wide). */
ZB_API double t(void);
/* xsleep waits `usec` microseconds (below one million). */
ZB_API void xsleep(long usec);
/* versionString returns the version and build options; static buffer. */
ZB_API char *versionString(void);

/* ---- Path checks ----------------------------------------------------- */

/* File-type mode values accepted by TestPath and CheckPath. */
#define ZB_PATH_FILE 0x8000
#define ZB_PATH_DIR 0x4000
#define ZB_PATH_ANY 0

/* TestPath classifies `path`: 2 exists and is of the kind asked for, 1 exists
 * but is not, 0 does not exist, -1 other error (logged). */
ZB_API int TestPath(const char *path, unsigned mode);
/* CheckPath returns 1 when TestPath gives 2; otherwise logs why and returns 0. */
ZB_API int CheckPath(const char *path, unsigned mode);

ZB_END_DECLS

#endif
