// Stable radix sorts, least significant digit first: the whole sort of number keys (ORDER BY),
// of row positions (the read-ahead of the re-reading pass) and of the children walked under a
// group, where comparing through a comparer per item costs several times more.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/machine.h"
#include "platform/worker.h"

// Bits of key sorted per pass: 2^11 counters per pass stay in the first-level caches, and six
// passes cover a 64-bit key (and two bits more).
inline constexpr int radixBits = 11;
inline constexpr int radixPasses = (64 + radixBits - 1) / radixBits;
inline constexpr size_t radixBuckets = size_t(1) << radixBits;
inline constexpr uint64_t radixMask = radixBuckets - 1;
// The bits the last digit has above a 64-bit key: room for a small number that weighs more than
// the whole 64 bits (the key is that number, then the 64 bits).
inline constexpr int radixHighBits = radixPasses * radixBits - 64;

// Digit `pass` of the key high * 2^64 + low, where high < 2^radixHighBits.
inline size_t radixDigit(uint64_t low, uint32_t high, int pass) {
    const uint64_t bits = low >> (pass * radixBits);
    return pass < radixPasses - 1 ? size_t(bits & radixMask) : size_t(bits) | size_t(high) << (radixBits - radixHighBits);
}

// Below this many items a sort keeps to one thread: the counts of every part and the threads'
// start cost more than they save.
inline constexpr size_t radixThreadMinimum = size_t(1) << 20;

// Sorts n items by a key of radixPasses digits; items with equal keys keep their order. The
// items are in `items` and move through `scratch` (room for n) and back: each side is a cheap
// handle (a pointer, or pointers to parallel arrays). keyOf(side, i) reads the key of item i of
// a side once, digitOf(key, pass) is its digit `pass` (below radixBuckets, the least significant
// first), and move(from, i, to, at) copies item i of one side to place `at` of the other. A digit
// that every key shares moves nothing. Returns true when the sorted items are left in the scratch.
// A large sort cuts the items into consecutive parts, one per core: each part counts its
// digits and moves its items on a thread of its own (one crew of threads for the whole sort), into
// places that follow those of the parts before it for every digit, so that the order stays
// stable. The items of a part change from one pass to the next, so its digits are counted again
// for each.
template <class Side, class KeyOf, class DigitOf, class Move>
bool radixSortSides(size_t n, Side items, Side scratch, KeyOf keyOf, DigitOf digitOf, Move move) {
    if (n < 2) return false;
    const unsigned parts = n < radixThreadMinimum ? 1u : std::clamp(termos::usableCores(), 1u, 8u);
    const auto partBegin = [&](unsigned t) { return n / parts * t; };
    const auto partEnd = [&](unsigned t) { return t + 1 == parts ? n : n / parts * (t + 1); };
    termos::crew threads(parts);
    // Every digit of every key counted, each part on its own counters, then summed.
    constexpr size_t perPart = radixPasses * radixBuckets;
    std::vector<size_t> counts(parts * perPart);
    threads.run(parts, [&](unsigned t) {
        size_t* c = counts.data() + t * perPart;
        for (size_t i = partBegin(t), end = partEnd(t); i < end; ++i) {
            const auto k = keyOf(items, i);
            for (int p = 0; p < radixPasses; ++p) ++c[size_t(p) * radixBuckets + digitOf(k, p)];
        }
    });
    for (unsigned t = 1; t < parts; ++t)
        for (size_t j = 0; j < perPart; ++j) counts[j] += counts[t * perPart + j];
    std::vector<size_t> partCounts(parts > 1 ? parts * radixBuckets : 0);
    bool inScratch = false;
    for (int p = 0; p < radixPasses; ++p) {
        size_t* whole = counts.data() + size_t(p) * radixBuckets;
        if (whole[digitOf(keyOf(items, 0), p)] == n) continue;
        // Part t's count of each digit, at t * radixBuckets: for one part, the whole count.
        size_t* at = whole;
        if (parts > 1) {
            at = partCounts.data();
            std::fill(partCounts.begin(), partCounts.end(), size_t(0));
            threads.run(parts, [&](unsigned t) {
                size_t* c = at + t * radixBuckets;
                for (size_t i = partBegin(t), end = partEnd(t); i < end; ++i) ++c[digitOf(keyOf(items, i), p)];
            });
        }
        size_t sum = 0;
        for (size_t b = 0; b < radixBuckets; ++b)
            for (unsigned t = 0; t < parts; ++t) sum += std::exchange(at[t * radixBuckets + b], sum);
        threads.run(parts, [&](unsigned t) {
            size_t* to = at + t * radixBuckets;
            for (size_t i = partBegin(t), end = partEnd(t); i < end; ++i)
                move(items, i, scratch, to[digitOf(keyOf(items, i), p)]++);
        });
        std::swap(items, scratch);
        inScratch = !inScratch;
    }
    return inScratch;
}

// Sorts the n items from `items` by digitOf(item, pass), through `scratch` (room for n items)
// and back into `items`.
template <class Item, class DigitOf>
void radixSortItems(Item* items, size_t n, Item* scratch, DigitOf digitOf) {
    const auto keyOf = [](const Item* side, size_t i) -> const Item& { return side[i]; };
    const auto move = [](const Item* from, size_t i, Item* to, size_t at) { to[at] = from[i]; };
    if (radixSortSides(n, items, scratch, keyOf, digitOf, move))
        for (size_t i = 0; i < n; ++i) items[i] = scratch[i];
}

// Sorts keys[i] with rows[i] by key; pairs with equal keys keep their order. A key is any
// 8-byte value whose bits are the unsigned number it sorts by. The scratch vectors are resized
// to the pairs' count and keep their storage for the caller's next sort; after the call the
// sorted pairs are in keys and rows (the vectors may have traded storage with the scratch ones).
template <class KeyVec, class RowVec>
void radixSortPairs(KeyVec& keys, RowVec& rows, KeyVec& keyScratch, RowVec& rowScratch) {
    using key = typename KeyVec::value_type;
    using row = typename RowVec::value_type;
    static_assert(sizeof(key) == sizeof(uint64_t));
    const size_t n = keys.size();
    if (n < 2) return;
    keyScratch.resize(n);
    rowScratch.resize(n);
    struct side {
        key* keys;
        row* rows;
    };
    const auto keyOf = [](const side& s, size_t i) { return std::bit_cast<uint64_t>(s.keys[i]); };
    const auto digit = [](uint64_t k, int pass) { return size_t(k >> (pass * radixBits) & radixMask); };
    const auto move = [](const side& from, size_t i, const side& to, size_t at) {
        to.keys[at] = from.keys[i];
        to.rows[at] = from.rows[i];
    };
    if (radixSortSides(n, side{keys.data(), rows.data()}, side{keyScratch.data(), rowScratch.data()}, keyOf, digit, move)) {
        keys.swap(keyScratch);
        rows.swap(rowScratch);
    }
}
