// flowgen.h: generated flows for samples, tests and the benchmark.
//
// Flows are drawn from a fixed pseudo-random sequence (so every run writes
// the same file), encoded the way an exporter sends them (network byte
// order, one IPv4 and one IPv6 template) and converted into V3 records by
// the sequencer, as the collector does.
#ifndef ZEMBRA_FLOWGEN_H
#define ZEMBRA_FLOWGEN_H

#include <cstdint>
#include <string>

namespace zembra {

// GeneratedFlow: one flow as the exporter describes it. IPv4 addresses are
// host-order numbers; IPv6 addresses two big-endian 64-bit words.
struct GeneratedFlow {
    bool ipv6 = false;
    uint32_t src4 = 0, dst4 = 0;
    uint64_t src6[2] = {0, 0}, dst6[2] = {0, 0};
    uint64_t first = 0, last = 0;  // msec since the epoch
    uint64_t packets = 0, bytes = 0;
    uint16_t srcPort = 0, dstPort = 0;  // ICMP: dstPort = type * 256 + code
    uint8_t proto = 0, tcpFlags = 0, tos = 0;
    uint32_t srcAS = 0, dstAS = 0;
    uint32_t input = 0, output = 0;
};

// MakeFlow returns flow number `index` of the sequence `seed`; its first
// packet lies at `start` + index * `stepMsec` plus up to a second.
GeneratedFlow MakeFlow(uint64_t seed, uint64_t index, uint64_t start, uint32_t stepMsec);

struct FlowFileSpec {
    uint64_t seed = 1;
    uint64_t firstIndex = 0;  // index of the file's first flow
    uint64_t flows = 1000;
    uint64_t start = 1700000000000;  // msec
    uint32_t stepMsec = 1000;
    std::string compression = "lz4";  // as ParseCompression reads it
};

// WriteFlowFile writes flows firstIndex .. firstIndex + flows - 1 into a new
// flow file `name` with its statistics. Init_zbfile must have run. Returns
// false after logging why.
[[nodiscard]] bool WriteFlowFile(const std::string &name, const FlowFileSpec &spec);

}  // namespace zembra

#endif
