// The extensions of a ClientHello (RFC 8446 section 4.2): the types in the
// order received, and the contents of the few that describe the client.
//
// Each extension is decoded from a stream bounded by its declared length, and
// the walk goes on behind that length whatever the extension's inner lengths
// said: a list length that overruns its extension fails that extension
// instead of reading the next ones as its entries.

#include <zembra/util.h>

#include <cstring>

#include "ssl/ssl_internal.h"

namespace zb {

namespace {

// Extension types decoded here (IANA TLS ExtensionType registry).
constexpr uint16_t kServerName = 0;
constexpr uint16_t kSupportedGroups = 10;
constexpr uint16_t kEcPointFormats = 11;
constexpr uint16_t kSignatureAlgorithms = 13;
constexpr uint16_t kAlpn = 16;

// server_name: list length, name type, name length, name. Only the first name
// is kept; sniName holds at most 255 bytes and its terminator.
bool ProcessExtSNI(ssl_t &ssl, ByteStream &stream) {
    uint16_t listLength = stream.Read16(ZB_HERE);
    stream.Read8(ZB_HERE);  // name type: only host_name (0) is defined
    uint16_t nameLength = stream.Read16(ZB_HERE);
    if (nameLength > sizeof(ssl.sniName) - 1 || nameLength > stream.Available()) {
        stream.Log().Reject("%s():%d sni extension length error", __func__, __LINE__);
        return false;
    }
    auto name = stream.Take(nameLength, ZB_HERE);
    if (!name.empty()) std::memcpy(ssl.sniName, name.data(), name.size());
    ssl.sniName[name.size()] = '\0';
    // Name type (1) and name length (2) belong to the first entry as well.
    if (listLength > nameLength + 3u) stream.Skip(listLength - nameLength - 3u, ZB_HERE);
    return true;
}

// supported_groups: a 16-bit list length and 16-bit group ids.
bool ProcessExtElCurves(ssl_t &ssl, ByteStream &stream) {
    uint16_t listLength = stream.Read16(ZB_HERE);
    if (listLength > stream.Available()) {
        stream.Log().Reject("%s():%d ecs extension length error", __func__, __LINE__);
        return false;
    }
    for (uint32_t i = 0; i < listLength / 2u; i++) {
        AppendValue(ssl.numEllipticCurves, ssl.ellipticCurves, stream.Read16(ZB_HERE));
    }
    return true;
}

// ec_point_formats: an 8-bit count and one byte per format.
bool ProcessExtElCurvesPoints(ssl_t &ssl, ByteStream &stream) {
    if (stream.Available() == 0) {
        stream.Read8(ZB_HERE);  // a failed read; the walk goes on
        return true;
    }
    uint8_t count = stream.Read8(ZB_HERE);
    if (count > stream.Available()) {
        stream.Log().Reject("%s():%d ecsp extension length error", __func__, __LINE__);
        return false;
    }
    for (uint32_t i = 0; i < count; i++) {
        AppendValue(ssl.numEllipticCurvesPF, ssl.ellipticCurvesPF, stream.Read8(ZB_HERE));
    }
    return true;
}

// signature_algorithms: a 16-bit list length and 16-bit scheme ids.
bool ProcessSignatures(ssl_t &ssl, ByteStream &stream) {
    uint16_t listLength = stream.Read16(ZB_HERE);
    if (listLength > stream.Available()) {
        stream.Log().Reject("%s():%d ecsp extension length error", __func__, __LINE__);
        return false;
    }
    for (uint32_t i = 0; i < listLength / 2u; i++) {
        AppendValue(ssl.numSignatures, ssl.signatures, stream.Read16(ZB_HERE));
    }
    return true;
}

// application_layer_protocol_negotiation: a 16-bit list length and entries
// of a length byte and the name. The first name is kept (255 bytes at most,
// so it always fits alpnName).
bool ProcessExtALPN(ssl_t &ssl, ByteStream &stream) {
    uint16_t listLength = stream.Read16(ZB_HERE);
    if (listLength > stream.Available()) {
        // The detail is for whoever asked for it; the lengths come from the
        // packet, so never on standard output, where a program's results go.
        LogVerbose("## alpnLength: %u, available: %zu", unsigned{listLength}, stream.Available());
        stream.Log().Reject("%s(): ALPN extension length error in %s:%d", __func__, kSslUnit, __LINE__);
        return false;
    }
    // Each entry takes at least one byte, so this ends after listLength
    // entries at most. A failed read anywhere before in this hello (the marker
    // is sticky) means the bytes under us cannot be trusted either.
    bool first = true;
    for (uint32_t consumed = 0; stream.Ok() && consumed < listLength;) {
        uint8_t nameLength = stream.Read8(ZB_HERE);
        if (first) {
            auto name = stream.Take(nameLength, ZB_HERE);
            if (!name.empty()) std::memcpy(ssl.alpnName, name.data(), name.size());
            ssl.alpnName[name.size()] = '\0';
            first = false;
        } else {
            stream.Skip(nameLength, ZB_HERE);
        }
        consumed += nameLength + 1u;
    }
    if (!stream.Ok()) {
        stream.Log().Reject("%s():%d ALPN decoding error", __func__, __LINE__);
        return false;
    }
    return true;
}

}  // namespace

bool sslParseExtensions(ssl_t &ssl, ByteStream &stream, uint32_t length) {
    if (length == 0) {
        stream.Log().Reject("%s() extension length is 0", __func__);
        return false;
    }
    // Fewer than 4 bytes hold no extension header: a hello without extensions.
    // Each round takes at least 4 bytes off the signed count, so the walk is
    // bounded by the declared length even when reads fail.
    for (int32_t remaining = static_cast<int32_t>(length); remaining > 3;) {
        uint16_t type = stream.Read16(ZB_HERE);
        uint16_t extensionLength = stream.Read16(ZB_HERE);
        remaining -= int32_t{extensionLength} + 4;
        if (IsGrease(type)) {
            stream.Skip(extensionLength, ZB_HERE);
            continue;
        }
        if (extensionLength > stream.Available()) {
            stream.Log().Reject("%s():%d extension length error", __func__, __LINE__);
            return false;
        }
        AppendValue(ssl.numExtensions, ssl.extensions, type);
        // Whatever the content says, the next extension starts behind this
        // one's declared length; other types are skipped unread.
        ByteStream content = stream.Bounded(extensionLength);
        bool ok = true;
        switch (type) {
            case kServerName:
                ok = ProcessExtSNI(ssl, content);
                break;
            case kSupportedGroups:
                ok = ProcessExtElCurves(ssl, content);
                break;
            case kEcPointFormats:
                ok = ProcessExtElCurvesPoints(ssl, content);
                break;
            case kSignatureAlgorithms:
                ok = ProcessSignatures(ssl, content);
                break;
            case kAlpn:
                ok = ProcessExtALPN(ssl, content);
                break;
            default:
                break;
        }
        if (!ok) return false;
    }
    return true;
}

}  // namespace zb
