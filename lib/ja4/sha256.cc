// SHA-256 as FIPS 180-4 defines it, with a portable compression function and
// dispatch to the x86 SHA extensions where the CPU has them.

#include "ja4/sha256.h"

#include <zembra/ja4.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "common/bytes.h"

namespace zb {

namespace {

// FIPS 180-4 section 5.3.3: square roots of the first 8 primes.
constexpr uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// Ch takes each bit from y where x has a 1 and from z where x has a 0. Maj takes the bit that at
// least two of the three inputs share.
inline uint32_t Ch(uint32_t x, uint32_t y, uint32_t z) { return (x & y) ^ (~x & z); }
inline uint32_t Maj(uint32_t x, uint32_t y, uint32_t z) { return (x & y) ^ (x & z) ^ (y & z); }
// The upper-case Sigma functions mix the working variables in each round. The lower-case sigma
// functions extend the message schedule and end with a plain shift instead of a third rotation.
inline uint32_t Sigma0(uint32_t x) { return std::rotr(x, 2) ^ std::rotr(x, 13) ^ std::rotr(x, 22); }
inline uint32_t Sigma1(uint32_t x) { return std::rotr(x, 6) ^ std::rotr(x, 11) ^ std::rotr(x, 25); }
inline uint32_t sigma0(uint32_t x) { return std::rotr(x, 7) ^ std::rotr(x, 18) ^ (x >> 3); }
inline uint32_t sigma1(uint32_t x) { return std::rotr(x, 17) ^ std::rotr(x, 19) ^ (x >> 10); }

Sha256Blocks BestBlocks() {
    // Chosen once; a static local is initialised thread-safely.
    static const Sha256Blocks best = [] {
        Sha256Blocks accelerated = Sha256BlocksAccelerated();
        return accelerated != nullptr ? accelerated : &Sha256BlocksPortable;
    }();
    return best;
}

}  // namespace

void Sha256BlocksPortable(uint32_t state[8], const uint8_t *blocks, size_t count) {
    for (size_t n = 0; n < count; n++, blocks += Sha256::kBlockSize) {
        uint32_t w[64];
        // The first 16 schedule words are the block read as big-endian words, and the other 48 are
        // derived from earlier ones. For example, w[16] = sigma1(w[14]) + w[9] + sigma0(w[1]) +
        // w[0].
        for (int t = 0; t < 16; t++) w[t] = LoadBE32(blocks + 4 * t);
        for (int t = 16; t < 64; t++) w[t] = sigma1(w[t - 2]) + w[t - 7] + sigma0(w[t - 15]) + w[t - 16];

        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        // Each round moves a through g down one place and writes only e and a afresh, from t1 and
        // t1 + t2.
        for (int t = 0; t < 64; t++) {
            uint32_t t1 = h + Sigma1(e) + Ch(e, f, g) + kSha256Round[t] + w[t];
            uint32_t t2 = Sigma0(a) + Maj(a, b, c);
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        // The feed-forward adds the working variables back into the state, which chains this block
        // to the ones before it.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

// The default constructor delegates, so every object gets its compression function and initial
// state the same way.
Sha256::Sha256() : Sha256(BestBlocks()) {}

Sha256::Sha256(Sha256Blocks blocks) : blocks_(blocks) { std::memcpy(state_, kInitial, sizeof(state_)); }

void Sha256::Update(const void *data, size_t length) {
    const auto *bytes = static_cast<const uint8_t *>(data);
    length_ += length;
    // A partial buffer is topped up first. If it is still not full, the whole input was taken, so
    // returning leaves nothing behind.
    if (buffered_ > 0) {
        size_t take = std::min(length, kBlockSize - buffered_);
        std::memcpy(buffer_ + buffered_, bytes, take);
        buffered_ += take;
        bytes += take;
        length -= take;
        if (buffered_ < kBlockSize) return;
        blocks_(state_, buffer_, 1);
        buffered_ = 0;
    }
    // All whole blocks go to a single compression call straight from the input. For example, with
    // 60 buffered and 200 given, 4 bytes complete the buffer, 192 are compressed as 3 blocks and
    // the last 4 are buffered.
    if (length >= kBlockSize) {
        size_t whole = length / kBlockSize;
        blocks_(state_, bytes, whole);
        bytes += whole * kBlockSize;
        length -= whole * kBlockSize;
    }
    if (length > 0) {
        std::memcpy(buffer_, bytes, length);
        buffered_ = length;
    }
}

void Sha256::Final(uint8_t digest[kDigestSize]) {
    // Padding (FIPS 180-4 section 5.1.1): a 1 bit, zeros, and the message
    // length in bits as a 64-bit big-endian number ending a block.
    uint64_t bits = length_ * 8;
    buffer_[buffered_++] = 0x80;
    // As in MD5, the 0x80 plus the 8-byte length must fit. A count past 56 bytes first needs its
    // own zero-filled block.
    if (buffered_ > kBlockSize - 8) {
        std::memset(buffer_ + buffered_, 0, kBlockSize - buffered_);
        blocks_(state_, buffer_, 1);
        buffered_ = 0;
    }
    std::memset(buffer_ + buffered_, 0, kBlockSize - 8 - buffered_);
    StoreBE64(buffer_ + kBlockSize - 8, bits);
    blocks_(state_, buffer_, 1);
    // The digest is the eight state words written big-endian in order, as FIPS 180-4 lays it out.
    for (int i = 0; i < 8; i++) StoreBE32(digest + 4 * i, state_[i]);
}

}  // namespace zb

void sha256(const void *data, uint32_t length, uint8_t digest[32]) {
    zb::Sha256 hash;
    if (length > 0) hash.Update(data, length);
    hash.Final(digest);
}
