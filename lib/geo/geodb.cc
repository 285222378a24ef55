// Building the geo database: Init_MaxMind, the Put functions for a builder
// and the Load functions for the arrays of a database file.
#include "geo/geodb.h"

#include <arpa/inet.h>
#include <zembra/util.h>

#include <cinttypes>
#include <cstring>
#include <new>

namespace zb::geo {

std::unique_ptr<Database> mmHandle;
std::atomic<bool> mmInitialised{false};
uint64_t mmGeneration = 0;

namespace {

enum class Insertion { kInserted, kDuplicate, kInvalid };

// A network is stored as the range of addresses it covers. Its mask must be
// a prefix mask and its network address must have no host bits: anything
// else has no such range and could never be found.
template <typename Value>
bool NetworkRange(Value network, Value netmask, Value &first, Value &last) {
    Value host = ~netmask;
    if ((host & (host + 1)) != 0 || (network & host) != 0) return false;
    first = network;
    last = network | host;
    return true;
}

template <typename Tree, typename Value, typename Element>
Insertion InsertNetwork(Tree &tree, Value network, Value netmask, const Element &element, uint64_t word) {
    Value first, last;
    if (!NetworkRange(network, netmask, first, last)) return Insertion::kInvalid;
    return tree.Insert(first, last, element, word) ? Insertion::kInserted : Insertion::kDuplicate;
}

// Text fields read from outside are cut at their last byte, so that every
// later use finds a terminator.
template <size_t N>
void Terminate(char (&field)[N]) {
    field[N - 1] = '\0';
}

Insertion Insert(Database &db, locationInfo_t location) {
    Terminate(location.continent);
    Terminate(location.country);
    Terminate(location.city);
    if (!db.localMap.Insert(location)) return Insertion::kDuplicate;
    // Networks stored before their location carry the word of an unknown one.
    if (db.ipV4Tree.Size() > 0 || db.ipV6Tree.Size() > 0) db.countryWordsCurrent = false;
    return Insertion::kInserted;
}

Insertion Insert(Database &db, const ipV4Node_t &node) {
    return InsertNetwork(db.ipV4Tree, node.network, node.netmask, node, CountryWord(db.localMap, node.info.localId));
}

Insertion Insert(Database &db, const ipV6Node_t &node) {
    return InsertNetwork(db.ipV6Tree, ToV6(node.network), ToV6(node.netmask), node,
                         CountryWord(db.localMap, node.info.localId));
}

Insertion Insert(Database &db, asV4Node_t node) {
    Terminate(node.orgName);
    return InsertNetwork(db.asV4Tree, node.network, node.netmask, node, node.asn);
}

Insertion Insert(Database &db, asV6Node_t node) {
    Terminate(node.orgName);
    return InsertNetwork(db.asV6Tree, ToV6(node.network), ToV6(node.netmask), node, node.asn);
}

Insertion Insert(Database &db, asOrgNode_t node) {
    Terminate(node.orgName);
    return db.asOrgTree.Insert(node.asn, node.asn, node) ? Insertion::kInserted : Insertion::kDuplicate;
}

Database *Writable() { return mmInitialised.load(std::memory_order_acquire) ? mmHandle.get() : nullptr; }

// ---- Messages ----------------------------------------------------------------

struct V4Text {
    char text[INET_ADDRSTRLEN];
    explicit V4Text(uint32_t address) {
        uint32_t wire = htonl(address);
        inet_ntop(AF_INET, &wire, text, sizeof(text));
    }
};

struct V6Text {
    char text[INET6_ADDRSTRLEN];
    explicit V6Text(const uint64_t address[2]) {
        unsigned char wire[16];
        for (int i = 0; i < 8; i++) {
            wire[i] = static_cast<unsigned char>(address[0] >> (56 - 8 * i));
            wire[8 + i] = static_cast<unsigned char>(address[1] >> (56 - 8 * i));
        }
        inet_ntop(AF_INET6, wire, text, sizeof(text));
    }
};

// RefusalReport limits the messages about refused elements of one array: a
// damaged file must not flood the log. The first few are reported one by
// one, the rest in one closing line.
class RefusalReport {
   public:
    explicit RefusalReport(const char *what) : what_(what) {}
    RefusalReport(const RefusalReport &) = delete;
    RefusalReport &operator=(const RefusalReport &) = delete;
    ~RefusalReport() {
        if (suppressed_ > 0) LogError("%u more refused %s elements not reported", suppressed_, what_);
    }

    // Report tells whether the next refusal is to be logged.
    bool Report() {
        if (reported_ < kReported) {
            reported_++;
            return true;
        }
        suppressed_++;
        return false;
    }

   private:
    static constexpr unsigned kReported = 10;
    const char *what_;
    unsigned reported_ = 0;
    unsigned suppressed_ = 0;
};

// Each element of a file array is copied out: the array need not be aligned.
template <typename Element>
Element ElementAt(const Element *array, uint32_t index) {
    Element element;
    std::memcpy(&element, reinterpret_cast<const char *>(array) + static_cast<size_t>(index) * sizeof(Element),
                sizeof(Element));
    return element;
}

}  // namespace

void RenewCountryWords(Database &db) {
    auto countryOf = [&db](const auto &node) { return CountryWord(db.localMap, node.info.localId); };
    db.ipV4Tree.RewriteWords(countryOf);
    db.ipV6Tree.RewriteWords(countryOf);
    db.countryWordsCurrent = true;
}

}  // namespace zb::geo

using zb::geo::Insertion;

int Init_MaxMind(void) {
    // The flag goes first and comes back last: a database that could not be
    // built completely never looks initialised.
    zb::geo::mmInitialised.store(false, std::memory_order_release);
    zb::geo::mmGeneration++;
    zb::geo::mmHandle.reset();
    try {
        zb::geo::mmHandle = std::make_unique<zb::geo::Database>();
    } catch (const std::bad_alloc &) {
        LogError("Initialization of MaxMind failed");
        return 0;
    }
    zb::geo::mmInitialised.store(true, std::memory_order_release);
    return 1;
}

namespace {

// PutNode inserts one element; a refused one is reported by `reportRefusal`.
template <typename Node, typename Reporter>
int PutNode(const Node *node, Reporter reportRefusal) {
    zb::geo::Database *db = zb::geo::Writable();
    if (db == nullptr || node == nullptr) return 0;
    Insertion result = zb::geo::Insert(*db, *node);
    if (result == Insertion::kInserted) return 1;
    reportRefusal(*node, result);
    return 0;
}

// LoadNodes inserts the `count` elements of a file array; the first refused
// ones are reported by `reportRefusal`, the rest only counted.
template <typename Node, typename Reporter>
void LoadNodes(const Node *nodes, uint32_t count, const char *what, Reporter reportRefusal) {
    zb::geo::Database *db = zb::geo::Writable();
    if (db == nullptr || nodes == nullptr) return;
    zb::geo::RefusalReport report(what);
    for (uint32_t i = 0; i < count; i++) {
        Node node = zb::geo::ElementAt(nodes, i);
        Insertion result = zb::geo::Insert(*db, node);
        if (result != Insertion::kInserted && report.Report()) reportRefusal(i, node, result);
    }
}

// OrgName copies the name out of an element, cut at its last byte.
struct OrgName {
    template <typename Node>
    explicit OrgName(const Node &node) {
        std::memcpy(text, node.orgName, sizeof(text));
        text[sizeof(text) - 1] = '\0';
    }
    char text[ZB_GEO_ORGNAME_LEN];
};

}  // namespace

// ---- Put ----------------------------------------------------------------------

int PutLocation(const locationInfo_t *location) {
    zb::geo::Database *db = zb::geo::Writable();
    if (db == nullptr || location == nullptr) return 0;
    if (zb::geo::Insert(*db, *location) == Insertion::kInserted) return 1;
    LogError("Duplicate entry: %u", location->localId);
    return 0;
}

int PutIPv4Node(const ipV4Node_t *node) {
    return PutNode(node, [](const ipV4Node_t &refused, Insertion result) {
        zb::geo::V4Text network(refused.network);
        if (result == Insertion::kDuplicate) {
            LogError("Duplicate IPV4 node: ip: %s", network.text);
        } else {
            LogError("Invalid IPV4 node: ip: %s, mask: 0x%x", network.text, refused.netmask);
        }
    });
}

int PutIPv6Node(const ipV6Node_t *node) {
    return PutNode(node, [](const ipV6Node_t &refused, Insertion result) {
        zb::geo::V6Text network(refused.network);
        if (result == Insertion::kDuplicate) {
            LogError("Duplicate IPV6 node: ip: %s", network.text);
        } else {
            LogError("Invalid IPV6 node: ip: %s, mask: 0x%" PRIx64 " %" PRIx64, network.text, refused.netmask[0],
                     refused.netmask[1]);
        }
    });
}

int PutasV4Node(const asV4Node_t *node) {
    return PutNode(node, [](const asV4Node_t &refused, Insertion result) {
        OrgName orgName(refused);
        if (result == Insertion::kDuplicate) {
            LogError("Duplicate ASv4 node: AS%u %s", refused.asn, orgName.text);
        } else {
            LogError("Invalid ASv4 node: AS%u %s: ip: %s, mask: 0x%x", refused.asn, orgName.text,
                     zb::geo::V4Text(refused.network).text, refused.netmask);
        }
    });
}

int PutasV6Node(const asV6Node_t *node) {
    return PutNode(node, [](const asV6Node_t &refused, Insertion result) {
        OrgName orgName(refused);
        if (result == Insertion::kDuplicate) {
            LogError("Duplicate ASv6 node: AS%u %s", refused.asn, orgName.text);
        } else {
            LogError("Invalid ASv6 node: AS%u %s: ip: %s, mask: 0x%" PRIx64 " %" PRIx64, refused.asn, orgName.text,
                     zb::geo::V6Text(refused.network).text, refused.netmask[0], refused.netmask[1]);
        }
    });
}

int PutASorgNode(const asOrgNode_t *node) {
    zb::geo::Database *db = zb::geo::Writable();
    if (db == nullptr || node == nullptr) return 0;
    // A second name for a known AS number is dropped without a message.
    return zb::geo::Insert(*db, *node) == Insertion::kInserted ? 1 : 0;
}

// ---- Load -------------------------------------------------------------------------

void LoadLocalInfo(const locationInfo_t *locations, uint32_t count) {
    zb::geo::Database *db = zb::geo::Writable();
    if (db == nullptr || locations == nullptr) return;
    zb::geo::RefusalReport report("locationInfo");
    for (uint32_t i = 0; i < count; i++) {
        locationInfo_t location = zb::geo::ElementAt(locations, i);
        if (zb::geo::Insert(*db, location) != Insertion::kInserted && report.Report()) {
            LogError("Duplicate location entry: %u", location.localId);
        }
    }
    // A file whose locations follow its networks: one pass per array.
    if (!db->countryWordsCurrent) zb::geo::RenewCountryWords(*db);
}

void LoadIPv4Tree(const ipV4Node_t *nodes, uint32_t count) {
    LoadNodes(nodes, count, "ipV4Node", [](uint32_t, const ipV4Node_t &node, Insertion result) {
        if (result == Insertion::kDuplicate) {
            LogError("Duplicate IP node: ip: 0x%x, mask: 0x%x", node.network, node.netmask);
        } else {
            LogError("Invalid IP node: ip: 0x%x, mask: 0x%x", node.network, node.netmask);
        }
    });
}

void LoadIPv6Tree(const ipV6Node_t *nodes, uint32_t count) {
    LoadNodes(nodes, count, "ipV6Node", [](uint32_t, const ipV6Node_t &node, Insertion result) {
        const char *what = result == Insertion::kDuplicate ? "Duplicate" : "Invalid";
        LogError("%s IPV6 node: ip: 0x%" PRIx64 " %" PRIx64 ", mask: 0x%" PRIx64 " %" PRIx64, what, node.network[0],
                 node.network[1], node.netmask[0], node.netmask[1]);
    });
}

void LoadASV4Tree(const asV4Node_t *nodes, uint32_t count) {
    LoadNodes(nodes, count, "asV4Node", [](uint32_t i, const asV4Node_t &node, Insertion result) {
        const char *what = result == Insertion::kDuplicate ? "Duplicate" : "Invalid";
        LogError("Insert: %u %s ASv4 node: ip: 0x%x, mask: 0x%x", i, what, node.network, node.netmask);
    });
}

void LoadASV6Tree(const asV6Node_t *nodes, uint32_t count) {
    LoadNodes(nodes, count, "asV6Node", [](uint32_t i, const asV6Node_t &node, Insertion result) {
        const char *what = result == Insertion::kDuplicate ? "Duplicate" : "Invalid";
        LogError("Insert: %u, %s ASV6 node: ip: 0x%" PRIx64 " %" PRIx64 ", mask: 0x%" PRIx64 " %" PRIx64, i, what,
                 node.network[0], node.network[1], node.netmask[0], node.netmask[1]);
    });
}

void LoadASorgTree(const asOrgNode_t *nodes, uint32_t count) {
    LoadNodes(nodes, count, "asOrgNode", [](uint32_t i, const asOrgNode_t &node, Insertion) {
        LogError("Insert: %u Duplicate ASorg node: as: %u", i, node.asn);
    });
}
