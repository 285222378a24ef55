// flow_record_short against golden outputs, in a fixed time zone.

#include <gtest/gtest.h>
#include <zembra/output_short.h>
#include <zembra/zbxV3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "v3_builder.h"

namespace {

using zbtest::RecordBuilder;

// Central European time with its summer time rule, written out so that no
// time zone database is needed. Not UTC: local-time mistakes show.
constexpr const char *kTimeZone = "CET-1CEST,M3.5.0,M10.5.0/3";

std::string Dump(const std::vector<uint8_t> &record) {
    char *buffer = nullptr;
    size_t length = 0;
    FILE *stream = open_memstream(&buffer, &length);
    flow_record_short(stream, record.data());
    std::fclose(stream);
    std::string text(buffer, length);
    std::free(buffer);
    return text;
}

std::string GoldenPath(const std::string &name) { return std::string(ZB_TEST_DATA_DIR "/golden/") + name + ".txt"; }

EXgenericFlow_t Generic(uint8_t proto, uint16_t srcPort, uint16_t dstPort, uint8_t tcpFlags) {
    EXgenericFlow_t flow{};
    flow.msecFirst = 1700000000123ull;  // 2023-11-14 23:13:20.123 CET
    flow.msecLast = 1700000004567ull;
    flow.msecReceived = 1700000010001ull;
    flow.inPackets = 12;
    flow.inBytes = 4711;
    flow.srcPort = srcPort;
    flow.dstPort = dstPort;
    flow.proto = proto;
    flow.tcpFlags = tcpFlags;
    flow.fwdStatus = 64;
    flow.srcTos = 40;
    return flow;
}

RecordBuilder TcpIpv4() {
    EXflowMisc_t misc{};
    misc.input = 3;
    misc.output = 7;
    misc.srcMask = 24;
    misc.dstMask = 16;
    misc.dir = 1;
    misc.dstTos = 8;
    misc.biFlowDir = 2;
    misc.flowEndReason = 3;
    EXcntFlow_t cnt{1, 9, 5000000000ull};
    RecordBuilder record(V3_FLAG_SAMPLED | V3_FLAG_ANONYMIZED, 0x09);
    record.SetEngine(1, 2, 17)
        .Add(EXgenericFlow, Generic(6, 51234, 443, 0x12))
        .Add(EXipv4Flow, EXipv4Flow_t{0xC0A80A05, 0x5DB8D822})
        .Add(EXflowMisc, misc)
        .Add(EXcntFlow, cnt)
        .Add(EXvLan, EXvLan_t{10, 20})
        .Add(EXasRouting, EXasRouting_t{64512, 15133})
        .Add(EXbgpNextHopV4, EXbgpNextHopV4_t{0x0A000001})
        .Add(EXipNextHopV4, EXipNextHopV4_t{0xC0A80A01})
        .Add(EXipReceivedV4, EXipReceivedV4_t{0xC0000201});
    return record;
}

RecordBuilder IcmpSflow() {
    // Echo request: type 8, code 0; an early first time and no receive time.
    EXgenericFlow_t flow = Generic(1, 0, 0x0800, 0x12);
    flow.msecFirst = 500;
    flow.msecReceived = 0;
    RecordBuilder record(0, 0x8A);
    record.Add(EXgenericFlow, flow).Add(EXipv4Flow, EXipv4Flow_t{0xC0000201, 0xC0000202});
    return record;
}

RecordBuilder UdpEvent() {
    // A UDP flow whose flags field holds leftovers: printed as 0x00.
    RecordBuilder record(V3_FLAG_EVENT | V3_FLAG_SAMPLED, 0x09);
    record.Add(EXgenericFlow, Generic(17, 5353, 53, 0xFF)).Add(EXipv4Flow, EXipv4Flow_t{0x0A000001, 0x08080808});
    return record;
}

RecordBuilder Ipv6Tunnel() {
    EXtunIPv6_t tun{};
    tun.tunSrcAddr[0] = 0x20010db800000000ull;
    tun.tunSrcAddr[1] = 0xaull;
    tun.tunDstAddr[0] = 0x20010db800000000ull;
    tun.tunDstAddr[1] = 0xbull;
    tun.tunProto = 41;
    EXflowMisc_t misc{};
    misc.input = 100;
    misc.output = 200;
    misc.srcMask = 48;
    misc.dstMask = 96;
    const EXipv6Flow_t v6{{0x20010db8aaaa0001ull, 0x1ull}, {0x2a00145040010811ull, 0x200eull}};
    RecordBuilder record(0, 0x45);
    record
        .Add(EXgenericFlow, Generic(58, 0, 0x8100, 0))  // echo reply... type 129, code 0
        .Add(EXipv6Flow, v6)
        .Add(EXtunIPv6, tun)
        .Add(EXflowMisc, misc)
        .Add(EXbgpNextHopV6, EXbgpNextHopV6_t{{0xfe80000000000000ull, 1}})
        .Add(EXipNextHopV6, EXipNextHopV6_t{{0xfe80000000000000ull, 2}})
        .Add(EXipReceivedV6, EXipReceivedV6_t{{0x20010db800000000ull, 0x53}});
    return record;
}

RecordBuilder Ipv4Tunnel() {
    // Both tunnel kinds: the IPv4 tunnel is printed. No generic flow, so the
    // forwarding status reads 0.
    EXtunIPv6_t tun6{};
    tun6.tunProto = 41;
    EXflowMisc_t misc{};
    misc.srcMask = 32;
    RecordBuilder record;
    record.Add(EXipv4Flow, EXipv4Flow_t{0xAC100001, 0xAC100002})
        .Add(EXtunIPv4, EXtunIPv4_t{0xCB007101, 0xCB007102, 0x12F})  // protocol 47 in the low 8 bits
        .Add(EXtunIPv6, tun6)
        .Add(EXflowMisc, misc);
    return record;
}

RecordBuilder Payloads() {
    const char in[] = "GET / HTTP/1.1\r\n";  // 16 bytes: one full dump line
    const uint8_t out[5] = {0x16, 0x03, 0x01, 0x00, 0x7f};
    const uint8_t frame[20] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00, 0x1b, 0x21, 0x3c,
                               0x4d, 0x5e, 0x08, 0x00, 0x45, 0x00, 0x00, 0x54, 0x12, 0x34};
    RecordBuilder record(0, 0x85);
    record.AddBytes(EXinPayload, in, 16)
        .AddBytes(EXoutPayload, out, 5)
        .Add(EXinmonMeta, EXinmonMeta_t{1514, 1})
        .AddBytes(EXinmonFrame, frame, 20);
    return record;
}

RecordBuilder DamagedAndDuplicated() {
    // A second EXipv4Flow replaces the first; an element without a printer
    // (EXmplsLabel) is listed but not printed; the last element claims more
    // bytes than the record has and is neither listed nor printed.
    RecordBuilder record(0, 0x0A);
    record.Add(EXipv4Flow, EXipv4Flow_t{1, 2})
        .Add(EXmplsLabel, EXmplsLabel_t{})
        .Add(EXipv4Flow, EXipv4Flow_t{0x0A0B0C0D, 0x01020304})
        .Add(EXvLan, EXvLan_t{1, 2});
    std::vector<uint8_t> &bytes = record.MutableBytes();
    const uint16_t tooLong = 200;
    std::memcpy(bytes.data() + bytes.size() - EXvLanSize + 2, &tooLong, 2);
    return record;
}

struct DumpCase {
    const char *golden;
    std::function<RecordBuilder()> record;
};

class RecordDump : public ::testing::Test {
   protected:
    void SetUp() override {
        const char *old = std::getenv("TZ");
        if (old) oldTz_ = old;
        hadTz_ = old != nullptr;
        setenv("TZ", kTimeZone, 1);
        tzset();
    }
    void TearDown() override {
        if (hadTz_) {
            setenv("TZ", oldTz_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

   private:
    std::string oldTz_;
    bool hadTz_ = false;
};

TEST_F(RecordDump, MatchesGoldenOutputs) {
    const DumpCase cases[] = {
        {"dump_tcp_ipv4", TcpIpv4},
        {"dump_icmp_sflow", IcmpSflow},
        {"dump_udp_event", UdpEvent},
        {"dump_ipv6_tunnel", Ipv6Tunnel},
        {"dump_ipv4_tunnel", Ipv4Tunnel},
        {"dump_payloads", Payloads},
        {"dump_damaged", DamagedAndDuplicated},
    };
    // ZB_UPDATE_GOLDEN=1 rewrites the files; review the diff before committing.
    const bool update = std::getenv("ZB_UPDATE_GOLDEN") != nullptr;
    for (const DumpCase &c : cases) {
        SCOPED_TRACE(c.golden);
        const std::string printed = Dump(c.record().Bytes());
        if (update) {
            std::ofstream(GoldenPath(c.golden), std::ios::binary) << printed;
            continue;
        }
        std::ifstream golden(GoldenPath(c.golden), std::ios::binary);
        ASSERT_TRUE(golden) << "missing golden file";
        std::stringstream expected;
        expected << golden.rdbuf();
        EXPECT_EQ(printed, expected.str());
    }
}

TEST_F(RecordDump, OriginTexts) {
    struct Case {
        uint8_t flags;
        uint8_t sourceVersion;
        const char *line;
    };
    const Case cases[] = {
        {0x01, 0x09, "0x01 EVENT, Unsampled"},           {0x06, 0x09, "0x06 NETFLOW v9 Anonymized, Sampled"},
        {0x00, 0x05, "0x00 NETFLOW v5, Unsampled"},      {0x02, 0x8A, "0x02 SFLOW v10, Sampled"},
        {0x00, 0x3F, "0x00 NETFLOW v15, Unsampled"},     {0x00, 0x40, "0x00 PCAP v0, Unsampled"},
        {0x04, 0x00, "0x04 FLOW Anonymized, Unsampled"}, {0xF8, 0x00, "0xf8 FLOW, Unsampled"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        const std::string printed = Dump(RecordBuilder(c.flags, c.sourceVersion).Bytes());
        EXPECT_NE(printed.find(std::string("  Flags        =              ") + c.line + "\n"), std::string::npos)
            << printed;
    }
}

TEST_F(RecordDump, TunnelsPrintOnlyWithTheFlowAddresses) {
    RecordBuilder record;
    record.Add(EXtunIPv4, EXtunIPv4_t{0xCB007101, 0xCB007102, 47}).Add(EXvLan, EXvLan_t{5, 6});
    const std::string printed = Dump(record.Bytes());
    EXPECT_EQ(printed.find("tun "), std::string::npos) << printed;
    EXPECT_NE(printed.find("  Elements     =                 2: 6 31 \n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("  src vlan     =                 5\n"), std::string::npos) << printed;
}

TEST_F(RecordDump, RecordTooShortForItsHeaderPrintsNothing) {
    std::vector<uint8_t> record = RecordBuilder().Bytes();
    record[2] = 8;  // size 8
    EXPECT_EQ(Dump(record), "");
}

}  // namespace
