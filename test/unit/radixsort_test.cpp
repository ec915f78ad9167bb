#include "values/radixsort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <numeric>
#include <random>
#include <vector>

namespace {

// Sorts keys with their row numbers and checks the result against a stable sort of the pairs.
void expectStableOrder(const std::vector<uint64_t>& input) {
    std::vector<uint64_t> keys = input, keyScratch;
    std::vector<uint32_t> rows(input.size()), rowScratch;
    std::iota(rows.begin(), rows.end(), 0u);
    radixSortPairs(keys, rows, keyScratch, rowScratch);
    std::vector<uint32_t> expected(input.size());
    std::iota(expected.begin(), expected.end(), 0u);
    std::stable_sort(expected.begin(), expected.end(), [&](uint32_t a, uint32_t b) { return input[a] < input[b]; });
    ASSERT_EQ(rows, expected);
    for (size_t i = 0; i < keys.size(); ++i) ASSERT_EQ(keys[i], input[rows[i]]) << i;
}

} // namespace

// Keys over the whole 64 bits, keys that differ only in the low or only in the high digits
// (passes that every key shares are skipped, an odd count of passes leaves the pairs in the
// scratch storage), many ties, and the smallest inputs.
TEST(radixSort, OrdersLikeAStableSort) {
    std::mt19937_64 rng(11);
    const size_t n = 20000;
    std::vector<std::vector<uint64_t>> inputs(5);
    for (size_t i = 0; i < n; ++i) {
        inputs[0].push_back(rng());
        inputs[1].push_back(rng() % 1500);                            // the first digit alone
        inputs[2].push_back((rng() % 7) << 58 | 12345);               // the last digit alone
        inputs[3].push_back(rng() % 5 == 0 ? ~uint64_t(0) : rng() % 3); // the top key and ties
        inputs[4].push_back(rng() >> (rng() % 64));                   // every width
    }
    inputs.push_back({});
    inputs.push_back({42});
    inputs.push_back({~uint64_t(0), 0, ~uint64_t(0), 0});
    for (const auto& input : inputs) expectStableOrder(input);
}

// A sort large enough to be cut into parts sorted on threads of their own, with an odd count
// of parts' items: ties across the parts keep their order, and digits every key shares are
// still skipped.
TEST(radixSort, ASortCutIntoPartsStaysStable) {
    std::mt19937_64 rng(23);
    const size_t n = radixThreadMinimum + 12347;
    std::vector<std::vector<uint64_t>> inputs(3);
    for (size_t i = 0; i < n; ++i) {
        inputs[0].push_back(rng() % 1000);                 // many ties in every part
        inputs[1].push_back(rng() >> (rng() % 64));        // every width
        inputs[2].push_back(uint64_t(n - i) << 40 | 7);    // descending, the low digits shared
    }
    for (const auto& input : inputs) expectStableOrder(input);
}

// The scratch vectors keep storage between sorts, whatever their size before.
TEST(radixSort, ScratchOfAnySizeServesAgain) {
    std::vector<uint64_t> keyScratch(3);
    std::vector<uint32_t> rowScratch(100000);
    for (size_t n : {1000u, 10u, 5000u}) {
        std::vector<uint64_t> keys(n);
        std::vector<uint32_t> rows(n);
        for (size_t i = 0; i < n; ++i) {
            keys[i] = (n - i) * 0x9E3779B97F4A7C15ull;
            rows[i] = uint32_t(i);
        }
        radixSortPairs(keys, rows, keyScratch, rowScratch);
        EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << n;
        EXPECT_EQ(keys.size(), n);
        EXPECT_EQ(rows.size(), n);
    }
}

// Items whose key is a small number above 64 bits (the walk over groups sorts its children by
// kind, then by an 8-byte order), sorted in place through a scratch array: the small number
// shares the last digit with the top bits of the low word, and an odd count of passes that move
// anything leaves the items in the scratch until they are copied back.
TEST(radixSort, ItemsWithAKeyAboveSixtyFourBitsOrderLikeAStableSort) {
    struct item {
        uint64_t low;
        uint32_t high;
        uint32_t id;
    };
    std::mt19937_64 rng(12);
    const size_t n = 5000;
    const std::vector<std::function<item()>> makers = {
        [&] { return item{rng(), uint32_t(rng() % 4), 0}; },                // every digit
        [&] { return item{~uint64_t(0) >> (rng() % 2), uint32_t(rng() % 3), 0}; }, // the last digit alone
        [&] { return item{rng() % 2000, 1, 0}; },                           // the first digit alone
        [&] { return item{rng() % 3 << 62 | rng() % 2, uint32_t(rng() % 2), 0}; }, // ties
    };
    for (size_t m = 0; m < makers.size(); ++m) {
        std::vector<item> items(n), scratch(n);
        for (size_t i = 0; i < n; ++i) {
            items[i] = makers[m]();
            items[i].id = uint32_t(i);
        }
        std::vector<item> expected = items;
        std::stable_sort(expected.begin(), expected.end(), [](const item& a, const item& b) {
            return a.high != b.high ? a.high < b.high : a.low < b.low;
        });
        radixSortItems(items.data(), n, scratch.data(), [](const item& w, int pass) { return radixDigit(w.low, w.high, pass); });
        for (size_t i = 0; i < n; ++i) ASSERT_EQ(items[i].id, expected[i].id) << "maker " << m << ", item " << i;
    }
}
