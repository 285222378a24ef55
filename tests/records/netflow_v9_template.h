// A realistic NetFlow v9 template (22 fields: addresses, ports, protocol,
// flags, counters, uptime-relative times, interfaces, AS numbers, next hops)
// with its sequence table and an input record encoder. Shared by the
// sequencer tests and the sequencer benchmark.
#ifndef ZB_TESTS_RECORDS_NETFLOW_V9_TEMPLATE_H
#define ZB_TESTS_RECORDS_NETFLOW_V9_TEMPLATE_H

#include <zembra/zbxV3.h>

#include <cstdint>
#include <vector>

namespace zbtest {

// One flow as the exporter describes it.
struct NetflowV9Flow {
    uint32_t srcAddr, dstAddr, nextHop;
    uint16_t inputSnmp, outputSnmp;
    uint32_t packets, bytes;
    uint32_t firstSwitched, lastSwitched;  // exporter uptime, ms
    uint16_t srcPort, dstPort;
    uint8_t tcpFlags, proto, srcTos;
    uint32_t srcAS, dstAS;
    uint8_t srcMask, dstMask;
    uint32_t bgpNextHop;
    uint8_t direction, fwdStatus;
    uint64_t outBytes, outPackets;
};

// Stack slots of the uptime-relative times.
constexpr uint16_t kStackFirstSwitched = 1;
constexpr uint16_t kStackLastSwitched = 2;

// NetflowV9Sequences returns the sequence table: IE number, input length,
// target extension, offset in its data, output width, stack slot.
inline std::vector<sequence_t> NetflowV9Sequences() {
    auto seq = [](uint16_t ie, uint16_t inLen, uint16_t ext, uint64_t offset, uint16_t outLen, uint16_t stack = 0) {
        sequence_t s{};
        s.inputType = ie;
        s.inputLength = inLen;
        s.extensionID = ext;
        s.offsetRel = offset;
        s.outputLength = outLen;
        s.stackID = stack;
        return s;
    };
    return {
        seq(8, 4, EXipv4Flow, 0, 4),               // IPV4_SRC_ADDR
        seq(12, 4, EXipv4Flow, 4, 4),              // IPV4_DST_ADDR
        seq(15, 4, EXipNextHopV4, 0, 4),           // IPV4_NEXT_HOP
        seq(10, 2, EXflowMisc, 0, 4),              // INPUT_SNMP
        seq(14, 2, EXflowMisc, 4, 4),              // OUTPUT_SNMP
        seq(2, 4, EXgenericFlow, 24, 8),           // IN_PKTS
        seq(1, 4, EXgenericFlow, 32, 8),           // IN_BYTES
        seq(22, 4, 0, 0, 0, kStackFirstSwitched),  // FIRST_SWITCHED
        seq(21, 4, 0, 0, 0, kStackLastSwitched),   // LAST_SWITCHED
        seq(7, 2, EXgenericFlow, 40, 2),           // L4_SRC_PORT
        seq(11, 2, EXgenericFlow, 42, 2),          // L4_DST_PORT
        seq(0, 1, 0, 0, 0),                        // padding
        seq(6, 1, EXgenericFlow, 45, 1),           // TCP_FLAGS
        seq(4, 1, EXgenericFlow, 44, 1),           // PROTOCOL
        seq(5, 1, EXgenericFlow, 47, 1),           // SRC_TOS
        seq(16, 4, EXasRouting, 0, 4),             // SRC_AS
        seq(17, 4, EXasRouting, 4, 4),             // DST_AS
        seq(9, 1, EXflowMisc, 8, 1),               // SRC_MASK
        seq(13, 1, EXflowMisc, 9, 1),              // DST_MASK
        seq(18, 4, EXbgpNextHopV4, 0, 4),          // BGP_IPV4_NEXT_HOP
        seq(61, 1, EXflowMisc, 10, 1),             // DIRECTION
        seq(89, 1, EXgenericFlow, 46, 1),          // FORWARDING_STATUS
        seq(23, 8, EXcntFlow, 16, 8),              // OUT_BYTES
        seq(24, 8, EXcntFlow, 8, 8),               // OUT_PKTS
    };
}

// Record length of the template in bytes.
constexpr size_t kNetflowV9RecordLength = 72;

// EncodeNetflowV9 appends the flow as the exporter sends it.
inline void EncodeNetflowV9(const NetflowV9Flow &f, std::vector<uint8_t> &out) {
    auto be = [&out](uint64_t v, int width) {
        for (int i = width - 1; i >= 0; i--) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    be(f.srcAddr, 4);
    be(f.dstAddr, 4);
    be(f.nextHop, 4);
    be(f.inputSnmp, 2);
    be(f.outputSnmp, 2);
    be(f.packets, 4);
    be(f.bytes, 4);
    be(f.firstSwitched, 4);
    be(f.lastSwitched, 4);
    be(f.srcPort, 2);
    be(f.dstPort, 2);
    be(0, 1);
    be(f.tcpFlags, 1);
    be(f.proto, 1);
    be(f.srcTos, 1);
    be(f.srcAS, 4);
    be(f.dstAS, 4);
    be(f.srcMask, 1);
    be(f.dstMask, 1);
    be(f.bgpNextHop, 4);
    be(f.direction, 1);
    be(f.fwdStatus, 1);
    be(f.outBytes, 8);
    be(f.outPackets, 8);
}

inline NetflowV9Flow SampleNetflowV9Flow() {
    NetflowV9Flow f{};
    f.srcAddr = 0xC0A80A05;  // 192.168.10.5
    f.dstAddr = 0x5DB8D822;  // 93.184.216.34
    f.nextHop = 0xC0A80A01;
    f.inputSnmp = 3;
    f.outputSnmp = 7;
    f.packets = 12;
    f.bytes = 4711;
    f.firstSwitched = 3600000;
    f.lastSwitched = 3601500;
    f.srcPort = 51234;
    f.dstPort = 443;
    f.tcpFlags = 0x1B;
    f.proto = 6;
    f.srcTos = 0x28;
    f.srcAS = 64512;
    f.dstAS = 15133;
    f.srcMask = 24;
    f.dstMask = 16;
    f.bgpNextHop = 0x0A000001;
    f.direction = 1;
    f.fwdStatus = 64;
    f.outBytes = 0x100000000ull;  // above 32 bits
    f.outPackets = 9;
    return f;
}

}  // namespace zbtest

#endif
