// MD5 as RFC 1321 defines it. JA3 names its fingerprints by MD5; it is no
// security measure here.

#include "ja4/md5.h"

#include <zembra/ja4.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "common/bytes.h"

namespace zb {

namespace {

// RFC 1321 section 3.4: T[i] = floor(2^32 * abs(sin(i + 1))).
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Rotation amounts of the four rounds, four per round (RFC 1321 section 3.4).
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

}  // namespace

// The four initial words come from RFC 1321. `buffered_` and `length_` start at zero from their
// member initialisers.
Md5::Md5() : state_{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476} {}

void Md5::Compress(const uint8_t *block) {
    uint32_t x[16];
    for (int i = 0; i < 16; i++) x[i] = LoadUnaligned<uint32_t>(block + 4 * i);  // little-endian words
    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    // Each of the 64 steps uses its round's boolean function and message word. For example, step
    // 17 in round 1 takes word (5*17+1)%16 = 6, step 33 in round 2 takes (3*33+5)%16 = 8, and step
    // 50 in round 3 takes (7*50)%16 = 14.
    for (int i = 0; i < 64; i++) {
        int round = i / 16;
        uint32_t f;
        int word;
        switch (round) {
            case 0:
                f = (b & c) | (~b & d);
                word = i;
                break;
            case 1:
                f = (b & d) | (c & ~d);
                word = (5 * i + 1) % 16;
                break;
            case 2:
                f = b ^ c ^ d;
                word = (3 * i + 5) % 16;
                break;
            default:
                f = c ^ (b | ~d);
                word = (7 * i) % 16;
                break;
        }
        uint32_t rotated = std::rotl(a + f + kSine[i] + x[word], kShift[round][i % 4]);
        // The registers rotate d into a, c into d and b into c. Only b takes the new value: old b
        // plus the rotated sum.
        a = d;
        d = c;
        c = b;
        b += rotated;
    }
    // Adding the working registers back into the state chains this block to everything hashed
    // before it.
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
}

void Md5::Update(const void *data, size_t length) {
    const auto *bytes = static_cast<const uint8_t *>(data);
    // The total is counted up front because Final needs the whole message length, and the loop
    // below consumes `length`.
    length_ += length;
    while (length > 0) {
        size_t take = std::min(length, kBlockSize - buffered_);
        // A whole block is compressed straight from the input only when nothing is buffered.
        // Otherwise bytes are copied into the buffer until it fills. For example, with 10 buffered
        // and 100 given, 54 bytes fill and compress the buffer, then the last 46 are buffered.
        if (buffered_ == 0 && take == kBlockSize) {
            Compress(bytes);
        } else {
            std::memcpy(buffer_ + buffered_, bytes, take);
            buffered_ += take;
            if (buffered_ == kBlockSize) {
                Compress(buffer_);
                buffered_ = 0;
            }
        }
        bytes += take;
        length -= take;
    }
}

void Md5::Final(uint8_t digest[kDigestSize]) {
    // Padding (RFC 1321 section 3.1 and 3.2): a 1 bit, zeros, and the length
    // in bits as a 64-bit little-endian number ending a block.
    uint64_t bits = length_ * 8;
    // `buffered_` is below 64 here because Update compresses a full buffer at once, so this write
    // stays inside the buffer.
    buffer_[buffered_++] = 0x80;
    // The 8-byte length must fit after the 0x80. With 55 bytes buffered, the count reaches 56 and
    // everything fits in one block. With 56 buffered, the count reaches 57 and a second,
    // zero-filled block is needed.
    if (buffered_ > kBlockSize - 8) {
        std::memset(buffer_ + buffered_, 0, kBlockSize - buffered_);
        Compress(buffer_);
        buffered_ = 0;
    }
    std::memset(buffer_ + buffered_, 0, kBlockSize - 8 - buffered_);
    StoreUnaligned(buffer_ + kBlockSize - 8, bits);
    Compress(buffer_);
    // The digest is the four state words in order, state_[0] first.
    for (int i = 0; i < 4; i++) StoreUnaligned(digest + 4 * i, state_[i]);
}

}  // namespace zb

void md5_hash(const void *data, uint32_t length, uint8_t digest[16]) {
    zb::Md5 hash;
    // With length 0, Update is skipped, so `data` is never read.
    if (length > 0) hash.Update(data, length);
    hash.Final(digest);
}
