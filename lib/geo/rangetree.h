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
// it, in groups of about 128 bytes, and a summary with the first key of
// each group in its head. A search in a node reads the head and one group:
// two pairs of adjacent cache lines, fetched at once, instead of the chain
// of dependent loads of a binary search. Nothing is ever removed.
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

template <typename Value, typename Element, int Capacity = NodeCapacity<Element>()>
class RangeTree {
    static_assert(Capacity >= 3);

    struct Node;
    // Slot i: the range of element i and, in an inner node, the child with
    // the keys between element i and element i + 1; in a leaf the owner's
    // word for element i.
    struct Slot {
        Value first;
        Value last;
        union {
            Node *right;
            uint64_t word;
        };
    };
    // Slots per group: 128 bytes (IPv6: 4 slots, 192 bytes).
    static constexpr int kGroup = std::max<int>(4, 128 / sizeof(Slot));
    static constexpr int kGroups = (Capacity + kGroup - 1) / kGroup;

    // Nodes live in the tree's arena and are released with it, all at once
    // (nothing is ever removed), so they need no destructor.
    struct alignas(128) Node {
        int count = 0;
        bool leaf = true;
        Node *leftmost = nullptr;  // the child before element 0
        Value summary[kGroups];    // first of slots[0], slots[kGroup], ...
        alignas(128) Slot slots[Capacity];
        Element elements[Capacity];

        Node *Child(int i) const { return i == 0 ? leftmost : slots[i - 1].right; }
        Node *&Child(int i) { return i == 0 ? leftmost : slots[i - 1].right; }
    };
    static_assert(std::is_trivially_destructible_v<Node>);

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
            const Slot &slot = node->slots[i - 1];  // in the group just read
            if (value <= slot.last) return {&node->elements[i - 1], node->leaf ? &slot.word : nullptr};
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
        const Value *next = FirstAbove(first);
        return next != nullptr && *next <= last;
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
                if (node->slots[i].first < first) i++;
            }
            node = node->Child(i);
        }
        int i = UpperBound(*node, first);
        ShiftRight(*node, i);
        node->slots[i].first = first;
        node->slots[i].last = last;
        node->slots[i].word = word;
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
        int groups = (node.count + kGroup - 1) / kGroup;
        int group = 0;
        for (int g = 0; g < groups; g++) group += node.summary[g] <= value ? 1 : 0;
        if (group == 0) return 0;
        int base = (group - 1) * kGroup;
        int end = std::min(base + kGroup, node.count);
        int index = base;
        for (int k = base; k < end; k++) index += node.slots[k].first <= value ? 1 : 0;
        return index;
    }

    // Summarise renews the summary after the keys of `node` changed.
    static void Summarise(Node &node) {
        for (int g = 0, k = 0; k < node.count; g++, k += kGroup) node.summary[g] = node.slots[k].first;
    }

    // FirstAbove: the smallest stored first that is greater than `value`.
    const Value *FirstAbove(Value value) const {
        const Value *best = nullptr;
        const Node *node = root_;
        for (;;) {
            int i = UpperBound(*node, value);
            if (i < node->count) best = &node->slots[i].first;
            if (node->leaf) return best;
            node = node->Child(i);
        }
    }

    template <typename WordOf>
    static void RewriteWords(Node &node, WordOf &wordOf) {
        if (node.leaf) {
            for (int i = 0; i < node.count; i++) node.slots[i].word = wordOf(node.elements[i]);
            return;
        }
        for (int i = 0; i <= node.count; i++) RewriteWords(*node.Child(i), wordOf);
    }

    // ShiftRight opens slot `at` of a node that is not full; each key keeps
    // the child behind it.
    static void ShiftRight(Node &node, int at) {
        int count = node.count;
        std::copy_backward(node.slots + at, node.slots + count, node.slots + count + 1);
        std::copy_backward(node.elements + at, node.elements + count, node.elements + count + 1);
    }

    // NewNode: an empty leaf from the arena.
    Node *NewNode() { return new (arena_.allocate(sizeof(Node), alignof(Node))) Node(); }

    // SplitChild splits the full child `at` of `parent` (which is not full)
    // and lifts one key into the parent. When `value` (the key about to be
    // inserted) lies behind every key of the parent's last child, that child
    // is split just before its last key: ascending inserts (the usual way a
    // database is built or loaded) then leave full nodes behind instead of
    // half-full ones.
    void SplitChild(Node &parent, int at, Value value) {
        Node &child = *parent.Child(at);
        bool appending = at == parent.count && child.slots[Capacity - 1].first < value;
        int middle = appending ? Capacity - 1 : Capacity / 2;
        Node *right = NewNode();
        right->leaf = child.leaf;
        right->count = Capacity - middle - 1;
        std::copy(child.slots + middle + 1, child.slots + Capacity, right->slots);
        std::copy(child.elements + middle + 1, child.elements + Capacity, right->elements);
        right->leftmost = child.leaf ? nullptr : child.slots[middle].right;
        child.count = middle;
        ShiftRight(parent, at);
        parent.slots[at].first = child.slots[middle].first;
        parent.slots[at].last = child.slots[middle].last;
        parent.slots[at].right = right;
        parent.elements[at] = child.elements[middle];
        parent.count++;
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
