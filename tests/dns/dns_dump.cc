/*
 * Turns a decoded dnsMessage_t into one line per item. DumpMessage writes the header and the
 * questions and hands each record section to DumpSection. DumpSection adds the owner name, type,
 * class and ttl, then asks Body for the part that depends on the type. Body picks the rdata union
 * member by record type, and small helpers print its pieces: Text for NUL-ended strings, Escape
 * for bytes of known length, Hex for binary data, Address for IPv4 and IPv6 and Angle for angles.
 * Text and Hex print markers for null pointers, so tests can search a dump for "(null)".
 */
#include "dns_dump.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace zb_test {
namespace {

// The format attribute lets the compiler check each call's arguments against its format string.
std::string Format(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char *format, ...) {
    // vsnprintf cuts output past 511 characters. Callers pass only numbers and short fixed words
    // here, and strings go through Text or Escape instead.
    char buffer[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

// A NULL pointer prints as (null), which keeps it apart from an empty string, which prints as
// nothing.
std::string Text(const char *text) { return text == nullptr ? "(null)" : Escape(text, std::strlen(text)); }

std::string Hex(const uint8_t *data, uint64_t length) {
    // The three cases print differently: a null pointer with length 0 gives "-", a pointer set for
    // length 0 gives its own marker, and a null pointer with a length gives "(null)". Otherwise
    // each byte is two lowercase hex digits, so bytes 0xAB and 0x01 give ab01.
    if (length == 0) return data == nullptr ? "-" : "(data for empty)";
    if (data == nullptr) return "(null)";
    std::string out;
    for (uint64_t i = 0; i < length; i++) out += Format("%02x", data[i]);
    return out;
}

std::string Address(int family, const void *address) {
    char text[INET6_ADDRSTRLEN];
    // INET6_ADDRSTRLEN is large enough for either family, and a failed inet_ntop prints (bad).
    return inet_ntop(family, address, text, sizeof text) ? text : "(bad)";
}

std::string Angle(const dnsAngle_t &angle) {
    return Format("%u,%u,%u,%u", angle.degrees, angle.minutes, angle.seconds, angle.thousandths);
}

std::string Body(const dnsRecord_t &record) {
    const auto &body = record.rdata;
    // The cases are DNS type numbers. Types 1 (A) and 28 (AAAA) print as addresses. The types that
    // hold one domain name, such as NS, CNAME and PTR, print as name=. Any type the switch does
    // not list falls to default and prints its raw length and hex.
    switch (record.type) {
        case 1:
            return "a=" + Address(AF_INET, body.a);
        case 28:
            return "aaaa=" + Address(AF_INET6, body.aaaa);
        case 2:
        case 3:
        case 4:
        case 5:
        case 7:
        case 8:
        case 9:
        case 12:
        case 23:
            return "name=" + Text(body.name);
        case 6:
            return "mname=" + Text(body.soa.mname) + " rname=" + Text(body.soa.rname) +
                   Format(" serial=%u refresh=%u retry=%u expire=%u minimum=%u", body.soa.serial, body.soa.refresh,
                          body.soa.retry, body.soa.expire, body.soa.minimum);
        // A WKS record may come without a bitmap, in which case Hex prints "-".
        case 11:
            return "address=" + Address(AF_INET, body.wks.address) + Format(" protocol=%u", body.wks.protocol) +
                   " bitmap=" + Hex(body.wks.bitmap, body.wks.bitmapLength);
        case 13:
            return "cpu=" + Text(body.hinfo.cpu) + " os=" + Text(body.hinfo.os);
        case 20:
            return "address=" + Text(body.isdn.address) + " subaddress=" + Text(body.isdn.subaddress);
        case 14:
            return "rmailbx=" + Text(body.minfo.rmailbx) + " emailbx=" + Text(body.minfo.emailbx);
        case 17:
            return "mbox=" + Text(body.rp.mbox) + " txt=" + Text(body.rp.txt);
        case 26:
            return Format("preference=%u", body.px.preference) + " map822=" + Text(body.px.map822) +
                   " mapx400=" + Text(body.px.mapx400);
        case 15:
        case 18:
        case 21:
            return Format("preference=%u", body.mx.preference) + " exchange=" + Text(body.mx.exchange);
        case 16:
        case 19:
        case 99:
            // The length, not the NUL, ends the text: strings may hold NULs.
            return Format("length=%" PRIu64, body.txt.length) + " text=" + Escape(body.txt.text, body.txt.length);
        // The GPOS altitude is a double and prints with %f. The LOC altitude below is an integer.
        case 27:
            return "longitude=" + Angle(body.gpos.longitude) + Format(" west=%d", body.gpos.west) +
                   " latitude=" + Angle(body.gpos.latitude) + Format(" north=%d", body.gpos.north) +
                   Format(" altitude=%f", body.gpos.altitude);
        case 29:
            return Format("version=%u size=%" PRIu64 " horiz=%" PRIu64 " vert=%" PRIu64, body.loc.version,
                          body.loc.size, body.loc.horizPrecision, body.loc.vertPrecision) +
                   " latitude=" + Angle(body.loc.latitude) + Format(" north=%d", body.loc.north) +
                   " longitude=" + Angle(body.loc.longitude) + Format(" west=%d", body.loc.west) +
                   Format(" altitude=%" PRId64, body.loc.altitude);
        case 33:
            return Format("priority=%u weight=%u port=%u", body.srv.priority, body.srv.weight, body.srv.port) +
                   " target=" + Text(body.srv.target);
        case 35:
            return Format("order=%u preference=%u", body.naptr.order, body.naptr.preference) +
                   " flags=" + Text(body.naptr.flags) + " services=" + Text(body.naptr.services) +
                   " regexp=" + Text(body.naptr.regexp) + " replacement=" + Text(body.naptr.replacement);
        // OPT prints its summary on the record's line and then one indented line per option. An
        // option with length 0 and null data prints "-".
        case 41: {
            std::string out = Format("opt udp=%" PRIu64 " version=%u do=%d z=%u options=%" PRIu64, body.opt.udpPayload,
                                     body.opt.version, body.opt.dnssecOk, body.opt.z, body.opt.optionCount);
            for (uint64_t i = 0; i < body.opt.optionCount; i++) {
                const dnsOption_t &option = body.opt.options[i];
                out += Format("\n  option code=%u length=%" PRIu64 " data=", option.code, option.length) +
                       Hex(option.data, option.length);
            }
            return out;
        }
        // Types not listed above show only their raw data, so new types need no code here.
        default:
            return Format("length=%" PRIu64, body.raw.length) + " data=" + Hex(body.raw.data, body.raw.length);
    }
}

// Each record becomes one line starting with the section's name and ending in a newline, the same
// shape as the expected text.
void DumpSection(std::string &out, const char *section, const dnsRecord_t *records, uint64_t count) {
    for (uint64_t i = 0; i < count; i++) {
        const dnsRecord_t &record = records[i];
        out += Format("%s name=", section) + Text(record.name) +
               Format(" type=%u class=%u ttl=%u ", record.type, record.dclass, record.ttl) + Body(record) + "\n";
    }
}

}  // namespace

// The backslash is doubled, so any \x in the output can only come from an escaped byte. For
// example, the bytes a, backslash and 0xFF print as a, two backslashes, then \xff.
std::string Escape(const char *text, size_t length) {
    std::string out;
    for (size_t i = 0; i < length; i++) {
        // Without the unsigned cast, a byte above 0x7F could turn negative on a signed char and
        // print as ffffffff instead of two digits.
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '\\')
            out += "\\\\";
        else if (byte >= 0x20 && byte <= 0x7E)
            out += static_cast<char>(byte);
        else
            out += Format("\\x%02x", byte);
    }
    return out;
}

std::string DumpMessage(const dnsMessage_t &m) {
    // The counts list qdcount, ancount, nscount and arcount in that order.
    std::string out =
        Format("header id=%u opcode=%u query=%d aa=%d tc=%d rd=%d ra=%d z=%d ad=%d cd=%d rcode=%u counts=%" PRIu64
               ",%" PRIu64 ",%" PRIu64 ",%" PRIu64 "\n",
               m.id, m.opcode, m.query, m.aa, m.tc, m.rd, m.ra, m.z, m.ad, m.cd, m.rcode, m.qdcount, m.ancount,
               m.nscount, m.arcount);
    // Questions have no ttl or body, so they get their own shorter line.
    for (uint64_t i = 0; i < m.qdcount; i++) {
        out += "question name=" + Text(m.questions[i].name) +
               Format(" type=%u class=%u\n", m.questions[i].type, m.questions[i].dclass);
    }
    // Sections print in wire order: answer, authority, additional.
    DumpSection(out, "answer", m.answers, m.ancount);
    DumpSection(out, "authority", m.nameservers, m.nscount);
    DumpSection(out, "additional", m.additional, m.arcount);
    return out;
}

}  // namespace zb_test
