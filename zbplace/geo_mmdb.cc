// Walking a MaxMind DB search tree with libmaxminddb (see geo_mmdb.h).
#include "geo_mmdb.h"

#include <maxminddb.h>
#include <zembra/util.h>

#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zb::place {
namespace {

// IPv4 addresses sit below ::/96 of an IPv6 tree.
constexpr int kIpv4SubtreeDepth = 96;

// OpenMmdb owns an opened database and closes it.
class OpenMmdb {
   public:
    // Keeps only a reference, so the MMDB_s must outlive this object; in ReadMmdbFile it is
    // declared after the unique_ptr that owns the struct, so it is destroyed first and MMDB_close
    // runs while the struct still exists.
    explicit OpenMmdb(MMDB_s &mmdb) : mmdb_(mmdb) {}
    ~OpenMmdb() { MMDB_close(&mmdb_); }
    // Copying is deleted so that one opened database is closed exactly once.
    OpenMmdb(const OpenMmdb &) = delete;
    OpenMmdb &operator=(const OpenMmdb &) = delete;

   private:
    MMDB_s &mmdb_;
};

// Value gives the entry's value at the path (a null-ended list of keys), if
// it is there with the expected type.
template <typename... Keys>
std::optional<MMDB_entry_data_s> Value(MMDB_entry_s entry, uint32_t type, Keys... keys) {
    // The key list is ended with a null pointer of type const char *, because MMDB_get_value reads
    // a variadic list of keys until it meets that terminator.
    MMDB_entry_data_s data{};
    if (MMDB_get_value(&entry, &data, keys..., static_cast<const char *>(nullptr)) != MMDB_SUCCESS) {
        return std::nullopt;
    }
    // A missing value or one of another type both give nullopt, so callers read only the union
    // member that matches `type`.
    if (!data.has_data || data.type != type) return std::nullopt;
    return data;
}

template <typename... Keys>
std::optional<std::string> Text(MMDB_entry_s entry, Keys... keys) {
    // The library's UTF-8 strings carry a length and no terminator, so exactly data_size bytes are
    // copied.
    auto data = Value(entry, MMDB_DATA_TYPE_UTF8_STRING, keys...);
    if (!data) return std::nullopt;
    return std::string(data->utf8_string, data->data_size);
}

template <typename... Keys>
uint32_t Number(MMDB_entry_s entry, Keys... keys) {
    MMDB_entry_data_s data{};
    if (MMDB_get_value(&entry, &data, keys..., static_cast<const char *>(nullptr)) != MMDB_SUCCESS) return 0;
    if (!data.has_data) return 0;
    switch (data.type) {
        case MMDB_DATA_TYPE_UINT16:
            return data.uint16;
        case MMDB_DATA_TYPE_UINT32:
            return data.uint32;
        case MMDB_DATA_TYPE_UINT64:
            return data.uint64 <= UINT32_MAX ? static_cast<uint32_t>(data.uint64) : 0;
        default:
            return 0;
    }
}

template <typename... Keys>
double Degrees(MMDB_entry_s entry, Keys... keys) {
    auto data = Value(entry, MMDB_DATA_TYPE_DOUBLE, keys...);
    return data ? data->double_value : 0.0;
}

// Decoded: what one data record gives; records are shared by many
// networks, so each is decoded once.
struct Decoded {
    // True when any of country, continent, latitude, longitude or the satellite flag is present,
    // even if no location is made.
    bool hasGeo = false;
    GeoData geo;
    uint32_t asn = 0;  // 0: no AS data
    std::string org;
};

class TreeWalker {
   public:
    // Holds references to the database, builder and reporter, which must outlive the walker.
    TreeWalker(const std::string &path, MMDB_s &mmdb, Builder &builder, Reporter &reporter)
        : path_(path), mmdb_(mmdb), builder_(builder), reporter_(reporter) {}

    bool Walk();

   private:
    // A search node waiting on the stack, with the depth at which it sits and the address bits
    // chosen on the way down.
    struct Pending {
        uint32_t node;
        int depth;
        Ipv6 prefix;  // the address bits above `depth`, at the top of `bits_`
    };

    // Every problem of one file is reported under one kind, so the Reporter logs at most ten of
    // them per path. The walk goes on and only Walk's result turns false.
    void Broken(const std::string &why) {
        reporter_.Report("Broken search tree in " + path_, path_ + ": " + why);
        broken_ = true;
    }
    std::optional<uint32_t> FindIpv4Subtree();
    void Record(uint64_t record, uint8_t type, const MMDB_entry_s &entry, int depth, Ipv6 prefix,
                std::vector<Pending> &stack);
    void Network(const MMDB_entry_s &entry, int depth, Ipv6 prefix);
    const Decoded &Decode(const MMDB_entry_s &entry);

    std::string path_;
    MMDB_s &mmdb_;
    Builder &builder_;
    Reporter &reporter_;
    int bits_ = 128;
    // The node reached from the root by 96 left steps; it stays empty for IPv4 trees or when that
    // path meets anything but search nodes.
    std::optional<uint32_t> ipv4Subtree_;
    // One flag per node. A node reached a second time is reported as broken instead of being
    // walked again, so a loop in the tree cannot make the walk run forever.
    std::vector<bool> visited_;
    // References into this map stay valid when it rehashes, so Decode can return one while later
    // records are inserted.
    std::unordered_map<uint32_t, Decoded> decoded_;  // by data offset
    bool broken_ = false;
};

// Each step takes the left record, which is a 0 bit, so 96 steps lead to ::/96. A data or empty
// record on the way means the IPv4 range has no subtree of its own, and nullopt is returned.
std::optional<uint32_t> TreeWalker::FindIpv4Subtree() {
    uint32_t node = 0;
    for (int depth = 0; depth < kIpv4SubtreeDepth; depth++) {
        MMDB_search_node_s record{};
        if (MMDB_read_node(&mmdb_, node, &record) != MMDB_SUCCESS) return std::nullopt;
        if (record.left_record_type != MMDB_RECORD_TYPE_SEARCH_NODE) return std::nullopt;
        node = static_cast<uint32_t>(record.left_record);
    }
    return node;
}

bool TreeWalker::Walk() {
    const uint32_t nodeCount = mmdb_.metadata.node_count;
    bits_ = mmdb_.metadata.ip_version == 6 ? 128 : 32;
    if (mmdb_.metadata.ip_version != 4 && mmdb_.metadata.ip_version != 6) {
        LogError("%s: unknown IP version %u", path_.c_str(), mmdb_.metadata.ip_version);
        return false;
    }
    // This must be found before the walk, because Record compares every search node it meets
    // against it.
    if (bits_ == 128) ipv4Subtree_ = FindIpv4Subtree();
    visited_.assign(nodeCount, false);
    // Depth-first, left before right, so networks come in ascending order.
    // The stack holds at most one pending right branch per level.
    std::vector<Pending> stack;
    // The root is node 0, at depth 0, with no address bits set.
    stack.push_back({0, 0, 0});
    while (!stack.empty()) {
        Pending at = stack.back();
        stack.pop_back();
        // The node is skipped after the report, and the walk carries on with the other pending
        // branches.
        if (at.node >= nodeCount || visited_[at.node]) {
            Broken("node " + std::to_string(at.node) + " reached twice or out of range");
            continue;
        }
        visited_[at.node] = true;
        MMDB_search_node_s node{};
        if (MMDB_read_node(&mmdb_, at.node, &node) != MMDB_SUCCESS) {
            Broken("node " + std::to_string(at.node) + " unreadable");
            continue;
        }
        Ipv6 rightBit = Ipv6{1} << (bits_ - 1 - at.depth);
        // Right is pushed before left so that left is popped first, which keeps the output in
        // ascending order.
        Record(node.right_record, node.right_record_type, node.right_record_entry, at.depth + 1, at.prefix | rightBit,
               stack);
        Record(node.left_record, node.left_record_type, node.left_record_entry, at.depth + 1, at.prefix, stack);
    }
    return !broken_;
}

void TreeWalker::Record(uint64_t record, uint8_t type, const MMDB_entry_s &entry, int depth, Ipv6 prefix,
                        std::vector<Pending> &stack) {
    switch (type) {
        case MMDB_RECORD_TYPE_SEARCH_NODE: {
            uint32_t node = static_cast<uint32_t>(record);
            // The IPv4 subtree's own place is the search node at depth 96 with every bit above the
            // low 32 clear, which is ::/96 itself.
            bool ipv4Home = bits_ == 128 && depth == kIpv4SubtreeDepth && (prefix >> 32) == 0;
            // Other links to the same node are dropped quietly. Without this the visited check
            // would call them "reached twice", and their networks would be added a second time.
            if (ipv4Subtree_ && node == *ipv4Subtree_ && !ipv4Home) return;  // IPv4 linked in again
            // A search node at full address depth would have to test bits the address does not
            // have.
            if (depth >= bits_) {
                Broken("search tree deeper than the address");
                return;
            }
            stack.push_back({node, depth, prefix});
            return;
        }
        case MMDB_RECORD_TYPE_DATA:
            // Here `depth` is the network's prefix length within the tree's address width.
            Network(entry, depth, prefix);
            return;
        case MMDB_RECORD_TYPE_EMPTY:
            return;
        default:
            Broken("invalid record " + std::to_string(record));
            return;
    }
}

// try_emplace inserts an empty Decoded only for an offset not seen before; a later network that
// points at the same record gets the cached result, and its location is not added again.
const Decoded &TreeWalker::Decode(const MMDB_entry_s &entry) {
    auto [it, inserted] = decoded_.try_emplace(entry.offset);
    Decoded &decoded = it->second;
    if (!inserted) return decoded;
    std::optional<std::string> country = Text(entry, "country", "iso_code");
    std::optional<std::string> continent = Text(entry, "continent", "code");
    auto latitude = Value(entry, MMDB_DATA_TYPE_DOUBLE, "location", "latitude");
    auto longitude = Value(entry, MMDB_DATA_TYPE_DOUBLE, "location", "longitude");
    auto satellite = Value(entry, MMDB_DATA_TYPE_BOOLEAN, "traits", "is_satellite_provider");
    decoded.hasGeo = country || continent || latitude || longitude || satellite;
    if (latitude) decoded.geo.latitude = latitude->double_value;
    if (longitude) decoded.geo.longitude = longitude->double_value;
    // The flag is 1 only when the boolean is present and true.
    decoded.geo.satellite = satellite && satellite->boolean ? 1 : 0;
    if (country && !country->empty()) {
        // Number's 0 stands for a missing id, so the city's geoname id is tried first and the
        // country's second. No location is made when both are missing or the country code is
        // empty.
        uint32_t id = Number(entry, "city", "geoname_id");
        if (id == 0) id = Number(entry, "country", "geoname_id");
        if (id != 0) {
            Location location;
            location.id = id;
            location.country = *country;
            location.continent = continent.value_or("");
            location.city = Text(entry, "city", "names", "en").value_or("");
            builder_.AddLocation(location);
            decoded.geo.localId = id;
        }
    }
    // An AS number of 0 or none at all leaves asn at 0, and then no organisation is read.
    decoded.asn = Number(entry, "autonomous_system_number");
    if (decoded.asn != 0) decoded.org = Text(entry, "autonomous_system_organization").value_or("");
    return decoded;
}

void TreeWalker::Network(const MMDB_entry_s &entry, int depth, Ipv6 prefix) {
    const Decoded &data = Decode(entry);
    // A record with neither geo nor AS data adds no network.
    if (!data.hasGeo && data.asn == 0) return;
    Ipv6 last = prefix | ~PrefixMask<Ipv6>(depth + (128 - bits_));
    if (bits_ == 32) last &= 0xFFFFFFFFu;
    bool ipv4 = bits_ == 32 || (depth >= kIpv4SubtreeDepth && (prefix >> 32) == 0);
    if (ipv4) {
        auto first4 = static_cast<uint32_t>(prefix), last4 = static_cast<uint32_t>(last);
        if (data.hasGeo) builder_.AddGeoV4(first4, last4, data.geo);
        if (data.asn != 0) builder_.AddAsV4(first4, last4, data.asn, data.org);
    } else {
        if (data.hasGeo) builder_.AddGeoV6(prefix, last, data.geo);
        if (data.asn != 0) builder_.AddAsV6(prefix, last, data.asn, data.org);
    }
}

}  // namespace

bool ReadMmdbFile(const std::string &path, Builder &builder, Reporter &reporter) {
    auto mmdb = std::make_unique<MMDB_s>();
    // MMDB_open releases what it allocated when it fails (libmaxminddb 1.7
    // keeps some metadata after a damaged data section: a few KiB, once).
    int status = MMDB_open(path.c_str(), MMDB_MODE_MMAP, mmdb.get());
    // EndSource is called on every return path, failure included.
    if (status != MMDB_SUCCESS) {
        LogError("%s: not a MaxMind DB file: %s", path.c_str(), MMDB_strerror(status));
        builder.EndSource();
        return false;
    }
    OpenMmdb closer(*mmdb);
    TreeWalker walker(path, *mmdb, builder, reporter);
    // The networks handed to the builder before a broken part are kept; the source is ended
    // whatever Walk returns.
    bool ok = walker.Walk();
    builder.EndSource();
    return ok;
}

}  // namespace zb::place
