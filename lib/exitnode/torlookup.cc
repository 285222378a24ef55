// The C interface of the exit-node tree: building and lookups.
#include <arpa/inet.h>
#include <zembra/torlookup.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "exitnode/tortree.h"

namespace zb {
namespace {

// Copies the text together with its terminating NUL, so a non-null `info` must hold strlen(text) +
// 1 bytes (3 for "EX" or ".."). A null `info` is accepted and nothing is written.
void SetInfo(char *info, const char *text) {
    if (info != nullptr) std::memcpy(info, text, std::strlen(text) + 1);
}

// TorTimeText formats seconds as local "YYYY-MM-DD hh:mm:ss" into `out`.
const char *TorTimeText(int64_t seconds, char (&out)[64]) {
    time_t when = static_cast<time_t>(seconds);
    struct tm local {};
    // When localtime_r cannot convert the value, the raw seconds are printed instead, so `out`
    // always holds a text.
    if (localtime_r(&when, &local) == nullptr) {
        std::snprintf(out, sizeof(out), "%lld", static_cast<long long>(seconds));
        return out;
    }
    std::snprintf(out, sizeof(out), "%4d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return out;
}

// The key is kept in host byte order, so htonl turns it back into the network order that inet_ntop
// expects.
void PrintTorNode(const torNode_t &node) {
    uint32_t networkOrder = htonl(node.ip);
    char address[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &networkOrder, address, sizeof(address));
    char published[64];
    // The count shown is intervalCount + 1, because the counter holds only the interval starts
    // after the first one.
    std::printf("Node: %s, last published: %s, intervals: %d\n", address, TorTimeText(node.lastPublished, published),
                node.intervalCount + 1);
    unsigned current = TorCurrentSlot(node);
    // Only slots 0 up to the clamped current slot are printed, the same slots that
    // TorFlowInInterval consults.
    for (unsigned j = 0; j <= current; j++) {
        char first[64];
        char last[64];
        std::printf(" %u first: %s, last: %s\n", j, TorTimeText(node.interval[j].firstSeen, first),
                    TorTimeText(node.interval[j].lastSeen, last));
    }
}

}  // namespace
}  // namespace zb

int Init_Zbexit(void) {
    zb::torTree = std::make_unique<zb::TorTree>();
    return 1;
}

void UpdateTorNode(const torNode_t *node) {
    if (node == nullptr) return;
    if (!zb::torTree) Init_Zbexit();
    zb::torTree->Update(*node);
}

int LookupV4Tor(uint32_t ip, uint64_t msecFirst, uint64_t msecLast, char *info) {
    if (!zb::torTree) {
        zb::SetInfo(info, "");
        return 0;
    }
    const torNode_t *node = zb::torTree->Find(ip);
    if (node == nullptr) {
        zb::SetInfo(info, "..");
        return 0;
    }
    // "EX" means the flow's start or end second fell into an interval; "ex" means a known exit
    // node at some other time. Both return 1.
    zb::SetInfo(info, zb::TorFlowInInterval(*node, msecFirst, msecLast) ? "EX" : "ex");
    return 1;
}

int LookupV6Tor(const uint64_t ip[2], uint64_t msecFirst, uint64_t msecLast, char *info) {
    (void)ip;
    (void)msecFirst;
    (void)msecLast;
    zb::SetInfo(info, zb::torTree ? ".." : "");
    return 0;
}

void LookupIP(const char *ipstring) {
    if (!zb::torTree) {
        std::printf("No torDB available");
        return;
    }
    uint32_t networkOrder = 0;
    // A null or unparsable text prints nothing. ntohl converts the parsed address to the host
    // order of the tree's keys.
    if (ipstring == nullptr || inet_pton(AF_INET, ipstring, &networkOrder) != 1) return;
    const torNode_t *node = zb::torTree->Find(ntohl(networkOrder));
    if (node == nullptr) {
        std::printf("No tor exit node: %s\n", ipstring);
        return;
    }
    zb::PrintTorNode(*node);
}
