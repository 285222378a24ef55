// The Next functions: one pass at a time over each collection, for saving.
#include <optional>
#include <type_traits>

#include "geo/geodb.h"

namespace zb::geo {
namespace {

// Pass remembers where one walk stands. A pass ends early (Next returns
// nullptr) when the database was initialised again or the collection grew
// since the pass began: its cursor would no longer be valid.
template <typename Cursor>
struct Pass {
    std::optional<Cursor> cursor;
    uint64_t generation = 0;
    size_t size = 0;

    // Usable starts a pass when `start` is set and tells whether the pass
    // can go on over a collection of `currentSize` elements.
    template <typename Collection>
    bool Usable(const Collection &collection, size_t currentSize, int start) {
        if (start) {
            cursor.emplace(collection);
            generation = mmGeneration;
            size = currentSize;
        }
        if (cursor && generation == mmGeneration && size == currentSize) return true;
        cursor.reset();
        return false;
    }
};

template <typename Tree>
auto NextIn(Pass<typename Tree::Cursor> &pass, Tree Database::*member, int start) {
    using Element = typename Tree::ElementType;
    const Database *db = Ready();
    if (db == nullptr) {
        pass.cursor.reset();
        return static_cast<const Element *>(nullptr);
    }
    const Tree &tree = db->*member;
    if (!pass.Usable(tree, tree.Size(), start)) return static_cast<const Element *>(nullptr);
    return pass.cursor->Next();
}

// The cursor of the location pass: a slot position in the hash map.
struct LocationCursor {
    size_t position = 0;
    explicit LocationCursor(const LocationMap &) {}
};

}  // namespace
}  // namespace zb::geo

const locationInfo_t *NextLocation(int start) {
    static zb::geo::Pass<zb::geo::LocationCursor> pass;
    static locationInfo_t current;
    const zb::geo::Database *db = zb::geo::Ready();
    if (db == nullptr) {
        pass.cursor.reset();
        return nullptr;
    }
    if (!pass.Usable(db->localMap, db->localMap.size(), start)) return nullptr;
    const locationInfo_t *next = db->localMap.Next(pass.cursor->position);
    if (next == nullptr) return nullptr;
    current = *next;
    return &current;
}

const ipV4Node_t *NextIPv4Node(int start) {
    static zb::geo::Pass<zb::geo::IPv4Tree::Cursor> pass;
    return zb::geo::NextIn(pass, &zb::geo::Database::ipV4Tree, start);
}

const ipV6Node_t *NextIPv6Node(int start) {
    static zb::geo::Pass<zb::geo::IPv6Tree::Cursor> pass;
    return zb::geo::NextIn(pass, &zb::geo::Database::ipV6Tree, start);
}

const asV4Node_t *NextasV4Node(int start) {
    static zb::geo::Pass<zb::geo::ASv4Tree::Cursor> pass;
    return zb::geo::NextIn(pass, &zb::geo::Database::asV4Tree, start);
}

const asV6Node_t *NextasV6Node(int start) {
    static zb::geo::Pass<zb::geo::ASv6Tree::Cursor> pass;
    return zb::geo::NextIn(pass, &zb::geo::Database::asV6Tree, start);
}

const asOrgNode_t *NextasOrgNode(int start) {
    static zb::geo::Pass<zb::geo::ASorgTree::Cursor> pass;
    return zb::geo::NextIn(pass, &zb::geo::Database::asOrgTree, start);
}
