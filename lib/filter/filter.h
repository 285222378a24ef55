/*
 * filter.h: compiled flow filters and the per-record view they evaluate.
 *
 * CompileFilter turns a filter text into an engine: a flat array of test
 * elements linked by "go here when true / when false" indices. For each
 * record the caller fills a record handle (MapRecordHandle does it) and asks
 * FilterRecord whether the record matches. One engine may be evaluated by
 * several threads when each thread has its own clone (FilterCloneEngine) and
 * its own record handle; compiling runs in one thread at a time.
 */
#ifndef ZB_FILTER_FILTER_H
#define ZB_FILTER_FILTER_H

#include <stddef.h>
#include <stdint.h>
#include <zembra/zb_export.h>
#include <zembra/zbxV3.h>

ZB_BEGIN_DECLS

/* Handle slots: slot 0 is MapRecordHandle's own (it remembers the slots it
 * set), slot 1 + id points at the data of extension id (0 to 42), then the
 * four pseudo extensions 43 to 46. */
#define ZB_HANDLE_SLOTS 48

/* recordHandle_t: the view of one record that the filter reads and partly
 * writes. The engine addresses its scratch bytes by offsets from the start of
 * the handle (pseudo extension 43), so the layout is fixed:
 *   bytes   0..383  the 48 slots
 *   bytes 384..395  six 2-byte country codes (src, dst, NAT src, NAT dst,
 *                   tunnel src, tunnel dst); 0 0 = not looked up yet
 *   bytes 400..407  a number the caller sets per record (`count`)
 *   bytes 412..419  AS scratch (src, dst) for records without EXasRouting
 * A slot of an extension points just after the element's 4-byte header, so
 * the element's length lies 2 bytes before it. The engine may create payload
 * decode caches in slots 46 and 47; ClearRecordHandle releases them. */
typedef struct recordHandle_s {
    void *extensionList[ZB_HANDLE_SLOTS];
    char geo[12];
    uint32_t reserved1;
    uint64_t flowCount;
    uint32_t reserved2;
    uint32_t asScratch[2];
} recordHandle_t;

#ifdef __cplusplus
static_assert(sizeof(recordHandle_t) == 424, "recordHandle_t size");
static_assert(offsetof(recordHandle_t, geo) == 384, "recordHandle_t.geo");
static_assert(offsetof(recordHandle_t, flowCount) == 400, "recordHandle_t.flowCount");
static_assert(offsetof(recordHandle_t, asScratch) == 412, "recordHandle_t.asScratch");
#else
_Static_assert(sizeof(recordHandle_t) == 424, "recordHandle_t size");
_Static_assert(offsetof(recordHandle_t, geo) == 384, "recordHandle_t.geo");
_Static_assert(offsetof(recordHandle_t, flowCount) == 400, "recordHandle_t.flowCount");
_Static_assert(offsetof(recordHandle_t, asScratch) == 412, "recordHandle_t.asScratch");
#endif

/* A compiled filter; its fields are private to the library. */
typedef struct filterEngine_s filterEngine_t;

/* CompileFilter compiles a NUL-terminated filter text. Returns the engine
 * (release it with DisposeFilter), or NULL for a NULL text or a text that does
 * not parse (the parser has printed why). An empty text gives an engine that
 * matches nothing. Ends the process (status 255) when memory runs out. */
ZB_API filterEngine_t *CompileFilter(const char *text);

/* ReadFilter reads the regular file at `path` into a new NUL-terminated text
 * that the caller releases with free(). Returns NULL (logged) when the path is
 * no regular file, cannot be opened, or memory runs out; a read error ends
 * the process (status 1). */
ZB_API char *ReadFilter(const char *path);

/* FilterSetParam sets the ident that `ident` terms compare with (the text
 * itself is kept, not a copy; NULL means "none") and whether country lookups
 * may be made (`hasGeoDB` nonzero). */
ZB_API void FilterSetParam(filterEngine_t *engine, const char *ident, int hasGeoDB);

/* FilterCloneEngine returns a new engine for another thread: the same
 * elements, a private copy of the ident and private compiled regular
 * expressions. NULL for a NULL engine. Ends the process (status 1) when
 * memory runs out. */
ZB_API filterEngine_t *FilterCloneEngine(const filterEngine_t *engine);

/* FilterRecord returns 1 when the record in `handle` matches, else 0. */
ZB_API int FilterRecord(filterEngine_t *engine, recordHandle_t *handle);

/* DisposeFilter releases an engine; the elements go with the last clone.
 * NULL is accepted. */
ZB_API void DisposeFilter(filterEngine_t *engine);

/* DumpEngine prints the elements of an engine to standard output. */
ZB_API void DumpEngine(const filterEngine_t *engine);

/* MapRecordHandle fills `handle` for the V3 record at `record`, of which
 * `available` bytes are readable: releases what the engine left from the
 * previous record, clears the slots and the scratch, points each slot at its
 * extension and stores `count` at byte 400. An element shorter than its
 * extension's fixed size, or reaching past the record, is left out (its slot
 * stays empty). Returns 1 when the whole record was mapped, 0 when it is not a
 * well-formed V3 record (the elements before the fault are mapped). The handle
 * must be zeroed before its first use. The engine may write into the record
 * (AS lookups store the AS they found), so it must be writable. */
ZB_API int MapRecordHandle(recordHandle_t *handle, void *record, size_t available, uint64_t count);

/* ClearRecordHandle releases the payload decode caches the engine created and
 * empties the handle. NULL is accepted. */
ZB_API void ClearRecordHandle(recordHandle_t *handle);

ZB_END_DECLS

#endif
