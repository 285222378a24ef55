// The upstream of the B-tree node arenas: large buffers on huge pages.
#include <sys/mman.h>

#include <cstdlib>
#include <new>

#include "geo/rangetree.h"

namespace zb::geo {

void *HugePageResource::do_allocate(size_t bytes, size_t alignment) {
    if (bytes < kHugePage) return ::operator new(bytes, std::align_val_t(alignment));
    size_t size = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void *memory = std::aligned_alloc(kHugePage, size);
    if (memory == nullptr) throw std::bad_alloc();
    // Only a hint: where the system has no huge pages, ordinary ones serve.
    (void)madvise(memory, size, MADV_HUGEPAGE);
    return memory;
}

void HugePageResource::do_deallocate(void *memory, size_t bytes, size_t alignment) {
    if (bytes < kHugePage) {
        ::operator delete(memory, std::align_val_t(alignment));
    } else {
        std::free(memory);
    }
}

}  // namespace zb::geo
