// The DNS message decoder behind dns_decode (not installed). Tests reach the
// steps one by one through this header.
#ifndef ZB_DNS_DNS_DECODER_H
#define ZB_DNS_DNS_DECODER_H

#include <zembra/dns.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/log_budget.h"
#include "dns/dns_wire.h"

namespace zb {

// Record types whose bodies the decoder knows (RFC 1035 and later).
enum DnsType : uint32_t {
    kTypeA = 1,
    kTypeNs = 2,
    kTypeMd = 3,
    kTypeMf = 4,
    kTypeCname = 5,
    kTypeSoa = 6,
    kTypeMb = 7,
    kTypeMg = 8,
    kTypeMr = 9,
    kTypeWks = 11,
    kTypePtr = 12,
    kTypeHinfo = 13,
    kTypeMinfo = 14,
    kTypeMx = 15,
    kTypeTxt = 16,
    kTypeRp = 17,
    kTypeAfsdb = 18,
    kTypeX25 = 19,
    kTypeIsdn = 20,
    kTypeRt = 21,
    kTypeNsapPtr = 23,
    kTypePx = 26,
    kTypeGpos = 27,
    kTypeAaaa = 28,
    kTypeLoc = 29,
    kTypeSrv = 33,
    kTypeNaptr = 35,
    kTypeOpt = 41,
    kTypeSpf = 99,
};

// The meta classes of dynamic update (RFC 2136 section 1.3): records of these
// classes are instructions about RRsets, not data of a zone.
enum DnsClass : uint32_t {
    kClassNone = 254,
    kClassAny = 255,
};

// The outcomes of decoding, a subset of the DNS response codes.
enum class [[nodiscard]] DnsStatus : int{
    kOkay = DNS_OKAY,
    kFormatError = DNS_FORMAT_ERROR,
    kNoMemory = DNS_NO_MEMORY,
};

// DnsDecoder decodes one packet into one area; use it for one call only.
class DnsDecoder {
   public:
    DnsDecoder(std::span<const uint8_t> packet, uint8_t *area, size_t size);

    // Decode fills the message tree; on kOkay *used is the bytes of the area
    // in use.
    DnsStatus Decode(size_t *used);

    // read_domain reads one name at the reader's position (following
    // compression pointers) into a text of the area.
    DnsStatus read_domain(WireReader &in, char **name);
    // decode_answer reads one resource record into `record`.
    DnsStatus decode_answer(WireReader &in, dnsRecord_t *record);
    // decode_rr_opt reads the options of an OPT record from its data.
    DnsStatus decode_rr_opt(WireReader &data, dnsRecord_t *record);

   private:
    DnsStatus ReadHeader(WireReader &in);
    DnsStatus ReserveSections();
    DnsStatus DecodeQuestion(WireReader &in, dnsQuestion_t *question);
    DnsStatus DecodeBody(WireReader &data, dnsRecord_t *record);
    DnsStatus DecodeNoData(dnsRecord_t *record);
    DnsStatus ReadCharString(WireReader &in, char **text);
    DnsStatus DecodeTxt(WireReader &data, dnsRecord_t *record);
    DnsStatus DecodeSoa(WireReader &data, dnsRecord_t *record);
    DnsStatus DecodeWks(WireReader &data, dnsRecord_t *record);
    DnsStatus DecodeLoc(WireReader &data, dnsRecord_t *record);
    DnsStatus DecodeGpos(WireReader &data, dnsRecord_t *record);
    DnsStatus DecodeNaptr(WireReader &data, dnsRecord_t *record);
    DnsStatus DecodeRaw(WireReader &data, dnsRecord_t *record);

    WireReader packet_;
    OutputArea area_;
    dnsMessage_t *message_ = nullptr;
    bool optSeen_ = false;
};

// The allocation behind dnsPayloadDecode. Tests install a failing one to
// reach the error paths; nullptr restores malloc. Not for use while other
// threads decode payloads.
using DnsAreaAllocator = void *(*)(size_t size);
void SetDnsAreaAllocator(DnsAreaAllocator allocator);

// The budget of messages about payloads that do not decode (tests reset it).
extern LogBudget dnsLogBudget;

}  // namespace zb

#endif
