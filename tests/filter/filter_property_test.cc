// Property: random and/or/not trees of a dozen element kinds, compiled into
// linked elements, give the same verdict as a plain recursive evaluation of
// the tree, on random records, in both evaluators where both apply.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "filter/filter_fixture.h"

namespace zb::test {
namespace {

using zbtest::RecordBuilder;

// A random record: each extension present or not, fields from small ranges
// so that tests hit and miss.
struct RandomRecord {
    // Presence flags decide which extensions Build adds. The value fields below are filled either
    // way, and Oracle checks the flag before it trusts them.
    bool hasGeneric, hasV4, hasV6, hasVlan, hasPayload, hasAs;
    EXgenericFlow_t generic{};
    EXipv4Flow_t v4{};
    EXipv6Flow_t v6{};
    EXvLan_t vlan{};
    EXasRouting_t as{};
    std::string payload;
    uint8_t engineType;
};

// Draws one record from the shared generator. The draws happen in a fixed order, so one seed
// always gives the same sequence of records.
RandomRecord MakeRecord(std::mt19937_64 &random) {
    RandomRecord r{};
    auto pick = [&](uint64_t n) { return random() % n; };
    r.hasGeneric = pick(8) != 0;
    r.hasV4 = pick(3) != 0;
    // IPv6 appears only when IPv4 is absent. IPv4 is present with chance 2/3, IPv6 with 1/3 × 1/2
    // = 1/6, and neither with 1/6.
    r.hasV6 = !r.hasV4 && pick(2) == 0;
    r.hasVlan = pick(2) == 0;
    r.hasPayload = pick(2) == 0;
    r.hasAs = pick(2) == 0;
    // Each field takes one of a few values (ports in steps of 20, protocol 6 or 17, multiples of
    // 1000 and of 100), so the operands LeafValue draws both hit and miss.
    r.generic = Generic(static_cast<uint16_t>(pick(4) * 20), static_cast<uint16_t>(pick(4) * 20 + 20),
                        static_cast<uint8_t>(pick(2) ? 6 : 17), pick(3) * 1000, pick(3) * 1000, pick(5), pick(5) * 100);
    // Values 0..7 cover every combination of the three low flag bits that case 9 tests.
    r.generic.tcpFlags = static_cast<uint8_t>(pick(8));
    r.v4 = Ipv4(V4(10, static_cast<int>(pick(3)), 0, static_cast<int>(pick(4))),
                V4(192, 168, 0, static_cast<int>(pick(4))));
    // Only the IPv6 source words are set, and no leaf kind reads them. They just fill the
    // extension when hasV6 is chosen.
    r.v6.srcAddr[0] = 0x20010db800000000 | pick(2);
    r.v6.srcAddr[1] = pick(3);
    r.vlan.srcVlan = static_cast<uint32_t>(pick(3));
    r.as.srcAS = static_cast<uint32_t>(pick(3));
    // The empty payload contains neither "ab" nor "GET". "aab" and "abab" contain "ab", and only
    // "GET /" contains "GET".
    static const char *const payloads[] = {"GET /", "aab", "xyz", "", "abab"};
    r.payload = payloads[pick(5)];
    r.engineType = static_cast<uint8_t>(pick(3));
    return r;
}

// Adds exactly the extensions whose flags are set, so a record can lack any of them, including the
// generic flow.
RecordBuilder Build(const RandomRecord &r) {
    RecordBuilder builder;
    builder.SetEngine(r.engineType, 0, 0);
    if (r.hasGeneric) builder.Add(EXgenericFlow, r.generic);
    if (r.hasV4) builder.Add(EXipv4Flow, r.v4);
    if (r.hasV6) builder.Add(EXipv6Flow, r.v6);
    if (r.hasVlan) builder.Add(EXvLan, r.vlan);
    if (r.hasAs) builder.Add(EXasRouting, r.as);
    if (r.hasPayload) builder.AddBytes(EXinPayload, r.payload.data(), r.payload.size());
    return builder;
}

// One leaf: how it is built as an element, and what it means.
struct Leaf {
    // kind selects the same-numbered case in Oracle, Element and LeafValue, which must agree on
    // its meaning. value is that case's operand.
    int kind;
    uint64_t value;
};

// Kinds run 0..12. For any other kind, Oracle returns false and Element returns 0.
constexpr int kKinds = 13;

// Plain C++ meaning of each kind. A leaf over an absent extension is false, except kind 4 (engine
// type, always set) and kind 12.
bool Oracle(const Leaf &leaf, const RandomRecord &r) {
    const uint64_t v = leaf.value;
    switch (leaf.kind) {
        case 0:
            return r.hasGeneric && r.generic.dstPort == v;
        case 1:
            return r.hasGeneric && r.generic.proto == v;
        case 2:
            return r.hasV4 && r.v4.srcAddr == v;
        case 3:
            return r.hasVlan && r.vlan.srcVlan == v;
        case 4:
            return r.engineType == v;
        case 5:
            return r.hasGeneric && r.generic.inBytes > v;
        case 6:
            return r.hasGeneric && r.generic.srcPort < v;
        case 7:
            // Matches the /16 network 10.v.0.0. With v in 0..2 and the record's second octet in
            // 0..2, it hits about a third of IPv4 records.
            return r.hasV4 && (r.v4.srcAddr & 0xFFFF0000) == V4(10, static_cast<int>(v), 0, 0);
        case 8:
            // Set membership. With v in 0..2 the second member is 60, 61 or 62, so dstPort 60
            // matches only when v is 0, while dstPort 20 always matches.
            return r.hasGeneric && (r.generic.dstPort == 20 || r.generic.dstPort == 60 + v);
        case 9:
            // Every bit of v must be set, so v = 0 matches any record that has the generic
            // extension.
            return r.hasGeneric && (r.generic.tcpFlags & v) == v;
        case 10:
            return r.hasPayload && r.payload.find(v ? "ab" : "GET") != std::string::npos;
        case 11: {
            // Computed even without the generic extension; the result is gated by hasGeneric. The
            // comparison stops the unsigned subtraction from wrapping. Example: first 2000, last
            // 1000 gives 0, which still meets v = 0.
            uint64_t duration = r.generic.msecLast > r.generic.msecFirst ? r.generic.msecLast - r.generic.msecFirst : 0;
            return r.hasGeneric && duration >= v * 1000;
        }
        case 12:
            return (r.hasAs ? r.as.srcAS : 0) == v;  // a missing EXasRouting reads the scratch (0)
        default:
            return false;
    }
}

// Builds the filter element for a leaf. Each case must test the same field with the same
// comparison as the same case in Oracle, or the property fails for trees containing it.
uint32_t Element(const Leaf &leaf) {
    const uint64_t v = leaf.value;
    switch (leaf.kind) {
        case 0:
            return NewElement(EXgenericFlow, 42, 2, v, CMP_EQ, 0, 0);
        case 1:
            return NewElement(EXgenericFlow, 44, 1, v, CMP_EQ, 0, 0);
        case 2:
            return NewElement(EXipv4Flow, 0, 4, v, CMP_EQ, 0, 0);
        case 3:
            return NewElement(EXvLan, 0, 4, v, CMP_EQ, 0, 0);
        case 4:
            return NewElement(EXheader, 6, 1, v, CMP_EQ, 0, 0);
        case 5:
            return NewElement(EXgenericFlow, 32, 8, v, CMP_GT, 0, 0);
        case 6:
            return NewElement(EXgenericFlow, 40, 2, v, CMP_LT, 0, 0);
        case 7:
            return NewElement(EXipv4Flow, 0, 4, V4(10, static_cast<int>(v), 0, 0), CMP_NET, 0, 0xFFFF0000);
        case 8: {
            // Each leaf gets its own set holding 20 and 60 + v, matching Oracle case 8.
            auto *set = new U64Set;
            set->Insert(20);
            set->Insert(60 + v);
            return NewElement(EXgenericFlow, 42, 2, 0, CMP_U64LIST, 0, DataOf(set));
        }
        case 9:
            return NewElement(EXgenericFlow, 45, 1, v, CMP_FLAGS, 0, 0);
        case 10:
            // Nonzero v searches for "ab" and zero searches for "GET", as in Oracle case 10.
            return NewElement(EXinPayload, 0, 0, 0, CMP_PAYLOAD, 0, FilterText(v ? "ab" : "GET"));
        case 11:
            // The threshold is v * 1000 compared with CMP_GE, the same bound Oracle case 11
            // applies to the msec difference.
            return NewElement(EXgenericFlow, 0, 8, v * 1000, CMP_GE, FUNC_DURATION, 0);
        case 12:
            return NewElement(EXasRouting, 0, 4, v, CMP_EQ, 0, 0);
        default:
            return 0;
    }
}

// Draws operands close to the record values. Kinds not listed (3, 7, 8, 10, 12) take 0..2; for
// kind 10 that means "ab" two times in three.
uint64_t LeafValue(int kind, std::mt19937_64 &random) {
    switch (kind) {
        case 0:
            return (random() % 5) * 20;
        case 1:
            return random() % 2 ? 6 : 17;
        case 2:
            return V4(10, static_cast<int>(random() % 3), 0, static_cast<int>(random() % 4));
        case 4:
            return random() % 3;
        case 5:
            return (random() % 5) * 100;
        case 6:
            return (random() % 5) * 20;
        case 9:
            return random() % 8;
        case 11:
            return random() % 3;
        default:
            return random() % 3;
    }
}

// op decides which fields are used: leaf for kLeaf, left for kNot, left and right for kAnd and
// kOr.
struct Node {
    enum Op { kLeaf, kAnd, kOr, kNot } op;
    Leaf leaf;
    std::unique_ptr<Node> left, right;
};

// depth bounds the height. Depth 0 forces a leaf; otherwise leaf, and, or and not are equally
// likely, so many branches stop early.
std::unique_ptr<Node> RandomTree(std::mt19937_64 &random, int depth, bool equalityOnly) {
    auto node = std::make_unique<Node>();
    int choice = depth == 0 ? 0 : static_cast<int>(random() % 4);
    if (choice == 0) {
        node->op = Node::kLeaf;
        static const int kEqualityKinds[] = {0, 1, 2, 3, 4};
        // equalityOnly limits leaves to kinds 0..4, the plain CMP_EQ elements. CheckTrees requires
        // such trees to compile with engine->extended equal to 0.
        int kind = equalityOnly ? kEqualityKinds[random() % 5] : static_cast<int>(random() % kKinds);
        node->leaf = {kind, LeafValue(kind, random)};
        return node;
    }
    node->op = choice == 1 ? Node::kAnd : choice == 2 ? Node::kOr : Node::kNot;
    node->left = RandomTree(random, depth - 1, equalityOnly);
    if (node->op != Node::kNot) node->right = RandomTree(random, depth - 1, equalityOnly);
    return node;
}

// Reference verdict by direct recursion. Short-circuiting is harmless because Oracle has no side
// effects.
bool Evaluate(const Node &node, const RandomRecord &r) {
    switch (node.op) {
        case Node::kLeaf:
            return Oracle(node.leaf, r);
        case Node::kAnd:
            return Evaluate(*node.left, r) && Evaluate(*node.right, r);
        case Node::kOr:
            return Evaluate(*node.left, r) || Evaluate(*node.right, r);
        case Node::kNot:
            return !Evaluate(*node.left, r);
    }
    return false;
}

// Maps the tree onto linked elements bottom-up. Leaves become elements, and/or join two compiled
// subtrees, and not inverts one.
uint32_t Compile(const Node &node) {
    switch (node.op) {
        case Node::kLeaf:
            return Element(node.leaf);
        case Node::kAnd: {
            // Compiling the left side into a variable first fixes the order in which elements are
            // created. Passing both Compile calls as arguments would leave that order unspecified.
            uint32_t a = Compile(*node.left);
            return Connect_AND(a, Compile(*node.right));
        }
        case Node::kOr: {
            uint32_t a = Compile(*node.left);
            return Connect_OR(a, Compile(*node.right));
        }
        case Node::kNot:
            return Invert(Compile(*node.left));
    }
    return 0;
}

// One seeded generator produces both trees and records, so the tree and record numbers in a
// failure message reproduce with the same seed.
void CheckTrees(bool equalityOnly, int trees, int recordsPerTree, uint64_t seed) {
    std::mt19937_64 random(seed);
    for (int t = 0; t < trees; t++) {
        // Tree depth is drawn from 1..6.
        std::unique_ptr<Node> tree = RandomTree(random, 1 + static_cast<int>(random() % 6), equalityOnly);
        Engine engine = zb::test::Build([&] { return Compile(*tree); });
        ASSERT_NE(engine, nullptr);
        if (equalityOnly) {
            ASSERT_EQ(engine->extended, 0);
        }
        for (int i = 0; i < recordsPerTree; i++) {
            RandomRecord r = MakeRecord(random);
            Record record(Build(r));
            bool expected = Evaluate(*tree, r);
            ASSERT_EQ(FilterRecord(engine.get(), record.Handle()), expected ? 1 : 0) << "tree " << t << " record " << i;
            if (equalityOnly) {
                // The fast evaluator is checked on the record as built. Remap then prepares the
                // same record for RunExtendedFilter, which must give the same verdict.
                record.Remap();
                ASSERT_EQ(RunExtendedFilter(engine.get(), record.Handle()), expected ? 1 : 0);
            }
        }
    }
}

TEST(FilterProperty, LinkedElementsAgreeWithRecursiveEvaluation) {
    CheckTrees(false, 2000, 50, 1);  // 100 000 records
}

// 500 trees × 40 records = 20 000 records, each checked by both FilterRecord and
// RunExtendedFilter.
TEST(FilterProperty, FastAndExtendedAgreeOnEqualityTrees) { CheckTrees(true, 500, 40, 2); }

}  // namespace
}  // namespace zb::test
