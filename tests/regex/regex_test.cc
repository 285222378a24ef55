// Unit tests of the regular expression engine: listings, compile errors,
// matching of each construct, captures, replacing, memory failures and the
// limits that keep hostile subjects harmless.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <zembra/srx.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "regex/srx_internal.h"
#include "regex_test_util.h"

extern "C" int srx_c_header_check(void);

namespace {

using zb::srxtest::Compile;
using zb::srxtest::ErrorOf;
using zb::srxtest::Expr;

std::string Dump(const srxExpr_t *expr) {
    char *text = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    srx_DumpToFile(expr, out);
    std::fclose(out);
    std::string result(text, size);
    std::free(text);
    return result;
}

TEST(SrxListing, ProgramsComeOutInstructionByInstruction) {
    struct Case {
        const char *pattern;
        const char *mods;
        const char *listing;
    } cases[] = {
        {"ab*", "",
         "instructions\n{\n"
         "  [000] CAPTURE_START (slot=0)\n"
         "  [001] MATCH_STRING (str[1]=a)\n"
         "  [002] JUMP (to=4)\n"
         "  [003] MATCH_STRING (str[1]=b)\n"
         "  [004] REPEAT_GREEDY (0-4294967295, jump=3)\n"
         "  [005] CAPTURE_END (slot=0)\n"
         "  [006] MATCH_DONE\n"
         "}\n"},
        {"a|b", "",
         "instructions\n{\n"
         "  [000] CAPTURE_START (slot=0)\n"
         "  [001] BACKTRK_JUMP (to=4)\n"
         "  [002] MATCH_STRING (str[1]=a)\n"
         "  [003] JUMP (to=5)\n"
         "  [004] MATCH_STRING (str[1]=b)\n"
         "  [005] CAPTURE_END (slot=0)\n"
         "  [006] MATCH_DONE\n"
         "}\n"},
        {"abc", "",
         "instructions\n{\n"
         "  [000] CAPTURE_START (slot=0)\n"
         "  [001] MATCH_STRING (str[3]=abc)\n"
         "  [002] CAPTURE_END (slot=0)\n"
         "  [003] MATCH_DONE\n"
         "}\n"},
        {"ab+?c", "",
         "instructions\n{\n"
         "  [000] CAPTURE_START (slot=0)\n"
         "  [001] MATCH_STRING (str[1]=a)\n"
         "  [002] JUMP (to=4)\n"
         "  [003] MATCH_STRING (str[1]=b)\n"
         "  [004] REPEAT_LAZY (1-4294967295, jump=3)\n"
         "  [005] MATCH_STRING (str[1]=c)\n"
         "  [006] CAPTURE_END (slot=0)\n"
         "  [007] MATCH_DONE\n"
         "}\n"},
        {"[^a-c\\d]\\W.", "",
         "instructions\n{\n"
         "  [000] CAPTURE_START (slot=0)\n"
         "  [001] MATCH_CHARSET_INV (ranges[4]=a-c0-9)\n"
         "  [002] MATCH_CHARSET_INV (ranges[8]=a-zA-Z0-9_-_)\n"
         "  [003] MATCH_CHARSET_INV (ranges[4]=[10]-[10][13]-[13])\n"
         "  [004] CAPTURE_END (slot=0)\n"
         "  [005] MATCH_DONE\n"
         "}\n"},
        {".\\s", "s",
         "instructions\n{\n"
         "  [000] CAPTURE_START (slot=0)\n"
         "  [001] MATCH_CHARSET_INV (ranges[0]=)\n"
         "  [002] MATCH_CHARSET (ranges[4]=[9]-[13] - )\n"
         "  [003] CAPTURE_END (slot=0)\n"
         "  [004] MATCH_DONE\n"
         "}\n"},
        {"(x|yz){2,5}^\\1$", "",
         "instructions\n{\n"
         "  [000] CAPTURE_START (slot=0)\n"
         "  [001] JUMP (to=8)\n"
         "  [002] CAPTURE_START (slot=1)\n"
         "  [003] BACKTRK_JUMP (to=6)\n"
         "  [004] MATCH_STRING (str[1]=x)\n"
         "  [005] JUMP (to=7)\n"
         "  [006] MATCH_STRING (str[2]=yz)\n"
         "  [007] CAPTURE_END (slot=1)\n"
         "  [008] REPEAT_GREEDY (2-5, jump=2)\n"
         "  [009] MATCH_SLSTART\n"
         "  [010] MATCH_BACKREF (slot=1)\n"
         "  [011] MATCH_SLEND\n"
         "  [012] CAPTURE_END (slot=0)\n"
         "  [013] MATCH_DONE\n"
         "}\n"},
        // An alternative that begins with a repeat keeps its BACKTRK_JUMP
        // pointing at the repeat's JUMP.
        {"a|b*|c", "",
         "instructions\n{\n"
         "  [000] CAPTURE_START (slot=0)\n"
         "  [001] BACKTRK_JUMP (to=4)\n"
         "  [002] MATCH_STRING (str[1]=a)\n"
         "  [003] JUMP (to=10)\n"
         "  [004] BACKTRK_JUMP (to=9)\n"
         "  [005] JUMP (to=7)\n"
         "  [006] MATCH_STRING (str[1]=b)\n"
         "  [007] REPEAT_GREEDY (0-4294967295, jump=6)\n"
         "  [008] JUMP (to=10)\n"
         "  [009] MATCH_STRING (str[1]=c)\n"
         "  [010] CAPTURE_END (slot=0)\n"
         "  [011] MATCH_DONE\n"
         "}\n"},
        {"\x01\xff", "",
         "instructions\n{\n"
         "  [000] CAPTURE_START (slot=0)\n"
         "  [001] MATCH_STRING (str[2]=[1][255])\n"
         "  [002] CAPTURE_END (slot=0)\n"
         "  [003] MATCH_DONE\n"
         "}\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pattern);
        Expr expr = Compile(c.pattern, c.mods);
        ASSERT_NE(expr, nullptr);
        EXPECT_EQ(Dump(expr.get()), c.listing);
    }
}

TEST(SrxListing, GroupsBeyondTheNinthDoNotCapture) {
    Expr expr = Compile("(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)");
    ASSERT_NE(expr, nullptr);
    EXPECT_EQ(srx_GetCaptureCount(expr.get()), 10);
    std::string listing = Dump(expr.get());
    EXPECT_NE(listing.find("CAPTURE_START (slot=9)"), std::string::npos);
    EXPECT_EQ(listing.find("slot=10"), std::string::npos);
    // Without their capture instructions, the last two groups' literals join
    // the run before them only where no group boundary lies in between.
    EXPECT_NE(listing.find("MATCH_STRING (str[1]=j)"), std::string::npos);
    ASSERT_EQ(srx_MatchExt(expr.get(), "xabcdefghijkx", 13, 0), 1);
    uint64_t start = 0, end = 0;
    ASSERT_EQ(srx_GetCaptured(expr.get(), 9, &start, &end), 1);
    EXPECT_EQ(start, 9u);
    EXPECT_EQ(end, 10u);
}

TEST(SrxListing, LiteralsDoNotJoinAcrossGroupsWithoutCaptures) {
    // After nine capturing groups no instruction marks a group's edges: the
    // group's alternatives and its quantifier must still see its own bytes.
    Expr expr = Compile("(1)(2)(3)(4)(5)(6)(7)(8)(9)x(ab|c)d(e)*");
    ASSERT_NE(expr, nullptr);
    EXPECT_NE(Dump(expr.get())
                  .find("  [028] MATCH_STRING (str[1]=x)\n"
                        "  [029] BACKTRK_JUMP (to=32)\n"
                        "  [030] MATCH_STRING (str[2]=ab)\n"
                        "  [031] JUMP (to=33)\n"
                        "  [032] MATCH_STRING (str[1]=c)\n"
                        "  [033] MATCH_STRING (str[1]=d)\n"
                        "  [034] JUMP (to=36)\n"
                        "  [035] MATCH_STRING (str[1]=e)\n"
                        "  [036] REPEAT_GREEDY (0-4294967295, jump=35)\n"
                        "  [037] CAPTURE_END (slot=0)\n"),
              std::string::npos);
    EXPECT_EQ(srx_MatchExt(expr.get(), "123456789xcdee", 14, 0), 1);
    EXPECT_EQ(srx_MatchExt(expr.get(), "123456789xabdee", 15, 0), 1);
    EXPECT_EQ(srx_MatchExt(expr.get(), "123456789xd", 11, 0), 0);
}

TEST(SrxCompile, ErrorsGiveCodeAndPosition) {
    struct Case {
        std::string pattern;
        const char *mods;
        int code;
        uint32_t pos;
    } cases[] = {
        {"a", "x", RXEINMOD, 0},
        {"a", "imx", RXEINMOD, 2},
        {"", "", RXEEMPTY, 0},
        {"(", "", RXEEMPTY, 0},
        {"(((", "", RXEEMPTY, 0},
        {"a{", "", RXEPART, 2},
        {"a{3", "", RXEPART, 3},
        {"a{3,", "", RXEPART, 4},
        {"a{3,5", "", RXEPART, 5},
        {"a\\", "", RXEPART, 2},
        {"[ab", "", RXEPART, 3},
        {"[]", "", RXEPART, 2},
        {"[a\\", "", RXEPART, 3},
        {"a|", "", RXEPART, 2},
        {"a(", "", RXEPART, 2},
        {"(a|", "", RXEPART, 3},
        {"*a", "", RXEUNEXP, 0},
        {"a)", "", RXEUNEXP, 1},
        {"()", "", RXEUNEXP, 1},
        {"(a|)", "", RXEUNEXP, 3},
        {"(|a)+", "", RXEUNEXP, 1},
        {"(?:x)", "", RXEUNEXP, 1},  // no group syntax: '?' has nothing to repeat
        {"|a", "", RXEUNEXP, 0},
        {"a||b", "", RXEUNEXP, 2},
        {"a**", "", RXEUNEXP, 2},
        {"a*?+", "", RXEUNEXP, 3},
        {"(*)", "", RXEUNEXP, 1},
        {"a|*", "", RXEUNEXP, 2},
        {"^*", "", RXEUNEXP, 1},
        {"$+", "", RXEUNEXP, 1},
        {"a]", "", RXEUNEXP, 1},
        {"a}", "", RXEUNEXP, 1},
        {"a{x}", "", RXEUNEXP, 2},
        {"a{,3}", "", RXEUNEXP, 2},
        {"a{3x}", "", RXEUNEXP, 3},
        {"a{3,x}", "", RXEUNEXP, 4},
        {"{3}", "", RXEUNEXP, 0},
        {"a{3,2}", "", RXERANGE, 4},
        {"[z-a]", "", RXERANGE, 3},
        {"[a-c-b]", "", RXERANGE, 5},
        {"a{4294967296}", "", RXELIMIT, 11},
        {"a{1,99999999999}", "", RXELIMIT, 13},
        {std::string(255, '(') + "a", "", RXELIMIT, 254},
        {"(a)\\2", "", RXENOREF, 5},
        {"\\0", "", RXENOREF, 2},
        {"a\\1", "", RXENOREF, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("pattern '" + c.pattern + "' modifiers '" + c.mods + "'");
        uint64_t error = 12345;
        srxExpr_t *expr = srx_CreateExt(c.pattern.data(), c.pattern.size(), c.mods, &error, nullptr, nullptr);
        EXPECT_EQ(expr, nullptr);
        srx_Destroy(expr);
        EXPECT_EQ(SRX_ERROR_CODE(error), c.code);
        EXPECT_EQ(SRX_ERROR_POS(error), c.pos);
    }
}

TEST(SrxCompile, LongPatternsCompile) {
    // Each '|' and each quantifier inserts an instruction; inserting must not
    // rescan the whole program, or a long pattern would take hours.
    for (const char *unit : {"a|", "b*", "(c)?", "[de]*?"}) {
        SCOPED_TRACE(unit);
        std::string pattern;
        while (pattern.size() < 300000) pattern += unit;
        pattern += "q";
        Expr expr = Compile(pattern);
        ASSERT_NE(expr, nullptr);
        EXPECT_EQ(srx_MatchExt(expr.get(), "xq", 2, 0), 1);
    }
}

TEST(SrxCompile, AcceptedEdgesOfTheSyntax) {
    // The deepest nesting allowed.
    std::string deep = std::string(254, '(') + "a";
    uint64_t error = 99;
    srxExpr_t *expr = srx_CreateExt(deep.data(), deep.size(), nullptr, &error, nullptr, nullptr);
    EXPECT_NE(expr, nullptr);
    EXPECT_EQ(error, 0u);
    srx_Destroy(expr);
    for (const char *pattern : {"a{4294967295}", "[]a]", "[-a]", "[a-]", "(a)\\1", "(a\\1)", "a{0}", "x{2,}?", "\\.",
                                "\\t", "(a", "((a)|b"}) {
        SCOPED_TRACE(pattern);
        error = 99;
        expr = srx_CreateExt(pattern, std::strlen(pattern), "ims", &error, nullptr, nullptr);
        EXPECT_NE(expr, nullptr);
        EXPECT_EQ(error, 0u);
        srx_Destroy(expr);
    }
    // The error output is optional.
    EXPECT_EQ(srx_CreateExt("*", 1, nullptr, nullptr, nullptr, nullptr), nullptr);
}

struct MatchCase {
    std::string pattern;
    const char *mods;
    std::string subject;
    int matches;
    uint32_t start, end;  // slot 0 when it matches
};

void CheckMatches(const MatchCase *cases, size_t count) {
    for (size_t k = 0; k < count; k++) {
        const MatchCase &c = cases[k];
        SCOPED_TRACE("pattern '" + c.pattern + "' /" + c.mods + " subject '" + c.subject + "'");
        Expr expr = Compile(c.pattern, c.mods);
        ASSERT_NE(expr, nullptr) << ErrorOf(c.pattern, c.mods);
        ASSERT_EQ(srx_MatchExt(expr.get(), c.subject.data(), c.subject.size(), 0), c.matches);
        uint64_t start = 0, end = 0;
        EXPECT_EQ(srx_GetCaptured(expr.get(), 0, &start, &end), c.matches);
        if (c.matches) {
            EXPECT_EQ(start, c.start);
            EXPECT_EQ(end, c.end);
        }
    }
}

TEST(SrxMatch, EachConstruct) {
    const MatchCase cases[] = {
        {"^b", "", "ab", 0, 0, 0},
        {"^b", "m", "a\nb", 1, 1, 3},  // the line break belongs to the match
        {"^b", "m", "a\r\nb", 1, 1, 4},
        {"^a", "m", "a", 1, 0, 1},
        {"a$", "", "ba", 1, 1, 2},
        {"a$", "", "ab", 0, 0, 0},
        {"a$", "m", "a\nb", 1, 0, 1},
        {"a$", "m", "a\rb", 1, 0, 1},
        {"x*", "", "", 0, 0, 0},
        {"x*", "", "b", 1, 0, 0},
        {"[a-c]", "i", "B", 1, 0, 1},
        {"ABC", "i", "abc", 1, 0, 3},
        {"[^a]", "i", "A", 0, 0, 0},
        {"\\W", "i", "k", 0, 0, 0},
        {"[]a]", "", "]", 1, 0, 1},
        {"[]a]", "", "a", 1, 0, 1},
        {"[]a]", "", "b", 0, 0, 0},
        {"\\d+", "", "ab12", 1, 2, 4},
        {"\\D", "", "5", 0, 0, 0},
        {"ab+", "", "abbbc", 1, 0, 4},
        {"ab+", "", "aab", 1, 1, 3},
        {"abc", "", "xxabxabc", 1, 5, 8},
        {"a.c", "", "a\nc", 0, 0, 0},
        {"a.c", "s", "a\nc", 1, 0, 3},
        {"a.c", "",
         "a\xff"
         "c",
         1, 0, 3},
        {"\\t", "", "\t", 0, 0, 0},
        {"\\t", "", "t", 1, 0, 1},
        {"\\n\\r", "", "\n\r", 1, 0, 2},
        {"\\h\\v", "", " \x0b", 1, 0, 2},
        {"\\S\\H\\V\\N\\R", "", "abcde", 1, 0, 5},
        {"[\\d\\]x]+", "", "a1]x9b", 1, 1, 5},
        {"[\\D]", "", "D", 1, 0, 1},
        {"[\\D]", "", "1", 0, 0, 0},
        {"[a\\-z]", "", "-", 1, 0, 1},
        {"[a\\-z]", "", "b", 0, 0, 0},
        // Ranges compare bytes without sign, so a range may cross 0x7f.
        {"[a-\xff]+", "", "`z\x80\xff", 1, 1, 4},
        {"[\x80-\xff]", "", "a\x90", 1, 1, 2},
        {"a{3}", "", "aaaa", 1, 0, 3},
        {"a{2,3}", "", "aaaa", 1, 0, 3},
        {"a{2,3}?", "", "aaaa", 1, 0, 2},
        {"a{2,}", "", "aaaa", 1, 0, 4},
        {"a{0}b", "", "ab", 1, 1, 2},
        {"a*?b", "", "aab", 1, 0, 3},
        {"a??b", "", "ab", 1, 0, 2},
        {"(a|ab)(c|bcd)", "", "abcd", 1, 0, 4},
        // The JUMP that ends an alternative must not disturb the counter of
        // the repeat around it.
        {"(a|bc){2}", "", "abcbca", 1, 0, 3},
        {"(a|bc){2,3}?x", "", "abcbcx", 1, 0, 6},
        {"cat|dog|bird", "", "hotdogs", 1, 3, 6},
        {"(ab)+", "", "xababa", 1, 1, 5},
        {"(a)\\1", "", "aa", 1, 0, 2},
        {"(a)\\1", "i", "aA", 1, 0, 2},
        {"(a|b)\\1", "", "abba", 1, 1, 3},
        {"(a\\1)", "", "aa", 0, 0, 0},  // the slot's end is not set inside it
        {"\\.", "", "a.", 1, 1, 2},
        {"^$", "", "x", 0, 0, 0},
        {"$", "", "x", 0, 0, 0},  // no match starts at the end of the subject
        {"^", "", "x", 1, 0, 0},
        {"(a", "", "ba", 1, 1, 2},
        {"b(a|c", "", "bc", 1, 0, 2},
        {std::string("\0q", 2), "", std::string("p\0q", 3), 1, 1, 3},
    };
    CheckMatches(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST(SrxMatch, RepeatsOfEmptyBodiesEnd) {
    // Each of these would iterate until the counter reaches its maximum if an
    // iteration that consumed nothing went on.
    const MatchCase cases[] = {
        {"(a*)*", "", "b", 1, 0, 0},       {"(a*)*b", "", "aab", 1, 0, 3},  {"(a?)+", "", "ba", 1, 0, 0},
        {"(b?|a)+c", "", "aac", 1, 0, 3},  {"(a*)+?c", "", "aac", 1, 0, 3}, {"(a?)*?x", "", "aax", 1, 0, 3},
        {"(^)*a", "m", "\n\na", 1, 0, 3},  {"($)*a", "", "a", 1, 0, 1},     {"(a?){5}b", "", "aab", 1, 0, 3},
        {"((a*)*)*z", "", "aaz", 1, 0, 3},
    };
    CheckMatches(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST(SrxMatch, LeadingLoopSkipsOnlyStartsItCovered) {
    // After a failed start, a program that begins with a loop without
    // maximum skips the rest of the loop's run; starts past it still count.
    const MatchCase cases[] = {
        {"\\w+@x", "", "ab cd@x", 1, 3, 7}, {"[ab]*c", "", "abab c", 1, 5, 6}, {"a*b", "", "aaacab", 1, 4, 6},
        {"a+?b", "", "aaxab", 1, 3, 5},     {".*x", "", "ab\ncx", 1, 3, 5},    {"a{2,}b", "", "abaab", 1, 2, 5},
        {"\\d+2", "", "13 312", 1, 3, 6},
    };
    CheckMatches(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST(SrxMatch, CapturesOfGroups) {
    struct Case {
        const char *pattern;
        const char *subject;
        std::map<int, std::pair<uint32_t, uint32_t>> slots;  // slots expected set
    } cases[] = {
        {"(a)(b)?c", "ac", {{0, {0, 2}}, {1, {0, 1}}}},
        {"(a+)(b*)", "aab", {{0, {0, 3}}, {1, {0, 2}}, {2, {2, 3}}}},
        {"((a)|b)+", "ab", {{0, {0, 2}}, {1, {1, 2}}, {2, {0, 1}}}},
        {"(a|b)*c", "abc", {{0, {0, 3}}, {1, {1, 2}}}},
        {"x(y)?z|x", "xq", {{0, {0, 1}}}},
        {"(a)|(b)", "b", {{0, {0, 1}}, {2, {0, 1}}}},
        {"(a*?)(a*)", "aa", {{0, {0, 2}}, {1, {0, 0}}, {2, {0, 2}}}},
        // A counted repeat counts every iteration, empty or not; one that
        // matched nothing at first may consume after backtracking.
        {"(^|a){3}b", "aab", {{0, {0, 3}}, {1, {1, 2}}}},
        {"(^|a){3}$", "aa", {{0, {0, 2}}, {1, {1, 2}}}},
        {"(^|x){4}y", "xxxy", {{0, {0, 4}}, {1, {2, 3}}}},
        {"(a?){2,3}b", "ab", {{0, {0, 2}}, {1, {1, 1}}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " on " + c.subject);
        Expr expr = Compile(c.pattern);
        ASSERT_NE(expr, nullptr);
        ASSERT_EQ(srx_MatchExt(expr.get(), c.subject, std::strlen(c.subject), 0), 1);
        for (int slot = -1; slot <= SRX_MAX_CAPTURES; slot++) {
            SCOPED_TRACE(slot);
            uint64_t start = 7, end = 7;
            auto expected = c.slots.find(slot);
            ASSERT_EQ(srx_GetCaptured(expr.get(), slot, &start, &end), expected != c.slots.end());
            if (expected == c.slots.end()) continue;
            EXPECT_EQ(start, expected->second.first);
            EXPECT_EQ(end, expected->second.second);
            const char *from = nullptr, *to = nullptr;
            ASSERT_EQ(srx_GetCapturedPtrs(expr.get(), slot, &from, &to), 1);
            EXPECT_EQ(from, c.subject + start);
            EXPECT_EQ(to, c.subject + end);
        }
    }
}

TEST(SrxMatch, StartOffsetsAndRepeatedUse) {
    Expr expr = Compile("^a|b");
    const char subject[] = "abab";
    EXPECT_EQ(srx_MatchExt(expr.get(), subject, 4, 0), 1);
    uint64_t start = 0, end = 0;
    srx_GetCaptured(expr.get(), 0, &start, &end);
    EXPECT_EQ(start, 0u);
    // '^' holds only at offset 0 of the subject, whatever the start offset.
    EXPECT_EQ(srx_MatchExt(expr.get(), subject, 4, 2), 1);
    srx_GetCaptured(expr.get(), 0, &start, &end);
    EXPECT_EQ(start, 3u);
    EXPECT_EQ(srx_MatchExt(expr.get(), subject, 4, 4), 0);
    EXPECT_EQ(srx_GetCaptured(expr.get(), 0, &start, &end), 0);  // a failed call leaves no captures
    EXPECT_EQ(srx_MatchExt(expr.get(), subject, 4, 5), 0);
    EXPECT_EQ(srx_MatchExt(expr.get(), subject, 0, 0), 0);
    EXPECT_EQ(srx_MatchExt(nullptr, subject, 4, 0), 0);
    EXPECT_EQ(srx_GetCaptureCount(nullptr), 0);
    srx_Destroy(nullptr);
}

TEST(SrxMatch, SubjectsBeyondTheOffsetLimitNeverMatch) {
    // Offsets are 28-bit; a longer subject must not match at wrapped offsets.
    size_t size = static_cast<size_t>(SRX_MAX_SUBJECT) + 1;
    void *map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    Expr zero = Compile(std::string("\0", 1));
    EXPECT_EQ(srx_MatchExt(zero.get(), static_cast<const char *>(map), 16, 0), 1);
    EXPECT_EQ(srx_MatchExt(zero.get(), static_cast<const char *>(map), size, 0), 0);
    munmap(map, size);
}

// InternalMatch runs the search with a budget of `budget` units and tells
// how it ended and how much it spent.
int InternalMatch(srxExpr_t *expr, const std::string &subject, uint64_t budget, uint64_t *spent = nullptr) {
    zb::srx::SearchRun run(static_cast<uint32_t>(subject.size()));
    run.budget = budget;
    int rc = zb::srx::Match(expr, reinterpret_cast<const uint8_t *>(subject.data()),
                            static_cast<uint32_t>(subject.size()), 0, &run);
    if (spent != nullptr) *spent = budget - run.budget;
    return rc;
}

// Sets the search limits for one test and puts the old ones back.
class LimitsGuard {
   public:
    explicit LimitsGuard(const zb::srx::SearchLimits &limits) : saved_(zb::srx::GetSearchLimits()) {
        zb::srx::SetSearchLimits(limits);
    }
    ~LimitsGuard() { zb::srx::SetSearchLimits(saved_); }
    LimitsGuard(const LimitsGuard &) = delete;
    LimitsGuard &operator=(const LimitsGuard &) = delete;

   private:
    zb::srx::SearchLimits saved_;
};

TEST(SrxLimits, EveryByteLookedAtIsCharged) {
    // A counted repeat of one byte test takes its bytes without saving
    // states: each of the 2001 starts below looks at 1000 bytes at least.
    const std::string subject(3000, 'a');
    struct Case {
        const char *pattern;
        uint64_t atLeast;
    } cases[] = {
        {"a{1000}b", 2001 * 1000},
        {"(a{1000})+b", 2001 * 1000},
        {"(a{1000})\\1b", 1001 * 2000},          // the back-reference's bytes too
        {"aaaaaaaaaaaaaaaaaaaa[b]", 2981 * 20},  // and those of a literal
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pattern);
        Expr expr = Compile(c.pattern);
        uint64_t spent = 0;
        EXPECT_EQ(InternalMatch(expr.get(), subject, 1u << 30, &spent), 0);
        EXPECT_GE(spent, c.atLeast);
        // Cut short, the same search reports that its budget ran out.
        EXPECT_EQ(InternalMatch(expr.get(), subject, c.atLeast / 2), zb::srx::kOutOfBudget);
    }
}

TEST(SrxLimits, LoopsThatCannotGiveBackSaveNoWork) {
    // \w+ followed by a space: no byte it gives back could be that space, so
    // the search neither saves a state for giving back nor tries it.
    Expr expr = Compile("x\\w+ ");
    const std::string subject = "x" + std::string(3000, 'a');
    uint64_t spent = 0;
    EXPECT_EQ(InternalMatch(expr.get(), subject, 1u << 30, &spent), 0);
    EXPECT_LT(spent, 3100u);
    // With case folding, a+ followed by A must still give back.
    Expr folded = Compile("a+A", "i");
    EXPECT_EQ(srx_MatchExt(folded.get(), "aaa", 3, 0), 1);
}

TEST(SrxLimits, HostileSearchesEndWithoutMatch) {
    // Each would take exponential time, or look at the subject's bytes many
    // times over; the budget ends them and they report no match.
    struct Case {
        const char *pattern;
        size_t size;
    } cases[] = {
        {"(a+)+b", 4000},
        {"a{10000}b", 65536},
        {"(a{10000})+b", 65536},
        {"(a*){4294967295}", 1},
    };
    LimitsGuard guard({1000000, 32, size_t{1} << 22});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pattern);
        Expr expr = Compile(c.pattern);
        std::string subject(c.size, c.size == 1 ? 'b' : 'a');
        EXPECT_EQ(InternalMatch(expr.get(), subject, zb::srx::WorkBudget(static_cast<uint32_t>(c.size))),
                  zb::srx::kOutOfBudget);
        EXPECT_EQ(srx_MatchExt(expr.get(), subject.data(), subject.size(), 0), 0);
        uint64_t start = 0;
        EXPECT_EQ(srx_GetCaptured(expr.get(), 0, &start, nullptr), 0);
    }
}

// A memory function that records the largest block it was asked for.
void *RecordingMemFunc(void *userdata, void *ptr, size_t size) {
    auto *largest = static_cast<size_t *>(userdata);
    if (size > *largest) *largest = size;
    return srx_DefaultMemFunc(nullptr, ptr, size);
}

TEST(SrxLimits, StacksStopAtTheirCap) {
    // (a|b)* saves states for every byte it takes.
    LimitsGuard guard({10000000, 32, 1000});
    size_t largest = 0;
    const std::string pattern = "(a|b)*c";
    srxExpr_t *expr = srx_CreateExt(pattern.data(), pattern.size(), "", nullptr, RecordingMemFunc, &largest);
    ASSERT_NE(expr, nullptr);
    const std::string subject(5000, 'a');
    EXPECT_EQ(InternalMatch(expr, subject, 1u << 30), zb::srx::kOutOfBudget);
    EXPECT_EQ(srx_MatchExt(expr, subject.data(), subject.size(), 0), 0);
    EXPECT_LE(largest, 1000 * sizeof(srxState_s));
    EXPECT_EQ(srx_MatchExt(expr, "abc", 3, 0), 1);
    srx_Destroy(expr);
}

TEST(SrxLimits, LargeStacksAreNotKept) {
    Expr expr = Compile("^(a|b)*c");  // one start: the stack grows with the subject
    const std::string deep(100000, 'a');
    EXPECT_EQ(srx_MatchExt(expr.get(), deep.data(), deep.size(), 0), 0);
    EXPECT_EQ(expr->states_mem, 0u);
    EXPECT_EQ(srx_MatchExt(expr.get(), "abc", 3, 0), 1);
    EXPECT_GT(expr->states_mem, 0u);  // small stacks stay for the next search
}

TEST(SrxLimits, ReplaceOutOfBudgetKeepsTheRest) {
    // Every search of .*X|a looks at the whole rest of the subject; the
    // searches of one replace share one budget, so it replaces a prefix and
    // keeps the rest unchanged instead of taking quadratic time.
    const std::string subject(65536, 'a');
    struct Case {
        const char *pattern;
        bool someReplaced;
        size_t replacementSize;  // the replacement is that many b's
    } cases[] = {
        {".*X|a", true, 1}, {"(a+)+b|c", false, 1}, {"a", true, 4096},  // cheap searches, but gigabytes of replacements
    };
    LimitsGuard guard({1000000, 32, size_t{1} << 22});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pattern);
        Expr expr = Compile(c.pattern);
        size_t outlen = 0;
        const std::string replacement(c.replacementSize, 'b');
        char *out =
            srx_ReplaceExt(expr.get(), subject.data(), subject.size(), replacement.data(), replacement.size(), &outlen);
        ASSERT_NE(out, nullptr);  // not a failed allocation
        std::string text(out, outlen);
        srx_FreeReplaced(expr.get(), out);
        size_t replaced = text.find('a');
        ASSERT_NE(replaced, std::string::npos);
        ASSERT_EQ(replaced % c.replacementSize, 0u);
        size_t matches = replaced / c.replacementSize;
        EXPECT_EQ(text, std::string(replaced, 'b') + std::string(subject.size() - matches, 'a'));
        EXPECT_EQ(matches > 0, c.someReplaced);
        uint64_t start = 0;
        EXPECT_EQ(srx_GetCaptured(expr.get(), 0, &start, nullptr), 0);
    }
}

TEST(SrxReplace, ReplacesEveryMatch) {
    struct Case {
        const char *pattern;
        const char *subject;
        const char *replacement;
        const char *result;
    } cases[] = {
        {"o", "foo boo", "0", "f00 b00"},
        {"(\\w+)@(\\w+)", "mail bob@host now", "$2 at \\1", "mail host at bob now"},
        {"a", "banana", "$$\\\\", "b$\\n$\\n$\\"},
        {"(a)", "xa", "[$1|$2|$9|\\3]", "x[a|||]"},
        {"x*", "abc", "-", "-a-b-c"},  // an empty match keeps one byte and moves on
        {"a*", "baa", "-", "-b-"},
        {"^a", "aaa", "b", "baa"},  // '^' only at the real start
        {"q", "abc", "z", "abc"},
        {"b", "abc", "\\x$", "a\\x$c"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " in " + c.subject);
        Expr expr = Compile(c.pattern);
        ASSERT_NE(expr, nullptr);
        size_t outlen = 999;
        char *out = srx_ReplaceExt(expr.get(), c.subject, std::strlen(c.subject), c.replacement,
                                   std::strlen(c.replacement), &outlen);
        ASSERT_NE(out, nullptr);
        EXPECT_STREQ(out, c.result);
        EXPECT_EQ(outlen, std::strlen(c.result));
        srx_FreeReplaced(expr.get(), out);
    }
    Expr expr = Compile("a");
    size_t outlen = 999;
    char *out = srx_ReplaceExt(expr.get(), "", 0, "b", 1, &outlen);
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(outlen, 0u);
    srx_FreeReplaced(expr.get(), out);
    srx_FreeReplaced(expr.get(), nullptr);
}

// A memory function that fails after a number of successful calls and counts
// the blocks it has handed out and not yet taken back.
struct FailingMemory {
    int allowed;
    int calls = 0;
    std::map<void *, size_t> live;
};

void *FailingMemFunc(void *userdata, void *ptr, size_t size) {
    auto *mem = static_cast<FailingMemory *>(userdata);
    if (size == 0) {
        if (ptr != nullptr) {
            EXPECT_EQ(mem->live.erase(ptr), 1u);
            std::free(ptr);
        }
        return nullptr;
    }
    if (mem->calls++ >= mem->allowed) return nullptr;
    void *block = std::realloc(ptr, size);
    if (block != nullptr) {
        if (ptr != nullptr) mem->live.erase(ptr);
        mem->live[block] = size;
    }
    return block;
}

TEST(SrxMemory, FailingMemoryFunctionLeaksNothing) {
    const std::string pattern = "(a|b|c|d|e|f|g|h|i|j|k|l|m|n|o|p|q|r)+[x-z]{2}(\\d*?)\\2$";
    const std::string subject = "abcdefghijklmnopqrabcdefghijklmnopqryz123123";
    const std::string replaced = "1234";
    bool compiled = false, matched = false, replacedOk = false, matchRanOutOfMemory = false;
    for (int allowed = 0; allowed < 60 && !(compiled && matched && replacedOk); allowed++) {
        SCOPED_TRACE(allowed);
        FailingMemory mem{allowed, 0, {}};
        uint64_t error = 0;
        srxExpr_t *expr = srx_CreateExt(pattern.data(), pattern.size(), "i", &error, FailingMemFunc, &mem);
        if (expr == nullptr) {
            EXPECT_EQ(SRX_ERROR_CODE(error), RXENOMEM);
            EXPECT_TRUE(mem.live.empty());
            continue;
        }
        compiled = true;
        int rc = srx_MatchExt(expr, subject.data(), subject.size(), 0);
        uint64_t start = 0;
        EXPECT_EQ(srx_GetCaptured(expr, 0, &start, nullptr), rc);
        matched = matched || rc == 1;
        matchRanOutOfMemory = matchRanOutOfMemory || rc == 0;  // the subject matches when memory suffices
        size_t outlen = 0;
        char *out = srx_ReplaceExt(expr, subject.data(), subject.size(), replaced.data(), replaced.size(), &outlen);
        if (out != nullptr) {
            EXPECT_STREQ(out, "1234");
            replacedOk = true;
        }
        srx_FreeReplaced(expr, out);
        srx_Destroy(expr);
        EXPECT_TRUE(mem.live.empty());
    }
    EXPECT_TRUE(compiled);
    EXPECT_TRUE(matchRanOutOfMemory);
    EXPECT_TRUE(matched);
    EXPECT_TRUE(replacedOk);
}

TEST(SrxHeader, CompilesAsC) { EXPECT_EQ(srx_c_header_check(), 1); }

}  // namespace
