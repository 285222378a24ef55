// Tests of the TLS hello decoder: real OpenSSL hellos, then the shapes that
// only a broken or hostile peer sends.

#include <gtest/gtest.h>
#include <zembra/ssl.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "common/log_internal.h"
#include "ssl/bytestream.h"
#include "ssl/hello_builder.h"
#include "ssl/hello_fixtures.h"

namespace zb::test {
namespace {

// Frees decoded records through sslFree, so a record is released even when an ASSERT returns early
// from a test.
struct SslDeleter {
    void operator()(ssl_t *ssl) const { sslFree(ssl); }
};
using SslPtr = std::unique_ptr<ssl_t, SslDeleter>;

// The result is null whenever sslProcess rejects the bytes.
SslPtr Process(const Bytes &bytes) { return SslPtr(sslProcess(bytes.data(), bytes.size())); }

// Every test starts with the whole budget of logged hello messages, so that
// each sees the messages of its own hellos.
class BudgetReset : public testing::EmptyTestEventListener {
    // Without this reset, failures logged by earlier tests would use up the budget, and a later
    // test would see no message for its own hello.
    void OnTestStart(const testing::TestInfo &) override { sslLogBudget.Reset(); }
};
// The listener is appended during static initialization, before any test runs; Google Test takes
// ownership of it. The comma expression exists only to give the registration a variable to
// initialize.
[[maybe_unused]] const bool budgetResetInstalled =
    (testing::UnitTest::GetInstance()->listeners().Append(new BudgetReset), true);

// Process with standard error captured into `log`.
SslPtr ProcessLogged(const Bytes &bytes, std::string &log) {
    // Anything the decoder writes to standard error between these two calls ends up in log instead
    // of on the console.
    testing::internal::CaptureStderr();
    SslPtr ssl = Process(bytes);
    log = testing::internal::GetCapturedStderr();
    return ssl;
}

// When count is 0 the pointer is never read, so a record whose list was never allocated still
// compares as an empty vector.
std::vector<uint16_t> List(const uint16_t *values, uint32_t count) {
    return count == 0 ? std::vector<uint16_t>{} : std::vector<uint16_t>(values, values + count);
}

// A logged line "<step>():<line> <text>", the line number left open.
std::string StepMessage(const std::string &step, const std::string &text) {
    // Builds a regex anchored to the whole capture. For example, ("ProcessExtSNI", "x") matches
    // "ProcessExtSNI():412 x" followed by a newline. text is used as a regex unchanged, so a '.'
    // in it matches any character.
    return "^" + step + R"(\(\):\d+ )" + text + "\n$";
}

// At least 10 fixtures must exist, which needs the data script to have been run. Each fixture must
// decode without logging and give back every field it was configured with.
TEST(SslFixtures, RecoversWhatOpenSslWasConfiguredToSend) {
    auto fixtures = LoadHelloFixtures();
    ASSERT_GE(fixtures.size(), 10u) << "run tests/ssl/data/make_hellos.py";
    for (const auto &f : fixtures) {
        SCOPED_TRACE(f.name);
        ASSERT_FALSE(f.bytes.empty());
        std::string log;
        SslPtr ssl = ProcessLogged(f.bytes, log);
        ASSERT_NE(ssl, nullptr);
        EXPECT_EQ(log, "");
        EXPECT_EQ(ssl->type, f.type);
        EXPECT_EQ(ssl->tlsVersion, f.recordVersion);
        EXPECT_EQ(ssl->protocolVersion, f.helloVersion);
        // This check expects "10" only for hello version 0x0301 and "12" for any other fixture
        // version.
        EXPECT_EQ(std::string(ssl->tlsCharVersion, 2), f.helloVersion == 0x0301 ? "10" : "12");
        EXPECT_EQ(ssl->sniName, f.sni);
        EXPECT_EQ(ssl->alpnName, f.alpn);
        EXPECT_EQ(List(ssl->cipherSuites, ssl->numCipher), f.ciphers);
        EXPECT_EQ(List(ssl->extensions, ssl->numExtensions), f.extensions);
        EXPECT_EQ(List(ssl->ellipticCurves, ssl->numEllipticCurves), f.groups);
        EXPECT_EQ(List(ssl->ellipticCurvesPF, ssl->numEllipticCurvesPF), f.pointFormats);
        EXPECT_EQ(List(ssl->signatures, ssl->numSignatures), f.signatures);
    }
}

// A payload cut anywhere inside the record is no hello: the record length no
// longer fits. Under the sanitizers this also proves no read goes past the
// cut.
TEST(SslFixtures, EveryTruncationIsRejected) {
    for (const auto &f : LoadHelloFixtures()) {
        SCOPED_TRACE(f.name);
        // Every strict prefix is tried, from the empty payload up to one byte short of the whole
        // record.
        for (size_t length = 0; length < f.bytes.size(); length++) {
            Bytes cut(f.bytes.begin(), f.bytes.begin() + static_cast<std::ptrdiff_t>(length));
            EXPECT_EQ(Process(cut), nullptr) << "length " << length;
        }
    }
}

// Trailing bytes after the hello (the next records of the flow) do no harm.
TEST(SslFixtures, BytesAfterTheRecordAreIgnored) {
    for (const auto &f : LoadHelloFixtures()) {
        SCOPED_TRACE(f.name);
        Bytes longer = f.bytes;
        // Appends a complete 6-byte record after the hello: type 0x14, version 0x0303, length 1,
        // one byte.
        longer.insert(longer.end(), {0x14, 0x03, 0x03, 0x00, 0x01, 0x01});
        SslPtr ssl = Process(longer);
        ASSERT_NE(ssl, nullptr);
        EXPECT_EQ(List(ssl->extensions, ssl->numExtensions), f.extensions);
    }
}

// Each case changes one header byte of the default 58-byte hello. Byte 0 is the record type, 1-2
// the record version, 3-4 the record length, 5 the handshake type and 6-8 the handshake length.
// None of these rejections may log.
TEST(SslHeader, RejectsWithoutMessage) {
    HelloBuilder good;
    Bytes hello = good.Build();
    struct Case {
        const char *name;
        Bytes bytes;
    };
    auto patched = [&](size_t at, uint8_t value) {
        Bytes copy = hello;
        copy[at] = value;
        return copy;
    };
    std::vector<Case> cases = {
        {"empty", {}},
        {"8 bytes", Bytes(hello.begin(), hello.begin() + 8)},
        {"application data record", patched(0, 23)},
        {"record version 0x0304", patched(2, 0x04)},
        {"record version 0x0001", patched(1, 0x00)},
        {"record length past the end", patched(4, static_cast<uint8_t>(hello[4] + 1))},
        {"handshake length past the end", patched(8, static_cast<uint8_t>(hello[8] + 1))},
        {"certificate message", patched(5, 11)},
        {"hello request", patched(5, 0)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string log;
        EXPECT_EQ(ProcessLogged(c.bytes, log), nullptr);
        EXPECT_EQ(log, "");
    }
    // A null buffer is rejected even when the length claims 100 bytes.
    EXPECT_EQ(sslProcess(nullptr, 100), nullptr);
}

TEST(SslHeader, AcceptsSsl2AndSsl3RecordVersions) {
    // 0x0002 is accepted as a record version as well as 0x0300-0x0303, and tlsVersion keeps the
    // record value unchanged.
    for (uint16_t version : {0x0002, 0x0300, 0x0301, 0x0302, 0x0303}) {
        SCOPED_TRACE(version);
        HelloBuilder b;
        b.recordVersion = version;
        SslPtr ssl = Process(b.Build());
        ASSERT_NE(ssl, nullptr);
        EXPECT_EQ(ssl->tlsVersion, version);
    }
}

// For a client, hello versions 0x0002 through 0x0304 map to their two-character text. A server is
// rejected at 0x0304, at 0x7f1c, and at anything outside the table, and each rejection logs one
// line from the step that matches the handshake type.
TEST(SslHello, VersionTable) {
    struct Case {
        uint16_t version;
        uint8_t handshake;
        const char *chars;  // nullptr: rejected with a message
    };
    const Case cases[] = {
        {0x0002, 1, "s2"}, {0x0300, 1, "s3"}, {0x0301, 1, "10"},    {0x0302, 1, "11"},
        {0x0303, 1, "12"}, {0x0304, 1, "13"}, {0x0305, 1, nullptr}, {0x0200, 1, nullptr},
        {0x0002, 2, "s2"}, {0x0303, 2, "12"}, {0x0304, 2, nullptr}, {0x7f1c, 2, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.version << " handshake " << int{c.handshake});
        HelloBuilder b;
        b.helloVersion = c.version;
        b.handshakeType = c.handshake;
        b.extensions = {{23, {}}};
        std::string log;
        SslPtr ssl = ProcessLogged(b.Build(), log);
        if (c.chars == nullptr) {
            EXPECT_EQ(ssl, nullptr);
            const char *step = c.handshake == 1 ? "sslParseClientHandshake" : "sslParseServerHandshake";
            EXPECT_TRUE(std::regex_match(log, std::regex(StepMessage(step, "Not an SSL 2.0 - TLS 1.3 protocol"))))
                << log;
        } else {
            ASSERT_NE(ssl, nullptr);
            EXPECT_EQ(std::string(ssl->tlsCharVersion, 2), c.chars);
            EXPECT_EQ(ssl->protocolVersion, c.version);
            EXPECT_EQ(log, "");
        }
    }
}

// Replaces the length and the four bytes of the two default suites with a short length. The record
// and handshake lengths are then rewritten so that only the suite count is wrong.
TEST(SslHello, CipherSuitesLengthBelowTwoHasNoCiphers) {
    for (uint8_t length : {0, 1}) {
        SCOPED_TRACE(int{length});
        HelloBuilder b;
        Bytes hello = b.Build();
        // Drop the real suites and write the short length in their place;
        // the byte after it stands in for the odd byte of length 1.
        hello.erase(hello.begin() + kCipherLengthAt, hello.begin() + kCipherLengthAt + 2 + 4);
        Bytes field{0, length};
        if (length == 1) field.push_back(0x13);
        hello.insert(hello.begin() + kCipherLengthAt, field.begin(), field.end());
        // body counts everything after the 5-byte record header and the 4-byte handshake header.
        // For length 0 the hello is 58 - 6 + 2 = 54 bytes, so body = 45 and the record length is
        // 49. Byte 6 stays 0.
        uint32_t body = static_cast<uint32_t>(hello.size() - 9);
        hello[3] = static_cast<uint8_t>((body + 4) >> 8);
        hello[4] = static_cast<uint8_t>(body + 4);
        hello[7] = static_cast<uint8_t>(body >> 8);
        hello[8] = static_cast<uint8_t>(body);
        std::string log;
        EXPECT_EQ(ProcessLogged(hello, log), nullptr);
        EXPECT_TRUE(std::regex_match(log, std::regex(StepMessage("sslParseClientHandshake", "Number of ciphers is 0"))))
            << log;
    }
}

// GREASE suites and GREASE extension types (0x1a1a, 0xeaea) are left out of their lists. GREASE
// values inside the group and signature lists are kept as they came.
TEST(SslHello, GreaseLeavesSuitesAndExtensionTypesButNotGroups) {
    HelloBuilder b;
    b.ciphers = {0x0a0a, 0x1301, 0xfafa, 0xc02b};
    b.extensions = {{0x1a1a, {}},
                    GroupsExtension({0x2a2a, 0x001d}),
                    SignaturesExtension({0x0403, 0x3a3a}),
                    {0xeaea, {0x00}},
                    PointFormatsExtension({0})};
    SslPtr ssl = Process(b.Build());
    ASSERT_NE(ssl, nullptr);
    EXPECT_EQ(List(ssl->cipherSuites, ssl->numCipher), (std::vector<uint16_t>{0x1301, 0xc02b}));
    EXPECT_EQ(List(ssl->extensions, ssl->numExtensions), (std::vector<uint16_t>{10, 13, 11}));
    EXPECT_EQ(List(ssl->ellipticCurves, ssl->numEllipticCurves), (std::vector<uint16_t>{0x2a2a, 0x001d}));
    EXPECT_EQ(List(ssl->signatures, ssl->numSignatures), (std::vector<uint16_t>{0x0403, 0x3a3a}));
}

TEST(SslHello, GreaseTestMatchesTheSixteenReservedValues) {
    // Suites of every value of the form 0xXAXA and near misses: only the
    // sixteen GREASE values may go.
    HelloBuilder b;
    b.ciphers.clear();
    std::vector<uint16_t> kept;
    for (uint32_t n = 0; n < 16; n++) {
        // For example, n = 2 gives 0x2a2a, and its near miss 0x2a3a differs only in the third
        // nibble. For n = 15 that nibble wraps to 0, giving 0xfa0a. The expected result is the 16
        // near misses plus 0x0a0b, in order.
        b.ciphers.push_back(static_cast<uint16_t>(n << 12 | 0x0A00 | n << 4 | 0x0A));
        uint16_t nearMiss = static_cast<uint16_t>(n << 12 | 0x0A00 | ((n + 1) & 0xF) << 4 | 0x0A);
        b.ciphers.push_back(nearMiss);
        kept.push_back(nearMiss);
    }
    b.ciphers.push_back(0x0a0b);
    kept.push_back(0x0a0b);
    SslPtr ssl = Process(b.Build());
    ASSERT_NE(ssl, nullptr);
    EXPECT_EQ(List(ssl->cipherSuites, ssl->numCipher), kept);
}

// Unlike a suites length below two, a list made only of GREASE values is accepted, with a count of
// zero.
TEST(SslHello, OnlyGreaseSuitesGiveARecordWithoutSuites) {
    HelloBuilder b;
    b.ciphers = {0x0a0a, 0x5a5a};
    b.extensions = {{23, {}}};
    SslPtr ssl = Process(b.Build());
    ASSERT_NE(ssl, nullptr);
    EXPECT_EQ(ssl->numCipher, 0u);
}

TEST(SslHello, ManySuitesGrowTheList) {
    // The counts sit on either side of 32 and of 100, and 1000 suites (2000 bytes) still fit the
    // 16-bit length. Order and content must survive unchanged.
    for (uint32_t count : {31u, 32u, 33u, 99u, 100u, 1000u}) {
        SCOPED_TRACE(count);
        HelloBuilder b;
        b.ciphers.clear();
        for (uint32_t i = 0; i < count; i++) b.ciphers.push_back(static_cast<uint16_t>(0x0100 + i));
        SslPtr ssl = Process(b.Build());
        ASSERT_NE(ssl, nullptr);
        EXPECT_EQ(List(ssl->cipherSuites, ssl->numCipher), b.ciphers);
    }
}

// The extension block is replaced by raw bytes. A zero length is logged, while a length of 1 or 3
// is too short for any 4-byte extension header and gives no extensions. A block running past the
// record is rejected silently, but an extension running past its block is logged.
TEST(SslExtensions, ShortExtensionBlocks) {
    struct Case {
        const char *name;
        Bytes block;  // extensions length and content
        bool accepted;
        const char *message;
    };
    const Case cases[] = {
        {"length 0", {0, 0}, false, R"(^sslParseExtensions\(\) extension length is 0\n$)"},
        {"length 1", {0, 1, 0}, true, ""},
        {"length 3", {0, 3, 0, 0, 0}, true, ""},
        {"length past the end", {0, 9, 0, 23, 0, 0}, false, ""},
        {"extension past the end",
         {0, 6, 0, 23, 0, 9, 0, 0},
         false,
         R"(^sslParseExtensions\(\):\d+ extension length error\n$)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HelloBuilder b;
        b.rawExtensions = c.block;
        std::string log;
        SslPtr ssl = ProcessLogged(b.Build(), log);
        EXPECT_EQ(ssl != nullptr, c.accepted);
        if (ssl) {
            EXPECT_EQ(ssl->numExtensions, 0u);
        }
        // An empty message in the table means nothing may be logged.
        EXPECT_TRUE(std::regex_match(log, std::regex(*c.message ? c.message : "^$"))) << log;
    }
}

TEST(SslExtensions, ServerNameLengths) {
    // Names up to 255 bytes are copied whole, while 256 or more reject the hello with one logged
    // line. The lengths probe both sides of that limit.
    for (size_t length : {1u, 254u, 255u, 256u, 300u}) {
        SCOPED_TRACE(length);
        std::string name(length, 'n');
        HelloBuilder b;
        // The empty extension 23 after the server name shows that the walk carried on past the
        // name.
        b.extensions = {SniExtension({name}), {23, {}}};
        std::string log;
        SslPtr ssl = ProcessLogged(b.Build(), log);
        if (length <= 255) {
            ASSERT_NE(ssl, nullptr);
            EXPECT_EQ(ssl->sniName, name);
            EXPECT_EQ(List(ssl->extensions, ssl->numExtensions), (std::vector<uint16_t>{0, 23}));
            EXPECT_EQ(log, "");
        } else {
            EXPECT_EQ(ssl, nullptr);
            EXPECT_TRUE(std::regex_match(log, std::regex(StepMessage("ProcessExtSNI", "sni extension length error"))))
                << log;
        }
    }
}

TEST(SslExtensions, SecondServerNameIsSkipped) {
    HelloBuilder b;
    // Only the first host name is kept. The second one must be stepped over in full for the ALPN
    // extension after it to decode.
    b.extensions = {SniExtension({"first.example", "second.example.org"}), AlpnExtension({"h2"})};
    SslPtr ssl = Process(b.Build());
    ASSERT_NE(ssl, nullptr);
    EXPECT_STREQ(ssl->sniName, "first.example");
    // The walk is still in step: the ALPN after the list is decoded.
    EXPECT_STREQ(ssl->alpnName, "h2");
}

TEST(SslExtensions, AlpnKeepsTheFirstName) {
    struct Case {
        std::vector<std::string> names;
        const char *first;
    };
    const Case cases[] = {
        {{"h2", "http/1.1"}, "h2"},
        {{"http/1.1"}, "http/1.1"},
        {{"x"}, "x"},
        {{std::string(255, 'p'), "h2"}, nullptr},
        {{}, ""},
    };
    // A 255-byte first name is kept in full, and an empty list gives an empty name. Both
    // extensions are always counted.
    for (const auto &c : cases) {
        // A null first stands for the 255-byte name, which cannot be written as a constant in the
        // table.
        std::string first = c.first ? c.first : std::string(255, 'p');
        SCOPED_TRACE(first);
        HelloBuilder b;
        b.extensions = {AlpnExtension(c.names), {23, {}}};
        SslPtr ssl = Process(b.Build());
        ASSERT_NE(ssl, nullptr);
        EXPECT_EQ(ssl->alpnName, first);
        EXPECT_EQ(ssl->numExtensions, 2u);
    }
}

TEST(SslExtensions, AlpnListPastTheEnd) {
    HelloBuilder b;
    // The list claims 9 bytes, but only 3 follow its 2-byte length inside the 5-byte body.
    b.extensions = {{16, {0x00, 0x09, 0x02, 'h', '2'}}};
    std::string log;
    EXPECT_EQ(ProcessLogged(b.Build(), log), nullptr);
    EXPECT_TRUE(
        std::regex_match(log, std::regex(R"(^ProcessExtALPN\(\): ALPN extension length error in ssl/ssl:\d+\n$)")))
        << log;
}

TEST(SslExtensions, AlpnEntryPastTheEndIsADecodingError) {
    // The list fits the extension, but its one entry claims more bytes.
    HelloBuilder b;
    b.extensions = {{16, {0x00, 0x03, 0x09, 'h', '2'}}};
    std::string log;
    EXPECT_EQ(ProcessLogged(b.Build(), log), nullptr);
    EXPECT_TRUE(std::regex_match(log, std::regex(StepMessage("ProcessExtALPN", "ALPN decoding error")))) << log;
}

// The ALPN list length 0x00F0 of a 14-byte extension, followed by enough
// extensions that 240 bytes are there to be misread as ALPN entries.
Bytes OverlongAlpnHello() {
    HelloBuilder b;
    // The ALPN body is 14 bytes, so after its 2-byte length only 12 bytes of entries belong to it.
    // The groups, signatures and 300-byte type 21 extensions that follow supply the rest of the
    // 240 bytes claimed.
    b.extensions = {SniExtension({"www.example.com"}),
                    {16, {0x00, 0xF0, 2, 'h', '2', 8, 'h', 't', 't', 'p', '/', '1', '.', '1'}},
                    GroupsExtension({0x001d, 0x0017, 0x0018}),
                    SignaturesExtension({0x0403, 0x0804, 0x0401, 0x0503, 0x0805, 0x0501}),
                    {21, Bytes(300, 0)}};
    return b.Build();
}

// Each extension is read inside its declared length: an inner length that
// disagrees with it fails or cuts short that extension only, and the walk
// goes on behind the declared length. The ok marker stays sticky: a failed
// read inside one extension fails a later ALPN extension.
TEST(SslExtensions, EachExtensionIsReadInsideItsDeclaredLength) {
    const Extension alpn = AlpnExtension({"h2"});
    const Extension groups = GroupsExtension({0x001d, 0x0017});
    struct Case {
        const char *name;
        std::vector<Extension> extensions;
        const char *message;  // the one line logged; nullptr: accepted silently
        const char *sni = "";
        std::vector<uint16_t> groups = {0x001d, 0x0017};
    };
    const std::string alpnDecoding = StepMessage("ProcessExtALPN", "ALPN decoding error");
    // In order: an SNI list of 5 inside 10 bytes keeps "ab" and skips the three 0xEE bytes. A list
    // of 0x20 fails, and the failure marker then fails the later ALPN. A groups length of 3 keeps
    // one group. An empty point formats fails the later ALPN. A count of 1 in 4 bytes skips the
    // rest. An ALPN list of 3 in 7 bytes is accepted. The 0x00F0 list is rejected for its length.
    const Case cases[] = {
        {"server name list shorter than its extension",
         {{0, {0x00, 0x05, 0x00, 0x00, 0x02, 'a', 'b', 0xEE, 0xEE, 0xEE}}, groups, alpn},
         nullptr,
         "ab"},
        {"server name list past its extension",
         {{0, {0x00, 0x20, 0x00, 0x00, 0x02, 'a', 'b'}}, groups, alpn},
         alpnDecoding.c_str()},
        {"odd supported groups length", {{10, {0x00, 0x03, 0x00, 0x1d, 0x17}}, alpn}, nullptr, "", {0x001d}},
        {"point formats without a count", {groups, {11, {}}, alpn}, alpnDecoding.c_str()},
        {"point formats count below its extension", {{11, {0x01, 0x00, 0x01, 0x02}}, groups, alpn}, nullptr},
        {"ALPN list shorter than its extension", {{16, {0x00, 0x03, 0x02, 'h', '2', 0xEE, 0xEE}}, groups}, nullptr},
        {"ALPN list length 0x00F0 in a 14-byte extension",
         {{16, {0x00, 0xF0, 2, 'h', '2', 8, 'h', 't', 't', 'p', '/', '1', '.', '1'}}, groups, {21, Bytes(300, 0)}},
         R"(^ProcessExtALPN\(\): ALPN extension length error in ssl/ssl:\d+\n$)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HelloBuilder b;
        b.extensions = c.extensions;
        std::string log;
        SslPtr ssl = ProcessLogged(b.Build(), log);
        // Every failing case must log exactly the one line given, and no record may be returned.
        if (c.message != nullptr) {
            EXPECT_EQ(ssl, nullptr);
            EXPECT_TRUE(std::regex_match(log, std::regex(c.message))) << log;
            continue;
        }
        ASSERT_NE(ssl, nullptr);
        EXPECT_EQ(log, "");
        EXPECT_STREQ(ssl->sniName, c.sni);
        EXPECT_STREQ(ssl->alpnName, "h2");
        EXPECT_EQ(List(ssl->ellipticCurves, ssl->numEllipticCurves), c.groups);
        // Every extension type is listed in the order given, including extensions that were only
        // partly read.
        std::vector<uint16_t> types;
        for (const auto &e : c.extensions) types.push_back(e.type);
        EXPECT_EQ(List(ssl->extensions, ssl->numExtensions), types);
    }
}

TEST(SslExtensions, ListExtensionsPastTheirEnd) {
    struct Case {
        const char *name;
        Extension extension;
        const char *message;
    };
    // Each length field claims 8 bytes (point formats 5) where only 2 or 0 follow. The signatures
    // line reuses the "ecsp" wording of the code that logs it.
    const Case cases[] = {
        {"groups", {10, {0x00, 0x08, 0x00, 0x1d}}, R"(^ProcessExtElCurves\(\):\d+ ecs extension length error\n$)"},
        {"point formats", {11, {0x05, 0x00}}, R"(^ProcessExtElCurvesPoints\(\):\d+ ecsp extension length error\n$)"},
        {"signatures", {13, {0x00, 0x08, 0x04, 0x03}}, R"(^ProcessSignatures\(\):\d+ ecsp extension length error\n$)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HelloBuilder b;
        b.extensions = {c.extension};
        std::string log;
        EXPECT_EQ(ProcessLogged(b.Build(), log), nullptr);
        EXPECT_TRUE(std::regex_match(log, std::regex(c.message))) << log;
    }
}

// With nothing after it that checks the failure marker, the failed read of an empty point formats
// extension is only logged. The record still comes back, with the type counted and no formats.
TEST(SslExtensions, EmptyPointFormatsAtTheEndIsOnlyAReadError) {
    HelloBuilder b;
    b.extensions = {GroupsExtension({0x001d}), {11, {}}};
    std::string log;
    SslPtr ssl = ProcessLogged(b.Build(), log);
    ASSERT_NE(ssl, nullptr);
    EXPECT_EQ(ssl->numEllipticCurvesPF, 0u);
    EXPECT_EQ(List(ssl->extensions, ssl->numExtensions), (std::vector<uint16_t>{10, 11}));
    EXPECT_TRUE(std::regex_match(log, std::regex(StepMessage("ProcessExtElCurvesPoints", "ByteStream error")))) << log;
}

// A ServerHello keeps its suite, even a GREASE one, but still drops the GREASE extension type
// 0x4a4a. No extension body is decoded: names are empty and all three lists have zero entries.
TEST(SslServer, KeepsOnlyTheSuiteAndExtensionTypes) {
    HelloBuilder b;
    b.handshakeType = 2;
    b.recordVersion = 0x0303;
    b.ciphers = {0x2a2a};  // a server's GREASE choice is kept
    b.extensions = {SniExtension({"www.example.com"}),
                    AlpnExtension({"h2"}),
                    GroupsExtension({0x001d}),
                    SignaturesExtension({0x0403}),
                    PointFormatsExtension({0}),
                    {0x4a4a, {}},
                    {43, {0x03, 0x04}}};
    SslPtr ssl = Process(b.Build());
    ASSERT_NE(ssl, nullptr);
    EXPECT_EQ(ssl->type, 2);
    EXPECT_EQ(List(ssl->cipherSuites, ssl->numCipher), (std::vector<uint16_t>{0x2a2a}));
    EXPECT_EQ(List(ssl->extensions, ssl->numExtensions), (std::vector<uint16_t>{0, 16, 10, 13, 11, 43}));
    EXPECT_EQ(ssl->numEllipticCurves + ssl->numEllipticCurvesPF + ssl->numSignatures, 0u);
    EXPECT_STREQ(ssl->sniName, "");
    EXPECT_STREQ(ssl->alpnName, "");
}

TEST(SslServer, ShortSessionIdOrExtensionsAreRejectedSilently) {
    HelloBuilder b;
    b.handshakeType = 2;
    b.extensions = {{43, {0x03, 0x04}}};
    Bytes hello = b.Build();
    // Session id length 40 leaves fewer than 45 bytes after it.
    Bytes longSession = hello;
    // Byte 43 is the session id length: a 9-byte header, a 2-byte version and a 32-byte random
    // come before it.
    longSession[9 + 34] = 40;
    // Extensions length beyond the end.
    Bytes longExtensions = hello;
    // Byte 47 is the high byte of the extensions length: after session length 0 come the suite
    // (44-45) and the compression byte (46). Setting it to 1 turns a length of 6 into 262.
    longExtensions[9 + 35 + 3] = 0x01;
    for (const Bytes *bytes : {&longSession, &longExtensions}) {
        std::string log;
        EXPECT_EQ(ProcessLogged(*bytes, log), nullptr);
        EXPECT_EQ(log, "");
    }
}

TEST(SslPrint, ClientAndServerRecords) {
    HelloBuilder b;
    b.ciphers = {0xc02b, 0x1301};
    b.extensions = {SniExtension({"www.example.com"}), AlpnExtension({"h2"}), GroupsExtension({0x1d, 0x17}),
                    PointFormatsExtension({0}), SignaturesExtension({0x0403, 0x0804})};
    SslPtr client = Process(b.Build());
    ASSERT_NE(client, nullptr);
    testing::internal::CaptureStdout();
    sslPrint(client.get());
    // The client header line carries the SNI name. The ciphers line ends with a space, while the
    // extensions line does not. All values are printed in hex without padding.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ssl client record for www.example.com:\n"
              "TLS        : 0x301\n"
              "Protocol   : 0x303\n"
              "ciphers    : 0xc02b 0x1301 \n"
              "extensions : 0x0 0x10 0xa 0xb 0xd\n"
              "signatures : 0x403 0x804\n"
              "SNI name   : www.example.com\n"
              "ALPN name  : h2\n"
              "curves     : 0x1d 0x17\n"
              "curves PF  : 0x0\n");

    HelloBuilder s;
    s.handshakeType = 2;
    s.ciphers = {0x1302};
    s.extensions = {{43, {0x03, 0x04}}, {51, {}}};
    SslPtr server = Process(s.Build());
    ASSERT_NE(server, nullptr);
    testing::internal::CaptureStdout();
    sslPrint(server.get());
    // A server record prints no name and an empty signatures line, and has no SNI, ALPN or curve
    // lines at all.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ssl server record\n"
              "TLS        : 0x301\n"
              "Protocol   : 0x303\n"
              "ciphers    : 0x1302 \n"
              "extensions : 0x2b 0x33\n"
              "signatures :\n");
}

// Must not crash when given a null record.
TEST(SslFree, AcceptsNull) { sslFree(nullptr); }

// ---- What a hello may log, and where -------------------------------------

std::vector<std::string> syslogLines;
// The second callback stores each message it receives, which lets a test count exactly what went
// to the system log. The first and third callbacks do nothing.
const SyslogSink kRecordingSink = {
    [](const char *, int, int) {},
    [](int, const char *message) { syslogLines.push_back(message); },
    [] {},
};

// Counts log lines through the system-log seam, one entry per line written.
class SslLog : public testing::Test {
   protected:
    // TearDown puts back the logging setup the other tests rely on and removes the sink, so later
    // tests see messages on standard error again.
    void SetUp() override { SetSyslogSink(&kRecordingSink); }
    void TearDown() override {
        InitLog(0, "test", nullptr, 1);
        SetSyslogSink(nullptr);
    }
    // The lines logged while `bytes` is decoded at verbosity `level`.
    std::vector<std::string> LinesFor(const Bytes &bytes, int level) {
        // Logging is set up again before each decode, and the lines from that setup are cleared,
        // so only the decoder's lines are returned.
        InitLog(1, "test", "local0", level);
        syslogLines.clear();  // drop the "Verbose log level" line
        Process(bytes);
        return syslogLines;
    }
};

// At verbosity 1 the overlong list gives one line. At verbosity 2 a detail line comes first,
// followed by that same error line.
TEST_F(SslLog, OverlongAlpnListIsOneLine) {
    const Bytes hello = OverlongAlpnHello();
    std::vector<std::string> lines = LinesFor(hello, 1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(ProcessExtALPN\(\): ALPN extension length error in .*)")))
        << lines[0];
    // The lengths are there for whoever asks for them.
    lines = LinesFor(hello, 2);
    ASSERT_EQ(lines.size(), 2u);
    // 240 is the list length 0x00F0, and 12 is what is left of the 14-byte ALPN body after its
    // 2-byte length.
    EXPECT_EQ(lines[0], "## alpnLength: 240, available: 12");
}

// Hellos that fail many reads still log one line each.
TEST_F(SslLog, MalformedHelloIsLoggedOnce) {
    const struct {
        const char *name;
        std::vector<Extension> extensions;
        bool accepted;
    } cases[] = {
        // Point formats of length 0 between every other extension: a failed
        // read each, and the ALPN behind them is then rejected.
        {"empty point formats, then ALPN",
         {{11, {}}, {11, {}}, {11, {}}, {11, {}}, {0, {0x00}}, {0, {}}, AlpnExtension({"h2"})},
         false},
        {"empty point formats and short server names",
         {{11, {}}, {11, {}}, {0, {0x00}}, {0, {}}, {11, {}}, {23, {}}},
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HelloBuilder b;
        b.extensions = c.extensions;
        // Logging is set up and the sink cleared for each case, so each case counts only its own
        // lines.
        InitLog(1, "test", "local0", 1);
        syslogLines.clear();
        SslPtr ssl = Process(b.Build());
        EXPECT_EQ(ssl != nullptr, c.accepted);
        ASSERT_EQ(syslogLines.size(), 1u);
        const char *expected =
            c.accepted ? R"(Process\w+\(\):\d+ ByteStream error)" : R"(ProcessExtALPN\(\):\d+ ALPN decoding error)";
        EXPECT_TRUE(std::regex_match(syslogLines[0], std::regex(expected))) << syslogLines[0];
    }
}

// A capture that cuts payloads short fails every hello: the process logs the
// first ones, says that it stops, and logs no more.
TEST_F(SslLog, FailingHellosStopBeingLoggedAfterTheBudget) {
    const Bytes hello = OverlongAlpnHello();
    InitLog(1, "test", "local0", 1);
    syslogLines.clear();
    // The budget is full at the start of this test thanks to BudgetReset. The first
    // kPayloadMessages failures each log the same line, the next one adds a single closing line,
    // and the remaining four log nothing.
    for (unsigned i = 0; i < kPayloadMessages + 5; i++) EXPECT_EQ(Process(hello), nullptr);
    ASSERT_EQ(syslogLines.size(), kPayloadMessages + 1);
    for (unsigned i = 0; i < kPayloadMessages; i++) EXPECT_EQ(syslogLines[i], syslogLines[0]);
    EXPECT_EQ(syslogLines.back(), "Further TLS hello errors are not logged");
}

// Decoding writes nothing to standard output, whatever the payload and the
// verbosity: a program's output (CSV, JSON) must not carry lines a packet
// chose.
TEST(SslOutput, DecodingWritesNothingToStandardOutput) {
    // The payloads are the overlong ALPN hello, every recorded hello, and six hellos whose broken
    // extension comes before a valid ALPN. The same builder is reused, changing only its
    // extensions.
    std::vector<Bytes> payloads = {OverlongAlpnHello()};
    for (const auto &f : LoadHelloFixtures()) payloads.push_back(f.bytes);
    HelloBuilder b;
    for (const Extension &broken : std::vector<Extension>{{16, {0x00, 0x09, 0x02, 'h', '2'}},
                                                          {16, {0x00, 0x03, 0x09, 'h', '2'}},
                                                          {0, {0x00, 0x20, 0x00, 0x01, 0x00}},
                                                          {10, {0x00, 0x08}},
                                                          {11, {}},
                                                          {13, {0x00, 0x08}}}) {
        b.extensions = {broken, AlpnExtension({"h2"})};
        payloads.push_back(b.Build());
    }
    // At verbosity 4 the detail line for the first broken ALPN (list 9, 3 available) must appear
    // on standard error. Standard output must stay empty at both levels.
    for (int level : {1, 4}) {
        InitLog(0, "test", nullptr, level);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        for (const Bytes &payload : payloads) Process(payload);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "verbosity " << level;
        if (level == 4) {
            EXPECT_NE(err.find("## alpnLength: 9, available: 3\n"), std::string::npos) << err;
        }
    }
    // Puts the logging setup back the way other tests expect it.
    InitLog(0, "test", nullptr, 1);
}

}  // namespace
}  // namespace zb::test

// Array parameters in the C definition decay to pointers, so this pointer declaration names the
// same function.
extern "C" int ssl_c_fingerprints(const unsigned char *bytes, size_t length, char *ja4, char *ja3);

namespace zb::test {
namespace {

TEST(SslFromC, FingerprintsOfRealHellos) {
    for (const auto &f : LoadHelloFixtures()) {
        SCOPED_TRACE(f.name);
        // These buffers must be at least JA4_TEXT_LENGTH + 1 and JA3_TEXT_SIZE bytes, because the
        // C function writes that many.
        char ja4[37];
        char ja3[33];
        ASSERT_EQ(ssl_c_fingerprints(f.bytes.data(), f.bytes.size(), ja4, ja3), 1);
        // Both buffers are read as C strings. The C function writes an empty JA4 text when no JA4
        // fingerprint is returned, which compares equal to the empty ja4 field of a server
        // fixture.
        EXPECT_EQ(ja4, f.ja4);
        EXPECT_EQ(ja3, f.ja3);
    }
}

}  // namespace
}  // namespace zb::test
