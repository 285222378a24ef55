// Incremental MD5 (RFC 1321) for JA3 (not installed).
#ifndef ZB_JA4_MD5_H
#define ZB_JA4_MD5_H

#include <cstddef>
#include <cstdint>

namespace zb {

class Md5 {
   public:
    static constexpr size_t kDigestSize = 16;
    static constexpr size_t kBlockSize = 64;

    Md5();
    void Update(const void *data, size_t length);
    // Final writes the digest; the object is spent afterwards.
    void Final(uint8_t digest[kDigestSize]);

   private:
    void Compress(const uint8_t *block);

    uint32_t state_[4];
    uint8_t buffer_[kBlockSize];
    size_t buffered_ = 0;
    uint64_t length_ = 0;
};

}  // namespace zb

// md5_hash writes the 16-byte MD5 digest (RFC 1321) of `length` bytes.
// Internal to the library: users hash with a library of their choice.
extern "C" void md5_hash(const void *data, uint32_t length, uint8_t digest[16]);

#endif
