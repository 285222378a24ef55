// Whole templates through the sequencer: a NetFlow v9 template and an IPFIX
// template with IPv6 addresses and a variable-length field, with input
// records built by hand and the V3 records expected from them.

#include <gtest/gtest.h>
#include <zembra/zbxV3.h>

#include <cstring>
#include <vector>

#include "netflow_v9_template.h"
#include "v3_builder.h"

namespace {

using zbtest::Append;
using zbtest::BE;
using zbtest::Bytes;
using zbtest::Compiled;
using zbtest::OutputRecord;
using zbtest::RecordBuilder;
using zbtest::Seq;
using zbtest::Used;

TEST(NetflowV9Template, ConvertsARecordIntoTheExpectedV3Record) {
    Compiled compiled(zbtest::NetflowV9Sequences(), 260);
    ASSERT_NE(compiled.ids, nullptr);
    // The padding byte is the only skip entry: nothing to merge.
    EXPECT_EQ(compiled.sequencer.numSequences, 24u);
    EXPECT_EQ(compiled.sequencer.inLength, zbtest::kNetflowV9RecordLength);
    const std::vector<uint16_t> ids = {EXgenericFlow, EXipv4Flow,     EXflowMisc,   EXcntFlow,
                                       EXasRouting,   EXbgpNextHopV4, EXipNextHopV4};
    EXPECT_EQ(compiled.Ids(), ids);
    const size_t elements = EXgenericFlowSize + EXipv4FlowSize + EXflowMiscSize + EXcntFlowSize + EXasRoutingSize +
                            EXbgpNextHopV4Size + EXipNextHopV4Size;
    EXPECT_EQ(compiled.sequencer.outLength, elements);

    const zbtest::NetflowV9Flow f = zbtest::SampleNetflowV9Flow();
    std::vector<uint8_t> input;
    zbtest::EncodeNetflowV9(f, input);
    ASSERT_EQ(input.size(), zbtest::kNetflowV9RecordLength);

    std::vector<uint8_t> out = OutputRecord(12 + CalcOutRecordSize(&compiled.sequencer));
    uint64_t stack[3] = {};
    ASSERT_EQ(SequencerRun(&compiled.sequencer, input.data(), input.size(), out.data(), out.size(), stack), 0);
    EXPECT_EQ(stack[zbtest::kStackFirstSwitched], 3600000u);
    EXPECT_EQ(stack[zbtest::kStackLastSwitched], 3601500u);

    // Elements appear in the order the template first names them.
    EXgenericFlow_t generic{};
    generic.inPackets = 12;
    generic.inBytes = 4711;
    generic.srcPort = 51234;
    generic.dstPort = 443;
    generic.proto = 6;
    generic.tcpFlags = 0x1B;
    generic.fwdStatus = 64;
    generic.srcTos = 0x28;
    EXflowMisc_t misc{};
    misc.input = 3;
    misc.output = 7;
    misc.srcMask = 24;
    misc.dstMask = 16;
    misc.dir = 1;
    EXcntFlow_t cnt{};
    cnt.outBytes = 0x100000000ull;
    cnt.outPackets = 9;
    const RecordBuilder expected = RecordBuilder()
                                       .Add(EXipv4Flow, EXipv4Flow_t{0xC0A80A05, 0x5DB8D822})
                                       .Add(EXipNextHopV4, EXipNextHopV4_t{0xC0A80A01})
                                       .Add(EXflowMisc, misc)
                                       .Add(EXgenericFlow, generic)
                                       .Add(EXasRouting, EXasRouting_t{64512, 15133})
                                       .Add(EXbgpNextHopV4, EXbgpNextHopV4_t{0x0A000001})
                                       .Add(EXcntFlow, cnt);
    EXPECT_EQ(Used(out), expected.Bytes());
    EXPECT_EQ(out.size(), expected.Bytes().size());
    EXPECT_EQ(VerifyV3Record(out.data()), 1);
}

// IPFIX: IPv6 flow with millisecond times, a MAC address, an IPv6 next hop,
// a two-byte tcpControlBits cut to one, two padding fields and a
// variable-length applicationId.
std::vector<sequence_t> IpfixSequences() {
    return {
        Seq(27, 16, EXipv6Flow, 0, 16),         // sourceIPv6Address
        Seq(28, 16, EXipv6Flow, 16, 16),        // destinationIPv6Address
        Seq(7, 2, EXgenericFlow, 40, 2),        // sourceTransportPort
        Seq(11, 2, EXgenericFlow, 42, 2),       // destinationTransportPort
        Seq(4, 1, EXgenericFlow, 44, 1),        // protocolIdentifier
        Seq(6, 2, EXgenericFlow, 45, 1),        // tcpControlBits
        Seq(0, 2, 0, 0, 0),                     // paddingOctets
        Seq(0, 1, 0, 0, 0),                     // paddingOctets
        Seq(1, 8, EXgenericFlow, 32, 8),        // octetDeltaCount
        Seq(2, 8, EXgenericFlow, 24, 8),        // packetDeltaCount
        Seq(152, 8, EXgenericFlow, 0, 8),       // flowStartMilliseconds
        Seq(153, 8, EXgenericFlow, 8, 8),       // flowEndMilliseconds
        Seq(62, 16, EXipNextHopV6, 0, 16),      // ipNextHopIPv6Address
        Seq(56, 6, EXmacAddr, 0, 8),            // sourceMacAddress
        Seq(95, 0xFFFF, EXnbarApp, 0, 0xFFFF),  // applicationId
        Seq(5, 1, EXgenericFlow, 47, 1),        // ipClassOfService
    };
}

TEST(IpfixTemplate, ConvertsIpv6AndVariableLengthFields) {
    Compiled compiled(IpfixSequences(), 1024);
    ASSERT_NE(compiled.ids, nullptr);
    EXPECT_EQ(compiled.sequencer.numSequences, 15u);  // the two paddings merged
    EXPECT_EQ(compiled.sequencer.inLength, 0u);
    EXPECT_EQ(compiled.sequencer.outLength, 0u);
    EXPECT_EQ(CalcOutRecordSize(&compiled.sequencer), 1024u);

    std::vector<uint8_t> input;
    Append(input, Bytes({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01}));  // 2001:db8::1
    Append(input, Bytes({0x2a, 0x00, 0x14, 0x50, 0x40, 0x01, 0x08, 0x11, 0, 0, 0, 0, 0, 0, 0x20, 0x0e}));
    BE(input, 40000, 2);
    BE(input, 443, 2);
    BE(input, 6, 1);
    BE(input, 0x0012, 2);
    BE(input, 0, 3);
    BE(input, 0x1234567890ull, 8);
    BE(input, 1000, 8);
    BE(input, 1700000000123ull, 8);
    BE(input, 1700000004567ull, 8);
    Append(input, Bytes({0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01}));
    Append(input, Bytes({0x00, 0x1b, 0x21, 0x3c, 0x4d, 0x5e}));
    Append(input, Bytes({5, 0x03, 0x00, 0x00, 0x00, 0x50}));  // applicationId, 5 bytes
    BE(input, 0xB8, 1);

    std::vector<uint8_t> out = OutputRecord(12 + CalcOutRecordSize(&compiled.sequencer));
    ASSERT_EQ(SequencerRun(&compiled.sequencer, input.data(), input.size(), out.data(), out.size(), nullptr), 0);
    EXPECT_EQ(compiled.sequencer.inLength, input.size());

    EXipv6Flow_t v6{{0x20010db800000000ull, 1}, {0x2a00145040010811ull, 0x200e}};
    EXgenericFlow_t generic{};
    generic.msecFirst = 1700000000123ull;
    generic.msecLast = 1700000004567ull;
    generic.inBytes = 0x1234567890ull;
    generic.inPackets = 1000;
    generic.srcPort = 40000;
    generic.dstPort = 443;
    generic.proto = 6;
    generic.tcpFlags = 0x12;
    generic.srcTos = 0xB8;
    EXmacAddr_t mac{};
    mac.inSrcMac = 0x001b213c4d5eull;
    const RecordBuilder expected = RecordBuilder()
                                       .Add(EXipv6Flow, v6)
                                       .Add(EXgenericFlow, generic)
                                       .Add(EXipNextHopV6, EXipNextHopV6_t{{0xfe80000000000000ull, 1}})
                                       .Add(EXmacAddr, mac)
                                       .AddBytes(EXnbarApp, "\x03\x00\x00\x00\x50", 5);
    EXPECT_EQ(Used(out), expected.Bytes());
    EXPECT_EQ(compiled.sequencer.outLength, expected.Bytes().size() - 12);
    EXPECT_EQ(VerifyV3Record(out.data()), 1);
}

}  // namespace
