// What the grammar's actions call: the term builders of every primitive, the
// list builders and the error printer. Each term function returns the index
// of the head of the element group it built, or -1 after printing why it
// failed. Not installed.
#ifndef ZB_FILTER_GRAMMAR_SUPPORT_H
#define ZB_FILTER_GRAMMAR_SUPPORT_H

#include <cstdint>
#include <memory>
#include <optional>

#include "filter/filter_internal.h"

namespace zb {

// Direction qualifiers (`dqual`) as the grammar codes them.
enum : uint32_t {
    DIR_NONE = 1,
    DIR_NAT = 2,
    DIR_TUN = 3,
    DIR_SRC = 4,
    DIR_DST = 5,
    DIR_SRC_NAT = 6,
    DIR_DST_NAT = 7,
    DIR_SRC_TUN = 8,
    DIR_DST_TUN = 9,
    DIR_IN = 10,
    DIR_OUT = 11,
    DIR_IN_SRC = 12,
    DIR_IN_DST = 13,
    DIR_OUT_SRC = 14,
    DIR_OUT_DST = 15,
    DIR_PREV = 16,
    DIR_NEXT = 17,
    DIR_BGP_NEXT = 18,
    DIR_INGRESS = 19,
    DIR_EGRESS = 20,
    DIR_CLIENT = 21,
    DIR_SERVER = 22,
    DIR_ROUTER = 23
};

constexpr uint32_t kIPv4Extension = EXipv4Flow;
constexpr uint32_t kIPv6Extension = EXipv6Flow;

// FilterError prints a message (printf format, cut at 512 bytes) in the
// filter's error format on standard output: "Line %d: %s at '%s'" or, inside
// an include file, "File '%s' line %d: %s at '%s'".
void FilterError(const char *format, ...) __attribute__((format(printf, 1, 2)));

// ParseFilter runs the parser on a scanner made by FilterLexer.
int ParseFilter(void *scanner);

// ---- List builders ----------------------------------------------------------

// mkNode: the set entry of `entry` with the first `prefix` bits as mask, or
// the exact address when no prefix is given or it is 0. nullopt (printed)
// when the prefix is longer than the address.
std::optional<ipNode_t> mkNode(bool hasPrefix, uint64_t prefix, const ipEntry_t &entry);
// NewIplist: a new set holding the addresses of `text` (host names resolve);
// nullptr after a printed failure.
IPSet *NewIplist(const char *text, bool hasPrefix, uint64_t prefix);
// InsertIPlist adds the addresses of `text`; 0 after a printed failure.
int InsertIPlist(IPSet *set, const char *text, bool hasPrefix, uint64_t prefix);
U64Set *NewU64list(uint64_t value);
int InsertU64list(U64Set *set, uint64_t value);

// ---- Builders shared by several primitives -----------------------------------

int32_t AddEngineNum(const char *selector, uint32_t comp, uint64_t value);
int32_t AddProto(uint32_t direction, const char *name, uint64_t value);
int32_t AddICMP(const char *selector, uint32_t comp, uint64_t value);
int32_t AddFlagsNumber(uint32_t comp, uint64_t value);
int32_t AddMPLS(const char *selector, uint32_t comp, uint64_t value);
int32_t AddASAString(const char *selector, const char *text);
int32_t AddPayload(uint32_t direction, const char *keyword, const char *argument, const char *second);
int32_t AddTimeSting(const char *selector, uint32_t comp, const char *timeText);
int32_t AddPFString(const char *selector, const char *text);
// NewIPElement: the test of one address (an ipStack entry) on the field the
// direction selects, with `comp` and the two mask words; -1 for a direction
// without address field.
int32_t NewIPElement(const ipEntry_t &entry, uint32_t direction, uint32_t comp, const uint64_t mask[2]);

// ---- Term productions: identity, header, counters, ports, flags ----------------

int32_t TermAny();
int32_t TermFamily(uint32_t extension);
int32_t TermIdent(const char *text);
int32_t TermCount(uint32_t comp, uint64_t value);
int32_t TermExporter(const char *selector, uint32_t comp, uint64_t value);
int32_t TermPackets(uint32_t direction, uint32_t comp, uint64_t value);
int32_t TermBytes(uint32_t direction, uint32_t comp, uint64_t value);
int32_t TermFlows(uint32_t comp, uint64_t value);
int32_t TermComputed(uint32_t function, uint32_t comp, uint64_t value);
int32_t TermSeenNumber(const char *selector, uint32_t comp, uint64_t value);
int32_t TermPort(uint32_t direction, uint32_t comp, uint64_t value);
int32_t TermPortBlock(uint32_t direction, const char *text);
int32_t TermPortList(uint32_t direction, std::unique_ptr<U64Set> set);
int32_t TermFlagsString(const char *text);
int32_t TermTos(uint32_t direction, uint32_t comp, uint64_t value);
int32_t TermTTL(uint32_t qualifier, uint32_t comp, uint64_t value);
int32_t TermTTLString(const char *text);
int32_t TermFwdStat(uint32_t comp, uint64_t value);
int32_t TermFwdStatString(const char *text);

// ---- Term productions: addresses, interfaces, routing, firewall, payload -------

int32_t TermIP(uint32_t direction, const char *text);
int32_t TermNetMask(uint32_t direction, const char *address, const char *mask);
int32_t TermNetPrefix(uint32_t direction, const char *address, uint64_t prefix);
int32_t TermIPList(uint32_t direction, std::unique_ptr<IPSet> set);
int32_t TermInterface(uint32_t direction, uint64_t value);
int32_t TermVlan(uint32_t direction, uint64_t value);
int32_t TermMask(uint32_t direction, uint64_t value);
int32_t TermMac(uint32_t direction, const char *text);
int32_t TermEthertype(uint64_t value);
int32_t TermFlowdir(uint64_t value);
int32_t TermFlowdirQualifier(uint32_t direction);
int32_t TermLatency(uint32_t direction, uint32_t comp, uint64_t value);
int32_t TermVrf(uint32_t direction, uint32_t comp, uint64_t value);
int32_t TermAS(uint32_t direction, uint32_t comp, uint64_t value);
int32_t TermASList(uint32_t direction, std::unique_ptr<U64Set> set);
int32_t TermNatEvent(const char *selector, const char *event);
int32_t TermNatNumber(const char *selector, uint32_t comp, uint64_t value);
int32_t TermNatPortBlock(const char *selector, const char *field, uint32_t comp, uint64_t value);
int32_t TermASAQualifier(const char *selector, uint32_t direction);
int32_t TermASANumber(const char *selector, uint32_t comp, uint64_t value);
int32_t TermACL(uint32_t direction, uint32_t comp, uint64_t value);
int32_t TermObservation(const char *selector, const char *id, uint32_t comp, uint64_t value);
int32_t TermPFQualifier(const char *selector, uint32_t direction);
int32_t TermPFNumber(const char *selector, uint32_t comp, uint64_t value);
int32_t TermGeo(uint32_t direction, const char *text);

// ---- Small helpers of the builders -----------------------------------------------

// AddElement creates one element (NewElement) and returns its index.
int32_t AddElement(uint32_t extension, uint32_t offset, uint32_t length, uint64_t value, uint32_t comp = CMP_EQ,
                   uint32_t function = FUNC_NONE, uint64_t data = 0);
int32_t Or(int32_t a, int32_t b);
int32_t And(int32_t a, int32_t b);
// Same: the selector text equals `word`, without regard to letter case.
bool Same(const char *text, const char *word);

}  // namespace zb

#endif
