// Measures where the parallel sort starts to pay: row numbers ordered by one float key (the
// comparator of an ORDER BY) with a plain sort in one thread and with the block sort over the
// usable cores, for row counts around the threshold, best of RUNS each.
//
//     sortbench [RUNS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <random>
#include <vector>

#include "vm/ops_sort.h"
#include "vm/parsort.h"

namespace {
using clk = std::chrono::steady_clock;

template <class Sort>
double best(int runs, size_t n, const sortcomp& cmp, Sort sort) {
    double fastest = 1e9;
    std::vector<uint32_t> rows(n);
    for (int r = 0; r < runs; ++r) {
        std::iota(rows.begin(), rows.end(), 0u);
        auto start = clk::now();
        sort(rows, cmp);
        fastest = std::min(fastest, std::chrono::duration<double>(clk::now() - start).count());
    }
    return fastest;
}
} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 9;
    const unsigned cores = termos::usableCores();
    std::printf("rows\tplain ms\tparallel ms (%u cores)\tratio\n", cores);
    for (size_t n : {4096u, 8192u, 16384u, 32768u, 65536u, 131072u, 262144u, 1048576u}) {
        std::mt19937_64 rng(n);
        std::vector<datunion> keys(n);
        for (auto& k : keys) k.f = double(rng() % 10000000) / 100.0;
        const datunion* columns[] = {keys.data()};
        const diffComparer comparers[] = {datunionDiffs[CMP_FLOAT + 3]};
        const sortcomp cmp{columns, comparers, 1};
        double plain = best(runs, n, cmp, [](auto& rows, const sortcomp& c) { std::sort(rows.begin(), rows.end(), c); });
        double parallel = best(runs, n, cmp, [cores](auto& rows, const sortcomp& c) {
            boost::sort::block_indirect_sort(rows.begin(), rows.end(), c, cores);
        });
        std::printf("%zu\t%.3f\t%.3f\t%.2f\n", n, plain * 1e3, parallel * 1e3, parallel / plain);
    }
}
