// Linux: the page advice is madvise's (transparent huge pages, MADV_POPULATE_WRITE, MADV_DONTNEED).
#include "platform/pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

namespace termos {

void* allocateLarge(size_t n) {
    if (n < largePageBytes) return malloc(n);
    void* p = reserveLarge(n);
    if (p != nullptr) preferLargePages(p, n);
    return p;
}

void* reserveLarge(size_t n) {
    if (n > SIZE_MAX - largePageBytes) return nullptr;
    return aligned_alloc(largePageBytes, (std::max<size_t>(n, 1) + largePageBytes - 1) & ~(largePageBytes - 1));
}

void* allocateLargeZeroed(size_t n) {
    void* p = calloc(1, n);
    // Memory the system hands out fresh is zero already: calloc does not write it, and the pages
    // come as they are first touched, large ones where they fit.
    if (p != nullptr && n >= largePageBytes) preferLargePages(p, n);
    return p;
}

namespace {

// Gives the system advice on the whole pages of `page` bytes within the n bytes from p.
void adviseWholePages(void* p, size_t n, uintptr_t page, int advice) {
    uintptr_t from = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
    uintptr_t to = (reinterpret_cast<uintptr_t>(p) + n) & ~(page - 1);
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, advice);
}

uintptr_t smallPageBytes() { return uintptr_t(sysconf(_SC_PAGESIZE)); }

} // namespace

void preferLargePages(void* p, size_t n) {
    // Only a hint: a system without large pages leaves the memory as it was.
    adviseWholePages(p, n, largePageBytes, MADV_HUGEPAGE);
}

void populate(void* p, size_t n) {
    // A system that cannot (before Linux 5.14) says so, and the pages come as they are touched.
    adviseWholePages(p, n, smallPageBytes(), MADV_POPULATE_WRITE);
}

void givePagesBack(void* p, size_t n) { adviseWholePages(p, n, smallPageBytes(), MADV_DONTNEED); }

} // namespace termos
