/*
 * ssl.h: decoding of the TLS (or SSL) ClientHello or ServerHello that starts a
 * flow's payload.
 *
 * Only the first record and its first handshake message are looked at; nothing
 * is reassembled. The decoded hello is an ssl_t that owns its lists.
 */
#ifndef ZB_SSL_H
#define ZB_SSL_H

#include <stddef.h>
#include <stdint.h>
#include <zembra/zb_export.h>

ZB_BEGIN_DECLS

/* ssl_t: one decoded hello. The filter addresses `protocolVersion` (offset 4)
 * and `sniName` (offset 344) by byte offset, so the field order and the
 * natural alignment of a 64-bit platform are part of the interface
 * (600 bytes in all). Lists hold 16-bit values; each count is the number of
 * entries in use. */
typedef struct ssl_s {
    uint16_t tlsVersion;        /* record-layer version as read */
    char tlsCharVersion[2];     /* hello version as two characters, no NUL */
    uint16_t protocolVersion;   /* version field of the hello message */
    uint16_t type;              /* 1 ClientHello, 2 ServerHello */
    uint32_t numCipher;         /* client: offered suites without GREASE; */
    uint16_t *cipherSuites;     /* server: the one chosen suite */
    uint32_t numExtensions;     /* extension types in received order, */
    uint16_t *extensions;       /* GREASE types left out */
    uint32_t numEllipticCurves; /* supported groups, GREASE kept (client) */
    uint16_t *ellipticCurves;
    uint32_t numEllipticCurvesPF; /* EC point formats widened to 16 bits */
    uint16_t *ellipticCurvesPF;
    uint32_t numSignatures; /* signature algorithms as received */
    uint16_t *signatures;
    char alpnName[256]; /* first ALPN protocol name, NUL-terminated */
    char sniName[256];  /* first server name, NUL-terminated */
} ssl_t;

/* sslProcess decodes the hello at the start of `data` (`length` bytes).
 * Returns a new record that the caller releases with sslFree, or NULL when
 * the payload holds no acceptable ClientHello or ServerHello. A rejected
 * hello never leaves a partial record behind. */
ZB_API ssl_t *sslProcess(const void *data, size_t length);

/* sslFree releases the record and its lists; NULL is ignored. */
ZB_API void sslFree(ssl_t *ssl);

/* sslPrint writes the record in readable form to standard output. */
ZB_API void sslPrint(const ssl_t *ssl);

ZB_END_DECLS

#endif
