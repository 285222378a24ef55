// Tests of the DNS message decoder and the payload summary: real messages
// made by data/make_fixtures.py (dnspython) against the values the script put
// in, and hand-made malformed messages.

#include <gtest/gtest.h>
#include <zembra/dns.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dns/dns_decoder.h"
#include "dns_dump.h"

// This function is defined in the C-compiled dns_c_test.c, and extern "C" keeps its name unmangled
// so the C++ side can call it.
extern "C" size_t dns_c_layout(size_t *out);

namespace {

using Bytes = std::vector<uint8_t>;

const std::string kDataDir = std::string(ZB_TEST_DATA_DIR) + "/data/";

Bytes ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    // A missing file marks the test as failed but still returns an empty vector, which then
    // decodes to a format error.
    EXPECT_TRUE(in) << "cannot read " << path;
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Fixture {
    std::string name;
    std::string expected;
};

// The blocks of expected.txt: "== name" and the lines that follow.
std::vector<Fixture> ReadExpectations() {
    std::ifstream in(kDataDir + "expected.txt");
    std::vector<Fixture> fixtures;
    std::string line;
    while (std::getline(in, line)) {
        // The rfind call with position 0 only asks whether the line starts with "== ". Lines
        // before the first such header are dropped, and each kept line gets back the newline that
        // getline strips, so the text compares directly with DumpMessage's output.
        if (line.rfind("== ", 0) == 0) {
            fixtures.push_back({line.substr(3), ""});
        } else if (!fixtures.empty()) {
            fixtures.back().expected += line + "\n";
        }
    }
    return fixtures;
}

// An output area of exactly `size` bytes on the heap, so that the sanitizers
// see any write past it.
struct Area {
    // The size is the one the decoder is given, which is not always the number of bytes allocated.
    size_t size;
    std::unique_ptr<uint8_t, decltype(&std::free)> block;
};

// The memory is 8-aligned because the decoder refuses misaligned areas. For size 0, 8 bytes are
// allocated while Area.size stays 0, so the decoder still sees an empty area.
Area MakeArea(size_t size) {
    // aligned_alloc wants a size that is a multiple of the alignment.
    return Area{size, {static_cast<uint8_t *>(std::aligned_alloc(8, size ? size : 8)), &std::free}};
}

// The size goes in as the area's capacity and, on success, comes back as the number of bytes used.
// Failure tests check that it stays at the capacity.
int Decode(const Bytes &packet, Area &area, size_t *size) {
    *size = area.size;
    return dns_decode(area.block.get(), size, packet.data(), packet.size());
}

// The decoded message sits at the start of the area, with the arrays and strings it points to
// behind it.
const dnsMessage_t &MessageOf(const Area &area) { return *reinterpret_cast<const dnsMessage_t *>(area.block.get()); }

// This is the area for tests that are not about size limits. The fixtures check that they fit
// within it.
constexpr size_t kLargeArea = 1 << 16;

// ---- Hand-made messages ------------------------------------------------

// PacketBuilder writes DNS wire data field by field.
class PacketBuilder {
   public:
    PacketBuilder &U8(uint8_t v) {
        bytes_.push_back(v);
        return *this;
    }
    // Values are written big-endian, the order of DNS wire data, so U16(0x1234) appends 0x12 and
    // then 0x34.
    PacketBuilder &U16(uint16_t v) { return U8(v >> 8).U8(v & 0xFF); }
    PacketBuilder &U32(uint32_t v) { return U16(v >> 16).U16(v & 0xFFFF); }
    PacketBuilder &Raw(const Bytes &b) {
        bytes_.insert(bytes_.end(), b.begin(), b.end());
        return *this;
    }
    PacketBuilder &Text(const std::string &s) {
        bytes_.insert(bytes_.end(), s.begin(), s.end());
        return *this;
    }
    // Name writes "a.b." as uncompressed labels; "." is the root.
    PacketBuilder &Name(const std::string &name) {
        size_t start = 0;
        // For "a.b." the loop appends 1, 'a', 1, 'b' and then the closing 0. The name "." writes
        // only that 0. Names given here must end with a dot.
        while (start < name.size() && name != ".") {
            size_t dot = name.find('.', start);
            U8(static_cast<uint8_t>(dot - start)).Text(name.substr(start, dot - start));
            start = dot + 1;
        }
        return U8(0);
    }
    // The top two bits set mark a compression pointer, and the offset counts from the start of the
    // message. For example, Pointer(12) writes C0 0C, the first byte after the header.
    PacketBuilder &Pointer(uint16_t offset) { return U16(0xC000 | offset); }
    // The id is 0x4242. The default flags 0x8180 mean a response with recursion desired and
    // available and rcode 0.
    PacketBuilder &Header(uint16_t qd, uint16_t an, uint16_t ns, uint16_t ar, uint16_t flags = 0x8180) {
        return U16(0x4242).U16(flags).U16(qd).U16(an).U16(ns).U16(ar);
    }
    // Record writes owner name, type, class, ttl, the data length and data.
    PacketBuilder &Record(const std::string &name, uint16_t type, const Bytes &data, uint16_t dclass = 1,
                          uint32_t ttl = 60) {
        return Name(name).U16(type).U16(dclass).U32(ttl).U16(static_cast<uint16_t>(data.size())).Raw(data);
    }
    // The root owner name (a single 0) comes first, then type 41. The UDP size goes in the class
    // field, and the extended rcode, version and flags go in the ttl.
    PacketBuilder &Opt(uint32_t ttl, const Bytes &data, uint16_t udp = 1232) {
        return U8(0).U16(41).U16(udp).U32(ttl).U16(static_cast<uint16_t>(data.size())).Raw(data);
    }
    size_t Size() const { return bytes_.size(); }
    Bytes Build() const { return bytes_; }

   private:
    Bytes bytes_;
};

Bytes Data(std::initializer_list<uint8_t> bytes) { return Bytes(bytes); }

Bytes DataOf(const PacketBuilder &builder) { return builder.Build(); }

// A response with one answer of `type` and `data`.
Bytes OneAnswer(uint16_t type, const Bytes &data) {
    // The owner is "x." with class IN and ttl 60, behind a header that announces one answer and no
    // question.
    return PacketBuilder().Header(0, 1, 0, 0).Record("x.", type, data).Build();
}

// LOC data with the given raw fields.
Bytes Loc(uint8_t version, uint8_t size, uint32_t latitude, uint32_t longitude, uint32_t altitude = 10000000) {
    // Each size and precision byte is a mantissa in the high nibble and a power of ten in the low
    // nibble, in centimetres. So 0x12 is 100, 0x16 is 1000000 and 0x13 is 1000, the values
    // LocAnglesAtTheLimits expects. The decoder subtracts 10000000 from the altitude, so the
    // default is altitude 0.
    return DataOf(PacketBuilder().U8(version).U8(size).U8(0x16).U8(0x13).U32(latitude).U32(longitude).U32(altitude));
}

Bytes Gpos(const std::string &longitude, const std::string &latitude, const std::string &altitude) {
    PacketBuilder b;
    // GPOS data is three character strings, each a length byte followed by its text, in the order
    // longitude, latitude, altitude.
    for (const auto *s : {&longitude, &latitude, &altitude}) b.U8(static_cast<uint8_t>(s->size())).Text(*s);
    return b.Build();
}

// A chain of `pointers` compression pointers, each pointing at the next, the
// last at the name "end.". The question name is the first pointer.
Bytes PointerChain(int pointers) {
    PacketBuilder b;
    b.Header(1, 0, 0, 0, 0x0100);
    const size_t question = b.Size();
    // Here chain = 12 + 6 = 18. With 3 pointers, the question's pointer at 12 leads to 18, that
    // one to 20, and the one at 20 to 22, where "end." begins.
    const size_t chain = question + 2 + 4;  // question: pointer, type, class
    b.Pointer(static_cast<uint16_t>(chain)).U16(1).U16(1);
    for (int i = 1; i < pointers; i++) b.Pointer(static_cast<uint16_t>(chain + 2 * i));
    b.Name("end.");
    return b.Build();
}

// A LOC angle is an unsigned count of thousandths of an arc second, offset so that 2^31 is the
// equator or the prime meridian.
constexpr uint32_t kEquator = 1u << 31;

struct DecodeCase {
    const char *name;
    Bytes packet;
    int result;
};

std::string CaseName(const testing::TestParamInfo<DecodeCase> &info) { return info.param.name; }

class DecodeResultTest : public testing::TestWithParam<DecodeCase> {};

// Every case below runs with a 64 KiB area. For any result other than DNS_OKAY, the size must come
// back unchanged.
TEST_P(DecodeResultTest, GivesTheResultAndKeepsTheSizeOnFailure) {
    const DecodeCase &c = GetParam();
    Area area = MakeArea(kLargeArea);
    size_t size = 0;
    EXPECT_EQ(Decode(c.packet, area, &size), c.result);
    if (c.result != DNS_OKAY) {
        EXPECT_EQ(size, kLargeArea);
    }
}

// This is TXT data of two character strings, "ab" and "cd", each behind its length byte.
const Bytes kTwoStringTxt = DataOf(PacketBuilder().U8(2).Text("ab").U8(2).Text("cd"));

// The list marks boundaries. Twelve bytes is the smallest message. Labels may be up to 63 bytes
// long, while lengths 0x40 to 0xBF are refused. A chain of 255 pointers is followed but not one of
// 256, and pointers may point forward. Each LOC size nibble must be at most 9, and angles must
// stay within 90 and 180 degrees of 2^31. GPOS strings may be up to 71 bytes. In
// PointerPastTheEnd, the packet is 12 + 2 + 4 = 18 bytes, so offset 18 is its end.
INSTANTIATE_TEST_SUITE_P(
    Messages, DecodeResultTest,
    testing::Values(
        DecodeCase{"Empty", {}, DNS_FORMAT_ERROR}, DecodeCase{"ElevenBytes", Bytes(11, 0), DNS_FORMAT_ERROR},
        DecodeCase{"HeaderOnly", Bytes(12, 0), DNS_OKAY},
        DecodeCase{"QuestionMissing", PacketBuilder().Header(1, 0, 0, 0).Build(), DNS_FORMAT_ERROR},
        DecodeCase{"QuestionWithoutClass", PacketBuilder().Header(1, 0, 0, 0).Name("a.").U16(1).Build(),
                   DNS_FORMAT_ERROR},
        DecodeCase{"QuestionOfTypeOpt", PacketBuilder().Header(1, 0, 0, 0).Name("a.").U16(41).U16(1).Build(),
                   DNS_FORMAT_ERROR},
        DecodeCase{"Label0x40",
                   PacketBuilder().Header(1, 0, 0, 0).U8(0x40).Text(std::string(64, 'a')).U8(0).U32(0x10001).Build(),
                   DNS_FORMAT_ERROR},
        DecodeCase{"Label0x80", PacketBuilder().Header(1, 0, 0, 0).U8(0x80).U8(0).U32(0x10001).Build(),
                   DNS_FORMAT_ERROR},
        DecodeCase{"Label0xBF", PacketBuilder().Header(1, 0, 0, 0).U8(0xBF).U8(0).U32(0x10001).Build(),
                   DNS_FORMAT_ERROR},
        DecodeCase{"Label63",
                   PacketBuilder().Header(1, 0, 0, 0).U8(63).Text(std::string(63, 'a')).U8(0).U32(0x10001).Build(),
                   DNS_OKAY},
        DecodeCase{"LabelPastTheEnd", PacketBuilder().Header(1, 0, 0, 0).U8(5).Text("abc").Build(), DNS_FORMAT_ERROR},
        DecodeCase{"LabelWithoutTerminator", PacketBuilder().Header(1, 0, 0, 0).U8(3).Text("abc").Build(),
                   DNS_FORMAT_ERROR},
        DecodeCase{"PointerCutInHalf", PacketBuilder().Header(1, 0, 0, 0).U8(0xC0).Build(), DNS_FORMAT_ERROR},
        DecodeCase{"PointerPastTheEnd", PacketBuilder().Header(1, 0, 0, 0).Pointer(18).U32(0x10001).Build(),
                   DNS_FORMAT_ERROR},
        DecodeCase{"PointerToItself", PacketBuilder().Header(1, 0, 0, 0).Pointer(12).U32(0x10001).Build(),
                   DNS_FORMAT_ERROR},
        DecodeCase{"PointerLoopOfTwo",
                   PacketBuilder().Header(1, 0, 0, 0).U8(1).Text("a").Pointer(16).Pointer(12).U32(0x10001).Build(),
                   DNS_FORMAT_ERROR},
        DecodeCase{"PointerForward", PacketBuilder().Header(1, 0, 0, 0).Pointer(18).U32(0x10001).Name("later.").Build(),
                   DNS_OKAY},
        DecodeCase{"PointerToRoot", PacketBuilder().Header(1, 0, 0, 0).Pointer(18).U32(0x10001).U8(0).Build(),
                   DNS_OKAY},
        DecodeCase{"PointerChainOf255", PointerChain(255), DNS_OKAY},
        DecodeCase{"PointerChainOf256", PointerChain(256), DNS_FORMAT_ERROR},
        DecodeCase{"RecordHeaderCut", PacketBuilder().Header(0, 1, 0, 0).Name("x.").U16(1).U16(1).U32(60).U8(0).Build(),
                   DNS_FORMAT_ERROR},
        DecodeCase{"RecordDataPastTheEnd",
                   PacketBuilder().Header(0, 1, 0, 0).Name("x.").U16(1).U16(1).U32(60).U16(4).U8(1).U8(2).U8(3).Build(),
                   DNS_FORMAT_ERROR},
        DecodeCase{"SecondRecordMissing",
                   PacketBuilder().Header(0, 2, 0, 0).Record("x.", 1, Data({1, 2, 3, 4})).Build(), DNS_FORMAT_ERROR},
        DecodeCase{"AWithFiveBytes", OneAnswer(1, Data({1, 2, 3, 4, 5})), DNS_FORMAT_ERROR},
        DecodeCase{"AWithThreeBytes", OneAnswer(1, Data({1, 2, 3})), DNS_FORMAT_ERROR},
        DecodeCase{"AaaaWithFifteenBytes", OneAnswer(28, Bytes(15, 0)), DNS_FORMAT_ERROR},
        DecodeCase{"CnameRunningPastItsData",
                   PacketBuilder().Header(0, 1, 0, 0).Name("x.").U16(5).U16(1).U32(60).U16(3).Name("abc.").Build(),
                   DNS_FORMAT_ERROR},
        DecodeCase{"CnameWithTrailingBytes", OneAnswer(5, DataOf(PacketBuilder().Name("a.").U8(0xFF).U8(0xFF))),
                   DNS_OKAY},
        DecodeCase{"SoaWithNineteenBytes", OneAnswer(6, DataOf(PacketBuilder().U8(0).U8(0).Raw(Bytes(17, 0)))),
                   DNS_FORMAT_ERROR},
        DecodeCase{"SoaNumbersCut", OneAnswer(6, DataOf(PacketBuilder().Name("ns.a.").Name("h.a.").Raw(Bytes(16, 0)))),
                   DNS_FORMAT_ERROR},
        DecodeCase{"MxWithTwoBytes", OneAnswer(15, Data({0, 10})), DNS_FORMAT_ERROR},
        DecodeCase{"NullMx", OneAnswer(15, Data({0, 0, 0})), DNS_OKAY},
        DecodeCase{"SrvWithSixBytes", OneAnswer(33, Data({0, 1, 0, 2, 0, 3})), DNS_FORMAT_ERROR},
        DecodeCase{"NaptrWithThreeBytes", OneAnswer(35, Data({0, 1, 0})), DNS_FORMAT_ERROR},
        DecodeCase{"NaptrStringPastItsData", OneAnswer(35, Data({0, 1, 0, 2, 1, 'U', 9, 'E'})), DNS_FORMAT_ERROR},
        DecodeCase{"HinfoWithoutOs", OneAnswer(13, Data({3, 'x', '8', '6'})), DNS_FORMAT_ERROR},
        DecodeCase{"TxtStringPastItsData", OneAnswer(16, Data({2, 'a', 'b', 3, 'c'})), DNS_FORMAT_ERROR},
        DecodeCase{"WksWithFourBytes", OneAnswer(11, Data({192, 0, 2, 1})), DNS_FORMAT_ERROR},
        DecodeCase{"LocWithFifteenBytes", OneAnswer(29, Bytes(15, 0)), DNS_FORMAT_ERROR},
        DecodeCase{"LocVersion1", OneAnswer(29, Loc(1, 0x12, kEquator, kEquator)), DNS_FORMAT_ERROR},
        DecodeCase{"LocMantissa10", OneAnswer(29, Loc(0, 0xA2, kEquator, kEquator)), DNS_FORMAT_ERROR},
        DecodeCase{"LocExponent10", OneAnswer(29, Loc(0, 0x1A, kEquator, kEquator)), DNS_FORMAT_ERROR},
        DecodeCase{"LocLargestPrecision", OneAnswer(29, Loc(0, 0x99, kEquator, kEquator)), DNS_OKAY},
        DecodeCase{"LocLatitudeAboveNorthPole", OneAnswer(29, Loc(0, 0x12, kEquator + 324000001, kEquator)),
                   DNS_FORMAT_ERROR},
        DecodeCase{"LocLatitudeBelowSouthPole", OneAnswer(29, Loc(0, 0x12, kEquator - 324000001, kEquator)),
                   DNS_FORMAT_ERROR},
        DecodeCase{"LocLongitudePastEast", OneAnswer(29, Loc(0, 0x12, kEquator, kEquator + 648000001)),
                   DNS_FORMAT_ERROR},
        DecodeCase{"LocLongitudePastWest", OneAnswer(29, Loc(0, 0x12, kEquator, kEquator - 648000001)),
                   DNS_FORMAT_ERROR},
        DecodeCase{"LocRawZero", OneAnswer(29, Loc(0, 0x12, 0, 0)), DNS_FORMAT_ERROR},
        DecodeCase{"GposString72Bytes", OneAnswer(27, Gpos(std::string(72, '1'), "1", "1")), DNS_FORMAT_ERROR},
        DecodeCase{"GposString71Bytes", OneAnswer(27, Gpos("1." + std::string(69, '0'), "1", "1")), DNS_OKAY},
        DecodeCase{"GposLongitude1e70", OneAnswer(27, Gpos("1" + std::string(70, '0'), "1", "1")), DNS_FORMAT_ERROR},
        DecodeCase{"GposOutOfDoubleRange", OneAnswer(27, Gpos("1e999", "1", "1")), DNS_FORMAT_ERROR},
        DecodeCase{"GposUnderflow", OneAnswer(27, Gpos("1", "1e-400", "1")), DNS_FORMAT_ERROR},
        // Whole degrees are kept in 32 bits: the only angles refused are
        // those that do not fit, however far beyond a pole.
        DecodeCase{"GposLongitude181", OneAnswer(27, Gpos("181", "1", "1")), DNS_OKAY},
        DecodeCase{"GposLatitudeMinus91", OneAnswer(27, Gpos("1", "-91", "1")), DNS_OKAY},
        DecodeCase{"GposLongitudeBelow2To32", OneAnswer(27, Gpos("-4294967295.9", "1", "1")), DNS_OKAY},
        DecodeCase{"GposLongitude2To32", OneAnswer(27, Gpos("-4294967296", "1", "1")), DNS_FORMAT_ERROR},
        DecodeCase{"GposLatitude2To32", OneAnswer(27, Gpos("1", "4294967296", "1")), DNS_FORMAT_ERROR},
        DecodeCase{"GposInfinity", OneAnswer(27, Gpos("inf", "1", "1")), DNS_FORMAT_ERROR},
        DecodeCase{"GposNotANumber", OneAnswer(27, Gpos("nan", "1", "1")), DNS_FORMAT_ERROR},
        DecodeCase{"GposLatitudeNotANumber", OneAnswer(27, Gpos("1", "-nan", "1")), DNS_FORMAT_ERROR},
        // The altitude is a double: whatever it reads as is kept.
        DecodeCase{"GposAltitudeInfinite", OneAnswer(27, Gpos("1", "1", "-inf")), DNS_OKAY},
        // Only the update classes ANY (255) and NONE (254) make empty data
        // an RRset without data; other classes need the type's data.
        DecodeCase{"EmptyAOfClassIn", OneAnswer(1, {}), DNS_FORMAT_ERROR},
        DecodeCase{"EmptyCnameOfClass253", PacketBuilder().Header(0, 1, 0, 0).Record("x.", 5, {}, 253).Build(),
                   DNS_FORMAT_ERROR},
        DecodeCase{"ShortAOfClassAny", PacketBuilder().Header(0, 1, 0, 0).Record("x.", 1, Data({1, 2, 3}), 255).Build(),
                   DNS_FORMAT_ERROR},
        DecodeCase{"CnamePastItsDataOfClassNone",
                   PacketBuilder().Header(0, 1, 0, 0).Record("x.", 5, Data({3, 'a'}), 254).Build(), DNS_FORMAT_ERROR},
        DecodeCase{"GposMissingAltitude", OneAnswer(27, DataOf(PacketBuilder().U8(1).Text("1").U8(1).Text("1"))),
                   DNS_FORMAT_ERROR},
        DecodeCase{"TwoOptRecords", PacketBuilder().Header(0, 0, 0, 2).Opt(0, {}).Opt(0, {}).Build(), DNS_FORMAT_ERROR},
        DecodeCase{"OptInAnswerAndAdditional", PacketBuilder().Header(0, 1, 0, 1).Opt(0, {}).Opt(0, {}).Build(),
                   DNS_FORMAT_ERROR},
        DecodeCase{"OptVersion1", PacketBuilder().Header(0, 0, 0, 1).Opt(0x00010000, {}).Build(), DNS_FORMAT_ERROR},
        DecodeCase{"OptOptionPastItsData",
                   PacketBuilder().Header(0, 0, 0, 1).Opt(0, Data({0, 10, 0, 8, 1, 2, 3, 4})).Build(),
                   DNS_FORMAT_ERROR},
        DecodeCase{"OptOptionHeaderCut", PacketBuilder().Header(0, 0, 0, 1).Opt(0, Data({0, 10, 0})).Build(),
                   DNS_FORMAT_ERROR},
        DecodeCase{"OptNsidOfOddLength",
                   PacketBuilder().Header(0, 0, 0, 1).Opt(0, Data({0, 3, 0, 3, 'n', 's', '1'})).Build(), DNS_OKAY}),
    CaseName);

// ---- Real messages -----------------------------------------------------

TEST(DnsFixtures, DecodeToWhatTheScriptPutIn) {
    // Each block of expected.txt names a .bin fixture. Decoding it must succeed, leave used at 0
    // (only the payload summary sets it) and dump exactly to the block's text.
    const auto fixtures = ReadExpectations();
    ASSERT_FALSE(fixtures.empty());
    for (const auto &fixture : fixtures) {
        SCOPED_TRACE(fixture.name);
        const Bytes packet = ReadFile(kDataDir + fixture.name + ".bin");
        Area area = MakeArea(kLargeArea);
        size_t size = 0;
        ASSERT_EQ(Decode(packet, area, &size), DNS_OKAY);
        // A size above the bare message means each fixture adds arrays or strings behind the
        // header.
        EXPECT_GT(size, sizeof(dnsMessage_t));
        EXPECT_LE(size, kLargeArea);
        EXPECT_EQ(MessageOf(area).used, 0u);
        EXPECT_EQ(zb_test::DumpMessage(MessageOf(area)), fixture.expected);
    }
}

// Every text of the tree lies inside the used part of the area.
TEST(DnsFixtures, NamesLieInsideTheUsedArea) {
    for (const auto &fixture : ReadExpectations()) {
        SCOPED_TRACE(fixture.name);
        const Bytes packet = ReadFile(kDataDir + fixture.name + ".bin");
        Area area = MakeArea(kLargeArea);
        size_t size = 0;
        ASSERT_EQ(Decode(packet, area, &size), DNS_OKAY);
        const dnsMessage_t &m = MessageOf(area);
        const auto *begin = reinterpret_cast<const char *>(area.block.get());
        // A text counts as inside when it starts in the area and its closing NUL lies before begin
        // + size, the end of the used part.
        auto inside = [&](const char *text) { return text >= begin && text + std::strlen(text) < begin + size; };
        for (uint64_t i = 0; i < m.qdcount; i++) EXPECT_TRUE(inside(m.questions[i].name));
        for (const auto &[records, count] : {std::pair{m.answers, m.ancount}, std::pair{m.nameservers, m.nscount},
                                             std::pair{m.additional, m.arcount}}) {
            for (uint64_t i = 0; i < count; i++) EXPECT_TRUE(inside(records[i].name));
        }
    }
}

// Any smaller area fails cleanly with NO_MEMORY and leaves the size alone;
// the area rounded up to 8 bytes is enough.
TEST(DnsFixtures, EveryTooSmallAreaGivesNoMemory) {
    for (const auto &fixture : ReadExpectations()) {
        SCOPED_TRACE(fixture.name);
        const Bytes packet = ReadFile(kDataDir + fixture.name + ".bin");
        Area large = MakeArea(kLargeArea);
        size_t needed = 0;
        ASSERT_EQ(Decode(packet, large, &needed), DNS_OKAY);
        // The needed size is rounded up to a multiple of 8, so 121 gives 128. Every multiple of 8
        // below that must fail.
        const size_t enough = (needed + 7) & ~size_t{7};
        // Only multiples of 8 are tried, because MakeArea allocates with aligned_alloc at
        // alignment 8.
        for (size_t bytes = 0; bytes < enough; bytes += 8) {
            Area area = MakeArea(bytes);
            size_t size = 0;
            ASSERT_EQ(Decode(packet, area, &size), DNS_NO_MEMORY) << bytes;
            ASSERT_EQ(size, bytes);
        }
        Area area = MakeArea(enough);
        size_t size = 0;
        ASSERT_EQ(Decode(packet, area, &size), DNS_OKAY);
        // The area may be up to 7 bytes larger than needed, and size must report the bytes used,
        // not the capacity.
        EXPECT_EQ(size, needed);
        EXPECT_EQ(zb_test::DumpMessage(MessageOf(area)), fixture.expected);
    }
}

// Every byte of a fixture belongs to a record that the counts announce, so
// every shorter prefix is malformed.
TEST(DnsFixtures, EveryTruncationGivesFormatError) {
    for (const auto &fixture : ReadExpectations()) {
        SCOPED_TRACE(fixture.name);
        const Bytes packet = ReadFile(kDataDir + fixture.name + ".bin");
        // Every prefix, from empty up to one byte short, must be refused, since the header counts
        // then announce more than the bytes hold.
        for (size_t length = 0; length < packet.size(); length++) {
            Bytes prefix(packet.begin(), packet.begin() + static_cast<ptrdiff_t>(length));
            Area area = MakeArea(kLargeArea);
            size_t size = 0;
            ASSERT_EQ(Decode(prefix, area, &size), DNS_FORMAT_ERROR) << length;
            ASSERT_EQ(size, kLargeArea);
        }
    }
}

TEST(DnsFixtures, PayloadDecodeGivesTheSameTreeAndTheUsedSize) {
    for (const auto &fixture : ReadExpectations()) {
        SCOPED_TRACE(fixture.name);
        const Bytes packet = ReadFile(kDataDir + fixture.name + ".bin");
        Area large = MakeArea(kLargeArea);
        size_t needed = 0;
        ASSERT_EQ(Decode(packet, large, &needed), DNS_OKAY);
        // dnsPayloadDecode allocates the message itself and is released with std::free. Its used
        // field must equal what dns_decode reported for the same packet.
        std::unique_ptr<dnsMessage_t, decltype(&std::free)> message(
            dnsPayloadDecode(packet.data(), static_cast<uint32_t>(packet.size())), &std::free);
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(message->used, needed);
        EXPECT_EQ(zb_test::DumpMessage(*message), fixture.expected);
    }
}

// ---- Single fields -----------------------------------------------------

class DnsDecode : public testing::Test {
   protected:
    // The packet is decoded into the test's own area and the bytes used are stored in used_. The
    // returned reference lives as long as area_, that is, for the whole test.
    const dnsMessage_t &DecodeOk(const Bytes &packet) {
        size_t size = 0;
        EXPECT_EQ(Decode(packet, area_, &size), DNS_OKAY);
        used_ = size;
        return MessageOf(area_);
    }
    Area area_ = MakeArea(kLargeArea);
    size_t used_ = 0;
};

TEST_F(DnsDecode, HeaderOnlyGivesAMessageWithoutArrays) {
    // Flags 0x7FFF set every bit except QR, so query is true, opcode and rcode are 15 and all
    // seven single-bit flags are set. With no counts, the decoder writes only the message and
    // leaves all four arrays null.
    const dnsMessage_t &m = DecodeOk(Bytes{0xAB, 0xCD, 0x7F, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(used_, sizeof(dnsMessage_t));
    EXPECT_EQ(m.id, 0xABCDu);
    EXPECT_TRUE(m.query);
    EXPECT_EQ(m.opcode, 15u);
    EXPECT_TRUE(m.aa && m.tc && m.rd && m.ra && m.z && m.ad && m.cd);
    EXPECT_EQ(m.rcode, 15u);
    EXPECT_EQ(m.questions, nullptr);
    EXPECT_EQ(m.answers, nullptr);
    EXPECT_EQ(m.nameservers, nullptr);
    EXPECT_EQ(m.additional, nullptr);
}

TEST_F(DnsDecode, NamesEndWithTheRootDot) {
    // Each U32 writes type and class together, so 0x00020001 is type 2, class 1. Names come out
    // with their final dot, and the root is ".".
    const dnsMessage_t &m = DecodeOk(PacketBuilder()
                                         .Header(3, 0, 0, 0)
                                         .Name(".")
                                         .U32(0x00020001)
                                         .Name("mail.corp.net.")
                                         .U32(0x00010001)
                                         .U8(3)
                                         .Text("www")
                                         .Pointer(12 + 5)  // behind the root question: "mail.corp.net."
                                         .U32(0x00010001)
                                         .Build());
    EXPECT_STREQ(m.questions[0].name, ".");
    EXPECT_EQ(m.questions[0].type, 2u);
    EXPECT_STREQ(m.questions[1].name, "mail.corp.net.");
    EXPECT_STREQ(m.questions[2].name, "www.mail.corp.net.");
}

TEST_F(DnsDecode, LabelBytesAreCopiedAsTheyAre) {
    // Label bytes are neither escaped nor checked. A dot, 0xFF and a space inside one 4-byte label
    // come out raw, so the text alone does not show where labels end.
    const dnsMessage_t &m =
        DecodeOk(PacketBuilder().Header(1, 0, 0, 0).U8(4).Text(std::string("a.\xff ", 4)).U8(0).U32(0x10001).Build());
    EXPECT_STREQ(m.questions[0].name, "a.\xff .");
}

TEST_F(DnsDecode, TxtStringsAreJoined) {
    // The strings "ab" and "cd" are joined with no separator, and the length counts only their
    // text bytes.
    const dnsMessage_t &m = DecodeOk(OneAnswer(16, kTwoStringTxt));
    EXPECT_EQ(m.answers[0].rdata.txt.length, 4u);
    EXPECT_STREQ(m.answers[0].rdata.txt.text, "abcd");
}

TEST_F(DnsDecode, EmptyTxtDataIsAnEmptyText) {
    // Even with no strings, text points at an empty string rather than being null.
    const dnsMessage_t &m = DecodeOk(OneAnswer(16, {}));
    EXPECT_EQ(m.answers[0].rdata.txt.length, 0u);
    EXPECT_STREQ(m.answers[0].rdata.txt.text, "");
}

// The top byte of the OPT ttl is the extended rcode, shifted above the header's 4 bits. Extended 1
// with header 7 gives 1 << 4 | 7 = 23, and extended 255 with header 15 gives 4095.
TEST_F(DnsDecode, ExtendedRcodeIsOredAboveTheHeaderRcode) {
    const struct {
        const char *name;
        uint16_t flags;
        uint32_t ttl;
        uint32_t rcode;
    } cases[] = {
        {"ext 1, header 0", 0x8000, 0x01000000, 16},
        {"ext 1, header 7", 0x8007, 0x01000000, 23},
        {"ext 255, header 15", 0x800F, 0xFF000000, 4095},
        {"ext 0, header 3", 0x8003, 0, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new packet decodes into the same area on each pass, so m refers only to the current
        // case.
        const dnsMessage_t &m = DecodeOk(PacketBuilder().Header(0, 0, 0, 1, c.flags).Opt(c.ttl, {}).Build());
        EXPECT_EQ(m.rcode, c.rcode);
    }
}

TEST_F(DnsDecode, OptFlagsAndOptions) {
    // The ttl 0x0000FFFF sets DO and all 15 z bits with extended rcode and version 0. The record's
    // own ttl then reads 0, and the class 65535 becomes the UDP size. The options are code 3 with
    // the 2 bytes "ab", then code 12 with no data, whose data pointer must stay null.
    const dnsMessage_t &m = DecodeOk(
        PacketBuilder().Header(0, 0, 0, 1).Opt(0x0000FFFF, Data({0, 3, 0, 2, 'a', 'b', 0, 12, 0, 0}), 65535).Build());
    const auto &opt = m.additional[0].rdata.opt;
    EXPECT_EQ(m.additional[0].dclass, 65535u);
    EXPECT_EQ(m.additional[0].ttl, 0u);
    EXPECT_EQ(opt.udpPayload, 65535u);
    EXPECT_TRUE(opt.dnssecOk);
    EXPECT_EQ(opt.z, 0x7FFFu);
    ASSERT_EQ(opt.optionCount, 2u);
    EXPECT_EQ(opt.options[0].code, 3u);
    ASSERT_EQ(opt.options[0].length, 2u);
    EXPECT_EQ(std::memcmp(opt.options[0].data, "ab", 2), 0);
    EXPECT_EQ(opt.options[1].code, 12u);
    EXPECT_EQ(opt.options[1].length, 0u);
    EXPECT_EQ(opt.options[1].data, nullptr);
    // The option array and each option's data start on 8-byte boundaries inside the area.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(opt.options) % 8, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(opt.options[0].data) % 8, 0u);
}

// The limits are 324000000 = 90 * 3600 * 1000 for latitude and 648000000 = 180 * 3600 * 1000 for
// longitude. So kEquator + 3599999 is 59 minutes 59.999 seconds east, and kEquator - 1 is one
// thousandth of a second south or west.
TEST_F(DnsDecode, LocAnglesAtTheLimits) {
    const struct {
        const char *name;
        uint32_t latitude, longitude;
        dnsAngle_t lat;
        bool north;
        dnsAngle_t lon;
        bool west;
    } cases[] = {
        {"equator", kEquator, kEquator, {0, 0, 0, 0}, true, {0, 0, 0, 0}, false},
        {"north pole, 180 east",
         kEquator + 324000000,
         kEquator + 648000000,
         {90, 0, 0, 0},
         true,
         {180, 0, 0, 0},
         false},
        {"south pole, 180 west",
         kEquator - 324000000,
         kEquator - 648000000,
         {90, 0, 0, 0},
         false,
         {180, 0, 0, 0},
         true},
        {"one thousandth south", kEquator - 1, kEquator - 1, {0, 0, 0, 1}, false, {0, 0, 0, 1}, true},
        {"59.999 seconds", kEquator + 59999, kEquator + 3599999, {0, 0, 59, 999}, true, {0, 59, 59, 999}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case uses size byte 0x12 and raw altitude 0, so the size, precision and altitude
        // expectations below are the same for all of them.
        const auto &loc = DecodeOk(OneAnswer(29, Loc(0, 0x12, c.latitude, c.longitude, 0))).answers[0].rdata.loc;
        EXPECT_EQ(loc.north, c.north);
        EXPECT_EQ(loc.west, c.west);
        EXPECT_EQ(std::memcmp(&loc.latitude, &c.lat, sizeof c.lat), 0)
            << loc.latitude.degrees << " " << loc.latitude.minutes << " " << loc.latitude.seconds;
        EXPECT_EQ(std::memcmp(&loc.longitude, &c.lon, sizeof c.lon), 0);
        // Raw altitude 0 lies 10000000 below the zero point.
        EXPECT_EQ(loc.altitude, -10000000);
        EXPECT_EQ(loc.size, 100u);
        EXPECT_EQ(loc.horizPrecision, 1000000u);
        EXPECT_EQ(loc.vertPrecision, 1000u);
    }
}

TEST_F(DnsDecode, WksWithoutBitmap) {
    // Five bytes are an address and a protocol with no bitmap, and the bitmap is then null rather
    // than a pointer to zero bytes.
    const auto &wks = DecodeOk(OneAnswer(11, Data({192, 0, 2, 1, 17}))).answers[0].rdata.wks;
    EXPECT_EQ(wks.protocol, 17u);
    EXPECT_EQ(wks.bitmapLength, 0u);
    EXPECT_EQ(wks.bitmap, nullptr);
}

TEST_F(DnsDecode, GposNumbersReadLikeStrtod) {
    // Each string reads like strtod: leading spaces and a + sign are taken, text after the number
    // is ignored and an empty string reads as 0. So 10.5 becomes 10 degrees 30 minutes. A value
    // that is not negative means east, or north for latitude.
    const auto &gpos = DecodeOk(OneAnswer(27, Gpos("  +10.5xyz", "", "-0"))).answers[0].rdata.gpos;
    EXPECT_FALSE(gpos.west);
    EXPECT_EQ(gpos.longitude.degrees, 10u);
    EXPECT_EQ(gpos.longitude.minutes, 30u);
    EXPECT_TRUE(gpos.north);
    EXPECT_EQ(gpos.latitude.degrees, 0u);
    EXPECT_EQ(gpos.altitude, 0.0);
}

TEST_F(DnsDecode, GposAnglesBeyondThePolesAreKeptAsSent) {
    // The value -4294967295.5 has whole degrees that just fit in 32 bits and becomes 4294967295
    // degrees 30 minutes west. -91.25 becomes 91 degrees 15 minutes south. inf stays as the
    // altitude.
    const auto &gpos = DecodeOk(OneAnswer(27, Gpos("-4294967295.5", "-91.25", "inf"))).answers[0].rdata.gpos;
    EXPECT_TRUE(gpos.west);
    EXPECT_EQ(gpos.longitude.degrees, 4294967295u);
    EXPECT_EQ(gpos.longitude.minutes, 30u);
    EXPECT_FALSE(gpos.north);
    EXPECT_EQ(gpos.latitude.degrees, 91u);
    EXPECT_EQ(gpos.latitude.minutes, 15u);
    EXPECT_TRUE(std::isinf(gpos.altitude));
}

// Prerequisites and deletions of dynamic update name an RRset of any type by
// a record of class ANY or NONE with no data: every type decodes to an empty
// body, texts and names empty (never NULL) and inside the used area, and the
// next record is read as usual.
TEST(DnsUpdate, EveryTypeWithoutDataOfClassAnyOrNone) {
    // Flags 0x2800 set opcode 5 (UPDATE), and the zone section is type 6, class 1. Types run from
    // 1 to 260, covering known and unknown types. The A record of class IN sits in the authority
    // count.
    for (uint16_t dclass : {255, 254}) {
        for (uint16_t type = 1; type <= 260; type++) {
            if (type == 41) continue;  // OPT: the class is its UDP payload size
            SCOPED_TRACE(testing::Message() << "class " << dclass << " type " << type);
            const Bytes packet = PacketBuilder()
                                     .Header(1, 1, 1, 0, 0x2800)
                                     .Name("example.com.")
                                     .U16(6)
                                     .U16(1)
                                     .Record("x.example.com.", type, {}, dclass, 0)
                                     .Record("y.example.com.", 1, Data({192, 0, 2, 1}))
                                     .Build();
            Area area = MakeArea(kLargeArea);
            size_t size = 0;
            ASSERT_EQ(Decode(packet, area, &size), DNS_OKAY);
            const dnsMessage_t &m = MessageOf(area);
            const dnsRecord_t &empty = m.answers[0];
            EXPECT_EQ(empty.type, type);
            EXPECT_EQ(empty.dclass, dclass);
            EXPECT_EQ(empty.ttl, 0u);
            const std::string dump = zb_test::DumpMessage(m);
            // No pointer in the empty body may be null, so the dump must never show (null).
            EXPECT_EQ(dump.find("(null)"), std::string::npos) << dump;
            // This line appears only when the empty record used up exactly its zero data bytes and
            // the next record was read from the right place.
            EXPECT_NE(dump.find("authority name=y.example.com. type=1 class=1 ttl=60 a=192.0.2.1\n"), std::string::npos)
                << dump;
            const auto *begin = reinterpret_cast<const char *>(area.block.get());
            // For type 5 (CNAME), the name pointer is checked directly: it must point into the
            // used area at an empty string.
            if (type == 5) {
                EXPECT_GE(empty.rdata.name, begin);
                EXPECT_LT(empty.rdata.name, begin + size);
                EXPECT_STREQ(empty.rdata.name, "");
            }
        }
    }
}

// A record's data is decoded from that data only, and the next record
// starts behind it.
TEST_F(DnsDecode, TrailingBytesInRecordDataAreSkipped) {
    // The CNAME data is "a." plus C0 FF, which would be a pointer if read as a name. The name ends
    // at "a.", and the second record starts after the declared data length.
    const dnsMessage_t &m = DecodeOk(PacketBuilder()
                                         .Header(0, 2, 0, 0)
                                         .Record("x.", 5, DataOf(PacketBuilder().Name("a.").U8(0xC0).U8(0xFF)))
                                         .Record("y.", 1, Data({10, 0, 0, 1}))
                                         .Build());
    EXPECT_STREQ(m.answers[0].rdata.name, "a.");
    EXPECT_STREQ(m.answers[1].name, "y.");
    EXPECT_EQ(m.answers[1].rdata.a[0], 10);
}

// Names of odd length sit between the arrays, so the arrays stay aligned only if the decoder pads.
// The raw data of the unknown type 65000, the only authority record, must also start on 8 bytes.
TEST_F(DnsDecode, RecordArraysAreAligned) {
    const dnsMessage_t &m = DecodeOk(PacketBuilder()
                                         .Header(1, 1, 1, 1)
                                         .Name("odd.")
                                         .U32(0x10001)
                                         .Record("abc.", 16, Data({1, 'x'}))
                                         .Record("abcde.", 65000, Data({1, 2, 3}))
                                         .Record("a.", 1, Data({1, 2, 3, 4}))
                                         .Build());
    for (const void *p : {static_cast<const void *>(m.questions), static_cast<const void *>(m.answers),
                          static_cast<const void *>(m.nameservers), static_cast<const void *>(m.additional),
                          static_cast<const void *>(m.nameservers[0].rdata.raw.data)}) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
    }
}

// Offset 4 from an 8-aligned block is misaligned. A misaligned area, a null area or a null size
// gives NO_MEMORY and leaves size alone, while a null packet gives a format error. The same
// 12-byte header then decodes in the aligned block.
TEST(DnsDecodeArea, MisalignedOrMissingAreaGivesNoMemory) {
    const Bytes header(12, 0);
    alignas(8) uint8_t block[sizeof(dnsMessage_t) + 8];
    size_t size = sizeof(dnsMessage_t);
    EXPECT_EQ(dns_decode(block + 4, &size, header.data(), header.size()), DNS_NO_MEMORY);
    EXPECT_EQ(size, sizeof(dnsMessage_t));
    EXPECT_EQ(dns_decode(nullptr, &size, header.data(), header.size()), DNS_NO_MEMORY);
    EXPECT_EQ(dns_decode(block, nullptr, header.data(), header.size()), DNS_NO_MEMORY);
    EXPECT_EQ(dns_decode(block, &size, nullptr, 12), DNS_FORMAT_ERROR);
    EXPECT_EQ(dns_decode(block, &size, header.data(), header.size()), DNS_OKAY);
}

// The name cursor stops at the area's end: each step of a name (label,
// dot, NUL) is checked against the bytes left.
TEST(DnsDecodeArea, NameTextAtTheAreaEnd) {
    // header, one question "abcdefg." (type, class): message 96, question
    // array 16, name 9 bytes: 121 in all.
    const Bytes packet = PacketBuilder().Header(1, 0, 0, 0).Name("abcdefg.").U32(0x10001).Build();
    // With 112 bytes there is room only for the message and the question array, while 120 bytes
    // fall one short of the name's closing NUL. An area of 128 holds the 121 bytes.
    for (size_t bytes : {size_t{112}, size_t{120}}) {
        SCOPED_TRACE(bytes);
        Area area = MakeArea(bytes);
        size_t size = 0;
        EXPECT_EQ(Decode(packet, area, &size), DNS_NO_MEMORY);
    }
    Area area = MakeArea(128);
    size_t size = 0;
    EXPECT_EQ(Decode(packet, area, &size), DNS_OKAY);
    EXPECT_EQ(size, 121u);
}

// The bytes are laid out as 1 'a' 0 at 12..14, 1 'b' at 15..16, the pointer at 17..18 and 0xEE at
// 19. read_domain follows the pointer to build the name but leaves the reader at 19, right behind
// the pointer.
TEST(DnsDecodeSteps, ReadDomainLeavesTheCursorBehindTheFirstPointer) {
    // 12 zero bytes, then "a." at 12, then "b" + pointer to 12 at 15, then 0xEE.
    const Bytes packet = PacketBuilder().Raw(Bytes(12, 0)).Name("a.").U8(1).Text("b").Pointer(12).U8(0xEE).Build();
    Area area = MakeArea(256);
    // The decoder sees the whole packet so that the pointer to 12 can be resolved. The reader in
    // is positioned at 15 through whole.At.
    zb::DnsDecoder decoder(packet, area.block.get(), area.size);
    zb::WireReader whole(packet);
    zb::WireReader in(packet);
    ASSERT_TRUE(whole.At(15, &in));
    char *name = nullptr;
    ASSERT_EQ(decoder.read_domain(in, &name), zb::DnsStatus::kOkay);
    EXPECT_STREQ(name, "b.a.");
    uint8_t next = 0;
    ASSERT_TRUE(in.ReadU8(&next));
    EXPECT_EQ(next, 0xEE);
}

// ---- Payload summary and search ----------------------------------------

// Every test starts with the whole budget of logged decode messages.
class BudgetReset : public testing::EmptyTestEventListener {
    // The budget is reset at the start of each test, so the result does not depend on the order in
    // which tests run.
    void OnTestStart(const testing::TestInfo &) override { zb::dnsLogBudget.Reset(); }
};
// Appending during static initialisation installs the listener before any test starts, and gtest
// owns the listener once it is appended.
[[maybe_unused]] const bool budgetResetInstalled =
    (testing::UnitTest::GetInstance()->listeners().Append(new BudgetReset), true);

// This returns everything dnsPayloadDecode wrote to stderr and passes the decoded message, or
// null, back through message.
std::string CaptureDecodeLog(const Bytes &payload, dnsMessage_t **message) {
    testing::internal::CaptureStderr();
    *message = dnsPayloadDecode(payload.data(), static_cast<uint32_t>(payload.size()));
    return testing::internal::GetCapturedStderr();
}

// A response with `count` A records, each named by a pointer to the question.
Bytes ManyAnswers(uint16_t count) {
    // Each answer names its owner by pointer 12, the question, and takes 2 + 10 + 4 = 16 wire
    // bytes. The last address byte holds the low byte of i, so answer 24 ends in 24.
    PacketBuilder b;
    b.Header(1, count, 0, 0).Name("many.example.").U16(1).U16(1);
    for (uint16_t i = 0; i < count; i++) {
        b.Pointer(12).U16(1).U16(1).U32(60).U16(4).U8(10).U8(0).U8(static_cast<uint8_t>(i >> 8)).U8(i & 0xFF);
    }
    return b.Build();
}

// Ten bytes cannot hold the 12-byte header. The single logged line gives result code 1 and its
// text, and no message is returned.
TEST(DnsPayload, TenBytesAreLoggedAsFormatError) {
    dnsMessage_t *message = nullptr;
    EXPECT_EQ(CaptureDecodeLog(Bytes(10, 0), &message), "dns_decode() = (1) Format error\n");
    EXPECT_EQ(message, nullptr);
}

// Payloads cut short by the capture fail by the million: the process logs
// the first ones, says that it stops, and logs no more.
TEST(DnsPayload, FailuresStopBeingLoggedAfterTheBudget) {
    std::string log;
    // The loop runs five times past kPayloadMessages. Only that many lines appear, followed by one
    // closing notice.
    for (unsigned i = 0; i < zb::kPayloadMessages + 5; i++) {
        dnsMessage_t *message = nullptr;
        log += CaptureDecodeLog(Bytes(10, 0), &message);
        EXPECT_EQ(message, nullptr);
    }
    std::string expected;
    for (unsigned i = 0; i < zb::kPayloadMessages; i++) expected += "dns_decode() = (1) Format error\n";
    EXPECT_EQ(log, expected + "Further DNS decode errors are not logged\n");
}

TEST(DnsPayload, AreaGrowsUntilTheMessageFits) {
    // 96 + 16 + 14 + 25 * (104 + 14) = 3076 bytes: more than 2048, so the
    // fourth area (4096 bytes) is the first that holds it.
    const Bytes packet = ManyAnswers(25);
    Area large = MakeArea(kLargeArea);
    size_t needed = 0;
    ASSERT_EQ(Decode(packet, large, &needed), DNS_OKAY);
    ASSERT_GT(needed, 2048u);
    ASSERT_LE(needed, 4096u);
    dnsMessage_t *message = nullptr;
    // Growing the area is not logged, so an empty log shows that the fourth area was reached
    // without any error.
    EXPECT_EQ(CaptureDecodeLog(packet, &message), "");
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->used, needed);
    EXPECT_EQ(message->ancount, 25u);
    EXPECT_EQ(message->answers[24].rdata.a[3], 24);
    std::free(message);
}

// With 70 answers the message would need 96 + 16 + 14 + 70 * 118 = 8386 bytes, above 8192.
// dnsPayloadDecode then logs code 3842 instead of growing the area again.
TEST(DnsPayload, MessageNeedingMoreThan8192BytesIsRejected) {
    const Bytes fits = ManyAnswers(60);  // 7206 bytes decoded
    const Bytes tooBig = ManyAnswers(70);
    dnsMessage_t *message = nullptr;
    EXPECT_EQ(CaptureDecodeLog(fits, &message), "");
    ASSERT_NE(message, nullptr);
    EXPECT_LE(message->used, 8192u);
    std::free(message);
    EXPECT_EQ(CaptureDecodeLog(tooBig, &message), "dns_decode() = (3842) possibly malformed packet\n");
    EXPECT_EQ(message, nullptr);
}

// An allocator that fails from its `failAt`-th call on, like malloc does.
int allocations = 0;
int failAt = 0;
// The counter includes the failing call, so failAt 4 lets three areas be allocated and fails the
// fourth. errno is set so that the log can show strerror(ENOMEM).
void *FailingAllocator(size_t size) {
    if (++allocations >= failAt) {
        errno = ENOMEM;
        return nullptr;
    }
    return std::malloc(size);
}

TEST(DnsPayload, AllocationFailureIsLoggedAndNothingLeaks) {
    const struct {
        const char *name;
        int failAt;
        uint16_t answers;
    } cases[] = {
        {"first area", 1, 0},
        {"growth to 1024", 2, 5},
        {"growth to 4096", 4, 25},
    };
    // The cases fail the first allocation, the second (5 answers outgrow the first area) and the
    // fourth (25 answers). allocations must equal failAt, so no allocation may follow a failure.
    // The allocator is reset right after the decode so that later tests use the default.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        allocations = 0;
        failAt = c.failAt;
        zb::SetDnsAreaAllocator(FailingAllocator);
        dnsMessage_t *message = nullptr;
        const std::string log = CaptureDecodeLog(ManyAnswers(c.answers), &message);
        zb::SetDnsAreaAllocator(nullptr);
        EXPECT_EQ(message, nullptr);
        EXPECT_EQ(allocations, c.failAt);
        // The rfind call with position 0 checks only that the log starts with this prefix. The
        // line number that follows it is not compared.
        EXPECT_EQ(log.rfind("malloc() error in dns/dns line ", 0), 0u) << log;
        EXPECT_NE(log.find(": " + std::string(std::strerror(ENOMEM)) + "\n"), std::string::npos) << log;
    }
}

class DnsSearch : public testing::Test {
   protected:
    void SetUp() override {
        const Bytes packet =
            PacketBuilder()
                .Header(2, 2, 1, 2)
                .Name("www.Example.com.")
                .U32(0x10001)
                .Name("mail.corp.net.")
                .U32(0x1C0001)
                .Record("www.example.com.", 5, DataOf(PacketBuilder().Name("web.example.net.")))
                .Record("web.example.net.", 1, Data({192, 0, 2, 10}))
                .Record("example.net.", 1, Data({198, 51, 100, 7}))  // authority
                .Record("ns.example.net.", 28, Data({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x53}))
                .Record("v4.example.net.", 1, Data({203, 0, 113, 255}))
                .Build();
        message_.reset(dnsPayloadDecode(packet.data(), static_cast<uint32_t>(packet.size())));
        ASSERT_NE(message_, nullptr);
    }
    std::unique_ptr<dnsMessage_t, decltype(&std::free)> message_{nullptr, &std::free};
};

// Patterns match as substrings of question names, case-sensitively. The empty pattern matches once
// any question exists, and a null message or pattern gives 0.
TEST_F(DnsSearch, Name) {
    const struct {
        const char *pattern;
        int found;
    } cases[] = {
        {"www.Example.com.", 1},
        {"Example", 1},
        {"com.", 1},
        {"corp.net.", 1},
        {"", 1},
        {"example", 0},  // case-sensitive
        {"net.x", 0},
        {"web", 0},  // answer names are not searched
        {"www.Example.com..", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(dnsSearchName(message_.get(), c.pattern), c.found);
    }
    EXPECT_EQ(dnsSearchName(nullptr, "www"), 0);
    EXPECT_EQ(dnsSearchName(message_.get(), nullptr), 0);
}

TEST_F(DnsSearch, Address) {
    const struct {
        const char *pattern;
        int found;
    } cases[] = {
        {"192.0.2.10", 1},   {"192.0.2.1", 1},                                             // a substring matches
        {"2001:db8::53", 1}, {"db8::", 1},     {"203.0.113.255", 1}, {"198.51.100.7", 0},  // authority section only
        {"192.0.2.100", 0},  {"2001:0db8", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(dnsSearchIP(message_.get(), c.pattern), c.found);
    }
    EXPECT_EQ(dnsSearchIP(nullptr, "1"), 0);
}

// An update names RRsets with records of class ANY and NONE, most of them
// without data: no address of theirs is searched.
TEST(DnsSearchUpdate, RecordsOfTheUpdateClassesHoldNoAddress) {
    const Bytes packet = PacketBuilder()
                             .Header(1, 3, 0, 0, 0x2800)
                             .Name("example.com.")
                             .U16(6)
                             .U16(1)
                             .Record("host.example.com.", 1, {}, 255, 0)
                             .Record("host.example.com.", 28, {}, 254, 0)
                             .Record("host.example.com.", 1, Data({192, 0, 2, 7}), 1, 0)
                             .Build();
    std::unique_ptr<dnsMessage_t, decltype(&std::free)> message(
        dnsPayloadDecode(packet.data(), static_cast<uint32_t>(packet.size())), &std::free);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(dnsSearchIP(message.get(), "0.0.0.0"), 0);
    EXPECT_EQ(dnsSearchIP(message.get(), "::"), 0);
    EXPECT_EQ(dnsSearchIP(message.get(), "192.0.2.7"), 1);
}

TEST(DnsSearchEmpty, MessageWithoutQuestionsOrAnswersMatchesNothing) {
    // A header-only message has no questions or answers, so even the empty pattern finds nothing.
    std::unique_ptr<dnsMessage_t, decltype(&std::free)> message(dnsPayloadDecode(Bytes(12, 0).data(), 12), &std::free);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(dnsSearchName(message.get(), ""), 0);
    EXPECT_EQ(dnsSearchIP(message.get(), ""), 0);
}

// ---- Layout --------------------------------------------------------------

TEST(DnsLayout, SameInCAndCxx) {
    // The values come in the same order as dns_c_layout writes them, and a mismatch is reported by
    // its index.
    const size_t cxx[] = {
        sizeof(dnsMessage_t),
        offsetof(dnsMessage_t, used),
        offsetof(dnsMessage_t, rcode),
        offsetof(dnsMessage_t, qdcount),
        offsetof(dnsMessage_t, additional),
        sizeof(dnsQuestion_t),
        sizeof(dnsRecord_t),
        offsetof(dnsRecord_t, rdata),
        offsetof(dnsRecord_t, rdata.loc.altitude),
        offsetof(dnsRecord_t, rdata.gpos.altitude),
        offsetof(dnsRecord_t, rdata.opt.options),
        sizeof(dnsOption_t),
        sizeof(dnsAngle_t),
        sizeof(dnsCode_t),
    };
    // The C array has room for exactly as many values as the C++ list, and dns_c_layout must
    // report that same count.
    size_t c[std::size(cxx)] = {};
    ASSERT_EQ(dns_c_layout(c), std::size(cxx));
    for (size_t i = 0; i < std::size(cxx); i++) EXPECT_EQ(c[i], cxx[i]) << i;
    EXPECT_EQ(offsetof(dnsMessage_t, used), 0u);  // the payload summary stores the size there
}

}  // namespace
