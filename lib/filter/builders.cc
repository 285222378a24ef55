// Builders shared by several primitives: words that select what is tested,
// primitives that make more than one element, and the address lists.
#include <strings.h>
#include <zembra/ja4.h>
#include <zembra/protocols.h>
#include <zembra/util.h>
#include <zembra/zbxV3.h>

#include <cctype>
#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "filter/event_names.h"
#include "filter/grammar_support.h"

namespace zb {

namespace {

constexpr uint32_t kMaxStackEntry = 9;  // EXmplsLabel holds ten entries
constexpr uint64_t kMaxMplsLabel = 0xFFFFF;
constexpr uint64_t kMaxMplsExp = 7;
constexpr size_t kMaxASAUserName = 65;  // EXnselUser.username holds 65 characters and the NUL
constexpr size_t kMaxSniText = 64;
constexpr uint32_t kSslVersionOffset = 4;  // ssl_t.protocolVersion
constexpr uint32_t kSslSniOffset = 344;    // ssl_t.sniName
constexpr uint32_t kSslSniLength = 256;
constexpr uint32_t kJa3Length = 32;
constexpr uint32_t kJa4TextOffset = 4;  // ja4_t.text
constexpr uint32_t kJa4TextLength = 36;

// The address scratch array: the addresses of the text being parsed.
std::vector<ipEntry_t> &IpStack() {
    // A single array sized kMaxResolved, shared by every call. parseIP writes up to that many
    // entries into it, and they stay valid only until the next parse.
    static std::vector<ipEntry_t> stack(kMaxResolved);
    return stack;
}

// StackEntry reads the decimal stack number after `label` or `exp`:
// returns false (printed) when it is not 0..9.
bool StackEntry(const char *digits, const char *selector, uint64_t *entry) {
    // Digits are still counted once n passes 9, but n stops growing, so a long digit string cannot
    // overflow. For example, "label3" gives entry 3 and "label12" gives 12, which is an error.
    uint64_t n = 0;
    size_t count = 0;
    for (const char *c = digits; std::isdigit(static_cast<unsigned char>(*c)); c++, count++) {
        if (n <= kMaxStackEntry) n = n * 10 + static_cast<uint64_t>(*c - '0');
    }
    if (count > 0 && n > kMaxStackEntry) {
        FilterError("MPLS stack number out of range 0..9: %s", selector);
        return false;
    }
    *entry = n;
    return true;
}

// TlsVersion parses "X.Y" for `payload ssl|tls version`; 0 (printed) on error.
uint64_t TlsVersion(bool tls, const char *text) {
    // For TLS, "1.0" through "1.3" give 0x0301 through 0x0304. For SSL, "3.0" gives 0x0300 and
    // "2.0" gives 0x0200. A major digit of 2 or more with a non-zero minor is rejected before the
    // SSL/TLS split.
    const char *shown = text != nullptr ? text : "version";
    if (text == nullptr || std::strlen(text) != 3 || !std::isdigit(static_cast<unsigned char>(text[0])) ||
        text[1] != '.' || !std::isdigit(static_cast<unsigned char>(text[2]))) {
        FilterError("String %s is not a valid SSL/TLS version", shown);
        return 0;
    }
    int major = text[0] - '0';
    int minor = text[2] - '0';
    if (major >= 4 || minor >= 4 || (major >= 2 && minor != 0)) {
        FilterError("String %s is not a valid SSL/TLS version", shown);
        return 0;
    }
    if (!tls) {
        if (minor != 0) {
            FilterError("String %s is not a valid SSL version", shown);
            return 0;
        }
        return static_cast<uint64_t>(major) * 256;
    }
    if (major > 1) {
        FilterError("String %s is not a valid TLS version", shown);
        return 0;
    }
    return 0x0301 + static_cast<uint64_t>(minor);
}

int32_t PayloadDns(uint32_t direction, const char *argument, const char *second) {
    uint32_t cache;
    // With no direction given, the inbound decoded payload is used, the same as 'in'.
    if (direction == DIR_NONE || direction == DIR_IN) {
        cache = EXinPayloadDecoded;
    } else if (direction == DIR_OUT) {
        cache = EXoutPayloadDecoded;
    } else {
        FilterError("Use 'in' or 'out' as direction specifier");
        return -1;
    }
    int32_t index;
    if (Same(argument, "defined")) {
        index = AddElement(cache, 0, 0, 0);
    } else if (Same(argument, "name")) {
        if (second == nullptr) {
            FilterError("Missing string for 'payload dns name <string>'");
            return -1;
        }
        index = AddElement(cache, 0, 0, 0, CMP_DNSNAME, FUNC_NONE, FilterText(second));
    } else if (Same(argument, "address") || Same(argument, "addr")) {
        if (second == nullptr) {
            FilterError("Missing string for 'payload dns address <string>'");
            return -1;
        }
        index = AddElement(cache, 0, 0, 0, CMP_DNSIP, FUNC_NONE, FilterText(second));
    } else {
        FilterError("Unknown payload dns argument: %s", argument);
        return -1;
    }
    // The option marks the element as a DNS test, whichever of the three forms built it.
    SetElementOption(static_cast<uint32_t>(index), OPT_DNS);
    return index;
}

// All three forms read the inbound decoded payload. 'version' compares two bytes at the protocol
// version offset. 'sni' searches the 256-byte name field for the text, which is limited to 64
// characters.
int32_t PayloadTls(bool tls, const char *argument, const char *second) {
    int32_t index;
    if (Same(argument, "defined")) {
        index = AddElement(EXinPayloadDecoded, 0, 0, 0);
    } else if (Same(argument, "version")) {
        uint64_t version = TlsVersion(tls, second);
        // TlsVersion returns 0 only after printing its error, so there is no second message here.
        if (version == 0) return -1;
        index = AddElement(EXinPayloadDecoded, kSslVersionOffset, 2, version);
    } else if (Same(argument, "sni")) {
        if (second == nullptr || std::strlen(second) > kMaxSniText) {
            FilterError("Invalid string %s for SSL/TLS sni name", second != nullptr ? second : "");
            return -1;
        }
        index = AddElement(EXinPayloadDecoded, kSslSniOffset, kSslSniLength, 0, CMP_SUBSTRING, FUNC_NONE,
                           FilterText(second));
    } else {
        FilterError("String %s is not a valid SSL/TLS filter", argument);
        return -1;
    }
    SetElementOption(static_cast<uint32_t>(index), OPT_TLS);
    return index;
}

// PayloadRegex: one compiled expression per element, since each element owns its data.
int32_t PayloadRegexElement(uint32_t extension, const char *pattern, const char *modifiers) {
    uint64_t error = 0;
    // A null modifier string is passed on as empty text.
    std::unique_ptr<FilterRegex> regex = FilterRegex::Create(pattern, modifiers != nullptr ? modifiers : "", &error);
    if (regex == nullptr) {
        FilterError("failed to compile regex: %s", pattern);
        return -1;
    }
    // release hands the compiled expression to the element as its data, so the element becomes its
    // owner.
    return AddElement(extension, 0, 0, 0, CMP_REGEX, FUNC_NONE, DataOf(regex.release()));
}

}  // namespace

// Narrows NewElement's index to int32_t, so the builders can use -1 as their error result.
int32_t AddElement(uint32_t extension, uint32_t offset, uint32_t length, uint64_t value, uint32_t comp,
                   uint32_t function, uint64_t data) {
    return static_cast<int32_t>(NewElement(extension, offset, length, value, comp, function, data));
}

int32_t Or(int32_t a, int32_t b) {
    return static_cast<int32_t>(Connect_OR(static_cast<uint32_t>(a), static_cast<uint32_t>(b)));
}

int32_t And(int32_t a, int32_t b) {
    return static_cast<int32_t>(Connect_AND(static_cast<uint32_t>(a), static_cast<uint32_t>(b)));
}

// The match ignores case, and null text never matches.
bool Same(const char *text, const char *word) { return text != nullptr && strcasecmp(text, word) == 0; }

// The range check comes before the selector check, so an out-of-range value is reported even when
// the selector is unknown. Both header fields are one byte wide.
int32_t AddEngineNum(const char *selector, uint32_t comp, uint64_t value) {
    if (value >= 256) {
        FilterError("Engine argument %" PRIu64 " of range 0..255", value);
        return -1;
    }
    uint32_t offset;
    if (Same(selector, "type")) {
        offset = offsetof(recordHeaderV3_t, engineType);
    } else if (Same(selector, "id")) {
        offset = offsetof(recordHeaderV3_t, engineID);
    } else {
        FilterError("Unknown engine argument: %s", selector);
        return -1;
    }
    return AddElement(EXheader, offset, 1, value, comp);
}

// A protocol name overrides value; for example, "tcp" replaces whatever number was given. A tunnel
// direction matches the protocol in either the IPv4 or the IPv6 tunnel record, comparing four
// bytes. No direction compares the one-byte proto field of the generic flow. Every other direction
// is an error.
int32_t AddProto(uint32_t direction, const char *name, uint64_t value) {
    if (value >= 256) {
        FilterError("Protocol %" PRIu64 " out of range", value);
        return -1;
    }
    if (name != nullptr) {
        int number = ProtoNum(name);
        if (number < 0) {
            FilterError("Unknown protocol: %s", name);
            Protoinfo(name);
            return -1;
        }
        value = static_cast<uint64_t>(number);
    }
    if (direction == DIR_TUN) {
        int32_t v4 = AddElement(EXtunIPv4, offsetof(EXtunIPv4_t, tunProto), 4, value);
        return Or(v4, AddElement(EXtunIPv6, offsetof(EXtunIPv6_t, tunProto), 4, value));
    }
    if (direction == DIR_NONE) return AddElement(EXgenericFlow, offsetof(EXgenericFlow_t, proto), 1, value);
    FilterError("Unknown protocol specifier");
    return -1;
}

int32_t AddICMP(const char *selector, uint32_t comp, uint64_t value) {
    if (value >= 256) {
        FilterError("ICMP argument %" PRIu64 " of range 0..255", value);
        return -1;
    }
    // dstPort holds type * 256 + code: the code is its low byte, the type its high byte.
    uint32_t offset;
    if (Same(selector, "type")) {
        offset = offsetof(EXgenericFlow_t, dstPort) + 1;
    } else if (Same(selector, "code")) {
        offset = offsetof(EXgenericFlow_t, dstPort);
    } else {
        FilterError("Unknown icmp argument: %s", selector);
        return -1;
    }
    // The test applies only to ICMP (protocol 1) or ICMPv6 (protocol 58) flows. That protocol
    // match is ANDed with the one-byte type or code compare.
    int32_t icmp = AddElement(EXgenericFlow, offsetof(EXgenericFlow_t, proto), 1, 1);
    int32_t protocol = Or(icmp, AddElement(EXgenericFlow, offsetof(EXgenericFlow_t, proto), 1, 58));
    return And(protocol, AddElement(EXgenericFlow, offset, 1, value, comp));
}

int32_t AddFlagsNumber(uint32_t comp, uint64_t value) {
    if (value >= 256) {
        FilterError("flags number %" PRIu64 " > 255", value);
        return -1;
    }
    // Flag tests apply only to TCP flows (protocol 6).
    int32_t tcp = AddElement(EXgenericFlow, offsetof(EXgenericFlow_t, proto), 1, 6);
    return And(tcp, AddElement(EXgenericFlow, offsetof(EXgenericFlow_t, tcpFlags), 1, value, comp));
}

// MplsValueInRange: labels have 20 bits, experimental bits 3; a larger
// value could only meet the "no such entry" value of the functions.
static bool MplsValueInRange(bool exp, uint64_t value) {
    if (exp && value > kMaxMplsExp) {
        FilterError("MPLS exp value %" PRIu64 " out of range 0..7", value);
        return false;
    }
    if (!exp && value > kMaxMplsLabel) {
        FilterError("MPLS label %" PRIu64 " out of range 0..1048575", value);
        return false;
    }
    return true;
}

int32_t AddMPLS(const char *selector, uint32_t comp, uint64_t value) {
    // Selectors match by prefix, so "exp3" and "label3" reach the range check together with the
    // exact words "any" and "eos". Any other selector skips the check and is reported as unknown
    // further down.
    bool exp = strncasecmp(selector, "exp", 3) == 0;
    if ((exp || strncasecmp(selector, "label", 5) == 0 || Same(selector, "any") || Same(selector, "eos")) &&
        !MplsValueInRange(exp, value)) {
        return -1;
    }
    if (strncasecmp(selector, "label", 5) == 0) {
        // A bare "label" has no stack number after it, and StackEntry would read that as entry 0,
        // so it is rejected here first.
        if (selector[5] == '\0') {
            FilterError("Missing mpls stack number for label");
            return -1;
        }
        uint64_t entry;
        if (!StackEntry(selector + 5, selector, &entry)) return -1;
        return AddElement(EXmplsLabel, 0, 0, value, comp, FUNC_MPLS_LABEL, entry);
    }
    // "any" passes the value both as the compare value and as the element data. "eos" passes no
    // data.
    if (Same(selector, "any")) return AddElement(EXmplsLabel, 0, 0, value, comp, FUNC_MPLS_ANY, value);
    if (Same(selector, "eos")) return AddElement(EXmplsLabel, 0, 0, value, comp, FUNC_MPLS_EOS);
    if (strncasecmp(selector, "exp", 3) == 0) {
        if (selector[3] == '\0') {
            FilterError("Missing mpls stack number for exp value");
            return -1;
        }
        uint64_t entry;
        if (!StackEntry(selector + 3, selector, &entry)) return -1;
        return AddElement(EXmplsLabel, 0, 0, value, comp, FUNC_MPLS_EXP, entry);
    }
    FilterError("Unknown mpls argument: %s", selector);
    return -1;
}

// The event is compared as one byte, the denied Xevent as two bytes, and the user name as a string
// of at most 65 characters.
int32_t AddASAString(const char *selector, const char *text) {
    if (Same(selector, "event")) {
        int event = fwEventID(text);
        if (event < 0) {
            FilterError("Invalid ASA event type: %s", text);
            return -1;
        }
        return AddElement(EXnselCommon, offsetof(EXnselCommon_t, fwEvent), 1, static_cast<uint64_t>(event));
    }
    if (Same(selector, "denied")) {
        int event = fwXEventID(text);
        if (event < 0) {
            FilterError("Invalid ASA Xevent type: %s", text);
            return -1;
        }
        return AddElement(EXnselCommon, offsetof(EXnselCommon_t, fwXevent), 2, static_cast<uint64_t>(event));
    }
    if (Same(selector, "user")) {
        if (std::strlen(text) > kMaxASAUserName) {
            FilterError("Length of ASA user name > 65 chars");
            return -1;
        }
        return AddElement(EXnselUser, offsetof(EXnselUser_t, username), 0, 0, CMP_STRING, FUNC_NONE, FilterText(text));
    }
    FilterError("Invalid ASA type: %s", selector);
    return -1;
}

int32_t AddPayload(uint32_t direction, const char *keyword, const char *argument, const char *second) {
    if (Same(keyword, "content")) {
        // Content matches if it is found in either the inbound or the outbound payload.
        int32_t in = AddElement(EXinPayload, 0, 0, 0, CMP_PAYLOAD, FUNC_NONE, FilterText(argument));
        return Or(in, AddElement(EXoutPayload, 0, 0, 0, CMP_PAYLOAD, FUNC_NONE, FilterText(argument)));
    }
    if (Same(keyword, "regex")) {
        // Each direction gets its own compiled expression, because every element owns its data.
        int32_t in = PayloadRegexElement(EXinPayload, argument, second);
        if (in < 0) return -1;
        int32_t out = PayloadRegexElement(EXoutPayload, argument, second);
        if (out < 0) return -1;
        return Or(in, out);
    }
    if (Same(keyword, "dns")) return PayloadDns(direction, argument, second);
    if (Same(keyword, "ssl")) return PayloadTls(false, argument, second);
    if (Same(keyword, "tls")) return PayloadTls(true, argument, second);
    if (Same(keyword, "ja3")) {
        int32_t index;
        if (Same(argument, "defined")) {
            // ja3 compares 32 characters at the start of the decoded payload, the length of an MD5
            // hex text.
            index = AddElement(EXinPayloadDecoded, 0, kJa3Length, 0);
        } else if (IsMD5(argument)) {
            index = AddElement(EXinPayloadDecoded, 0, kJa3Length, 0, CMP_STRING, FUNC_NONE, FilterText(argument));
        } else {
            FilterError("String %s is not a valid ja3 string", argument);
            return -1;
        }
        SetElementOption(static_cast<uint32_t>(index), OPT_JA3);
        return index;
    }
    if (Same(keyword, "ja4")) {
        int32_t index;
        if (Same(argument, "defined")) {
            index = AddElement(EXinPayloadDecoded, kJa4TextOffset, 32, 0);
        } else if (ja4Check(argument)) {
            index = AddElement(EXinPayloadDecoded, kJa4TextOffset, kJa4TextLength, 0, CMP_STRING, FUNC_NONE,
                               FilterText(argument));
        } else {
            FilterError("String %s is not a valid ja4 string", argument);
            return -1;
        }
        SetElementOption(static_cast<uint32_t>(index), OPT_JA4);
        return index;
    }
    if (Same(keyword, "ja4s")) {
        FilterError("ja4s code not enabled");
        return -1;
    }
    FilterError("Unknown 'payload' argument: %s", keyword);
    return -1;
}

int32_t AddTimeSting(const char *selector, uint32_t comp, const char *timeText) {
    // A result of 0 is treated as unparsable time text, so the epoch itself cannot be given here.
    // Both time fields are eight bytes.
    uint64_t time = ParseTime8601(timeText);
    if (time == 0) {
        FilterError("Invalid ISO8601 time string: %s", timeText);
        return -1;
    }
    if (Same(selector, "first")) return AddElement(EXgenericFlow, offsetof(EXgenericFlow_t, msecFirst), 8, time, comp);
    if (Same(selector, "last")) return AddElement(EXgenericFlow, offsetof(EXgenericFlow_t, msecLast), 8, time, comp);
    FilterError("Unexpected token: %s", timeText);
    return -1;
}

int32_t AddPFString(const char *selector, const char *text) {
    if (Same(selector, "action")) {
        int action = pfActionNr(text);
        if (action < 0) {
            FilterError("Invalid pf action: %s", text);
            std::printf("Possible pf action values: ");
            pfListActions();
            return -1;
        }
        return AddElement(EXpfinfo, offsetof(EXpfinfo_t, action), 1, static_cast<uint64_t>(action));
    }
    if (Same(selector, "reason")) {
        int reason = pfReasonNr(text);
        if (reason < 0) {
            FilterError("Invalid pf reason: %s", text);
            std::printf("Possible pf reason values: ");
            pfListReasons();
            return -1;
        }
        return AddElement(EXpfinfo, offsetof(EXpfinfo_t, reason), 1, static_cast<uint64_t>(reason));
    }
    // Only "in" gives 1. Any other text, including "out", gives 0.
    if (Same(selector, "dir")) return AddElement(EXpfinfo, offsetof(EXpfinfo_t, dir), 1, Same(text, "in") ? 1 : 0);
    if (Same(selector, "interface")) {
        // The interface name follows the fixed part of the element.
        return AddElement(EXpfinfo, sizeof(EXpfinfo_t), 4, 0, CMP_STRING, FUNC_NONE, FilterText(text));
    }
    FilterError("Invalid pf argument: %s", selector);
    return -1;
}

// Maps each direction to an IPv4 and an IPv6 extension and offset. The destination address follows
// the source, at 4 bytes for IPv4 and 16 for IPv6. IPv4 becomes one 4-byte compare against
// word[1]. IPv6 becomes two 8-byte compares, one per half with its own mask, joined by AND. An
// unknown direction returns -1.
int32_t NewIPElement(const ipEntry_t &entry, uint32_t direction, uint32_t comp, const uint64_t mask[2]) {
    struct Field {
        uint32_t v4Extension, v4Offset, v6Extension, v6Offset;
    };
    Field field;
    switch (direction) {
        case DIR_SRC:
            field = {EXipv4Flow, 0, EXipv6Flow, 0};
            break;
        case DIR_DST:
            field = {EXipv4Flow, 4, EXipv6Flow, 16};
            break;
        case DIR_SRC_NAT:
            field = {EXnatXlateIPv4, 0, EXnatXlateIPv6, 0};
            break;
        case DIR_DST_NAT:
            field = {EXnatXlateIPv4, 4, EXnatXlateIPv6, 16};
            break;
        case DIR_SRC_TUN:
            field = {EXtunIPv4, 0, EXtunIPv6, 0};
            break;
        case DIR_DST_TUN:
            field = {EXtunIPv4, 4, EXtunIPv6, 16};
            break;
        case DIR_NEXT:
            field = {EXipNextHopV4, 0, EXipNextHopV6, 0};
            break;
        case DIR_BGP_NEXT:
            field = {EXbgpNextHopV4, 0, EXbgpNextHopV6, 0};
            break;
        case DIR_ROUTER:
            field = {EXipReceivedV4, 0, EXipReceivedV6, 0};
            break;
        default:
            return -1;
    }
    if (entry.family == AF_INET)
        return AddElement(field.v4Extension, field.v4Offset, 4, entry.word[1], comp, FUNC_NONE, mask[0]);
    int32_t high = AddElement(field.v6Extension, field.v6Offset, 8, entry.word[0], comp, FUNC_NONE, mask[0]);
    return And(high, AddElement(field.v6Extension, field.v6Offset + 8, 8, entry.word[1], comp, FUNC_NONE, mask[1]));
}

// Masks are kept in the same two-word layout as the address. A missing prefix or a prefix of 0
// gives all ones, so it matches the exact address rather than every address. For example, IPv4 /24
// gives a mask[1] whose low 32 bits are 0xFFFFFF00. IPv6 /48 gives mask[0] = UINT64_MAX << 16 and
// mask[1] = 0. IPv6 /96 keeps mask[0] all ones and gives mask[1] = UINT64_MAX << 32.
std::optional<ipNode_t> mkNode(bool hasPrefix, uint64_t prefix, const ipEntry_t &entry) {
    ipNode_t node{};
    node.family = entry.family;
    node.ip[0] = entry.word[0];
    node.ip[1] = entry.word[1];
    node.mask[0] = UINT64_MAX;
    node.mask[1] = UINT64_MAX;
    if (!hasPrefix || prefix == 0) return node;  // the exact address
    if (entry.family == AF_INET) {
        if (prefix > 32) {
            FilterError("Prefix %" PRIu64 " out of range for IPv4 address", prefix);
            return std::nullopt;
        }
        node.mask[0] = 0;
        node.mask[1] = UINT64_MAX << (32 - prefix);
        return node;
    }
    if (prefix > 128) {
        FilterError("Prefix %" PRIu64 " out of range for IPv6 address", prefix);
        return std::nullopt;
    }
    if (prefix <= 64) {
        node.mask[0] = prefix == 64 ? UINT64_MAX : UINT64_MAX << (64 - prefix);
        node.mask[1] = 0;
    } else {
        node.mask[1] = prefix == 128 ? UINT64_MAX : UINT64_MAX << (128 - prefix);
    }
    return node;
}

// The text is parsed with name lookup on, and every address it yields is inserted with the same
// prefix. Returns 1 on success and 0 on failure. A prefix that is out of range returns 0 at the
// first address, before anything is inserted.
int InsertIPlist(IPSet *set, const char *text, bool hasPrefix, uint64_t prefix) {
    std::vector<ipEntry_t> &stack = IpStack();
    int count = parseIP(text, stack.data(), 1);
    if (count <= 0) {
        FilterError("Can not parse/resolve %s to an IP address", text);
        return 0;
    }
    for (int i = 0; i < count; i++) {
        std::optional<ipNode_t> node = mkNode(hasPrefix, prefix, stack[static_cast<size_t>(i)]);
        if (!node) return 0;
        set->Insert(*node);
    }
    return 1;
}

IPSet *NewIplist(const char *text, bool hasPrefix, uint64_t prefix) {
    // If the insert fails, the unique_ptr frees the set. On success the caller becomes the owner
    // of the returned set.
    auto set = std::make_unique<IPSet>();
    if (!InsertIPlist(set.get(), text, hasPrefix, prefix)) return nullptr;
    return set.release();
}

U64Set *NewU64list(uint64_t value) {
    auto set = std::make_unique<U64Set>();
    set->Insert(value);
    return set.release();
}

// Always returns 1, matching InsertIPlist's success value.
int InsertU64list(U64Set *set, uint64_t value) {
    set->Insert(value);
    return 1;
}

}  // namespace zb
