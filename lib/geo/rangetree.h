// RangeTree: a B-tree of elements that each cover a closed range of keys
// [first, last]; stored ranges never overlap. Used for the network trees
// (a network covers its addresses) and, with first == last, for the AS
// organisation tree.
//
// Because no two ranges overlap, ordering by `first` is the same as ordering
// networks by prefix, and the range that contains a value v can only be the
// one with the largest `first` <= v. A lookup therefore takes, in each node,
// the last key whose `first` is <= v (a branch-free binary search over a
// compact array of `first` values), checks its `last`, and otherwise descends
// into the child between that key and the next.
//
// Nodes hold up to `Capacity` elements (about 5 KB of elements and child
// links) plus the compact search keys beside them. Nothing is ever removed.
#ifndef ZB_GEO_RANGETREE_H
#define ZB_GEO_RANGETREE_H

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace zb::geo {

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

    struct Node {
        int count = 0;
        bool leaf = true;
        Value first[Capacity];
        Value last[Capacity];
        Element elements[Capacity];
        std::array<std::unique_ptr<Node>, Capacity + 1> children;
    };

   public:
    using ElementType = Element;
    static constexpr int kCapacity = Capacity;

    RangeTree() : root_(std::make_unique<Node>()) {}

    size_t Size() const { return size_; }

    // Find returns the element whose range contains `value`, or nullptr.
    const Element *Find(Value value) const {
        const Node *node = root_.get();
        for (;;) {
            int i = UpperBound(*node, value);
            if (i > 0 && value <= node->last[i - 1]) return &node->elements[i - 1];
            if (node->leaf) return nullptr;
            node = node->children[i].get();
        }
    }

    // Overlaps tells whether a stored range shares a value with [first, last].
    bool Overlaps(Value first, Value last) const {
        if (Find(first) != nullptr) return true;
        const Value *next = FirstAbove(first);
        return next != nullptr && *next <= last;
    }

    // Insert stores `element` covering [first, last] (first <= last) unless
    // it overlaps a stored range. Returns false if it was refused.
    bool Insert(Value first, Value last, const Element &element) {
        if (Overlaps(first, last)) return false;
        if (root_->count == Capacity) {
            auto root = std::make_unique<Node>();
            root->leaf = false;
            root->children[0] = std::move(root_);
            root_ = std::move(root);
            SplitChild(*root_, 0, first);
        }
        Node *node = root_.get();
        while (!node->leaf) {
            int i = UpperBound(*node, first);
            if (node->children[i]->count == Capacity) {
                SplitChild(*node, i, first);
                if (node->first[i] < first) i++;
            }
            node = node->children[i].get();
        }
        int i = UpperBound(*node, first);
        ShiftRight(*node, i);
        node->first[i] = first;
        node->last[i] = last;
        node->elements[i] = element;
        node->count++;
        size_++;
        return true;
    }

    // Height: levels from the root to the leaves (1 for a lone root).
    int Height() const {
        int height = 1;
        for (const Node *node = root_.get(); !node->leaf; node = node->children[0].get()) height++;
        return height;
    }

    // Cursor walks the elements in ascending order.
    class Cursor {
       public:
        explicit Cursor(const RangeTree &tree) { DescendLeft(tree.root_.get()); }

        const Element *Next() {
            while (!path_.empty()) {
                auto &[node, index] = path_.back();
                if (index < node->count) {
                    const Element *element = &node->elements[index];
                    index++;
                    if (!node->leaf) DescendLeft(node->children[index].get());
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
                node = node->children[0].get();
            }
        }

        std::vector<std::pair<const Node *, int>> path_;
    };

   private:
    // UpperBound: the number of keys of `node` whose first is <= value.
    static int UpperBound(const Node &node, Value value) {
        int count = node.count;
        if (count == 0) return 0;
        const Value *base = node.first;
        while (count > 1) {
            int half = count / 2;
            base = base[half] <= value ? base + half : base;
            count -= half;
        }
        return static_cast<int>(base - node.first) + (*base <= value ? 1 : 0);
    }

    // FirstAbove: the smallest stored first that is greater than `value`.
    const Value *FirstAbove(Value value) const {
        const Value *best = nullptr;
        const Node *node = root_.get();
        for (;;) {
            int i = UpperBound(*node, value);
            if (i < node->count) best = &node->first[i];
            if (node->leaf) return best;
            node = node->children[i].get();
        }
    }

    // ShiftRight opens slot `at` of a node that is not full.
    static void ShiftRight(Node &node, int at) {
        int count = node.count;
        std::move_backward(node.first + at, node.first + count, node.first + count + 1);
        std::move_backward(node.last + at, node.last + count, node.last + count + 1);
        std::move_backward(node.elements + at, node.elements + count, node.elements + count + 1);
        if (!node.leaf) {
            std::move_backward(node.children.begin() + at + 1, node.children.begin() + count + 1,
                               node.children.begin() + count + 2);
        }
    }

    // SplitChild splits the full child `at` of `parent` (which is not full)
    // and lifts one key into the parent. When `value` (the key about to be
    // inserted) lies behind every key of the parent's last child, that child
    // is split just before its last key: ascending inserts (the usual way a
    // database is built or loaded) then leave full nodes behind instead of
    // half-full ones.
    static void SplitChild(Node &parent, int at, Value value) {
        Node &child = *parent.children[at];
        bool appending = at == parent.count && child.first[Capacity - 1] < value;
        int middle = appending ? Capacity - 1 : Capacity / 2;
        auto right = std::make_unique<Node>();
        right->leaf = child.leaf;
        right->count = Capacity - middle - 1;
        std::copy(child.first + middle + 1, child.first + Capacity, right->first);
        std::copy(child.last + middle + 1, child.last + Capacity, right->last);
        std::copy(child.elements + middle + 1, child.elements + Capacity, right->elements);
        if (!child.leaf) {
            std::move(child.children.begin() + middle + 1, child.children.end(), right->children.begin());
        }
        child.count = middle;
        ShiftRight(parent, at);
        parent.first[at] = child.first[middle];
        parent.last[at] = child.last[middle];
        parent.elements[at] = child.elements[middle];
        parent.children[at + 1] = std::move(right);
        parent.count++;
    }

    std::unique_ptr<Node> root_;
    size_t size_ = 0;
};

}  // namespace zb::geo

#endif
