// The filter engine on hand-built elements and records: every comparison,
// the and/or/not links, both evaluators, clones, compiling and dumping.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "filter/filter_fixture.h"

// Declared with C linkage so it binds to the function compiled from the C test, which runs the
// empty filter through the public header alone.
extern "C" int filter_c_empty_filter(void *record, size_t length);

namespace zb::test {
namespace {

using zbtest::RecordBuilder;

// Byte offsets inside the EXgenericFlow element, read by the rows with widths 2 (destination
// port), 1 (protocol), 1 (TCP flags) and 8 (input bytes).
constexpr uint32_t kDstPort = 42, kProto = 44, kFlags = 45, kInBytes = 32;

// The record most rows test: TCP 10.1.2.3:1234 -> 192.168.0.1:80, a user
// name, a label without terminator and an input payload.
RecordBuilder BaseRecord(const std::string &payload = "GET /aab HTTP") {
    RecordBuilder builder;
    EXgenericFlow_t generic = Generic(1234, 80, 6);
    // 0x12 sets bits 0x10 and 0x02, so the FLAGS row with 0x02 finds every bit set, and the row
    // with 0x03 fails on bit 0x01.
    generic.tcpFlags = 0x12;
    builder.Add(EXgenericFlow, generic);
    builder.Add(EXipv4Flow, Ipv4(V4(10, 1, 2, 3), V4(192, 168, 0, 1)));
    EXnselUser_t user{};
    // snprintf always writes a terminator, so this name is the terminated string that the STRING
    // and SUBSTRING rows can match.
    std::snprintf(user.username, sizeof(user.username), "%s", "alice");
    builder.Add(EXnselUser, user);
    // Six bytes without a NUL, so a string comparison that needs a terminator inside the element
    // has to fail here, even for "abcdef" itself.
    builder.AddBytes(EXlabel, "abcdef", 6);
    builder.AddBytes(EXinPayload, payload.data(), payload.size());
    // The header fields read by the IDENT and "header engine type" rows come from this call.
    builder.SetEngine(1, 2, 3);
    return builder;
}

// One row of the comparison table; the engine is built by a factory so each row compiles a fresh
// engine inside the loop.
struct CompareCase {
    const char *name;
    std::function<Engine()> engine;
    int expected;
};

// Builds an IPv4 set from address/prefix pairs; the set is handed to the element through DataOf.
IPSet *V4Set(std::initializer_list<std::pair<uint32_t, int>> networks) {
    auto *set = new IPSet;
    for (auto [address, prefix] : networks) {
        // Prefix 0 is handled apart so that /0 gets mask 0 and matches everything. For /8 the
        // shift is 24, giving 0xFFFFFFFFFF000000, the mask the set dump prints.
        uint64_t mask = prefix == 0 ? 0 : ~uint64_t{0} << (32 - prefix);
        // The IPv4 address and mask sit in the second word of the two-word pair, with the first
        // word zero.
        set->Insert({AF_INET, {0, address}, {0, mask}});
    }
    return set;
}

U64Set *Numbers(std::initializer_list<uint64_t> values) {
    auto *set = new U64Set;
    for (uint64_t v : values) set->Insert(v);
    return set;
}

// release() gives up the unique_ptr so the raw pointer can be stored as element data through
// DataOf.
FilterRegex *Regex(const char *pattern) { return FilterRegex::Create(pattern, "", nullptr).release(); }

TEST(FilterEngine, EachComparisonOnABuiltRecord) {
    // The rows read BaseRecord: input bytes hold 1500, so each ordering is tried on both sides of
    // that edge. The payload "GET /aab HTTP" makes "ab " match only if the search restarts after
    // the failed start at the first 'a'. "HTTP" ends exactly at the payload's end. Patterns longer
    // than the payload, empty patterns and null data must all give 0.
    const std::vector<CompareCase> cases = {
        {"EQ true", [] { return One(EXgenericFlow, kDstPort, 2, 80, CMP_EQ); }, 1},
        {"EQ false", [] { return One(EXgenericFlow, kDstPort, 2, 81, CMP_EQ); }, 0},
        {"GT", [] { return One(EXgenericFlow, kInBytes, 8, 1499, CMP_GT); }, 1},
        {"GT equal", [] { return One(EXgenericFlow, kInBytes, 8, 1500, CMP_GT); }, 0},
        {"LT", [] { return One(EXgenericFlow, kInBytes, 8, 1501, CMP_LT); }, 1},
        {"LT equal", [] { return One(EXgenericFlow, kInBytes, 8, 1500, CMP_LT); }, 0},
        {"GE", [] { return One(EXgenericFlow, kInBytes, 8, 1500, CMP_GE); }, 1},
        {"GE above", [] { return One(EXgenericFlow, kInBytes, 8, 1501, CMP_GE); }, 0},
        {"LE", [] { return One(EXgenericFlow, kInBytes, 8, 1500, CMP_LE); }, 1},
        {"LE below", [] { return One(EXgenericFlow, kInBytes, 8, 1499, CMP_LE); }, 0},
        {"IDENT none", [] { return One(EXheader, 0, 0, 0, CMP_IDENT, 0, FilterText("none")); }, 1},
        {"IDENT other", [] { return One(EXheader, 0, 0, 0, CMP_IDENT, 0, FilterText("rtr1")); }, 0},
        {"IDENT null data", [] { return One(EXheader, 0, 0, 0, CMP_IDENT, 0, 0); }, 0},
        {"FLAGS all set", [] { return One(EXgenericFlow, kFlags, 1, 0x02, CMP_FLAGS); }, 1},
        {"FLAGS one missing", [] { return One(EXgenericFlow, kFlags, 1, 0x03, CMP_FLAGS); }, 0},
        {"STRING", [] { return One(EXnselUser, 0, 0, 0, CMP_STRING, 0, FilterText("alice")); }, 1},
        {"STRING prefix", [] { return One(EXnselUser, 0, 0, 0, CMP_STRING, 0, FilterText("alic")); }, 0},
        {"STRING null data", [] { return One(EXnselUser, 0, 0, 0, CMP_STRING, 0, 0); }, 0},
        {"STRING without terminator", [] { return One(EXlabel, 0, 0, 0, CMP_STRING, 0, FilterText("abcdef")); }, 0},
        {"STRING offset past the element", [] { return One(EXlabel, 8, 0, 0, CMP_STRING, 0, FilterText("")); }, 0},
        {"SUBSTRING", [] { return One(EXnselUser, 0, 0, 0, CMP_SUBSTRING, 0, FilterText("lic")); }, 1},
        {"SUBSTRING absent", [] { return One(EXnselUser, 0, 0, 0, CMP_SUBSTRING, 0, FilterText("bob")); }, 0},
        {"SUBSTRING without terminator", [] { return One(EXlabel, 0, 0, 0, CMP_SUBSTRING, 0, FilterText("cde")); }, 0},
        {"BYTES",
         [] {
             // The address is compared byte for byte with the first four bytes of the IPv4
             // element.
             uint32_t address = V4(10, 1, 2, 3);
             return One(EXipv4Flow, 0, 4, 0, CMP_BYTES, 0, FilterBytes(&address, 4));
         },
         1},
        {"BYTES beyond the element",
         [] {
             // Sixteen bytes read from offset 4 run past the end of the IPv4 element, so the
             // comparison must fail instead of reading beyond it.
             uint8_t zeros[16] = {};
             return One(EXipv4Flow, 4, 16, 0, CMP_BYTES, 0, FilterBytes(zeros, 16));
         },
         0},
        {"NET", [] { return One(EXipv4Flow, 0, 4, V4(10, 1, 0, 0), CMP_NET, 0, 0xFFFF0000); }, 1},
        {"NET other", [] { return One(EXipv4Flow, 0, 4, V4(10, 2, 0, 0), CMP_NET, 0, 0xFFFF0000); }, 0},
        {"IPLIST",
         [] {
             return One(EXipv4Flow, 0, 4, 0, CMP_IPLIST, 0, DataOf(V4Set({{V4(10, 0, 0, 0), 8}})));
         },
         1},
        {"IPLIST miss",
         [] {
             return One(EXipv4Flow, 0, 4, 0, CMP_IPLIST, 0, DataOf(V4Set({{V4(11, 0, 0, 0), 8}})));
         },
         0},
        {"IPLIST IPv6 entries never match IPv4",
         [] {
             auto *set = new IPSet;
             // An IPv6 entry with an all-zero mask covers every IPv6 address, yet must not match
             // an IPv4 field.
             set->Insert({AF_INET6, {0, 0}, {0, 0}});  // ::/0
             return One(EXipv4Flow, 0, 4, 0, CMP_IPLIST, 0, DataOf(set));
         },
         0},
        {"IPLIST null set", [] { return One(EXipv4Flow, 0, 4, 0, CMP_IPLIST, 0, 0); }, 0},
        {"U64LIST",
         [] {
             // Destination port 80 is one of the two set members; the miss row holds only 22.
             return One(EXgenericFlow, kDstPort, 2, 0, CMP_U64LIST, 0, DataOf(Numbers({443, 80})));
         },
         1},
        {"U64LIST miss", [] { return One(EXgenericFlow, kDstPort, 2, 0, CMP_U64LIST, 0, DataOf(Numbers({22}))); }, 0},
        {"PAYLOAD restarts after a partial match",
         [] { return One(EXinPayload, 0, 0, 0, CMP_PAYLOAD, 0, FilterText("ab ")); }, 1},
        {"PAYLOAD at the very end", [] { return One(EXinPayload, 0, 0, 0, CMP_PAYLOAD, 0, FilterText("HTTP")); }, 1},
        {"PAYLOAD absent", [] { return One(EXinPayload, 0, 0, 0, CMP_PAYLOAD, 0, FilterText("POST")); }, 0},
        {"PAYLOAD empty pattern", [] { return One(EXinPayload, 0, 0, 0, CMP_PAYLOAD, 0, FilterText("")); }, 0},
        {"PAYLOAD longer than the payload",
         [] { return One(EXinPayload, 0, 0, 0, CMP_PAYLOAD, 0, FilterText("GET /aab HTTP/1.1")); }, 0},
        {"PAYLOAD missing extension", [] { return One(EXoutPayload, 0, 0, 0, CMP_PAYLOAD, 0, FilterText("G")); }, 0},
        {"REGEX", [] { return One(EXinPayload, 0, 0, 0, CMP_REGEX, 0, DataOf(Regex("a+b "))); }, 1},
        {"REGEX miss", [] { return One(EXinPayload, 0, 0, 0, CMP_REGEX, 0, DataOf(Regex("^POST"))); }, 0},
        {"REGEX null", [] { return One(EXinPayload, 0, 0, 0, CMP_REGEX, 0, 0); }, 0},
        {"GEO without database stays unset",
         [] { return One(EXlocal, OFFgeoSrcIP, 2, '.' | '.' << 8, CMP_GEO, 0, GEO_SRC); }, 0},
        {"EQ on a missing extension", [] { return One(EXvLan, 0, 4, 0, CMP_EQ); }, 0},
        {"header engine type", [] { return One(EXheader, 6, 1, 1, CMP_EQ); }, 1},
        {"count at byte 400", [] { return One(EXlocal, OFFflowCount, 8, 77, CMP_EQ); }, 1},
    };
    // Each row gets a new record and engine, so no row can leave state that changes the next one.
    for (const CompareCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The 77 is the flow count that the "count at byte 400" row reads back through EXlocal.
        Record record(BaseRecord(), 77);
        // Mapped() must report 1 before any verdict means anything; a failed mapping would leave
        // extension slots empty.
        ASSERT_EQ(record.Mapped(), 1);
        Engine engine = c.engine();
        ASSERT_NE(engine, nullptr);
        EXPECT_EQ(Verdict(engine, record), c.expected);
    }
}

TEST(FilterEngine, PayloadLengthNeverUnderflows) {
    // A payload element of 4 bytes holds no data: nothing is found, and
    // nothing is read beyond it.
    RecordBuilder builder;
    builder.Add(EXgenericFlow, Generic(1, 2, 17));
    builder.AddBytes(EXinPayload, "", 0);
    Record record(builder);
    // Both the substring search and the regex path must handle a payload whose length minus its
    // 4-byte element header is zero.
    for (uint32_t comp : {CMP_PAYLOAD, CMP_REGEX}) {
        Engine engine = comp == CMP_PAYLOAD ? One(EXinPayload, 0, 0, 0, comp, 0, FilterText("x"))
                                            : One(EXinPayload, 0, 0, 0, comp, 0, DataOf(Regex("x")));
        EXPECT_EQ(Verdict(engine, record), 0);
    }
}

TEST(FilterEngine, IdentComparesWithTheEnginesIdent) {
    Record record(BaseRecord());
    Engine engine = One(EXheader, 0, 0, 0, CMP_IDENT, 0, FilterText("rtr1"));
    EXPECT_EQ(Verdict(engine, record), 0);
    // The ident set on the engine is what CMP_IDENT compares against. Passing nullptr restores
    // "none", so the "none" element matches again while "rtr1" does not.
    FilterSetParam(engine.get(), "rtr1", 0);
    EXPECT_EQ(Verdict(engine, record), 1);
    FilterSetParam(engine.get(), nullptr, 0);  // back to "none"
    EXPECT_EQ(Verdict(engine, record), 0);
    Engine none = One(EXheader, 0, 0, 0, CMP_IDENT, 0, FilterText("none"));
    EXPECT_EQ(Verdict(none, record), 1);
}

// Elements for the link tests: each is true on BaseRecord or not.
uint32_t True1() { return NewElement(EXgenericFlow, kDstPort, 2, 80, CMP_EQ, 0, 0); }
// Protocol 6 in BaseRecord makes this element true; False1 asks for port 443 where the record has
// 80.
uint32_t True2() { return NewElement(EXgenericFlow, kProto, 1, 6, CMP_EQ, 0, 0); }
uint32_t False1() { return NewElement(EXgenericFlow, kDstPort, 2, 443, CMP_EQ, 0, 0); }

// Connect_AND returns the left root and chains its true exit to the right group. The group's size
// is kept in numblocks, and the members point back through superblock.
TEST(FilterEngine, AndOrNotLinks) {
    BeginCompilation();
    uint32_t a = True1(), b = False1(), c = True2();
    // a and b: a's true exit goes to b.
    EXPECT_EQ(Connect_AND(a, b), a);
    EXPECT_EQ(Element(a)->OnTrue, b);
    EXPECT_EQ(Element(a)->OnFalse, 0u);
    EXPECT_EQ(Element(b)->superblock, a);
    EXPECT_EQ(Element(b)->numblocks, 0u);
    EXPECT_EQ(Element(a)->numblocks, 2u);
    // (a and b) or c: the group of two is larger, so c goes first and its
    // false exit leads to the group.
    EXPECT_EQ(Connect_OR(a, c), c);
    EXPECT_EQ(Element(c)->OnFalse, a);
    EXPECT_EQ(Element(c)->OnTrue, 0u);
    EXPECT_EQ(Element(a)->superblock, c);
    // not: every element of the group is inverted.
    EXPECT_EQ(Invert(c), c);
    for (uint32_t i : {a, b, c}) EXPECT_EQ(Element(i)->invert, 1) << i;
    // StartNode must be set before FinishCompilation, which builds the engine from that root.
    StartNode = c;
    Engine engine(FinishCompilation());
    Record record(BaseRecord());
    EXPECT_EQ(Verdict(engine, record), 0);  // not ((T and F) or T)
}

TEST(FilterEngine, InvertedGroupsJoinAtTheirOtherExit) {
    // not (x and y) and z: x's false exit and y's false exit lead to z.
    BeginCompilation();
    uint32_t x = True1(), y = False1(), z = True2();
    uint32_t group = Invert(Connect_AND(x, y));
    uint32_t root = Connect_AND(group, z);
    // The one-element group z is tested first. Its true exit enters the inverted group, and inside
    // that group the exits are read the other way round.
    EXPECT_EQ(root, z);  // the single element goes first
    EXPECT_EQ(Element(z)->OnTrue, x);
    EXPECT_EQ(Element(x)->OnTrue, y);
    EXPECT_EQ(Element(x)->OnFalse, 0u);  // inverted: false means "group true", and z was already checked
    StartNode = root;
    Engine engine(FinishCompilation());
    Record record(BaseRecord());
    EXPECT_EQ(Verdict(engine, record), 1);
}

TEST(FilterEngine, FullMaskKeepsTheWrittenOrder) {
    BeginCompilation();
    uint32_t a = True1(), b = True2();
    uint32_t ab = Connect_AND(a, b);
    // A mask of UINT64_MAX leaves the written order alone even though ab is the larger group. The
    // 32-bit full mask below is treated like any other element and gets swapped.
    uint32_t full = NewElement(EXipv4Flow, 0, 4, V4(10, 1, 2, 3), CMP_NET, 0, UINT64_MAX);
    EXPECT_EQ(Connect_AND(ab, full), ab);  // not swapped although ab is larger
    uint32_t other = NewElement(EXipv4Flow, 0, 4, V4(10, 1, 2, 3), CMP_NET, 0, 0xFFFFFFFF);
    EXPECT_EQ(Connect_OR(ab, other), other);  // swapped
    AbandonCompilation();
}

TEST(FilterEngine, FastOnlyForPlainEqualityOfLoadedFields) {
    // extended is 0 only where the fast evaluator can answer: plain CMP_EQ on a loaded field, or
    // the header. Another comparison, a function, an option, or the AS field all need the extended
    // path.
    EXPECT_EQ(One(EXgenericFlow, kDstPort, 2, 80, CMP_EQ)->extended, 0);
    EXPECT_EQ(One(EXheader, 0, 0, 0, CMP_EQ)->extended, 0);
    EXPECT_EQ(One(EXgenericFlow, kDstPort, 2, 80, CMP_GT)->extended, 1);
    EXPECT_EQ(One(EXasRouting, 0, 4, 0, CMP_EQ)->extended, 1);  // the AS scratch needs the extended one
    EXPECT_EQ(One(EXasRouting, 0, 4, 1, CMP_EQ, FUNC_AS_LOOKUP)->extended, 1);
    EXPECT_EQ(One(EXinPayloadDecoded, 0, 0, 0, CMP_EQ, 0, 0, OPT_TLS)->extended, 1);
}

TEST(FilterEngine, FastAndExtendedAgreeOnEqualityFilters) {
    // Every width the fast evaluator loads, on present and absent extensions.
    RecordBuilder builder = BaseRecord();
    EXmacAddr_t mac{};
    // With the upper two bytes zero, a 7-byte load reads the same value as a 6-byte load. Widths 3
    // and 5 take the low bytes, 0x445566 and 0x2233445566.
    mac.inSrcMac = 0x0000112233445566;
    builder.Add(EXmacAddr, mac);
    Record record(builder);
    const struct {
        uint32_t ext, offset, length;
        uint64_t value;
    } fields[] = {
        {EXgenericFlow, kProto, 1, 6},
        {EXgenericFlow, kDstPort, 2, 80},
        {EXipv4Flow, 0, 4, V4(10, 1, 2, 3)},
        {EXgenericFlow, 0, 8, 1000},
        {EXmacAddr, 0, 6, 0x112233445566},
        {EXmacAddr, 0, 3, 0x445566},
        {EXmacAddr, 0, 5, 0x2233445566},
        {EXmacAddr, 0, 7, 0x112233445566},
        {EXvLan, 0, 4, 0},
        {EXheader, 0, 0, 0},
        {EXgenericFlow, kProto, 1, 17},
    };
    for (const auto &f : fields) {
        for (int inverted = 0; inverted < 2; inverted++) {
            // The trace names the extension, offset, width and inversion, so a failing combination
            // can be told apart.
            SCOPED_TRACE(testing::Message() << f.ext << "/" << f.offset << "/" << f.length << " not " << inverted);
            Engine engine = Build([&] {
                uint32_t e = NewElement(f.ext, f.offset, f.length, f.value, CMP_EQ, 0, 0);
                return inverted ? Invert(e) : e;
            });
            // Both evaluators are only compared where the compiler chose the fast one; each field
            // is also tried inverted.
            ASSERT_EQ(engine->extended, 0);
            EXPECT_EQ(RunFilterFast(engine.get(), record.Handle()), RunExtendedFilter(engine.get(), record.Handle()));
        }
    }
}

TEST(FilterEngine, EmptyFilterMatchesNothingWhateverWasCompiledBefore) {
    Engine before = Build([] { return NewElement(EXheader, 0, 0, 0, CMP_EQ, 0, 0); });
    // A stale StartNode from an earlier build must not leak into the empty filter, whose startNode
    // stays 0.
    StartNode = 1;  // left over from a previous compilation
    filterEngine_t *empty = CompileFilter("");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->startNode, 0u);
    Record record(BaseRecord());
    EXPECT_EQ(FilterRecord(empty, record.Handle()), 0);
    // Compiling the empty filter must not disturb an engine built before it.
    EXPECT_EQ(Verdict(before, record), 1);
    DisposeFilter(empty);
    EXPECT_EQ(CompileFilter(nullptr), nullptr);
    // The C-compiled path must give the same 0 verdict on the same bytes.
    EXPECT_EQ(filter_c_empty_filter(record.Bytes().data(), record.Bytes().size()), 0);
}

TEST(FilterEngine, ClonesShareElementsButNotIdentOrRegex) {
    Engine original = Build([] {
        uint32_t ident = NewElement(EXheader, 0, 0, 0, CMP_IDENT, 0, FilterText("rtr1"));
        uint32_t regex = NewElement(EXinPayload, 0, 0, 0, CMP_REGEX, 0, DataOf(Regex("a+b")));
        return Connect_AND(ident, regex);
    });
    std::string ident = "rtr1";
    // The engine keeps the caller's pointer, while the clone copies the text. The 1 passed last
    // reappears below as the clone's hasGeoDB.
    FilterSetParam(original.get(), ident.c_str(), 1);
    Engine clone(FilterCloneEngine(original.get()));
    ASSERT_NE(clone, nullptr);
    // The element table is shared by pointer, and each compiled regex is duplicated per clone.
    EXPECT_EQ(clone->elements, original->elements);
    EXPECT_EQ(clone->hasGeoDB, 1u);
    EXPECT_NE(clone->ident, original->ident);  // a private copy
    ASSERT_EQ(clone->regex.size(), original->regex.size());
    for (size_t i = 0; i < clone->regex.size(); i++) {
        if (clone->regex[i] != nullptr) {
            EXPECT_NE(clone->regex[i], original->regex[i]);
        }
    }
    // Overwriting the caller's text changes what the original compares against, so the original
    // now fails while the clone still sees "rtr1".
    ident = "xxxx";  // the original keeps the caller's text, the clone its copy
    Record record(BaseRecord());
    EXPECT_EQ(Verdict(original, record), 0);
    EXPECT_EQ(Verdict(clone, record), 1);
    // Dropping the original must leave the shared elements usable by the clone.
    original.reset();  // the elements live on with the clone
    EXPECT_EQ(Verdict(clone, record), 1);
    EXPECT_EQ(FilterCloneEngine(nullptr), nullptr);
}

TEST(FilterEngine, DumpShowsTheEnginesOwnElements) {
    Engine engine = Build([] {
        uint32_t port = True1();
        uint32_t proto = True2();
        return Invert(Connect_AND(port, proto));
    });
    // The global table now holds more elements. The dump must still list only the engine's two,
    // with inversion shown as "!OnTrue"/"!OnFalse" and values in hex, so port 80 prints as 0x50.
    BeginCompilation();  // a later compilation with more elements
    for (int i = 0; i < 5; i++) True1();
    testing::internal::CaptureStdout();
    DumpEngine(engine.get());
    std::string out = testing::internal::GetCapturedStdout();
    AbandonCompilation();
    EXPECT_EQ(out,
              "StartNode: 1 Engine: Fast\n"
              "Index: 1, ExtID: 1, Offset: 42, Length: 2, Value: 0000000000000050, Superblock: 1, Numblocks: 2, "
              "!OnTrue: 2, !OnFalse: 0 Comp: 0 Function: none, Label: <none>\n"
              "\tBlocks: 1 2 \n"
              "Index: 2, ExtID: 1, Offset: 44, Length: 1, Value: 0000000000000006, Superblock: 1, Numblocks: 0, "
              "!OnTrue: 0, !OnFalse: 0 Comp: 0 Function: none, Label: <none>\n"
              "\tBlocks: \n"
              "NumBlocks: 2\n");
    testing::internal::CaptureStdout();
    // A null engine prints nothing.
    DumpEngine(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(FilterEngine, DumpListsSetsInOrder) {
    Engine engine = Build([] {
        uint32_t ports = NewElement(EXgenericFlow, kDstPort, 2, 0, CMP_U64LIST, 0, DataOf(Numbers({443, 80})));
        auto *set = V4Set({{V4(10, 0, 0, 0), 8}});
        set->Insert({AF_INET6, {0, 1}, {~uint64_t{0}, ~uint64_t{0}}});
        uint32_t hosts = NewElement(EXipv4Flow, 0, 4, 0, CMP_IPLIST, 0, DataOf(set));
        return Connect_AND(ports, hosts);
    });
    testing::internal::CaptureStdout();
    DumpEngine(engine.get());
    std::string out = testing::internal::GetCapturedStdout();
    // The set was filled with 443, 80, but is dumped in ascending order: 0x50 before 0x1bb. IP
    // entries print both words of value and mask.
    EXPECT_NE(out.find("0000000000000050 \n00000000000001bb \n"), std::string::npos) << out;
    EXPECT_NE(out.find("value: 0000000000000000 000000000a000000 mask: 0000000000000000 ffffffffff000000\n"
                       "value: 0000000000000000 0000000000000001 mask: ffffffffffffffff ffffffffffffffff\n"),
              std::string::npos)
        << out;
}

TEST(FilterEngine, ReadFilterReadsTheWholeFile) {
    char path[] = "/tmp/zb_filter_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    std::string text;
    // 200000 lines make about 2.7 million bytes, enough to need more than one read.
    for (int i = 0; i < 200000; i++) text += "port " + std::to_string(i % 65536) + " or\n";
    text += "any";
    std::ofstream(path, std::ios::binary) << text;
    char *read = ReadFilter(path);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(std::string(read), text);
    std::free(read);
    std::remove(path);
    // Once the file is removed, and for a directory, ReadFilter returns nullptr.
    EXPECT_EQ(ReadFilter(path), nullptr);
    EXPECT_EQ(ReadFilter("/tmp"), nullptr);
}

TEST(FilterEngine, MapRecordHandleLeavesOutShortAndStrayElements) {
    RecordBuilder builder;
    // Five bytes are shorter than the fixed fields of the generic element, so its slot stays null
    // while later elements are still mapped.
    builder.AddBytes(EXgenericFlow, "short", 5);  // shorter than its fixed fields
    builder.Add(EXipv4Flow, Ipv4(1, 2));
    Record record(builder);
    EXPECT_EQ(record.Mapped(), 1);
    EXPECT_EQ(Slot(record.Handle(), EXgenericFlow), nullptr);
    EXPECT_NE(Slot(record.Handle(), EXipv4Flow), nullptr);
    // The EXlocal slot points at the handle itself and the header slot at the record's first byte;
    // the rows that read EXlocal and EXheader rely on these.
    EXPECT_EQ(Slot(record.Handle(), EXlocal), record.Handle());
    EXPECT_EQ(Slot(record.Handle(), EXheader), record.Bytes().data());

    // An element that reaches past the record ends the mapping.
    std::vector<uint8_t> bytes = builder.Bytes();
    recordHandle_t handle{};
    // One byte short, the last element reaches past the record. Mapping returns 0 and that slot
    // stays null, but the header slot is still set.
    EXPECT_EQ(MapRecordHandle(&handle, bytes.data(), bytes.size() - 1, 0), 0);
    EXPECT_EQ(Slot(&handle, EXipv4Flow), nullptr);
    EXPECT_NE(Slot(&handle, EXheader), nullptr);
    EXPECT_EQ(MapRecordHandle(&handle, bytes.data(), 4, 0), 0);
    ClearRecordHandle(&handle);
    // Clearing a null handle is accepted.
    ClearRecordHandle(nullptr);
}

}  // namespace
}  // namespace zb::test
