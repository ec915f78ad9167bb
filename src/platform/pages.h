// Memory by whole pages: large pages asked for, pages backed now or given back, and the
// allocations of large arrays that are built on them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

namespace termos {

// The size of a large page, and the alignment of the memory below.
inline constexpr size_t largePageBytes = size_t(2) << 20;

// Asks that the whole large pages within the n bytes from p be backed by large pages: a buffer
// filled once from end to end then takes a fault per large page instead of per page.
void preferLargePages(void* p, size_t n);

// Gives the memory of the whole pages within the n bytes from p back to the system; they read
// as zero bytes when touched again.
void givePagesBack(void* p, size_t n);

// Backs the whole pages within the n bytes from p with memory now, as a first write to each
// would, leaving their bytes as they are. Only a hint: where the system cannot, a page still
// comes at its first touch.
void populate(void* p, size_t n);

// Memory for a large array that is filled from end to end, in whole large pages from 2 MiB on
// (see preferLargePages); null when there is none. Released with free().
void* allocateLarge(size_t n);

// Memory for a large array of which only a first part may ever be filled: aligned to a large
// page, n rounded up to whole large pages, but in small pages until the caller asks for large
// ones (preferLargePages) where it expects to fill them; pages never touched cost nothing.
// Null when there is none. Released with free().
void* reserveLarge(size_t n);

// The same, all zero bytes; released with free().
void* allocateLargeZeroed(size_t n);

// An allocator of such memory, for the vectors of a row or more per row of a file. Growing a
// vector leaves the new elements of a plain type unset, to be written once.
template <class T>
struct largeAllocator {
    using value_type = T;
    largeAllocator() = default;
    template <class U>
    largeAllocator(const largeAllocator<U>&) {}
    T* allocate(size_t n) {
        if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        void* p = allocateLarge(n * sizeof(T));
        if (p == nullptr) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t) { free(p); }
    template <class U>
    void construct(U* p) noexcept(noexcept(U())) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    template <class U>
    bool operator==(const largeAllocator<U>&) const { return true; }
};

} // namespace termos
