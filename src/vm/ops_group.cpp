// The group tree of the grouping family: finding or making the group of a row, walking the
// groups in key order, freeing group rows, and the rows of grouped sorting.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>
#include <new>

#include "base/utils.h"
#include "vm/opsupport.h"
#include "vm/parsort.h"
#include "vm/vmachine.h"

using namespace ops;

namespace {

// The order of the children of one node, the order in which the walk visits the groups: a null
// key first, then numbers by their payloads as signed 64-bit integers (a float by its bit
// pattern), then texts in byte order.
int keyKind(const dat& k) {
    return k.isnull() ? groupKey::K_NULL : k.type() == T_STRING ? groupKey::K_TEXT : groupKey::K_NUMBER;
}

// The place of a child among its siblings in the walk, read once from the child so that
// sorting mostly compares without reading the nodes: a number's payload, or a text's first 8
// bytes in their order as an unsigned number (0 bytes after a shorter text), which only ties
// send to the texts themselves.
struct walkKey {
    int64_t bits;      // a number's payload (canonical for a float), or a text's prefix
    rowgroup* node;
};

uint64_t textPrefix(const dat& k) {
    unsigned char bytes[8] = {};
    memcpy(bytes, k.u.s, std::min<size_t>(k.z, 8));
    uint64_t v = 0;
    for (unsigned char b : bytes) v = v << 8 | b;
    return v;
}

// Sorts the nodes of one kind of key, numbers or texts, by their keys.
void sortKind(rowgroup** first, rowgroup** last, bool texts) {
    std::vector<walkKey> keyed;
    keyed.reserve(size_t(last - first));
    for (rowgroup** g = first; g != last; ++g)
        keyed.push_back(walkKey{texts ? int64_t(textPrefix((*g)->key)) : (*g)->key.u.i, *g});
    if (texts)
        parallelSort(keyed.begin(), keyed.end(), [](const walkKey& a, const walkKey& b) {
            if (a.bits != b.bits) return uint64_t(a.bits) < uint64_t(b.bits);
            const dat &x = a.node->key, &y = b.node->key;
            return std::string_view(x.u.s, x.z) < std::string_view(y.u.s, y.z);
        });
    else
        parallelSort(keyed.begin(), keyed.end(), [](const walkKey& a, const walkKey& b) { return a.bits < b.bits; });
    for (const walkKey& k : keyed) *first++ = k.node;
}

} // namespace

nodeStore::~nodeStore() {
    for (char* b : blocks) free(b);
}

void nodeStore::addBlock() {
    blocks.reserve(blocks.size() + 1);
    // Zero bytes are an empty node (an aggregate of plain values, which the allocation itself
    // brings to life) followed by null cells.
    static_assert(std::is_aggregate_v<rowgroup> && std::is_trivially_destructible_v<rowgroup>);
    auto* b = static_cast<char*>(termos::allocateLargeZeroed(blockSize * entry));
    if (b == nullptr) throw std::bad_alloc();
    blocks.push_back(b);
}

groupData::~groupData() {
    for (dat& d : singleGroupRow) d.clear();
    for (dat* row : groupSortRows) releaseTexts(row, groupSortWidth);
    for (size_t i = 0; i < nodes.size(); ++i) {
        rowgroup& g = nodes.at(uint32_t(i));
        if (g.key.owned()) free(g.key.u.s);
        if (g.row != nullptr) releaseTexts(g.row, rowWidth);
    }
}

void groupData::releaseTexts(dat* row, int32_t width) {
    for (int32_t i = 0; i < width; ++i) release(row[i]);
}

rowgroup* groupData::child(rowgroup& parent, dat& key) {
    const groupKey k = groupKey::of(&parent, key);
    return index.findOrAdd(k, nodes, [&](uint32_t& number) {
        rowgroup& g = nodes.add(number);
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
    levels = n;
    rowgroup* g = &root;
    for (int i = 0; i < n; ++i) g = child(*g, keys[i]);
    if (g->row == nullptr) {
        g->row = nodeStore::cellsOf(*g);
        g->flags = uint8_t((g->flags & ~RG_KIND) | RG_LEAF);
    }
    currentGroup = g;
    return g->row;
}

void groupData::open(rowgroup& node, int level) {
    groupCursor& c = cursors[level];
    c.items.clear();
    c.next = 0;
    if (&node == &root && levels == 1) {
        // One level: every node is a child of the root, and the nodes are read in the order
        // they were made, one after another, instead of down the chain of siblings.
        c.items.reserve(nodes.size());
        for (size_t i = 0; i < nodes.size(); ++i) c.items.push_back(&nodes.at(uint32_t(i)));
    } else {
        for (rowgroup* g = node.children; g != nullptr; g = g->sibling) c.items.push_back(g);
    }
    // The one null key a level can hold first, then the numbers, then the texts, each kind
    // sorted by its keys read out once.
    auto numbers = std::partition(c.items.begin(), c.items.end(), [](const rowgroup* g) { return g->key.isnull(); });
    auto texts = std::partition(numbers, c.items.end(), [](const rowgroup* g) { return keyKind(g->key) == groupKey::K_NUMBER; });
    rowgroup** items = c.items.data();
    sortKind(items + (numbers - c.items.begin()), items + (texts - c.items.begin()), false);
    sortKind(items + (texts - c.items.begin()), items + c.items.size(), true);
}

void groupData::freeCurrentRow() {
    rowgroup& g = *currentGroup;
    if (g.row == nullptr) return;
    releaseTexts(g.row, rowWidth);
    // The cells stay with the node: cleared, they are a new row if the group is reached again.
    memset(static_cast<void*>(g.row), 0, size_t(std::max(rowWidth, 1)) * sizeof(dat));
    g.row = nullptr;
    g.flags |= RG_FREED;
}

dat* groupData::addSortRow() {
    groupSortRows.push_back(nullptr);
    // One cell at least: a zero-width row is still a row the machine can point at.
    const auto width = size_t(std::max(groupSortWidth, 1));
    return groupSortRows.back() = static_cast<dat*>(sortCells.take(width * sizeof(dat)));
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
