// The compact store of the rows of a file held in memory.
#include "files/rowstore.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>
#include <utility>

#include "platform/prefetch.h"

namespace {

// Offsets are read and written through memcpy: the store is bytes, whatever their width.
template <class T>
uint64_t loadAs(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

uint64_t load(const uint8_t* p, unsigned width) {
    switch (width) {
    case 1: return *p;
    case 2: return loadAs<uint16_t>(p);
    case 4: return loadAs<uint32_t>(p);
    default: return loadAs<uint64_t>(p);
    }
}

void store(uint8_t* p, unsigned width, uint64_t v) {
    switch (width) {
    case 1: *p = uint8_t(v); break;
    case 2: {
        auto w = uint16_t(v);
        std::memcpy(p, &w, 2);
        break;
    }
    case 4: {
        auto w = uint32_t(v);
        std::memcpy(p, &w, 4);
        break;
    }
    default: std::memcpy(p, &v, 8); break;
    }
}

uint8_t widthOf(uint64_t v) {
    if (v <= UINT8_MAX) return 1;
    if (v <= UINT16_MAX) return 2;
    if (v <= UINT32_MAX) return 4;
    return 8;
}

// Calls shape(R(), F()) with the types of a block's row offsets (R) and field offsets (F), as its
// widths give them: the one place the eight shapes of a block are spelled out, numbered 4 x (row
// offsets of 8 bytes) + log2 of the field width.
template <class Shape>
void byShape(unsigned rowWidth, unsigned fieldWidth, const Shape& shape) {
    switch ((rowWidth == 8 ? 4 : 0) + unsigned(__builtin_ctz(fieldWidth))) {
    case 0: return shape(uint32_t(), uint8_t());
    case 1: return shape(uint32_t(), uint16_t());
    case 2: return shape(uint32_t(), uint32_t());
    case 3: return shape(uint32_t(), uint64_t());
    case 4: return shape(uint64_t(), uint8_t());
    case 5: return shape(uint64_t(), uint16_t());
    case 6: return shape(uint64_t(), uint32_t());
    default: return shape(uint64_t(), uint64_t());
    }
}

template <class R, class F>
void encode(uint8_t* e, uint64_t offset, const char* start, const csvEntry* fields, int columns) {
    const auto row = R(offset);
    std::memcpy(e, &row, sizeof row);
    e += sizeof row;
    for (int i = 0; i < columns; ++i, e += 2 * sizeof(F)) {
        const auto from = F(fields[i].start - start), to = F(fields[i].end - start);
        std::memcpy(e, &from, sizeof from);
        std::memcpy(e + sizeof(F), &to, sizeof to);
    }
}

template <class R, class F>
void decode(const uint8_t* e, char* base, csvEntry* out, const int* at, int count) {
    char* row = base + loadAs<R>(e);
    e += sizeof(R);
    for (int i = 0; i < count; ++i, e += 2 * sizeof(F)) {
        out[at[i]].start = row + loadAs<F>(e);
        out[at[i]].end = row + loadAs<F>(e + sizeof(F));
    }
}

} // namespace

void rowStore::reset(char* buffer, std::vector<int> kept) {
    assert(std::is_sorted(kept.begin(), kept.end()));
    base = buffer;
    fieldAt = std::move(kept);
    columns = int(fieldAt.size());
    rows = 0;
    blocks.clear();
    entries.clear();
}

// The block's storage moves to a new place among the entries; the old place is left unused (a block
// is rewritten only while the first block grows, and when a row needs wider offsets).
void rowStore::reshape(block& b, uint32_t capacity, uint8_t rowWidth, uint8_t fieldWidth) {
    const size_t perRow = 2 * size_t(columns);
    const auto entry = uint32_t(rowWidth + perRow * fieldWidth);
    auto* data = static_cast<uint8_t*>(entries.take(size_t(capacity) * entry));
    for (uint32_t r = 0; r < b.used; ++r) {
        const uint8_t* from = b.data + size_t(r) * b.entry;
        uint8_t* to = data + size_t(r) * entry;
        store(to, rowWidth, load(from, b.rowWidth));
        for (size_t i = 0; i < perRow; ++i)
            store(to + rowWidth + i * fieldWidth, fieldWidth, load(from + b.rowWidth + i * b.fieldWidth, b.fieldWidth));
    }
    b.data = data;
    b.capacity = capacity;
    b.rowWidth = rowWidth;
    b.fieldWidth = fieldWidth;
    b.entry = entry;
}

void rowStore::add(const char* start, const csvEntry* fields) {
    if ((rows & (blockRows - 1)) == 0) {
        blocks.emplace_back();
        blocks.back().base = start - base;
    }
    block& b = blocks.back();
    const uint64_t offset = uint64_t(start - (base + b.base));
    uint64_t widest = 0;
    for (int i = 0; i < columns; ++i) widest = std::max(widest, uint64_t(fields[i].end - start));
    const uint8_t rowWidth = std::max(b.rowWidth, offset > UINT32_MAX ? uint8_t(8) : uint8_t(4));
    const uint8_t fieldWidth = std::max(b.fieldWidth, widthOf(widest));
    if (b.used == b.capacity || rowWidth != b.rowWidth || fieldWidth != b.fieldWidth) {
        // The first block grows with the file from a few rows; once a file has filled one,
        // every later block takes a whole block's rows at once.
        uint32_t capacity = b.capacity;
        if (b.used == b.capacity) capacity = blocks.size() > 1 ? uint32_t(blockRows) : std::max(16u, 2 * b.capacity);
        reshape(b, capacity, rowWidth, fieldWidth);
    }
    uint8_t* e = b.data + size_t(b.used++) * b.entry;
    byShape(b.rowWidth, b.fieldWidth, [&](auto r, auto f) { encode<decltype(r), decltype(f)>(e, offset, start, fields, columns); });
    ++rows;
}

void rowStore::get(int64_t index, csvEntry* out) const {
    const block* b;
    const uint8_t* e = entryOf(index, b);
    char* row = base + b->base;
    const int* at = fieldAt.data();
    byShape(b->rowWidth, b->fieldWidth, [&](auto r, auto f) { decode<decltype(r), decltype(f)>(e, row, out, at, columns); });
}

void rowStore::prefetch(int64_t index) const {
    const block* b;
    const uint8_t* e = entryOf(index, b);
    // An entry may straddle two cache lines.
    termos::prefetch(e);
    termos::prefetch(e + b->entry - 1);
}

void rowStore::prefetchText(int64_t index) const {
    const block* b;
    const uint8_t* e = entryOf(index, b);
    const char* row = base + b->base + load(e, b->rowWidth);
    termos::prefetch(row);
    if (columns > 0) {
        // The end of the last field, in the second half of the entry's last pair.
        const size_t last = b->rowWidth + (2 * size_t(columns) - 1) * b->fieldWidth;
        termos::prefetch(row + load(e + last, b->fieldWidth));
    }
}

size_t rowStore::bytes() const {
    size_t n = blocks.capacity() * sizeof(block);
    for (const block& b : blocks) n += size_t(b.capacity) * b.entry;
    return n;
}
