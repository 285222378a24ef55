// Filter texts from text to verdict: every term production on records that
// differ in exactly the tested field, direction qualifiers, precedence,
// rejected texts with their messages, DumpEngine output and the payload
// primitives on real TLS hellos and DNS messages.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <zembra/torlookup.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "filter/filter_fixture.h"
#include "ssl/hello_fixtures.h"

namespace zb::test {
namespace {

using zbtest::RecordBuilder;

// Fields: one record with every extension the primitives read. The
// defaults match none of the table's filters.
struct Fields {
    // Header values handed to SetEngine in Build. Zero keeps them clear of the engine-type and
    // engine-id tests, which compare against 3, 4, 7 and 8.
    uint8_t engineType = 0, engineID = 0;
    uint16_t exporter = 0;
    // Passed to the Record constructor as the flow count that MapRecordHandle receives. "count 5"
    // and "cnt > 5" read this value, not a field of any extension.
    uint64_t count = 0;
    // The defaults fix the derived rates the table relies on. Duration is 3000 - 1000 = 2000 ms.
    // pps is 10 packets / 2 s = 5, and raising inPackets to 12 gives 6. bps is 1500 * 8 / 2 =
    // 6000, and 1501 bytes gives 6004. bpp is 1500 / 10 = 150, and 1510 gives 151. Ports 1111/2222
    // and proto 17 match none of the port or protocol tests.
    EXgenericFlow_t generic = Generic(1111, 2222, 17, 1000, 3000, 10, 1500);
    // Selects which address extension Build adds: the IPv6 one when true, otherwise the IPv4 one,
    // never both. This is why "ipv4" and "ipv6" can be flipped by this flag alone.
    bool ipv6 = false;
    EXipv4Flow_t v4 = Ipv4(V4(192, 0, 2, 1), V4(192, 0, 2, 2));
    // Each address is two 64-bit halves, high half first, so src is 2001:db8:ffff::1 and dst is
    // 2001:db8:ffff::2. Both sit inside 2001:db8::/32 and 2001:db8:ffff::/48, so those tests match
    // on the default. Their no-match records change only the high half.
    EXipv6Flow_t v6{{0x20010db8ffff0000ULL, 1}, {0x20010db8ffff0000ULL, 2}};
    EXflowMisc_t misc{};
    EXcntFlow_t cnt{};
    EXvLan_t vlan{};
    // Nonzero values, so that no AS test (7, 64500, 64501) matches an untouched record.
    EXasRouting_t as{1, 2};
    EXbgpNextHopV4_t bgp{};
    EXipNextHopV4_t nextHop{};
    EXipReceivedV4_t received{};
    EXmplsLabel_t mpls{};
    EXmacAddr_t mac{};
    EXasAdjacent_t adjacent{};
    EXlatency_t latency{};
    EXnselCommon_t nsel{};
    EXnatXlateIPv4_t natIP{};
    EXnatXlatePort_t natPort{};
    EXnselAcl_t acl{};
    EXnselUser_t user{};
    EXnatCommon_t nat{};
    EXnatPortBlock_t portBlock{};
    EXtunIPv4_t tun{};
    EXobservation_t observation{};
    EXvrf_t vrf{};
    EXpfinfo_t pf{};
    // Build copies at most three characters of this name behind the pf struct.
    std::string pfInterface = "lo0";
    EXlayer2_t layer2{};
    // The last two values keep the default TTLs at 30 and 40. Then "min ttl < 30", "max ttl >= 50"
    // and "ttl equal" all fail on defaults, and each case moves a single TTL across its bound.
    EXipInfo_t ipInfo{0, 0, 30, 40};
    // Empty strings add no payload extension at all, so "out payload ..." primitives find no
    // output payload.
    std::string inPayload, outPayload;
    std::string srcGeo, dstGeo;  // preset country codes (no geo database)
};

// Adds every extension the primitives read, in a fixed order. Apart from the IPv4/IPv6 choice and
// the optional payloads, each record carries the same set of extensions, so a case differs from
// the default only in field values.
RecordBuilder Build(const Fields &f) {
    RecordBuilder b;
    // Engine type, engine id and exporter go into the record header rather than an extension.
    b.SetEngine(f.engineType, f.engineID, f.exporter);
    b.Add(EXgenericFlow, f.generic);
    if (f.ipv6) {
        b.Add(EXipv6Flow, f.v6);
    } else {
        b.Add(EXipv4Flow, f.v4);
    }
    // Add returns the builder, so several extensions are chained per line. Zero-filled extensions
    // are still added, so a primitive always finds its extension and decides on the value.
    b.Add(EXflowMisc, f.misc).Add(EXcntFlow, f.cnt).Add(EXvLan, f.vlan).Add(EXasRouting, f.as);
    b.Add(EXbgpNextHopV4, f.bgp).Add(EXipNextHopV4, f.nextHop).Add(EXipReceivedV4, f.received);
    b.Add(EXmplsLabel, f.mpls).Add(EXmacAddr, f.mac).Add(EXasAdjacent, f.adjacent).Add(EXlatency, f.latency);
    b.Add(EXnselCommon, f.nsel).Add(EXnatXlateIPv4, f.natIP).Add(EXnatXlatePort, f.natPort);
    b.Add(EXnselAcl, f.acl).Add(EXnselUser, f.user).Add(EXnatCommon, f.nat).Add(EXnatPortBlock, f.portBlock);
    b.Add(EXtunIPv4, f.tun).Add(EXobservation, f.observation).Add(EXvrf, f.vrf);
    // The buffer is the struct plus four zero bytes. Copying at most three characters leaves the
    // last byte zero, so "lo0" is stored as 'l','o','0',0 and a longer name is cut to three
    // characters.
    std::vector<uint8_t> pf(sizeof(f.pf) + 4, 0);
    std::memcpy(pf.data(), &f.pf, sizeof(f.pf));
    std::memcpy(pf.data() + sizeof(f.pf), f.pfInterface.c_str(), std::min<size_t>(f.pfInterface.size(), 3));
    // AddBytes takes a raw length because this extension is the struct plus the trailing name, not
    // a fixed-size struct.
    b.AddBytes(EXpfinfo, pf.data(), pf.size());
    b.Add(EXlayer2, f.layer2).Add(EXipInfo, f.ipInfo);
    // Only non-empty payloads are added, keeping records without payload free of the payload
    // extensions.
    if (!f.inPayload.empty()) b.AddBytes(EXinPayload, f.inPayload.data(), f.inPayload.size());
    if (!f.outPayload.empty()) b.AddBytes(EXoutPayload, f.outPayload.data(), f.outPayload.size());
    return b;
}

// Wrapping the result in Engine makes DisposeFilter run when it goes out of scope. A rejected text
// gives a null Engine.
Engine Compile(const std::string &text) { return Engine(CompileFilter(text.c_str())); }

// VerdictOn compiles `text` and evaluates it on the record of `fields`.
int VerdictOn(const std::string &text, const Fields &fields) {
    // -1 is neither verdict, so a text that fails to compile also fails the caller's EXPECT_EQ
    // against 1 or 0, in addition to the failure reported here.
    Engine engine = Compile(text);
    if (engine == nullptr) {
        ADD_FAILURE() << "does not compile: " << text;
        return -1;
    }
    // fields.count becomes the flow count of the mapped handle.
    Record record(Build(fields), fields.count);
    // A record that fails to map would make every verdict meaningless, so mapping is checked
    // before filtering.
    EXPECT_EQ(record.Mapped(), 1);
    recordHandle_t *handle = record.Handle();
    // Country codes are written straight into the mapped handle, two bytes for the source at
    // geo[0..1] and two for the destination at geo[2..3], after mapping and before FilterRecord
    // reads them.
    if (!fields.srcGeo.empty()) std::memcpy(handle->geo, fields.srcGeo.data(), 2);
    if (!fields.dstGeo.empty()) std::memcpy(handle->geo + 2, fields.dstGeo.data(), 2);
    return FilterRecord(engine.get(), handle);
}

// Midnight of the given day as milliseconds since the epoch. mktime uses local time, which
// SetUpTestSuite forces to UTC, so Msec(1970, 1, 2) is 86400000. tm_isdst = -1 lets mktime decide
// daylight saving itself.
uint64_t Msec(int year, int month, int day) {
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_isdst = -1;
    return static_cast<uint64_t>(mktime(&t)) * 1000;
}

// Packs an MPLS label stack entry as label << 4 | exp << 1 | bottom. For example, Label(100) =
// 1600, Label(16, 0, true) = 257 and Label(1, 5) = 16 | 10 = 26.
uint32_t Label(uint32_t label, uint32_t exp = 0, bool bottom = false) {
    return label << 4 | exp << 1 | (bottom ? 1u : 0u);
}

// The suite-level setup fixes the time zone and the tor table that several tests depend on.
class FilterGrammar : public ::testing::Test {
   protected:
    // Runs once before any test of the suite.
    static void SetUpTestSuite() {
        // Setting TZ and calling tzset makes Msec and the compiler's date parsing both use UTC, so
        // "2024-01-01" and Msec(2024, 1, 1) name the same instant.
        setenv("TZ", "UTC", 1);
        tzset();
        // 10.9.9.9 was an exit node during the whole first day of 1970.
        Init_Zbexit();
        torNode_t node{};
        node.ip = V4(10, 9, 9, 9);
        node.lastPublished = 1;
        node.interval[0].firstSeen = 0;
        node.interval[0].lastSeen = 86400;
        UpdateTorNode(&node);
    }
};

using Mutate = std::function<void(Fields &)>;
// A filter text with two edits of a default Fields. Both are applied to fresh defaults, so the
// no-match edit only has to break the match, not undo the other edit.
struct TermCase {
    std::string text;
    Mutate match;    // makes the record match
    Mutate noMatch;  // the same field with another value
};

// Every term production, each with a record that matches and one that
// differs only in the tested field.
TEST_F(FilterGrammar, EveryProductionSelectsOnItsField) {
    // Each no-match edit either moves the tested value across its bound or puts the same value
    // into a neighbouring field, so the primitive must read exactly its own field. For example,
    // "out packets 7" fails when 7 is in inPackets, and "tos 16" fails when 16 is in dstTos. Cases
    // with no match edit, such as "ipv4" or "net 2001:db8::/32" under ipv6, match on the defaults.
    const std::vector<TermCase> cases = {
        // identity and header
        {"ipv4", [](Fields &) {}, [](Fields &f) { f.ipv6 = true; }},
        {"ipv6", [](Fields &f) { f.ipv6 = true; }, [](Fields &) {}},
        {"count 5", [](Fields &f) { f.count = 5; }, [](Fields &f) { f.count = 4; }},
        {"cnt > 5", [](Fields &f) { f.count = 6; }, [](Fields &f) { f.count = 5; }},
        {"engine-type 3", [](Fields &f) { f.engineType = 3; }, [](Fields &f) { f.engineType = 4; }},
        {"engine-id > 4", [](Fields &f) { f.engineID = 5; }, [](Fields &f) { f.engineID = 4; }},
        {"engine type 7", [](Fields &f) { f.engineType = 7; }, [](Fields &f) { f.engineType = 8; }},
        {"engine id <= 7", [](Fields &f) { f.engineID = 7; }, [](Fields &f) { f.engineID = 8; }},
        {"exporter sysid 12", [](Fields &f) { f.exporter = 12; }, [](Fields &f) { f.exporter = 13; }},
        {"exporter id >= 12", [](Fields &f) { f.exporter = 12; }, [](Fields &f) { f.exporter = 11; }},
        // counters, times and rates
        {"packets > 100", [](Fields &f) { f.generic.inPackets = 101; }, [](Fields &f) { f.generic.inPackets = 100; }},
        {"in packets 7", [](Fields &f) { f.generic.inPackets = 7; }, [](Fields &f) { f.generic.inPackets = 8; }},
        {"out packets 7", [](Fields &f) { f.cnt.outPackets = 7; }, [](Fields &f) { f.generic.inPackets = 7; }},
        {"bytes < 1k", [](Fields &f) { f.generic.inBytes = 999; }, [](Fields &f) { f.generic.inBytes = 1000; }},
        {"out bytes 2M", [](Fields &f) { f.cnt.outBytes = 2000000; }, [](Fields &f) { f.generic.inBytes = 2000000; }},
        {"flows 3", [](Fields &f) { f.cnt.flows = 3; }, [](Fields &f) { f.cnt.flows = 2; }},
        {"duration > 1500", [](Fields &f) { f.generic.msecLast = 2600; }, [](Fields &f) { f.generic.msecLast = 2500; }},
        {"pps 5", [](Fields &f) { f.generic.msecLast = 3000; }, [](Fields &f) { f.generic.inPackets = 12; }},
        {"bps 6000", [](Fields &f) { f.generic.inBytes = 1500; }, [](Fields &f) { f.generic.inBytes = 1501; }},
        {"bpp 150", [](Fields &f) { f.generic.inBytes = 1500; }, [](Fields &f) { f.generic.inBytes = 1510; }},
        {"first seen > 2024-01-01", [](Fields &f) { f.generic.msecFirst = Msec(2024, 6, 1); },
         [](Fields &f) { f.generic.msecFirst = Msec(2023, 6, 1); }},
        {"last seen < 2024", [](Fields &f) { f.generic.msecLast = Msec(2023, 6, 1); },
         [](Fields &f) { f.generic.msecLast = Msec(2024, 6, 1); }},
        // protocol, ports, ICMP, flags, ToS, TTL, forwarding status
        {"proto 6", [](Fields &f) { f.generic.proto = 6; }, [](Fields &f) { f.generic.proto = 7; }},
        {"proto TCP", [](Fields &f) { f.generic.proto = 6; }, [](Fields &f) { f.generic.proto = 17; }},
        {"proto ipv6", [](Fields &f) { f.generic.proto = 41; }, [](Fields &f) { f.generic.proto = 6; }},
        {"proto icmp", [](Fields &f) { f.generic.proto = 1; }, [](Fields &f) { f.generic.proto = 58; }},
        {"tun proto 47", [](Fields &f) { f.tun.tunProto = 47; }, [](Fields &f) { f.generic.proto = 47; }},
        {"port 80", [](Fields &f) { f.generic.dstPort = 80; }, [](Fields &f) { f.generic.dstPort = 81; }},
        {"port > 1023",
         [](Fields &f) {
             // "port > 1023" matches on either side. dstPort 22 is below the bound, so only
             // srcPort decides: 1024 matches and 1023 does not.
             f.generic.srcPort = 1024;
             f.generic.dstPort = 22;
         },
         [](Fields &f) {
             // Same dstPort as the matching record, so srcPort alone makes the difference.
             f.generic.srcPort = 1023;
             f.generic.dstPort = 22;
         }},
        {"port in nat pblock",
         [](Fields &f) { f.portBlock.blockStart = 1000, f.portBlock.blockEnd = 2000, f.generic.srcPort = 2000; },
         [](Fields &f) { f.portBlock.blockStart = 1000, f.portBlock.blockEnd = 2000, f.generic.srcPort = 2001; }},
        {"port in xlate PBLOCK", [](Fields &f) { f.portBlock.blockStart = 2222, f.portBlock.blockEnd = 2222; },
         [](Fields &f) { f.portBlock.blockStart = 2223, f.portBlock.blockEnd = 3000; }},
        {"port in [ 80 443, 8080 ]", [](Fields &f) { f.generic.dstPort = 443; },
         [](Fields &f) { f.generic.dstPort = 444; }},
        {"icmp-type 8", [](Fields &f) { f.generic.proto = 1, f.generic.dstPort = 8 * 256; },
         [](Fields &f) { f.generic.proto = 1, f.generic.dstPort = 8; }},
        {"icmp-code 3", [](Fields &f) { f.generic.proto = 58, f.generic.dstPort = 1 * 256 + 3; },
         [](Fields &f) { f.generic.proto = 6, f.generic.dstPort = 1 * 256 + 3; }},
        {"icmp type > 7", [](Fields &f) { f.generic.proto = 1, f.generic.dstPort = 8 * 256; },
         [](Fields &f) { f.generic.proto = 1, f.generic.dstPort = 7 * 256 + 9; }},
        {"flags 18", [](Fields &f) { f.generic.proto = 6, f.generic.tcpFlags = 18; },
         [](Fields &f) { f.generic.proto = 6, f.generic.tcpFlags = 19; }},
        {"flags SA", [](Fields &f) { f.generic.proto = 6, f.generic.tcpFlags = 0x13; },
         [](Fields &f) { f.generic.proto = 6, f.generic.tcpFlags = 0x02; }},
        {"flags =SA", [](Fields &f) { f.generic.proto = 6, f.generic.tcpFlags = 0x12; },
         [](Fields &f) { f.generic.proto = 6, f.generic.tcpFlags = 0x13; }},
        {"flags X", [](Fields &f) { f.generic.proto = 6, f.generic.tcpFlags = 0x3F; },
         [](Fields &f) { f.generic.proto = 6, f.generic.tcpFlags = 0x1F; }},
        {"tos 16", [](Fields &f) { f.generic.srcTos = 16; }, [](Fields &f) { f.misc.dstTos = 16; }},
        {"dst tos > 16", [](Fields &f) { f.misc.dstTos = 17; }, [](Fields &f) { f.generic.srcTos = 17; }},
        {"ttl 40", [](Fields &f) { f.ipInfo.maxTTL = 40; }, [](Fields &f) { f.ipInfo.maxTTL = 41; }},
        {"min ttl < 30", [](Fields &f) { f.ipInfo.minTTL = 29; }, [](Fields &f) { f.ipInfo.minTTL = 30; }},
        {"max ttl >= 50", [](Fields &f) { f.ipInfo.maxTTL = 50; }, [](Fields &f) { f.ipInfo.minTTL = 50; }},
        {"ttl equal", [](Fields &f) { f.ipInfo.minTTL = f.ipInfo.maxTTL = 64; },
         [](Fields &f) { f.ipInfo.minTTL = 64, f.ipInfo.maxTTL = 65; }},
        {"fwdstat 64", [](Fields &f) { f.generic.fwdStatus = 64; }, [](Fields &f) { f.generic.fwdStatus = 65; }},
        {"fwdstat forwarded", [](Fields &f) { f.generic.fwdStatus = 64; },
         [](Fields &f) { f.generic.fwdStatus = 128; }},
        // addresses
        {"ip 10.1.2.3", [](Fields &f) { f.v4.dstAddr = V4(10, 1, 2, 3); },
         [](Fields &f) { f.v4.dstAddr = V4(10, 1, 2, 4); }},
        {"host 2001:db8::1",
         [](Fields &f) { f.ipv6 = true, f.v6.srcAddr[0] = 0x20010db800000000ULL, f.v6.srcAddr[1] = 1; },
         [](Fields &f) { f.ipv6 = true, f.v6.srcAddr[0] = 0x20010db800000001ULL, f.v6.srcAddr[1] = 1; }},
        {"src ip tor", [](Fields &f) { f.v4.srcAddr = V4(10, 9, 9, 9); },
         [](Fields &f) { f.v4.dstAddr = V4(10, 9, 9, 9); }},
        {"ip tor", [](Fields &f) { f.v4.dstAddr = V4(10, 9, 9, 9); },
         [](Fields &f) { f.v4.dstAddr = V4(10, 9, 9, 8); }},
        {"net 10.0.0.0 255.0.0.0", [](Fields &f) { f.v4.srcAddr = V4(10, 200, 0, 1); },
         [](Fields &f) { f.v4.srcAddr = V4(11, 0, 0, 1); }},
        {"net 10.0.0.0/8", [](Fields &f) { f.v4.dstAddr = V4(10, 1, 2, 3); },
         [](Fields &f) { f.v4.dstAddr = V4(9, 1, 2, 3); }},
        {"net 2001:db8::/32", [](Fields &f) { f.ipv6 = true; },
         [](Fields &f) { f.ipv6 = true, f.v6.srcAddr[0] = f.v6.dstAddr[0] = 0x20010db900000000ULL; }},
        {"ip in [ 10.0.0.0/8, 192.168.1.1 2001:db8::/64 ]", [](Fields &f) { f.v4.srcAddr = V4(192, 168, 1, 1); },
         [](Fields &f) { f.v4.srcAddr = V4(192, 168, 1, 2); }},
        {"ip in [ 2001:db8:ffff::/48 ]", [](Fields &f) { f.ipv6 = true; },
         [](Fields &f) { f.ipv6 = true, f.v6.srcAddr[0] = f.v6.dstAddr[0] = 0x20010db8fffe0000ULL; }},
        // interfaces, VLAN, masks, MAC, direction, latency, VRF
        {"if 5", [](Fields &f) { f.misc.output = 5; }, [](Fields &f) { f.misc.output = 6; }},
        {"vlan 100", [](Fields &f) { f.layer2.postVlanID = 100; }, [](Fields &f) { f.layer2.customerVlanId = 100; }},
        {"mask 24", [](Fields &f) { f.misc.dstMask = 24; }, [](Fields &f) { f.misc.dstMask = 25; }},
        {"mac 00:11:22:aa:BB:cc", [](Fields &f) { f.mac.outDstMac = 0x001122AABBCCULL; },
         [](Fields &f) { f.mac.outDstMac = 0x001122AABBCDULL; }},
        {"ethertype 0x86dd", [](Fields &f) { f.layer2.etherType = 0x86DD; },
         [](Fields &f) { f.layer2.etherType = 0x800; }},
        {"flowdir 1", [](Fields &f) { f.misc.dir = 1; }, [](Fields &f) { f.misc.dir = 0; }},
        {"flowdir ingress", [](Fields &f) { f.misc.dir = 0; }, [](Fields &f) { f.misc.dir = 1; }},
        {"flowdir egress", [](Fields &f) { f.misc.dir = 1; }, [](Fields &f) { f.misc.dir = 0; }},
        {"client latency > 1000", [](Fields &f) { f.latency.usecClientNwDelay = 1001; },
         [](Fields &f) { f.latency.usecServerNwDelay = 1001; }},
        {"server latency 7", [](Fields &f) { f.latency.usecServerNwDelay = 7; },
         [](Fields &f) { f.latency.usecClientNwDelay = 7; }},
        {"ingress vrf 7", [](Fields &f) { f.vrf.ingressVrf = 7; }, [](Fields &f) { f.vrf.egressVrf = 7; }},
        {"egress vrf > 7", [](Fields &f) { f.vrf.egressVrf = 8; }, [](Fields &f) { f.vrf.ingressVrf = 8; }},
        // AS numbers and MPLS
        {"as 64500", [](Fields &f) { f.as.dstAS = 64500; }, [](Fields &f) { f.as.dstAS = 64501; }},
        {"prev as 64500", [](Fields &f) { f.adjacent.prevAdjacentAS = 64500; },
         [](Fields &f) { f.adjacent.nextAdjacentAS = 64500; }},
        {"next as 64500", [](Fields &f) { f.adjacent.nextAdjacentAS = 64500; },
         [](Fields &f) { f.adjacent.prevAdjacentAS = 64500; }},
        {"as in [ 64500 64501 ]", [](Fields &f) { f.as.srcAS = 64501; }, [](Fields &f) { f.as.srcAS = 64502; }},
        {"mpls label1 100", [](Fields &f) { f.mpls.mplsLabel[1] = Label(100); },
         [](Fields &f) { f.mpls.mplsLabel[0] = Label(100); }},
        {"mpls label9 100", [](Fields &f) { f.mpls.mplsLabel[9] = Label(100); },
         [](Fields &f) { f.mpls.mplsLabel[8] = Label(100); }},
        {"mpls any 100", [](Fields &f) { f.mpls.mplsLabel[4] = Label(100); },
         [](Fields &f) { f.mpls.mplsLabel[4] = Label(101); }},
        {"mpls eos 16", [](Fields &f) { f.mpls.mplsLabel[0] = Label(5), f.mpls.mplsLabel[1] = Label(16, 0, true); },
         [](Fields &f) { f.mpls.mplsLabel[0] = Label(5, 0, true), f.mpls.mplsLabel[1] = Label(16, 0, true); }},
        {"mpls exp2 5", [](Fields &f) { f.mpls.mplsLabel[2] = Label(1, 5); },
         [](Fields &f) { f.mpls.mplsLabel[2] = Label(1, 4); }},
        // NAT, firewall, packet filter
        {"nat event add", [](Fields &f) { f.nat.natEvent = 1; }, [](Fields &f) { f.nat.natEvent = 2; }},
        {"nat event > 2", [](Fields &f) { f.nat.natEvent = 3; }, [](Fields &f) { f.nat.natEvent = 2; }},
        {"nat pblock start 1000", [](Fields &f) { f.portBlock.blockStart = 1000; },
         [](Fields &f) { f.portBlock.blockEnd = 1000; }},
        {"xlate pblock size < 64", [](Fields &f) { f.portBlock.blockSize = 63; },
         [](Fields &f) { f.portBlock.blockSize = 64; }},
        {"asa event create", [](Fields &f) { f.nsel.fwEvent = 1; }, [](Fields &f) { f.nsel.fwEvent = 2; }},
        {"asa denied ingress", [](Fields &f) { f.nsel.fwXevent = 1001; }, [](Fields &f) { f.nsel.fwXevent = 1002; }},
        {"asa denied nosyn", [](Fields &f) { f.nsel.fwXevent = 1004; }, [](Fields &f) { f.nsel.fwXevent = 1003; }},
        {"asa user alice", [](Fields &f) { std::strcpy(f.user.username, "alice"); },
         [](Fields &f) { std::strcpy(f.user.username, "alice2"); }},
        {"asa event 2", [](Fields &f) { f.nsel.fwEvent = 2; }, [](Fields &f) { f.nsel.fwEvent = 3; }},
        {"asa xevent > 1001", [](Fields &f) { f.nsel.fwXevent = 1002; }, [](Fields &f) { f.nsel.fwXevent = 1001; }},
        {"ingress acl 7", [](Fields &f) { f.acl.ingressAcl[2] = 7; }, [](Fields &f) { f.acl.egressAcl[2] = 7; }},
        {"egress acl 7", [](Fields &f) { f.acl.egressAcl[0] = 7; }, [](Fields &f) { f.acl.ingressAcl[0] = 7; }},
        {"observation domain id 9", [](Fields &f) { f.observation.domainID = 9; },
         [](Fields &f) { f.observation.pointID = 9; }},
        {"observation point id > 9", [](Fields &f) { f.observation.pointID = 10; },
         [](Fields &f) { f.observation.domainID = 10; }},
        {"pf action block", [](Fields &f) { f.pf.action = 1; },
         [](Fields &f) {
             // Value 1 is moved from action into reason, so a match here would mean the primitive
             // read the wrong pf field.
             f.pf.action = 0;
             f.pf.reason = 1;
         }},
        {"pf action nat", [](Fields &f) { f.pf.action = 4; }, [](Fields &f) { f.pf.action = 5; }},
        {"pf reason short", [](Fields &f) { f.pf.reason = 3; }, [](Fields &f) { f.pf.reason = 4; }},
        {"pf dir in", [](Fields &f) { f.pf.dir = 1; }, [](Fields &f) { f.pf.dir = 0; }},
        {"pf dir out", [](Fields &f) { f.pf.dir = 0; }, [](Fields &f) { f.pf.dir = 1; }},
        {"pf interface em0", [](Fields &f) { f.pfInterface = "em0"; }, [](Fields &f) { f.pfInterface = "em1"; }},
        {"pf rule 12", [](Fields &f) { f.pf.ruleNr = 12; }, [](Fields &f) { f.pf.subRuleNr = 12; }},
        // payload and countries
        {"payload content abc", [](Fields &f) { f.outPayload = "xxaabcx"; },
         [](Fields &f) { f.outPayload = "xxabxcx"; }},
        {"payload content 'a b'", [](Fields &f) { f.inPayload = "xa b"; }, [](Fields &f) { f.inPayload = "xa  b"; }},
        {"payload regex 'A.C' i", [](Fields &f) { f.inPayload = "__abc__"; },
         [](Fields &f) { f.inPayload = "__ab__c"; }},
        {"payload regex '^GET /'", [](Fields &f) { f.inPayload = "GET / HTTP/1.1"; },
         [](Fields &f) { f.inPayload = " GET / HTTP/1.1"; }},
        {"geo DE", [](Fields &f) { f.dstGeo = "DE"; }, [](Fields &f) { f.dstGeo = "FR"; }},
        {"src geo de", [](Fields &f) { f.srcGeo = "DE"; }, [](Fields &f) { f.dstGeo = "DE"; }},
    };
    // Every case builds two fresh records and compiles the text twice, once per record, so no
    // state carries between cases or between the two verdicts.
    for (const TermCase &c : cases) {
        SCOPED_TRACE(c.text);
        Fields matching, other;
        c.match(matching);
        c.noMatch(other);
        // SCOPED_TRACE adds the filter text to any failure, since one test covers the whole table.
        EXPECT_EQ(VerdictOn(c.text, matching), 1);
        EXPECT_EQ(VerdictOn(c.text, other), 0);
    }
}

// "any" matches every record, and each "not" flips it, so the double negation matches again.
TEST_F(FilterGrammar, AnyAndIdent) {
    Fields f;
    EXPECT_EQ(VerdictOn("any", f), 1);
    EXPECT_EQ(VerdictOn("not any", f), 0);
    EXPECT_EQ(VerdictOn("not not any", f), 1);
    // An ident may contain '-' and '_'. A '.' is rejected, as the rejection table shows.
    Engine ident = Compile("ident router-1_a");
    ASSERT_NE(ident, nullptr);
    Record record(Build(f));
    EXPECT_EQ(FilterRecord(ident.get(), record.Handle()), 0);  // "none"
    // FilterSetParam supplies the ident the engine compares with. Only the exact string matches,
    // so "router-2" gives 0 afterwards.
    FilterSetParam(ident.get(), "router-1_a", 0);
    EXPECT_EQ(FilterRecord(ident.get(), record.Handle()), 1);
    FilterSetParam(ident.get(), "router-2", 0);
    EXPECT_EQ(FilterRecord(ident.get(), record.Handle()), 0);
}

// A direction-qualified primitive on records that set the field of one side.
struct DirectionCase {
    // Also used by PrecedenceAndGrouping, where the two verdicts belong to two records that are
    // not one side each.
    std::string text;
    int onFirst, onSecond;  // verdict when only the first / second side holds the value
};

// Each case is checked on two records built from defaults, one after `first` and one after
// `second`. Every case of a call therefore shares the same pair of records.
void ExpectSides(const std::vector<DirectionCase> &cases, const Mutate &first, const Mutate &second) {
    for (const DirectionCase &c : cases) {
        SCOPED_TRACE(c.text);
        Fields a, b;
        first(a);
        second(b);
        EXPECT_EQ(VerdictOn(c.text, a), c.onFirst);
        EXPECT_EQ(VerdictOn(c.text, b), c.onSecond);
    }
}

TEST_F(FilterGrammar, DirectionQualifiersOnAddresses) {
    // The untouched side keeps its 192.0.2.x default, so unqualified forms match either record and
    // "src"/"dst" forms match only the record with that side set.
    ExpectSides(
        {{"ip 10.0.0.7", 1, 1},
         {"src ip 10.0.0.7", 1, 0},
         {"dst host 10.0.0.7", 0, 1},
         {"net 10.0.0.0/24", 1, 1},
         {"src net 10.0.0.0/24", 1, 0},
         {"dst net 10.0.0.0 255.255.255.0", 0, 1},
         {"ip in [10.0.0.7]", 1, 1},
         {"src ip in [10.0.0.7]", 1, 0},
         {"dst ip in [10.0.0.0/8]", 0, 1}},
        [](Fields &f) { f.v4.srcAddr = V4(10, 0, 0, 7); }, [](Fields &f) { f.v4.dstAddr = V4(10, 0, 0, 7); });
    // fe80::7 is the high half 0xfe80000000000000 and the low half 7. The other side stays at its
    // 2001:db8:ffff:: default, outside fe80::/16 and fe80::/64.
    ExpectSides(
        {{"ip fe80::7", 1, 1},
         {"src ip fe80::7", 1, 0},
         {"dst ip fe80::7", 0, 1},
         {"src net fe80::/16", 1, 0},
         {"ip in [ fe80::7 ]", 1, 1},
         {"dst ip in [ fe80::/64 ]", 0, 1}},
        [](Fields &f) { f.ipv6 = true, f.v6.srcAddr[0] = 0xfe80000000000000ULL, f.v6.srcAddr[1] = 7; },
        [](Fields &f) { f.ipv6 = true, f.v6.dstAddr[0] = 0xfe80000000000000ULL, f.v6.dstAddr[1] = 7; });
    // "nat" and "xlate" are interchangeable spellings; both read the translated addresses.
    ExpectSides(
        {{"nat ip 10.0.0.7", 1, 1},
         {"src nat ip 10.0.0.7", 1, 0},
         {"dst nat ip 10.0.0.7", 0, 1},
         {"nat ip in [10.0.0.7]", 1, 1},
         {"dst xlate ip in [10.0.0.7]", 0, 1},
         {"src nat net 10.0.0.0/8", 1, 0}},
        [](Fields &f) { f.natIP.xlateSrcAddr = V4(10, 0, 0, 7); },
        [](Fields &f) { f.natIP.xlateDstAddr = V4(10, 0, 0, 7); });
    ExpectSides(
        {{"tun ip 10.0.0.7", 1, 1},
         {"src tun ip 10.0.0.7", 1, 0},
         {"dst tun ip 10.0.0.7", 0, 1},
         {"tun ip in [10.0.0.7]", 1, 1},
         {"src tun ip in [10.0.0.7]", 1, 0}},
        [](Fields &f) { f.tun.tunSrcAddr = V4(10, 0, 0, 7); }, [](Fields &f) { f.tun.tunDstAddr = V4(10, 0, 0, 7); });
    // "next ip" reads only the IP next hop and "bgp next ip" only the BGP next hop. The IP list
    // form follows the plain next hop.
    ExpectSides(
        {{"next ip 10.0.0.7", 1, 0}, {"bgp next ip 10.0.0.7", 0, 1}, {"next ip in [10.0.0.0/8]", 1, 0}},
        [](Fields &f) { f.nextHop.ip = V4(10, 0, 0, 7); }, [](Fields &f) { f.bgp.ip = V4(10, 0, 0, 7); });
    // Both spellings read the received-from address, and a matching next hop does not satisfy
    // them.
    ExpectSides(
        {{"router ip 10.0.0.7", 1, 0}, {"exporter ip 10.0.0.7", 1, 0}},
        [](Fields &f) { f.received.ip = V4(10, 0, 0, 7); }, [](Fields &f) { f.nextHop.ip = V4(10, 0, 0, 7); });
}

TEST_F(FilterGrammar, DirectionQualifiersOnPortsAndOtherFamilies) {
    // The default ports 1111 and 2222 match none of 52, 53 or 54, so each record has exactly one
    // side at 53.
    ExpectSides(
        {{"port 53", 1, 1},
         {"src port 53", 1, 0},
         {"dst port 53", 0, 1},
         {"port in [53]", 1, 1},
         {"src port in [53 54]", 1, 0},
         {"dst port in [52, 53]", 0, 1}},
        [](Fields &f) { f.generic.srcPort = 53; }, [](Fields &f) { f.generic.dstPort = 53; });
    ExpectSides(
        {{"nat port 53", 1, 1},
         {"src nat port 53", 1, 0},
         {"dst nat port 53", 0, 1},
         {"nat port in [53]", 1, 1},
         {"src xlate port in [53]", 1, 0},
         {"dst nat port in [53]", 0, 1}},
        [](Fields &f) { f.natPort.xlateSrcPort = 53; }, [](Fields &f) { f.natPort.xlateDstPort = 53; });
    // An AS list with "src"/"dst" follows the same direction rule as the single-value form.
    ExpectSides(
        {{"as 7", 1, 1}, {"src as 7", 1, 0}, {"dst as 7", 0, 1}, {"src as in [7]", 1, 0}, {"dst as in [7]", 0, 1}},
        [](Fields &f) { f.as.srcAS = 7; }, [](Fields &f) { f.as.dstAS = 7; });
    // "in" and "out" pick the input and output interface, and the unqualified form checks both.
    ExpectSides(
        {{"if 9", 1, 1}, {"in if 9", 1, 0}, {"out if 9", 0, 1}}, [](Fields &f) { f.misc.input = 9; },
        [](Fields &f) { f.misc.output = 9; });
    ExpectSides(
        {{"vlan 9", 1, 1}, {"src vlan 9", 1, 0}, {"dst vlan 9", 0, 1}}, [](Fields &f) { f.vlan.srcVlan = 9; },
        [](Fields &f) { f.vlan.dstVlan = 9; });
    ExpectSides(
        {{"mask 9", 1, 1}, {"src mask 9", 1, 0}, {"dst mask 9", 0, 1}}, [](Fields &f) { f.misc.srcMask = 9; },
        [](Fields &f) { f.misc.dstMask = 9; });
    // Unlike ports, an unqualified "packets" reads only the input counter, so it gives 1, 0 like
    // "in packets".
    ExpectSides(
        {{"packets 9", 1, 0}, {"in packets 9", 1, 0}, {"out packets 9", 0, 1}},
        [](Fields &f) { f.generic.inPackets = 9; }, [](Fields &f) { f.cnt.outPackets = 9; });
    ExpectSides(
        {{"bytes 9", 1, 0}, {"in bytes 9", 1, 0}, {"out bytes 9", 0, 1}}, [](Fields &f) { f.generic.inBytes = 9; },
        [](Fields &f) { f.cnt.outBytes = 9; });
    // An unqualified "tos" reads only the source ToS, so a value in dstTos alone fails it.
    ExpectSides(
        {{"tos 9", 1, 0}, {"src tos 9", 1, 0}, {"dst tos 9", 0, 1}}, [](Fields &f) { f.generic.srcTos = 9; },
        [](Fields &f) { f.misc.dstTos = 9; });
    const uint64_t mac = 0x0a0b0c0d0e0fULL;
    // Only source MACs are set here. "src mac" matches the in or out pair, "dst mac" matches
    // neither record, and "in"/"out" choose which pair is read.
    ExpectSides(
        {{"mac 0a:0b:0c:0d:0e:0f", 1, 1},
         {"src mac 0a:0b:0c:0d:0e:0f", 1, 1},
         {"dst mac 0a:0b:0c:0d:0e:0f", 0, 0},
         {"in mac 0a:0b:0c:0d:0e:0f", 1, 0},
         {"out mac 0a:0b:0c:0d:0e:0f", 0, 1},
         {"in src mac 0a:0b:0c:0d:0e:0f", 1, 0},
         {"out src mac 0a:0b:0c:0d:0e:0f", 0, 1},
         {"in dst mac 0a:0b:0c:0d:0e:0f", 0, 0},
         {"out dst mac 0a:0b:0c:0d:0e:0f", 0, 0}},
        [&](Fields &f) { f.mac.inSrcMac = mac; }, [&](Fields &f) { f.mac.outSrcMac = mac; });
    // The destination counterpart: the unqualified "dst mac" accepts either the in or the out
    // destination MAC.
    ExpectSides(
        {{"in dst mac 0a:0b:0c:0d:0e:0f", 1, 0},
         {"out dst mac 0a:0b:0c:0d:0e:0f", 0, 1},
         {"dst mac 0a:0b:0c:0d:0e:0f", 1, 1}},
        [&](Fields &f) { f.mac.inDstMac = mac; }, [&](Fields &f) { f.mac.outDstMac = mac; });
    // Country codes compare without regard to case in the filter text: "us" and "Us" both match
    // "US".
    ExpectSides(
        {{"geo US", 1, 1}, {"src geo us", 1, 0}, {"dst geo Us", 0, 1}}, [](Fields &f) { f.srcGeo = "US"; },
        [](Fields &f) { f.dstGeo = "US"; });
}

// Record one is srcPort 1 and record two is srcPort 2, both UDP, with dstPort still 2222. For
// example, "not port 1 and port 2" gives 0 on record one because port 1 matches, and 1 on record
// two. "(port 1 or port 2) and proto 6" fails both because neither is TCP.
TEST_F(FilterGrammar, PrecedenceAndGrouping) {
    // a or b and c is a or (b and c); not binds tighter than and.
    const std::vector<DirectionCase> cases = {
        {"port 1 or port 2 and proto 6", 1, 0}, {"(port 1 or port 2) and proto 6", 0, 0},
        {"not port 1 and port 2", 0, 1},        {"not (port 1 and proto 17)", 0, 1},
        {"port 1 or port 9 or port 2", 1, 1},   {"((((port 1))))", 1, 0},
        {"NOT PORT 1 AND NOT PORT 2", 0, 0},    {"! port 1", 0, 1},
    };
    ExpectSides(
        cases, [](Fields &f) { f.generic.srcPort = 1, f.generic.proto = 17; },
        [](Fields &f) { f.generic.srcPort = 2, f.generic.proto = 17; });
}

// Texts the compiler rejects, with the message printed on standard output.
struct RejectCase {
    // The expected message must equal everything printed during compilation.
    std::string text;
    std::string message;
};

TEST_F(FilterGrammar, RejectedTextsPrintTheirMessage) {
    // Messages are compared byte for byte, including their wording and the token after "at". The
    // empty text is the one entry that compiles, and the three-line text shows the line counter
    // advancing past newlines.
    const std::vector<RejectCase> cases = {
        {"port 80 port 443", "Line 1: syntax error at 'port'\n"},
        {"port 70000", "Line 1: Port number: 70000 out of range at '70000'\n"},
        {"port in [ 80 65536 ]", "Line 1: Port: 65536 outside of range 0..65535 at ']'\n"},
        {"in port 80", "Line 1: Unknown direction at '80'\n"},
        {"(port 80", "Line 1: syntax error at ''\n"},
        {"port 80)", "Line 1: syntax error at ')'\n"},
        {"port in [ ]", "Line 1: syntax error at ']'\n"},
        {"", ""},
        {"proto 256", "Line 1: Protocol 256 out of range at '256'\n"},
        {"src proto 6", "Line 1: Unknown protocol specifier at '6'\n"},
        {"engine-type 256", "Line 1: Engine argument 256 of range 0..255 at '256'\n"},
        {"exporter id 65536", "Line 1: Exporter argument 65536 of range 0..65535 at '65536'\n"},
        {"exporter foo 1", "Line 1: Unknown exporter argument: foo at '1'\n"},
        {"ident a.b", "Line 1: Invalid char in ident string: a.b: . at 'a.b'\n"},
        {"src packets 5", "Line 1: Invalid direction for packets at '5'\n"},
        {"flags sa", "Line 1: Unknown flags at 'sa'\n"},
        {"flags SSA", "Line 1: Unknown flags at 'SSA'\n"},
        {"flags FSRPAUECXFS", "Line 1: Flags string error at 'FSRPAUECXFS'\n"},
        {"flags 256", "Line 1: flags number 256 > 255 at '256'\n"},
        {"tos 256", "Line 1: Tos number 256 out of range at '256'\n"},
        {"ttl 256", "Line 1: TTL number out of range at '256'\n"},
        {"ttl same", "Line 1: Unexpected argument: same at 'same'\n"},
        {"fwdstat 256", "Line 1: Forwarding status: 256 our of range at '256'\n"},
        {"icmp-type 256", "Line 1: ICMP argument 256 of range 0..255 at '256'\n"},
        {"first seen 2024-13-45", "Line 1: Invalid ISO8601 time string: 2024-13-45 at '2024-13-45'\n"},
        {"first seen 4294967296", "Line 1: Invalid ISO8601 time string: 4294967296 at '4294967296'\n"},
        {"middle seen 2024", "Line 1: Unexpected token: 2024 at '2024'\n"},
        {"ip 10.1.2", "Line 1: Can not parse/lookup 10.1.2 to an IP address at '10.1.2'\n"},
        {"src nat ip www", "Line 1: Can not parse/lookup www to an IP address at 'www'\n"},
        {"in ip 10.1.2.3", "Line 1: Unknown direction for IP address at '10.1.2.3'\n"},
        {"ip in [ 10.0.0.0/33 ]", "Line 1: Prefix 33 out of range for IPv4 address at '33'\n"},
        {"ip in [ ::/129 ]", "Line 1: Prefix 129 out of range for IPv6 address at '129'\n"},
        {"ip in [ 10.0.0.0/18446744073709551615 ]",
         "Line 1: Prefix 18446744073709551615 out of range for IPv4 address at '18446744073709551615'\n"},
        {"ip in [ 10.0.0.300 ]", "Line 1: Can not parse/resolve 10.0.0.300 to an IP address at ']'\n"},
        {"in ip in [ 10.0.0.1 ]", "Line 1: Unknown direction for IP list at ']'\n"},
        {"net 10.0.0.0/4294967328", "Line 1: Prefix 4294967328 out of range for IPv4 address at '4294967328'\n"},
        {"net ::1 ffff::", "Line 1: Net address ::1 and netmask: ffff:: must be IPv4 at 'ffff::'\n"},
        {"net 10.0.0.0 255.0.0", "Line 1: Can not parse 255.0.0 as IP mask at '255.0.0'\n"},
        {"in ip tor", "Line 1: Invalid direction for tor lookup at 'tor'\n"},
        {"if 4294967296", "Line 1: Interface number out of range 0..2^32 at '4294967296'\n"},
        {"vlan 4294967296", "Line 1: Vlan number out of range 32bit at '4294967296'\n"},
        {"mask 256", "Line 1: Mask 256 out of range 0..255 at '256'\n"},
        {"mac 00-11-22-33-44-55", "Line 1: Invalid MAC address: 00-11-22-33-44-55 at '00-11-22-33-44-55'\n"},
        {"ethertype 65536", "Line 1: Ethertype 65536 out of range 0..65535 at '65536'\n"},
        {"flowdir 2", "Line 1: Unknown flowdir: 2 at '2'\n"},
        {"flowdir", "Line 1: Unknown flowdir: -1 at ''\n"},
        {"flowdir src", "Line 1: Unknown flowdir at ''\n"},
        {"latency 5", "Line 1: Unknown latency argument at '5'\n"},
        {"vrf 5", "Line 1: Unknown vrf specifier at '5'\n"},
        {"ingress vrf 4294967296", "Line 1: VRF 4294967296 out of range 0..4294967295 at '4294967296'\n"},
        {"as 4294967296", "Line 1: AS number of range at '4294967296'\n"},
        {"as in [ 4294967296 ]", "Line 1: AS: 4294967296 outside of range 32bit at ']'\n"},
        {"in as 5", "Line 1: Unknown direction at '5'\n"},
        {"mpls label 100", "Line 1: Missing mpls stack number for label at '100'\n"},
        {"mpls label10 100", "Line 1: MPLS stack number out of range 0..9: label10 at '100'\n"},
        {"mpls label99999999999999999999999 1",
         "Line 1: MPLS stack number out of range 0..9: label99999999999999999999999 at '1'\n"},
        {"mpls exp10 1", "Line 1: MPLS stack number out of range 0..9: exp10 at '1'\n"},
        {"mpls exp 1", "Line 1: Missing mpls stack number for exp value at '1'\n"},
        {"mpls foo 1", "Line 1: Unknown mpls argument: foo at '1'\n"},
        {"mpls label1 1048576", "Line 1: MPLS label 1048576 out of range 0..1048575 at '1048576'\n"},
        {"mpls eos 4278190080", "Line 1: MPLS label 4278190080 out of range 0..1048575 at '4278190080'\n"},
        {"mpls exp0 8", "Line 1: MPLS exp value 8 out of range 0..7 at '8'\n"},
        {"nat foo bar", "Line 1: Invalid NAT type: foo at ''\n"},
        {"nat event 20", "Line 1: NAT event: 20 out of range at '20'\n"},
        {"nat pblock middle 5", "Line 1: Unknown port block argument: middle at '5'\n"},
        {"nat block start 5", "Line 1: Unknown NAT argument: block at '5'\n"},
        {"nat pblock start 65536", "Line 1: Port block value 65536 out of range 0..65535 at '65536'\n"},
        {"asa event 6", "Line 1: Invalid event number 6. Expected 0..5 at '6'\n"},
        {"asa event", "Line 1: Unknown direction specifier at ''\n"},
        {"asa event explode", "Line 1: Invalid ASA event type: explode at 'explode'\n"},
        {"asa denied upward", "Line 1: Invalid ASA Xevent type: upward at 'upward'\n"},
        {"asa user " + std::string(66, 'u'),
         "Line 1: Length of ASA user name > 65 chars at '" + std::string(66, 'u') + "'\n"},
        {"asa colour red", "Line 1: Invalid ASA type: colour at 'red'\n"},
        {"acl 5", "Line 1: Invalid ACL direction at '5'\n"},
        {"observation domain name 5", "Line 1: Unknown observation specifier: name at '5'\n"},
        {"observation area id 5", "Line 1: Unknown observation specifier: area at '5'\n"},
        {"pf rule 4294967296", "Line 1: pf rule 4294967296 out of range 0..4294967295 at '4294967296'\n"},
        {"pf nothing 5", "Line 1: Invalid pf argument: nothing at '5'\n"},
        {"pf action", "Line 1: Unknown direction specifier at ''\n"},
        {"payload tls version 2.0", "Line 1: String 2.0 is not a valid TLS version at '2.0'\n"},
        {"payload ssl version 1.1", "Line 1: String 1.1 is not a valid SSL version at '1.1'\n"},
        {"payload tls version 1.4", "Line 1: String 1.4 is not a valid SSL/TLS version at '1.4'\n"},
        {"payload ssl version 3.1", "Line 1: String 3.1 is not a valid SSL/TLS version at '3.1'\n"},
        {"payload tls sni", "Line 1: Invalid string  for SSL/TLS sni name at ''\n"},
        {"payload tls cipher x", "Line 1: String cipher is not a valid SSL/TLS filter at 'x'\n"},
        {"src payload dns defined", "Line 1: Use 'in' or 'out' as direction specifier at ''\n"},
        {"payload dns name", "Line 1: Missing string for 'payload dns name <string>' at ''\n"},
        {"payload dns where x", "Line 1: Unknown payload dns argument: where at 'x'\n"},
        {"payload ja3 abc", "Line 1: String abc is not a valid ja3 string at ''\n"},
        {"payload ja4 abc", "Line 1: String abc is not a valid ja4 string at ''\n"},
        {"payload ja4s x", "Line 1: ja4s code not enabled at ''\n"},
        {"payload regex '[a'", "Line 1: failed to compile regex: [a at ''\n"},
        {"payload fishing x", "Line 1: Unknown 'payload' argument: fishing at ''\n"},
        {"in geo de", "Line 1: Unknown Geo specifier at 'geo de'\n"},
        {"any\nand\nport 70000", "Line 3: Port number: 70000 out of range at '70000'\n"},
        {"sourceport 80", "Line 1: syntax error at '80'\n"},
        {"port ==80", "Line 1: syntax error at '==80'\n"},
        {"port = = 80", "Line 1: syntax error at '='\n"},
        {"any\r\n", "Line 1: syntax error at '\r'\n"},
    };
    // CaptureStdout starts before each compile, and GetCapturedStdout always runs before any
    // continue, so every capture is closed before the next one starts.
    for (const RejectCase &c : cases) {
        SCOPED_TRACE(c.text);
        ::testing::internal::CaptureStdout();
        Engine engine = Compile(c.text);
        std::string printed = ::testing::internal::GetCapturedStdout();
        // An empty text is accepted and yields an engine, so it is checked for non-null and its
        // output is not compared.
        if (c.text.empty()) {
            EXPECT_NE(engine, nullptr);
            continue;
        }
        EXPECT_EQ(engine, nullptr);
        EXPECT_EQ(printed, c.message);
    }
}

// rfind(prefix, 0) == 0 only tests that the output starts with the prefix. The rest of each list
// of known names is not compared.
TEST_F(FilterGrammar, UnknownNamesListTheKnownOnes) {
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(Compile("pf action explode"), nullptr);
    std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(
        printed.rfind("Line 1: Invalid pf action: explode at 'explode'\nPossible pf action values: pass block", 0), 0u)
        << printed;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(Compile("proto tcpp"), nullptr);
    printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.rfind("Line 1: Unknown protocol: tcpp at 'tcpp'\n", 0), 0u) << printed;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(Compile("nat event explode"), nullptr);
    printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.rfind("Line 1: Invalid NAT event type: explode at ''\nKnown NAT events: invalid add", 0), 0u)
        << printed;
}

// 100000 opening tokens are more than the parser's stack holds. The compiler must return null and
// print "yacc stack overflow" rather than fail in another way.
TEST_F(FilterGrammar, DeepNestingIsAnErrorNotACrash) {
    for (const char *open : {"(", "not "}) {
        std::string text;
        for (int i = 0; i < 100000; i++) text += open;
        text += "any";
        // Only the parenthesis form needs closers. The "not " form is already complete with "any".
        if (open[0] == '(') text += std::string(100000, ')');
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(Compile(text), nullptr);
        std::string printed = ::testing::internal::GetCapturedStdout();
        EXPECT_NE(printed.find("yacc stack overflow"), std::string::npos) << printed.substr(0, 200);
    }
    // Nesting within the parser's stack compiles.
    std::string text = std::string(1000, '(') + "port 1" + std::string(1000, ')');
    Fields f;
    f.generic.srcPort = 1;
    EXPECT_EQ(VerdictOn(text, f), 1);
}

// "any" is compiled first, so this checks that a text with only spaces and a comment yields an
// engine that matches nothing, even right after another compilation.
TEST_F(FilterGrammar, EmptyFilterMatchesNothingAfterAnyOtherCompilation) {
    Engine any = Compile("any");
    Engine empty = Compile("  # nothing here\n");
    ASSERT_NE(empty, nullptr);
    Fields f;
    Record record(Build(f));
    EXPECT_EQ(FilterRecord(any.get(), record.Handle()), 1);
    EXPECT_EQ(FilterRecord(empty.get(), record.Handle()), 0);
}

// Capture starts after Compile, so only DumpEngine's output is returned and compile messages are
// left out.
std::string Dump(const std::string &text) {
    Engine engine = Compile(text);
    EXPECT_NE(engine, nullptr) << text;
    ::testing::internal::CaptureStdout();
    DumpEngine(engine.get());
    return ::testing::internal::GetCapturedStdout();
}

TEST_F(FilterGrammar, DumpEngineShowsTheCompiledElements) {
    EXPECT_EQ(Dump("any"),
              "StartNode: 1 Engine: Fast\n"
              "Index: 1, ExtID: 44, Offset: 0, Length: 0, Value: 0000000000000000, Superblock: 1, Numblocks: 1, "
              "OnTrue: 0, OnFalse: 0 Comp: 0 Function: none, Label: <none>\n"
              "Data: 1 - 1\n"
              "\tBlocks: 1 \n"
              "NumBlocks: 1\n");
    // proto 6 and port 80: the port group (two elements) is joined after the
    // single protocol element; port 80 is srcPort (40) or dstPort (42).
    EXPECT_EQ(Dump("proto 6 and port 80"),
              "StartNode: 1 Engine: Fast\n"
              "Index: 1, ExtID: 1, Offset: 44, Length: 1, Value: 0000000000000006, Superblock: 1, Numblocks: 3, "
              "OnTrue: 2, OnFalse: 0 Comp: 0 Function: none, Label: <none>\n"
              "\tBlocks: 1 2 3 \n"
              "Index: 2, ExtID: 1, Offset: 40, Length: 2, Value: 0000000000000050, Superblock: 1, Numblocks: 0, "
              "OnTrue: 0, OnFalse: 3 Comp: 0 Function: none, Label: <none>\n"
              "\tBlocks: \n"
              "Index: 3, ExtID: 1, Offset: 42, Length: 2, Value: 0000000000000050, Superblock: 1, Numblocks: 0, "
              "OnTrue: 0, OnFalse: 0 Comp: 0 Function: none, Label: <none>\n"
              "\tBlocks: \n"
              "NumBlocks: 3\n");
    // not (port 80 and proto 6): the single protocol element is evaluated
    // first; every element is inverted.
    EXPECT_EQ(Dump("not (port 80 and proto 6)"),
              "StartNode: 3 Engine: Fast\n"
              "Index: 1, ExtID: 1, Offset: 40, Length: 2, Value: 0000000000000050, Superblock: 3, Numblocks: 0, "
              "!OnTrue: 0, !OnFalse: 2 Comp: 0 Function: none, Label: <none>\n"
              "\tBlocks: \n"
              "Index: 2, ExtID: 1, Offset: 42, Length: 2, Value: 0000000000000050, Superblock: 3, Numblocks: 0, "
              "!OnTrue: 0, !OnFalse: 0 Comp: 0 Function: none, Label: <none>\n"
              "\tBlocks: \n"
              "Index: 3, ExtID: 1, Offset: 44, Length: 1, Value: 0000000000000006, Superblock: 3, Numblocks: 3, "
              "!OnTrue: 1, !OnFalse: 0 Comp: 0 Function: none, Label: <none>\n"
              "\tBlocks: 3 1 2 \n"
              "NumBlocks: 3\n");
    // The list is one element with Comp 12 and value 0. Its values are printed below the element
    // in ascending order, 0x50 (80) before 0x1bb (443), although the text gives 443 first.
    EXPECT_EQ(Dump("dst port in [ 443 80 ]"),
              "StartNode: 1 Engine: Extended\n"
              "Index: 1, ExtID: 1, Offset: 42, Length: 2, Value: 0000000000000000, Superblock: 1, Numblocks: 1, "
              "OnTrue: 0, OnFalse: 0 Comp: 12 Function: none, Label: <none>\n"
              "0000000000000050 \n"
              "00000000000001bb \n"
              "\tBlocks: 1 \n"
              "NumBlocks: 1\n");
    // Two elements at offsets 0 and 4, both with Comp 1 and the AS Lookup function. The first
    // one's OnFalse is 2, so the second is tried only when the first fails.
    EXPECT_EQ(Dump("as > 7"),
              "StartNode: 1 Engine: Extended\n"
              "Index: 1, ExtID: 7, Offset: 0, Length: 4, Value: 0000000000000007, Superblock: 1, Numblocks: 2, "
              "OnTrue: 0, OnFalse: 2 Comp: 1 Function: AS Lookup, Label: <none>\n"
              "\tBlocks: 1 2 \n"
              "Index: 2, ExtID: 7, Offset: 4, Length: 4, Value: 0000000000000007, Superblock: 1, Numblocks: 0, "
              "OnTrue: 0, OnFalse: 0 Comp: 1 Function: AS Lookup, Label: <none>\n"
              "Data: 4 - 4\n"
              "\tBlocks: \n"
              "NumBlocks: 2\n");
}

// A name service with one name of two addresses.
int TwoAddresses(const char *name, const struct addrinfo *, struct addrinfo **result) {
    // Has getaddrinfo's signature; only "two.test" resolves, and any other name gets EAI_NONAME.
    if (std::string(name) != "two.test") return EAI_NONAME;
    // Static storage keeps the returned list valid after this function returns, which is why
    // KeepEntries frees nothing.
    static sockaddr_in v4{};
    static sockaddr_in6 v6{};
    static addrinfo entries[2]{};
    v4.sin_family = AF_INET;
    // sockaddr_in holds the address in network byte order, while V4 builds it in host order, so
    // htonl is needed.
    v4.sin_addr.s_addr = htonl(V4(192, 0, 2, 10));
    v6.sin6_family = AF_INET6;
    inet_pton(AF_INET6, "2001:db8::10", &v6.sin6_addr);
    // The two entries are chained through ai_next, giving one IPv4 and one IPv6 address for the
    // same name.
    entries[0].ai_family = AF_INET, entries[0].ai_addr = reinterpret_cast<sockaddr *>(&v4);
    entries[0].ai_addrlen = sizeof(v4), entries[0].ai_next = &entries[1];
    entries[1].ai_family = AF_INET6, entries[1].ai_addr = reinterpret_cast<sockaddr *>(&v6);
    entries[1].ai_addrlen = sizeof(v6), entries[1].ai_next = nullptr;
    *result = entries;
    return 0;
}
// The entries are static, so the matching free function leaves them alone.
void KeepEntries(struct addrinfo *) {}
// Reverse lookup always fails, which makes the compiler print "(<reverse lookup failed>)" after
// each address.
int NoReverse(const struct sockaddr *, socklen_t, char *, socklen_t) { return EAI_NONAME; }

TEST_F(FilterGrammar, HostNamesMatchAnyOfTheirAddresses) {
    // Lookup, free and reverse functions, in that order.
    const FilterResolver resolver = {TwoAddresses, KeepEntries, NoReverse};
    // Installed for the whole test and reset to nullptr after the capture ends, so later tests do
    // not use this resolver.
    SetFilterResolver(&resolver);
    Fields v4, v6, other;
    v4.v4.srcAddr = V4(192, 0, 2, 10);
    v6.ipv6 = true;
    // 2001:db8::10 as high half 0x20010db800000000 and low half 0x10, set only on the destination
    // side.
    v6.v6.dstAddr[0] = 0x20010db800000000ULL, v6.v6.dstAddr[1] = 0x10;
    other.v4.srcAddr = V4(192, 0, 2, 11);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(VerdictOn("ip two.test", v4), 1);
    EXPECT_EQ(VerdictOn("host two.test", v6), 1);
    EXPECT_EQ(VerdictOn("ip two.test", other), 0);
    // The IPv6 address of two.test is only in the destination, so the "src" form gives 0.
    EXPECT_EQ(VerdictOn("src ip two.test", v6), 0);
    EXPECT_EQ(VerdictOn("src ip in [ two.test ]", v4), 1);
    // A list may mix a literal address and a host name, and a name in a list adds all of its
    // addresses.
    EXPECT_EQ(VerdictOn("dst ip in [ 10.0.0.1, two.test ]", v6), 1);
    // The resolver returns EAI_NONAME, so the text is rejected.
    EXPECT_EQ(Compile("ip nowhere.invalid"), nullptr);
    // Rejected with the same "Can not parse/lookup" message as an unknown name, even though
    // two.test resolves for "ip".
    EXPECT_EQ(Compile("src nat ip two.test"), nullptr);
    std::string printed = ::testing::internal::GetCapturedStdout();
    SetFilterResolver(nullptr);
    // The resolver's output is searched for within everything printed during the test, not
    // compared whole.
    EXPECT_NE(printed.find("Resolving two.test ...\nIPv4 address: 192.0.2.10 (<reverse lookup failed>)\n"
                           "IPv6 address: 2001:db8::10 (<reverse lookup failed>)\n"),
              std::string::npos)
        << printed;
    EXPECT_NE(printed.find("Line 1: Can not parse/lookup nowhere.invalid to an IP address at 'nowhere.invalid'\n"),
              std::string::npos);
    EXPECT_NE(printed.find("Line 1: Can not parse/lookup two.test to an IP address at 'two.test'\n"),
              std::string::npos);
}

// Payload primitives on real client hellos (made with OpenSSL) and DNS
// messages (made with dnspython); the expected names, JA3 and JA4 texts come
// from the fixtures' descriptions.
RecordBuilder PayloadRecord(const std::vector<uint8_t> &payload, uint8_t proto, uint16_t srcPort, uint16_t dstPort) {
    // Carries only the generic flow, the IPv4 addresses and the input payload, so the payload
    // decoders see nothing but the given bytes and the protocol and ports.
    RecordBuilder builder;
    builder.Add(EXgenericFlow, Generic(srcPort, dstPort, proto));
    builder.Add(EXipv4Flow, Ipv4(V4(10, 0, 0, 1), V4(10, 0, 0, 2)));
    builder.AddBytes(EXinPayload, payload.data(), payload.size());
    return builder;
}

// Returns -1 when the text does not compile, so callers comparing with 1 or 0 also fail. The
// record is mapped with a flow count of 0.
int PayloadVerdict(const std::string &text, const RecordBuilder &builder) {
    Engine engine = Compile(text);
    if (engine == nullptr) {
        ADD_FAILURE() << "does not compile: " << text;
        return -1;
    }
    Record record(builder);
    return FilterRecord(engine.get(), record.Handle());
}

TEST_F(FilterGrammar, TlsPrimitivesOnRealHellos) {
    int clients = 0;
    for (const HelloFixture &hello : LoadHelloFixtures()) {
        SCOPED_TRACE(hello.name);
        // Identical bytes on TCP and UDP show that the TLS primitives as tested here decide only
        // on the TCP record.
        RecordBuilder tcp = PayloadRecord(hello.bytes, 6, 50000, 443);
        RecordBuilder udp = PayloadRecord(hello.bytes, 17, 50000, 443);
        EXPECT_EQ(PayloadVerdict("payload tls defined", tcp), 1);
        EXPECT_EQ(PayloadVerdict("payload ssl defined", udp), 0);
        // Fixtures other than type 1 get only the check that no JA4 is defined. The counter below
        // counts type 1 fixtures alone.
        if (hello.type != 1) {
            EXPECT_EQ(PayloadVerdict("payload ja4 defined", tcp), 0);
            continue;
        }
        clients++;
        EXPECT_EQ(PayloadVerdict("payload ja3 defined", tcp), 1);
        // The expected JA3 and JA4 texts come from each fixture's own data, so a matching record
        // proves the computed fingerprint equals the fixture's.
        EXPECT_EQ(PayloadVerdict("payload ja3 " + hello.ja3, tcp), 1);
        EXPECT_EQ(PayloadVerdict("payload ja3 0123456789abcdef0123456789abcdef", tcp), 0);
        EXPECT_EQ(PayloadVerdict("payload ja4 " + hello.ja4, tcp), 1);
        // A well-formed JA4 text that differs from the fixture, so the comparison is exact rather
        // than just defined.
        EXPECT_EQ(PayloadVerdict("payload ja4 t13d1516h2_8daaf6152771_02713d6af862", tcp), 0);
        // The same JA4 text on the UDP record does not match, agreeing with "payload ssl defined"
        // giving 0 there.
        EXPECT_EQ(PayloadVerdict("payload ja4 " + hello.ja4, udp), 0);
        // A hello version of 0x0303 is expected to match "1.2", and every other fixture is
        // expected to match "1.0". "1.1" matches none of them.
        std::string version = hello.helloVersion == 0x0303 ? "1.2" : "1.0";
        EXPECT_EQ(PayloadVerdict("payload tls version " + version, tcp), 1);
        EXPECT_EQ(PayloadVerdict("payload tls version 1.1", tcp), 0);
        // Only names of at most 64 characters are tried. A five-character slice from offset 2 must
        // also match, so the SNI test matches a part of the name.
        if (!hello.sni.empty() && hello.sni.size() <= 64) {
            EXPECT_EQ(PayloadVerdict("payload tls sni " + hello.sni, tcp), 1);
            EXPECT_EQ(PayloadVerdict("payload tls sni " + hello.sni.substr(2, 5), tcp), 1);
            EXPECT_EQ(PayloadVerdict("payload tls sni nowhere.test", tcp), 0);
        }
        if (hello.sni.empty()) {
            EXPECT_EQ(PayloadVerdict("payload tls sni example", tcp), 0);
        }
    }
    // At least five type 1 fixtures must have been checked, so an empty or short fixture set
    // cannot pass without effect.
    EXPECT_GE(clients, 5);
}

// ZB_DNS_DATA_DIR comes from the build and names the directory holding the binary DNS messages.
std::vector<uint8_t> DnsFixture(const std::string &name) {
    return ReadFile(std::string(ZB_DNS_DATA_DIR) + "/" + name + ".bin");
}

TEST_F(FilterGrammar, DnsAndRegexPrimitivesOnRealMessages) {
    std::vector<uint8_t> response = DnsFixture("response_a_cname");
    // Source port 53 over UDP is decoded as DNS. The same bytes from port 5353 are not, as the
    // next checks show.
    RecordBuilder udp = PayloadRecord(response, 17, 53, 40000);
    RecordBuilder otherPort = PayloadRecord(response, 17, 5353, 40000);
    EXPECT_EQ(PayloadVerdict("payload dns defined", udp), 1);
    EXPECT_EQ(PayloadVerdict("in payload dns defined", otherPort), 0);
    EXPECT_EQ(PayloadVerdict("payload dns name www.example.com", udp), 1);
    EXPECT_EQ(PayloadVerdict("payload dns name nowhere.example", udp), 0);
    EXPECT_EQ(PayloadVerdict("payload dns address 192.0.2.11", udp), 1);
    // "addr" is accepted as a short form of "address" and also matches an IPv6 answer.
    EXPECT_EQ(PayloadVerdict("payload dns addr 2001:db8::53", udp), 1);
    EXPECT_EQ(PayloadVerdict("payload dns address 192.0.2.12", udp), 0);
    EXPECT_EQ(PayloadVerdict("out payload dns defined", udp), 0);  // no output payload
    // TCP: a two-byte length comes first.
    std::vector<uint8_t> framed = {static_cast<uint8_t>(response.size() >> 8), static_cast<uint8_t>(response.size())};
    framed.insert(framed.end(), response.begin(), response.end());
    // With the prefix and dst port 53, the name is still found over TCP, so the decoder skips the
    // length.
    EXPECT_EQ(PayloadVerdict("payload dns name www.example.com", PayloadRecord(framed, 6, 40000, 53)), 1);
    // A regular expression over the wire bytes: labels are length-prefixed.
    EXPECT_EQ(PayloadVerdict("payload regex 'www.example'", udp), 1);
    EXPECT_EQ(PayloadVerdict("payload regex 'www\\.example'", udp), 0);
    // The trailing "i" makes the match ignore case, and without it the upper-case pattern finds
    // nothing.
    EXPECT_EQ(PayloadVerdict("payload regex 'EXAMPLE' i", udp), 1);
    EXPECT_EQ(PayloadVerdict("payload regex 'EXAMPLE'", udp), 0);
    // Plain content search and "not" combine with "and" on the same payload.
    EXPECT_EQ(PayloadVerdict("payload content example and not payload content nowhere", udp), 1);
}

}  // namespace
}  // namespace zb::test
