// The two cursors of the DNS decoder (not installed): a bounds-checked reader
// over the packet and the allocator over the caller's output area.
#ifndef ZB_DNS_DNS_WIRE_H
#define ZB_DNS_DNS_WIRE_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <type_traits>

#include "common/bytes.h"

namespace zb {

// WireReader reads big-endian fields from a window [position, end) of one
// packet. Every read checks the window and advances on success only. The
// whole packet stays reachable through At(), because compression pointers
// may point anywhere before or after the window.
class WireReader {
   public:
    explicit WireReader(std::span<const uint8_t> packet) : packet_(packet), position_(0), end_(packet.size()) {}

    size_t Remaining() const { return end_ - position_; }

    [[nodiscard]] bool ReadU8(uint8_t *value) {
        if (Remaining() < 1) return false;
        *value = packet_[position_++];
        return true;
    }
    [[nodiscard]] bool ReadU16(uint16_t *value) {
        if (Remaining() < 2) return false;
        *value = LoadBE16(packet_.data() + position_);
        position_ += 2;
        return true;
    }
    [[nodiscard]] bool ReadU32(uint32_t *value) {
        if (Remaining() < 4) return false;
        *value = LoadBE32(packet_.data() + position_);
        position_ += 4;
        return true;
    }
    // ReadBytes hands out a view of the next `count` bytes.
    [[nodiscard]] bool ReadBytes(size_t count, std::span<const uint8_t> *bytes) {
        if (Remaining() < count) return false;
        *bytes = packet_.subspan(position_, count);
        position_ += count;
        return true;
    }
    // Take splits off the next `count` bytes as a reader of their own (a
    // record's data) and moves this reader behind them.
    [[nodiscard]] bool Take(size_t count, WireReader *part) {
        if (Remaining() < count) return false;
        *part = *this;
        part->end_ = position_ + count;
        position_ += count;
        return true;
    }
    // At returns a reader from `offset` to the end of the packet, or false
    // when the offset lies outside it.
    [[nodiscard]] bool At(size_t offset, WireReader *target) const {
        if (offset >= packet_.size()) return false;
        *target = WireReader(packet_);
        target->position_ = offset;
        return true;
    }

   private:
    std::span<const uint8_t> packet_;
    size_t position_;
    size_t end_;
};

// OutputArea carves the decoded tree out of the caller's block. Aligned
// allocations (records, arrays, binary data) start at a multiple of 8 from
// the block's start; texts are packed byte by byte behind the cursor.
class OutputArea {
   public:
    OutputArea(uint8_t *base, size_t size) : base_(base), size_(size), cursor_(0) {}

    size_t Used() const { return cursor_; }
    size_t Remaining() const { return size_ - cursor_; }

    // AllocateBytes returns `count` bytes at the next multiple of 8, or
    // nullptr when they do not fit. Aligning asks for 8 bytes to remain, the
    // most that padding can take.
    [[nodiscard]] uint8_t *AllocateBytes(size_t count) {
        if (Remaining() < kAlignment) return nullptr;
        const size_t start = (cursor_ + kAlignment - 1) & ~(kAlignment - 1);
        if (size_ - start < count) return nullptr;
        cursor_ = start + count;
        return base_ + start;
    }
    // Allocate places `count` zero-initialised objects of a plain C type.
    template <typename T>
    [[nodiscard]] T *Allocate(size_t count) {
        static_assert(alignof(T) <= kAlignment && std::is_trivially_copyable_v<T>);
        if (count > SIZE_MAX / sizeof(T)) return nullptr;
        uint8_t *bytes = AllocateBytes(count * sizeof(T));
        if (bytes == nullptr) return nullptr;
        T *objects = static_cast<T *>(static_cast<void *>(bytes));
        for (size_t i = 0; i < count; i++) std::construct_at(objects + i);
        return objects;
    }
    // CopyBytes makes an aligned copy of `bytes`; nullptr when it does not fit.
    [[nodiscard]] uint8_t *CopyBytes(std::span<const uint8_t> bytes) {
        uint8_t *copy = AllocateBytes(bytes.size());
        if (copy != nullptr && !bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
        return copy;
    }

    // Text allocation: TextStart marks where the next text begins; the
    // Append calls add to it and fail when the area is full.
    char *TextStart() { return reinterpret_cast<char *>(base_ + cursor_); }
    [[nodiscard]] bool Append(std::span<const uint8_t> bytes) {
        if (Remaining() < bytes.size()) return false;
        if (!bytes.empty()) std::memcpy(base_ + cursor_, bytes.data(), bytes.size());
        cursor_ += bytes.size();
        return true;
    }
    [[nodiscard]] bool AppendChar(char c) {
        if (Remaining() < 1) return false;
        base_[cursor_++] = static_cast<uint8_t>(c);
        return true;
    }

    static constexpr size_t kAlignment = 8;

   private:
    uint8_t *base_;
    size_t size_;
    size_t cursor_;
};

}  // namespace zb

#endif
