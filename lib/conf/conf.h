/*
 * conf.h: the TOML configuration file and the option tables.
 *
 * One file serves all programs; each opens it once with its own section
 * (top-level table) and reads values by dotted key paths below it, such as
 * "tordb.path" or "maxworkers". Until a configuration is loaded every read
 * returns its not-found value (NULL or 0).
 */
#ifndef ZB_CONF_CONF_H
#define ZB_CONF_CONF_H

#include <stdint.h>
#include <zembra/zb_export.h>

ZB_BEGIN_DECLS

/* The environment variable naming the configuration file, and the file used
 * when neither a path nor the variable is given. */
#define ZB_CONF_ENV "ZBCONF"
#define ZB_CONF_DEFAULT_PATH "/usr/local/etc/zembra.conf"

/* ConfOpen loads the configuration from `path` ("none" switches it off; NULL
 * means $ZBCONF, else the default file if it exists) and selects `section`.
 * Returns 1 loaded, 0 no configuration (not an error), -1 error (logged). */
ZB_API int ConfOpen(const char *path, const char *section);
/* ConfGetString returns a malloc'ed copy of the string at `key`, or NULL. */
ZB_API char *ConfGetString(const char *key);
/* ConfGetValue returns the integer at `key`, or 0. */
ZB_API int64_t ConfGetValue(const char *key);
/* ConfGetFormatEntry iterates, one call per entry, over the string entries
 * of the sub-table `format` of the section: returns the 1-based entry number
 * with malloc'ed copies in *key and *value, 0 at the end (the next call
 * starts again), -1 if the table is missing; 0 without a configuration. */
ZB_API int ConfGetFormatEntry(const char *format, char **key, char **value);
/* ConfGetExporter iterates over the sub-table "exporter", whose entries are
 * arrays of at least two strings: *name gets the key, *ip and *flowdir the
 * first two elements. Results as ConfGetFormatEntry; -1 also for an entry of
 * another shape. */
ZB_API int ConfGetExporter(char **name, char **ip, char **flowdir);
/* ConfInventory prints a report of every entry of the TOML file `path`. */
ZB_API void ConfInventory(const char *path);

/* One entry of a caller's option table; the table ends with a NULL name. */
typedef struct option_s {
    const char *name; /* option name, also its key path in the section */
    union {
        int64_t valInt64;
        uint64_t valUint64;
        int valBool;
    } value;
    int isSet; /* set from the command line or by a Set function */
} option_t;

/* scanOptions applies "name[=0|1],..." to the table (the text is cut in
 * place; NULL is accepted). Returns 1, or 0 at the first unknown name. */
ZB_API int scanOptions(option_t *options, char *text);
ZB_API int OptSetBool(option_t *options, const char *name, int value);
/* OptGetBool: the value set, else the section's "opt.<name>"; 0 unknown. */
ZB_API int OptGetBool(option_t *options, const char *name, int *value);
ZB_API int ConfGetInt64(option_t *options, const char *name, int64_t *value);
ZB_API int ConfGetUint64(option_t *options, const char *name, uint64_t *value);
ZB_API int ConfSetInt64(option_t *options, const char *name, int64_t value);
ZB_API int ConfSetUint64(option_t *options, const char *name, uint64_t value);

ZB_END_DECLS

#endif
