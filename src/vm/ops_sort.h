// The machine state of the sorting family (ORDER BY), owned by the machine as vmachine::sorts.
// Its handlers are in ops_sort.inc; the work too large for a handler is in ops_sort.cpp.
//
// The first pass saves, per row that passes the `where` test, one payload per sort key and the
// position of the current row of every open file; SORT orders the saved rows and leaves every
// file's positions in that order; the second pass re-reads the rows at those positions. Only
// keys and positions are held, never rows. With a row limit and no `distinct`, the output can
// use only the first rows of the order, so only those are kept while scanning.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/dat.h"
#include "platform/pages.h"
#include "values/comparers.h"

class fileReader;
class querySpecs;

// The three-way comparer of sort key `key` of the query (ascending or descending, by the key's
// type); fails with "invalid sort function" for a key without a sortable type.
diffComparer getSortComparer(const querySpecs* q, int key);

// Orders saved rows by their keys, key by key; rows whose keys all tie keep the order in which
// they were saved, so the order is total and the same from a serial or a parallel sort.
struct sortcomp {
    const datunion* const* keys; // per key, its column of payloads, indexed by saved row
    const diffComparer* comparers; // per key
    int count;                     // number of keys

    // True when saved row a orders before saved row b.
    template <class Row>
    bool operator()(Row a, Row b) const {
        for (int k = 0; k < count; ++k)
            if (long long c = comparers[k](keys[k][a], keys[k][b])) return c < 0;
        return a < b;
    }
};

struct sortData {
    // One column per `order by` key, a payload per saved row; text keys own their texts.
    using keyColumn = std::vector<datunion, termos::largeAllocator<datunion>>;
    std::vector<keyColumn> sortKeys;
    std::vector<diffComparer> comparers;         // per key, chosen once per run; null for a key of no sortable type
    std::vector<bool> textKeys;                  // per key: its column owns texts
    std::vector<int> keyClasses;                 // per key, its comparison class (cmpClass)
    std::vector<bool> descendingKeys;            // per key: it sorts descending
    std::vector<const datunion*> columns;        // per key, the data of its column as last seen
    int64_t saved = 0;                           // rows saved so far (after SORT: rows to re-read)
    // With a row limit the output can use, the rows kept while scanning: the best `keep` of them
    // are all that is needed; 0 keeps every row.
    int64_t keep = 0;
    int64_t room = 0;                            // rows held before the kept ones are chosen again
    int64_t worst = -1;                          // the kept row that orders last; -1 before the first choice

    // Sets up the key columns and comparers for query `q` with row limit `limit`.
    void prepare(const querySpecs& q, int limit);
    // SAVEPOS: the row whose keys were just saved is kept, with the current row position of every
    // file, unless a limit already holds better rows.
    void savePositions(const std::vector<std::shared_ptr<fileReader>>& files);
    // SORT: orders the saved rows, leaves each file's positions in that order and releases the keys.
    void sort(const std::vector<std::shared_ptr<fileReader>>& files);
    // Releases the key columns and the texts of the text keys.
    void releaseTexts();

private:
    sortcomp comparator();
    void dropLast();
    void chooseKept(const std::vector<std::shared_ptr<fileReader>>& files);
    void reserveRows(const std::vector<std::shared_ptr<fileReader>>& files);
    template <class Row>
    void sortNumbers(const std::vector<std::shared_ptr<fileReader>>& files);
};
