// The rows `select distinct` has already printed. Two rows are equal when every column is: a
// text column by its bytes up to the first NUL, a missing text equal only to a missing text;
// any other column by its 64-bit payload, a null as 0. Nothing walks the rows in order (they
// are printed as they come), so they are kept in hash sets.
#pragma once

#include <absl/container/flat_hash_set.h>

#include <cstddef>
#include <memory>
#include <vector>

#include "base/dat.h"
#include "values/textarena.h"

// The column types of the rows a set compares (T_STRING for a text column).
struct rowShape {
    std::vector<int> types;
};

namespace rowset {
// A row of values being looked up, as opposed to a stored row of payloads.
struct valueRow {
    const dat* cells;
};
struct rowHash {
    using is_transparent = void;
    const rowShape* shape;
    size_t operator()(const datunion* r) const;
    size_t operator()(const dat* r) const;
    size_t operator()(valueRow r) const { return (*this)(r.cells); }
};
struct rowEq {
    using is_transparent = void;
    const rowShape* shape;
    bool operator()(const datunion* a, const datunion* b) const;
    bool operator()(const dat* a, const dat* b) const;
    bool operator()(valueRow a, const datunion* b) const;
    bool operator()(const datunion* a, valueRow b) const { return (*this)(b, a); }
};
} // namespace rowset

// Rows copied in as they first appear: the payloads, and the texts, into storage of the set's
// own, so the row they came from may be reused at once. A duplicate is found without a copy.
class copiedRowSet {
public:
    explicit copiedRowSet(std::vector<int> types);
    copiedRowSet(const copiedRowSet&) = delete;
    copiedRowSet& operator=(const copiedRowSet&) = delete;
    // True when no equal row was there; the row is then copied in. The row is left as it is.
    bool insert(const dat* row);
    size_t size() const { return rows.size(); }

private:
    rowShape shape;
    absl::flat_hash_set<const datunion*, rowset::rowHash, rowset::rowEq> rows;
    std::vector<std::unique_ptr<datunion[]>> blocks; // the stored payload rows
    size_t blockLeft = 0;                           // rows still free in the last block
    textArena texts;
};

// Rows that outlive the set (the sorted rows of a grouped query), kept by their address.
class keptRowSet {
public:
    explicit keptRowSet(std::vector<int> types);
    keptRowSet(const keptRowSet&) = delete;
    keptRowSet& operator=(const keptRowSet&) = delete;
    // True when no equal row was there; the row's address is then kept.
    bool insert(const dat* row);
    size_t size() const { return rows.size(); }

private:
    rowShape shape;
    absl::flat_hash_set<const dat*, rowset::rowHash, rowset::rowEq> rows;
};
