// Protocol names and numbers.

#include <gtest/gtest.h>
#include <zembra/protocols.h>

#include <string>

namespace {

// Numbers with a keyword print its name; others, such as 61, 146, 253 and 255, print in decimal.
TEST(ProtoString, NamesAssignedNumbersAndPrintsTheOthers) {
    struct Case {
        int number;
        const char *name;
    };
    const Case cases[] = {
        {0, "HOPOPT"},
        {1, "ICMP"},
        {6, "TCP"},
        {17, "UDP"},
        {41, "IPv6"},
        {47, "GRE"},
        {50, "ESP"},
        {58, "IPv6-ICMP"},
        {89, "OSPFIGP"},
        {132, "SCTP"},
        {135, "Mobility-Header"},
        {145, "NSH"},
        {61, "61"},
        {146, "146"},
        {253, "253"},
        {255, "255"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_STREQ(ProtoString(static_cast<uint8_t>(c.number), 0), c.name);
    }
    // A non-zero second argument prints the decimal even for named numbers.
    EXPECT_STREQ(ProtoString(6, 1), "6");
    EXPECT_STREQ(ProtoString(0, 1), "0");
    EXPECT_STREQ(ProtoString(100, 1), "100");
}

// Matching ignores case and accepts aliases (icmp6 and ICMPv6 give 58); partial names, empty,
// numeric strings and nullptr give -1.
TEST(ProtoNum, FindsKeywordsAndAliasesWithoutRegardToCase) {
    struct Case {
        const char *name;
        int number;
    };
    const Case cases[] = {
        {"tcp", 6},     {"TCP", 6},   {"Udp", 17},  {"icmp", 1}, {"ipv6-icmp", 58}, {"icmp6", 58},
        {"ICMPv6", 58}, {"gre", 47},  {"ospf", 89}, {"esp", 50}, {"sctp", 132},     {"hopopt", 0},
        {"nsh", 145},   {"tcpx", -1}, {"", -1},     {"6", -1},   {"unknown", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ProtoNum(c.name), c.number);
    }
    EXPECT_EQ(ProtoNum(nullptr), -1);
}

TEST(ProtoNum, InvertsProtoStringForEveryKeyword) {
    // Numbers printed as digits are skipped, since ProtoNum("6") gives -1; every named number must
    // map back to itself.
    for (int i = 0; i < 256; i++) {
        const std::string name = ProtoString(static_cast<uint8_t>(i), 0);
        if (name == std::to_string(i)) continue;
        SCOPED_TRACE(name);
        EXPECT_EQ(ProtoNum(name.c_str()), i);
    }
}

TEST(Protoinfo, ListsTheKnownKeywords) {
    ::testing::internal::CaptureStdout();
    // An unknown name makes Protoinfo list the keywords, with numbers right-aligned in three
    // columns.
    Protoinfo("tcpx");
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.rfind("Known protocols:\n", 0), 0u);
    EXPECT_NE(printed.find("  6 TCP"), std::string::npos);
    EXPECT_NE(printed.find(" 17 UDP"), std::string::npos);
}

}  // namespace
