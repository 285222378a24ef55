// Property: dnsPayloadDecode on any payload, with its growing area, never
// crashes or touches memory outside what it owns, and the searches over
// what it returns stay inside the decoded block.
//
// Undecodable payloads are logged on standard error; run libFuzzer with
// -close_fd_mask=2 to keep the output readable.

#include <zembra/dns.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {
// A DNS message is at most 65535 bytes (the TCP length prefix).
constexpr size_t kMaxInput = 65535;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > kMaxInput) return 0;
    auto *payload = static_cast<uint8_t *>(std::malloc(size ? size : 1));
    if (size) std::memcpy(payload, data, size);
    dnsMessage_t *message = dnsPayloadDecode(payload, static_cast<uint32_t>(size));
    if (message != nullptr) {
        if (message->used < sizeof(dnsMessage_t) || message->used > 8192) std::abort();
        (void)dnsSearchName(message, "example");
        (void)dnsSearchName(message, "");
        (void)dnsSearchIP(message, "192.0.2.");
        (void)dnsSearchIP(message, ":");
        std::free(message);
    }
    std::free(payload);
    return 0;
}
