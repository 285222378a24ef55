/* Compiled as C: the public TLS and fingerprint headers must be valid C11,
 * with the layout that the filter's byte offsets rely on, and usable from C. */
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <zembra/ja3.h>
#include <zembra/ja4.h>
#include <zembra/ssl.h>

_Static_assert(sizeof(ssl_t) == 600, "ssl_t size");
_Static_assert(offsetof(ssl_t, protocolVersion) == 4, "protocolVersion offset");
_Static_assert(offsetof(ssl_t, sniName) == 344, "sniName offset");
_Static_assert(sizeof(ja4_t) == 41, "ja4_t size");
_Static_assert(offsetof(ja4_t, text) == 4, "ja4_t text offset");

/* ssl_c_fingerprints decodes a hello and writes its JA4 and JA3 texts (empty
 * when there is none). Returns 1 when the hello was decoded. */
int ssl_c_fingerprints(const unsigned char *bytes, size_t length, char ja4[JA4_TEXT_LENGTH + 1],
                       char ja3[JA3_TEXT_SIZE]);

int ssl_c_fingerprints(const unsigned char *bytes, size_t length, char ja4[JA4_TEXT_LENGTH + 1],
                       char ja3[JA3_TEXT_SIZE]) {
    ssl_t *ssl = sslProcess(bytes, length);
    ja4_t *fingerprint;
    ja4[0] = '\0';
    ja3[0] = '\0';
    if (ssl == NULL) return 0;
    fingerprint = ja4Process(ssl, 6);
    if (fingerprint != NULL) {
        memcpy(ja4, fingerprint->text, JA4_TEXT_LENGTH + 1);
        free(fingerprint);
    }
    ja3Process(ssl, ja3);
    sslFree(ssl);
    return 1;
}
