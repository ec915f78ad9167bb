// The rows of a file held in memory, kept as small offsets into the buffer that holds the texts
// of the fields a query reads: each row once, in blocks that never move or grow by copying the
// rows before them.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "files/bufreader.h"
#include "values/textarena.h"

class rowStore {
public:
    // Rows of which the store keeps the fields numbered `kept` (ascending), whose texts lie in
    // the buffer from `base` on, where they stay for the store's life.
    void reset(char* base, std::vector<int> kept);
    // Appends a row beginning at `start` (no field lies before it): the kept fields, in order.
    void add(const char* start, const csvEntry* fields);
    // The kept fields of row `index` (below size()) into their places in `out`; the others are
    // left as they are.
    void get(int64_t index, csvEntry* out) const;
    // Starts fetching into the caches what get(index, out) reads: prefetch the entry,
    // prefetchText the row's bytes up to the end of its last field, which takes the offsets in
    // the entry and so is best asked for once the entry was fetched.
    void prefetch(int64_t index) const;
    void prefetchText(int64_t index) const;
    int64_t size() const { return rows; }
    // Bytes the store holds, for the tests of its compactness.
    size_t bytes() const;

private:
    static constexpr int blockBits = 12;
    static constexpr int64_t blockRows = int64_t(1) << blockBits;

    // A block of up to blockRows consecutive rows, an entry of equal size for each: the row's
    // offset from the block's first row, then the start and end of each field as offsets from
    // the row. Each block takes the narrowest widths its rows fit, and is rewritten wider when
    // a row does not.
    struct block {
        int64_t base = 0;                   // buffer offset of the block's first row
        uint32_t used = 0;                  // rows in the block
        uint32_t capacity = 0;              // rows the storage holds
        uint8_t rowWidth = 4;               // bytes of a row offset: 4 or 8
        uint8_t fieldWidth = 1;             // bytes of a field offset: 1, 2, 4 or 8
        uint32_t entry = 0;                 // bytes of a row's entry
        uint8_t* data = nullptr;            // capacity entries, in `entries`
    };

    void reshape(block& b, uint32_t capacity, uint8_t rowWidth, uint8_t fieldWidth);
    const uint8_t* entryOf(int64_t index, const block*& b) const {
        assert(index >= 0 && index < rows);
        b = &blocks[size_t(index >> blockBits)];
        return b->data + size_t(index & (blockRows - 1)) * b->entry;
    }

    char* base = nullptr;       // the buffer the offsets count from
    std::vector<int> fieldAt;   // by kept field: its number in the row
    int columns = 0;            // fields kept per row
    int64_t rows = 0;           // rows stored
    std::vector<block> blocks;
    // The entries, cut one after another from blocks of growing size, so that a large file's
    // store takes whole large pages and a small one's a few small pages.
    byteArena entries;
};
