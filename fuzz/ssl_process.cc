// Property: decoding any payload as a TLS hello never reads out of bounds,
// logs at most one line, and whatever it returns is well-formed: terminated
// names, a fingerprint that passes its own syntax check, a JA3 text of 32 hex
// digits, and lists that fingerprinting leaves as they were.

#include <zembra/ja3.h>
#include <zembra/ja4.h>
#include <zembra/ssl.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/log_internal.h"
#include "ssl/bytestream.h"

namespace {

// A TLS record holds at most 2^14 bytes of plaintext plus some expansion;
// anything longer only repeats what shorter inputs already reach.
constexpr size_t kMaxInput = 20000;

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

std::vector<uint16_t> Copy(const uint16_t *values, uint32_t count) {
    return count == 0 ? std::vector<uint16_t>{} : std::vector<uint16_t>(values, values + count);
}

// Log lines are counted through the system-log seam instead of written.
int logLines = 0;
const zb::SyslogSink kCountingSink = {
    [](const char *, int, int) {},
    [](int, const char *) { logLines++; },
    [] {},
};

void CheckFingerprints(ssl_t *ssl) {
    auto ciphers = Copy(ssl->cipherSuites, ssl->numCipher);
    auto extensions = Copy(ssl->extensions, ssl->numExtensions);
    for (int proto : {6, 17}) {
        ja4_t *ja4 = ja4Process(ssl, proto);
        if (ja4 == nullptr) continue;
        Check(ssl->type == 1);
        Check(ja4->kind == 1);
        Check(std::strlen(ja4->text) == JA4_TEXT_LENGTH);
        Check(ja4Check(ja4->text) == 1 || static_cast<unsigned char>(ja4->text[8]) >= 128 ||
              static_cast<unsigned char>(ja4->text[9]) >= 128);
        std::free(ja4);
    }
    Check(Copy(ssl->cipherSuites, ssl->numCipher) == ciphers);
    Check(Copy(ssl->extensions, ssl->numExtensions) == extensions);
    char *ja3 = ja3Process(ssl, nullptr);
    Check((ja3 != nullptr) == (ssl->type == 1));
    if (ja3 != nullptr) {
        Check(std::strlen(ja3) == 32 && std::strspn(ja3, "0123456789abcdef") == 32);
        std::free(ja3);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > kMaxInput) return 0;
    static const bool logCounted = [] {
        zb::SetSyslogSink(&kCountingSink);
        return InitLog(1, "fuzz_ssl_process", "local0", 1) == 1;
    }();
    Check(logCounted);
    logLines = 0;
    // Each input gets the whole budget of logged hellos, so that every one
    // is held to its own line.
    zb::sslLogBudget.Reset();
    ssl_t *ssl = sslProcess(data, size);
    // A hostile hello must not flood the log: one line at most.
    Check(logLines <= 1);
    if (ssl == nullptr) return 0;
    Check(ssl->type == 1 || ssl->type == 2);
    Check(std::memchr(ssl->sniName, '\0', sizeof(ssl->sniName)) != nullptr);
    Check(std::memchr(ssl->alpnName, '\0', sizeof(ssl->alpnName)) != nullptr);
    Check(ssl->numCipher <= size / 2);
    if (ssl->type == 2) Check(ssl->numCipher == 1 && ssl->numEllipticCurves == 0 && ssl->sniName[0] == '\0');
    CheckFingerprints(ssl);
    sslFree(ssl);
    return 0;
}
