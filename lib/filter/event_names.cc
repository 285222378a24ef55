// Code tables behind event_names.h.
#include "filter/event_names.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <span>

namespace zb {

namespace {

// Pairs a name a filter text may use with the numeric code it stands for.
struct CodeName {
    const char *name;
    int code;
};

// ASA (NSEL) firewall events.
constexpr CodeName kFwEvents[] = {{"ignore", 0}, {"create", 1}, {"delete", 2},
                                  {"deny", 3},   {"alert", 4},  {"update", 5}};
// ASA extended events of denied flows.
constexpr CodeName kFwXEvents[] = {{"ingress", 1001}, {"egress", 1002}, {"interface", 1003}, {"nosyn", 1004}};
// Packet-filter rule actions, by the numbers pf logs them with.
constexpr CodeName kPfActions[] = {{"pass", 0},   {"block", 1},   {"scrub", 2},     {"noscrub", 3},
                                   {"nat", 4},    {"nonat", 5},   {"binat", 6},     {"nobinat", 7},
                                   {"rdr", 8},    {"nordr", 9},   {"synproxy", 10}, {"defer", 11},
                                   {"match", 12}, {"divert", 13}, {"rt", 14},       {"afrt", 15}};
// Packet-filter reasons for a decision.
constexpr CodeName kPfReasons[] = {
    {"match", 0},           {"bad-offset", 1},    {"fragment", 2},     {"short", 3},      {"normalize", 4},
    {"memory", 5},          {"bad-timestamp", 6}, {"congestion", 7},   {"ip-option", 8},  {"proto-cksum", 9},
    {"state-mismatch", 10}, {"state-insert", 11}, {"state-limit", 12}, {"src-limit", 13}, {"synproxy", 14},
    {"translate", 15},      {"no-route", 16}};
// NAT events (the IPFIX natEvent codes).
constexpr CodeName kNatEvents[] = {{"invalid", 0},          {"add", 1},
                                   {"delete", 2},           {"exhausted", 3},
                                   {"nat44-add", 4},        {"nat44-delete", 5},
                                   {"nat64-add", 6},        {"nat64-delete", 7},
                                   {"nat44-bib-add", 8},    {"nat44-bib-delete", 9},
                                   {"nat64-bib-add", 10},   {"nat64-bib-delete", 11},
                                   {"ports-exhausted", 12}, {"quota-exceeded", 13},
                                   {"binding-add", 14},     {"binding-delete", 15},
                                   {"block-alloc", 16},     {"block-release", 17},
                                   {"threshold", 18}};
// Forwarding status (status class in the two high bits, reason below).
constexpr CodeName kFwdStatus[] = {{"unknown", 0},
                                   {"forwarded", 64},
                                   {"fragmented", 65},
                                   {"not-fragmented", 66},
                                   {"dropped", 128},
                                   {"acl-deny", 129},
                                   {"acl-drop", 130},
                                   {"unroutable", 131},
                                   {"adjacency", 132},
                                   {"df-set", 133},
                                   {"bad-checksum", 134},
                                   {"bad-length", 135},
                                   {"bad-header-length", 136},
                                   {"bad-ttl", 137},
                                   {"policer", 138},
                                   {"wred", 139},
                                   {"rpf", 140},
                                   {"for-us", 141},
                                   {"bad-interface", 142},
                                   {"hardware", 143},
                                   {"consumed", 192},
                                   {"punt-adjacency", 193},
                                   {"incomplete-adjacency", 194},
                                   {"terminate-for-us", 195}};

// Walks the table in order and returns the code of the first name equal to `name` ignoring case; a
// null name or an unknown one gives -1. Tables are searched separately, so "synproxy" is 10 as an
// action but 14 as a reason, and "match" 12 or 0.
int Lookup(std::span<const CodeName> table, const char *name) {
    if (name == nullptr) return -1;
    for (const CodeName &entry : table) {
        if (strcasecmp(entry.name, name) == 0) return entry.code;
    }
    return -1;
}

void List(std::span<const CodeName> table) {
    // Prints the names in table order, each followed by a space, then ends the line and flushes
    // standard output so the list appears before anything written next.
    for (const CodeName &entry : table) std::printf("%s ", entry.name);
    std::printf("\n");
    std::fflush(stdout);
}

}  // namespace

// Each lookup binds one table to Lookup; the arrays convert to std::span, so the search length
// comes from the array itself.
int fwEventID(const char *name) { return Lookup(kFwEvents, name); }
int fwXEventID(const char *name) { return Lookup(kFwXEvents, name); }
int pfActionNr(const char *name) { return Lookup(kPfActions, name); }
int pfReasonNr(const char *name) { return Lookup(kPfReasons, name); }
int natEventNum(const char *name) { return Lookup(kNatEvents, name); }
int fwdStatusNum(const char *name) { return Lookup(kFwdStatus, name); }

// The packet-filter lists print bare; the NAT and forwarding versions put a heading before the
// names.
void pfListActions() { List(kPfActions); }
void pfListReasons() { List(kPfReasons); }
void natEventInfo() {
    // The heading and the names share one line because List writes the newline only at the end.
    std::printf("Known NAT events: ");
    List(kNatEvents);
}
void fwdStatusInfo() {
    std::printf("Known forwarding status names: ");
    List(kFwdStatus);
}

int IsMD5(const char *text) {
    // Null and anything not exactly 32 characters are rejected before scanning, so the loop only
    // has to check that each character is hexadecimal; upper and lower case both pass.
    if (text == nullptr || std::strlen(text) != 32) return 0;
    for (const char *c = text; *c != '\0'; c++) {
        // The cast keeps bytes above 127 from reaching isxdigit as negative values, which the C
        // library defines only for unsigned char values and EOF.
        if (!std::isxdigit(static_cast<unsigned char>(*c))) return 0;
    }
    return 1;
}

}  // namespace zb
