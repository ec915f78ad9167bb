// The rows of one file that a sort saved, for the pass that reads them back in sorted order: each
// row's position and the bytes it spanned, kept side by side through every order the sort puts
// them in. Invariant: one span per position.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/pages.h"
#include "platform/prefetch.h"

class savedRows {
public:
    // A row or more per row of a file: whole large pages.
    template <class T>
    using bigVector = std::vector<T, termos::largeAllocator<T>>;

    size_t size() const {
        checkSpans();
        return positions.size();
    }
    // The position of the row saved at `rank`, as fileReader::readlineat takes it.
    int64_t position(size_t rank) const { return positions[rank]; }
    // The bytes its row spanned (up to 65535); 0 when not known.
    int64_t span(size_t rank) const { return spans[rank]; }

    void add(int64_t position, int64_t span) {
        assert(!numbered || span == 0);
        positions.push_back(position);
        spans.push_back(uint16_t(std::min(span, int64_t(UINT16_MAX))));
    }

    // Room for n rows, before they come.
    void reserve(size_t n) {
        positions.reserve(n);
        spans.reserve(n);
    }

    // Keeps only the rows numbered in `rows`, ascending: row rows[j] becomes row j. A row moves only
    // towards the front, so each is read before its place is reused.
    void keep(const std::vector<int64_t>& rows) {
        for (size_t j = 0; j < rows.size(); ++j) {
            positions[j] = positions[size_t(rows[j])];
            spans[j] = spans[size_t(rows[j])];
        }
        truncate(rows.size());
    }

    // Keeps the first n rows.
    void truncate(size_t n) {
        positions.resize(n);
        spans.resize(n);
        checkSpans();
    }

    // From now on the positions are numbers of rows held in memory, whose spans are not known
    // (each 0, so that gather leaves them as they are). Told by the reader before any row is saved.
    void numberRows() {
        assert(positions.empty());
        numbered = true;
    }

    // Puts the rows in the order `rows` gives (row rows[j] becomes row j), gathered into new arrays.
    template <class Rows>
    void gather(const Rows& rows) {
        checkSpans();
        assert(rows.size() == positions.size());
        // Positions that are the rows' own numbers are the order itself, taken in one pass over
        // memory already in use.
        if (numbered && eachRowInTurn()) std::copy(rows.begin(), rows.end(), positions.begin());
        else gatherInto(rows, positions);
        if (!numbered) gatherInto(rows, spans);
    }

    // Puts the rows of every store in the order `rows` gives (row rows[j] becomes row j), in place:
    // one walk of each cycle of the permutation moves the rows of every store, so that no second
    // copy is needed. `rows` is used up.
    template <class Row>
    static void permute(std::vector<Row>& rows, const std::vector<savedRows*>& stores) {
        for (const savedRows* s : stores) {
            s->checkSpans();
            assert(s->positions.size() == rows.size());
        }
        std::vector<std::pair<int64_t, uint16_t>> held(stores.size());
        for (size_t start = 0; start < rows.size(); ++start) {
            if (rows[start] == Row(start)) continue;
            for (size_t f = 0; f < stores.size(); ++f) held[f] = {stores[f]->positions[start], stores[f]->spans[start]};
            size_t j = start;
            for (;;) {
                const auto from = size_t(rows[j]);
                rows[j] = Row(j);
                if (from == start) {
                    for (size_t f = 0; f < stores.size(); ++f)
                        std::tie(stores[f]->positions[j], stores[f]->spans[j]) = held[f];
                    break;
                }
                for (savedRows* s : stores) {
                    s->positions[j] = s->positions[from];
                    s->spans[j] = s->spans[from];
                }
                j = from;
            }
        }
    }

private:
    void checkSpans() const { assert(spans.size() == positions.size()); }

    // Whether row j holds position j, for every j: the rows of a file held in memory, every one saved.
    bool eachRowInTurn() const {
        for (size_t j = 0; j < positions.size(); ++j)
            if (positions[j] != int64_t(j)) return false;
        return true;
    }

    // Each step reads an element at random, so the reads are asked for ahead, by the schedule
    // of every such walk: an element is its own entry, with nothing behind it to fetch.
    template <class Rows, class Saved>
    static void gatherInto(const Rows& rows, Saved& saved) {
        const size_t n = rows.size();
        const auto* from = saved.data();
        Saved ordered(n);
        for (size_t j = 0; j < n; ++j) {
            termos::fetchAhead(j, n, [&](size_t i) { termos::prefetch(from + rows[i]); }, [](size_t) {});
            ordered[j] = from[rows[j]];
        }
        saved.swap(ordered);
    }

    bigVector<int64_t> positions; // by rank: the row's position
    bigVector<uint16_t> spans;    // by rank: the bytes its row spanned, up to 65535; 0 when not known
    bool numbered = false;        // see numberRows
};
