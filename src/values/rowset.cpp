// The row sets of `select distinct`: hashing and comparing rows column by column.
#include "values/rowset.h"

#include <absl/hash/hash.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>

#include "values/comparers.h"
#include "values/valueset.h"

namespace rowset {
namespace {

// The two views of one cell: the text of a text column (null when missing), the number of any
// other column. Stored payload rows hold them already in this form.
const char* textCell(const dat& d) { return d.type() == T_STRING ? d.u.s : nullptr; }
// Overloads for stored payload rows read the union as it is, because insert already wrote missing
// texts as nullptr and numbers as their keys.
int64_t numberCell(const dat& d) { return d.isnull() ? 0 : d.u.i; }
const char* textCell(const datunion& u) { return u.s; }
int64_t numberCell(const datunion& u) { return u.i; }

// A number as a key: a float column compares as the value sets and the groups compare floats,
// -0.0 as 0.0 and every NaN as one.
template <class Cell>
int64_t numberKey(int type, const Cell& c) {
    datunion u;
    u.i = numberCell(c);
    // Only a float column needs normalising; any other payload is its own key.
    if (type != T_FLOAT) return u.i;
    // -0.0 == 0.0 holds, so both return the bits of 0.0. Without this, their different sign bits
    // would make two keys for one value.
    if (u.f == 0.0) return 0;
    // A NaN of any sign or payload bits becomes the one quiet NaN, so all NaNs give the same 64
    // bits.
    if (std::isnan(u.f)) u.f = std::numeric_limits<double>::quiet_NaN();
    return u.i;
}

template <class Cell>
size_t hashCells(const rowShape& shape, const Cell* r) {
    // The hash must agree with sameCells: equal rows must hash equal, or the set would keep
    // duplicates.
    uint64_t h = 0;
    for (size_t i = 0; i < shape.types.size(); ++i) {
        uint64_t x;
        if (shape.types[i] == T_STRING) {
            const char* t = textCell(r[i]);
            // A missing text gets a fixed constant. Should a text ever hash to it, sameCells still
            // tells the two apart.
            x = t == nullptr ? 0x6d697373696e67ULL : textHash{}(comparedText(t));
        } else {
            x = uint64_t(numberKey(shape.types[i], r[i]));
        }
        // Each column is mixed in turn by xor, an odd multiply and a shift, so the hash depends on
        // column order.
        h = (h ^ x) * 0x9e3779b97f4a7c15ULL;
        h ^= h >> 29;
    }
    return absl::HashOf(h);
}

// A and B may differ, so a dat row being looked up is compared against a stored payload row
// without first being copied.
template <class A, class B>
bool sameCells(const rowShape& shape, const A* a, const B* b) {
    for (size_t i = 0; i < shape.types.size(); ++i) {
        if (shape.types[i] == T_STRING) {
            const char* x = textCell(a[i]);
            const char* y = textCell(b[i]);
            if (x == nullptr || y == nullptr) {
                if (x != y) return false;
            } else if (!sameText(x, y)) {
                return false;
            }
        } else if (numberKey(shape.types[i], a[i]) != numberKey(shape.types[i], b[i])) {
            return false;
        }
    }
    return true;
}

} // namespace

size_t rowHash::operator()(const datunion* r) const { return hashCells(*shape, r); }
size_t rowHash::operator()(const dat* r) const { return hashCells(*shape, r); }
bool rowEq::operator()(const datunion* a, const datunion* b) const { return sameCells(*shape, a, b); }
bool rowEq::operator()(const dat* a, const dat* b) const { return sameCells(*shape, a, b); }
// This mixed comparison is what lets insert find a duplicate before any copy is made.
bool rowEq::operator()(valueRow a, const datunion* b) const { return sameCells(*shape, a.cells, b); }

} // namespace rowset

namespace {
// A block holds 4096 rows of `width` payloads; for 3 columns that is 12,288 datunions.
constexpr size_t rowsPerBlock = 4096;
} // namespace

// shape is declared before rows, so it is built first and the functors hold its address. A copy of
// the set would point them at the old shape, so copying is deleted.
copiedRowSet::copiedRowSet(std::vector<int> types)
    : shape{std::move(types)}, rows(0, rowset::rowHash{&shape}, rowset::rowEq{&shape}) {}

bool copiedRowSet::insert(const dat* row) {
    const size_t width = shape.types.size();
    bool added = false;
    // lazy_emplace runs the lambda only when no equal row exists, so a duplicate costs hashing and
    // comparing but no storage.
    rows.lazy_emplace(rowset::valueRow{row}, [&](const auto& construct) {
        if (blockLeft == 0) {
            blocks.push_back(std::make_unique_for_overwrite<datunion[]>(rowsPerBlock * width));
            blockLeft = rowsPerBlock;
        }
        // With width 2, the first row of a block lands at offset (4096-4096)*2 = 0 and the next at
        // (4096-4095)*2 = 2.
        datunion* copy = blocks.back().get() + (rowsPerBlock - blockLeft--) * width;
        for (size_t i = 0; i < width; ++i) {
            if (shape.types[i] == T_STRING) {
                const char* t = rowset::textCell(row[i]);
                copy[i].s = t == nullptr ? nullptr : texts.copy(t, comparedText(t).size());
            } else {
                // Numbers are stored as keys, so later lookups compare already normalised values;
                // numberKey gives the same result when applied again.
                copy[i].i = rowset::numberKey(shape.types[i], row[i]);
            }
        }
        construct(static_cast<const datunion*>(copy));
        added = true;
    });
    return added;
}

// Only addresses are kept, so every inserted row must stay alive and unchanged while the set is
// used.
keptRowSet::keptRowSet(std::vector<int> types)
    : shape{std::move(types)}, rows(0, rowset::rowHash{&shape}, rowset::rowEq{&shape}) {}

bool keptRowSet::insert(const dat* row) { return rows.insert(row).second; }
