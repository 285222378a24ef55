// The filter lexer: token streams, numbers, quoting, comments, line numbers
// and @include files (nesting, missing files, the fatal limits).
#include <gtest/gtest.h>
#include <zembra/filter.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "filter/lexer.h"

namespace zb::test {
namespace {

// Stream renders the tokens of `text` compactly: keyword names, NUMBER:value,
// STRING:text, GEOSTRING:text and "$" for the end of input.
std::string Stream(const std::string &text) {
    // Stream joins the rendered tokens with single spaces, so every stream ends in " $" and the
    // empty input renders as "$" alone.
    std::string out;
    for (const LexToken &token : LexFilterText(text.c_str())) {
        if (!out.empty()) out += ' ';
        if (token.kind == "end of file") {
            out += '$';
        } else if (token.kind == "NUMBER") {
            // The number is printed in decimal, so hex and suffixed inputs show their computed
            // value: 0x1F becomes 31 and 10k becomes 10000.
            out += "NUMBER:" + std::to_string(token.number);
        } else if (token.kind == "STRING" || token.kind == "GEOSTRING") {
            // Quoted text appears without its quotes, and a geo token keeps the keyword with its
            // code, as in "geo DE".
            out += token.kind + ":" + token.text;
        } else {
            out += token.kind;
        }
    }
    return out;
}

// StreamCase pairs a filter text with the stream that Stream must render for it.
struct StreamCase {
    std::string text;
    std::string tokens;
};

// Keywords match in any case and aliases collapse to one kind: host gives IP, cnt gives COUNT,
// xlate gives NAT. Words that only begin with a keyword stay STRINGs. The suffixes k, M, G and t
// multiply by powers of 1000, so 1t is 10^12. A leading 0 still reads as decimal, so 010 is 10.
// Values past the 64-bit range saturate at 18446744073709551615, but 18446744073709551k still fits
// as ...551000.
TEST(FilterLexer, TokenStreams) {
    // A single quote with no partner is lexed as a ''' token, and its text continues as ordinary
    // words. A tab inside quotes also stops the quoted string. A geo code needs exactly one space
    // and then two letters; any extra letters after them start a new STRING.
    const std::vector<StreamCase> cases = {
        {"SRC IP 10.0.0.1", "SRC IP STRING:10.0.0.1 $"},
        {"src ip 10.0.0.1", "SRC IP STRING:10.0.0.1 $"},
        {"Src Host fe80::1", "SRC IP STRING:fe80::1 $"},
        {"and or not ! = == eq < lt > gt <= le >= ge", "AND OR NOT NOT EQ EQ EQ LT LT GT GT LE LE GE GE $"},
        {"ANY IPv4 ipV6 Ident COUNT cnt net dst IN out min MAX prev next bgp router",
         "ANY IPV4 IPV6 IDENT COUNT COUNT NET DST IN OUT MIN MAX PREV NEXT BGP ROUTER $"},
        {"ingress egress client server nat xlate tun seen ttl engine engine-type engine-id exporter",
         "INGRESS EGRESS CLIENT SERVER NAT NAT TUN SEEN TTL ENGINE ENGINE_TYPE ENGINE_ID EXPORTER $"},
        {"packets bytes flows duration pps bps bpp proto port as vlan mpls ethertype mac flags",
         "PACKETS BYTES FLOWS DURATION PPS BPS BPP PROTO PORT AS VLAN MPLS ETHERTYPE MAC FLAGS $"},
        {"icmp icmp-type ICMP-CODE if mask flowdir latency asa acl payload vrf pf observation tos fwdstat",
         "ICMP ICMP_TYPE ICMP_CODE IF MASK FLOWDIR LATENCY ASA ACL PAYLOAD VRF PF OBSERVATION TOS FWDSTAT $"},
        // words that merely begin with a keyword, and argument words
        {"srcport ip6 tcp-flags tcp tor", "STRING:srcport STRING:ip6 STRING:tcp-flags STRING:tcp STRING:tor $"},
        // numbers
        {"10k 2M 1t 3G 0x1F 0X1f 010 42",
         "NUMBER:10000 NUMBER:2000000 NUMBER:1000000000000 NUMBER:3000000000 "
         "NUMBER:31 NUMBER:31 NUMBER:10 NUMBER:42 $"},
        {"10kb 1.5 -1 0x 1e5 a=b =abc",
         "STRING:10kb STRING:1.5 STRING:-1 STRING:0x STRING:1e5 STRING:a=b STRING:=abc $"},
        {"18446744073709551615 18446744073709551616 99999999999999999999999",
         "NUMBER:18446744073709551615 NUMBER:18446744073709551615 NUMBER:18446744073709551615 $"},
        {"18446744073709552k 18446744073709551t 0x1ffffffffffffffff 0xffffffffffffffff",
         "NUMBER:18446744073709551615 NUMBER:18446744073709551615 NUMBER:18446744073709551615 "
         "NUMBER:18446744073709551615 $"},
        {"18446744073709551k", "NUMBER:18446744073709551000 $"},
        // = is a word character
        {"port=80", "STRING:port=80 $"},
        {"port = 80", "PORT EQ NUMBER:80 $"},
        {"port ==80", "PORT STRING:==80 $"},
        {"a<=b", "STRING:a LE STRING:b $"},
        {"!=", "NOT EQ $"},
        // quotes
        {"'a b'", "STRING:a b $"},
        {"\"it's\" 'say \"x\"'", "STRING:it's STRING:say \"x\" $"},
        {"''", "STRING: $"},
        {"'open", "''' STRING:open $"},
        {"'a\tb'", "''' STRING:a STRING:b ''' $"},
        // geo codes
        {"geo DE", "GEOSTRING:geo DE $"},
        {"GEO de", "GEOSTRING:GEO de $"},
        {"geo", "STRING:geo $"},
        {"geo  de", "STRING:geo STRING:de $"},
        {"geo\tde", "STRING:geo STRING:de $"},
        {"geo dex", "GEOSTRING:geo de STRING:x $"},
        {"src geo us", "SRC GEOSTRING:geo us $"},
        // comments, single characters
        {"any # all flows", "ANY $"},
        {"# only a comment\nany", "ANY $"},
        {"port in [ 80, 443 ]", "PORT IN '[' NUMBER:80 ',' NUMBER:443 ']' $"},
        {"(net 10.0.0.0/8)", "'(' NET STRING:10.0.0.0 '/' NUMBER:8 ')' $"},
        {"any\r\n", "ANY '\r' $"},
        {"", "$"},
    };
    // SCOPED_TRACE tags each failure with the input text, so one broken case among many can be
    // told apart.
    for (const StreamCase &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Stream(c.text), c.tokens);
    }
}

// The limit counts the quotes as well: 254 quoted bytes plus two quotes make 256, which still
// passes, the same as a bare 256-byte word.
TEST(FilterLexer, StringsUpTo256BytesPass) {
    std::string word(256, 'w');
    EXPECT_EQ(Stream(word), "STRING:" + word + " $");
    std::string quoted = "'" + std::string(254, 'q') + "'";
    EXPECT_EQ(Stream(quoted), "STRING:" + std::string(254, 'q') + " $");
}

// Going one byte over the limit, as a 257-byte word or 255 bytes between quotes, ends the process
// with exit code 255 and this message.
TEST(FilterLexerDeathTest, LongerStringsEndTheProcess) {
    EXPECT_EXIT(LexFilterText(std::string(257, 'w').c_str()), ::testing::ExitedWithCode(255),
                "String length exceeds 256 bytes");
    EXPECT_EXIT(LexFilterText(("'" + std::string(255, 'q') + "'").c_str()), ::testing::ExitedWithCode(255),
                "String length exceeds 256 bytes");
}

// IncludeDir holds include files for one test.
class FilterInclude : public ::testing::Test {
   protected:
    // Each test gets its own directory named after the test, so files from one test are never seen
    // by another.
    void SetUp() override {
        dir_ = std::filesystem::path(::testing::TempDir()) /
               ("filter_include_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    // The temporary ofstream is flushed and closed at the end of its statement, so the file is
    // complete before the path is returned.
    std::string Write(const std::string &name, const std::string &content) {
        std::string path = (dir_ / name).string();
        std::ofstream(path) << content;
        return path;
    }
    std::filesystem::path dir_;
};

TEST_F(FilterInclude, TokensCarryTheirFileAndLine) {
    std::string inner = Write("inner", "ipv4\n\nipv6\n");
    std::vector<LexToken> tokens = LexFilterText(("any\n@include " + inner + "\nor any").c_str());
    std::vector<LexToken> expected = {
        {"ANY", 0, "", 1, ""}, {"IPV4", 0, "", 1, inner}, {"IPV6", 0, "", 3, inner},
        {"OR", 0, "", 3, ""},  {"ANY", 0, "", 3, ""},     {"end of file", 0, "", 3, ""},
    };
    EXPECT_EQ(tokens, expected);
}

// The include keyword matches in any case. The name may follow it directly, or after spaces, tabs
// and newlines, and the lexing carries on after the name.
TEST_F(FilterInclude, TheNameMayFollowDirectlyOrOnTheNextLine) {
    std::string inner = Write("inner", "ipv6");
    EXPECT_EQ(LexFilterText(("@INCLUDE" + inner).c_str())[0].kind, "IPV6");
    EXPECT_EQ(LexFilterText(("@include \t\n " + inner + " any").c_str())[0].kind, "IPV6");
    EXPECT_EQ(LexFilterText(("@include \t\n " + inner + " any").c_str())[1].kind, "ANY");
}

// An error inside an include is printed to stdout with a "File '<path>' line N:" prefix.
TEST_F(FilterInclude, ErrorsNameTheIncludeFileAndLineNumbersContinue) {
    std::string bad = Write("bad", "any\nor port 70000\n");
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(CompileFilter(("any or\n@include " + bad).c_str()), nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "File '" + bad + "' line 2: Port number: 70000 out of range at '70000'\n");
    // A failed parse inside an include leaves nothing behind for the next one.
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(CompileFilter("port 70001"), nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Line 1: Port number: 70001 out of range at '70001'\n");
    std::string good = Write("good", "any\n");
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(CompileFilter(("@include " + good + "\nand\nport 70002").c_str()), nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Line 3: Port number: 70002 out of range at '70002'\n");
}

// Chain writes files f1..fN where each includes the next and the last holds `any`.
std::string Chain(FilterInclude *fixture, int depth,
                  const std::function<std::string(const std::string &, const std::string &)> &write) {
    // The files are written from the last to the first, so each one can name the path of the file
    // after it, which already exists. The return value is the path of f1.
    std::string next = write("f" + std::to_string(depth), "any\n");
    for (int i = depth - 1; i >= 1; i--) next = write("f" + std::to_string(i), "@include " + next + "\n");
    (void)fixture;
    return next;
}

// Ten include files are opened in a chain, from f1 down to f10, and the filter compiles.
TEST_F(FilterInclude, TenNestedIncludesWork) {
    auto write = [this](const std::string &name, const std::string &content) { return Write(name, content); };
    std::string first = Chain(this, 10, write);
    filterEngine_t *engine = CompileFilter(("@include " + first).c_str());
    ASSERT_NE(engine, nullptr);
    DisposeFilter(engine);
}

// An eleventh file in the chain goes past the nesting limit and ends the process with exit code
// 255.
TEST_F(FilterInclude, TheEleventhNestedIncludeEndsTheProcess) {
    auto write = [this](const std::string &name, const std::string &content) { return Write(name, content); };
    std::string first = Chain(this, 11, write);
    EXPECT_EXIT(CompileFilter(("@include " + first).c_str()), ::testing::ExitedWithCode(255),
                "Too many nested file includes. Exceed 10 files");
}

TEST_F(FilterInclude, AMissingIncludeFileEndsTheProcess) {
    std::string missing = (dir_ / "missing").string();
    // The message carries the system error text for the failed open.
    EXPECT_EXIT(CompileFilter(("@include " + missing).c_str()), ::testing::ExitedWithCode(255),
                "Failed to open include file '" + missing + "': No such file or directory");
}

// Because the handler returns instead of exiting, the lexer's fatal paths have to unwind the
// compilation themselves.
void ReturningHandler(int) {}

TEST_F(FilterInclude, AReturningFatalHandlerFailsTheCompilation) {
    SetFilterLexerFatalHandler(ReturningHandler);
    auto write = [this](const std::string &name, const std::string &content) { return Write(name, content); };
    std::string first = Chain(this, 11, write);
    ::testing::internal::CaptureStderr();
    // With the returning handler in place, too deep a chain, a missing file and a 300-byte word
    // each make CompileFilter return nullptr, and the messages go to stderr.
    EXPECT_EQ(CompileFilter(("@include " + first).c_str()), nullptr);
    EXPECT_EQ(CompileFilter(("@include " + (dir_ / "missing").string()).c_str()), nullptr);
    EXPECT_EQ(CompileFilter(("ip " + std::string(300, 'a')).c_str()), nullptr);
    std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("Too many nested file includes. Exceed 10 files\n"), std::string::npos);
    EXPECT_NE(errors.find("String length exceeds 256 bytes\n"), std::string::npos);
    // Afterwards the include stack is empty again: ten levels still work.
    std::string ten = Chain(this, 10, write);
    filterEngine_t *engine = CompileFilter(("@include " + ten).c_str());
    EXPECT_NE(engine, nullptr);
    DisposeFilter(engine);
    // Clearing the handler restores the exit on fatal errors that the death tests rely on.
    SetFilterLexerFatalHandler(nullptr);
}

TEST_F(FilterInclude, ConfinedIncludesOpenOnlyNamesInTheirDirectory) {
    Write("inc", "ipv4");
    SetFilterLexerFatalHandler(ReturningHandler);
    // Once an include directory is set, the bare name "inc" is opened from that directory.
    SetFilterIncludeDirectory(dir_.c_str());
    std::vector<LexToken> tokens = LexFilterText("@include inc");
    // The two tokens are IPV4 and the end of input.
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_EQ(tokens[0].kind, "IPV4");
    ::testing::internal::CaptureStderr();
    // Given the full path to the same file, the lexer produces an invalid token. Its stderr
    // message is captured and thrown away.
    tokens = LexFilterText(("@include " + (dir_ / "inc").string()).c_str());
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(tokens[0].kind, "invalid token");
    SetFilterIncludeDirectory(nullptr);
    SetFilterLexerFatalHandler(nullptr);
}

TEST_F(FilterInclude, ANulByteInAFileDoesNotEndTheFilter) {
    std::string path = (dir_ / "nul").string();
    // The seven bytes are written explicitly so that the NUL and the " or" after it both land in
    // the file.
    std::ofstream(path, std::ios::binary).write("any\0 or", 7);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(CompileFilter(("@include " + path).c_str()), nullptr);
    // A syntax error reported right after the file prefix shows the lexer read on past the NUL to
    // the dangling "or". Input that ended at the NUL would have compiled as "any".
    EXPECT_EQ(::testing::internal::GetCapturedStdout().find("syntax error"),
              std::string("File '" + path + "' line 1: ").size());
}

}  // namespace
}  // namespace zb::test
