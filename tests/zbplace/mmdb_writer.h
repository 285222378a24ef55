// A small writer of MaxMind DB files for test fixtures, written from the
// published format description: a binary search tree of 24-bit records, 16
// zero bytes, a data section, and the metadata map after the marker
// "\xAB\xCD\xEFMaxMind.com". Enough for tests to make .mmdb files with
// exactly the networks, records and links they need, broken ones included.
#ifndef ZB_TESTS_ZBPLACE_MMDB_WRITER_H
#define ZB_TESTS_ZBPLACE_MMDB_WRITER_H

#include <cstdint>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace zb::test {

__extension__ using MmdbAddress = unsigned __int128;

// MmdbValue encodes one value of the data section.
class MmdbValue {
   public:
    static MmdbValue Text(const std::string &text) { return MmdbValue(Head(2, text.size()) + text); }
    static MmdbValue Double(double value) {
        uint64_t bits;
        std::memcpy(&bits, &value, sizeof(bits));
        return MmdbValue(Head(3, 8) + BigEndian(bits, 8));
    }
    static MmdbValue Uint16(uint16_t value) { return Unsigned(5, value); }
    static MmdbValue Uint32(uint32_t value) { return Unsigned(6, value); }
    static MmdbValue Uint64(uint64_t value) { return Unsigned(9, value); }
    static MmdbValue Boolean(bool value) { return MmdbValue(Head(14, value ? 1 : 0)); }
    static MmdbValue Map(std::initializer_list<std::pair<std::string, MmdbValue>> entries) {
        std::string bytes = Head(7, entries.size());
        for (const auto &[key, value] : entries) bytes += Text(key).bytes_ + value.bytes_;
        return MmdbValue(bytes);
    }
    static MmdbValue Array(std::initializer_list<MmdbValue> values) {
        std::string bytes = Head(11, values.size());
        for (const MmdbValue &value : values) bytes += value.bytes_;
        return MmdbValue(bytes);
    }
    const std::string &Bytes() const { return bytes_; }

   private:
    explicit MmdbValue(std::string bytes) : bytes_(std::move(bytes)) {}
    static std::string BigEndian(uint64_t value, size_t width) {
        std::string bytes(width, '\0');
        for (size_t i = 0; i < width; i++) bytes[width - 1 - i] = static_cast<char>(value >> (8 * i));
        return bytes;
    }
    static MmdbValue Unsigned(int type, uint64_t value) {
        size_t width = 0;
        while (width < 8 && (value >> (8 * width)) != 0) width++;
        return MmdbValue(Head(type, width) + BigEndian(value, width));
    }
    // Head is the control byte (or two, for types above 7) and the size;
    // sizes up to 28 fit the control byte, up to 284 take one more byte.
    static std::string Head(int type, size_t size) {
        std::string head;
        unsigned sizeBits = size < 29 ? static_cast<unsigned>(size) : 29;
        head.push_back(static_cast<char>(((type <= 7 ? type : 0) << 5) | sizeBits));
        if (type > 7) head.push_back(static_cast<char>(type - 7));
        if (size >= 29) head.push_back(static_cast<char>(size - 29));
        return head;
    }
    std::string bytes_;
};

// MmdbWriter builds the search tree from networks and links, then writes
// the file.
class MmdbWriter {
   public:
    // ipVersion 6 (128-bit tree) or 4 (32-bit tree).
    explicit MmdbWriter(int ipVersion) : bits_(ipVersion == 6 ? 128 : 32), ipVersion_(ipVersion) {
        nodes_.push_back({kEmpty, kEmpty});
    }

    // AddData appends a record to the data section; returns its handle.
    size_t AddData(const MmdbValue &value) {
        size_t offset = data_.size();
        data_ += value.Bytes();
        return offset;
    }

    // Insert puts the data record at the network (prefix in the top bits of
    // a `bits`-wide address).
    void Insert(MmdbAddress network, int length, size_t data) { *Slot(network, length) = kData + data; }

    // Link makes the network's record point to the node that `target`
    // (a network of length `targetLength`) reaches: how .mmdb files link
    // their IPv4 tree in again, or (to a node above) a broken tree.
    void Link(MmdbAddress network, int length, MmdbAddress target, int targetLength) {
        uint64_t node = *Slot(target, targetLength);
        *Slot(network, length) = node;
    }

    // NodeAt gives the node a path of `length` bits reaches, creating it.
    uint64_t NodeAt(MmdbAddress network, int length) {
        uint64_t *slot = Slot(network, length);
        if (*slot == kEmpty) {
            *slot = nodes_.size();
            nodes_.push_back({kEmpty, kEmpty});
        }
        return *slot;
    }

    bool Write(const std::string &path) const {
        const uint64_t count = nodes_.size();
        std::string file;
        auto record = [&](uint64_t value) {
            uint64_t encoded = value == kEmpty ? count : value >= kData ? count + 16 + (value - kData) : value;
            for (int shift = 16; shift >= 0; shift -= 8) file.push_back(static_cast<char>(encoded >> shift));
        };
        for (const auto &[left, right] : nodes_) {
            record(left);
            record(right);
        }
        file += std::string(16, '\0');
        file += data_;
        file += "\xAB\xCD\xEFMaxMind.com";
        file += MmdbValue::Map({{"node_count", MmdbValue::Uint32(static_cast<uint32_t>(count))},
                                {"record_size", MmdbValue::Uint16(24)},
                                {"ip_version", MmdbValue::Uint16(static_cast<uint16_t>(ipVersion_))},
                                {"database_type", MmdbValue::Text("Zembra-Test")},
                                {"languages", MmdbValue::Array({MmdbValue::Text("en")})},
                                {"binary_format_major_version", MmdbValue::Uint16(2)},
                                {"binary_format_minor_version", MmdbValue::Uint16(0)},
                                {"build_epoch", MmdbValue::Uint64(1700000000)},
                                {"description", MmdbValue::Map({{"en", MmdbValue::Text("test fixture")}})}})
                    .Bytes();
        std::ofstream out(path, std::ios::binary);
        out << file;
        return static_cast<bool>(out);
    }

   private:
    static constexpr uint64_t kEmpty = ~uint64_t{0};
    static constexpr uint64_t kData = uint64_t{1} << 40;  // data handles are kData + offset

    // Slot gives the record that the path of `length` bits of `network`
    // ends in, creating the nodes on the way.
    uint64_t *Slot(MmdbAddress network, int length) {
        uint64_t node = 0;
        for (int depth = 0;; depth++) {
            bool right = ((network >> (bits_ - 1 - depth)) & 1) != 0;
            if (depth == length - 1) return right ? &nodes_[node].second : &nodes_[node].first;
            uint64_t next = right ? nodes_[node].second : nodes_[node].first;
            if (next == kEmpty || next >= kData) {
                next = nodes_.size();
                nodes_.push_back({kEmpty, kEmpty});
                (right ? nodes_[node].second : nodes_[node].first) = next;
            }
            node = next;
        }
    }

    int bits_;
    int ipVersion_;
    std::vector<std::pair<uint64_t, uint64_t>> nodes_;
    std::string data_;
};

}  // namespace zb::test

#endif
