// The one sort of the machine's large arrays (ORDER BY rows, sorted groups, join indexes and
// and-chains): a parallel block sort over the cores the process may use, or a plain sort when
// the array is too small for threads to pay.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>

#include <boost/sort/sort.hpp>

#include "platform/machine.h"

// Below this many elements the threads cost more than they save. Measured with
// bench/sortbench.cpp on row numbers (4-byte elements), on a machine shared with other work:
// the block sort keeps to one thread of its own below 4096 x 64 of them and takes 0.94 to 0.95
// of the plain sort's time there; its threads then pay, 0.80 at 2^18 and 0.68 at 2^20.
inline constexpr size_t parallelSortMinimum = 1 << 17;

// Sorts [first, last) by `less`, which must be a strict weak order and must not throw. Not
// stable: ties end in any order.
template <class Iter, class Less>
void parallelSort(Iter first, Iter last, Less less) {
    auto n = size_t(std::distance(first, last));
    unsigned cores = termos::usableCores();
    if (n < parallelSortMinimum || cores < 2) {
        std::sort(first, last, less);
        return;
    }
    boost::sort::block_indirect_sort(first, last, less, cores);
}
