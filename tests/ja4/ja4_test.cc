// Tests of the fingerprints (JA4, JA3), the fingerprint syntax check and the
// digests they rest on.

#include <gtest/gtest.h>
#include <zembra/ja3.h>
#include <zembra/ja4.h>
#include <zembra/ssl.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ja4/md5.h"
#include "ja4/sha256.h"
#include "ssl/hello_builder.h"
#include "ssl/hello_fixtures.h"

namespace zb::test {
namespace {

// ja4Process results and ja3Process texts made with a null buffer are released with free, so both
// smart pointers share this deleter.
struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
using Ja4Ptr = std::unique_ptr<ja4_t, FreeDeleter>;
using Ja3Ptr = std::unique_ptr<char, FreeDeleter>;

// Records from sslProcess are released with sslFree and not with free.
struct SslDeleter {
    void operator()(ssl_t *ssl) const { sslFree(ssl); }
};
using SslPtr = std::unique_ptr<ssl_t, SslDeleter>;

// Each byte becomes two lower-case digits, high nibble first: 0xAB gives "ab", so a 32-byte digest
// gives 64 characters.
std::string Hex(const uint8_t *bytes, size_t count) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < count; i++) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0xF];
    }
    return out;
}

// The JA4 tests compare the first 12 characters of this text with the hash parts of a fingerprint.
std::string Sha256Hex(const std::string &text) {
    uint8_t digest[32];
    sha256(text.data(), static_cast<uint32_t>(text.size()), digest);
    return Hex(digest, sizeof(digest));
}

// ---- Digests ---------------------------------------------------------------

struct DigestVector {
    std::string input;
    const char *digest;
};

// FIPS 180-2 appendix B and the NIST example values.
std::vector<DigestVector> Sha256Vectors() {
    // The million-byte input runs through many 64-byte blocks, and the empty input is pure
    // padding.
    return {
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrst"
         "nopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
}

// RFC 1321 appendix A.5.
std::vector<DigestVector> Md5Vectors() {
    return {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
}

// Feeds the input in pieces of `chunk` bytes, to cross block boundaries.
template <typename Hash, typename... Args>
std::string Chunked(const std::string &input, size_t chunk, Args... args) {
    // Extra arguments go to the hash's constructor; the Sha256 tests pass the block function to
    // use.
    Hash hash(args...);
    for (size_t at = 0; at < input.size(); at += chunk) {
        // The last piece is shorter when the length is not a multiple of chunk: 130 bytes in
        // chunks of 63 go in as 63, 63 and 4.
        hash.Update(input.data() + at, std::min(chunk, input.size() - at));
    }
    uint8_t digest[Hash::kDigestSize];
    hash.Final(digest);
    return Hex(digest, sizeof(digest));
}

TEST(Sha256, StandardVectors) {
    // The portable block function is always tested; the accelerated one only when
    // Sha256BlocksAccelerated returns one for this CPU.
    std::vector<std::pair<const char *, Sha256Blocks>> implementations = {{"portable", &Sha256BlocksPortable}};
    if (Sha256BlocksAccelerated() != nullptr) implementations.push_back({"sha-ni", Sha256BlocksAccelerated()});
    for (const auto &v : Sha256Vectors()) {
        SCOPED_TRACE(v.input.substr(0, 20));
        EXPECT_EQ(Sha256Hex(v.input), v.digest);
        for (const auto &[name, blocks] : implementations) {
            SCOPED_TRACE(name);
            for (size_t chunk : {1u, 3u, 63u, 64u, 65u, 1000u}) {
                // Chunk size 1 is skipped for the million-byte input, which would take a million
                // updates per implementation.
                if (chunk == 1 && v.input.size() > 10000) continue;
                EXPECT_EQ(Chunked<Sha256>(v.input, chunk, blocks), v.digest) << "chunk " << chunk;
            }
        }
    }
}

// Every padding case (length mod 64 around 55/56) and multi-block inputs,
// accelerated against portable.
TEST(Sha256, AcceleratedMatchesPortable) {
    Sha256Blocks accelerated = Sha256BlocksAccelerated();
    if (accelerated == nullptr) GTEST_SKIP() << "no SHA extensions on this CPU";
    std::string input;
    uint32_t seed = 12345;
    // Lengths 0 to 300 pass 55 and 56 modulo 64 four times (55, 56, 119, 120 and so on); each
    // round compares first and then appends one byte, so the first round hashes the empty input.
    for (size_t length = 0; length <= 300; length++) {
        SCOPED_TRACE(length);
        EXPECT_EQ(Chunked<Sha256>(input, 1000, accelerated), Chunked<Sha256>(input, 1000, &Sha256BlocksPortable));
        // A linear congruential step; bits 16 to 23 of the seed become the next byte, which makes
        // the input the same on every run.
        seed = seed * 1103515245 + 12345;
        input += static_cast<char>(seed >> 16);
    }
}

TEST(Md5, StandardVectors) {
    for (const auto &v : Md5Vectors()) {
        SCOPED_TRACE(v.input);
        uint8_t digest[16];
        md5_hash(v.input.data(), static_cast<uint32_t>(v.input.size()), digest);
        EXPECT_EQ(Hex(digest, sizeof(digest)), v.digest);
        for (size_t chunk : {1u, 7u, 64u}) EXPECT_EQ(Chunked<Md5>(v.input, chunk), v.digest) << "chunk " << chunk;
    }
}

// ---- JA4 and JA3 of real hellos -------------------------------------------

TEST(Ja4Fixtures, MatchTheIndependentlyComputedFingerprints) {
    auto fixtures = LoadHelloFixtures();
    // At least ten fixtures, so an empty or short fixture set fails here and does not pass
    // silently.
    ASSERT_GE(fixtures.size(), 10u);
    for (const auto &f : fixtures) {
        SCOPED_TRACE(f.name);
        SslPtr ssl(sslProcess(f.bytes.data(), f.bytes.size()));
        ASSERT_NE(ssl, nullptr);
        Ja4Ptr ja4(ja4Process(ssl.get(), 6));
        Ja3Ptr ja3(ja3Process(ssl.get(), nullptr));
        // Fixtures of any type other than 1 must give neither fingerprint.
        if (f.type != 1) {
            EXPECT_EQ(ja4, nullptr);
            EXPECT_EQ(ja3, nullptr);
            continue;
        }
        ASSERT_NE(ja4, nullptr);
        EXPECT_EQ(ja4->kind, 1);
        EXPECT_EQ(ja4->text, f.ja4);
        // Every text ja4Process produces must also pass the syntax check.
        EXPECT_EQ(ja4Check(ja4->text), 1);
        ASSERT_NE(ja3, nullptr);
        EXPECT_EQ(ja3.get(), f.ja3);
    }
}

// The filter caches one record and computes JA4 and then JA3 from it. JA3
// hashes the received order, so JA4 must not reorder the record's lists.
TEST(Ja4Fixtures, Ja4LeavesTheRecordInReceivedOrder) {
    for (const auto &f : LoadHelloFixtures()) {
        if (f.type != 1) continue;
        SCOPED_TRACE(f.name);
        SslPtr ssl(sslProcess(f.bytes.data(), f.bytes.size()));
        ASSERT_NE(ssl, nullptr);
        Ja4Ptr ja4(ja4Process(ssl.get(), 6));
        ASSERT_NE(ja4, nullptr);
        // After ja4Process the record's suites and extensions must still be in the fixture's
        // order, since JA3 is computed from the same record afterwards.
        EXPECT_EQ(std::vector<uint16_t>(ssl->cipherSuites, ssl->cipherSuites + ssl->numCipher), f.ciphers);
        EXPECT_EQ(std::vector<uint16_t>(ssl->extensions, ssl->extensions + ssl->numExtensions), f.extensions);
        Ja3Ptr ja3(ja3Process(ssl.get(), nullptr));
        ASSERT_NE(ja3, nullptr);
        EXPECT_EQ(ja3.get(), f.ja3);
    }
}

// ---- JA4 of hand-made records ---------------------------------------------

// A client record over lists owned by the test.
struct Client {
    // With the defaults the text is "t12d0204h2_" followed by the two hashes, as
    // TextOfAPlainClient spells out.
    std::vector<uint16_t> ciphers{0x1301, 0xc02b};
    std::vector<uint16_t> extensions{0x000a, 0x000d, 0x0000, 0x0010};
    std::vector<uint16_t> signatures{0x0804, 0x0403};
    std::string sni = "www.example.com";
    std::string alpn = "h2";
    uint16_t type = 1;
    ssl_t record{};

    // Record rebuilds the record on each call, so changes to the fields take effect; its lists
    // point into the vectors, so the record stays valid only while they are neither changed nor
    // destroyed.
    ssl_t *Record() {
        record = ssl_t{};
        record.type = type;
        record.protocolVersion = 0x0303;
        std::memcpy(record.tlsCharVersion, "12", 2);
        record.numCipher = static_cast<uint32_t>(ciphers.size());
        record.cipherSuites = ciphers.data();
        record.numExtensions = static_cast<uint32_t>(extensions.size());
        record.extensions = extensions.data();
        record.numSignatures = static_cast<uint32_t>(signatures.size());
        record.signatures = signatures.data();
        // snprintf cuts a name that is too long to the record's array and always ends it with a
        // zero.
        std::snprintf(record.sniName, sizeof(record.sniName), "%s", sni.c_str());
        std::snprintf(record.alpnName, sizeof(record.alpnName), "%s", alpn.c_str());
        return &record;
    }

    // "none" stands for a record that gets no fingerprint, so tests compare strings in every case.
    std::string Ja4(int proto = 6) {
        Ja4Ptr ja4(ja4Process(Record(), proto));
        return ja4 ? std::string(ja4->text) : std::string("none");
    }
};

// Each value becomes four lower-case hex digits, joined by commas: {0x0804, 0x0403} gives
// "0804,0403", the form the JA4 hashes are taken over.
std::string HexJoin(const std::vector<uint16_t> &values) {
    std::string out;
    char item[8];
    for (uint16_t value : values) {
        std::snprintf(item, sizeof(item), "%s%04x", out.empty() ? "" : ",", value);
        out += item;
    }
    return out;
}

// count consecutive values from first: Range(3, 1) is {1, 2, 3}.
std::vector<uint16_t> Range(uint32_t count, uint16_t first) {
    std::vector<uint16_t> values;
    for (uint32_t i = 0; i < count; i++) values.push_back(static_cast<uint16_t>(first + i));
    return values;
}

TEST(Ja4, TextOfAPlainClient) {
    Client c;
    std::string text = c.Ja4();
    // Sorted suites; extensions sorted without server_name and ALPN, then the
    // signature algorithms in received order.
    std::string expected =
        "t12d0204h2_" + Sha256Hex("1301,c02b").substr(0, 12) + "_" + Sha256Hex("000a,000d_0804,0403").substr(0, 12);
    EXPECT_EQ(text, expected);
}

TEST(Ja4, CipherHashOfTheWorkedExample) {
    Client c;
    c.ciphers = {0x1302, 0x1301, 0xc02b};
    // Characters 11 to 22 hold the suite hash: the ten-character prefix and an underscore come
    // first.
    EXPECT_EQ(c.Ja4().substr(11, 12), "5559582ccdc4");  // SHA-256 of "1301,1302,c02b"
}

TEST(Ja4, Fields) {
    struct Case {
        const char *name;
        void (*change)(Client &);
        int proto;
        size_t at;
        const char *expected;
    };
    // Offsets into the text: 0 protocol, 1 version, 3 server name flag, 4 suite count, 6 extension
    // count, 8 ALPN; proto 262 still gives "t", so only its low 8 bits decide.
    const Case cases[] = {
        {"udp", [](Client &) {}, 17, 0, "q"},
        {"tcp in the low 8 bits", [](Client &) {}, 256 + 6, 0, "t"},
        {"no server name", [](Client &c) { c.sni = ""; }, 6, 3, "i"},
        {"server name", [](Client &) {}, 6, 3, "d"},
        {"alpn h2", [](Client &) {}, 6, 8, "h2"},
        {"alpn http/1.1", [](Client &c) { c.alpn = "http/1.1"; }, 6, 8, "h1"},
        {"no alpn", [](Client &c) { c.alpn = ""; }, 6, 8, "00"},
        {"one-letter alpn", [](Client &c) { c.alpn = "x"; }, 6, 8, "xx"},
        {"99 suites", [](Client &c) { c.ciphers = Range(99, 1); }, 6, 4, "99"},
        {"99 extensions", [](Client &c) { c.extensions = Range(99, 1); }, 6, 6, "99"},
        {"version", [](Client &) {}, 6, 1, "12"},
        {"only GREASE suites offered: count", [](Client &c) { c.ciphers.clear(); }, 6, 4, "00"},
        {"only GREASE suites offered: hash", [](Client &c) { c.ciphers.clear(); }, 6, 10, "_000000000000_"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Client client;
        c.change(client);
        std::string text = client.Ja4(c.proto);
        // The text is 36 characters in every case, whatever the counts or ALPN.
        ASSERT_EQ(text.size(), 36u) << text;
        EXPECT_EQ(text.substr(c.at, std::strlen(c.expected)), c.expected) << text;
        EXPECT_EQ(ja4Check(text.c_str()), 1);
    }
}

TEST(Ja4, NoFingerprint) {
    struct Case {
        const char *name;
        void (*change)(Client &);
    };
    // Where the Fields cases take 99 suites or extensions, 100 of either gives no fingerprint; so
    // do extension lists that are empty or hold only server_name and ALPN, and a server record.
    const Case cases[] = {
        {"100 suites", [](Client &c) { c.ciphers = Range(100, 1); }},
        {"100 extensions", [](Client &c) { c.extensions = Range(100, 1); }},
        {"only server_name and ALPN",
         [](Client &c) {
             c.extensions = {0x0010, 0x0000};
         }},
        {"no extensions", [](Client &c) { c.extensions.clear(); }},
        {"server record", [](Client &c) { c.type = 2; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Client client;
        c.change(client);
        EXPECT_EQ(client.Ja4(), "none");
    }
    // A null record gives null and no crash.
    EXPECT_EQ(ja4Process(nullptr, 6), nullptr);
}

TEST(Ja4, ExtensionHashWithoutSignatures) {
    Client c;
    c.signatures.clear();
    // Without signature algorithms the extension hash is over the sorted extensions alone, with no
    // underscore part.
    EXPECT_EQ(c.Ja4().substr(24), Sha256Hex("000a,000d").substr(0, 12));
}

// Hundreds of signature algorithms make a text far longer than any buffer the
// fingerprint is formatted in.
TEST(Ja4, LongSignatureList) {
    Client c;
    // 3000 values give a hash input of almost 15000 characters, and the hash must still cover all
    // of them.
    c.signatures = Range(3000, 0x0100);
    EXPECT_EQ(c.Ja4().substr(24), Sha256Hex("000a,000d_" + HexJoin(c.signatures)).substr(0, 12));
}

TEST(Ja4, SortsCopiesNotTheRecord) {
    Client c;
    // The hashes are over sorted lists (suites "00ff,1301,c02b", extensions without server_name
    // "000a,002b,0033"), while the vectors must stay in the given order.
    c.ciphers = {0xc02b, 0x1301, 0x00ff};
    c.extensions = {0x0033, 0x000a, 0x0000, 0x002b};
    ssl_t *record = c.Record();
    Ja4Ptr ja4(ja4Process(record, 6));
    ASSERT_NE(ja4, nullptr);
    EXPECT_EQ(c.ciphers, (std::vector<uint16_t>{0xc02b, 0x1301, 0x00ff}));
    EXPECT_EQ(c.extensions, (std::vector<uint16_t>{0x0033, 0x000a, 0x0000, 0x002b}));
    EXPECT_EQ(std::string(ja4->text).substr(11, 12), Sha256Hex("00ff,1301,c02b").substr(0, 12));
    EXPECT_EQ(std::string(ja4->text).substr(24, 12), Sha256Hex("000a,002b,0033_0804,0403").substr(0, 12));
}

// sslPrint after ja4Process: the record still shows the order on the wire.
TEST(Ja4, PrintAfterFingerprintShowsReceivedOrder) {
    HelloBuilder b;
    b.ciphers = {0xc02b, 0x1301};
    b.extensions = {{43, {}}, {10, {0x00, 0x02, 0x00, 0x1d}}};
    Bytes hello = b.Build();
    SslPtr ssl(sslProcess(hello.data(), hello.size()));
    ASSERT_NE(ssl, nullptr);
    Ja4Ptr ja4(ja4Process(ssl.get(), 6));
    ASSERT_NE(ja4, nullptr);
    testing::internal::CaptureStdout();
    sslPrint(ssl.get());
    std::string out = testing::internal::GetCapturedStdout();
    // sslPrint must list the suites and the extensions 43 and 10 in the order they were built into
    // the hello.
    EXPECT_NE(out.find("ciphers    : 0xc02b 0x1301 \nextensions : 0x2b 0xa\n"), std::string::npos) << out;
}

TEST(Ja4Check, Shapes) {
    const std::string good = "t13d1516h2_8daaf6152771_02713d6af862";
    struct Case {
        const char *name;
        std::string text;
        int expected;
    };
    // with replaces one character of the good text, so each case differs from it at one position.
    auto with = [&](size_t at, char c) {
        std::string text = good;
        text[at] = c;
        return text;
    };
    // The cases require exactly 36 characters, 't' or 'q' first, 'd' or 'i' at 3, underscores at
    // 10 and 23 and hex digits in either case after them; the counts need only be ASCII.
    const Case cases[] = {
        {"good", good, 1},
        {"quic", with(0, 'q'), 1},
        {"no sni", with(3, 'i'), 1},
        {"upper-case hex", "t13d1516h2_8DAAF6152771_02713D6AF862", 1},
        {"any ASCII in the counts", with(4, 'Z'), 1},
        {"35 characters", good.substr(0, 35), 0},
        {"37 characters", good + "0", 0},
        {"empty", "", 0},
        {"dash at 10", with(10, '-'), 0},
        {"no underscore at 23", with(23, '0'), 0},
        {"g at 11", with(11, 'g'), 0},
        {"g at 35", with(35, 'g'), 0},
        {"x at 0", with(0, 'x'), 0},
        {"e at 3", with(3, 'e'), 0},
        {"non-ASCII at 1", with(1, static_cast<char>(0xc3)), 0},
        {"non-ASCII at 9", with(9, static_cast<char>(0x80)), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ja4Check(c.text.c_str()), c.expected);
    }
    // A null text is refused with 0.
    EXPECT_EQ(ja4Check(nullptr), 0);
}

// ---- JA3 ----------------------------------------------------------------

TEST(Ja3, HashesTheReceivedOrderWithoutGrease) {
    HelloBuilder b;
    b.helloVersion = 0x0303;
    b.ciphers = {0x0a0a, 0xc02b, 0x1301};
    // 0x0a0a, 0x1a1a and 0x2a2a are GREASE values, so none of them appears in the text below.
    b.extensions = {{0x1a1a, {}},
                    {0, {0x00, 0x04, 0x00, 0x00, 0x01, 'a'}},
                    {10, {0x00, 0x04, 0x2a, 0x2a, 0x00, 0x1d}},
                    {11, {0x01, 0x00}},
                    {23, {}}};
    Bytes hello = b.Build();
    SslPtr ssl(sslProcess(hello.data(), hello.size()));
    ASSERT_NE(ssl, nullptr);
    // 771 is 0x0303, and 49195 and 4865 are 0xc02b and 0x1301 in received order, followed by the
    // extensions, group 29 and point format 0.
    const std::string text = "771,49195-4865,0-10-11-23,29,0";
    uint8_t digest[16];
    md5_hash(text.data(), static_cast<uint32_t>(text.size()), digest);

    Ja3Ptr allocated(ja3Process(ssl.get(), nullptr));
    ASSERT_NE(allocated, nullptr);
    EXPECT_EQ(allocated.get(), Hex(digest, sizeof(digest)));
    char buffer[JA3_TEXT_SIZE];
    // Given a buffer, ja3Process writes into it and returns it, with the same text as the
    // allocated form.
    EXPECT_EQ(ja3Process(ssl.get(), buffer), buffer);
    EXPECT_STREQ(buffer, allocated.get());
}

TEST(Ja3, EmptyFieldsStayInTheText) {
    Client c;
    c.extensions = {0x0017};
    ssl_t *record = c.Record();
    record->protocolVersion = 0x0301;
    Ja3Ptr ja3(ja3Process(record, nullptr));
    ASSERT_NE(ja3, nullptr);
    // 769 is the version 0x0301; with neither groups nor point formats the last two fields are
    // empty, but their commas stay.
    const std::string text = "769,4865-49195,23,,";
    uint8_t digest[16];
    md5_hash(text.data(), static_cast<uint32_t>(text.size()), digest);
    EXPECT_EQ(ja3.get(), Hex(digest, sizeof(digest)));
}

TEST(Ja3, NoServerOrMissingRecord) {
    Client c;
    c.type = 2;
    // A server record and a missing record both give null.
    EXPECT_EQ(ja3Process(c.Record(), nullptr), nullptr);
    EXPECT_EQ(ja3Process(nullptr, nullptr), nullptr);
}

}  // namespace
}  // namespace zb::test
