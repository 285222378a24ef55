// Decoding a hello and fingerprinting it allocates the record, one block per
// list that holds values (hellos of up to 32 values per list), the fingerprint,
// and nothing else: the filter does this for every TLS flow it examines.
//
// Counts calls by standing in for the C allocator (glibc's __libc_* entry
// points do the work). Sanitizer builds bring allocators of their own, so the
// test only exists without them.

#include <gtest/gtest.h>
#include <zembra/ja3.h>
#include <zembra/ja4.h>
#include <zembra/ssl.h>

#include <cstddef>
#include <cstdlib>

#include "ssl/hello_fixtures.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define ZB_OWN_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZB_OWN_ALLOCATOR 1
#endif

#if !defined(ZB_OWN_ALLOCATOR) && defined(__GLIBC__)

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *p, size_t size);
void __libc_free(void *p);
}

namespace {
// Only the test's own thread allocates while counting is on.
thread_local bool counting = false;
thread_local int allocations = 0;
}  // namespace

extern "C" {
void *malloc(size_t size) {
    if (counting) allocations++;
    return __libc_malloc(size);
}
void *calloc(size_t count, size_t size) {
    if (counting) allocations++;
    return __libc_calloc(count, size);
}
void *realloc(void *p, size_t size) {
    if (counting) allocations++;
    return __libc_realloc(p, size);
}
void free(void *p) { __libc_free(p); }
}

namespace zb::test {
namespace {

TEST(Allocations, RecordListsAndFingerprintOnly) {
    for (const auto &f : LoadHelloFixtures()) {
        if (f.type != 1) continue;
        SCOPED_TRACE(f.name);
        int lists = 0;
        for (size_t count :
             {f.ciphers.size(), f.extensions.size(), f.groups.size(), f.pointFormats.size(), f.signatures.size()}) {
            ASSERT_LE(count, 32u);
            lists += count > 0 ? 1 : 0;
        }
        allocations = 0;
        counting = true;
        ssl_t *ssl = sslProcess(f.bytes.data(), f.bytes.size());
        ja4_t *ja4 = ja4Process(ssl, 6);
        char ja3[JA3_TEXT_SIZE];
        char *digest = ja3Process(ssl, ja3);
        counting = false;
        ASSERT_NE(ssl, nullptr);
        ASSERT_NE(ja4, nullptr);
        ASSERT_EQ(digest, ja3);
        EXPECT_EQ(allocations, 1 + lists + 1);
        std::free(ja4);
        sslFree(ssl);
    }
}

}  // namespace
}  // namespace zb::test

#endif
