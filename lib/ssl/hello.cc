// ClientHello and ServerHello bodies (RFC 8446 section 4.1.2 and 4.1.3; the
// layout is the same back to SSL 3.0).

#include <zembra/util.h>

#include "ssl/ssl_internal.h"

namespace zb {

namespace {

// Version (2) and random (32) come before the session id length byte.
constexpr size_t kRandomEnd = 34;
// Fixed part of a hello: version, random and the session id length byte.
constexpr size_t kHelloMinimum = kRandomEnd + 1;

}  // namespace

bool sslParseClientHandshake(ssl_t &ssl, ByteStream &stream) {
    if (stream.Available() < kHelloMinimum) return false;
    ssl.protocolVersion = stream.Read16(ZB_HERE);
    if (!SetCharVersion(ssl, ssl.protocolVersion, true)) {
        stream.Log().Reject("%s():%d Not an SSL 2.0 - TLS 1.3 protocol", __func__, __LINE__);
        return false;
    }
    stream.Skip(kRandomEnd - 2, ZB_HERE);

    // Session id, then at least the cipher suites length.
    uint8_t sessionIdLength = stream.Read8(ZB_HERE);
    if (stream.Available() < size_t{sessionIdLength} + 2) return false;
    stream.Skip(sessionIdLength, ZB_HERE);

    // Cipher suites, then at least the compression methods length byte.
    uint16_t cipherLength = stream.Read16(ZB_HERE);
    if (stream.Available() < size_t{cipherLength} + 1) return false;
    if (cipherLength < 2) {
        stream.Log().Reject("%s():%d Number of ciphers is 0", __func__, __LINE__);
        return false;
    }
    for (uint32_t i = 0; i < cipherLength / 2u; i++) {
        uint16_t suite = stream.Read16(ZB_HERE);
        if (!IsGrease(suite)) AppendValue(ssl.numCipher, ssl.cipherSuites, suite);
    }

    // Compression methods, then at least the extensions length.
    if (stream.Available() == 0) {
        stream.Read8(ZB_HERE);  // the failed read is what gets logged
        return false;
    }
    uint8_t compressionLength = stream.Read8(ZB_HERE);
    if (stream.Available() < size_t{compressionLength} + 2) return false;
    stream.Skip(compressionLength, ZB_HERE);

    uint16_t extensionsLength = stream.Read16(ZB_HERE);
    if (stream.Available() < extensionsLength) return false;
    return sslParseExtensions(ssl, stream, extensionsLength);
}

bool sslParseServerHandshake(ssl_t &ssl, ByteStream &stream) {
    if (stream.Available() < kHelloMinimum) return false;
    ssl.protocolVersion = stream.Read16(ZB_HERE);
    // A TLS 1.3 server keeps 0x0303 here and names 1.3 in supported_versions,
    // so 0x0304 in this field is no real ServerHello.
    if (!SetCharVersion(ssl, ssl.protocolVersion, false)) {
        stream.Log().Reject("%s():%d Not an SSL 2.0 - TLS 1.3 protocol", __func__, __LINE__);
        return false;
    }
    stream.Skip(kRandomEnd - 2, ZB_HERE);

    // Session id, then suite (2), compression method (1), extensions length (2).
    uint8_t sessionIdLength = stream.Read8(ZB_HERE);
    if (stream.Available() < size_t{sessionIdLength} + 5) return false;
    stream.Skip(sessionIdLength, ZB_HERE);

    // The server's choice is kept as it is, GREASE or not: a server that
    // picks a GREASE suite is itself worth seeing.
    AppendValue(ssl.numCipher, ssl.cipherSuites, stream.Read16(ZB_HERE));
    stream.Skip(1, ZB_HERE);

    uint16_t extensionsLength = stream.Read16(ZB_HERE);
    if (stream.Available() < extensionsLength) return false;
    // Only the types are kept; the walk ends when fewer than a type and a
    // length remain, and each step takes at least those 4 bytes off.
    for (int32_t remaining = extensionsLength; remaining > 3;) {
        uint16_t type = stream.Read16(ZB_HERE);
        uint16_t length = stream.Read16(ZB_HERE);
        if (!IsGrease(type)) AppendValue(ssl.numExtensions, ssl.extensions, type);
        stream.Skip(length, ZB_HERE);
        remaining -= int32_t{length} + 4;
    }
    return true;
}

}  // namespace zb
