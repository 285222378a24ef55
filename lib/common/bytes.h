// Unaligned-safe loads and stores of fixed-width integers (not installed).
//
// Records on disk and on the wire are packed, so a field may start at any
// byte; casting a byte pointer to a wider type is undefined behaviour there.
// Every multi-byte access goes through memcpy, which compilers turn into a
// plain load or store.
#ifndef ZB_BYTES_H
#define ZB_BYTES_H

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace zb {

template <typename T>
inline T LoadUnaligned(const void *p) {
    static_assert(std::is_trivially_copyable_v<T>);
    T value;
    std::memcpy(&value, p, sizeof(T));
    return value;
}

template <typename T>
inline void StoreUnaligned(void *p, T value) {
    static_assert(std::is_trivially_copyable_v<T>);
    std::memcpy(p, &value, sizeof(T));
}

// Files and records are little-endian, which is the host order of every
// platform we build for; network data is big-endian.
static_assert(std::endian::native == std::endian::little, "little-endian host required");

inline uint16_t LoadBE16(const void *p) { return __builtin_bswap16(LoadUnaligned<uint16_t>(p)); }
inline uint32_t LoadBE32(const void *p) { return __builtin_bswap32(LoadUnaligned<uint32_t>(p)); }
inline uint64_t LoadBE64(const void *p) { return __builtin_bswap64(LoadUnaligned<uint64_t>(p)); }
inline void StoreBE16(void *p, uint16_t v) { StoreUnaligned(p, __builtin_bswap16(v)); }
inline void StoreBE32(void *p, uint32_t v) { StoreUnaligned(p, __builtin_bswap32(v)); }
inline void StoreBE64(void *p, uint64_t v) { StoreUnaligned(p, __builtin_bswap64(v)); }

}  // namespace zb

#endif
