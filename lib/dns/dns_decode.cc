// dns_decode: one DNS message in wire format (RFC 1035, EDNS0 of RFC 6891)
// into a tree of plain records inside the caller's output area.

#include <zembra/dns.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>
#include <system_error>

#include "dns/dns_decoder.h"

namespace zb {
namespace {

constexpr size_t kHeaderSize = 12;
// RFC 1035 4.1.4: a length byte with the top two bits set starts a pointer;
// 01 and 10 are reserved label types, which we do not know.
constexpr uint8_t kMaxLabel = 63;
constexpr uint8_t kPointerMark = 0xC0;
// Loop guard: a name that needs this many pointers loops.
constexpr int kMaxPointers = 256;
// LOC (RFC 1876): angles are thousandths of an arc second offset by 2^31.
constexpr uint32_t kLocEquator = 1u << 31;
constexpr uint32_t kMaxLatitude = 90u * 3600 * 1000;
constexpr uint32_t kMaxLongitude = 180u * 3600 * 1000;
constexpr int64_t kLocAltitudeBase = 10000000;  // 100 km below the WGS 84 spheroid, in cm
// GPOS (RFC 1712): coordinates are decimal texts; longer ones are not numbers
// any sender produces.
constexpr size_t kMaxGposText = 71;
// Whole degrees of a GPOS angle are kept in 32 bits: beyond this (or not
// finite) a coordinate cannot be stored. Anything below, however far beyond a
// pole or the date line, is kept as sent; judging it is for the reader.
constexpr double kGposDegreesLimit = 4294967296.0;

dnsAngle_t SplitThousandths(uint32_t magnitude) {
    dnsAngle_t angle{};
    angle.thousandths = magnitude % 1000;
    magnitude /= 1000;
    angle.seconds = magnitude % 60;
    magnitude /= 60;
    angle.minutes = magnitude % 60;
    angle.degrees = magnitude / 60;
    return angle;
}

// SplitDegrees cuts a non-negative number of degrees (below
// kGposDegreesLimit) into whole degrees, minutes, seconds and thousandths,
// each truncated.
dnsAngle_t SplitDegrees(double degrees) {
    dnsAngle_t angle{};
    double whole = std::trunc(degrees);
    angle.degrees = static_cast<uint32_t>(whole);
    double rest = (degrees - whole) * 60;
    whole = std::trunc(rest);
    angle.minutes = static_cast<uint32_t>(whole);
    rest = (rest - whole) * 60;
    whole = std::trunc(rest);
    angle.seconds = static_cast<uint32_t>(whole);
    angle.thousandths = static_cast<uint32_t>(std::trunc((rest - whole) * 1000));
    return angle;
}

// LOC size and precisions: mantissa in the high nibble, power of ten in the
// low one, in centimetres; both digits must be decimal.
DnsStatus DecodePrecision(uint8_t byte, uint64_t *centimetres) {
    const unsigned mantissa = byte >> 4;
    unsigned exponent = byte & 0x0F;
    if (mantissa > 9 || exponent > 9) return DnsStatus::kFormatError;
    uint64_t value = mantissa;
    while (exponent-- > 0) value *= 10;
    *centimetres = value;
    return DnsStatus::kOkay;
}

// ParseDecimal reads a GPOS coordinate like strtod in the C locale would:
// leading blanks and a '+' are allowed, trailing characters ignored, no
// number at all reads as 0; only a value out of range fails.
DnsStatus ParseDecimal(std::span<const uint8_t> text, double *value) {
    const char *first = reinterpret_cast<const char *>(text.data());
    const char *last = first + text.size();
    while (first < last && (*first == ' ' || *first == '\t')) first++;
    if (first < last && *first == '+') first++;
    *value = 0;
    auto [end, error] = std::from_chars(first, last, *value);
    (void)end;
    if (error == std::errc::result_out_of_range) return DnsStatus::kFormatError;
    if (error != std::errc()) *value = 0;
    return DnsStatus::kOkay;
}

}  // namespace

DnsDecoder::DnsDecoder(std::span<const uint8_t> packet, uint8_t *area, size_t size)
    : packet_(packet), area_(area, size) {}

DnsStatus DnsDecoder::Decode(size_t *used) {
    WireReader in = packet_;
    if (in.Remaining() < kHeaderSize) return DnsStatus::kFormatError;
    message_ = area_.Allocate<dnsMessage_t>(1);
    if (message_ == nullptr) return DnsStatus::kNoMemory;
    if (auto status = ReadHeader(in); status != DnsStatus::kOkay) return status;
    if (auto status = ReserveSections(); status != DnsStatus::kOkay) return status;

    for (uint64_t i = 0; i < message_->qdcount; i++) {
        if (auto status = DecodeQuestion(in, &message_->questions[i]); status != DnsStatus::kOkay) return status;
    }
    const struct {
        dnsRecord_t *records;
        uint64_t count;
    } sections[] = {{message_->answers, message_->ancount},
                    {message_->nameservers, message_->nscount},
                    {message_->additional, message_->arcount}};
    for (const auto &section : sections) {
        for (uint64_t i = 0; i < section.count; i++) {
            if (auto status = decode_answer(in, &section.records[i]); status != DnsStatus::kOkay) return status;
        }
    }
    *used = area_.Used();
    return DnsStatus::kOkay;
}

DnsStatus DnsDecoder::ReadHeader(WireReader &in) {
    uint16_t id = 0, counts[4] = {};
    uint8_t flags1 = 0, flags2 = 0;
    bool ok = in.ReadU16(&id) && in.ReadU8(&flags1) && in.ReadU8(&flags2);
    for (auto &count : counts) ok = ok && in.ReadU16(&count);
    if (!ok) return DnsStatus::kFormatError;
    message_->id = id;
    message_->query = (flags1 & 0x80) == 0;
    message_->opcode = (flags1 >> 3) & 0x0F;
    message_->aa = (flags1 & 0x04) != 0;
    message_->tc = (flags1 & 0x02) != 0;
    message_->rd = (flags1 & 0x01) != 0;
    message_->ra = (flags2 & 0x80) != 0;
    message_->z = (flags2 & 0x40) != 0;
    message_->ad = (flags2 & 0x20) != 0;
    message_->cd = (flags2 & 0x10) != 0;
    message_->rcode = flags2 & 0x0F;
    message_->qdcount = counts[0];
    message_->ancount = counts[1];
    message_->nscount = counts[2];
    message_->arcount = counts[3];
    return DnsStatus::kOkay;
}

// All section arrays are reserved before anything is decoded, so a message
// whose counts do not fit fails at once and cheaply.
DnsStatus DnsDecoder::ReserveSections() {
    if (message_->qdcount > 0) {
        message_->questions = area_.Allocate<dnsQuestion_t>(message_->qdcount);
        if (message_->questions == nullptr) return DnsStatus::kNoMemory;
    }
    dnsRecord_t **arrays[] = {&message_->answers, &message_->nameservers, &message_->additional};
    const uint64_t counts[] = {message_->ancount, message_->nscount, message_->arcount};
    for (size_t i = 0; i < 3; i++) {
        if (counts[i] == 0) continue;
        *arrays[i] = area_.Allocate<dnsRecord_t>(counts[i]);
        if (*arrays[i] == nullptr) return DnsStatus::kNoMemory;
    }
    return DnsStatus::kOkay;
}

DnsStatus DnsDecoder::DecodeQuestion(WireReader &in, dnsQuestion_t *question) {
    if (auto status = read_domain(in, &question->name); status != DnsStatus::kOkay) return status;
    uint16_t type = 0, dclass = 0;
    if (!in.ReadU16(&type) || !in.ReadU16(&dclass)) return DnsStatus::kFormatError;
    // OPT is a pseudo record; nobody can ask for it.
    if (type == kTypeOpt) return DnsStatus::kFormatError;
    question->type = type;
    question->dclass = dclass;
    return DnsStatus::kOkay;
}

DnsStatus DnsDecoder::read_domain(WireReader &in, char **name) {
    char *text = area_.TextStart();
    size_t written = 0;
    WireReader segment = in;
    bool jumped = false;
    int pointers = 0;
    // Bounded: every turn consumes a byte of the current segment, and the
    // segment changes only at one of at most kMaxPointers - 1 pointers.
    for (;;) {
        uint8_t length = 0;
        if (!segment.ReadU8(&length)) return DnsStatus::kFormatError;
        if (length == 0) {
            if (written == 0 && !area_.AppendChar('.')) return DnsStatus::kNoMemory;
            if (!area_.AppendChar('\0')) return DnsStatus::kNoMemory;
            break;
        }
        if (length <= kMaxLabel) {
            std::span<const uint8_t> label;
            // The label must be followed by at least the next length byte.
            if (segment.Remaining() <= length || !segment.ReadBytes(length, &label)) return DnsStatus::kFormatError;
            if (!area_.Append(label) || !area_.AppendChar('.')) return DnsStatus::kNoMemory;
            written += length + 1u;
            continue;
        }
        if ((length & kPointerMark) != kPointerMark) return DnsStatus::kFormatError;
        if (++pointers == kMaxPointers) return DnsStatus::kFormatError;
        uint8_t low = 0;
        if (!segment.ReadU8(&low)) return DnsStatus::kFormatError;
        const size_t offset = (static_cast<size_t>(length & ~kPointerMark) << 8) | low;
        if (!jumped) {
            in = segment;  // the caller continues behind the first pointer
            jumped = true;
        }
        if (!packet_.At(offset, &segment)) return DnsStatus::kFormatError;
    }
    if (!jumped) in = segment;
    *name = text;
    return DnsStatus::kOkay;
}

DnsStatus DnsDecoder::decode_answer(WireReader &in, dnsRecord_t *record) {
    if (auto status = read_domain(in, &record->name); status != DnsStatus::kOkay) return status;
    if (in.Remaining() < 10) return DnsStatus::kFormatError;
    uint16_t type = 0, dclass = 0, dataLength = 0;
    uint32_t ttl = 0;
    if (!in.ReadU16(&type) || !in.ReadU16(&dclass) || !in.ReadU32(&ttl) || !in.ReadU16(&dataLength))
        return DnsStatus::kFormatError;
    record->type = type;
    if (type == kTypeOpt) {
        // EDNS0 reuses class as the UDP payload size and the TTL as extended
        // rcode, version and flags.
        message_->rcode |= (ttl >> 24) << 4;
        const uint32_t version = (ttl >> 16) & 0xFF;
        if (version != 0) return DnsStatus::kFormatError;
        record->dclass = 65535;
        record->ttl = 0;
        record->rdata.opt.udpPayload = dclass;
        record->rdata.opt.version = version;
        record->rdata.opt.dnssecOk = (ttl & 0x8000) != 0;
        record->rdata.opt.z = ttl & 0x7FFF;
    } else {
        record->dclass = dclass;
        record->ttl = ttl;
    }
    // The body is read from the record's own data only, and the next record
    // starts behind it whatever the body held.
    WireReader data = in;
    if (!in.Take(dataLength, &data)) return DnsStatus::kFormatError;
    return DecodeBody(data, record);
}

DnsStatus DnsDecoder::DecodeBody(WireReader &data, dnsRecord_t *record) {
    auto &body = record->rdata;
    const size_t length = data.Remaining();
    // Prerequisites and deletions of dynamic update (RFC 2136 sections 2.4
    // and 2.5) name an RRset by a record of class ANY or NONE without data,
    // whatever its type. OPT reuses the class field as its UDP payload size.
    if (length == 0 && record->type != kTypeOpt && (record->dclass == kClassAny || record->dclass == kClassNone))
        return DecodeNoData(record);
    std::span<const uint8_t> bytes;
    switch (record->type) {
        case kTypeA:
            if (length != sizeof body.a || !data.ReadBytes(length, &bytes)) return DnsStatus::kFormatError;
            std::memcpy(body.a, bytes.data(), sizeof body.a);
            return DnsStatus::kOkay;
        case kTypeAaaa:
            if (length != sizeof body.aaaa || !data.ReadBytes(length, &bytes)) return DnsStatus::kFormatError;
            std::memcpy(body.aaaa, bytes.data(), sizeof body.aaaa);
            return DnsStatus::kOkay;
        case kTypeNs:
        case kTypeMd:
        case kTypeMf:
        case kTypeCname:
        case kTypeMb:
        case kTypeMg:
        case kTypeMr:
        case kTypePtr:
        case kTypeNsapPtr:
            return read_domain(data, &body.name);
        case kTypeSoa:
            return DecodeSoa(data, record);
        case kTypeWks:
            return DecodeWks(data, record);
        case kTypeHinfo:
            if (auto status = ReadCharString(data, &body.hinfo.cpu); status != DnsStatus::kOkay) return status;
            return ReadCharString(data, &body.hinfo.os);
        case kTypeIsdn:  // RFC 1183: the subaddress is optional
            if (auto status = ReadCharString(data, &body.isdn.address); status != DnsStatus::kOkay) return status;
            if (data.Remaining() > 0) return ReadCharString(data, &body.isdn.subaddress);
            body.isdn.subaddress = area_.TextStart();
            return area_.AppendChar('\0') ? DnsStatus::kOkay : DnsStatus::kNoMemory;
        case kTypeMinfo:
        case kTypeRp:  // two names
            if (auto status = read_domain(data, &body.minfo.rmailbx); status != DnsStatus::kOkay) return status;
            return read_domain(data, &body.minfo.emailbx);
        case kTypePx: {  // RFC 2163: preference, then two names
            uint16_t preference = 0;
            if (!data.ReadU16(&preference)) return DnsStatus::kFormatError;
            body.px.preference = preference;
            if (auto status = read_domain(data, &body.px.map822); status != DnsStatus::kOkay) return status;
            return read_domain(data, &body.px.mapx400);
        }
        case kTypeMx:
        case kTypeAfsdb:
        case kTypeRt: {
            // At least the preference and the root name: a null MX (RFC 7505)
            // is exactly that.
            uint16_t preference = 0;
            if (length < 3 || !data.ReadU16(&preference)) return DnsStatus::kFormatError;
            body.mx.preference = preference;
            return read_domain(data, &body.mx.exchange);
        }
        case kTypeTxt:
        case kTypeX25:
        case kTypeSpf:
            return DecodeTxt(data, record);
        case kTypeGpos:
            return DecodeGpos(data, record);
        case kTypeLoc:
            return DecodeLoc(data, record);
        case kTypeSrv: {
            uint16_t priority = 0, weight = 0, port = 0;
            if (length < 7 || !data.ReadU16(&priority) || !data.ReadU16(&weight) || !data.ReadU16(&port))
                return DnsStatus::kFormatError;
            body.srv.priority = priority;
            body.srv.weight = weight;
            body.srv.port = port;
            return read_domain(data, &body.srv.target);
        }
        case kTypeNaptr:
            return DecodeNaptr(data, record);
        case kTypeOpt:
            return decode_rr_opt(data, record);
        default:  // every other type, NSAP (binary, RFC 1706) included
            return DecodeRaw(data, record);
    }
}

// DecodeNoData gives a record without data an empty body: numbers and
// addresses 0, binary data none, and every text or name of its type the empty
// text (never NULL, and never a name, which ends at least in ".").
DnsStatus DnsDecoder::DecodeNoData(dnsRecord_t *record) {
    auto &body = record->rdata;
    // All texts of the record share one empty text.
    auto emptyTexts = [this](std::initializer_list<char **> texts) {
        char *empty = area_.TextStart();
        if (!area_.AppendChar('\0')) return DnsStatus::kNoMemory;
        for (char **text : texts) *text = empty;
        return DnsStatus::kOkay;
    };
    switch (record->type) {
        case kTypeNs:
        case kTypeMd:
        case kTypeMf:
        case kTypeCname:
        case kTypeMb:
        case kTypeMg:
        case kTypeMr:
        case kTypePtr:
        case kTypeNsapPtr:
            return emptyTexts({&body.name});
        case kTypeSoa:
            return emptyTexts({&body.soa.mname, &body.soa.rname});
        case kTypeHinfo:
            return emptyTexts({&body.hinfo.cpu, &body.hinfo.os});
        case kTypeIsdn:
            return emptyTexts({&body.isdn.address, &body.isdn.subaddress});
        case kTypeMinfo:
        case kTypeRp:
            return emptyTexts({&body.minfo.rmailbx, &body.minfo.emailbx});
        case kTypePx:
            return emptyTexts({&body.px.map822, &body.px.mapx400});
        case kTypeMx:
        case kTypeAfsdb:
        case kTypeRt:
            return emptyTexts({&body.mx.exchange});
        case kTypeTxt:
        case kTypeX25:
        case kTypeSpf:
            return emptyTexts({&body.txt.text});
        case kTypeSrv:
            return emptyTexts({&body.srv.target});
        case kTypeNaptr:
            return emptyTexts({&body.naptr.flags, &body.naptr.services, &body.naptr.regexp, &body.naptr.replacement});
        default:  // A, AAAA, WKS, GPOS, LOC and raw data: zero as allocated
            return DnsStatus::kOkay;
    }
}

// A character string: a length byte and that many bytes, stored with a NUL.
DnsStatus DnsDecoder::ReadCharString(WireReader &in, char **text) {
    uint8_t length = 0;
    std::span<const uint8_t> bytes;
    if (!in.ReadU8(&length) || !in.ReadBytes(length, &bytes)) return DnsStatus::kFormatError;
    char *start = area_.TextStart();
    if (!area_.Append(bytes) || !area_.AppendChar('\0')) return DnsStatus::kNoMemory;
    *text = start;
    return DnsStatus::kOkay;
}

// TXT family: all character strings of the data joined, without separator.
DnsStatus DnsDecoder::DecodeTxt(WireReader &data, dnsRecord_t *record) {
    char *text = area_.TextStart();
    uint64_t total = 0;
    // Bounded: every turn consumes at least the length byte of the data.
    while (data.Remaining() > 0) {
        uint8_t length = 0;
        std::span<const uint8_t> bytes;
        if (!data.ReadU8(&length) || !data.ReadBytes(length, &bytes)) return DnsStatus::kFormatError;
        if (!area_.Append(bytes)) return DnsStatus::kNoMemory;
        total += length;
    }
    if (!area_.AppendChar('\0')) return DnsStatus::kNoMemory;
    record->rdata.txt.length = total;
    record->rdata.txt.text = text;
    return DnsStatus::kOkay;
}

DnsStatus DnsDecoder::DecodeSoa(WireReader &data, dnsRecord_t *record) {
    auto &soa = record->rdata.soa;
    if (data.Remaining() < 20) return DnsStatus::kFormatError;
    if (auto status = read_domain(data, &soa.mname); status != DnsStatus::kOkay) return status;
    if (auto status = read_domain(data, &soa.rname); status != DnsStatus::kOkay) return status;
    uint32_t *numbers[] = {&soa.serial, &soa.refresh, &soa.retry, &soa.expire, &soa.minimum};
    for (uint32_t *number : numbers) {
        if (!data.ReadU32(number)) return DnsStatus::kFormatError;
    }
    return DnsStatus::kOkay;
}

DnsStatus DnsDecoder::DecodeWks(WireReader &data, dnsRecord_t *record) {
    auto &wks = record->rdata.wks;
    std::span<const uint8_t> address, bitmap;
    uint8_t protocol = 0;
    if (data.Remaining() < 5 || !data.ReadBytes(4, &address) || !data.ReadU8(&protocol) ||
        !data.ReadBytes(data.Remaining(), &bitmap))
        return DnsStatus::kFormatError;
    std::memcpy(wks.address, address.data(), sizeof wks.address);
    wks.protocol = protocol;
    wks.bitmapLength = bitmap.size();
    if (bitmap.empty()) return DnsStatus::kOkay;
    wks.bitmap = area_.CopyBytes(bitmap);
    return wks.bitmap != nullptr ? DnsStatus::kOkay : DnsStatus::kNoMemory;
}

DnsStatus DnsDecoder::DecodeLoc(WireReader &data, dnsRecord_t *record) {
    auto &loc = record->rdata.loc;
    uint8_t version = 0, size = 0, horizontal = 0, vertical = 0;
    uint32_t latitude = 0, longitude = 0, altitude = 0;
    if (data.Remaining() < 16 || !data.ReadU8(&version) || !data.ReadU8(&size) || !data.ReadU8(&horizontal) ||
        !data.ReadU8(&vertical) || !data.ReadU32(&latitude) || !data.ReadU32(&longitude) || !data.ReadU32(&altitude))
        return DnsStatus::kFormatError;
    if (version != 0) return DnsStatus::kFormatError;
    if (DecodePrecision(size, &loc.size) != DnsStatus::kOkay ||
        DecodePrecision(horizontal, &loc.horizPrecision) != DnsStatus::kOkay ||
        DecodePrecision(vertical, &loc.vertPrecision) != DnsStatus::kOkay)
        return DnsStatus::kFormatError;
    loc.version = version;
    loc.north = latitude >= kLocEquator;
    const uint32_t latitudeMagnitude = loc.north ? latitude - kLocEquator : kLocEquator - latitude;
    loc.west = longitude < kLocEquator;
    const uint32_t longitudeMagnitude = loc.west ? kLocEquator - longitude : longitude - kLocEquator;
    if (latitudeMagnitude > kMaxLatitude || longitudeMagnitude > kMaxLongitude) return DnsStatus::kFormatError;
    loc.latitude = SplitThousandths(latitudeMagnitude);
    loc.longitude = SplitThousandths(longitudeMagnitude);
    loc.altitude = static_cast<int64_t>(altitude) - kLocAltitudeBase;
    return DnsStatus::kOkay;
}

DnsStatus DnsDecoder::DecodeGpos(WireReader &data, dnsRecord_t *record) {
    auto &gpos = record->rdata.gpos;
    double values[3] = {};  // longitude, latitude, altitude
    for (double &value : values) {
        uint8_t length = 0;
        std::span<const uint8_t> text;
        if (!data.ReadU8(&length) || length > kMaxGposText || !data.ReadBytes(length, &text))
            return DnsStatus::kFormatError;
        if (ParseDecimal(text, &value) != DnsStatus::kOkay) return DnsStatus::kFormatError;
    }
    const double longitude = values[0], latitude = values[1], altitude = values[2];
    // The altitude is kept as read, whatever it is; the angles must fit
    // their whole degrees (which also keeps out infinities and NaN).
    if (!(std::fabs(longitude) < kGposDegreesLimit) || !(std::fabs(latitude) < kGposDegreesLimit))
        return DnsStatus::kFormatError;
    gpos.west = longitude < 0;
    gpos.longitude = SplitDegrees(std::fabs(longitude));
    gpos.north = latitude >= 0;
    gpos.latitude = SplitDegrees(std::fabs(latitude));
    gpos.altitude = altitude;
    return DnsStatus::kOkay;
}

DnsStatus DnsDecoder::DecodeNaptr(WireReader &data, dnsRecord_t *record) {
    auto &naptr = record->rdata.naptr;
    uint16_t order = 0, preference = 0;
    if (data.Remaining() < 4 || !data.ReadU16(&order) || !data.ReadU16(&preference)) return DnsStatus::kFormatError;
    naptr.order = order;
    naptr.preference = preference;
    for (char **text : {&naptr.flags, &naptr.services, &naptr.regexp}) {
        if (auto status = ReadCharString(data, text); status != DnsStatus::kOkay) return status;
    }
    return read_domain(data, &naptr.replacement);
}

DnsStatus DnsDecoder::DecodeRaw(WireReader &data, dnsRecord_t *record) {
    auto &raw = record->rdata.raw;
    std::span<const uint8_t> bytes;
    if (!data.ReadBytes(data.Remaining(), &bytes)) return DnsStatus::kFormatError;
    raw.length = bytes.size();
    if (bytes.empty()) return DnsStatus::kOkay;
    raw.data = area_.CopyBytes(bytes);
    return raw.data != nullptr ? DnsStatus::kOkay : DnsStatus::kNoMemory;
}

DnsStatus DnsDecoder::decode_rr_opt(WireReader &data, dnsRecord_t *record) {
    auto &opt = record->rdata.opt;
    // RFC 6891 6.1.1: at most one OPT record per message.
    if (optSeen_) return DnsStatus::kFormatError;
    optSeen_ = true;

    // First pass: count the options and check that they fill the data
    // exactly. Bounded: every turn consumes at least 4 bytes.
    uint64_t count = 0;
    for (WireReader scan = data; scan.Remaining() > 0; count++) {
        uint16_t code = 0, length = 0;
        std::span<const uint8_t> bytes;
        if (!scan.ReadU16(&code) || !scan.ReadU16(&length) || !scan.ReadBytes(length, &bytes))
            return DnsStatus::kFormatError;
    }
    opt.optionCount = count;
    if (count == 0) return DnsStatus::kOkay;
    opt.options = area_.Allocate<dnsOption_t>(count);
    if (opt.options == nullptr) return DnsStatus::kNoMemory;

    // Option data (NSID included, RFC 5001 2.3) is opaque and kept as it is.
    for (uint64_t i = 0; i < count; i++) {
        dnsOption_t &option = opt.options[i];
        uint16_t code = 0, length = 0;
        std::span<const uint8_t> bytes;
        if (!data.ReadU16(&code) || !data.ReadU16(&length) || !data.ReadBytes(length, &bytes))
            return DnsStatus::kFormatError;
        option.code = code;
        option.length = length;
        if (length == 0) continue;
        option.data = area_.CopyBytes(bytes);
        if (option.data == nullptr) return DnsStatus::kNoMemory;
    }
    return DnsStatus::kOkay;
}

}  // namespace zb

int dns_decode(void *area, size_t *size, const void *packet, size_t length) {
    if (area == nullptr || size == nullptr) return DNS_NO_MEMORY;
    // The tree is built of 8-byte aligned records from the area's start.
    if (reinterpret_cast<uintptr_t>(area) % zb::OutputArea::kAlignment != 0) return DNS_NO_MEMORY;
    if (packet == nullptr) length = 0;
    std::span<const uint8_t> bytes(static_cast<const uint8_t *>(packet), length);
    zb::DnsDecoder decoder(bytes, static_cast<uint8_t *>(area), *size);
    size_t used = 0;
    const zb::DnsStatus status = decoder.Decode(&used);
    if (status == zb::DnsStatus::kOkay) *size = used;
    return static_cast<int>(status);
}
