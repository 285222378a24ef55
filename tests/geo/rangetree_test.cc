// The B-tree of network ranges against std::map as a second implementation:
// random and ordered inserts with node splits at several node sizes, random
// lookups, overlap refusals and the ascending walk.
#include "geo/rangetree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <random>
#include <vector>

#include "geo/geodb.h"

namespace {

using zb::geo::RangeTree;
using zb::geo::uint128;

struct Payload {
    uint64_t id;
};

// Model: the same ranges in a std::map from first to (last, id).
template <typename Value>
class Model {
   public:
    bool Overlaps(Value first, Value last) const {
        auto next = ranges_.lower_bound(first);
        if (next != ranges_.end() && next->first <= last) return true;
        if (next == ranges_.begin()) return false;
        return std::prev(next)->second.first >= first;
    }
    bool Insert(Value first, Value last, uint64_t id) {
        if (Overlaps(first, last)) return false;
        ranges_.emplace(first, std::make_pair(last, id));
        return true;
    }
    // Find: the id of the range containing `value`, or 0.
    uint64_t Find(Value value) const {
        auto next = ranges_.upper_bound(value);
        if (next == ranges_.begin()) return 0;
        --next;
        return value <= next->second.first ? next->second.second : 0;
    }
    std::vector<uint64_t> Ids() const {
        std::vector<uint64_t> ids;
        for (const auto &[first, range] : ranges_) ids.push_back(range.second);
        return ids;
    }
    size_t Size() const { return ranges_.size(); }

   private:
    std::map<Value, std::pair<Value, uint64_t>> ranges_;
};

template <typename Tree>
std::vector<uint64_t> WalkIds(const Tree &tree) {
    std::vector<uint64_t> ids;
    typename Tree::Cursor cursor(tree);
    for (const Payload *p = cursor.Next(); p != nullptr; p = cursor.Next()) ids.push_back(p->id);
    return ids;
}

template <typename Tree>
uint64_t FindId(const Tree &tree, auto value) {
    const Payload *p = tree.Find(value);
    return p ? p->id : 0;
}

// A random network: a random address of `space` bits shifted left by
// `shift`, cut to a random prefix length of at most `maxHost` host bits. A
// small space makes overlaps frequent.
template <typename Value>
std::pair<Value, Value> RandomNetwork(std::mt19937_64 &random, int space, int maxHost, int shift = 0) {
    Value address = static_cast<Value>(random());
    if constexpr (sizeof(Value) > 8) address = address << 64 | static_cast<Value>(random());
    if (space < static_cast<int>(sizeof(Value) * 8)) address &= (Value(1) << space) - 1;
    address <<= shift;
    std::uniform_int_distribution<int> hostBits(0, maxHost);
    int host = hostBits(random);
    Value hostMask = host == 0 ? Value(0) : static_cast<Value>((Value(1) << host) - 1);
    Value first = address & ~hostMask;
    return {first, first | hostMask};
}

template <typename Value, int Capacity>
void CompareRandom(int space, int maxHost, int inserts, uint64_t seed, int shift = 0) {
    RangeTree<Value, Payload, Capacity> tree;
    Model<Value> model;
    std::mt19937_64 random(seed);
    for (int i = 1; i <= inserts; i++) {
        auto [first, last] = RandomNetwork<Value>(random, space, maxHost, shift);
        bool expected = model.Insert(first, last, static_cast<uint64_t>(i));
        ASSERT_EQ(tree.Insert(first, last, Payload{static_cast<uint64_t>(i)}), expected) << "insert " << i;
    }
    ASSERT_EQ(tree.Size(), model.Size());
    EXPECT_GT(tree.Size(), static_cast<size_t>(inserts / 10));  // both kinds of insert happened
    EXPECT_LT(tree.Size(), static_cast<size_t>(inserts));
    EXPECT_GT(tree.Height(), 2);  // the inserts did split inner nodes
    EXPECT_EQ(WalkIds(tree), model.Ids());
    for (int i = 0; i < 20000; i++) {
        Value probe = RandomNetwork<Value>(random, space + shift, 0).first;
        ASSERT_EQ(FindId(tree, probe), model.Find(probe)) << "lookup " << i;
    }
}

TEST(RangeTree, RandomIPv4NetworksAgreeWithMap) {
    CompareRandom<uint32_t, 3>(20, 8, 5000, 1);
    CompareRandom<uint32_t, 4>(32, 24, 5000, 2);
    CompareRandom<uint32_t, 105>(24, 6, 60000, 3);
}

TEST(RangeTree, RandomIPv6NetworksAgreeWithMap) {
    CompareRandom<uint128, 5>(128, 124, 5000, 4);
    // Networks around the boundary of the two address words.
    CompareRandom<uint128, zb::geo::NodeCapacity<ipV6Node_t>()>(22, 60, 30000, 5, 54);
}

// IPv6 networks that share their high word (networks longer than /64 inside
// a few /64s): the summary of a node keeps high words only and must settle
// such ties by the full keys.
TEST(RangeTree, IPv6NetworksSharingTheirHighWordAgreeWithMap) {
    CompareRandom<uint128, zb::geo::NodeCapacity<ipV6Node_t>()>(20, 8, 30000, 7);
    CompareRandom<uint128, zb::geo::NodeCapacity<asV6Node_t>()>(66, 60, 30000, 8);
}

// Each element in a leaf carries the word given with it; an element found in
// an inner node has none.
TEST(RangeTree, SearchGivesTheWordOfLeafElements) {
    RangeTree<uint32_t, Payload, 5> tree;
    std::vector<uint32_t> order(2000);
    for (uint32_t i = 0; i < order.size(); i++) order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(9));
    for (uint32_t i : order) ASSERT_TRUE(tree.Insert(i * 4, i * 4 + 2, Payload{i}, 1000 + i));
    ASSERT_GT(tree.Height(), 2);
    int inner = 0;
    for (uint32_t value = 0; value < 8000; value++) {
        auto hit = tree.Search(value);
        if (value % 4 == 3) {
            ASSERT_EQ(hit.element, nullptr) << value;
            continue;
        }
        ASSERT_NE(hit.element, nullptr) << value;
        ASSERT_EQ(hit.element->id, value / 4) << value;
        if (hit.word == nullptr) {
            inner++;
        } else {
            ASSERT_EQ(*hit.word, 1000 + value / 4) << value;
        }
    }
    EXPECT_GT(inner, 0);
    tree.RewriteWords([](const Payload &p) { return p.id * 2; });
    for (uint32_t i = 0; i < 2000; i++) {
        auto hit = tree.Search(i * 4 + 1);
        if (hit.word != nullptr) {
            ASSERT_EQ(*hit.word, i * 2u) << i;
        }
    }
}

// Dense ranges side by side (every address covered) in ascending,
// descending and shuffled order; the ascending order takes the split that
// keeps nodes full.
TEST(RangeTree, OrderedInsertsOfAdjacentRanges) {
    constexpr uint32_t kCount = 20000;
    std::vector<uint32_t> order(kCount);
    for (uint32_t i = 0; i < kCount; i++) order[i] = i;
    std::vector<std::vector<uint32_t>> orders{order, {order.rbegin(), order.rend()}, order};
    std::shuffle(orders[2].begin(), orders[2].end(), std::mt19937(6));
    for (const auto &sequence : orders) {
        RangeTree<uint32_t, Payload, 7> tree;
        for (uint32_t i : sequence) ASSERT_TRUE(tree.Insert(i * 16, i * 16 + 15, Payload{i + 1u}));
        for (uint32_t value = 0; value < kCount * 16; value += 5) ASSERT_EQ(FindId(tree, value), value / 16 + 1);
        EXPECT_EQ(FindId(tree, kCount * 16), 0u);
        std::vector<uint64_t> ids = WalkIds(tree);
        ASSERT_EQ(ids.size(), kCount);
        for (uint32_t i = 0; i < kCount; i++) ASSERT_EQ(ids[i], i + 1u);
    }
}

// Ascending inserts leave (nearly) full nodes: 105 per node gives 2 levels
// for 100 * 100 elements, where half-full nodes would need 3.
TEST(RangeTree, AscendingInsertsFillNodes) {
    RangeTree<uint32_t, Payload, 105> tree;
    for (uint32_t i = 0; i < 100 * 100; i++) ASSERT_TRUE(tree.Insert(i, i, Payload{i}));
    EXPECT_EQ(tree.Height(), 2);
}

TEST(RangeTree, OverlapsAreRefusedAtEveryPosition) {
    RangeTree<uint32_t, Payload, 3> tree;
    ASSERT_TRUE(tree.Insert(100, 199, Payload{1}));
    ASSERT_TRUE(tree.Insert(300, 399, Payload{2}));
    struct Case {
        uint32_t first, last;
        bool inserted;
    } cases[] = {
        {100, 199, false}, {150, 150, false}, {50, 100, false}, {199, 250, false}, {0, 1000, false},
        {250, 300, false}, {200, 299, true},  {0, 99, true},    {400, 400, true},  {401, ~0u, true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(tree.Insert(c.first, c.last, Payload{c.first}), c.inserted) << c.first << "-" << c.last;
    }
    EXPECT_EQ(FindId(tree, ~0u), 401u);
    EXPECT_EQ(FindId(tree, 0), 0u);
}

TEST(RangeTree, EmptyTreeFindsNothing) {
    RangeTree<uint128, Payload> tree;
    EXPECT_EQ(tree.Find(0), nullptr);
    EXPECT_EQ(tree.Find(~uint128(0)), nullptr);
    EXPECT_TRUE(WalkIds(tree).empty());
}

// The capacities follow from the node size: about 5 KB of elements and
// child links per node.
TEST(RangeTree, NodeCapacities) {
    EXPECT_EQ(zb::geo::NodeCapacity<ipV4Node_t>(), 105);
    EXPECT_EQ(zb::geo::NodeCapacity<ipV6Node_t>(), 70);
    EXPECT_EQ(zb::geo::NodeCapacity<asOrgNode_t>(), 46);
}

}  // namespace
