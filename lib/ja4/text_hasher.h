// TextHasher: formats the value lists of a fingerprint straight into a hash
// (not installed).
//
// The fingerprint texts are only ever hashed, so they are formatted into a
// small stack buffer that is fed to the hash whenever it fills, instead of
// into a heap buffer sized for the longest text. A hello may carry thousands
// of signature algorithms; the buffer size bounds nothing but the work per
// Update call.
#ifndef ZB_JA4_TEXT_HASHER_H
#define ZB_JA4_TEXT_HASHER_H

#include <cstddef>
#include <cstdint>

namespace zb {

template <typename Hash>
class TextHasher {
   public:
    explicit TextHasher(Hash &hash) : hash_(hash) {}
    ~TextHasher() { Flush(); }
    TextHasher(const TextHasher &) = delete;
    TextHasher &operator=(const TextHasher &) = delete;

    void Put(char c) {
        if (used_ == sizeof(buffer_)) Flush();
        buffer_[used_++] = c;
    }
    // PutHex4 writes a value as four lower-case hex digits, as JA4 does.
    void PutHex4(uint16_t value) {
        static constexpr char kDigits[] = "0123456789abcdef";
        for (int shift = 12; shift >= 0; shift -= 4) Put(kDigits[(value >> shift) & 0xF]);
    }
    // PutDecimal writes a value in decimal without leading zeros, as JA3 does.
    void PutDecimal(uint16_t value) {
        char digits[5];
        int count = 0;
        do {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (count > 0) Put(digits[--count]);
    }
    void Flush() {
        if (used_ > 0) hash_.Update(buffer_, used_);
        used_ = 0;
    }

   private:
    Hash &hash_;
    char buffer_[256];
    size_t used_ = 0;
};

}  // namespace zb

#endif
