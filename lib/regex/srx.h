/*
 * srx.h: a small backtracking regular expression engine over byte strings.
 *
 * A pattern and its modifier letters compile into a program of fixed-size
 * instructions (srx_CreateExt); srx_MatchExt runs it against a subject with an
 * explicit stack of states, so no recursion depth limits a match. The payload
 * filter uses it to test flow payloads; it also offers capture access, a
 * search-and-replace and a listing of the compiled program.
 *
 * All memory goes through the memory function given at compile time. A
 * compiled expression keeps its work stacks and the captures of the last
 * match, so one thread at a time may match it; compiling is reentrant.
 */
#ifndef ZB_REGEX_SRX_H
#define ZB_REGEX_SRX_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <zembra/zb_export.h>

ZB_BEGIN_DECLS

/* srx_MemFunc: (user data, block or NULL, new size). Size 0 releases the block
 * and returns NULL; otherwise the block is resized (allocated when NULL) and
 * the new block returned, or NULL on failure with the old block untouched. */
typedef void *(*srx_MemFunc)(void *userdata, void *ptr, size_t size);

/* One instruction: three 32-bit words. */
typedef struct srxInstr_s {
    uint32_t opTarget; /* op in the low 4 bits, jump target (an instruction index) above */
    uint32_t arg1;     /* table start, capture slot, or minimum count */
    uint32_t arg2;     /* table length, or maximum count (SRX_UNBOUNDED) */
} srxInstr_t;

/* The ops, in the order of their numbers. */
enum {
    SRX_MATCH_DONE = 0,
    SRX_MATCH_CHARSET = 1,
    SRX_MATCH_CHARSET_INV = 2,
    SRX_MATCH_STRING = 3,
    SRX_MATCH_BACKREF = 4,
    SRX_MATCH_SLSTART = 5,
    SRX_MATCH_SLEND = 6,
    SRX_REPEAT_GREEDY = 7,
    SRX_REPEAT_LAZY = 8,
    SRX_JUMP = 9,
    SRX_BACKTRK_JUMP = 10,
    SRX_CAPTURE_START = 11,
    SRX_CAPTURE_END = 12
};

/* Error codes of srx_CreateExt. */
enum {
    RXSUCCESS = 0,
    RXEINMOD = -1, /* a modifier letter other than i, m, s */
    RXEPART = -2,  /* the pattern ends inside a construct, or with an empty alternative */
    RXEUNEXP = -3, /* a character where it may not stand */
    RXERANGE = -4, /* a count or class range whose end lies below its start */
    RXELIMIT = -5, /* too many nested groups, a count over 32 bits, a pattern too long */
    RXEEMPTY = -6, /* an empty pattern, or one made only of opening parentheses */
    RXENOREF = -7, /* a back-reference to a slot not opened before it */
    RXENOMEM = -8  /* the memory function failed */
};

/* The error output packs the code (low 32 bits) and the position (high 32). */
#define SRX_ERROR_CODE(err) ((int32_t)(uint32_t)((err)&0xFFFFFFFFu))
#define SRX_ERROR_POS(err) ((uint32_t)((err) >> 32))

#define SRX_FLAG_MULTILINE 1 /* m: ^ and $ also at line breaks */
#define SRX_FLAG_NOCASE 2    /* i: ASCII letters compare without case */
#define SRX_FLAG_DOTALL 4    /* s: '.' matches every byte */

#define SRX_MAX_CAPTURES 10        /* slot 0 (the whole match) and nine groups */
#define SRX_MAX_NESTING 254        /* groups open at one time */
#define SRX_MAX_SUBJECT 268435455u /* offsets are 28-bit */
#define SRX_UNBOUNDED 0xFFFFFFFFu  /* maximum count of *, + and {n,} */
#define RX_NULL_OFFSET 0xFFFFFFFFu /* a capture offset that is not set */

/* The compiled expression; its fields are private to the engine. */
typedef struct srxExpr_s srxExpr_t;

/* srx_DefaultMemFunc: the C library's realloc and free; ignores `userdata`. */
ZB_API void *srx_DefaultMemFunc(void *userdata, void *ptr, size_t size);

/* srx_CreateExt compiles `len` bytes of `pattern` with the modifier letters
 * of the NUL-terminated `modifiers` (i, m, s; NULL for none). `memfn` NULL
 * means srx_DefaultMemFunc. Returns the expression (release it with
 * srx_Destroy), or NULL on failure. `error`, if given, receives the packed
 * code and position (0 on success). */
ZB_API srxExpr_t *srx_CreateExt(const char *pattern, size_t len, const char *modifiers, uint64_t *error,
                                srx_MemFunc memfn, void *userdata);

/* srx_Destroy releases the expression and all it holds; NULL is accepted. */
ZB_API void srx_Destroy(srxExpr_t *expr);

/* srx_MatchExt searches `subject` (`len` bytes) from `offset` on. Returns 1 on
 * a match (captures then describe it), 0 otherwise. A subject longer than
 * SRX_MAX_SUBJECT never matches. The search has a work budget in proportion
 * to the subject's length (see docs/regex-engine.md) and a cap on its work
 * stacks; a search that runs out reports no match, so that hostile
 * patterns and subjects cannot stall the caller. */
ZB_API int srx_MatchExt(srxExpr_t *expr, const char *subject, size_t len, size_t offset);

/* srx_GetCaptureCount: the slots in use, slot 0 included (1 to 10). */
ZB_API int srx_GetCaptureCount(const srxExpr_t *expr);

/* srx_GetCaptured gives the start and end offsets of `slot` of the last match.
 * Returns 1 if the slot exists and both offsets are set, else 0. */
ZB_API int srx_GetCaptured(const srxExpr_t *expr, int slot, uint64_t *start, uint64_t *end);

/* srx_GetCapturedPtrs: as srx_GetCaptured, as pointers into the last subject. */
ZB_API int srx_GetCapturedPtrs(const srxExpr_t *expr, int slot, const char **start, const char **end);

/* srx_ReplaceExt replaces every match in `subject` by `replacement`, in which
 * \N or $N inserts capture N and \\ or $$ one character. Returns a new
 * NUL-terminated text (release it with srx_FreeReplaced) and its length in
 * `outlen`, or NULL if the memory function fails (and only then). All
 * searches of one replace share the work budget of one search of the
 * subject; when it runs out, the text holds the replacements made so far
 * and the rest of the subject unchanged. */
ZB_API char *srx_ReplaceExt(srxExpr_t *expr, const char *subject, size_t len, const char *replacement, size_t replen,
                            size_t *outlen);

/* srx_FreeReplaced releases a text of srx_ReplaceExt; NULL is accepted. */
ZB_API void srx_FreeReplaced(srxExpr_t *expr, char *text);

/* srx_DumpToFile writes the listing of the compiled program to `out`. */
ZB_API void srx_DumpToFile(const srxExpr_t *expr, FILE *out);

ZB_END_DECLS

#endif
