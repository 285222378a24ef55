// Container files built byte by byte, following the format description
// rather than the library's writer, so that tests of the readers and of the
// inspection have an independent picture of what is on disk.
#ifndef ZB_TESTS_CONTAINER_FILE_BUILDER_H
#define ZB_TESTS_CONTAINER_FILE_BUILDER_H

#include <zembra/zbfile.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace zbtest {

using Bytes = std::vector<uint8_t>;

// Creation time used by the built files: 2023-11-14 22:13:20 UTC.
inline constexpr int64_t kBuiltCreated = 1700000000;

template <typename T>
void PutAt(Bytes &b, size_t at, T value) {
    std::memcpy(&b[at], &value, sizeof(value));
}

template <typename T>
void Append(Bytes &b, T value) {
    b.resize(b.size() + sizeof(value));
    PutAt(b, b.size() - sizeof(value), value);
}

// A layout-2 file: header first, blocks appended behind it.
class FileBuilder {
   public:
    explicit FileBuilder(uint8_t compression = ZB_COMPRESS_NONE, uint32_t creator = ZB_CREATOR_ZEMBRA) {
        Append<uint16_t>(bytes_, ZB_MAGIC);
        Append<uint16_t>(bytes_, 2);
        Append<uint32_t>(bytes_, ZB_APP_VERSION);
        Append<int64_t>(bytes_, kBuiltCreated);
        Append<uint8_t>(bytes_, compression);
        Append<uint8_t>(bytes_, 0);   // encryption
        Append<uint16_t>(bytes_, 0);  // appendixBlocks
        Append<uint32_t>(bytes_, creator);
        Append<int64_t>(bytes_, 0);   // offAppendix
        Append<uint32_t>(bytes_, 0);  // BlockSize
        Append<uint32_t>(bytes_, 0);  // NumBlocks
    }

    // Block appends a data block (header + payload as given) and counts it.
    FileBuilder &Block(uint32_t numRecords, uint16_t type, const Bytes &payload, uint16_t flags = 0) {
        AddBlock(numRecords, type, payload, flags);
        PutAt<uint32_t>(bytes_, 36, Get32(36) + 1);
        return *this;
    }
    // Appendix appends the appendix block with `ident` and the statistics
    // record `stat`, and records it in the header.
    FileBuilder &Appendix(const std::string &ident = "none", const statRecord_t &stat = statRecord_t{}) {
        PutAt<int64_t>(bytes_, 24, static_cast<int64_t>(bytes_.size()));
        PutAt<uint16_t>(bytes_, 18, 1);
        Bytes payload;
        uint16_t identSize = static_cast<uint16_t>(4 + ident.size() + 1 + (ident.size() % 2 == 0 ? 1 : 0));
        Append<uint16_t>(payload, ZB_RECORD_IDENT);
        Append<uint16_t>(payload, identSize);
        payload.insert(payload.end(), ident.begin(), ident.end());
        payload.resize(payload.size() + identSize - 4 - ident.size(), 0);
        Append<uint16_t>(payload, ZB_RECORD_STAT);
        Append<uint16_t>(payload, 148);
        Append(payload, stat);
        AddBlock(2, ZB_BLOCK_RECORDS, payload, 0);
        return *this;
    }
    // Set changes a header field after the fact.
    template <typename T>
    FileBuilder &Set(size_t offset, T value) {
        PutAt(bytes_, offset, value);
        return *this;
    }
    const Bytes &Get() const { return bytes_; }

   private:
    void AddBlock(uint32_t numRecords, uint16_t type, const Bytes &payload, uint16_t flags) {
        Append<uint32_t>(bytes_, numRecords);
        Append<uint32_t>(bytes_, static_cast<uint32_t>(payload.size()));
        Append<uint16_t>(bytes_, type);
        Append<uint16_t>(bytes_, flags);
        bytes_.insert(bytes_.end(), payload.begin(), payload.end());
    }
    uint32_t Get32(size_t at) const {
        uint32_t v;
        std::memcpy(&v, &bytes_[at], sizeof(v));
        return v;
    }
    Bytes bytes_;
};

// Records builds a record payload: each (type, size) record gets its header
// and zero bytes up to its size.
inline Bytes Records(const std::vector<std::pair<uint16_t, uint16_t>> &records) {
    Bytes payload;
    for (auto [type, size] : records) {
        size_t at = payload.size();
        payload.resize(at + (size < 4 ? 4 : size), 0);
        PutAt<uint16_t>(payload, at, type);
        PutAt<uint16_t>(payload, at + 2, size);
    }
    return payload;
}

// FlowRecords: `count` records of type 11 and 64 bytes.
inline Bytes FlowRecords(uint32_t count) {
    return Records(std::vector<std::pair<uint16_t, uint16_t>>(count, {ZB_RECORD_V3, 64}));
}

// ArrayPayload: the array header and `count` elements of `size` bytes.
inline Bytes ArrayPayload(uint16_t type, uint16_t size, uint32_t count) {
    Bytes payload;
    Append<uint16_t>(payload, type);
    Append<uint16_t>(payload, size);
    payload.resize(payload.size() + size_t{size} * count, 0x5A);
    return payload;
}

// A layout-1 file: 140-byte header, 136-byte statistics record, blocks.
inline Bytes V1File(uint32_t flags, uint32_t numBlocks, const std::string &ident = "") {
    Bytes b(140 + 136, 0);
    PutAt<uint16_t>(b, 0, ZB_MAGIC);
    PutAt<uint16_t>(b, 2, 1);
    PutAt<uint32_t>(b, 4, flags);
    PutAt<uint32_t>(b, 8, numBlocks);
    std::memcpy(&b[12], ident.data(), ident.size());
    return b;
}

inline void AppendBlock(Bytes &b, uint32_t numRecords, uint16_t type, const Bytes &payload) {
    Append<uint32_t>(b, numRecords);
    Append<uint32_t>(b, static_cast<uint32_t>(payload.size()));
    Append<uint16_t>(b, type);
    Append<uint16_t>(b, 0);
    b.insert(b.end(), payload.begin(), payload.end());
}

}  // namespace zbtest

#endif
