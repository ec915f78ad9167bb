// A stable sort of (64-bit unsigned key, row) pairs by key, least significant digit first: the
// whole sort of number keys (ORDER BY) and of row positions (the read-ahead of the re-reading
// pass), where comparing through a comparer per pair costs several times more.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// Bits of key sorted per pass: 2^11 counters per pass stay in the first-level caches, and six
// passes cover the key.
inline constexpr int radixBits = 11;
inline constexpr int radixPasses = (64 + radixBits - 1) / radixBits;

// Sorts keys[i] with rows[i] by key; pairs with equal keys keep their order. A key is any
// 8-byte value whose bits are the unsigned number it sorts by. The scratch vectors are resized
// to the pairs' count and keep their storage for the caller's next sort; after the call the
// sorted pairs are in keys and rows (the vectors may have traded storage with the scratch ones).
template <class KeyVec, class RowVec>
void radixSortPairs(KeyVec& keys, RowVec& rows, KeyVec& keyScratch, RowVec& rowScratch) {
    using key = typename KeyVec::value_type;
    static_assert(sizeof(key) == sizeof(uint64_t));
    constexpr size_t buckets = size_t(1) << radixBits;
    constexpr uint64_t mask = buckets - 1;
    const size_t n = keys.size();
    if (n < 2) return;
    auto bits = [](key k) { return std::bit_cast<uint64_t>(k); };
    std::vector<size_t> counts(radixPasses * buckets);
    for (size_t i = 0; i < n; ++i) {
        const uint64_t k = bits(keys[i]);
        for (int p = 0; p < radixPasses; ++p) ++counts[size_t(p) * buckets + ((k >> (p * radixBits)) & mask)];
    }
    keyScratch.resize(n);
    rowScratch.resize(n);
    for (int p = 0; p < radixPasses; ++p) {
        size_t* at = counts.data() + size_t(p) * buckets;
        const int shift = p * radixBits;
        // A digit that every key shares moves nothing.
        if (at[(bits(keys[0]) >> shift) & mask] == n) continue;
        size_t sum = 0;
        for (size_t b = 0; b < buckets; ++b) sum += std::exchange(at[b], sum);
        const auto* k = keys.data();
        const auto* r = rows.data();
        auto* kTo = keyScratch.data();
        auto* rTo = rowScratch.data();
        for (size_t i = 0; i < n; ++i) {
            const size_t slot = at[(bits(k[i]) >> shift) & mask]++;
            kTo[slot] = k[i];
            rTo[slot] = r[i];
        }
        keys.swap(keyScratch);
        rows.swap(rowScratch);
    }
}
