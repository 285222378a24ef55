/*
 * Checks the util library's general helpers one behaviour at a time: argument length checks that
 * end the process, a growable string list, hex output, a resumable UTF-8 validator, number
 * formatting with unit suffixes, masked address printing, a hex dump layout, an interval timer and
 * the version string. Most tests are tables of input and expected output checked in turn. The hex
 * dump is written to an in-memory stream so its exact text can be compared.
 */
#include <gtest/gtest.h>
#include <zembra/util.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A 3-byte string at limit 3 passes and yields 4, the length plus room for the terminator.
TEST(CheckArgLenTest, ReturnsLengthPlusOne) { EXPECT_EQ(CheckArgLen("abc", 3), 4u); }

// Both failures end the process with status 1, so they run as death tests in a child process. A
// string at the limit passes, but one byte more does not.
TEST(CheckArgLenDeathTest, EndsTheProcessOnMissingOrLongArguments) {
    EXPECT_EXIT(CheckArgLen(nullptr, 10), ::testing::ExitedWithCode(1), "Input string error. Expected argument");
    EXPECT_EXIT(CheckArgLen("abcd", 3), ::testing::ExitedWithCode(1), "Input string error. Length > 3");
}

// InsertString keeps its own copy and starts with room for 16 entries, which doubles when full. A
// null string returns null yet still takes a slot: that is why index 1 holds null and 17 inserts
// fill indexes 0 through 16.
TEST(StringListTest, GrowsKeepsCopiesAndClears) {
    stringlist_t list{};
    char text[] = "first";
    char *copy = InsertString(&list, text);
    // Changing the source after the insert shows that the list holds a copy, not the caller's
    // pointer.
    text[0] = 'X';
    EXPECT_STREQ(copy, "first");
    EXPECT_EQ(list.max_index, 16u);
    EXPECT_EQ(InsertString(&list, nullptr), nullptr);
    for (int i = 0; i < 15; i++) InsertString(&list, std::to_string(i).c_str());
    EXPECT_EQ(list.num_strings, 17u);
    EXPECT_EQ(list.max_index, 32u);
    EXPECT_STREQ(list.list[0], "first");
    EXPECT_EQ(list.list[1], nullptr);
    EXPECT_STREQ(list.list[16], "14");
    // ClearStringList empties the list and zeroes its counters and array pointer but leaves the
    // struct itself usable.
    ClearStringList(&list);
    EXPECT_EQ(list.num_strings, 0u);
    EXPECT_EQ(list.max_index, 0u);
    EXPECT_EQ(list.list, nullptr);

    // Zeroed and heap-allocated, because FreeStringList releases the struct as well as its
    // strings; it also accepts null.
    auto *owned = static_cast<stringlist_t *>(calloc(1, sizeof(stringlist_t)));
    InsertString(owned, "x");
    FreeStringList(owned);  // leak-checked under the sanitizer build
    FreeStringList(nullptr);
}

// Each byte becomes two lower-case digits followed by a terminator, so n bytes need 2n+1
// characters, and 0 bytes give an empty string.
TEST(HexStringTest, LowerCaseDigits) {
    const uint8_t bytes[] = {0x0A, 0xFF, 0x00};
    char out[7];
    HexString(bytes, 2, out);
    EXPECT_STREQ(out, "0aff");
    HexString(bytes, 0, out);
    EXPECT_STREQ(out, "");
}

// The validator's state is also its return value: 0 after complete sequences, 1 once anything
// invalid is seen, and some other value while inside a multi-byte sequence. Overlong forms,
// surrogates, code points above the maximum and F5 leads are all invalid.
TEST(ValidateUtf8Test, Table) {
    struct Case {
        const char *name;
        std::string bytes;
        uint32_t result;  // 0 complete, 1 invalid, 2 incomplete (any other value)
    };
    const Case cases[] = {
        {"ascii", "hello", 0},
        {"e acute", "\xC3\xA9", 0},
        {"euro", "\xE2\x82\xAC", 0},
        {"max code point", "\xF4\x8F\xBF\xBF", 0},
        {"lead alone", "\xC3", 2},
        {"overlong C0 80", "\xC0\x80", 1},
        {"overlong E0 80 80", "\xE0\x80\x80", 1},
        {"surrogate", "\xED\xA0\x80", 1},
        {"above 10FFFF", "\xF4\x90\x80\x80", 1},
        {"stray continuation", "\x80", 1},
        {"F5", "\xF5\x80\x80\x80", 1},
        {"invalid then valid",
         "\xFF"
         "abc",
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t state = 0;
        uint32_t result = validate_utf8(&state, c.bytes.data(), c.bytes.size());
        // In every case the result equals the state, so a caller may use either one.
        EXPECT_EQ(result, state);
        // Incomplete states have no fixed number, so only 0 and 1 are ruled out.
        if (c.result == 2) {
            EXPECT_NE(result, 0u);
            EXPECT_NE(result, 1u);
        } else {
            EXPECT_EQ(result, c.result);
        }
    }
}

// Passing the state back in resumes a character split across calls: C3 alone is incomplete, and A9
// then completes it.
TEST(ValidateUtf8Test, ContinuesAcrossPieces) {
    uint32_t state = 0;
    uint32_t result = validate_utf8(&state, "\xC3", 1);
    EXPECT_NE(result, 0u);
    EXPECT_NE(result, 1u);
    EXPECT_EQ(validate_utf8(&state, "\xA9", 1), 0u);
}

// Values from a million up are scaled to one decimal with a unit letter, while 999999 stays plain.
// plain prints every digit. fixed right-aligns in a set width: 999 in four characters and 3.5 G in
// seven.
TEST(FormatNumberTest, Table) {
    struct Case {
        uint64_t value;
        int plain;
        int fixed;
        const char *text;
    };
    const Case cases[] = {
        {1500000, 0, 0, "1.5 M"},
        {2000000000000ull, 0, 0, "2.0 T"},
        {999, 0, 0, "999"},
        {999, 0, 1, " 999"},
        {999999, 0, 0, "999999"},
        {3500000000ull, 0, 1, "  3.5 G"},
        {1500000, 1, 0, "1500000"},
        {18446744073709551615ull, 1, 0, "18446744073709551615"},
        {0, 0, 0, "0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        // 32 bytes hold the 20 digits of the largest uint64_t plus the terminator.
        char out[32];
        format_number(c.value, out, c.plain, c.fixed);
        EXPECT_STREQ(out, c.text);
    }
}

TEST(InetNtopMaskTest, Ipv4) {
    char out[64];
    const uint32_t address = (192u << 24) | (168u << 16) | (17u << 8) | 5u;
    inet_ntop_mask(address, 16, out, sizeof(out));
    EXPECT_STREQ(out, "192.168.0.0");
    inet_ntop_mask(address, 32, out, sizeof(out));
    EXPECT_STREQ(out, "192.168.17.5");
    inet_ntop_mask(address, 0, out, sizeof(out));
    EXPECT_STREQ(out, "");
}

// The 128-bit address is two host-order halves, high one first. Masked zero groups collapse into a
// trailing '::', and /0 again gives an empty string.
TEST(InetNtopMaskTest, Ipv6) {
    char out[64];
    const uint64_t address[2] = {0x20010db8aaaabbbbull, 0xccccddddeeeeffffull};
    inet6_ntop_mask(address, 32, out, sizeof(out));
    EXPECT_STREQ(out, "2001:db8::");
    inet6_ntop_mask(address, 64, out, sizeof(out));
    EXPECT_STREQ(out, "2001:db8:aaaa:bbbb::");
    inet6_ntop_mask(address, 80, out, sizeof(out));
    EXPECT_STREQ(out, "2001:db8:aaaa:bbbb:cccc::");
    inet6_ntop_mask(address, 128, out, sizeof(out));
    EXPECT_STREQ(out, "2001:db8:aaaa:bbbb:cccc:dddd:eeee:ffff");
    inet6_ntop_mask(address, 0, out, sizeof(out));
    EXPECT_STREQ(out, "");
}

// Sends DumpHex into an open_memstream buffer. text and size are only final after fclose, so they
// are read after it, and the buffer then belongs to this function to free.
std::string Dump(const std::string &bytes) {
    char *text = nullptr;
    size_t size = 0;
    FILE *stream = open_memstream(&text, &size);
    DumpHex(stream, bytes.data(), bytes.size());
    fclose(stream);
    std::string result(text, size);
    free(text);
    return result;
}

// Each line starts with an 8-digit hex offset, then up to 16 bytes in two groups of 8, then the
// text after '|' with dots for unprintable bytes. After a full line the next offset is printed
// even when no bytes follow, and empty input prints only the first offset.
TEST(DumpHexTest, Layouts) {
    EXPECT_EQ(Dump(""), "00000000 ");
    EXPECT_EQ(Dump("ABCDE"), "00000000 41 42 43 44 45   " + std::string(33, ' ') + "|  ABCDE \n");
    EXPECT_EQ(Dump("0123456789abcdef"),
              "00000000 30 31 32 33 34 35 36 37  38 39 61 62 63 64 65 66  |  0123456789abcdef \n00000010 ");
    // A partial line lines its text column up with a full one.
    std::string full =
        Dump(std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10"
                         "ABCDEFGHIJ",
                         26));
    EXPECT_EQ(full,
              "00000000 01 02 03 04 05 06 07 08  09 0A 0B 0C 0D 0E 0F 10  |  ................ \n"
              "00000010 41 42 43 44 45 46 47 48  49 4A                    |  ABCDEFGHIJ \n");
    std::string eight = Dump("ABCDEFGH");
    // Short lines are padded so that '|' sits in the same column as on a full line.
    EXPECT_EQ(eight.find('|'), full.find('|'));
}

// t() returns seconds since its previous call, so the first call only sets the mark. With 20000
// passed to xsleep, the bounds of 15 ms and 5 s hold only if xsleep counts microseconds.
TEST(TimerTest, ReturnsElapsedSeconds) {
    t();
    xsleep(20000);
    double elapsed = t();
    EXPECT_GE(elapsed, 0.015);
    EXPECT_LT(elapsed, 5.0);
}

TEST(VersionStringTest, NamesReleaseAndOptions) {
    std::string version = versionString();
    // rfind from position 0 tests for a prefix; the options must then appear in this fixed order.
    EXPECT_EQ(version.rfind("Version: ", 0), 0u);
    EXPECT_NE(version.find("-release options: LZ4 ZSTD BZIP2 read-pcap date: "), std::string::npos);
}

}  // namespace
