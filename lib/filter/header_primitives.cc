// Primitives on the record header, counters, times, rates, ports, protocol,
// TCP flags, ToS, TTL and forwarding status.
#include <zembra/zbxV3.h>

#include <cctype>
#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "filter/event_names.h"
#include "filter/grammar_support.h"

namespace zb {

namespace {

// Upper bounds checked before any element is built: an ident text may have 1 to 255 characters, a
// flags text at most 10, and ports and one-byte header fields (ToS, TTL, forwarding status) must
// fit their field widths.
constexpr size_t kMaxIdent = 255;
constexpr size_t kMaxFlagsText = 10;
constexpr uint64_t kMaxPort = 65535;
constexpr uint64_t kMaxByte = 255;

// Field offsets inside their extension records, paired with the extension id by PortFields.
constexpr uint32_t kSrcPort = offsetof(EXgenericFlow_t, srcPort);
constexpr uint32_t kDstPort = offsetof(EXgenericFlow_t, dstPort);
constexpr uint32_t kXlateSrcPort = offsetof(EXnatXlatePort_t, xlateSrcPort);
constexpr uint32_t kXlateDstPort = offsetof(EXnatXlatePort_t, xlateDstPort);

// PortFields: the port fields a qualifier selects; false for other qualifiers.
struct PortField {
    uint32_t extension, offset;
};
// On success `count` tells how many of `fields` were filled: 2 for DIR_NONE and DIR_NAT, whose
// tests match either the source or the destination port, and 1 for the four single-side
// qualifiers.
bool PortFields(uint32_t direction, PortField fields[2], int *count) {
    switch (direction) {
        case DIR_NONE:
            fields[0] = {EXgenericFlow, kSrcPort};
            fields[1] = {EXgenericFlow, kDstPort};
            *count = 2;
            return true;
        case DIR_NAT:
            fields[0] = {EXnatXlatePort, kXlateSrcPort};
            fields[1] = {EXnatXlatePort, kXlateDstPort};
            *count = 2;
            return true;
        case DIR_SRC:
            fields[0] = {EXgenericFlow, kSrcPort};
            break;
        case DIR_DST:
            fields[0] = {EXgenericFlow, kDstPort};
            break;
        case DIR_SRC_NAT:
            fields[0] = {EXnatXlatePort, kXlateSrcPort};
            break;
        case DIR_DST_NAT:
            fields[0] = {EXnatXlatePort, kXlateDstPort};
            break;
        default:
            return false;
    }
    *count = 1;
    return true;
}

// FlagBit: the value of one letter of a `flags` text, 0 for other characters.
uint64_t FlagBit(char c) {
    // Each letter's bit is its position in this string: F=1, S=2, R=4, P=8, A=16, U=32, E=64,
    // C=128.
    static constexpr char kLetters[] = "FSRPAUEC";
    const char *at = std::strchr(kLetters, c);
    // The '\0' test is needed because strchr finds the string's own terminator, which would
    // otherwise yield bit 8.
    if (c == '\0' || at == nullptr) return 0;
    return uint64_t{1} << (at - kLetters);
}

}  // namespace

// Matches through the element's data word of 1 rather than through a header field, since offset
// and length are both 0.
int32_t TermAny() { return AddElement(EXheader, 0, 0, 0, CMP_EQ, FUNC_NONE, 1); }

int32_t TermFamily(uint32_t extension) { return AddElement(extension, 0, 0, 0); }

int32_t TermIdent(const char *text) {
    size_t length = std::strlen(text);
    // Length is checked before the characters, so an empty or over-long text fails with the same
    // message whatever it contains.
    if (length < 1 || length > kMaxIdent) {
        FilterError("Invalid ident string: %s", text);
        return -1;
    }
    for (const char *c = text; *c != '\0'; c++) {
        // The cast to unsigned char keeps isalnum defined for bytes above 127; such bytes are
        // rejected like any character other than letters, digits, '-' and '_'.
        if (!std::isalnum(static_cast<unsigned char>(*c)) && *c != '-' && *c != '_') {
            FilterError("Invalid char in ident string: %s: %c", text, *c);
            return -1;
        }
    }
    return AddElement(EXheader, 0, 0, 0, CMP_IDENT, FUNC_NONE, FilterText(text));
}

int32_t TermCount(uint32_t comp, uint64_t value) { return AddElement(EXlocal, OFFflowCount, 8, value, comp); }

int32_t TermExporter(const char *selector, uint32_t comp, uint64_t value) {
    // The range is checked before the selector, so an out-of-range number is reported even with an
    // unknown selector.
    if (value > 65535) {
        FilterError("Exporter argument %" PRIu64 " of range 0..65535", value);
        return -1;
    }
    // Both selectors, compared without regard to case, test the same 2-byte exporterID field of
    // the record header.
    if (!Same(selector, "id") && !Same(selector, "sysid")) {
        FilterError("Unknown exporter argument: %s", selector);
        return -1;
    }
    return AddElement(EXheader, offsetof(recordHeaderV3_t, exporterID), 2, value, comp);
}

int32_t TermPackets(uint32_t direction, uint32_t comp, uint64_t value) {
    // Unqualified and `in` counts come from EXgenericFlow, `out` counts from EXcntFlow, so an
    // `out` test only matches records that carry that extension.
    if (direction == DIR_NONE || direction == DIR_IN) {
        return AddElement(EXgenericFlow, offsetof(EXgenericFlow_t, inPackets), 8, value, comp);
    }
    if (direction == DIR_OUT) return AddElement(EXcntFlow, offsetof(EXcntFlow_t, outPackets), 8, value, comp);
    FilterError("Invalid direction for packets");
    return -1;
}

int32_t TermBytes(uint32_t direction, uint32_t comp, uint64_t value) {
    if (direction == DIR_NONE || direction == DIR_IN) {
        return AddElement(EXgenericFlow, offsetof(EXgenericFlow_t, inBytes), 8, value, comp);
    }
    if (direction == DIR_OUT) return AddElement(EXcntFlow, offsetof(EXcntFlow_t, outBytes), 8, value, comp);
    FilterError("Invalid direction for bytes");
    return -1;
}

int32_t TermFlows(uint32_t comp, uint64_t value) {
    return AddElement(EXcntFlow, offsetof(EXcntFlow_t, flows), 8, value, comp);
}

int32_t TermComputed(uint32_t function, uint32_t comp, uint64_t value) {
    // Offset 0 with the given function: the element's value is computed by `function`, not read
    // from a fixed field.
    return AddElement(EXgenericFlow, 0, 8, value, comp, function);
}

int32_t TermSeenNumber(const char *selector, uint32_t comp, uint64_t value) {
    // The number is read as a time text (`first seen > 2024`), written in
    // full so that no digits are lost.
    char text[24];
    // 24 bytes hold the 20 digits of 2^64 - 1 and the terminator.
    std::snprintf(text, sizeof(text), "%" PRIu64, value);
    return AddTimeSting(selector, comp, text);
}

int32_t TermPort(uint32_t direction, uint32_t comp, uint64_t value) {
    if (value > kMaxPort) {
        FilterError("Port number: %" PRIu64 " out of range", value);
        return -1;
    }
    PortField fields[2];
    int count;
    if (!PortFields(direction, fields, &count)) {
        FilterError("Unknown direction");
        return -1;
    }
    int32_t index = AddElement(fields[0].extension, fields[0].offset, 2, value, comp);
    // With two fields the tests are joined by Or, so `port 80` matches a flow whose source or
    // destination port is 80.
    if (count == 2) index = Or(index, AddElement(fields[1].extension, fields[1].offset, 2, value, comp));
    return index;
}

int32_t TermPortBlock(uint32_t direction, const char *text) {
    if (!Same(text, "pblock")) {
        FilterError("Invalid port block: %s", text);
        return -1;
    }
    // Unlike TermPort, this accepts no NAT qualifiers; each element applies FUNC_PBLOCK to one
    // port field and compares with 1.
    auto port = [](uint32_t offset) { return AddElement(EXgenericFlow, offset, 2, 1, CMP_EQ, FUNC_PBLOCK); };
    switch (direction) {
        case DIR_NONE: {
            int32_t src = port(kSrcPort);
            return Or(src, port(kDstPort));
        }
        case DIR_SRC:
            return port(kSrcPort);
        case DIR_DST:
            return port(kDstPort);
        default:
            FilterError("Invalid port direction");
            return -1;
    }
}

int32_t TermPortList(uint32_t direction, std::unique_ptr<U64Set> set) {
    // Every value is checked before any element is created, so a bad port leaves no partial group
    // behind.
    for (uint64_t value : set->Values()) {
        if (value > kMaxPort) {
            FilterError("Port: %" PRIu64 " outside of range 0..65535", value);
            return -1;
        }
    }
    PortField fields[2];
    int count;
    if (!PortFields(direction, fields, &count)) {
        FilterError("Unknown direction");
        return -1;
    }
    // Each element owns its set.
    std::unique_ptr<U64Set> second = count == 2 ? std::make_unique<U64Set>(*set) : nullptr;
    int32_t index =
        AddElement(fields[0].extension, fields[0].offset, 2, 0, CMP_U64LIST, FUNC_NONE, DataOf(set.release()));
    if (count == 2) {
        index = Or(index, AddElement(fields[1].extension, fields[1].offset, 2, 0, CMP_U64LIST, FUNC_NONE,
                                     DataOf(second.release())));
    }
    return index;
}

int32_t TermFlagsString(const char *text) {
    size_t length = std::strlen(text);
    if (length > kMaxFlagsText) {
        FilterError("Flags string error");
        return -1;
    }
    // A leading '=' asks for an exact flags value (CMP_EQ); without it CMP_FLAGS is used with the
    // same bits.
    bool exact = text[0] == '=';
    const char *letters = exact ? text + 1 : text;
    uint64_t value = 0;
    size_t distinct = 0;
    bool all = std::strchr(letters, 'X') != nullptr;
    if (all) distinct++;
    for (const char *c = "FSRPAUEC"; *c != '\0'; c++) {
        if (std::strchr(letters, *c) != nullptr) {
            value |= FlagBit(*c);
            distinct++;
        }
    }
    // Each letter is counted once no matter how often it occurs, so a repeated letter or any
    // unknown character makes the lengths differ. For "=SA": letters "SA", value 2|16 = 18,
    // distinct 2 equals the length 2, giving AddFlagsNumber(CMP_EQ, 18).
    if (std::strlen(letters) != distinct) {
        FilterError("Unknown flags");
        return -1;
    }
    // 'X' replaces the collected bits with 63, the six bits F, S, R, P, A and U.
    if (all) value = 63;
    return AddFlagsNumber(exact ? CMP_EQ : CMP_FLAGS, value);
}

int32_t TermTos(uint32_t direction, uint32_t comp, uint64_t value) {
    if (value > kMaxByte) {
        FilterError("Tos number %" PRIu64 " out of range", value);
        return -1;
    }
    // The source ToS lives in EXgenericFlow, the destination ToS in EXflowMisc.
    if (direction == DIR_NONE || direction == DIR_SRC) {
        return AddElement(EXgenericFlow, offsetof(EXgenericFlow_t, srcTos), 1, value, comp);
    }
    if (direction == DIR_DST) return AddElement(EXflowMisc, offsetof(EXflowMisc_t, dstTos), 1, value, comp);
    FilterError("syntax error");
    return -1;
}

int32_t TermTTL(uint32_t qualifier, uint32_t comp, uint64_t value) {
    if (value > kMaxByte) {
        FilterError("TTL number out of range");
        return -1;
    }
    auto field = [&](uint32_t offset) { return AddElement(EXipInfo, offset, 1, value, comp); };
    // Qualifier 1 tests the minimum TTL, 2 the maximum; any other value matches if either field
    // passes.
    if (qualifier == 1) return field(offsetof(EXipInfo_t, minTTL));
    if (qualifier == 2) return field(offsetof(EXipInfo_t, maxTTL));
    int32_t min = field(offsetof(EXipInfo_t, minTTL));
    return Or(min, field(offsetof(EXipInfo_t, maxTTL)));
}

int32_t TermTTLString(const char *text) {
    if (!Same(text, "equal")) {
        FilterError("Unexpected argument: %s", text);
        return -1;
    }
    // One element with FUNC_TTL_EQUAL compared to 1; it is placed on the minTTL field with a
    // length of 1.
    return AddElement(EXipInfo, offsetof(EXipInfo_t, minTTL), 1, 1, CMP_EQ, FUNC_TTL_EQUAL);
}

int32_t TermFwdStat(uint32_t comp, uint64_t value) {
    if (value > kMaxByte) {
        FilterError("Forwarding status: %" PRIu64 " our of range", value);
        return -1;
    }
    return AddElement(EXgenericFlow, offsetof(EXgenericFlow_t, fwdStatus), 1, value, comp);
}

int32_t TermFwdStatString(const char *text) {
    int status = fwdStatusNum(text);
    // On an unknown name the known statuses are printed through fwdStatusInfo before the error
    // line.
    if (status < 0) {
        fwdStatusInfo();
        FilterError("Unknown forwarding status: %s", text);
        return -1;
    }
    return AddElement(EXgenericFlow, offsetof(EXgenericFlow_t, fwdStatus), 1, static_cast<uint64_t>(status));
}

}  // namespace zb
