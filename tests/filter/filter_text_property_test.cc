// Property: random filter texts (and/or/not trees up to depth 6 over common
// primitives, in random letter case and spacing, with redundant parentheses)
// compiled by CompileFilter select exactly the records that a recursive
// evaluator of the same tree, written here, selects. Parentheses appear only
// where precedence needs them, plus redundant ones at random.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "filter/filter_fixture.h"

namespace zb::test {
namespace {

using zbtest::RecordBuilder;

// One flow's values, used both to build the record and by Evaluate.
struct Flow {
    uint16_t srcPort, dstPort;
    uint8_t proto, flags;
    uint64_t bytes, packets;
    uint32_t src, dst;
};

enum class Kind {
    Port,
    SrcPort,
    DstPortGreater,
    Proto,
    SrcIP,
    DstNet,
    BytesGreater,
    PacketsLess,
    Flags,
    PortList,
    // The first eleven kinds are leaves, drawn by Pick(11); And, Or and Not must stay last and
    // contiguous, since Tree picks them as And + Pick(3).
    Any,
    And,
    Or,
    Not
};

struct Node {
    Kind kind;
    // value is the operand (port, address, count or flag bits). prefix is used only by DstNet.
    uint64_t value = 0;
    int prefix = 0;
    std::unique_ptr<Node> left, right;
};

// One generator drives tree shape, spelling, spacing and flows, so the seed reproduces the whole
// run.
class Generator {
   public:
    explicit Generator(uint64_t seed) : random_(seed) {}

    uint64_t Pick(uint64_t n) { return random_() % n; }

    std::unique_ptr<Node> Tree(int depth) {
        auto node = std::make_unique<Node>();
        // Depth 0 forces a leaf; otherwise a leaf comes one time in three.
        if (depth == 0 || Pick(3) == 0) {
            node->kind = static_cast<Kind>(Pick(11));
            switch (node->kind) {
                case Kind::Port:
                case Kind::SrcPort:
                case Kind::DstPortGreater:
                case Kind::PortList:
                    // Ports 20..25 against flow ports 20..27. PortList adds v + 2, so up to 27 is
                    // reachable.
                    node->value = 20 + Pick(6);
                    break;
                case Kind::Proto:
                    node->value = Pick(2) ? 6 : 17;
                    break;
                case Kind::SrcIP:
                    node->value = V4(10, 0, 0, static_cast<int>(Pick(4)));
                    break;
                case Kind::DstNet:
                    node->prefix = 24 + static_cast<int>(Pick(9));
                    node->value = V4(10, 0, 1, 0) & (~0u << (32 - node->prefix));
                    break;
                case Kind::BytesGreater:
                case Kind::PacketsLess:
                    node->value = Pick(8);
                    break;
                case Kind::Flags:
                    // 0x02 is written "S" and 0x12 "SA" in Text.
                    node->value = Pick(2) ? 0x02 : 0x12;
                    break;
                default:
                    break;
            }
            return node;
        }
        node->kind = static_cast<Kind>(static_cast<int>(Kind::And) + static_cast<int>(Pick(3)));
        node->left = Tree(depth - 1);
        if (node->kind != Kind::Not) node->right = Tree(depth - 1);
        return node;
    }

    // Word writes a keyword in random letter case.
    std::string Word(const std::string &word) {
        std::string out = word;
        for (char &c : out)
            if (Pick(2)) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return out;
    }
    std::string Space() {
        // Tabs, newlines and a # comment running to the newline must each act as a separator in
        // the compiled text.
        static const char *spaces[] = {" ", "  ", "\t", " \n ", " # note\n"};
        return spaces[Pick(5)];
    }

    std::string Text(const Node &n) {
        std::string s;
        // Formats a value as a dotted quad, high byte first.
        auto ip = [](uint64_t v) {
            return std::to_string(v >> 24 & 255) + "." + std::to_string(v >> 16 & 255) + "." +
                   std::to_string(v >> 8 & 255) + "." + std::to_string(v & 255);
        };
        // sp is drawn once and used after the first word; later gaps get fresh Space() calls.
        const std::string sp = Space();
        switch (n.kind) {
            case Kind::Port:
                s = Word("port") + sp + std::to_string(n.value);
                break;
            case Kind::SrcPort:
                s = Word("src") + sp + Word("port") + Space() + std::to_string(n.value);
                break;
            case Kind::DstPortGreater:
                s = Word("dst") + sp + Word("port") + Space() + (Pick(2) ? ">" : Word("gt")) + Space() +
                    std::to_string(n.value);
                break;
            case Kind::PortList:
                s = Word("port") + sp + Word("in") + Space() + "[" + std::to_string(n.value) + (Pick(2) ? "," : " ") +
                    std::to_string(n.value + 2) + "]";
                break;
            case Kind::Proto:
                s = Word("proto") + sp + (Pick(2) ? std::to_string(n.value) : Word(n.value == 6 ? "tcp" : "udp"));
                break;
            case Kind::SrcIP:
                s = Word("src") + sp + Word(Pick(2) ? "ip" : "host") + Space() + ip(n.value);
                break;
            case Kind::DstNet:
                s = Word("dst") + sp + Word("net") + Space() + ip(n.value) + "/" + std::to_string(n.prefix);
                break;
            case Kind::BytesGreater:
                s = Word("bytes") + sp + ">" + Space() + std::to_string(n.value);
                break;
            case Kind::PacketsLess:
                s = Word("packets") + sp + "<" + Space() + std::to_string(n.value);
                break;
            case Kind::Flags:
                s = Word("flags") + sp + (n.value == 0x02 ? "S" : "SA");
                break;
            case Kind::Any:
                s = Word("any");
                break;
            case Kind::And:
            case Kind::Or:
                s = Operand(n, *n.left) + sp + Word(n.kind == Kind::And ? "and" : "or") + Space() +
                    Operand(n, *n.right);
                break;
            case Kind::Not:
                s = (Pick(2) ? Word("not") : "!") + sp + Operand(n, *n.left);
                break;
        }
        // One node in four gets redundant parentheses, with spacing inside.
        if (Pick(4) == 0) s = "(" + Space() + s + Space() + ")";
        return s;
    }

    // Operand writes a child with parentheses only where precedence needs
    // them (and/or are associative, so left or right grouping means the same).
    std::string Operand(const Node &parent, const Node &child) {
        // Only or under and, and and/or under not, need parentheses, since and binds tighter than
        // or. Example: not over and(a, b) must read "not (a and b)"; without them it parses as
        // "(not a) and b".
        bool needed = (parent.kind == Kind::And && child.kind == Kind::Or) ||
                      (parent.kind == Kind::Not && (child.kind == Kind::And || child.kind == Kind::Or));
        std::string text = Text(child);
        return needed ? "(" + text + ")" : text;
    }

    Flow RandomFlow() {
        Flow f{};
        f.srcPort = static_cast<uint16_t>(20 + Pick(8));
        f.dstPort = static_cast<uint16_t>(20 + Pick(8));
        f.proto = Pick(2) ? 6 : 17;
        // Flags 0x12 one time in four; otherwise 0x02 or 0x10 equally.
        f.flags = static_cast<uint8_t>(Pick(4) == 0 ? 0x12 : Pick(2) ? 0x02 : 0x10);
        f.bytes = Pick(10);
        f.packets = Pick(10);
        f.src = V4(10, 0, 0, static_cast<int>(Pick(5)));
        // The last dst octet spans 0..255, so DstNet prefixes longer than 24 mostly miss.
        f.dst = V4(10, 0, 1, static_cast<int>(Pick(256)));
        return f;
    }

   private:
    std::mt19937_64 random_;
};

// Meaning each primitive must have in the compiled filter.
bool Evaluate(const Node &n, const Flow &f) {
    switch (n.kind) {
        case Kind::Port:
            // port without direction matches either side.
            return f.srcPort == n.value || f.dstPort == n.value;
        case Kind::SrcPort:
            return f.srcPort == n.value;
        case Kind::DstPortGreater:
            return f.dstPort > n.value;
        case Kind::PortList:
            return f.srcPort == n.value || f.srcPort == n.value + 2 || f.dstPort == n.value || f.dstPort == n.value + 2;
        case Kind::Proto:
            return f.proto == n.value;
        case Kind::SrcIP:
            return f.src == n.value;
        case Kind::DstNet:
            return (f.dst & (~0u << (32 - n.prefix))) == n.value;
        case Kind::BytesGreater:
            return f.bytes > n.value;
        case Kind::PacketsLess:
            return f.packets < n.value;
        case Kind::Flags:
            // Flags match only on TCP (protocol 6), so a UDP flow never matches a flags primitive.
            return f.proto == 6 && (f.flags & n.value) == n.value;
        case Kind::Any:
            return true;
        case Kind::And:
            return Evaluate(*n.left, f) && Evaluate(*n.right, f);
        case Kind::Or:
            return Evaluate(*n.left, f) || Evaluate(*n.right, f);
        case Kind::Not:
            return !Evaluate(*n.left, f);
    }
    return false;
}

// Fixed times 1000 and 2000; only the generic and IPv4 extensions are present.
RecordBuilder Build(const Flow &f) {
    EXgenericFlow_t g = Generic(f.srcPort, f.dstPort, f.proto, 1000, 2000, f.packets, f.bytes);
    g.tcpFlags = f.flags;
    RecordBuilder b;
    b.Add(EXgenericFlow, g);
    b.Add(EXipv4Flow, Ipv4(f.src, f.dst));
    return b;
}

TEST(FilterTextProperty, CompiledTextsAgreeWithARecursiveEvaluator) {
    // A fixed seed makes every run generate the same texts.
    Generator generator(20261213);
    constexpr int kTrees = 200;
    constexpr int kRecordsPerTree = 500;  // 100 000 evaluations
    for (int t = 0; t < kTrees; t++) {
        std::unique_ptr<Node> tree = generator.Tree(1 + static_cast<int>(generator.Pick(6)));
        std::string text = generator.Text(*tree);
        // The generated text is printed with any failure, so the failing filter can be read
        // directly.
        SCOPED_TRACE(text);
        Engine engine(CompileFilter(text.c_str()));
        ASSERT_NE(engine, nullptr);
        int mismatches = 0;
        for (int r = 0; r < kRecordsPerTree; r++) {
            Flow flow = generator.RandomFlow();
            Record record(Build(flow));
            int verdict = FilterRecord(engine.get(), record.Handle());
            // Mismatches are counted so each tree reports once rather than per record.
            if (verdict != (Evaluate(*tree, flow) ? 1 : 0)) mismatches++;
        }
        EXPECT_EQ(mismatches, 0);
    }
}

}  // namespace
}  // namespace zb::test
