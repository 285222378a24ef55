// The packet decoder on hand-built export packets: the values of each
// version, template state per exporter and domain (withdrawal,
// redefinition, lifetime), sequence numbers, sampling, and a counted drop
// for every kind of bad input.
#include "netflow_decoder.h"

#include <gtest/gtest.h>
#include <zembra/zbxV3.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace zbcoll {
namespace {

// Receive time passed to every Decode call; tests add to it to age templates.
constexpr uint64_t kNow = 1700000100000;  // collector clock, ms

// Wire bytes in network order.
class Wire {
   public:
    Wire &U8(uint8_t v) { return Put(v, 1); }
    Wire &U16(uint16_t v) { return Put(v, 2); }
    Wire &U32(uint32_t v) { return Put(v, 4); }
    Wire &U64(uint64_t v) { return Put(v, 8); }
    Wire &Bytes(std::initializer_list<uint8_t> list) {
        bytes_.insert(bytes_.end(), list);
        return *this;
    }
    Wire &Append(const Wire &other) {
        bytes_.insert(bytes_.end(), other.bytes_.begin(), other.bytes_.end());
        return *this;
    }
    // Set: id, length (header included), body.
    Wire &Set(uint16_t id, const Wire &body) {
        // The length counts the 4 header bytes too, so an empty body gives 4.
        U16(id).U16(static_cast<uint16_t>(body.size() + 4));
        return Append(body);
    }
    size_t size() const { return bytes_.size(); }
    // Mutable access lets tests truncate or patch bytes after building.
    std::vector<uint8_t> &bytes() { return bytes_; }

   private:
    // Appends the low n bytes of v, most significant first, so U16(0x0102) appends 01 02.
    Wire &Put(uint64_t v, int n) {
        for (int i = n - 1; i >= 0; i--) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    std::vector<uint8_t> bytes_;
};

// A 20-byte v9 header with a record count of 1; the tests still put several sets behind that
// count.
Wire V9Header(uint32_t uptime, uint32_t secs, uint32_t sequence, uint32_t sourceID) {
    Wire w;
    w.U16(9).U16(1).U32(uptime).U32(secs).U32(sequence).U32(sourceID);
    return w;
}

// An IPFIX message: header with the length filled in, then the sets.
std::vector<uint8_t> Ipfix(uint32_t exportSecs, uint32_t sequence, uint32_t domain, const Wire &sets) {
    Wire w;
    // The length counts the 16-byte header plus the sets. For example, a 44-byte template set
    // gives 60.
    w.U16(10).U16(static_cast<uint16_t>(16 + sets.size())).U32(exportSecs).U32(sequence).U32(domain).Append(sets);
    return w.bytes();
}

// A committed record unpacked for checking. Absent elements stay zero, and the has flags tell them
// apart from real zeros.
struct Flow {
    recordHeaderV3_t header;
    EXgenericFlow_t generic;
    EXipv4Flow_t v4;
    bool hasV4 = false;
    EXsamplerInfo_t sampler;
    bool hasSampler = false;
    uint32_t receivedFrom = 0;
};

// Takes the place of storage. Decode reserves a buffer, writes one record into it and commits the
// size; Commit verifies the record and unpacks its elements.
class CollectingSink : public RecordSink {
   public:
    uint8_t *Reserve(size_t bytes) override {
        // Filled with 0xEE so that any byte the decoder fails to write shows up as a wrong value
        // rather than a zero.
        buffer_.assign(bytes, 0xEE);
        return buffer_.data();
    }
    void Commit(size_t bytes, const FlowSummary &) override {
        // ASSERT in a void function returns only from Commit, so a bad record is not collected and
        // the test fails.
        ASSERT_EQ(VerifyV3Record(buffer_.data()), 1);
        Flow flow{};
        std::memcpy(&flow.header, buffer_.data(), sizeof(flow.header));
        ASSERT_EQ(flow.header.size, bytes);
        size_t pos = sizeof(recordHeaderV3_t);
        for (unsigned i = 0; i < flow.header.numElements; i++) {
            elementHeader_t element;
            std::memcpy(&element, &buffer_[pos], sizeof(element));
            // Bodies start 4 bytes after the element header, and element.length steps over both.
            const uint8_t *data = &buffer_[pos + 4];
            if (element.type == EXgenericFlow) std::memcpy(&flow.generic, data, sizeof(flow.generic));
            if (element.type == EXipv4Flow) {
                std::memcpy(&flow.v4, data, sizeof(flow.v4));
                flow.hasV4 = true;
            }
            if (element.type == EXsamplerInfo) {
                std::memcpy(&flow.sampler, data, sizeof(flow.sampler));
                flow.hasSampler = true;
            }
            if (element.type == EXipReceivedV4) std::memcpy(&flow.receivedFrom, data, 4);
            pos += element.length;
        }
        flows.push_back(flow);
    }
    void SequenceFailure() override { sequenceFailures++; }

    std::vector<Flow> flows;
    int sequenceFailures = 0;

   private:
    std::vector<uint8_t> buffer_;
};

// The exporter's IPv4 address sits in the last four bytes of the 16-byte address; the v5 test
// reads it back as receivedFrom.
Source Exporter(uint8_t last, uint16_t port = 4739) {
    Source s;
    s.address[12] = 192;
    s.address[13] = 0;
    s.address[14] = 2;
    s.address[15] = last;
    s.port = port;
    return s;
}

// Template 256: src, dst (IPv4), ports, protocol, packets, bytes (8), and
// flowStartMilliseconds/flowEndMilliseconds.
Wire IpfixTemplate256() {
    Wire t;
    // Template id, then field count, then a type and length per field: 4+4+2+2+1+4+8+8+8 = 41
    // bytes per record.
    t.U16(256).U16(9);
    for (auto [type, length] : std::initializer_list<std::pair<uint16_t, uint16_t>>{
             {8, 4}, {12, 4}, {7, 2}, {11, 2}, {4, 1}, {2, 4}, {1, 8}, {152, 8}, {153, 8}})
        t.U16(type).U16(length);
    return t;
}

Wire IpfixRecord256(uint32_t src, uint16_t sport, uint64_t bytes) {
    Wire r;
    // One 41-byte record in template order, with fixed destination, destination port, protocol,
    // packet count and start and end milliseconds.
    r.U32(src).U32(0xC6336401).U16(sport).U16(443).U8(6).U32(3).U64(bytes).U64(1700000000123).U64(1700000000456);
    return r;
}

// A drop is charged to its exporter in Report, or to Unattributed when no exporter applies.
// Summing both lets tests ignore where it was filed.
uint64_t Drops(const NetflowDecoder &decoder, Drop reason) {
    uint64_t n = decoder.Unattributed().drops[static_cast<size_t>(reason)];
    for (const auto &report : decoder.Report()) n += report.counters.drops[static_cast<size_t>(reason)];
    return n;
}

TEST(NetflowV5, RecordsCarryHeaderTimesAndExporter) {
    Wire packet;
    // Header: version, 2 records, uptime 100000 ms, export seconds and nanoseconds, sequence 77,
    // engine type 1 and id 2, then sampling 0.
    packet.U16(5).U16(2).U32(100000).U32(1700000000).U32(500000000).U32(77).U8(1).U8(2).U16(0);
    for (int i = 0; i < 2; i++) {
        packet.U32(0x0A000001 + i).U32(0x0A000002).U32(0).U16(3).U16(4).U32(10).U32(1000);
        packet.U32(99000).U32(99500).U16(1234).U16(80).U8(0).U8(0x1B).U8(6).U8(0).U16(0).U16(0).U8(24).U8(16);
        packet.U16(0);
    }
    NetflowDecoder decoder;
    CollectingSink sink;
    decoder.Decode(Exporter(7), packet.bytes(), kNow, sink);
    ASSERT_EQ(sink.flows.size(), 2u);
    // The second record, whose source address was incremented by the loop.
    const Flow &f = sink.flows[1];
    EXPECT_EQ(f.header.sourceVersion, 5);
    EXPECT_EQ(f.header.engineType, 1);
    EXPECT_EQ(f.header.engineID, 2);
    EXPECT_EQ(f.v4.srcAddr, 0x0A000002u);
    EXPECT_EQ(f.generic.inPackets, 10u);
    EXPECT_EQ(f.generic.inBytes, 1000u);
    EXPECT_EQ(f.generic.srcPort, 1234);
    EXPECT_EQ(f.generic.tcpFlags, 0x1B);
    // Export at 1700000000.5 s with uptime 100 s: uptime 99 s was 1 s before.
    EXPECT_EQ(f.generic.msecFirst, 1700000000500u - 1000);
    EXPECT_EQ(f.generic.msecLast, 1700000000500u - 500);
    EXPECT_EQ(f.generic.msecReceived, kNow);
    EXPECT_EQ(f.receivedFrom, 0xC0000207u);
}

// Template 300 has four 4-byte fields; by the expectations below, types 22 and 21 carry the first
// and last uptimes. The last uptime 4000 is 1000 ms before the export uptime 5000. The first
// uptime 0xFFFFF000 lies 0x1000 below 2^32, so, counted modulo 2^32, it is 5000 + 0x1000 ms before
// the export.
TEST(NetflowV9, TemplateThenDataAndUptimeWrap) {
    Wire tmpl;
    tmpl.U16(300).U16(4).U16(8).U16(4).U16(22).U16(4).U16(21).U16(4).U16(2).U16(4);
    Wire data;
    // Uptime wrapped between the flow's start (near 2^32) and the export (5 s).
    data.U32(0x0A0A0A0A).U32(0xFFFFF000).U32(4000).U32(7);
    Wire packet = V9Header(5000, 1700000000, 1, 42);
    packet.Set(0, tmpl).Set(300, data);
    NetflowDecoder decoder;
    CollectingSink sink;
    decoder.Decode(Exporter(1), packet.bytes(), kNow, sink);
    ASSERT_EQ(sink.flows.size(), 1u);
    EXPECT_EQ(sink.flows[0].header.sourceVersion, 9);
    EXPECT_EQ(sink.flows[0].generic.inPackets, 7u);
    EXPECT_EQ(sink.flows[0].generic.msecFirst, 1700000000000u - 5000 - 0x1000);
    EXPECT_EQ(sink.flows[0].generic.msecLast, 1700000000000u - 1000);
}

// Data whose template is unknown is counted as kNoTemplate and not kept: after the template
// arrives, only the second packet's record comes out. Sequence 2 following 1 raises no failure.
TEST(NetflowV9, DataBeforeItsTemplateIsCountedThenDecoded) {
    Wire tmpl;
    tmpl.U16(300).U16(1).U16(2).U16(4);
    Wire data;
    data.U32(9);
    NetflowDecoder decoder;
    CollectingSink sink;
    Wire first = V9Header(0, 1700000000, 1, 0);
    first.Set(300, data);
    decoder.Decode(Exporter(1), first.bytes(), kNow, sink);
    EXPECT_TRUE(sink.flows.empty());
    EXPECT_EQ(Drops(decoder, Drop::kNoTemplate), 1u);
    Wire second = V9Header(0, 1700000000, 2, 0);
    second.Set(0, tmpl).Set(300, data);
    decoder.Decode(Exporter(1), second.bytes(), kNow, sink);
    ASSERT_EQ(sink.flows.size(), 1u);
    EXPECT_EQ(sink.sequenceFailures, 0);
}

// A variable length is one byte, or 255 followed by a two-byte length. Setting the 0x8000 bit adds
// a 4-byte enterprise number after the field spec. The decoder must skip 3, 4 and 300 bytes to
// reach the packet count, and the two padding bytes, too short for a record, must not count as a
// drop.
TEST(Ipfix, VariableLengthAndEnterpriseFieldsAreSkipped) {
    Wire tmpl;
    tmpl.U16(400).U16(5);
    tmpl.U16(8).U16(4);                             // sourceIPv4Address
    tmpl.U16(82).U16(0xFFFF);                       // interfaceName, variable
    tmpl.U16(0x8000 | 12).U16(4).U32(9);            // enterprise 9 element 12: not ours
    tmpl.U16(0x8000 | 100).U16(0xFFFF).U32(29305);  // enterprise, variable
    tmpl.U16(2).U16(4);                             // packetDeltaCount
    Wire data;
    data.U32(0x01020304).U8(3).Bytes({'e', 't', 'h'}).U32(0xDEADBEEF).U8(255).U16(300);
    for (int i = 0; i < 300; i++) data.U8(0x55);
    data.U32(12);
    data.Bytes({0, 0});  // set padding
    Wire sets;
    sets.Set(2, tmpl).Set(400, data);
    NetflowDecoder decoder;
    CollectingSink sink;
    decoder.Decode(Exporter(1), Ipfix(1700000000, 0, 1, sets), kNow, sink);
    ASSERT_EQ(sink.flows.size(), 1u);
    EXPECT_EQ(sink.flows[0].v4.srcAddr, 0x01020304u);
    EXPECT_EQ(sink.flows[0].generic.inPackets, 12u);
    EXPECT_EQ(sink.flows[0].v4.dstAddr, 0u);  // the enterprise element did not land there
    EXPECT_EQ(decoder.TotalDrops(), 0u);
}

// Templates are kept per exporter and domain. A new definition replaces the old layout, a field
// count of 0 withdraws one template, and template id 2 withdraws all of them.
TEST(Ipfix, WithdrawalRedefinitionAndDomains) {
    NetflowDecoder decoder;
    CollectingSink sink;
    Wire announce;
    announce.Set(2, IpfixTemplate256()).Set(256, IpfixRecord256(0x0A000001, 1000, 5000));
    decoder.Decode(Exporter(1), Ipfix(1700000000, 0, 1, announce), kNow, sink);
    ASSERT_EQ(sink.flows.size(), 1u);
    EXPECT_EQ(sink.flows[0].generic.inBytes, 5000u);
    EXPECT_EQ(sink.flows[0].generic.msecFirst, 1700000000123u);
    EXPECT_EQ(sink.flows[0].generic.msecLast, 1700000000456u);

    // The same template id in another domain of the same exporter is unknown.
    Wire other;
    other.Set(256, IpfixRecord256(0x0A000001, 1000, 5000));
    decoder.Decode(Exporter(1), Ipfix(1700000000, 0, 2, other), kNow, sink);
    EXPECT_EQ(sink.flows.size(), 1u);
    EXPECT_EQ(Drops(decoder, Drop::kNoTemplate), 1u);

    // Redefined: 256 now holds only packetDeltaCount (4 bytes).
    Wire redefined, tmpl, data;
    tmpl.U16(256).U16(1).U16(2).U16(4);
    data.U32(77);
    redefined.Set(2, tmpl).Set(256, data);
    // Sequence 1 follows domain 1's single record at sequence 0.
    decoder.Decode(Exporter(1), Ipfix(1700000000, 1, 1, redefined), kNow, sink);
    ASSERT_EQ(sink.flows.size(), 2u);
    EXPECT_EQ(sink.flows[1].generic.inPackets, 77u);

    // Withdrawn (field count 0): its data is dropped.
    Wire withdraw;
    withdraw.Set(2, Wire().U16(256).U16(0)).Set(256, data);
    decoder.Decode(Exporter(1), Ipfix(1700000000, 2, 1, withdraw), kNow, sink);
    EXPECT_EQ(sink.flows.size(), 2u);
    EXPECT_EQ(Drops(decoder, Drop::kNoTemplate), 2u);

    // Withdraw-all (template id 2) removes every data template.
    Wire again;
    again.Set(2, IpfixTemplate256());
    decoder.Decode(Exporter(1), Ipfix(1700000000, 2, 1, again), kNow, sink);
    Wire all;
    all.Set(2, Wire().U16(2).U16(0)).Set(256, IpfixRecord256(1, 1, 1));
    decoder.Decode(Exporter(1), Ipfix(1700000000, 2, 1, all), kNow, sink);
    EXPECT_EQ(sink.flows.size(), 2u);
    EXPECT_EQ(Drops(decoder, Drop::kNoTemplate), 3u);
}

// A template expires 60 s after its announcement. Data at +59 s decodes but does not extend the
// lifetime, so data at +61 s is dropped.
TEST(Ipfix, TemplatesExpireAfterTheirLifetime) {
    DecoderOptions options;
    options.templateLifetime = 60;
    NetflowDecoder decoder(options);
    CollectingSink sink;
    Wire announce, data;
    announce.Set(2, IpfixTemplate256());
    data.Set(256, IpfixRecord256(1, 2, 3));
    decoder.Decode(Exporter(1), Ipfix(1700000000, 0, 1, announce), kNow, sink);
    decoder.Decode(Exporter(1), Ipfix(1700000000, 0, 1, data), kNow + 59000, sink);
    EXPECT_EQ(sink.flows.size(), 1u);
    decoder.Decode(Exporter(1), Ipfix(1700000000, 1, 1, data), kNow + 61000, sink);
    EXPECT_EQ(sink.flows.size(), 1u);
    EXPECT_EQ(Drops(decoder, Drop::kNoTemplate), 1u);
}

// The IPFIX sequence number counts data records: 10 plus 2 records expects 12, then 13, so 20 is a
// loss. Domain 7 starts its own count, so 500 is accepted.
TEST(Ipfix, SequenceNumbersCountDataRecordsPerDomain) {
    NetflowDecoder decoder;
    CollectingSink sink;
    Wire two;
    two.Set(2, IpfixTemplate256());
    Wire records = IpfixRecord256(1, 1, 1);
    records.Append(IpfixRecord256(2, 2, 2));
    two.Set(256, records);
    decoder.Decode(Exporter(1), Ipfix(1700000000, 10, 1, two), kNow, sink);
    Wire one;
    one.Set(256, IpfixRecord256(3, 3, 3));
    decoder.Decode(Exporter(1), Ipfix(1700000000, 12, 1, one), kNow, sink);  // 10 + 2: in order
    EXPECT_EQ(sink.sequenceFailures, 0);
    decoder.Decode(Exporter(1), Ipfix(1700000000, 20, 1, one), kNow, sink);  // 13 expected: loss
    EXPECT_EQ(sink.sequenceFailures, 1);
    // Another domain has its own numbering.
    Wire sets;
    sets.Set(2, IpfixTemplate256()).Set(256, IpfixRecord256(4, 4, 4));
    decoder.Decode(Exporter(1), Ipfix(1700000000, 500, 7, sets), kNow, sink);
    EXPECT_EQ(sink.sequenceFailures, 1);
    EXPECT_EQ(sink.flows.size(), 5u);
}

// The options template (set 3) is sent before the data, and its record sets interval 100 for
// domain 1. Later flows get the sampled flag and a sampler element, and the exporter's report
// shows the interval.
TEST(Ipfix, SamplingFromOptionsRecordsMarksFlows) {
    Wire options;
    options.U16(500).U16(2).U16(1);           // template 500, 2 fields, 1 scope field
    options.U16(149).U16(4).U16(305).U16(4);  // scope observationDomainId; samplingPacketInterval
    Wire optionsData;
    optionsData.U32(1).U32(100);
    Wire sets;
    sets.Set(3, options).Set(500, optionsData).Set(2, IpfixTemplate256()).Set(256, IpfixRecord256(1, 2, 3));
    NetflowDecoder decoder;
    CollectingSink sink;
    decoder.Decode(Exporter(1), Ipfix(1700000000, 0, 1, sets), kNow, sink);
    ASSERT_EQ(sink.flows.size(), 1u);
    EXPECT_TRUE(sink.flows[0].header.flags & V3_FLAG_SAMPLED);
    ASSERT_TRUE(sink.flows[0].hasSampler);
    EXPECT_EQ(sink.flows[0].sampler.samplingInterval, 100u);
    EXPECT_EQ(decoder.Report().at(0).samplingInterval, 100u);
}

// Each malformed datagram is dropped under its reason and yields nothing.
TEST(BadInput, EachKindIsCountedUnderItsReason) {
    struct Case {
        const char *name;
        std::vector<uint8_t> packet;
        Drop reason;
    };
    std::vector<Case> cases;
    cases.push_back({"one byte", {9}, Drop::kShortPacket});
    cases.push_back({"unknown version", Wire().U16(7).U16(0).U32(0).bytes(), Drop::kUnknownVersion});
    // Then cut to 12 of the 20 header bytes.
    cases.push_back({"v9 header cut", V9Header(0, 0, 0, 0).bytes(), Drop::kShortPacket});
    cases.back().packet.resize(12);
    {
        Wire v5;
        v5.U16(5).U16(3).U32(0).U32(0).U32(0).U32(0).U32(0);  // 3 records announced, none there
        cases.push_back({"v5 count lies", v5.bytes(), Drop::kShortPacket});
    }
    {
        Wire p = V9Header(0, 0, 0, 0);
        // The set claims 200 bytes, but the datagram ends after 4.
        p.U16(300).U16(200).U32(0);  // set longer than the datagram
        cases.push_back({"set length lies", p.bytes(), Drop::kBadLength});
    }
    {
        Wire p = V9Header(0, 0, 0, 0);
        // In v9 a field count of 0 is a bad template, unlike the IPFIX withdrawal above.
        p.Set(0, Wire().U16(300).U16(0).U32(0));
        cases.push_back({"v9 template without fields", p.bytes(), Drop::kBadTemplate});
    }
    {
        Wire p = V9Header(0, 0, 0, 0);
        p.Set(0, Wire().U16(300).U16(1).U16(2).U16(0));
        cases.push_back({"template of zero length", p.bytes(), Drop::kBadTemplate});
    }
    {
        Wire tmpl;
        // Set length 4 + 4 + 8000 still fits in 16 bits, so only the field count itself causes the
        // rejection.
        tmpl.U16(300).U16(2000);
        for (int i = 0; i < 2000; i++) tmpl.U16(2).U16(4);
        cases.push_back({"thousands of fields", Ipfix(0, 0, 0, Wire().Set(2, tmpl)), Drop::kBadTemplate});
    }
    {
        Wire tmpl;
        tmpl.U16(300).U16(3).U16(2).U16(4);  // 3 fields announced, 1 present
        cases.push_back({"template runs past its set", Ipfix(0, 0, 0, Wire().Set(2, tmpl)), Drop::kBadLength});
    }
    {
        Wire opts;
        opts.U16(300).U16(1).U16(0).U16(2).U16(4);
        cases.push_back({"options scope count 0", Ipfix(0, 0, 0, Wire().Set(3, opts)), Drop::kBadTemplate});
    }
    {
        auto message = Ipfix(0, 0, 0, Wire().Set(2, IpfixTemplate256()));
        // Byte 3 is the low byte of the message length: 60 becomes 68, claiming 8 bytes that are
        // not there.
        message[3] = static_cast<uint8_t>(message[3] + 8);  // length beyond the datagram
        cases.push_back({"message length lies", message, Drop::kBadLength});
    }
    {
        Wire tmpl;
        tmpl.U16(300).U16(1).U16(82).U16(0xFFFF);
        Wire data;
        data.U8(200).U8('x');  // 200 bytes announced, 1 present
        cases.push_back({"variable length lies", Ipfix(0, 0, 0, Wire().Set(2, tmpl).Set(300, data)), Drop::kBadRecord});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh decoder per case, so exactly one drop is expected in total, under the named
        // reason.
        NetflowDecoder decoder;
        CollectingSink sink;
        decoder.Decode(Exporter(1), c.packet, kNow, sink);
        EXPECT_TRUE(sink.flows.empty());
        EXPECT_EQ(Drops(decoder, c.reason), 1u);
        EXPECT_EQ(decoder.TotalDrops(), 1u);
    }
}

}  // namespace
}  // namespace zbcoll

namespace zbcoll {
namespace {

// Templates beyond the memory budget are refused; withdrawn ones give their
// share back.
TEST(Ipfix, TemplateMemoryIsBounded) {
    DecoderOptions options;
    // The budget is shared across exporters: 9 fields fit, but another 9 would make 18.
    options.maxTotalFields = 12;  // one template of 9 fields fits, two do not
    NetflowDecoder decoder(options);
    CollectingSink sink;
    Wire second = IpfixTemplate256();
    // Byte 1 is the low byte of the template id.
    second.bytes()[1] = 1;  // template 257
    decoder.Decode(Exporter(1), Ipfix(0, 0, 1, Wire().Set(2, IpfixTemplate256())), kNow, sink);
    decoder.Decode(Exporter(2), Ipfix(0, 0, 1, Wire().Set(2, second)), kNow, sink);
    EXPECT_EQ(Drops(decoder, Drop::kBadTemplate), 1u);
    // Withdrawing exporter 1's template frees its 9 fields, so template 257 then fits and its
    // record decodes.
    decoder.Decode(Exporter(1), Ipfix(0, 0, 1, Wire().Set(2, Wire().U16(256).U16(0))), kNow, sink);
    decoder.Decode(Exporter(2), Ipfix(0, 0, 1, Wire().Set(2, second).Set(257, IpfixRecord256(1, 2, 3))), kNow, sink);
    EXPECT_EQ(Drops(decoder, Drop::kBadTemplate), 1u);
    EXPECT_EQ(sink.flows.size(), 1u);
}

// A flood of bad datagrams gives a bounded number of log lines.
TEST(BadInput, LogLinesAreRateLimited) {
    NetflowDecoder decoder;
    CollectingSink sink;
    std::vector<uint8_t> bad = Wire().U16(7).U16(0).bytes();
    testing::internal::CaptureStderr();
    // The receive time stays fixed across the whole flood.
    for (int i = 0; i < 1000; i++) decoder.Decode(Exporter(1), bad, kNow + 3600000, sink);
    std::string log = testing::internal::GetCapturedStderr();
    // Every datagram is still counted, even though logging is limited to between 1 and 25 lines.
    EXPECT_EQ(decoder.Unattributed().drops[static_cast<size_t>(Drop::kUnknownVersion)], 1000u);
    EXPECT_LE(std::count(log.begin(), log.end(), '\n'), 25);
    EXPECT_GE(std::count(log.begin(), log.end(), '\n'), 1);
}

}  // namespace
}  // namespace zbcoll
