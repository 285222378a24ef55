// The DNS summary of a flow payload: decode the first message into an area
// that grows until it fits, and search its question names and addresses.

#include <arpa/inet.h>
#include <sys/socket.h>
#include <zembra/dns.h>
#include <zembra/util.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/log_budget.h"
#include "common/log_internal.h"
#include "dns/dns_decoder.h"

namespace zb {
namespace {

// The first area holds a typical query or small response; the area doubles
// up to the largest one, beyond which the message is taken as malformed.
constexpr size_t kFirstAreaSize = 512;
constexpr size_t kLargestAreaSize = 8192;

struct FreeDeleter {
    void operator()(void *block) const { std::free(block); }
};
using AreaPtr = std::unique_ptr<void, FreeDeleter>;

DnsAreaAllocator areaAllocator = std::malloc;

AreaPtr AllocateArea(size_t size) {
    AreaPtr area(areaAllocator(size));
    if (!area) ZB_LOG_SYSERR("malloc", "dns/dns");
    return area;
}

bool TextContains(const char *text, const char *pattern) { return text != nullptr && std::strstr(text, pattern); }

// AddressMatches tests the text form of an A or AAAA record; other types
// never match, nor do records of the update classes ANY and NONE: they name
// an RRset to test or delete, mostly without any address.
bool AddressMatches(const dnsRecord_t &record, const char *pattern) {
    if (record.dclass == zb::kClassAny || record.dclass == zb::kClassNone) return false;
    char text[INET6_ADDRSTRLEN];
    const void *address = nullptr;
    int family = 0;
    if (record.type == zb::kTypeA) {
        family = AF_INET;
        address = record.rdata.a;
    } else if (record.type == zb::kTypeAaaa) {
        family = AF_INET6;
        address = record.rdata.aaaa;
    } else {
        return false;
    }
    if (inet_ntop(family, address, text, sizeof text) == nullptr) return false;
    return std::strstr(text, pattern) != nullptr;
}

bool AnyAddressMatches(const dnsRecord_t *records, uint64_t count, const char *pattern) {
    if (records == nullptr) return false;
    for (uint64_t i = 0; i < count; i++) {
        if (AddressMatches(records[i], pattern)) return true;
    }
    return false;
}

}  // namespace

void SetDnsAreaAllocator(DnsAreaAllocator allocator) { areaAllocator = allocator ? allocator : std::malloc; }

LogBudget dnsLogBudget(kPayloadMessages);

namespace {

// DecodeFailed logs why a payload did not decode, within the process's
// budget: payloads cut short by the capture fail by the million.
void DecodeFailed(int result, const char *text) {
    LogBudget::Turn turn = dnsLogBudget.Take();
    if (turn == LogBudget::Turn::kDrop) return;
    LogError("dns_decode() = (%d) %s", result, text);
    if (turn == LogBudget::Turn::kLogLast) LogError("Further DNS decode errors are not logged");
}

}  // namespace

}  // namespace zb

dnsMessage_t *dnsPayloadDecode(const void *payload, uint32_t length) {
    size_t size = zb::kFirstAreaSize;
    zb::AreaPtr area = zb::AllocateArea(size);
    if (!area) return nullptr;
    // Bounded: the size doubles from 512 to 8192, five attempts at most.
    for (;;) {
        size_t used = size;
        const int result = dns_decode(area.get(), &used, payload, length);
        if (result == DNS_OKAY) {
            auto *message = static_cast<dnsMessage_t *>(area.release());
            message->used = used;
            return message;
        }
        if (result != DNS_NO_MEMORY) {
            zb::DecodeFailed(result, dns_rcode_text(result));
            return nullptr;
        }
        size *= 2;
        if (size > zb::kLargestAreaSize) {
            zb::DecodeFailed(result, "possibly malformed packet");
            return nullptr;
        }
        // The old contents are of no use; release first so that a failed
        // allocation leaves nothing behind.
        area.reset();
        area = zb::AllocateArea(size);
        if (!area) return nullptr;
    }
}

int dnsSearchName(const dnsMessage_t *message, const char *pattern) {
    if (message == nullptr || pattern == nullptr || message->questions == nullptr) return 0;
    for (uint64_t i = 0; i < message->qdcount; i++) {
        if (zb::TextContains(message->questions[i].name, pattern)) return 1;
    }
    return 0;
}

int dnsSearchIP(const dnsMessage_t *message, const char *pattern) {
    if (message == nullptr || pattern == nullptr) return 0;
    // The authority section holds no answers, so it is not searched.
    if (zb::AnyAddressMatches(message->answers, message->ancount, pattern)) return 1;
    return zb::AnyAddressMatches(message->additional, message->arcount, pattern) ? 1 : 0;
}
