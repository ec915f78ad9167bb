// Cache lines fetched ahead of their use: the one prefetch the compiler keeps, and the schedule of
// fetches ahead of a walk over items scattered in memory.
#pragma once

#include <algorithm>
#include <cstddef>

namespace termos {

// Starts fetching the cache line at p into the caches, ahead of its use; p need not be a valid
// address. The compiler's own prefetch counts as free of effects, so that a function doing
// nothing else (a helper that fetches, once inlined) may be dropped whole: this one is kept.
inline void prefetch(const void* p) {
#if defined(__x86_64__)
    asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(p)));
#else
    __builtin_prefetch(p);
    asm volatile("" : : "r"(p));
#endif
}

// Random reads asked for ahead of a walk over items whose data lie anywhere in memory (rows held
// in memory re-read in sorted order or as join matches, group nodes in key order), each read a
// cache miss and most a walk of the page tables too. A fetch that walks the page tables holds the
// processor until the walk is done, so fetches asked for one step at a time wait for each other:
// at every eighth step they are asked for eight items at once, so that their misses overlap. At
// step s, entry(i) asks for the fetch of the entry of each item i from s + 16 to s + 23, and
// data(i) for what the entry of each item from s + 8 to s + 15 points to (its entry came by then);
// at step 0, both for the items after the first, which is read at once (a walk of one item asks
// for nothing). Items end before `end`; entry and data fetch with prefetch above. The one home of
// this schedule.
template <class Entry, class Data>
inline void fetchAhead(size_t step, size_t end, const Entry& entry, const Data& data) {
    if (step % 8 != 0) return;
    for (size_t i = step == 0 ? 1 : step + 16; i < std::min(step + 24, end); ++i) entry(i);
    for (size_t i = step == 0 ? 1 : step + 8; i < std::min(step + 16, end); ++i) data(i);
}

} // namespace termos
