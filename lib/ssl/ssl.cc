// Record-layer and handshake headers of a TLS hello, the record's lists and
// the shared ByteStream reader.

#include <zembra/util.h>

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <type_traits>

#include "common/bytes.h"
#include "common/log_internal.h"
#include "ssl/ssl_internal.h"

// The filter reads protocolVersion and sniName by byte offset.
static_assert(sizeof(void *) == 8, "ssl_t offsets assume a 64-bit platform");
static_assert(std::is_trivially_copyable_v<ssl_t>);
static_assert(sizeof(ssl_t) == 600);
static_assert(offsetof(ssl_t, tlsVersion) == 0);
static_assert(offsetof(ssl_t, tlsCharVersion) == 2);
static_assert(offsetof(ssl_t, protocolVersion) == 4);
static_assert(offsetof(ssl_t, type) == 6);
static_assert(offsetof(ssl_t, numCipher) == 8);
static_assert(offsetof(ssl_t, cipherSuites) == 16);
static_assert(offsetof(ssl_t, numExtensions) == 24);
static_assert(offsetof(ssl_t, extensions) == 32);
static_assert(offsetof(ssl_t, numEllipticCurves) == 40);
static_assert(offsetof(ssl_t, ellipticCurves) == 48);
static_assert(offsetof(ssl_t, numEllipticCurvesPF) == 56);
static_assert(offsetof(ssl_t, ellipticCurvesPF) == 64);
static_assert(offsetof(ssl_t, numSignatures) == 72);
static_assert(offsetof(ssl_t, signatures) == 80);
static_assert(offsetof(ssl_t, alpnName) == 88);
static_assert(offsetof(ssl_t, sniName) == 344);

namespace zb {

namespace {

// Record content type of handshake messages (RFC 8446 section 5.1).
constexpr uint8_t kHandshakeRecord = 22;
// Record header (type, version, length) plus handshake header (type, 24-bit
// length): the smallest payload worth looking at.
constexpr size_t kRecordHeader = 5;
constexpr size_t kHeaders = 9;
// Lists grow in steps of this many entries.
constexpr uint32_t kListStep = 32;

// Record versions seen in the wild: SSL 2.0 compatible hellos, SSL 3.0 and
// TLS 1.0 to 1.2. TLS 1.3 keeps 0x0303 (or 0x0301) at the record layer.
bool IsRecordVersion(uint16_t version) { return version == 0x0002 || (version >= 0x0300 && version <= 0x0303); }

struct SslDeleter {
    void operator()(ssl_t *ssl) const { sslFree(ssl); }
};

}  // namespace

void HelloLog::ReadFailed(Where where) {
    if (ok_) firstFailure_ = where;
    ok_ = false;
}

LogBudget sslLogBudget(kPayloadMessages);

void HelloLog::Log(const char *message) {
    logged_ = true;
    LogBudget::Turn turn = sslLogBudget.Take();
    if (turn == LogBudget::Turn::kDrop) return;
    LogError("%s", message);
    if (turn == LogBudget::Turn::kLogLast) LogError("Further TLS hello errors are not logged");
}

void HelloLog::Reject(const char *format, ...) {
    if (logged_) return;
    char message[ZB_LOG_BUFFER_SIZE];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    Log(message);
}

void HelloLog::Finish() {
    if (ok_ || logged_) return;
    char message[ZB_LOG_BUFFER_SIZE];
    std::snprintf(message, sizeof message, "%s():%d ByteStream error", firstFailure_.step, firstFailure_.line);
    Log(message);
}

bool ByteStream::Have(size_t count, Where where) {
    if (count <= Available()) return true;
    log_->ReadFailed(where);
    return false;
}

uint8_t ByteStream::Read8(Where where) {
    if (!Have(1, where)) return 0;
    return data_[cursor_++];
}

uint16_t ByteStream::Read16(Where where) {
    if (!Have(2, where)) return 0;
    uint16_t value = LoadBE16(data_.data() + cursor_);
    cursor_ += 2;
    return value;
}

uint32_t ByteStream::Read24(Where where) {
    if (!Have(3, where)) return 0;
    const uint8_t *p = data_.data() + cursor_;
    cursor_ += 3;
    return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
}

void ByteStream::Skip(size_t count, Where where) {
    if (Have(count, where)) cursor_ += count;
}

std::span<const uint8_t> ByteStream::Take(size_t count, Where where) {
    if (!Have(count, where)) return {};
    auto bytes = data_.subspan(cursor_, count);
    cursor_ += count;
    return bytes;
}

ByteStream ByteStream::Bounded(size_t count) {
    // Callers check the length first; should one not, the part ends at the
    // end of this stream rather than past it.
    if (count > Available()) count = Available();
    ByteStream part(data_.subspan(cursor_, count), *log_);
    cursor_ += count;
    return part;
}

void AppendValue(uint32_t &count, uint16_t *&list, uint16_t value) {
    if (count % kListStep == 0) {
        size_t entries = size_t{count} + kListStep;
        void *grown = std::realloc(list, entries * sizeof(uint16_t));
        if (grown == nullptr) {
            ZB_LOG_SYSERR("malloc", kSslUnit);
            std::exit(255);
        }
        list = static_cast<uint16_t *>(grown);
    }
    list[count++] = value;
}

bool SetCharVersion(ssl_t &ssl, uint16_t version, bool allowTls13) {
    const char *chars = nullptr;
    switch (version) {
        case 0x0002:
            chars = "s2";
            break;
        case 0x0300:
            chars = "s3";
            break;
        case 0x0301:
            chars = "10";
            break;
        case 0x0302:
            chars = "11";
            break;
        case 0x0303:
            chars = "12";
            break;
        case 0x0304:
            if (allowTls13) chars = "13";
            break;
        default:
            break;
    }
    if (chars == nullptr) return false;
    ssl.tlsCharVersion[0] = chars[0];
    ssl.tlsCharVersion[1] = chars[1];
    return true;
}

namespace {

ssl_t *ProcessHello(std::span<const uint8_t> payload) {
    if (payload.size() < kHeaders || payload[0] != kHandshakeRecord) return nullptr;
    uint16_t recordVersion = LoadBE16(&payload[1]);
    if (!IsRecordVersion(recordVersion)) return nullptr;
    if (LoadBE16(&payload[3]) > payload.size() - kRecordHeader) return nullptr;
    uint8_t handshakeType = payload[5];
    uint32_t handshakeLength = uint32_t{payload[6]} << 16 | uint32_t{payload[7]} << 8 | payload[8];
    if (handshakeLength > payload.size() - kHeaders) return nullptr;
    if (handshakeType != kClientHello && handshakeType != kServerHello) return nullptr;

    std::unique_ptr<ssl_t, SslDeleter> ssl(static_cast<ssl_t *>(std::calloc(1, sizeof(ssl_t))));
    if (!ssl) {
        ZB_LOG_SYSERR("calloc", kSslUnit);
        return nullptr;
    }
    ssl->tlsVersion = recordVersion;
    ssl->type = handshakeType;
    // The hello may run on past the record and handshake lengths (they only
    // gate the checks above): the rest of the payload is what we have.
    HelloLog log;
    ByteStream stream(payload.subspan(kHeaders), log);
    bool ok =
        handshakeType == kClientHello ? sslParseClientHandshake(*ssl, stream) : sslParseServerHandshake(*ssl, stream);
    log.Finish();
    return ok ? ssl.release() : nullptr;
}

}  // namespace

}  // namespace zb

ssl_t *sslProcess(const void *data, size_t length) {
    if (data == nullptr) return nullptr;
    return zb::ProcessHello({static_cast<const uint8_t *>(data), length});
}

void sslFree(ssl_t *ssl) {
    if (ssl == nullptr) return;
    std::free(ssl->cipherSuites);
    std::free(ssl->extensions);
    std::free(ssl->ellipticCurves);
    std::free(ssl->ellipticCurvesPF);
    std::free(ssl->signatures);
    std::free(ssl);
}
