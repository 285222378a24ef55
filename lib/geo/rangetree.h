// RangeTree: a B-tree of elements that each cover a closed range of keys
// [first, last]; stored ranges never overlap. Used for the network trees
// (a network covers its addresses) and, with first == last, for the AS
// organisation tree.
//
// Because no two ranges overlap, ordering by `first` is the same as ordering
// networks by prefix, and the range that contains a value v can only be the
// one with the largest `first` <= v. A lookup therefore takes, in each node,
// the last key whose `first` is <= v, checks its `last`, and otherwise
// descends into the child between that key and the next.
//
// Nodes hold up to `Capacity` elements (about 5 KB of elements and child
// links). Beside the elements a node keeps one slot per element with its
// search key (first and last of the range) and the link to the child behind
// it, in groups that fill one or two aligned pairs of cache lines (the unit
// the processor fetches together), and in its head, one such pair, a
// summary with the first key of each group. A search in a node reads the
// head and one group, instead of the chain of dependent loads of a binary
// search. 128-bit keys are stored as two 64-bit words (a slot of 40, not 48
// bytes), and their summary holds only the high word: a query whose high
// word equals a group's settles that group by its first slot. Nothing is
// ever removed.
//
// A leaf has no children, so the link of each of its slots holds instead a
// word chosen by the owner of the tree when the element is inserted (the AS
// number of an AS network, the country code of a located one). A lookup that
// ends in a leaf, nearly every lookup, then needs nothing beyond the group of
// slots it has read: not the element, which lies elsewhere in the node.
#ifndef ZB_GEO_RANGETREE_H
#define ZB_GEO_RANGETREE_H

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace zb::geo {

// HugePageResource hands out the large buffers of a tree's node arena. A
// lookup visits a few nodes spread over hundreds of megabytes; on ordinary
// 4 KB pages nearly every visit misses the address translation cache as
// well. Buffers of 2 MiB and more are therefore aligned to 2 MiB and marked
// for transparent huge pages (a hint; without it they are ordinary pages).
class HugePageResource : public std::pmr::memory_resource {
   public:
    static constexpr size_t kHugePage = 2 * 1024 * 1024;

   private:
    void *do_allocate(size_t bytes, size_t alignment) override;
    void do_deallocate(void *memory, size_t bytes, size_t alignment) override;
    bool do_is_equal(const std::pmr::memory_resource &other) const noexcept override { return this == &other; }
};

// Bytes of elements and child links per node.
constexpr size_t kNodeBytes = 5 * 1024 - 64;

// NodeCapacity: elements per node for `Element`, e.g. 105 for the 40-byte
// IPv4 nodes.
template <typename Element>
constexpr int NodeCapacity() {
    return static_cast<int>(kNodeBytes / (sizeof(Element) + sizeof(void *)));
}

// StoredKey: a key as kept in a slot. Keys of up to 64 bits are kept as
// they are; wider ones as two 64-bit words, so that a slot needs no 16-byte
// alignment.
template <typename Value, bool Wide = (sizeof(Value) > 8)>
struct StoredKey {
    using Summary = Value;  // what the summary of a node keeps of a key
    Value value;
    Value Get() const { return value; }
    void Set(Value v) { value = v; }
    static Summary SummaryOf(Value v) { return v; }
};

template <typename Value>
struct StoredKey<Value, true> {
    static_assert(sizeof(Value) == 16);
    using Summary = uint64_t;  // the high word
    uint64_t high;
    uint64_t low;
    Value Get() const { return static_cast<Value>(high) << 64 | low; }
    void Set(Value v) {
        high = static_cast<uint64_t>(v >> 64);
        low = static_cast<uint64_t>(v);
    }
    static Summary SummaryOf(Value v) { return static_cast<uint64_t>(v >> 64); }
};

template <typename Value, typename Element, int Capacity = NodeCapacity<Element>()>
class RangeTree {
    static_assert(Capacity >= 3);

    using Key = StoredKey<Value>;
    using Summary = typename Key::Summary;
    static constexpr bool kExactSummary = std::is_same_v<Summary, Value>;
    static constexpr int kPair = 128;       // bytes of an aligned pair of cache lines
    static constexpr int kHeadFields = 16;  // count, leaf and leftmost, before the summary

    struct Node;
    // Slot i: the range of element i and, in an inner node, the child with
    // the keys between element i and element i + 1; in a leaf the owner's
    // word for element i.
    struct Slot {
        Key first;
        Key last;
        union {
            Node *right;
            uint64_t word;
        };
    };

    // GroupSlots: slots per group, one pair of lines full of them, or two
    // pairs when the summary of one-pair groups would not fit the head.
    static constexpr int GroupSlots() {
        constexpr int perPair = kPair / sizeof(Slot);
        int pairs = 1;
        while (kHeadFields + (Capacity + perPair * pairs - 1) / (perPair * pairs) * sizeof(Summary) > kPair) pairs++;
        return perPair * pairs;
    }
    static constexpr int kGroup = GroupSlots();
    static constexpr int kGroups = (Capacity + kGroup - 1) / kGroup;
    // The first key of a slot not in use: counted as <= only by the largest
    // value, and a count is never taken beyond the slots in use.
    static constexpr Value kUnused = ~Value(0);

    struct alignas(kPair) Group {
        Slot slots[kGroup];
    };

    // Nodes live in the tree's arena and are released with it, all at once
    // (nothing is ever removed), so they need no destructor.
    struct alignas(kPair) Node {
        int count = 0;
        bool leaf = true;
        Node *leftmost = nullptr;  // the child before element 0
        Summary summary[kGroups];  // of the first slot of each group
        Group groups[kGroups];
        Element elements[Capacity];

        const Slot &At(int i) const { return groups[i / kGroup].slots[i % kGroup]; }
        Slot &At(int i) { return groups[i / kGroup].slots[i % kGroup]; }
        Node *Child(int i) const { return i == 0 ? leftmost : At(i - 1).right; }
        Node *&Child(int i) { return i == 0 ? leftmost : At(i - 1).right; }
    };
    static_assert(std::is_trivially_destructible_v<Node>);
    static_assert(offsetof(Node, groups) == kPair, "the head is one pair of cache lines");

   public:
    using ElementType = Element;
    static constexpr int kCapacity = Capacity;

    RangeTree() : root_(NewNode()) {}
    RangeTree(const RangeTree &) = delete;
    RangeTree &operator=(const RangeTree &) = delete;

    size_t Size() const { return size_; }

    // Hit: the element whose range contains a value, or nullptr, and the
    // owner's word stored beside it, or nullptr when the element lies in an
    // inner node (which has no words).
    struct Hit {
        const Element *element = nullptr;
        const uint64_t *word = nullptr;
    };

    // Search finds the element whose range contains `value`. It reads the
    // slots only; the element itself is not touched.
    Hit Search(Value value) const {
        const Node *node = root_;
        for (;;) {
            int i = UpperBound(*node, value);
            if (i == 0) {
                if (node->leaf) return {};
                node = node->leftmost;
                continue;
            }
            const Slot &slot = node->At(i - 1);  // in the group just read
            if (value <= slot.last.Get()) return {&node->elements[i - 1], node->leaf ? &slot.word : nullptr};
            if (node->leaf) return {};
            node = slot.right;
        }
    }

    // Find returns the element whose range contains `value`, or nullptr.
    const Element *Find(Value value) const { return Search(value).element; }

    // RewriteWords sets the word of every element in a leaf to
    // `wordOf(element)`, for when what the words stand for has changed.
    template <typename WordOf>
    void RewriteWords(WordOf wordOf) {
        RewriteWords(*root_, wordOf);
    }

    // Overlaps tells whether a stored range shares a value with [first, last].
    bool Overlaps(Value first, Value last) const {
        if (Find(first) != nullptr) return true;
        std::optional<Value> next = FirstAbove(first);
        return next && *next <= last;
    }

    // Insert stores `element` covering [first, last] (first <= last) unless
    // it overlaps a stored range. Returns false if it was refused.
    bool Insert(Value first, Value last, const Element &element, uint64_t word = 0) {
        // A range behind every stored one (the usual case: builders and saved
        // files deliver ascending networks) cannot overlap any.
        bool behindAll = size_ == 0 || first > maxLast_;
        if (!behindAll && Overlaps(first, last)) return false;
        if (behindAll) maxLast_ = last;
        if (root_->count == Capacity) {
            Node *root = NewNode();
            root->leaf = false;
            root->leftmost = root_;
            root_ = root;
            SplitChild(*root_, 0, first);
        }
        Node *node = root_;
        while (!node->leaf) {
            int i = UpperBound(*node, first);
            if (node->Child(i)->count == Capacity) {
                SplitChild(*node, i, first);
                if (node->At(i).first.Get() < first) i++;
            }
            node = node->Child(i);
        }
        int i = UpperBound(*node, first);
        ShiftRight(*node, i);
        node->At(i).first.Set(first);
        node->At(i).last.Set(last);
        node->At(i).word = word;
        node->elements[i] = element;
        node->count++;
        Summarise(*node);
        size_++;
        return true;
    }

    // Height: levels from the root to the leaves (1 for a lone root).
    int Height() const {
        int height = 1;
        for (const Node *node = root_; !node->leaf; node = node->leftmost) height++;
        return height;
    }

    // Cursor walks the elements in ascending order.
    class Cursor {
       public:
        explicit Cursor(const RangeTree &tree) { DescendLeft(tree.root_); }

        const Element *Next() {
            while (!path_.empty()) {
                auto &[node, index] = path_.back();
                if (index < node->count) {
                    const Element *element = &node->elements[index];
                    index++;
                    if (!node->leaf) DescendLeft(node->Child(index));
                    return element;
                }
                path_.pop_back();
            }
            return nullptr;
        }

       private:
        void DescendLeft(const Node *node) {
            for (;;) {
                path_.emplace_back(node, 0);
                if (node->leaf) return;
                node = node->leftmost;
            }
        }

        std::vector<std::pair<const Node *, int>> path_;
    };

   private:
    // UpperBound: the number of keys of `node` whose first is <= value. The
    // summary tells the group of the last such key, a count within that
    // group its place. Both counts have no branches to mispredict.
    static int UpperBound(const Node &node, Value value) {
        int group = GroupsAtOrBelow(node, value);
        if (group == 0) return 0;
        const Slot *slots = node.groups[group - 1].slots;
        int index = (group - 1) * kGroup;
        for (int k = 0; k < kGroup; k++) index += slots[k].first.Get() <= value ? 1 : 0;
        return std::min(index, node.count);  // unused slots hold kUnused
    }

    // GroupsAtOrBelow: the number of groups whose first key is <= value.
    static int GroupsAtOrBelow(const Node &node, Value value) {
        // Every group is counted, the unused ones too (they summarise as
        // kUnused): a loop of fixed length that the compiler unrolls.
        int groups = (node.count + kGroup - 1) / kGroup;
        if constexpr (kExactSummary) {
            int count = 0;
            for (int g = 0; g < kGroups; g++) count += node.summary[g] <= value ? 1 : 0;
            return std::min(count, groups);
        } else {
            // The high words decide, except for groups whose high word is
            // the query's (the last ones counted, if any): their first
            // slots decide those.
            Summary high = Key::SummaryOf(value);
            int count = 0;
            for (int g = 0; g < kGroups; g++) count += node.summary[g] <= high ? 1 : 0;
            count = std::min(count, groups);
            while (count > 0 && node.summary[count - 1] == high &&
                   node.groups[count - 1].slots[0].first.Get() > value) {
                count--;
            }
            return count;
        }
    }

    // Summarise renews the summary after the keys of `node` changed.
    static void Summarise(Node &node) {
        for (int g = 0; g < kGroups; g++) {
            int k = g * kGroup;
            node.summary[g] = Key::SummaryOf(k < node.count ? node.At(k).first.Get() : kUnused);
        }
    }

    // ClearFrom marks the slots from `from` on as unused.
    static void ClearFrom(Node &node, int from) {
        for (int k = from; k < kGroups * kGroup; k++) node.At(k).first.Set(kUnused);
    }

    // FirstAbove: the smallest stored first that is greater than `value`.
    std::optional<Value> FirstAbove(Value value) const {
        std::optional<Value> best;
        const Node *node = root_;
        for (;;) {
            int i = UpperBound(*node, value);
            if (i < node->count) best = node->At(i).first.Get();
            if (node->leaf) return best;
            node = node->Child(i);
        }
    }

    template <typename WordOf>
    static void RewriteWords(Node &node, WordOf &wordOf) {
        if (node.leaf) {
            for (int i = 0; i < node.count; i++) node.At(i).word = wordOf(node.elements[i]);
            return;
        }
        for (int i = 0; i <= node.count; i++) RewriteWords(*node.Child(i), wordOf);
    }

    // ShiftRight opens slot `at` of a node that is not full; each key keeps
    // the child behind it.
    static void ShiftRight(Node &node, int at) {
        int count = node.count;
        for (int k = count; k > at; k--) node.At(k) = node.At(k - 1);
        std::copy_backward(node.elements + at, node.elements + count, node.elements + count + 1);
    }

    // NewNode: an empty leaf from the arena.
    Node *NewNode() {
        Node *node = new (arena_.allocate(sizeof(Node), alignof(Node))) Node();
        ClearFrom(*node, 0);
        Summarise(*node);
        return node;
    }

    // SplitChild splits the full child `at` of `parent` (which is not full)
    // and lifts one key into the parent. When `value` (the key about to be
    // inserted) lies behind every key of the parent's last child, that child
    // is split just before its last key: ascending inserts (the usual way a
    // database is built or loaded) then leave full nodes behind instead of
    // half-full ones.
    void SplitChild(Node &parent, int at, Value value) {
        Node &child = *parent.Child(at);
        bool appending = at == parent.count && child.At(Capacity - 1).first.Get() < value;
        int middle = appending ? Capacity - 1 : Capacity / 2;
        Node *right = NewNode();
        right->leaf = child.leaf;
        right->count = Capacity - middle - 1;
        for (int k = middle + 1; k < Capacity; k++) right->At(k - middle - 1) = child.At(k);
        std::copy(child.elements + middle + 1, child.elements + Capacity, right->elements);
        right->leftmost = child.leaf ? nullptr : child.At(middle).right;
        child.count = middle;
        ShiftRight(parent, at);
        parent.At(at).first = child.At(middle).first;
        parent.At(at).last = child.At(middle).last;
        parent.At(at).right = right;
        parent.elements[at] = child.elements[middle];
        parent.count++;
        ClearFrom(child, middle);
        Summarise(child);
        Summarise(*right);
        Summarise(parent);
    }

    // The arena grows geometrically from 64 KB; its large buffers come from
    // huge pages. It is declared first so that it outlives nothing it holds.
    HugePageResource pages_;
    std::pmr::monotonic_buffer_resource arena_{64 * 1024, &pages_};
    Node *root_;
    size_t size_ = 0;
    Value maxLast_{};  // the largest last of a stored range, when size_ > 0
};

}  // namespace zb::geo

#endif
