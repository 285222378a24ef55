// Incremental SHA-256 (FIPS 180-4) for the fingerprints (not installed).
//
// JA4 hashes texts that it formats piece by piece; feeding the pieces to an
// incremental hash saves building the texts in a heap buffer.
#ifndef ZB_JA4_SHA256_H
#define ZB_JA4_SHA256_H

#include <cstddef>
#include <cstdint>

namespace zb {

// Sha256Blocks compresses `count` 64-byte blocks into `state`.
using Sha256Blocks = void (*)(uint32_t state[8], const uint8_t *blocks, size_t count);

// The plain C++ compression function, and the one that uses the x86 SHA
// extensions (nullptr where the CPU or the build lacks them).
void Sha256BlocksPortable(uint32_t state[8], const uint8_t *blocks, size_t count);
Sha256Blocks Sha256BlocksAccelerated();

class Sha256 {
   public:
    static constexpr size_t kDigestSize = 32;
    static constexpr size_t kBlockSize = 64;

    // Uses the fastest compression function the CPU offers; tests pass one.
    Sha256();
    explicit Sha256(Sha256Blocks blocks);

    void Update(const void *data, size_t length);
    // Final writes the digest; the object is spent afterwards.
    void Final(uint8_t digest[kDigestSize]);

   private:
    Sha256Blocks blocks_;
    uint32_t state_[8];
    uint8_t buffer_[kBlockSize];
    size_t buffered_ = 0;
    uint64_t length_ = 0;
};

}  // namespace zb

#endif
