/*
 * ja4.h: JA4 fingerprints of TLS ClientHellos and the syntax check of
 * fingerprint texts.
 */
#ifndef ZB_JA4_H
#define ZB_JA4_H

#include <stdint.h>
#include <zembra/ssl.h>
#include <zembra/zb_export.h>

ZB_BEGIN_DECLS

/* Length of a fingerprint text, without its terminator. */
#define JA4_TEXT_LENGTH 36

/* ja4_t: one fingerprint. The filter compares the text at byte offset 4 and
 * the record is 41 bytes long, so it is packed: `kind` takes exactly the
 * first 4 bytes. `kind` is 0 while the fingerprint is built, 1 when done. */
typedef struct __attribute__((packed)) ja4_s {
    int32_t kind;
    char text[JA4_TEXT_LENGTH + 1];
} ja4_t;

/* ja4Process computes the JA4 fingerprint of a client record; `proto` is the
 * flow's IP protocol number (6 TCP gives 't', anything else 'q'; only its
 * low 8 bits count). Returns a new fingerprint that the caller releases with
 * free(), or NULL for no record, a server record, 100 or more suites or
 * extensions, or no extension left besides server_name and ALPN. The record
 * is not changed: its lists stay in received order. */
ZB_API ja4_t *ja4Process(const ssl_t *ssl, int proto);

/* ja4Check returns 1 when `text` has the shape of a JA4 fingerprint, else 0. */
ZB_API int ja4Check(const char *text);

ZB_END_DECLS

#endif
