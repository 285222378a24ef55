// Computed values and payload decoding: rates, MPLS, port blocks, AS and
// country lookups, and the decode caches of the handle, on real TLS hellos
// and DNS messages.
#include <gtest/gtest.h>
#include <zembra/geolookup.h>

#include "filter/filter_fixture.h"
#include "ssl/hello_fixtures.h"

namespace zb::test {
namespace {

using zbtest::RecordBuilder;

// Resolves a DNS test message by base name to ZB_DNS_DATA_DIR/<name>.bin and returns its raw
// bytes, so "response_a_cname" reads response_a_cname.bin from that directory.
Bytes DnsMessage(const std::string &name) { return ReadFile(std::string(ZB_DNS_DATA_DIR) + "/" + name + ".bin"); }

// A flow record carrying `payload` as its input payload.
RecordBuilder PayloadRecord(const Bytes &payload, uint8_t proto, uint16_t srcPort, uint16_t dstPort) {
    RecordBuilder builder;
    builder.Add(EXgenericFlow, Generic(srcPort, dstPort, proto));
    builder.Add(EXipv4Flow, Ipv4(V4(10, 0, 0, 1), V4(10, 0, 0, 2)));
    builder.AddBytes(EXinPayload, payload.data(), payload.size());
    return builder;
}

// Returns the decode cache held in the handle's slot for ext, the input direction unless told
// otherwise. The tests compare its pointers before and after a verdict to tell a fresh decode from
// a reused one, and a nullptr result means the slot is empty, as it is right after Remap.
payloadCache_t *Cache(Record &record, uint32_t ext = EXinPayloadDecoded) {
    return static_cast<payloadCache_t *>(Slot(record.Handle(), ext));
}

// One row of the value table gives the record, the element it reads (extension, offset, length),
// the function code with its data argument, and the value the function must yield. The test loop
// builds both the equal engine and the greater-than engine from expected.
struct ValueCase {
    const char *name;
    RecordBuilder record;
    uint32_t ext, offset, length, function;
    uint64_t data;
    uint64_t expected;  // the value the function computes
};

// Builds a TCP flow from port 1 to port 2 whose first/last times and packet/byte counters are the
// only inputs to the duration and rate functions.
RecordBuilder GenericOnly(uint64_t first, uint64_t last, uint64_t packets, uint64_t bytes) {
    RecordBuilder builder;
    builder.Add(EXgenericFlow, Generic(1, 2, 6, first, last, packets, bytes));
    return builder;
}

// Copies the entries into mplsLabel in order, from index 0 up; slots past the last given entry
// stay zero from the value-initialisation.
RecordBuilder Mpls(std::initializer_list<uint32_t> entries) {
    RecordBuilder builder = GenericOnly(0, 0, 0, 0);
    EXmplsLabel_t mpls{};
    int i = 0;
    for (uint32_t entry : entries) mpls.mplsLabel[i++] = entry;
    builder.Add(EXmplsLabel, mpls);
    return builder;
}

// Packs a stack entry with the label from bit 4 up, exp in bits 1 to 3 and bottom-of-stack in bit
// 0, so Entry(200, 5, true) = 200<<4 | 5<<1 | 1 = 3211.
uint32_t Entry(uint32_t label, uint32_t exp, bool bottom) { return label << 4 | exp << 1 | (bottom ? 1 : 0); }

TEST(FilterValues, FunctionsComputeTheirValues) {
    // The NAT block spans 1000 to 2000, while GenericOnly fixes the source port at 1, so the
    // pblock case below expects 0.
    RecordBuilder ports = GenericOnly(0, 0, 0, 0);
    EXnatPortBlock_t block{};
    block.blockStart = 1000;
    block.blockEnd = 2000;
    ports.Add(EXnatPortBlock, block);
    RecordBuilder ttl = GenericOnly(0, 0, 0, 0);
    // FUNC_TTL_EQUAL looks at bytes 2 and 3 of EXipInfo, with offset 2 and length 1. The pair
    // 64/64 yields 1 and the pair 60/64 yields 0.
    const uint8_t info[4] = {0, 0, 64, 64};
    ttl.AddBytes(EXipInfo, info, 4);
    RecordBuilder ttlDiffer = GenericOnly(0, 0, 0, 0);
    const uint8_t info2[4] = {0, 0, 60, 64};
    ttlDiffer.AddBytes(EXipInfo, info2, 4);

    // Worked values: duration is 3500-1000 = 2500. pps is 10 packets over 2000 ms, which gives 5.
    // bps is 1000 bytes * 8 * 1000 / 2000 ms, which gives 4000. bpp is 1000/4 = 250. A zero
    // duration, zero packets or last < first all yield 0. UINT64_MAX/4 bytes in 1000 ms saturates
    // to UINT64_MAX. For MPLS, label1 with data 1 reads the second entry's label (200). eos gives
    // the label of the bottom entry. A stack index past the end, or a missing bottom or missing
    // label, yields 0xFF000000.
    const std::vector<ValueCase> cases = {
        {"duration", GenericOnly(1000, 3500, 0, 0), EXgenericFlow, 0, 8, FUNC_DURATION, 0, 2500},
        {"duration when last < first", GenericOnly(3500, 1000, 0, 0), EXgenericFlow, 0, 8, FUNC_DURATION, 0, 0},
        {"pps", GenericOnly(1000, 3000, 10, 0), EXgenericFlow, 0, 8, FUNC_PPS, 0, 5},
        {"pps of a zero duration", GenericOnly(1000, 1000, 10, 0), EXgenericFlow, 0, 8, FUNC_PPS, 0, 0},
        {"bps", GenericOnly(0, 2000, 0, 1000), EXgenericFlow, 0, 8, FUNC_BPS, 0, 4000},
        {"bps without overflow", GenericOnly(0, 1000, 0, UINT64_MAX / 4), EXgenericFlow, 0, 8, FUNC_BPS, 0, UINT64_MAX},
        {"bpp", GenericOnly(0, 0, 4, 1000), EXgenericFlow, 0, 8, FUNC_BPP, 0, 250},
        {"bpp without packets", GenericOnly(0, 0, 0, 1000), EXgenericFlow, 0, 8, FUNC_BPP, 0, 0},
        {"mpls label1", Mpls({Entry(100, 1, false), Entry(200, 5, true)}), EXmplsLabel, 0, 0, FUNC_MPLS_LABEL, 1, 200},
        {"mpls label beyond the stack", Mpls({Entry(100, 1, true)}), EXmplsLabel, 0, 0, FUNC_MPLS_LABEL, 10,
         0xFF000000},
        {"mpls eos", Mpls({Entry(100, 1, false), Entry(200, 5, true)}), EXmplsLabel, 0, 0, FUNC_MPLS_EOS, 0, 200},
        {"mpls eos without bottom", Mpls({Entry(100, 1, false)}), EXmplsLabel, 0, 0, FUNC_MPLS_EOS, 0, 0xFF000000},
        {"mpls exp1", Mpls({Entry(100, 1, false), Entry(200, 5, true)}), EXmplsLabel, 0, 0, FUNC_MPLS_EXP, 1, 5},
        {"mpls any", Mpls({Entry(100, 1, false), Entry(200, 5, true)}), EXmplsLabel, 0, 0, FUNC_MPLS_ANY, 200, 200},
        {"mpls any absent", Mpls({Entry(100, 1, true)}), EXmplsLabel, 0, 0, FUNC_MPLS_ANY, 300, 0xFF000000},
        {"pblock inside", ports, EXgenericFlow, 40, 2, FUNC_PBLOCK, 0, 0},  // srcPort 1
        {"ttl equal", ttl, EXipInfo, 2, 1, FUNC_TTL_EQUAL, 0, 1},
        {"ttl differs", ttlDiffer, EXipInfo, 2, 1, FUNC_TTL_EQUAL, 0, 0},
        {"tor without exit-node tree", GenericOnly(0, 0, 0, 0), EXgenericFlow, 0, 4, FUNC_TOR_LOOKUP, 0, 0},
    };
    // Each row needs the EQ engine to match and the GT engine, built on the same expected value,
    // not to match, so a function that computes a larger value fails the row.
    for (const ValueCase &c : cases) {
        SCOPED_TRACE(c.name);
        Record record(c.record);
        Engine equal = One(c.ext, c.offset, c.length, c.expected, CMP_EQ, c.function, c.data);
        Engine above = One(c.ext, c.offset, c.length, c.expected, CMP_GT, c.function, c.data);
        EXPECT_EQ(Verdict(equal, record), 1);
        EXPECT_EQ(Verdict(above, record), 0);
    }
}

TEST(FilterValues, PortBlockBounds) {
    // 999 and 2001 lie just outside the block and 1000 and 2000 are its ends, so the bounds are
    // checked as inclusive. Offset 40 with length 2 of the generic flow is the source port, as the
    // pblock row above shows with source port 1.
    for (uint16_t port : {999, 1000, 2000, 2001}) {
        RecordBuilder builder;
        builder.Add(EXgenericFlow, Generic(port, 2, 6));
        EXnatPortBlock_t block{};
        block.blockStart = 1000;
        block.blockEnd = 2000;
        builder.Add(EXnatPortBlock, block);
        Record record(builder);
        Engine engine = One(EXgenericFlow, 40, 2, 1, CMP_EQ, FUNC_PBLOCK);
        EXPECT_EQ(Verdict(engine, record), port >= 1000 && port <= 2000 ? 1 : 0) << port;
    }
}

TEST(FilterValues, AsScratchAndAdjacentAs) {
    Init_MaxMind();
    asV4Node_t as{};
    as.network = V4(10, 0, 0, 0);
    as.netmask = 0xFF000000;
    as.asn = 64500;
    ASSERT_EQ(PutasV4Node(&as), 1);

    // Without EXasRouting the scratch stands in and receives the lookup.
    RecordBuilder plain;
    plain.Add(EXgenericFlow, Generic(1, 2, 6));
    plain.Add(EXipv4Flow, Ipv4(V4(10, 0, 0, 1), V4(11, 0, 0, 1)));
    Record record(plain);
    // Offset 0 with data 0 selects the source AS, and offset 4 with data 4 selects the destination
    // AS. The record has no EXasRouting, so the result lands in asScratch[0] of the handle.
    Engine src = One(EXasRouting, 0, 4, 64500, CMP_EQ, FUNC_AS_LOOKUP, 0);
    EXPECT_EQ(Verdict(src, record), 1);
    EXPECT_EQ(record.Handle()->asScratch[0], 64500u);
    // The destination has no covering node, so its lookup yields 0.
    Engine dst = One(EXasRouting, 4, 4, 0, CMP_EQ, FUNC_AS_LOOKUP, 4);
    EXPECT_EQ(Verdict(dst, record), 1);  // 11.0.0.1 has no AS

    // A stored AS is compared as it is; a zero one is looked up and written back.
    RecordBuilder routed = plain;
    // srcAS stays zero, so the source term looks it up and writes 64500 into the record, which the
    // memcpy below confirms. dstAS is 7, so the destination term compares 7 as stored without a
    // lookup.
    EXasRouting_t routing{};
    routing.dstAS = 7;
    routed.Add(EXasRouting, routing);
    Record withRouting(routed);
    EXPECT_EQ(Verdict(src, withRouting), 1);
    EXasRouting_t stored;
    std::memcpy(&stored, Slot(withRouting.Handle(), EXasRouting), sizeof(stored));
    EXPECT_EQ(stored.srcAS, 64500u);
    Engine dst7 = One(EXasRouting, 4, 4, 7, CMP_EQ, FUNC_AS_LOOKUP, 4);
    EXPECT_EQ(Verdict(dst7, withRouting), 1);

    // prev/next AS: the stored adjacent AS only, never a lookup, never written.
    RecordBuilder adjacent = plain;
    EXasAdjacent_t adj{};
    adjacent.Add(EXasAdjacent, adj);
    Record withAdjacent(adjacent);
    Engine prev = One(EXasAdjacent, 4, 4, 64500, CMP_EQ, FUNC_AS_LOOKUP, 0);
    Engine next0 = One(EXasAdjacent, 0, 4, 0, CMP_EQ, FUNC_AS_LOOKUP, 0);
    EXPECT_EQ(Verdict(prev, withAdjacent), 0);
    EXPECT_EQ(Verdict(next0, withAdjacent), 1);
    std::memcpy(&adj, Slot(withAdjacent.Handle(), EXasAdjacent), sizeof(adj));
    EXPECT_EQ(adj.prevAdjacentAS, 0u);
    EXPECT_EQ(adj.nextAdjacentAS, 0u);
}

TEST(FilterValues, CountryLookedUpOnceAndKept) {
    Init_MaxMind();
    locationInfo_t location{};
    location.localId = 1;
    std::memcpy(location.country, "DE", 3);
    ASSERT_EQ(PutLocation(&location), 1);
    ipV4Node_t node{};
    node.network = V4(10, 0, 0, 0);
    node.netmask = 0xFF000000;
    node.info.localId = 1;
    ASSERT_EQ(PutIPv4Node(&node), 1);

    RecordBuilder builder;
    builder.Add(EXgenericFlow, Generic(1, 2, 6));
    builder.Add(EXipv4Flow, Ipv4(V4(10, 0, 0, 1), V4(11, 0, 0, 1)));
    Record record(builder);
    // Packs the two letters low byte first, so "DE" becomes 0x44 | 0x45 << 8 = 0x4544. CMP_GEO
    // compares that value with the two bytes at OFFgeoSrcIP or OFFgeoDstIP.
    auto code = [](const char *cc) { return static_cast<uint64_t>(cc[0]) | static_cast<uint64_t>(cc[1]) << 8; };
    Engine srcDE = One(EXlocal, OFFgeoSrcIP, 2, code("DE"), CMP_GEO, 0, GEO_SRC);
    Engine dstUnknown = One(EXlocal, OFFgeoDstIP, 2, code(".."), CMP_GEO, 0, GEO_DST);
    EXPECT_EQ(Verdict(srcDE, record), 0);  // no geo database allowed: the slot stays empty
    EXPECT_EQ(record.Handle()->geo[0], 0);
    // Passing 1 through FilterSetParam to each engine enables the geo lookup. After that the
    // source term fills geo with "DE", and the destination term matches the unknown code "..".
    FilterSetParam(srcDE.get(), nullptr, 1);
    FilterSetParam(dstUnknown.get(), nullptr, 1);
    EXPECT_EQ(Verdict(srcDE, record), 1);
    EXPECT_EQ(std::string(record.Handle()->geo, 2), "DE");
    EXPECT_EQ(Verdict(dstUnknown, record), 1);
    // The code stays for later terms of the same record.
    record.Handle()->geo[0] = 'F', record.Handle()->geo[1] = 'R';
    EXPECT_EQ(Verdict(srcDE, record), 0);
}

// Elements on the decode cache.
Engine Payload(uint16_t option, uint32_t offset, uint32_t length, uint32_t comp, uint64_t data,
               uint32_t ext = EXinPayloadDecoded) {
    // The compared value and the function code are both 0. option selects the decoder (OPT_TLS,
    // OPT_JA3, OPT_JA4, OPT_DNS), and data carries the text or value the comparison uses.
    return One(ext, offset, length, 0, comp, 0, data, option);
}

// Takes the first type-1 fixture that has both an SNI and a JA3. If none exists it records a test
// failure and returns an empty fixture.
HelloFixture Client() {
    for (HelloFixture &f : LoadHelloFixtures())
        if (f.type == 1 && !f.sni.empty() && !f.ja3.empty()) return f;
    ADD_FAILURE() << "no client hello fixture";
    return {};
}

TEST(FilterValues, TlsDecodedOncePerRecord) {
    HelloFixture hello = Client();
    Record record(PayloadRecord(hello.bytes, 6, 50000, 443));
    // A length of 0 with CMP_EQ 0 matches as soon as the TLS decode yields a result. The SNI term
    // searches for the SNI minus its first character, so only a substring match can succeed.
    Engine defined = Payload(OPT_TLS, 0, 0, CMP_EQ, 0);
    Engine sni =
        Payload(OPT_TLS, offsetof(ssl_t, sniName), 256, CMP_SUBSTRING, FilterText(hello.sni.substr(1).c_str()));
    Engine otherSni = Payload(OPT_TLS, offsetof(ssl_t, sniName), 256, CMP_SUBSTRING, FilterText("nowhere.test"));
    EXPECT_EQ(Verdict(defined, record), 1);
    ssl_t *decoded = Cache(record)->ssl;
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(Verdict(sni, record), 1);
    EXPECT_EQ(Verdict(otherSni, record), 0);
    // The same ssl_t pointer shows the later terms reused the first decode. dns stays null because
    // only TLS was asked for.
    EXPECT_EQ(Cache(record)->ssl, decoded);  // not decoded again
    EXPECT_EQ(Cache(record)->dns, nullptr);

    // The next record starts with empty caches; the old ones are released.
    record.Remap();
    EXPECT_EQ(Cache(record), nullptr);
    EXPECT_EQ(Verdict(sni, record), 1);
}

TEST(FilterValues, TlsOnUdpIsNotDecoded) {
    HelloFixture hello = Client();
    // The same client hello sent over UDP to 443 makes both TLS terms fail. The cache exists, so
    // decoding was set up, but ssl and ja3 stay null.
    Record record(PayloadRecord(hello.bytes, 17, 50000, 443));
    EXPECT_EQ(Verdict(Payload(OPT_TLS, 0, 0, CMP_EQ, 0), record), 0);
    EXPECT_EQ(Verdict(Payload(OPT_JA3, 0, 32, CMP_EQ, 0), record), 0);
    ASSERT_NE(Cache(record), nullptr);
    EXPECT_EQ(Cache(record)->ssl, nullptr);
    EXPECT_EQ(Cache(record)->ja3, nullptr);
}

// Evaluates JA4 before JA3 on each client hello that has both. JA3 must still produce its expected
// fingerprint, so computing JA4 must leave the hello as JA3 reads it.
TEST(FilterValues, Ja3AfterJa4SeesTheHelloAsReceived) {
    for (const HelloFixture &hello : LoadHelloFixtures()) {
        if (hello.type != 1 || hello.ja3.empty() || hello.ja4.empty()) continue;
        SCOPED_TRACE(hello.name);
        Record record(PayloadRecord(hello.bytes, 6, 50000, 443));
        Engine ja4 = Payload(OPT_JA4, offsetof(ja4_t, text), 36, CMP_STRING, FilterText(hello.ja4.c_str()));
        Engine ja3 = Payload(OPT_JA3, 0, 32, CMP_STRING, FilterText(hello.ja3.c_str()));
        EXPECT_EQ(Verdict(ja4, record), 1);
        EXPECT_EQ(Verdict(ja3, record), 1);
    }
}

// For type-2 hellos, sent from 443, the TLS decode succeeds but the JA4 term fails and no ja4 is
// cached.
TEST(FilterValues, Ja4OnlyForClientHellos) {
    for (const HelloFixture &hello : LoadHelloFixtures()) {
        if (hello.type != 2) continue;
        Record record(PayloadRecord(hello.bytes, 6, 443, 50000));
        EXPECT_EQ(Verdict(Payload(OPT_JA4, 4, 32, CMP_EQ, 0), record), 0);
        EXPECT_EQ(Verdict(Payload(OPT_TLS, 0, 0, CMP_EQ, 0), record), 1);
        EXPECT_EQ(Cache(record)->ja4, nullptr);
    }
}

// The expectations show the response holds the name example.com and the address 192.0.2.11. A data
// value of 0 supplies no text, so CMP_DNSNAME cannot match.
TEST(FilterValues, DnsNamesAndAddresses) {
    Bytes response = DnsMessage("response_a_cname");
    Record udp(PayloadRecord(response, 17, 53, 40000));
    EXPECT_EQ(Verdict(Payload(OPT_DNS, 0, 0, CMP_DNSNAME, FilterText("example.com")), udp), 1);
    EXPECT_EQ(Verdict(Payload(OPT_DNS, 0, 0, CMP_DNSNAME, FilterText("example.org")), udp), 0);
    EXPECT_EQ(Verdict(Payload(OPT_DNS, 0, 0, CMP_DNSIP, FilterText("192.0.2.11")), udp), 1);
    EXPECT_EQ(Verdict(Payload(OPT_DNS, 0, 0, CMP_DNSIP, FilterText("203.0.113.")), udp), 0);
    EXPECT_EQ(Verdict(Payload(OPT_DNS, 0, 0, CMP_DNSNAME, 0), udp), 0);  // no text

    // Over TCP a 2-byte length comes first.
    Bytes framed = {static_cast<uint8_t>(response.size() >> 8), static_cast<uint8_t>(response.size())};
    framed.insert(framed.end(), response.begin(), response.end());
    Record tcp(PayloadRecord(framed, 6, 40000, 53));
    EXPECT_EQ(Verdict(Payload(OPT_DNS, 0, 0, CMP_DNSNAME, FilterText("example.com")), tcp), 1);

    // Other ports are not decoded; the output direction has its own cache.
    Record web(PayloadRecord(response, 17, 80, 40000));
    EXPECT_EQ(Verdict(Payload(OPT_DNS, 0, 0, CMP_EQ, 0), web), 0);
    EXPECT_EQ(Cache(web)->dns, nullptr);
    EXPECT_EQ(Verdict(Payload(OPT_DNS, 0, 0, CMP_EQ, 0, EXoutPayloadDecoded), udp), 0);
}

TEST(FilterValues, DnsOverTcpWithTwoBytesOrFewerDecodesNothing) {
    // A TCP payload needs the 2-byte length plus at least one message byte. For 0, 1 or 2 bytes
    // dns stays null, yet tried is set, so the attempt is recorded.
    for (size_t length : {0, 1, 2}) {
        Bytes payload(length, 0);
        Record tcp(PayloadRecord(payload, 6, 40000, 53));
        EXPECT_EQ(Verdict(Payload(OPT_DNS, 0, 0, CMP_EQ, 0), tcp), 0) << length;
        ASSERT_NE(Cache(tcp), nullptr);
        EXPECT_EQ(Cache(tcp)->dns, nullptr);
        EXPECT_NE(Cache(tcp)->tried, 0u);
    }
}

TEST(FilterValues, FailedDecodingIsNotRepeated) {
    // Forty bytes of 0xEE between ports 53 and 53 do not decode. tried keeps the same nonzero
    // value after a second verdict, so a failed decode is not attempted again.
    Bytes garbage(40, 0xEE);
    Record record(PayloadRecord(garbage, 17, 53, 53));
    Engine dns = Payload(OPT_DNS, 0, 0, CMP_EQ, 0);
    EXPECT_EQ(Verdict(dns, record), 0);
    uint32_t tried = Cache(record)->tried;
    EXPECT_NE(tried, 0u);
    EXPECT_EQ(Verdict(dns, record), 0);
    EXPECT_EQ(Cache(record)->tried, tried);
}

}  // namespace
}  // namespace zb::test
