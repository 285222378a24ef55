/*
 * ja3.h: JA3 fingerprints of TLS ClientHellos.
 *
 * JA3 is the MD5 of the text "version,ciphers,extensions,groups,formats":
 * decimal values joined by '-', in received order, GREASE values left out.
 */
#ifndef ZB_JA3_H
#define ZB_JA3_H

#include <zembra/ssl.h>
#include <zembra/zb_export.h>

ZB_BEGIN_DECLS

/* Size of a JA3 result: 32 lower-case hex digits and the terminator. */
#define JA3_TEXT_SIZE 33

/* ja3Process computes the JA3 digest text of a client record. With `buffer`
 * NULL it returns a new text of JA3_TEXT_SIZE bytes that the caller releases
 * with free(); otherwise it writes into `buffer` (JA3_TEXT_SIZE bytes at
 * least) and returns it. Returns NULL for no record or a server record. */
ZB_API char *ja3Process(const ssl_t *ssl, char *buffer);

ZB_END_DECLS

#endif
