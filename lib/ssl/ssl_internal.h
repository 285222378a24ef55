// Internal pieces of the TLS parser shared by its source files (not installed).
#ifndef ZB_SSL_INTERNAL_H
#define ZB_SSL_INTERNAL_H

#include <zembra/ssl.h>

#include <cstdint>

#include "ssl/bytestream.h"

namespace zb {

// Source unit named in messages about allocation failures.
inline constexpr const char *kSslUnit = "ssl/ssl";

// Handshake message types that start a connection (RFC 8446 section 4).
inline constexpr uint8_t kClientHello = 1;
inline constexpr uint8_t kServerHello = 2;

// IsGrease: true for the sixteen reserved GREASE values of RFC 8701
// (0x0A0A, 0x1A1A, ..., 0xFAFA): both bytes equal, low nibble 0xA.
inline bool IsGrease(uint16_t value) { return (value & 0x0F0F) == 0x0A0A && (value & 0xFA) == (value >> 8); }

// AppendValue adds one value to a list of the record, growing its storage by
// 32 entries whenever the count reaches a multiple of 32. Growth failure ends
// the process with status 255: a half-built list cannot be trusted and there
// is no way to report it through the filter that called us.
void AppendValue(uint32_t &count, uint16_t *&list, uint16_t value);

// SetCharVersion sets tlsCharVersion for a hello version; false when the
// version is none of SSL 2.0 to TLS 1.2 (or TLS 1.3 when allowed).
bool SetCharVersion(ssl_t &ssl, uint16_t version, bool allowTls13);

// The hello parsers; each returns false when the hello is rejected.
bool sslParseClientHandshake(ssl_t &ssl, ByteStream &stream);
bool sslParseServerHandshake(ssl_t &ssl, ByteStream &stream);
bool sslParseExtensions(ssl_t &ssl, ByteStream &stream, uint32_t length);

}  // namespace zb

#endif
