// The group tree of the grouping family: finding or making the group of a row, walking the
// groups in key order, freeing group rows, and the rows of grouped sorting.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "base/utils.h"
#include "vm/opsupport.h"
#include "vm/parsort.h"
#include "vm/vmachine.h"

using namespace ops;

namespace {

dat* zeroedRow(int32_t width) {
    // One cell at least: a zero-width row is still a row the machine can point at.
    auto* row = static_cast<dat*>(calloc(size_t(std::max(width, 1)), sizeof(dat)));
    if (row == nullptr) throw std::bad_alloc();
    return row;
}

// The order of the children of one node, the order in which the walk visits the groups: a null
// key first, then numbers by their payloads as signed 64-bit integers (a float by its bit
// pattern), then texts in byte order.
int keyKind(const dat& k) {
    return k.isnull() ? groupKey::K_NULL : k.type() == T_STRING ? groupKey::K_TEXT : groupKey::K_NUMBER;
}
bool keyBefore(const rowgroup* a, const rowgroup* b) {
    const dat &x = a->key, &y = b->key;
    if (keyKind(x) != keyKind(y)) return keyKind(x) < keyKind(y);
    if (x.type() == T_STRING) return std::string_view(x.u.s, x.z) < std::string_view(y.u.s, y.z);
    return x.u.i < y.u.i; // stored canonical
}

} // namespace

groupData::~groupData() {
    for (dat& d : singleGroupRow) d.clear();
    for (dat* row : groupSortRows) releaseRow(row, groupSortWidth);
    for (rowgroup& g : nodes) {
        if (g.key.owned()) free(g.key.u.s);
        if (g.row != nullptr) releaseRow(g.row, rowWidth);
    }
}

void groupData::releaseRow(dat* row, int32_t width) {
    for (int32_t i = 0; i < width; ++i) release(row[i]);
    free(row);
}

rowgroup* groupData::child(rowgroup& parent, dat& key) {
    const groupKey k = groupKey::of(&parent, key);
    return index.findOrAdd(k, [&] {
        rowgroup& g = nodes.emplace_back();
        g.parent = &parent;
        g.hash = k.hash;
        g.sibling = parent.children;
        parent.children = &g;
        parent.flags = uint8_t((parent.flags & ~RG_KIND) | RG_INNER);
        // The tree keeps a text key of its own: it takes over an owned one, copies a borrowed one.
        if (key.type() == T_STRING) g.key = key.heap();
        else g.key = key;
        // The canonical bits, so that the key reads back as the group's one value.
        if (key.type() == T_FLOAT) g.key.u.i = k.bits;
        return &g;
    });
}

dat* groupData::getGroup(dat* keys, int n) {
    rowgroup* g = &root;
    for (int i = 0; i < n; ++i) g = child(*g, keys[i]);
    if (g->row == nullptr) {
        g->row = zeroedRow(rowWidth);
        g->flags = uint8_t((g->flags & ~RG_KIND) | RG_LEAF);
    }
    currentGroup = g;
    return g->row;
}

void groupData::open(rowgroup& node, int level) {
    groupCursor& c = cursors[level];
    c.items.clear();
    c.next = 0;
    for (rowgroup* g = node.children; g != nullptr; g = g->sibling) c.items.push_back(g);
    parallelSort(c.items.begin(), c.items.end(), keyBefore);
}

void groupData::freeCurrentRow() {
    rowgroup& g = *currentGroup;
    if (g.row == nullptr) return;
    releaseRow(g.row, rowWidth);
    g.row = nullptr;
    g.flags |= RG_FREED;
}

dat* groupData::addSortRow() {
    groupSortRows.push_back(nullptr);
    return groupSortRows.back() = zeroedRow(groupSortWidth);
}

void groupData::sortRows(int firstKey, const std::vector<std::pair<int, int>>& keys) {
    std::vector<diffComparer> diffs;
    for (const auto& [descending, type] : keys) {
        if (type < T_INT || type > T_STRING) error("invalid sort function");
        diffs.push_back(datunionDiffs[funcTypes[type] + 3 * (descending != 0 ? 1 : 0)]);
    }
    parallelSort(groupSortRows.begin(), groupSortRows.end(), [&](const dat* a, const dat* b) {
        for (size_t k = 0; k < diffs.size(); ++k) {
            const long long d = diffs[k](a[firstKey + int(k)].u, b[firstKey + int(k)].u);
            if (d != 0) return d < 0;
        }
        return false;
    });
}
