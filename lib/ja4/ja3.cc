// JA3 fingerprints of ClientHellos (Salesforce's JA3): the MD5 of
// "version,ciphers,extensions,groups,formats" with decimal values joined by
// '-', in received order and without GREASE values (RFC 8701).

#include <zembra/ja3.h>
#include <zembra/util.h>

#include <cerrno>
#include <cstdlib>

#include "common/log_internal.h"
#include "ja4/md5.h"
#include "ja4/text_hasher.h"

namespace zb {

namespace {

// A value counts as GREASE when both bytes end in hex digit A and the two bytes are equal: 0x1A1A
// passes both tests, while 0x1A2A fails the second because 0x1A differs from 0x2A.
bool IsGreaseValue(uint16_t value) { return (value & 0x0F0F) == 0x0A0A && (value & 0xFA) == (value >> 8); }

// `first` is cleared only after a value is written, so a skipped leading GREASE value leaves no
// leading '-', and an empty or all-GREASE list writes nothing between its commas.
void PutList(TextHasher<Md5> &text, const uint16_t *values, uint32_t count) {
    bool first = true;
    for (uint32_t i = 0; i < count; i++) {
        if (IsGreaseValue(values[i])) continue;
        if (!first) text.Put('-');
        text.PutDecimal(values[i]);
        first = false;
    }
}

void Ja3Digest(const ssl_t &ssl, char *out) {
    Md5 hash;
    {
        // The TextHasher lives only in this block because its destructor flushes the buffered text
        // into `hash`, and that has to happen before Final below.
        TextHasher text(hash);
        text.PutDecimal(ssl.protocolVersion);
        text.Put(',');
        PutList(text, ssl.cipherSuites, ssl.numCipher);
        text.Put(',');
        PutList(text, ssl.extensions, ssl.numExtensions);
        text.Put(',');
        PutList(text, ssl.ellipticCurves, ssl.numEllipticCurves);
        text.Put(',');
        PutList(text, ssl.ellipticCurvesPF, ssl.numEllipticCurvesPF);
    }
    uint8_t digest[Md5::kDigestSize];
    hash.Final(digest);
    HexString(digest, sizeof(digest), out);
}

}  // namespace

}  // namespace zb

char *ja3Process(const ssl_t *ssl, char *buffer) {
    // Only records of type 1 go on, and this happens before any memory is taken. When no buffer is
    // given, a failed malloc is logged and yields null.
    if (ssl == nullptr || ssl->type != 1) return nullptr;
    char *out = buffer;
    if (out == nullptr) {
        out = static_cast<char *>(std::malloc(JA3_TEXT_SIZE));
        if (out == nullptr) {
            ZB_LOG_SYSERR("malloc", "ja4/ja3");
            return nullptr;
        }
    }
    zb::Ja3Digest(*ssl, out);
    return out;
}
