// The store of the rows a sort saved: every way the sort reorders it (a gather into new arrays,
// a permutation in place over several stores at once, the rows kept under a limit, a truncation)
// moves each row's span with its position.
#include "files/savedrows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using row = std::pair<int64_t, int64_t>; // a position and its span

std::vector<row> rowsOf(const savedRows& s) {
    std::vector<row> rows;
    for (size_t r = 0; r < s.size(); ++r) rows.emplace_back(s.position(r), s.span(r));
    return rows;
}

// Row r of a file saved with spans: a position spread over the file, a span of its own; the empty
// row (position -1, span 0) and a row too long for its span to be kept now and then.
row streamedRow(size_t r) {
    if (r % 11 == 5) return {-1, 0};
    return {int64_t(r) * 37 + 3, r % 13 == 7 ? 70000 : int64_t(r % 200) + 1};
}

savedRows filled(size_t n, bool numbered) {
    savedRows s;
    if (numbered) s.numberRows();
    s.reserve(n);
    for (size_t r = 0; r < n; ++r) {
        const row saved = numbered ? row{int64_t(r), 0} : streamedRow(r);
        s.add(saved.first, saved.second);
    }
    return s;
}

// What a store of n rows holds in the order `order` gives (row order[j] at j).
std::vector<row> expected(const std::vector<row>& before, const std::vector<uint32_t>& order) {
    std::vector<row> after;
    for (uint32_t from : order) after.push_back(before[from]);
    return after;
}

} // namespace

// A span longer than the store keeps is kept as its largest; 0 stays "not known".
TEST(savedRows, KeepsEachSpanBesideItsPosition) {
    savedRows s;
    s.add(0, 12);
    s.add(12, 70000);
    s.add(-1, 0);
    EXPECT_EQ(rowsOf(s), (std::vector<row>{{0, 12}, {12, 65535}, {-1, 0}}));
}

// The orders the sort puts rows in: none moved, all reversed, a swap of two, one long cycle and
// random ones; over stores whose positions are byte offsets with spans, and over those of rows
// held in memory (numbered, where a gather of every row in turn takes the order itself as the
// positions). Gathering and permuting in place give the same rows, each with its own span, and a
// permutation moves every store it is given.
TEST(savedRows, GatherAndPermuteAgree) {
    std::mt19937 rng(7);
    for (size_t n : {size_t(0), size_t(1), size_t(2), size_t(9), size_t(1000)}) {
        std::vector<std::pair<std::string, std::vector<uint32_t>>> orders;
        std::vector<uint32_t> order(n);
        std::iota(order.begin(), order.end(), 0u);
        orders.emplace_back("unmoved", order);
        std::reverse(order.begin(), order.end());
        orders.emplace_back("reversed", order);
        if (n >= 2) {
            std::iota(order.begin(), order.end(), 0u);
            std::swap(order[0], order[n - 1]);
            orders.emplace_back("swapped ends", order);
            for (size_t j = 0; j < n; ++j) order[j] = uint32_t((j + 1) % n);
            orders.emplace_back("one cycle", order);
        }
        for (int k = 0; k < 3; ++k) {
            std::shuffle(order.begin(), order.end(), rng);
            orders.emplace_back("random " + std::to_string(k), order);
        }
        for (const auto& [what, rows] : orders) {
            const std::string label = what + " of " + std::to_string(n);
            savedRows streamed = filled(n, false), held = filled(n, true);
            const std::vector<row> streamedWant = expected(rowsOf(streamed), rows);
            const std::vector<row> heldWant = expected(rowsOf(held), rows);
            streamed.gather(rows);
            held.gather(rows);
            EXPECT_EQ(rowsOf(streamed), streamedWant) << label;
            EXPECT_EQ(rowsOf(held), heldWant) << label;

            savedRows first = filled(n, false), second = filled(n, true);
            std::vector<uint32_t> used = rows;
            savedRows::permute(used, {&first, &second});
            EXPECT_EQ(rowsOf(first), streamedWant) << label;
            EXPECT_EQ(rowsOf(second), heldWant) << label;
        }
    }
}

// The rows kept under a limit stay in the order they were saved, each with its span, and the
// rest go; so do the rows past a truncation.
TEST(savedRows, KeepAndTruncateDropTheRest) {
    const size_t n = 50;
    savedRows s = filled(n, false);
    const std::vector<row> before = rowsOf(s);
    const std::vector<int64_t> chosen = {0, 3, 4, 5, 17, 30, 49};
    s.keep(chosen);
    std::vector<row> want;
    for (int64_t r : chosen) want.push_back(before[size_t(r)]);
    EXPECT_EQ(rowsOf(s), want);
    s.truncate(3);
    want.resize(3);
    EXPECT_EQ(rowsOf(s), want);
    s.keep({});
    EXPECT_EQ(s.size(), 0u);
}
