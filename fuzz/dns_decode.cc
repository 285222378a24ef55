// Property: dns_decode on any input with a fixed small area never reads or
// writes outside the packet and the area, and on success every pointer of the
// tree points into the used part of the area, every text ending there.

#include <zembra/dns.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

// A DNS message is at most 65535 bytes (the TCP length prefix).
constexpr size_t kMaxInput = 65535;
// Small enough that NO_MEMORY paths are taken often.
constexpr size_t kAreaSize = 2048;

struct Bounds {
    const uint8_t *begin;
    const uint8_t *end;
};

void Check(bool condition) {
    if (!condition) std::abort();
}

void CheckBytes(const Bounds &b, const void *p, uint64_t length) {
    if (length == 0) return Check(p == nullptr);
    const auto *bytes = static_cast<const uint8_t *>(p);
    Check(bytes >= b.begin && bytes <= b.end && length <= static_cast<uint64_t>(b.end - bytes));
}

void CheckText(const Bounds &b, const char *text) {
    const auto *bytes = reinterpret_cast<const uint8_t *>(text);
    Check(bytes >= b.begin && bytes < b.end);
    Check(std::memchr(bytes, 0, static_cast<size_t>(b.end - bytes)) != nullptr);
}

void CheckRecord(const Bounds &b, const dnsRecord_t &r) {
    CheckText(b, r.name);
    const auto &d = r.rdata;
    switch (r.type) {
        case 2:
        case 3:
        case 4:
        case 5:
        case 7:
        case 8:
        case 9:
        case 12:
        case 23:
            return CheckText(b, d.name);
        case 6:
            CheckText(b, d.soa.mname);
            return CheckText(b, d.soa.rname);
        case 11:
            return CheckBytes(b, d.wks.bitmap, d.wks.bitmapLength);
        case 13:
        case 14:
        case 17:
        case 20:  // two texts in the same places
            CheckText(b, d.hinfo.cpu);
            return CheckText(b, d.hinfo.os);
        case 26:
            CheckText(b, d.px.map822);
            return CheckText(b, d.px.mapx400);
        case 15:
        case 18:
        case 21:
            return CheckText(b, d.mx.exchange);
        case 16:
        case 19:
        case 99:
            CheckText(b, d.txt.text);
            return Check(d.txt.text[d.txt.length] == '\0');
        case 33:
            return CheckText(b, d.srv.target);
        case 35:
            for (const char *t : {d.naptr.flags, d.naptr.services, d.naptr.regexp, d.naptr.replacement})
                CheckText(b, t);
            return;
        case 41:
            CheckBytes(b, d.opt.options, d.opt.optionCount * sizeof(dnsOption_t));
            for (uint64_t i = 0; i < d.opt.optionCount; i++)
                CheckBytes(b, d.opt.options[i].data, d.opt.options[i].length);
            return;
        case 1:
        case 27:
        case 28:
        case 29:
            return;
        default:
            return CheckBytes(b, d.raw.data, d.raw.length);
    }
}

void CheckTree(const Bounds &b, const dnsMessage_t &m) {
    CheckBytes(b, m.questions, m.qdcount * sizeof(dnsQuestion_t));
    for (uint64_t i = 0; i < m.qdcount; i++) CheckText(b, m.questions[i].name);
    const dnsRecord_t *sections[] = {m.answers, m.nameservers, m.additional};
    const uint64_t counts[] = {m.ancount, m.nscount, m.arcount};
    for (int s = 0; s < 3; s++) {
        CheckBytes(b, sections[s], counts[s] * sizeof(dnsRecord_t));
        for (uint64_t i = 0; i < counts[s]; i++) CheckRecord(b, sections[s][i]);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > kMaxInput) return 0;
    // Heap blocks of exact size let the sanitizers see any stray access.
    auto *packet = static_cast<uint8_t *>(std::malloc(size ? size : 1));
    if (size) std::memcpy(packet, data, size);
    auto *area = static_cast<uint8_t *>(std::aligned_alloc(8, kAreaSize));
    size_t used = kAreaSize;
    const int result = dns_decode(area, &used, packet, size);
    if (result == DNS_OKAY) {
        Check(used >= sizeof(dnsMessage_t) && used <= kAreaSize);
        CheckTree(Bounds{area, area + used}, *reinterpret_cast<const dnsMessage_t *>(area));
    } else {
        Check((result == DNS_FORMAT_ERROR || result == DNS_NO_MEMORY) && used == kAreaSize);
    }
    std::free(area);
    std::free(packet);
    return 0;
}
