// Primitives on addresses, interfaces, VLANs, MAC addresses, routing, MPLS,
// NAT, firewall and packet-filter data, and countries.
#include <zembra/zbxV3.h>

#include <cctype>
#include <cinttypes>
#include <cstddef>
#include <cstring>
#include <vector>

#include "filter/event_names.h"
#include "filter/grammar_support.h"

namespace zb {

namespace {

// Upper bound of every 32-bit field; larger values are refused before an element is built.
constexpr uint64_t kMaxU32 = 4294967295ULL;
// All-ones mask for both words, used by TermIP with CMP_EQ so that the whole address must match.
constexpr uint64_t kFullMask[2] = {UINT64_MAX, UINT64_MAX};

// Sides: the single qualifiers a qualifier stands for (a pair expands to two).
std::vector<uint32_t> AddressSides(uint32_t direction) {
    // A pair qualifier expands to its two sides: DIR_NONE gives source and destination, DIR_NAT
    // and DIR_TUN give their source and destination variants. A single side maps to itself. Any
    // other qualifier gives an empty list, which callers treat as an error.
    switch (direction) {
        case DIR_NONE:
            return {DIR_SRC, DIR_DST};
        case DIR_NAT:
            return {DIR_SRC_NAT, DIR_DST_NAT};
        case DIR_TUN:
            return {DIR_SRC_TUN, DIR_DST_TUN};
        case DIR_SRC:
        case DIR_DST:
        case DIR_SRC_NAT:
        case DIR_DST_NAT:
        case DIR_SRC_TUN:
        case DIR_DST_TUN:
        case DIR_NEXT:
        case DIR_BGP_NEXT:
        case DIR_ROUTER:
            return {direction};
        default:
            return {};
    }
}

// AddressSidesOrError: the sides of an address qualifier; none, after the
// error, for a qualifier that names no address.
std::vector<uint32_t> AddressSidesOrError(uint32_t direction) {
    // The error is reported here, so callers only need to return -1 when the list is empty.
    std::vector<uint32_t> sides = AddressSides(direction);
    if (sides.empty()) FilterError("Unknown direction for IP address");
    return sides;
}

// V4Field / V6Field: the address field of one side.
struct AddressField {
    uint32_t extension, offset;
};
// The destination address sits 4 bytes after the source in the same extension. The default branch
// serves DIR_ROUTER, the only other side AddressSides yields, and maps it to the received-address
// extension.
AddressField V4Field(uint32_t side) {
    switch (side) {
        case DIR_SRC:
            return {EXipv4Flow, 0};
        case DIR_DST:
            return {EXipv4Flow, 4};
        case DIR_SRC_NAT:
            return {EXnatXlateIPv4, 0};
        case DIR_DST_NAT:
            return {EXnatXlateIPv4, 4};
        case DIR_SRC_TUN:
            return {EXtunIPv4, 0};
        case DIR_DST_TUN:
            return {EXtunIPv4, 4};
        case DIR_NEXT:
            return {EXipNextHopV4, 0};
        case DIR_BGP_NEXT:
            return {EXbgpNextHopV4, 0};
        default:
            return {EXipReceivedV4, 0};
    }
}
// Like V4Field, but an IPv6 destination lies 16 bytes after the source.
AddressField V6Field(uint32_t side) {
    switch (side) {
        case DIR_SRC:
            return {EXipv6Flow, 0};
        case DIR_DST:
            return {EXipv6Flow, 16};
        case DIR_SRC_NAT:
            return {EXnatXlateIPv6, 0};
        case DIR_DST_NAT:
            return {EXnatXlateIPv6, 16};
        case DIR_SRC_TUN:
            return {EXtunIPv6, 0};
        case DIR_DST_TUN:
            return {EXtunIPv6, 16};
        case DIR_NEXT:
            return {EXipNextHopV6, 0};
        case DIR_BGP_NEXT:
            return {EXbgpNextHopV6, 0};
        default:
            return {EXipReceivedV6, 0};
    }
}

// Folds the element indices left to right with Or. The list must not be empty, because front() is
// read unchecked. Each caller passes at least one element: a non-empty side list, or at least one
// parsed address.
int32_t OrAll(const std::vector<int32_t> &groups) {
    int32_t index = groups.front();
    for (size_t i = 1; i < groups.size(); i++) index = Or(index, groups[i]);
    return index;
}

// Builds one element on the IPv4 field and one on the IPv6 field of the side, both with
// FUNC_TOR_LOOKUP, and joins them with Or so that a flow of either family can match. `first` is a
// separate statement so that the IPv4 element is always added first; the evaluation order of
// function arguments is unspecified.
int32_t TorLookup(uint32_t side) {
    AddressField v4 = V4Field(side);
    AddressField v6 = V6Field(side);
    int32_t first = AddElement(v4.extension, v4.offset, 4, 1, CMP_EQ, FUNC_TOR_LOOKUP);
    return Or(first, AddElement(v6.extension, v6.offset, 16, 1, CMP_EQ, FUNC_TOR_LOOKUP));
}

// The cast to unsigned char keeps isalpha defined for bytes above 127.
bool IsLetter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

// ParseNetAddress parses an address literal (no name resolution).
bool ParseNetAddress(const char *text, ipEntry_t *entry) {
    // parseIP may fill up to kMaxResolved entries, so the scratch array has that size. With the
    // resolve flag 0 only a literal is accepted, and only the first entry is kept.
    std::vector<ipEntry_t> scratch(kMaxResolved);
    if (parseIP(text, scratch.data(), 0) < 1) return false;
    *entry = scratch[0];
    return true;
}

// NetElements builds the masked comparison of one address on every side.
int32_t NetElements(const std::vector<uint32_t> &sides, const ipEntry_t &address, const uint64_t mask[2]) {
    // An IPv4 address lives in word[1] and its mask in mask[1]. That word is compared with CMP_NET
    // over 4 bytes, while IPv6 goes through NewIPElement with both mask words. Each side gives one
    // element, and the elements are ORed together.
    std::vector<int32_t> groups;
    for (uint32_t side : sides) {
        if (address.family == AF_INET) {
            AddressField field = V4Field(side);
            groups.push_back(
                AddElement(field.extension, field.offset, 4, address.word[1], CMP_NET, FUNC_NONE, mask[1]));
        } else {
            groups.push_back(NewIPElement(address, side, CMP_NET, mask));
        }
    }
    return OrAll(groups);
}

}  // namespace

int32_t TermIP(uint32_t direction, const char *text) {
    // "tor" is a keyword, not a host name. Without a qualifier it matches when either source or
    // destination is an exit node. Every qualifier other than src or dst is refused.
    if (Same(text, "tor")) {
        if (direction == DIR_NONE) {
            int32_t src = TorLookup(DIR_SRC);
            return Or(src, TorLookup(DIR_DST));
        }
        if (direction == DIR_SRC || direction == DIR_DST) return TorLookup(direction);
        FilterError("Invalid direction for tor lookup");
        return -1;
    }
    // Only plain, src and dst addresses may be looked up by name. NAT, tunnel, next-hop and router
    // qualifiers accept literals only.
    bool resolve = direction == DIR_NONE || direction == DIR_SRC || direction == DIR_DST;
    std::vector<ipEntry_t> addresses(kMaxResolved);
    int count = parseIP(text, addresses.data(), resolve ? 1 : 0);
    if (count < 1) {
        FilterError("Can not parse/lookup %s to an IP address", text);
        return -1;
    }
    // The qualifier is checked after parsing, so a bad address is reported before a bad direction.
    std::vector<uint32_t> sides = AddressSidesOrError(direction);
    if (sides.empty()) return -1;
    // Each side gets the OR of all resolved addresses, and the sides are ORed again. For example,
    // "src or dst" with a name resolving to two addresses yields 2 × 2 = 4 equality elements.
    std::vector<int32_t> perSide;
    for (uint32_t side : sides) {
        std::vector<int32_t> groups;
        for (int i = 0; i < count; i++)
            groups.push_back(NewIPElement(addresses[static_cast<size_t>(i)], side, CMP_EQ, kFullMask));
        perSide.push_back(OrAll(groups));
    }
    return OrAll(perSide);
}

// Both the address and the mask are parsed as literals and must both be IPv4. A mixed pair is
// refused, even when each part parses on its own.
int32_t TermNetMask(uint32_t direction, const char *address, const char *mask) {
    ipEntry_t net, netmask;
    if (!ParseNetAddress(address, &net)) {
        FilterError("Can not parse/lookup %s to an IP address", address);
        return -1;
    }
    if (!ParseNetAddress(mask, &netmask)) {
        FilterError("Can not parse %s as IP mask", mask);
        return -1;
    }
    if (net.family != AF_INET || netmask.family != AF_INET) {
        FilterError("Net address %s and netmask: %s must be IPv4", address, mask);
        return -1;
    }
    std::vector<uint32_t> sides = AddressSidesOrError(direction);
    if (sides.empty()) return -1;
    // The IPv4 mask goes into the low word, as NetElements reads it; the high word stays 0.
    const uint64_t masks[2] = {0, netmask.word[1]};
    return NetElements(sides, net, masks);
}

int32_t TermNetPrefix(uint32_t direction, const char *address, uint64_t prefix) {
    ipEntry_t net;
    if (!ParseNetAddress(address, &net)) {
        FilterError("Can not parse/lookup %s to an IP address", address);
        return -1;
    }
    uint64_t mask[2] = {0, 0};
    // IPv4 prefix example: /24 shifts all ones left by 8, so the low 32 bits become 0xFFFFFF00. /0
    // is handled separately and gives the empty mask.
    if (net.family == AF_INET) {
        if (prefix > 32) {
            FilterError("Prefix %" PRIu64 " out of range for IPv4 address", prefix);
            return -1;
        }
        // In 64 bits, so that /32 gives the all-ones mask.
        mask[1] = prefix == 0 ? 0 : UINT64_MAX << (32 - prefix);
    } else {
        if (prefix > 128) {
            FilterError("Prefix %" PRIu64 " out of range for IPv6 address", prefix);
            return -1;
        }
        // From /64 on, the first word is all ones and the second is shifted by 128 - prefix; /96
        // gives UINT64_MAX << 32. Exactly /64 is special-cased because a shift by 64 is undefined.
        if (prefix >= 64) {
            mask[0] = UINT64_MAX;
            mask[1] = prefix == 64 ? 0 : UINT64_MAX << (128 - prefix);
        } else {
            // Below /64 only the first word is masked. /0 is special-cased for the same reason: a
            // shift by 64 is undefined.
            mask[0] = prefix == 0 ? 0 : UINT64_MAX << (64 - prefix);
        }
    }
    std::vector<uint32_t> sides = AddressSidesOrError(direction);
    if (sides.empty()) return -1;
    return NetElements(sides, net, mask);
}

// BGP next hop and router are refused here, although plain address terms accept them.
int32_t TermIPList(uint32_t direction, std::unique_ptr<IPSet> set) {
    switch (direction) {
        case DIR_NONE:
        case DIR_NAT:
        case DIR_TUN:
        case DIR_SRC:
        case DIR_DST:
        case DIR_SRC_NAT:
        case DIR_DST_NAT:
        case DIR_SRC_TUN:
        case DIR_DST_TUN:
        case DIR_NEXT:
            break;
        default:
            FilterError("Unknown direction for IP list");
            return -1;
    }
    // The list cannot be empty because the switch has already let only known qualifiers through.
    std::vector<uint32_t> sides = AddressSides(direction);
    // Each element owns a copy of the set: IPv4 sides first, then IPv6.
    std::vector<int32_t> v4, v6;
    for (uint32_t side : sides) {
        AddressField field = V4Field(side);
        // Each element takes ownership of its own IPSet through DataOf. The IPv4 elements always
        // get copies.
        v4.push_back(AddElement(field.extension, field.offset, 4, 0, CMP_IPLIST, FUNC_NONE, DataOf(new IPSet(*set))));
    }
    for (size_t i = 0; i < sides.size(); i++) {
        AddressField field = V6Field(sides[i]);
        // The last IPv6 element takes the original set and the others get copies. For n sides this
        // makes 2n elements from 2n - 1 copies plus the original. After the release, `set` is null
        // and must not be used.
        IPSet *data = i + 1 == sides.size() ? set.release() : new IPSet(*set);
        v6.push_back(AddElement(field.extension, field.offset, 16, 0, CMP_IPLIST, FUNC_NONE, DataOf(data)));
    }
    return Or(OrAll(v4), OrAll(v6));
}

// Interface numbers fill a 4-byte field, so the range is 0..2^32-1. Without a qualifier, either
// the input or the output interface may match.
int32_t TermInterface(uint32_t direction, uint64_t value) {
    if (value > kMaxU32) {
        FilterError("Interface number out of range 0..2^32");
        return -1;
    }
    auto field = [&](uint32_t offset) { return AddElement(EXflowMisc, offset, 4, value); };
    switch (direction) {
        case DIR_NONE: {
            int32_t input = field(offsetof(EXflowMisc_t, input));
            return Or(input, field(offsetof(EXflowMisc_t, output)));
        }
        case DIR_IN:
            return field(offsetof(EXflowMisc_t, input));
        case DIR_OUT:
            return field(offsetof(EXflowMisc_t, output));
        default:
            FilterError("Unknown interface direction");
            return -1;
    }
}

// Each side ORs a 4-byte VLAN field of EXvLan with a 2-byte field of EXlayer2: srcVlan with vlanID
// for the source, and dstVlan with postVlanID for the destination.
int32_t TermVlan(uint32_t direction, uint64_t value) {
    if (value > kMaxU32) {
        FilterError("Vlan number out of range 32bit");
        return -1;
    }
    auto source = [&] {
        int32_t first = AddElement(EXvLan, offsetof(EXvLan_t, srcVlan), 4, value);
        return Or(first, AddElement(EXlayer2, offsetof(EXlayer2_t, vlanID), 2, value));
    };
    auto destination = [&] {
        int32_t first = AddElement(EXvLan, offsetof(EXvLan_t, dstVlan), 4, value);
        return Or(first, AddElement(EXlayer2, offsetof(EXlayer2_t, postVlanID), 2, value));
    };
    switch (direction) {
        case DIR_NONE: {
            // Storing `src` first fixes the order in which the elements are added, since argument
            // evaluation order is unspecified. The same pattern recurs in the terms below.
            int32_t src = source();
            return Or(src, destination());
        }
        case DIR_SRC:
            return source();
        case DIR_DST:
            return destination();
        default:
            FilterError("Unknown vlan direction");
            return -1;
    }
}

// Masks are 1-byte fields, hence 0..255. DIR_NONE matches either the source or the destination
// mask.
int32_t TermMask(uint32_t direction, uint64_t value) {
    if (value > 255) {
        FilterError("Mask %" PRIu64 " out of range 0..255", value);
        return -1;
    }
    auto field = [&](uint32_t offset) { return AddElement(EXflowMisc, offset, 1, value); };
    switch (direction) {
        case DIR_NONE: {
            int32_t src = field(offsetof(EXflowMisc_t, srcMask));
            return Or(src, field(offsetof(EXflowMisc_t, dstMask)));
        }
        case DIR_SRC:
            return field(offsetof(EXflowMisc_t, srcMask));
        case DIR_DST:
            return field(offsetof(EXflowMisc_t, dstMask));
        default:
            FilterError("Invalid direction for mask");
            return -1;
    }
}

int32_t TermMac(uint32_t direction, const char *text) {
    // A result of 0 from Str2Mac is taken as a parse failure.
    uint64_t mac = Str2Mac(text);
    if (mac == 0) {
        FilterError("Invalid MAC address: %s", text);
        return -1;
    }
    auto field = [&](uint32_t offset) { return AddElement(EXmacAddr, offset, 8, mac); };
    constexpr uint32_t inSrc = offsetof(EXmacAddr_t, inSrcMac), inDst = offsetof(EXmacAddr_t, inDstMac);
    constexpr uint32_t outSrc = offsetof(EXmacAddr_t, outSrcMac), outDst = offsetof(EXmacAddr_t, outDstMac);
    auto pair = [&](uint32_t a, uint32_t b) {
        int32_t first = field(a);
        return Or(first, field(b));
    };
    // The sides combine the in and out pairs: src means the in-source or out-source MAC, dst the
    // two destination MACs, in/out the two MACs of that pair. DIR_NONE ORs all four fields, and
    // the four combined qualifiers name one field each.
    switch (direction) {
        case DIR_NONE: {
            int32_t in = pair(inSrc, inDst);
            return Or(in, pair(outSrc, outDst));
        }
        case DIR_SRC:
            return pair(inSrc, outSrc);
        case DIR_DST:
            return pair(inDst, outDst);
        case DIR_IN:
            return pair(inSrc, inDst);
        case DIR_OUT:
            return pair(outSrc, outDst);
        case DIR_IN_SRC:
            return field(inSrc);
        case DIR_IN_DST:
            return field(inDst);
        case DIR_OUT_SRC:
            return field(outSrc);
        case DIR_OUT_DST:
            return field(outDst);
        default:
            FilterError("Unknown mac argument");
            return -1;
    }
}

// The ethertype is a 2-byte field of EXlayer2.
int32_t TermEthertype(uint64_t value) {
    if (value > 65535) {
        FilterError("Ethertype %" PRIu64 " out of range 0..65535", value);
        return -1;
    }
    return AddElement(EXlayer2, offsetof(EXlayer2_t, etherType), 2, value);
}

// Only 0 and 1 are flow directions. A larger value is clamped to INT64_MAX for the message so that
// the signed conversion cannot wrap.
int32_t TermFlowdir(uint64_t value) {
    if (value > 1) {
        // Shown as the signed number the user typed, as far as it fits.
        FilterError("Unknown flowdir: %" PRIi64, static_cast<int64_t>(value > INT64_MAX ? INT64_MAX : value));
        return -1;
    }
    return AddElement(EXflowMisc, offsetof(EXflowMisc_t, dir), 1, value);
}

// Ingress compares the 1-byte dir field with 0 and egress with 1. A missing qualifier is reported
// with the same text the numeric form would give for -1.
int32_t TermFlowdirQualifier(uint32_t direction) {
    if (direction == DIR_INGRESS) return AddElement(EXflowMisc, offsetof(EXflowMisc_t, dir), 1, 0);
    if (direction == DIR_EGRESS) return AddElement(EXflowMisc, offsetof(EXflowMisc_t, dir), 1, 1);
    if (direction == DIR_NONE) {
        FilterError("Unknown flowdir: %li", -1L);
    } else {
        FilterError("Unknown flowdir");
    }
    return -1;
}

// Client and server delays are 8-byte fields compared with the caller's operator `comp`. Every
// other qualifier is an error.
int32_t TermLatency(uint32_t direction, uint32_t comp, uint64_t value) {
    if (direction == DIR_CLIENT) return AddElement(EXlatency, offsetof(EXlatency_t, usecClientNwDelay), 8, value, comp);
    if (direction == DIR_SERVER) return AddElement(EXlatency, offsetof(EXlatency_t, usecServerNwDelay), 8, value, comp);
    FilterError("Unknown latency argument");
    return -1;
}

// The direction is checked before the range, so a bad qualifier is reported even when the value is
// also out of range.
int32_t TermVrf(uint32_t direction, uint32_t comp, uint64_t value) {
    uint32_t offset;
    if (direction == DIR_INGRESS) {
        offset = offsetof(EXvrf_t, ingressVrf);
    } else if (direction == DIR_EGRESS) {
        offset = offsetof(EXvrf_t, egressVrf);
    } else {
        FilterError("Unknown vrf specifier");
        return -1;
    }
    if (value > kMaxU32) {
        FilterError("VRF %" PRIu64 " out of range 0..4294967295", value);
        return -1;
    }
    return AddElement(EXvrf, offset, 4, value, comp);
}

// AS numbers are 4-byte fields compared with FUNC_AS_LOOKUP. The last argument is 0 for the source
// AS and 4 for the destination AS, and 0 for both adjacent ASes.
int32_t TermAS(uint32_t direction, uint32_t comp, uint64_t value) {
    if (value > kMaxU32) {
        FilterError("AS number of range");
        return -1;
    }
    auto routing = [&](uint32_t offset, uint64_t data) {
        return AddElement(EXasRouting, offset, 4, value, comp, FUNC_AS_LOOKUP, data);
    };
    switch (direction) {
        case DIR_NONE: {
            int32_t src = routing(offsetof(EXasRouting_t, srcAS), 0);
            return Or(src, routing(offsetof(EXasRouting_t, dstAS), 4));
        }
        case DIR_SRC:
            return routing(offsetof(EXasRouting_t, srcAS), 0);
        case DIR_DST:
            return routing(offsetof(EXasRouting_t, dstAS), 4);
        case DIR_PREV:
            return AddElement(EXasAdjacent, offsetof(EXasAdjacent_t, prevAdjacentAS), 4, value, comp, FUNC_AS_LOOKUP,
                              0);
        case DIR_NEXT:
            return AddElement(EXasAdjacent, offsetof(EXasAdjacent_t, nextAdjacentAS), 4, value, comp, FUNC_AS_LOOKUP,
                              0);
        default:
            FilterError("Unknown direction");
            return -1;
    }
}

int32_t TermASList(uint32_t direction, std::unique_ptr<U64Set> set) {
    // Every value is checked before any element is built, so a bad value leaves no element behind.
    for (uint64_t value : set->Values()) {
        if (value > kMaxU32) {
            FilterError("AS: %" PRIu64 " outside of range 32bit", value);
            return -1;
        }
    }
    auto element = [](uint32_t extension, uint32_t offset, U64Set *data) {
        return AddElement(extension, offset, 4, 0, CMP_U64LIST, FUNC_NONE, DataOf(data));
    };
    switch (direction) {
        case DIR_NONE: {
            // The copy for the source element must be made in this separate statement, before the
            // release in the next line hands the original to the destination element. In the other
            // order, `set` would already be null when copied.
            int32_t src = element(EXasRouting, offsetof(EXasRouting_t, srcAS), new U64Set(*set));
            return Or(src, element(EXasRouting, offsetof(EXasRouting_t, dstAS), set.release()));
        }
        case DIR_SRC:
            return element(EXasRouting, offsetof(EXasRouting_t, srcAS), set.release());
        case DIR_DST:
            return element(EXasRouting, offsetof(EXasRouting_t, dstAS), set.release());
        case DIR_PREV:
            return element(EXasAdjacent, offsetof(EXasAdjacent_t, prevAdjacentAS), set.release());
        case DIR_NEXT:
            return element(EXasAdjacent, offsetof(EXasAdjacent_t, nextAdjacentAS), set.release());
        default:
            FilterError("Unknown direction");
            return -1;
    }
}

int32_t TermNatEvent(const char *selector, const char *event) {
    if (!Same(selector, "event")) {
        FilterError("Invalid NAT type: %s", selector);
        return -1;
    }
    // A negative number means an unknown event name. The error is followed by natEventInfo.
    int number = natEventNum(event);
    if (number < 0) {
        FilterError("Invalid NAT event type: %s", event);
        natEventInfo();
        return -1;
    }
    return AddElement(EXnatCommon, offsetof(EXnatCommon_t, natEvent), 1, static_cast<uint64_t>(number));
}

int32_t TermNatNumber(const char *selector, uint32_t comp, uint64_t value) {
    if (!Same(selector, "event")) {
        FilterError("Invalid NAT type: %s", selector);
        return -1;
    }
    // NAT event numbers are limited to 0..19 and stored in one byte.
    if (value > 19) {
        FilterError("NAT event: %" PRIu64 " out of range", value);
        return -1;
    }
    return AddElement(EXnatCommon, offsetof(EXnatCommon_t, natEvent), 1, value, comp);
}

// The selector must be "pblock", and the field names one of four 2-byte port-block fields; hence
// the 0..65535 range.
int32_t TermNatPortBlock(const char *selector, const char *field, uint32_t comp, uint64_t value) {
    if (!Same(selector, "pblock")) {
        FilterError("Unknown NAT argument: %s", selector);
        return -1;
    }
    uint32_t offset;
    if (Same(field, "start")) {
        offset = offsetof(EXnatPortBlock_t, blockStart);
    } else if (Same(field, "end")) {
        offset = offsetof(EXnatPortBlock_t, blockEnd);
    } else if (Same(field, "step")) {
        offset = offsetof(EXnatPortBlock_t, blockStep);
    } else if (Same(field, "size")) {
        offset = offsetof(EXnatPortBlock_t, blockSize);
    } else {
        FilterError("Unknown port block argument: %s", field);
        return -1;
    }
    if (value > 65535) {
        FilterError("Port block value %" PRIu64 " out of range 0..65535", value);
        return -1;
    }
    return AddElement(EXnatPortBlock, offset, 2, value, comp);
}

// Firewall direction qualifiers become string terms "egress" or "ingress" for the given selector.
int32_t TermASAQualifier(const char *selector, uint32_t direction) {
    if (direction == DIR_EGRESS) return AddASAString(selector, "egress");
    if (direction == DIR_INGRESS) return AddASAString(selector, "ingress");
    FilterError("Unknown direction specifier");
    return -1;
}

int32_t TermASANumber(const char *selector, uint32_t comp, uint64_t value) {
    // "event" compares the 1-byte fwEvent field (0..5); "xevent" compares the 2-byte fwXevent
    // field (0..65535).
    if (Same(selector, "event")) {
        if (value > 5) {
            FilterError("Invalid event number %" PRIu64 ". Expected 0..5", value);
            return -1;
        }
        return AddElement(EXnselCommon, offsetof(EXnselCommon_t, fwEvent), 1, value, comp);
    }
    if (Same(selector, "xevent")) {
        if (value > 65535) {
            FilterError("Invalid xevent number %" PRIu64 ". Expected 0..65535", value);
            return -1;
        }
        return AddElement(EXnselCommon, offsetof(EXnselCommon_t, fwXevent), 2, value, comp);
    }
    FilterError("Invalid ASA type: %s", selector);
    return -1;
}

int32_t TermACL(uint32_t direction, uint32_t comp, uint64_t value) {
    uint32_t base;
    if (direction == DIR_INGRESS) {
        base = offsetof(EXnselAcl_t, ingressAcl);
    } else if (direction == DIR_EGRESS) {
        base = offsetof(EXnselAcl_t, egressAcl);
    } else {
        FilterError("Invalid ACL direction");
        return -1;
    }
    if (value > kMaxU32) {
        FilterError("ACL %" PRIu64 " out of range 0..4294967295", value);
        return -1;
    }
    // An ACL is three consecutive 4-byte words starting at `base`. The value matches if any of the
    // three words satisfies `comp`.
    int32_t first = AddElement(EXnselAcl, base, 4, value, comp);
    int32_t words = Or(first, AddElement(EXnselAcl, base + 4, 4, value, comp));
    return Or(words, AddElement(EXnselAcl, base + 8, 4, value, comp));
}

int32_t TermObservation(const char *selector, const char *id, uint32_t comp, uint64_t value) {
    // The second word must be "id". A domain id is a 4-byte field and is range-checked. A point id
    // is 8 bytes wide, so every uint64_t value fits.
    if (!Same(id, "id")) {
        FilterError("Unknown observation specifier: %s", id);
        return -1;
    }
    if (Same(selector, "domain")) {
        if (value > kMaxU32) {
            FilterError("Observation domain id %" PRIu64 " out of range 0..4294967295", value);
            return -1;
        }
        return AddElement(EXobservation, offsetof(EXobservation_t, domainID), 4, value, comp);
    }
    if (Same(selector, "point")) return AddElement(EXobservation, offsetof(EXobservation_t, pointID), 8, value, comp);
    FilterError("Unknown observation specifier: %s", selector);
    return -1;
}

// Packet-filter qualifiers nat, out and in become string terms for the selector. All other
// directions are refused.
int32_t TermPFQualifier(const char *selector, uint32_t direction) {
    if (direction == DIR_NAT) return AddPFString(selector, "nat");
    if (direction == DIR_OUT) return AddPFString(selector, "out");
    if (direction == DIR_IN) return AddPFString(selector, "in");
    FilterError("Unknown direction specifier");
    return -1;
}

int32_t TermPFNumber(const char *selector, uint32_t comp, uint64_t value) {
    if (!Same(selector, "rule")) {
        FilterError("Invalid pf argument: %s", selector);
        return -1;
    }
    if (value > kMaxU32) {
        FilterError("pf rule %" PRIu64 " out of range 0..4294967295", value);
        return -1;
    }
    // The rule number is a 4-byte field of EXpfinfo, compared with `comp`.
    return AddElement(EXpfinfo, offsetof(EXpfinfo_t, ruleNr), 4, value, comp);
}

int32_t TermGeo(uint32_t direction, const char *text) {
    // The token is "geo XX"; the code is the two letters after the blank.
    const char *code = text + 4;
    // The check on strlen(text) comes first and short-circuits, so the code letters are only read
    // when the token is long enough. The code must then be exactly two letters.
    if (std::strlen(text) < 4 || std::strlen(code) != 2 || !IsLetter(code[0]) || !IsLetter(code[1])) {
        FilterError("Geo country code length error");
        return -1;
    }
    // Both letters are upper-cased. The first goes into the low byte and the second into the high
    // byte: for "geo de", 'D' (68) + 256 × 'E' (69) = 17732.
    uint64_t value = static_cast<uint64_t>(std::toupper(static_cast<unsigned char>(code[0]))) +
                     256 * static_cast<uint64_t>(std::toupper(static_cast<unsigned char>(code[1])));
    // `slot` compares one 2-byte country field of EXlocal with CMP_GEO and a side selector. `pair`
    // adds the field two bytes further on, with the next selector, as the partner side, ORed with
    // the first.
    auto slot = [&](uint32_t offset, uint64_t selector) {
        return AddElement(EXlocal, offset, 2, value, CMP_GEO, FUNC_NONE, selector);
    };
    auto pair = [&](uint32_t offset, uint64_t selector) {
        int32_t first = slot(offset, selector);
        return Or(first, slot(offset + 2, selector + 1));
    };
    // Pair qualifiers start from the source field of their group. Single qualifiers use one field
    // each. Next-hop and router qualifiers have no country field and are refused.
    switch (direction) {
        case DIR_NONE:
            return pair(OFFgeoSrcIP, GEO_SRC);
        case DIR_NAT:
            return pair(OFFgeoSrcNatIP, GEO_SRC_NAT);
        case DIR_TUN:
            return pair(OFFgeoSrcTunIP, GEO_SRC_TUN);
        case DIR_SRC:
            return slot(OFFgeoSrcIP, GEO_SRC);
        case DIR_DST:
            return slot(OFFgeoDstIP, GEO_DST);
        case DIR_SRC_NAT:
            return slot(OFFgeoSrcNatIP, GEO_SRC_NAT);
        case DIR_DST_NAT:
            return slot(OFFgeoDstNatIP, GEO_DST_NAT);
        case DIR_SRC_TUN:
            return slot(OFFgeoSrcTunIP, GEO_SRC_TUN);
        case DIR_DST_TUN:
            return slot(OFFgeoDstTunIP, GEO_DST_TUN);
        default:
            FilterError("Unknown Geo specifier");
            return -1;
    }
}

}  // namespace zb
