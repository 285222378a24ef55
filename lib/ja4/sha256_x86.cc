// SHA-256 compression with the x86 SHA extensions (SHA-NI), about five times
// the speed of the portable code. JA4 hashes two short texts per hello, so
// the hash is most of the fingerprint's cost.
//
// The rounds follow Intel's "New Instructions Supporting the Secure Hash
// Algorithm on Intel Architecture Processors" (2013): the state is kept as
// ABEF and CDGH halves, each sha256rnds2 does two rounds, and sha256msg1/2
// extend the message schedule four words at a time.

#include "ja4/sha256.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

#include <cpuid.h>
#include <immintrin.h>

namespace zb {

namespace {

// CPUID leaf 7 EBX bit 29: SHA extensions; leaf 1 ECX bit 9 SSSE3 and bit 19
// SSE4.1 (for the byte shuffle and the blend).
bool CpuHasShaExtensions() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    bool ssse3 = (ecx & (1u << 9)) != 0;
    bool sse41 = (ecx & (1u << 19)) != 0;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
    return ssse3 && sse41 && (ebx & (1u << 29)) != 0;
}

__attribute__((target("sha,sse4.1,ssse3"))) void Sha256BlocksShaNi(uint32_t state[8], const uint8_t *blocks,
                                                                   size_t count) {
    // Big-endian words of the message, byte-swapped in each 32-bit lane.
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);

    __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i *>(&state[0]));
    __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i *>(&state[4]));
    __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
    __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

    for (size_t n = 0; n < count; n++, blocks += Sha256::kBlockSize) {
        const __m128i abefSaved = abef;
        const __m128i cdghSaved = cdgh;
        __m128i w[4];
        for (int i = 0; i < 4; i++) {
            w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(blocks + 16 * i)), byteSwap);
        }
        // Sixteen groups of four rounds; group g uses words 4g..4g+3 and, while
        // groups remain, its slot is refilled with words 4g+16..4g+19.
        for (int g = 0; g < 16; g++) {
            __m128i k = _mm_load_si128(reinterpret_cast<const __m128i *>(&kSha256Round[4 * g]));
            __m128i wk = _mm_add_epi32(w[g & 3], k);
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(wk, 0x0E));
            if (g < 12) {
                __m128i next = _mm_sha256msg1_epu32(w[g & 3], w[(g + 1) & 3]);
                next = _mm_add_epi32(next, _mm_alignr_epi8(w[(g + 3) & 3], w[(g + 2) & 3], 4));
                w[g & 3] = _mm_sha256msg2_epu32(next, w[(g + 3) & 3]);
            }
        }
        abef = _mm_add_epi32(abef, abefSaved);
        cdgh = _mm_add_epi32(cdgh, cdghSaved);
    }

    __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    dcba = _mm_blend_epi16(feba, dchg, 0xF0);
    hgfe = _mm_alignr_epi8(dchg, feba, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(&state[0]), dcba);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(&state[4]), hgfe);
}

}  // namespace

Sha256Blocks Sha256BlocksAccelerated() { return CpuHasShaExtensions() ? &Sha256BlocksShaNi : nullptr; }

}  // namespace zb

#else

namespace zb {

Sha256Blocks Sha256BlocksAccelerated() { return nullptr; }

}  // namespace zb

#endif
