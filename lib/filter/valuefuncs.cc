// Values computed from a record (rates, MPLS labels, AS and Tor lookups) and
// the preprocessors that supply a handle slot on demand: the AS scratch and
// the payload decode caches.
#include <zembra/dns.h>
#include <zembra/geolookup.h>
#include <zembra/ja3.h>
#include <zembra/ja4.h>
#include <zembra/ssl.h>
#include <zembra/torlookup.h>
#include <zembra/util.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "filter/engine.h"

namespace zb {
namespace {

// The value an MPLS function gives when no stack entry fits; no 20-bit label
// equals it.
constexpr uint64_t kNoLabel = 0xFF000000;
constexpr int kMplsEntries = 10;  // the stack entries EXmplsLabel holds

// memcpy reads the field whatever its alignment in the record.
template <typename T>
T Read(const void *p) {
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}

// The callers treat a null slot as the extension being absent from the record.
const uint8_t *ExtData(recordHandle_t *handle, uint32_t extID) {
    return static_cast<const uint8_t *>(Slot(handle, extID));
}

// Offsets in EXgenericFlow.
constexpr size_t kMsecFirst = 0, kMsecLast = 8, kInPackets = 24, kInBytes = 32;

// Returns 0 when the last time is not after the first, so the rate functions see a zero duration.
uint64_t Duration(const uint8_t *generic) {
    uint64_t first = Read<uint64_t>(generic + kMsecFirst), last = Read<uint64_t>(generic + kMsecLast);
    return last > first ? last - first : 0;
}

// Rate: count × scale / duration without overflow; saturates.
uint64_t Rate(uint64_t count, uint64_t scale, uint64_t duration) {
    // A zero duration yields 0 rather than a division.
    if (duration == 0) return 0;
    // The 128-bit product cannot overflow. For example, 500 packets × 1000 / 2000 gives 250.
    uint128_t rate = static_cast<uint128_t>(count) * scale / duration;
    return rate > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(rate);
}

uint64_t DurationFunction(const uint8_t *, uint32_t, uint64_t, recordHandle_t *handle) {
    const uint8_t *generic = ExtData(handle, EXgenericFlow);
    return generic != nullptr ? Duration(generic) : 0;
}

uint64_t PpsFunction(const uint8_t *, uint32_t, uint64_t, recordHandle_t *handle) {
    const uint8_t *generic = ExtData(handle, EXgenericFlow);
    return generic != nullptr ? Rate(Read<uint64_t>(generic + kInPackets), 1000, Duration(generic)) : 0;
}

// The scale is 8 × 1000, turning a byte count into bits.
uint64_t BpsFunction(const uint8_t *, uint32_t, uint64_t, recordHandle_t *handle) {
    const uint8_t *generic = ExtData(handle, EXgenericFlow);
    return generic != nullptr ? Rate(Read<uint64_t>(generic + kInBytes), 8000, Duration(generic)) : 0;
}

uint64_t BppFunction(const uint8_t *, uint32_t, uint64_t, recordHandle_t *handle) {
    const uint8_t *generic = ExtData(handle, EXgenericFlow);
    if (generic == nullptr) return 0;
    uint64_t packets = Read<uint64_t>(generic + kInPackets);
    // Integer division: 1500 bytes over 4 packets gives 375. Zero packets give 0.
    return packets != 0 ? Read<uint64_t>(generic + kInBytes) / packets : 0;
}

// Entries are consecutive 4-byte words. Bits 4 and up hold the label, bits 1 to 3 are read as exp,
// and bit 0 marks the stack's end.
uint32_t MplsEntry(const uint8_t *mpls, int entry) { return Read<uint32_t>(mpls + 4 * entry); }

// data selects the stack entry. An index of kMplsEntries or more, like a missing extension, gives
// kNoLabel.
uint64_t MplsLabelFunction(const uint8_t *, uint32_t, uint64_t data, recordHandle_t *handle) {
    const uint8_t *mpls = ExtData(handle, EXmplsLabel);
    if (mpls == nullptr || data >= kMplsEntries) return kNoLabel;
    return MplsEntry(mpls, static_cast<int>(data)) >> 4;
}

// Returns the label of the first entry whose bit 0 is set.
uint64_t MplsEosFunction(const uint8_t *, uint32_t, uint64_t, recordHandle_t *handle) {
    const uint8_t *mpls = ExtData(handle, EXmplsLabel);
    if (mpls == nullptr) return kNoLabel;
    for (int i = 0; i < kMplsEntries; i++) {
        uint32_t entry = MplsEntry(mpls, i);
        if (entry & 1) return entry >> 4;
    }
    return kNoLabel;
}

uint64_t MplsExpFunction(const uint8_t *, uint32_t, uint64_t data, recordHandle_t *handle) {
    const uint8_t *mpls = ExtData(handle, EXmplsLabel);
    if (mpls == nullptr || data >= kMplsEntries) return kNoLabel;
    return (MplsEntry(mpls, static_cast<int>(data)) >> 1) & 7;
}

// Returns data itself when any entry carries that label, so an equality test against data matches;
// otherwise it returns kNoLabel.
uint64_t MplsAnyFunction(const uint8_t *, uint32_t, uint64_t data, recordHandle_t *handle) {
    const uint8_t *mpls = ExtData(handle, EXmplsLabel);
    if (mpls == nullptr) return kNoLabel;
    for (int i = 0; i < kMplsEntries; i++)
        if ((MplsEntry(mpls, i) >> 4) == data) return data;
    return kNoLabel;
}

// p points at a 2-byte port. The result is 1 when the port lies within the inclusive bounds stored
// at offsets 0 and 2 of EXnatPortBlock.
uint64_t PblockFunction(const uint8_t *p, uint32_t, uint64_t, recordHandle_t *handle) {
    const uint8_t *block = ExtData(handle, EXnatPortBlock);
    if (block == nullptr) return 0;
    uint16_t port = Read<uint16_t>(p);
    return port >= Read<uint16_t>(block) && port <= Read<uint16_t>(block + 2) ? 1 : 0;
}

// IsRoutingAS: p is the source or destination AS of EXasRouting or of the AS
// scratch. Only those are looked up and filled in; the adjacent AS numbers
// are compared as stored.
bool IsRoutingAS(const uint8_t *p, recordHandle_t *handle) {
    const auto *routing = ExtData(handle, EXasRouting);
    const auto *scratch = reinterpret_cast<const uint8_t *>(handle->asScratch);
    return (routing != nullptr && (p == routing || p == routing + 4)) || p == scratch || p == scratch + 4;
}

uint64_t AsLookupFunction(const uint8_t *p, uint32_t, uint64_t data, recordHandle_t *handle) {
    uint32_t as = Read<uint32_t>(p);
    // A non-zero AS, or one that is not a routing source or destination field, is returned as
    // stored without a lookup.
    if (as != 0 || !IsRoutingAS(p, handle)) return as;
    // data != 0 selects the second address of the flow: offset 4 for IPv4 and 16 for IPv6.
    if (const uint8_t *v4 = ExtData(handle, EXipv4Flow)) {
        as = LookupV4AS(Read<uint32_t>(v4 + (data != 0 ? 4 : 0)));
    } else if (const uint8_t *v6 = ExtData(handle, EXipv6Flow)) {
        uint64_t address[2];
        std::memcpy(address, v6 + (data != 0 ? 16 : 0), sizeof(address));
        as = LookupV6AS(address);
    } else {
        return 0;
    }
    // The AS found is stored where it was missing, for later terms and for
    // the records a program writes.
    std::memcpy(const_cast<uint8_t *>(p), &as, sizeof(as));
    return as;
}

// length picks IPv4 (4 bytes) or IPv6 (16 bytes); any other length gives 0. The lookup is bounded
// by the flow's first and last times, and the info text it fills is not used.
uint64_t TorLookupFunction(const uint8_t *p, uint32_t length, uint64_t, recordHandle_t *handle) {
    const uint8_t *generic = ExtData(handle, EXgenericFlow);
    if (generic == nullptr) return 0;
    uint64_t first = Read<uint64_t>(generic + kMsecFirst), last = Read<uint64_t>(generic + kMsecLast);
    char info[16];
    if (length == 4) return static_cast<uint64_t>(LookupV4Tor(Read<uint32_t>(p), first, last, info));
    if (length == 16) {
        uint64_t address[2];
        std::memcpy(address, p, sizeof(address));
        return static_cast<uint64_t>(LookupV6Tor(address, first, last, info));
    }
    return 0;
}

// Gives 1 when bytes 2 and 3 of EXipInfo are equal, and 0 when they differ or the extension is
// missing.
uint64_t TtlEqualFunction(const uint8_t *, uint32_t, uint64_t, recordHandle_t *handle) {
    const uint8_t *info = ExtData(handle, EXipInfo);
    return info != nullptr && info[2] == info[3] ? 1 : 0;
}

// The table index is the FUNC_* number, so entries must stay in that order. Null functions fall
// back to NoFunction in ValueFunction.
struct valueFunctionEntry {
    valueFunction_t function;
    const char *name;
};

// flow_procs_map: indexed by the FUNC_* numbers.
const valueFunctionEntry kValueFunctions[FUNC_COUNT] = {
    {nullptr, "none"},
    {DurationFunction, "duration"},
    {PpsFunction, "pps"},
    {BpsFunction, "bps"},
    {BppFunction, "bpp"},
    {MplsLabelFunction, "mpls label"},
    {MplsEosFunction, "mpls eos"},
    {MplsExpFunction, "mpls exp"},
    {MplsAnyFunction, "mpls any"},
    {PblockFunction, "pblock"},
    {AsLookupFunction, "AS Lookup"},
    {TorLookupFunction, "TOR Lookup"},
    {nullptr, "none"},
    {TtlEqualFunction, "min/max TTL equal"},
    {nullptr, "none"},
};

// Copies 1 to 8 bytes from p into the low-addressed bytes of a zeroed value in host byte order;
// other lengths give 0.
uint64_t NoFunction(const uint8_t *p, uint32_t length, uint64_t, recordHandle_t *) {
    if (length == 0 || length > 8) return 0;
    uint64_t v = 0;
    std::memcpy(&v, p, length);
    return v;
}

// Offsets in EXgenericFlow of the ports and the protocol.
constexpr size_t kSrcPort = 40, kDstPort = 42, kProto = 44;
constexpr uint16_t kDnsPort = 53;
constexpr uint8_t kTcp = 6;
// DNS over TCP: a 2-byte length precedes the message.
constexpr uint32_t kTcpDnsPrefix = 2;

// Option k uses bit k-1 of the cache's tried mask; for example, option 3 gives 0x4.
uint32_t Bit(uint16_t option) { return 1u << (option - 1); }

dnsMessage_t *DecodeDns(payloadCache_t *cache, const uint8_t *payload, uint32_t length, recordHandle_t *handle) {
    // The tried bit is set before any early return, so a decode that failed is not retried for the
    // same cache and keeps returning null.
    if (cache->tried & Bit(OPT_DNS)) return cache->dns;
    cache->tried |= Bit(OPT_DNS);
    const uint8_t *generic = ExtData(handle, EXgenericFlow);
    if (generic == nullptr) return nullptr;
    // Either port may be 53.
    if (Read<uint16_t>(generic + kSrcPort) != kDnsPort && Read<uint16_t>(generic + kDstPort) != kDnsPort)
        return nullptr;
    // Over TCP the 2-byte length prefix is skipped: 30 payload bytes become 28. Two bytes or fewer
    // leave nothing to decode.
    if (generic[kProto] == kTcp) {
        if (length <= kTcpDnsPrefix) return nullptr;
        payload += kTcpDnsPrefix;
        length -= kTcpDnsPrefix;
    }
    if (length == 0) return nullptr;
    cache->dns = dnsPayloadDecode(payload, length);
    return cache->dns;
}

// TLS is decoded only for TCP flows. JA3 and JA4 share this one cached result.
ssl_t *DecodeTls(payloadCache_t *cache, const uint8_t *payload, uint32_t length, recordHandle_t *handle) {
    if (cache->tried & Bit(OPT_TLS)) return cache->ssl;
    cache->tried |= Bit(OPT_TLS);
    const uint8_t *generic = ExtData(handle, EXgenericFlow);
    if (generic == nullptr || generic[kProto] != kTcp) return nullptr;
    cache->ssl = sslProcess(payload, length);
    return cache->ssl;
}

char *DecodeJa3(payloadCache_t *cache, const uint8_t *payload, uint32_t length, recordHandle_t *handle) {
    if (cache->tried & Bit(OPT_JA3)) return cache->ja3;
    cache->tried |= Bit(OPT_JA3);
    ssl_t *ssl = DecodeTls(cache, payload, length, handle);
    if (ssl != nullptr) cache->ja3 = ja3Process(ssl, nullptr);
    return cache->ja3;
}

ja4_t *DecodeJa4(payloadCache_t *cache, const uint8_t *payload, uint32_t length, recordHandle_t *handle) {
    if (cache->tried & Bit(OPT_JA4)) return cache->ja4;
    cache->tried |= Bit(OPT_JA4);
    ssl_t *ssl = DecodeTls(cache, payload, length, handle);
    const uint8_t *generic = ExtData(handle, EXgenericFlow);
    // JA4 is built only when ssl->type is 1. It also needs the protocol byte from EXgenericFlow.
    if (ssl == nullptr || generic == nullptr || ssl->type != 1) return nullptr;
    // ja4Process leaves the hello as received (it sorts copies), so a JA3
    // term after a JA4 term sees the received order.
    cache->ja4 = ja4Process(ssl, generic[kProto]);
    return cache->ja4;
}

}  // namespace

// Numbers outside the table are named "none".
const char *ValueFunctionName(uint32_t function) {
    return function < FUNC_COUNT ? kValueFunctions[function].name : "none";
}

valueFunction_t ValueFunction(uint32_t function) {
    if (function < FUNC_COUNT && kValueFunctions[function].function != nullptr)
        return kValueFunctions[function].function;
    return NoFunction;
}

// Returns the size of each decoded payload object, and 0 for options with no payload decode.
uint32_t DecodedSize(uint16_t option) {
    switch (option) {
        case OPT_DNS:
            return sizeof(dnsMessage_t);
        case OPT_TLS:
            return sizeof(ssl_t);
        case OPT_JA3:
            return JA3_TEXT_SIZE;
        case OPT_JA4:
            return sizeof(ja4_t);
        default:
            return 0;
    }
}

// Points the EXasRouting slot at the handle's scratch, so AS terms have somewhere to read and
// write when the record lacks the extension. IsRoutingAS recognises both places.
void *AsPreprocess(recordHandle_t *handle) {
    Slot(handle, EXasRouting) = handle->asScratch;
    return handle->asScratch;
}

// The decoded-extension ID selects the raw payload: EXinPayloadDecoded reads EXinPayload, and
// anything else reads EXoutPayload.
void *PayloadPreprocess(uint32_t extID, recordHandle_t *handle, uint16_t option) {
    uint32_t payloadExt = extID == EXinPayloadDecoded ? EXinPayload : EXoutPayload;
    const uint8_t *payload = ExtData(handle, payloadExt);
    if (payload == nullptr) return nullptr;
    auto *&slot = reinterpret_cast<payloadCache_t *&>(Slot(handle, extID));
    // The cache is allocated once per slot and zero-filled, so no tried bits are set and every
    // decoded pointer starts null.
    if (slot == nullptr) {
        slot = static_cast<payloadCache_t *>(std::calloc(1, sizeof(payloadCache_t)));
        if (slot == nullptr) {
            LogError("malloc() allocation error in %s line %d: %s", "filter/filter", __LINE__, std::strerror(errno));
            return nullptr;
        }
    }
    // The 16-bit element length just before the payload includes a 4-byte header: 104 gives 100
    // payload bytes, and 4 or less gives 0.
    uint16_t elementLength = Read<uint16_t>(payload - 2);
    uint32_t length = elementLength > 4 ? elementLength - 4u : 0u;
    switch (option) {
        case OPT_DNS:
            return DecodeDns(slot, payload, length, handle);
        case OPT_TLS:
            return DecodeTls(slot, payload, length, handle);
        case OPT_JA3:
            return DecodeJa3(slot, payload, length, handle);
        case OPT_JA4:
            return DecodeJa4(slot, payload, length, handle);
        default:
            return nullptr;
    }
}

// Frees each decoded object and the cache itself; a null cache is ignored.
void ReleasePayloadCache(payloadCache_t *cache) {
    if (cache == nullptr) return;
    std::free(cache->dns);
    sslFree(cache->ssl);
    std::free(cache->ja3);
    std::free(cache->ja4);
    std::free(cache);
}

}  // namespace zb
