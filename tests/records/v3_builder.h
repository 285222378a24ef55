// Test helpers: V3 records built field by field, independently of the
// sequencer, and sequence tables in the malloc'ed form the sequencer owns.
#ifndef ZB_TESTS_RECORDS_V3_BUILDER_H
#define ZB_TESTS_RECORDS_V3_BUILDER_H

#include <zembra/zbxV3.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace zbtest {

// RecordBuilder builds a record: header first, then elements in the order added.
class RecordBuilder {
   public:
    explicit RecordBuilder(uint8_t flags = 0, uint8_t sourceVersion = 0) : bytes_(sizeof(recordHeaderV3_t), 0) {
        recordHeaderV3_t header{};
        header.type = V3Record;
        header.size = sizeof(recordHeaderV3_t);
        header.flags = flags;
        header.sourceVersion = sourceVersion;
        std::memcpy(bytes_.data(), &header, sizeof(header));
    }

    // Add appends an element of extension `id` holding `data` (an EX*_t).
    template <typename T>
    RecordBuilder &Add(uint16_t id, const T &data) {
        return AddBytes(id, &data, sizeof(T));
    }

    // AddBytes appends an element of extension `id` with raw data bytes.
    RecordBuilder &AddBytes(uint16_t id, const void *data, size_t length) {
        const elementHeader_t element{id, static_cast<uint16_t>(sizeof(elementHeader_t) + length)};
        const auto *raw = reinterpret_cast<const uint8_t *>(&element);
        bytes_.insert(bytes_.end(), raw, raw + sizeof(element));
        const auto *p = static_cast<const uint8_t *>(data);
        bytes_.insert(bytes_.end(), p, p + length);
        Patch(offsetof(recordHeaderV3_t, size), static_cast<uint16_t>(bytes_.size()));
        Patch(offsetof(recordHeaderV3_t, numElements), static_cast<uint16_t>(Header().numElements + 1));
        return *this;
    }

    RecordBuilder &SetEngine(uint8_t type, uint8_t id, uint16_t exporter) {
        bytes_[offsetof(recordHeaderV3_t, engineType)] = type;
        bytes_[offsetof(recordHeaderV3_t, engineID)] = id;
        Patch(offsetof(recordHeaderV3_t, exporterID), exporter);
        return *this;
    }

    recordHeaderV3_t Header() const {
        recordHeaderV3_t header;
        std::memcpy(&header, bytes_.data(), sizeof(header));
        return header;
    }
    const std::vector<uint8_t> &Bytes() const { return bytes_; }
    std::vector<uint8_t> &MutableBytes() { return bytes_; }

   private:
    void Patch(size_t offset, uint16_t value) { std::memcpy(bytes_.data() + offset, &value, sizeof(value)); }
    std::vector<uint8_t> bytes_;
};

// Seq is the table entry in the order of sequence_t's fields.
inline sequence_t Seq(uint16_t inputType, uint16_t inputLength, uint16_t extensionID, uint64_t offsetRel,
                      uint16_t outputLength, uint16_t stackID = 0, uint16_t copyMode = 0) {
    sequence_t entry{};
    entry.inputType = inputType;
    entry.inputLength = inputLength;
    entry.copyMode = copyMode;
    entry.extensionID = extensionID;
    entry.offsetRel = offsetRel;
    entry.outputLength = outputLength;
    entry.stackID = stackID;
    return entry;
}

// MallocTable copies entries into a malloc'ed table for SetupSequencer.
inline sequence_t *MallocTable(const std::vector<sequence_t> &entries) {
    auto *table = static_cast<sequence_t *>(std::malloc((entries.size() + 1) * sizeof(sequence_t)));
    if (!entries.empty()) std::memcpy(table, entries.data(), entries.size() * sizeof(sequence_t));
    return table;
}

// Compiled owns a sequencer set up from a table, and the id list.
struct Compiled {
    explicit Compiled(const std::vector<sequence_t> &entries, uint16_t templateID = 256) {
        sequencer.templateID = templateID;
        ids = SetupSequencer(&sequencer, MallocTable(entries), static_cast<uint32_t>(entries.size()));
    }
    ~Compiled() {
        ClearSequencer(&sequencer);
        std::free(ids);
    }
    Compiled(const Compiled &) = delete;
    Compiled &operator=(const Compiled &) = delete;
    std::vector<uint16_t> Ids() const {
        return ids ? std::vector<uint16_t>(ids, ids + sequencer.numElements) : std::vector<uint16_t>{};
    }

    sequencer_t sequencer{};
    uint16_t *ids = nullptr;
};

// OutputRecord is an output buffer of `capacity` bytes holding an empty V3
// record header.
inline std::vector<uint8_t> OutputRecord(size_t capacity, uint8_t flags = 0) {
    std::vector<uint8_t> out(capacity, 0xEE);
    RecordBuilder empty(flags);
    std::memcpy(out.data(), empty.Bytes().data(), sizeof(recordHeaderV3_t));
    return out;
}

// Used returns the record bytes of an output buffer (its header's size).
inline std::vector<uint8_t> Used(const std::vector<uint8_t> &out) {
    uint16_t size;
    std::memcpy(&size, out.data() + offsetof(recordHeaderV3_t, size), sizeof(size));
    return std::vector<uint8_t>(out.begin(), out.begin() + size);
}

// Bytes builds a byte vector from a list of values.
inline std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
    std::vector<uint8_t> out;
    for (int v : values) out.push_back(static_cast<uint8_t>(v));
    return out;
}

// Append appends bytes to a vector.
inline void Append(std::vector<uint8_t> &to, const std::vector<uint8_t> &bytes) {
    to.insert(to.end(), bytes.begin(), bytes.end());
}

// BE appends `value` as `width` big-endian bytes.
inline void BE(std::vector<uint8_t> &to, uint64_t value, int width) {
    for (int i = width - 1; i >= 0; i--) to.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// NestedInput builds `levels` lists of template 300 around one record of 301.
inline std::vector<uint8_t> NestedInput(int levels) {
    std::vector<uint8_t> content;
    BE(content, 8080, 2);  // the innermost record, template 301
    uint16_t templateID = 301;
    for (int i = 0; i < levels; i++) {
        std::vector<uint8_t> list = Bytes({3});
        BE(list, templateID, 2);
        Append(list, content);
        content = Bytes({0xFF});
        BE(content, list.size(), 2);
        Append(content, list);
        templateID = 300;
    }
    return content;
}

}  // namespace zbtest

#endif
