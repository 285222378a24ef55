// Differential test: the engine against PCRE2 (interpreter) on a table of
// patterns and subjects and on patterns and subjects generated at random.
//
// Each pattern is written in this engine's syntax and translated into PCRE2
// syntax that means the same: '.' excludes \r as well as \n, '$' is the very
// end (or a line break with m), '^' with m consumes the line break, \h and \v
// are the ASCII bytes only, an escaped letter that is no class letter is the
// letter itself, and groups after the ninth do not capture. Where the two
// engines still differ by design, ExpectedDifferences lists the case and why.

#include <gtest/gtest.h>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <zembra/srx.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "regex/srx_internal.h"
#include "regex_test_util.h"

namespace {

using zb::srxtest::Compile;
using zb::srxtest::ErrorOf;
using zb::srxtest::Expr;

std::string Hex(uint8_t c) {
    char buf[8];
    std::snprintf(buf, sizeof(buf), "\\x%02x", c);
    return buf;
}

struct Pair {
    uint8_t low, high;
};

const std::vector<Pair> &LetterPairs(char letter) {
    static const std::vector<Pair> d = {{'0', '9'}}, s = {{'\t', '\r'}, {' ', ' '}},
                                   w = {{'a', 'z'}, {'A', 'Z'}, {'0', '9'}, {'_', '_'}}, h = {{'\t', '\t'}, {' ', ' '}},
                                   v = {{'\n', '\r'}}, n = {{'\n', '\n'}}, r = {{'\r', '\r'}}, none;
    switch (letter) {
        case 'd':
            return d;
        case 's':
            return s;
        case 'w':
            return w;
        case 'h':
            return h;
        case 'v':
            return v;
        case 'n':
            return n;
        case 'r':
            return r;
        default:
            return none;
    }
}

std::string PcreClass(const std::vector<Pair> &pairs, bool negated) {
    std::string out = negated ? "[^" : "[";
    for (const Pair &p : pairs) out += Hex(p.low) + "-" + Hex(p.high);
    if (pairs.empty()) return negated ? "[\\x00-\\xff]" : "(?!)";
    return out + "]";
}

// ToPcre translates a pattern that this engine compiles into PCRE2 syntax.
std::string ToPcre(const std::string &p, const std::string &mods) {
    bool multiline = mods.find('m') != std::string::npos;
    bool dotall = mods.find('s') != std::string::npos;
    std::string out;
    int groups = 0;
    for (size_t i = 0; i < p.size();) {
        uint8_t c = static_cast<uint8_t>(p[i]);
        if (c == '\\') {
            uint8_t e = static_cast<uint8_t>(p[i + 1]);
            uint8_t lower = static_cast<uint8_t>(e | 0x20);
            if (e >= '1' && e <= '9') {
                out += std::string("\\") + static_cast<char>(e);
            } else if (std::isalpha(e) && !LetterPairs(static_cast<char>(lower)).empty()) {
                out += PcreClass(LetterPairs(static_cast<char>(lower)), e != lower);
            } else {
                out += Hex(e);
            }
            i += 2;
        } else if (c == '[') {
            size_t j = i + 1;
            bool negated = j < p.size() && p[j] == '^';
            if (negated) j++;
            std::vector<Pair> pairs;
            bool first = true;
            for (;;) {
                uint8_t m = static_cast<uint8_t>(p[j]);
                if (m == ']' && !first) break;
                if (m == '\\') {
                    uint8_t e = static_cast<uint8_t>(p[j + 1]);
                    const auto &letter = LetterPairs(static_cast<char>(e));
                    if (e >= 'a' && e <= 'z' && !letter.empty()) {
                        pairs.insert(pairs.end(), letter.begin(), letter.end());
                    } else {
                        pairs.push_back({e, e});
                    }
                    j += 2;
                } else if (m == '-' && !first && p[j + 1] != ']') {
                    pairs.back().high = static_cast<uint8_t>(p[j + 1]);
                    j += 2;
                } else {
                    pairs.push_back({m, m});
                    j++;
                }
                first = false;
            }
            out += PcreClass(pairs, negated);
            i = j + 1;
        } else if (c == '(') {
            out += ++groups <= 9 ? "(" : "(?:";
            i++;
        } else if (c == '.') {
            out += dotall ? "[\\x00-\\xff]" : "[^\\n\\r]";
            i++;
        } else if (c == '^') {
            out += multiline ? "(?>\\r\\n|[\\n\\r]|\\A)" : "\\A";
            i++;
        } else if (c == '$') {
            out += multiline ? "(?=[\\n\\r]|\\z)" : "\\z";
            i++;
        } else if (c == '{') {
            size_t close = p.find('}', i);
            out += p.substr(i, close - i + 1);
            i = close + 1;
        } else if (std::strchr(")|*+?", c) != nullptr) {
            out += static_cast<char>(c);
            i++;
        } else {
            out += Hex(c);
            i++;
        }
    }
    return out;
}

struct Outcome {
    bool compiled = true;
    bool aborted = false;  // the engine ran into one of its limits
    bool matched = false;
    std::vector<std::pair<uint64_t, uint64_t>> slots;  // RX_NULL_OFFSET pairs when unset
};

std::string Describe(const Outcome &o) {
    if (!o.compiled) return "no compile";
    if (!o.matched) return "no match";
    std::string text = "match";
    for (const auto &s : o.slots) {
        text +=
            s.first == RX_NULL_OFFSET ? " (-)" : " (" + std::to_string(s.first) + "," + std::to_string(s.second) + ")";
    }
    return text;
}

Outcome RunSrx(const std::string &pattern, const std::string &mods, const std::string &subject) {
    Outcome o;
    Expr expr = Compile(pattern, mods.c_str());
    if (expr == nullptr) {
        o.compiled = false;
        return o;
    }
    o.matched = srx_MatchExt(expr.get(), subject.data(), subject.size(), 0) == 1;
    if (!o.matched) {
        // A search that ran out of its step budget (exponential backtracking)
        // says nothing about the match; the internal entry tells it apart.
        zb::srx::SearchRun run(static_cast<uint32_t>(subject.size()));
        o.aborted = zb::srx::Match(expr.get(), reinterpret_cast<const uint8_t *>(subject.data()),
                                   static_cast<uint32_t>(subject.size()), 0, &run) < 0;
        return o;
    }
    for (int slot = 0; slot < srx_GetCaptureCount(expr.get()); slot++) {
        uint64_t start = RX_NULL_OFFSET, end = RX_NULL_OFFSET;
        if (!srx_GetCaptured(expr.get(), slot, &start, &end)) start = end = RX_NULL_OFFSET;
        o.slots.emplace_back(start, end);
    }
    return o;
}

// RunPcre matches with the interpreter. A match that would start at the end
// of the subject counts as none: this engine starts no match there.
Outcome RunPcre(const std::string &pcrePattern, const std::string &mods, const std::string &subject) {
    Outcome o;
    uint32_t options = 0;
    if (mods.find('i') != std::string::npos) options |= PCRE2_CASELESS;
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code *code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pcrePattern.data()), pcrePattern.size(), options,
                                     &error, &offset, nullptr);
    if (code == nullptr) {
        o.compiled = false;
        return o;
    }
    pcre2_match_data *data = pcre2_match_data_create_from_pattern(code, nullptr);
    int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0, data, nullptr);
    uint32_t groups = 0;
    pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &groups);
    PCRE2_SIZE *ovector = pcre2_get_ovector_pointer(data);
    if (rc > 0 && ovector[0] < subject.size()) {
        o.matched = true;
        for (uint32_t slot = 0; slot <= groups; slot++) {
            bool set = static_cast<int>(slot) < rc && ovector[2 * slot] != PCRE2_UNSET;
            o.slots.emplace_back(set ? ovector[2 * slot] : RX_NULL_OFFSET,
                                 set ? ovector[2 * slot + 1] : RX_NULL_OFFSET);
        }
    } else if (rc < 0 && rc != PCRE2_ERROR_NOMATCH) {
        o.aborted = true;
    }
    pcre2_match_data_free(data);
    pcre2_code_free(code);
    return o;
}

std::string Printable(const std::string &text) {
    std::string out;
    for (unsigned char c : text) out += c >= 32 && c < 127 && c != '\\' ? std::string(1, static_cast<char>(c)) : Hex(c);
    return out;
}

// CompareOne returns an empty text when both engines agree, else a report.
std::string CompareOne(const std::string &pattern, const std::string &mods, const std::string &subject) {
    Outcome ours = RunSrx(pattern, mods, subject);
    if (!ours.compiled) return "does not compile: " + ErrorOf(pattern, mods.c_str());
    std::string pcrePattern = ToPcre(pattern, mods);
    Outcome theirs = RunPcre(pcrePattern, mods, subject);
    if (!theirs.compiled) return "PCRE2 does not compile " + pcrePattern;
    if (theirs.aborted || ours.aborted) return "";
    if (Describe(ours) == Describe(theirs)) return "";
    return "pattern '" + Printable(pattern) + "' /" + mods + " subject '" + Printable(subject) + "': srx " +
           Describe(ours) + ", PCRE2 " + Describe(theirs) + " (as " + Printable(pcrePattern) + ")";
}

struct TablePattern {
    const char *pattern;
    const char *mods;
};

// Patterns within the accepted syntax; every one runs against every subject.
const TablePattern kPatterns[] = {
    {"a", ""},
    {"abc", ""},
    {"ab*", ""},
    {"ab+c", ""},
    {"a?b", ""},
    {"a|b", ""},
    {"a|bc|cab", ""},
    {"(a|b)+c", ""},
    {"(a|ab)(c|bcd)", ""},
    {"(ab)*", ""},
    {"(a*)*", ""},
    {"(a*)+b", ""},
    {"(a?|b)+", ""},
    {"(a?)*?c", ""},
    {"(a|b?)*b", ""},
    {"a{2}", ""},
    {"a{1,2}", ""},
    {"a{2,}", ""},
    {"a{0,1}b", ""},
    {"(ab){1,2}?", ""},
    {"a*?b", ""},
    {"a+?", ""},
    {"a??", ""},
    {"(a+)+b", ""},
    {"(a|b)*?c", ""},
    {"[abc]+", ""},
    {"[^abc]", ""},
    {"[a-c]+", "i"},
    {"[]a]", ""},
    {"[^]a]+", ""},
    {"[a-]+", ""},
    {"[\\d_]+", ""},
    {"[\\w.]+", ""},
    {"[\\s]", ""},
    {"\\d+", ""},
    {"\\D+", ""},
    {"\\w+", ""},
    {"\\W", ""},
    {"\\s+", ""},
    {"\\S+", ""},
    {"\\h", ""},
    {"\\v+", ""},
    {"\\N+", ""},
    {"\\r\\n", ""},
    {"\\R+", ""},
    {".", ""},
    {".+", ""},
    {".+", "s"},
    {"a.c", "s"},
    {"\\.", ""},
    {"\\t", ""},
    {"\\]", ""},
    {"^a", ""},
    {"^a", "m"},
    {"^c", "m"},
    {"^", "m"},
    {"c$", ""},
    {"c$", "m"},
    {"b$", "m"},
    {"^$", "m"},
    {"$", "m"},
    {"abc", "i"},
    {"ABC", "i"},
    {"a[B]c", "i"},
    {"[^b]+", "i"},
    {"(a)\\1", ""},
    {"(a)\\1", "i"},
    {"(a|b)\\1", ""},
    {"(\\w)\\1", ""},
    {"(a)(b)?\\2", ""},
    {"((a)b)+", ""},
    {"(a)|(b)|(c)", ""},
    {"((((((((((a))))))))))", ""},
    {"(a)(b)(c)(a)(b)(c)(a)(b)(c)(a)", ""},
    {"(a(b)?)+", ""},
    {"x*", ""},
    {"(b|ab)*c", ""},
    {"(a*b*)*c", ""},
    {"((a)|b)*", ""},
    {"a(b|c)*d|abc", ""},
    {"[0-9]{3,}", ""},
    {"\\d\\d?\\s", ""},
    {"(\\d+)\\s+(\\w+)", ""},
    {"b(c|$)", "m"},
    {"\\xff", ""},
    {"[\\x80]", ""},
    {".*\\.", ""},
    {"a.*c", ""},
    {"a.*?c", ""},
    {"(a.)*c", "s"},
    {"[a-\xff]+", ""},
    {"\x80+", ""},
    // Counted repeats whose body may match empty: every iteration counts,
    // and an empty one may be followed by real ones.
    {"(^|a){3}b", ""},
    {"(^|a){3}$", ""},
    {"(^|x){4}y", ""},
    {"(^|a){3,}b", ""},
    {"(^|a){1,3}b", ""},
    {"(^|a){2,4}?b", ""},
    {"(a?){2,3}b", ""},
    {"(a*|b){2,3}c", ""},
    {"(a?){3,}?b", ""},
    {"(a?|b)+?c", ""},
    // Byte loops followed by a test none of their bytes passes (and some
    // where case folding makes them overlap).
    {"(\\w+) (\\w+)", ""},
    {"[^c]*c", ""},
    {"\\d+\\D", ""},
    {"[a-c]+(([^a-c]))", ""},
    {"a+A", "i"},
    {"a+B", "i"},
    {"\\w+\\n", ""},
};

const char *const kSubjects[] = {
    "",
    "a",
    "abc",
    "aaab",
    "xAbC\nab\r\nc",
    "12 ab_cd 345",
    "abcabcabc",
    "a.b-c]d\\e",
    "\x80\xff\x01\x61",
    "bbaacc",
    "c\n\nc",
    "\tAB  ab\r",
    "aaaaaaaaaaaaaaaaaaab",
    "1234567890 12 345 abcabcabcc",
    "aAaAbBbB\n\nccCC",
    "aab",
    "aa",
    "xxxy",
    "abbc",
};

TEST(SrxDifferential, TableAgainstPcre2) {
    int cases = 0;
    for (const TablePattern &p : kPatterns) {
        for (const char *subject : kSubjects) {
            std::string report = CompareOne(p.pattern, p.mods, subject);
            EXPECT_TRUE(report.empty()) << report;
            cases++;
        }
    }
    // Subjects with an embedded zero byte.
    for (const TablePattern &p : kPatterns) {
        std::string report = CompareOne(p.pattern, p.mods, std::string("ab\0c\n", 5));
        EXPECT_TRUE(report.empty()) << report;
    }
}

// Cases where this engine is meant to answer other than PCRE2 read the
// usual way: each with the PCRE2 spelling and the reason.
TEST(SrxDifferential, ExpectedDifferences) {
    struct Case {
        const char *pattern;
        const char *mods;
        std::string subject;
        const char *pcrePattern;  // the usual PCRE2 reading of the pattern
        const char *reason;
    } cases[] = {
        {"^b", "m", "a\nb", "(?m)^b", "'^' with m consumes the line break: the match begins at the newline"},
        {"a$", "", "a\n", "a$", "'$' without m is the very end, not also before a final newline"},
        {"a.", "", "a\r", "a.", "'.' excludes \\r as well as \\n"},
        {"\\t", "", "\t", "\\t", "an escaped letter that is no class letter is the letter itself"},
        {"\\h", "", "\xa0", "\\h", "\\h is tab and space only, no byte 0xA0"},
        {"\\v", "", "\x85", "\\v", "\\v is \\n to \\r only, no byte 0x85"},
        {"\\R", "", "a", "\\R", "\\R is a class (not \\r), not a line break sequence"},
        {"x*", "", "", "x*", "an empty subject never matches"},
        {"a|$", "", "b", "a|$", "no match starts at the end of the subject"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + ": " + c.reason);
        Outcome ours = RunSrx(c.pattern, c.mods, c.subject);
        Outcome usual;
        {
            int error = 0;
            PCRE2_SIZE offset = 0;
            pcre2_code *code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(c.pcrePattern), PCRE2_ZERO_TERMINATED, 0,
                                             &error, &offset, nullptr);
            ASSERT_NE(code, nullptr);
            pcre2_match_data *data = pcre2_match_data_create_from_pattern(code, nullptr);
            int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(c.subject.data()), c.subject.size(), 0, 0, data,
                                 nullptr);
            usual.matched = rc > 0;
            if (rc > 0) {
                PCRE2_SIZE *ovector = pcre2_get_ovector_pointer(data);
                usual.slots.emplace_back(ovector[0], ovector[1]);
            }
            pcre2_match_data_free(data);
            pcre2_code_free(code);
        }
        ours.slots.resize(std::min<size_t>(ours.slots.size(), 1));
        EXPECT_NE(Describe(ours), Describe(usual));
        // The translated PCRE2 pattern agrees with this engine again.
        EXPECT_EQ(CompareOne(c.pattern, c.mods, c.subject), "");
    }
}

// A random pattern from the accepted syntax: alternatives of atoms with
// optional quantifiers; atoms are literals, classes, escapes, '.', anchors,
// groups and back-references to groups already closed.
class PatternGenerator {
   public:
    explicit PatternGenerator(uint32_t seed) : rng_(seed) {}

    std::string Pattern() {
        groups_ = 0;
        closed_.clear();
        // Now and then nine groups first, so that the generated ones do not
        // capture (literal runs then meet group boundaries without a
        // capture instruction between them).
        std::string prefix;
        if (Pick(4) == 0) {
            for (int k = 0; k < 9; k++) prefix += "(x?)";
            groups_ = 9;
            closed_ = {1, 5, 9};
        }
        return prefix + Alternation(0);
    }
    std::string Mods() {
        std::string mods;
        for (char m : {'i', 'm', 's'}) {
            if (Pick(3) == 0) mods += m;
        }
        return mods;
    }
    std::string Subject() {
        static const char alphabet[] = {'a', 'b', 'c', 'a', 'b', 'A', 'B', '1', '2', ' ', '\n', '\r', '_', '\x90'};
        std::string s;
        size_t len = Pick(4) == 0 ? Pick(32) : Pick(12);
        for (size_t k = 0; k < len; k++) s += alphabet[Pick(sizeof(alphabet))];
        return s;
    }

   private:
    size_t Pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

    std::string Alternation(int depth) {
        std::string out = Sequence(depth);
        while (Pick(4) == 0) {
            out += '|';
            out += Sequence(depth);
        }
        return out;
    }
    std::string Sequence(int depth) {
        std::string out;
        size_t atoms = 1 + Pick(4);
        for (size_t k = 0; k < atoms; k++) out += Atom(depth);
        return out;
    }
    std::string Quantifier() {
        static const char *const quantifiers[] = {"*", "+", "?", "{2}", "{0,2}", "{1,}", "{1,3}"};
        std::string q = quantifiers[Pick(7)];
        if (Pick(3) == 0) q += "?";
        return q;
    }
    std::string Atom(int depth) {
        static const char *const simple[] = {"a",   "b",   "c",   "A", "ab",  "[ab]", "[^a]",   "[a-c]", "\\d",
                                             "\\w", "\\s", "\\W", ".", "\\n", "\\.",  "[\\d_]", "\\r"};
        size_t kind = Pick(depth < 3 ? 10 : 8);
        std::string atom;
        if (kind < 6) {
            atom = simple[Pick(sizeof(simple) / sizeof(simple[0]))];
        } else if (kind == 6) {
            return Pick(2) ? "^" : "$";
        } else if (kind == 7) {
            if (closed_.empty()) return "a";
            atom = "\\" + std::to_string(closed_[Pick(closed_.size())]);
        } else {
            int slot = ++groups_;
            atom = "(" + Alternation(depth + 1) + ")";
            if (slot <= 9) closed_.push_back(slot);
        }
        if (Pick(3) == 0) atom += Quantifier();
        return atom;
    }

    std::mt19937 rng_;
    int groups_ = 0;
    std::vector<int> closed_;
};

TEST(SrxDifferential, RandomPatternsAgainstPcre2) {
    // ZB_SRX_DIFF_ROUNDS and ZB_SRX_DIFF_SEED allow longer runs by hand.
    const char *roundsEnv = std::getenv("ZB_SRX_DIFF_ROUNDS");
    const char *seedEnv = std::getenv("ZB_SRX_DIFF_SEED");
    int rounds = roundsEnv != nullptr ? std::atoi(roundsEnv) : 3000;
    PatternGenerator gen(seedEnv != nullptr ? static_cast<uint32_t>(std::atol(seedEnv)) : 20261212u);
    int failures = 0;
    for (int round = 0; round < rounds && failures < 20; round++) {
        std::string pattern = gen.Pattern();
        std::string mods = gen.Mods();
        for (int k = 0; k < 8; k++) {
            std::string report = CompareOne(pattern, mods, gen.Subject());
            if (!report.empty()) {
                ADD_FAILURE() << report;
                failures++;
                break;
            }
        }
    }
}

}  // namespace
