// The machine state of the grouping family (GROUP BY and aggregates), owned by the machine as
// vmachine::groups: the group tree with its index, the walk over the groups, the rows of grouped
// sorting and the accumulator row of an aggregate query without `group by`. Its handlers are in
// ops_group.inc; work too large for a handler is in ops_group.cpp.
#pragma once

#include <cmath>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "base/dat.h"
#include "platform/termos.h"
#include "query/opcode.h"
#include "values/textarena.h"

// One node of the group tree. Level k of the tree holds the values of the k-th `group by`
// expression; the nodes of the last level are the groups, each with its row of accumulators.
struct rowgroup {
    dat key{};                   // the value of this level's expression; a text key is owned by the tree
    rowgroup* parent = nullptr;  // the node one level up; the root has none
    rowgroup* children = nullptr; // inner node: its first child, in no order
    rowgroup* sibling = nullptr; // the next child of the same parent
    dat* row = nullptr;          // a group: its cells (those after the node, all null when made); null once freed
    size_t hash = 0;             // the hash of (parent, key), kept for the index's growth
    int32_t firstSet = 0;        // a group: its number among the groups with distinct aggregates, from 1 (ops_sets.h)
    uint8_t flags = 0;           // kind and state bits below
};

// rowgroup::flags
enum : uint8_t {
    RG_KIND = 3,     // 0 empty, 1 a group holding a row, 2 an inner node holding children
    RG_LEAF = 1,
    RG_INNER = 2,
    RG_FREED = 8,    // the row was freed once its output row was built
};

// The key of a lookup: a value as the group tree compares it, and its hash. Float keys are
// canonical, so that -0.0 and 0.0 are one group and every NaN is one group.
struct groupKey {
    enum kind : uint8_t { K_NULL, K_NUMBER, K_TEXT };
    const rowgroup* parent;  // the node whose children are searched
    uint8_t kindOf;          // null, int-like payload, or text
    uint8_t type;            // the data type code of the value
    int64_t bits;            // a number's payload (canonical for floats)
    std::string_view text;   // a text's bytes, NUL bytes included
    size_t hash;             // of parent and key

    static groupKey of(const rowgroup* parent, const dat& v) {
        groupKey k{parent, K_NULL, uint8_t(v.type()), 0, {}, 0};
        switch (v.type()) {
        case T_NULL:
            break;
        case T_STRING:
            k.kindOf = K_TEXT;
            k.text = std::string_view(v.u.s, v.z);
            k.hash = hashText(parent, v.u.s, v.z);
            return k;
        case T_FLOAT:
            k.kindOf = K_NUMBER;
            if (std::isnan(v.u.f)) k.bits = canonicalNaN;
            else if (v.u.f != 0.0) k.bits = v.u.i; // -0.0 keeps the payload 0 of 0.0
            break;
        default:
            k.kindOf = K_NUMBER;
            k.bits = v.u.i;
            break;
        }
        k.hash = mix(uint64_t(uintptr_t(parent)) ^ k.kindOf, uint64_t(k.bits) ^ 0x9e3779b97f4a7c15);
        return k;
    }

    // Multiplies to 128 bits and folds the halves: every input bit reaches every output bit.
    static uint64_t mix(uint64_t a, uint64_t b) {
        const unsigned __int128 r = (unsigned __int128)a * b;
        return uint64_t(r) ^ uint64_t(r >> 64);
    }
    static uint64_t load8(const char* p) {
        uint64_t v;
        memcpy(&v, p, 8);
        return v;
    }
    static uint64_t load4(const char* p) {
        uint32_t v;
        memcpy(&v, p, 4);
        return v;
    }
    // Equal n bytes; up to 16 bytes compared in two loads from each side, as the hash reads them.
    static bool sameBytes(const char* a, const char* b, size_t n) {
        if (n > 16) return memcmp(a, b, n) == 0;
        if (n >= 8) return load8(a) == load8(b) && load8(a + n - 8) == load8(b + n - 8);
        if (n >= 4) return load4(a) == load4(b) && load4(a + n - 4) == load4(b + n - 4);
        for (size_t i = 0; i < n; ++i)
            if (a[i] != b[i]) return false;
        return true;
    }
    // Group keys are mostly short: up to 16 bytes take two loads and one multiplication.
    static size_t hashText(const rowgroup* parent, const char* s, size_t n) {
        uint64_t seed = mix(uint64_t(uintptr_t(parent)) ^ 0xa0761d6478bd642f, n ^ 0xe7037ed1a0b428db);
        uint64_t a = 0, b = 0;
        if (n > 16) {
            const char* end = s + n;
            for (; end - s > 16; s += 16) seed = mix(load8(s) ^ 0x8ebc6af09c88c6e3, load8(s + 8) ^ seed);
            a = load8(end - 16); // the last 16 bytes, overlapping what the loop took
            b = load8(end - 8);
        } else if (n >= 8) {
            a = load8(s);
            b = load8(s + n - 8);
        } else if (n >= 4) {
            a = load4(s);
            b = load4(s + n - 4);
        } else if (n > 0) {
            a = uint64_t(uint8_t(s[0])) << 16 | uint64_t(uint8_t(s[n / 2])) << 8 | uint8_t(s[n - 1]);
        }
        return mix(a ^ 0x589965cc75374cc3, b ^ seed);
    }
    // The one bit pattern every NaN key is stored as.
    static constexpr int64_t canonicalNaN = 0x7ff8000000000000;

    // True when node g holds this key under the same parent; g's key is stored canonical.
    bool matches(const rowgroup& g) const {
        if (g.hash != hash || g.parent != parent) return false;
        const dat& x = g.key;
        switch (kindOf) {
        case K_NULL: return x.isnull();
        case K_TEXT:
            return x.type() == T_STRING && x.z == text.size() && sameBytes(x.u.s, text.data(), text.size());
        default: return x.type() == type && x.u.i == bits;
        }
    }
};

// The nodes of the group tree at fixed addresses, numbered in the order they were made,
// allocated a block at a time. Each node is followed by the cells of its group row, so that a
// group's node and row are read together; a node of an upper level leaves them unused.
class nodeStore {
public:
    nodeStore() = default;
    ~nodeStore();
    nodeStore(const nodeStore&) = delete;
    nodeStore& operator=(const nodeStore&) = delete;

    // Cells after each node; set before the first node is made.
    void setCells(int32_t width) { entry = (sizeof(rowgroup) + size_t(std::max(width, 1)) * sizeof(dat) + 15) & ~size_t(15); }
    rowgroup& add(uint32_t& number) {
        if ((count & (blockSize - 1)) == 0) addBlock();
        number = uint32_t(count);
        return *reinterpret_cast<rowgroup*>(blocks.back() + (count++ & (blockSize - 1)) * entry);
    }
    rowgroup& at(uint32_t number) {
        return *reinterpret_cast<rowgroup*>(blocks[number / blockSize] + (number & (blockSize - 1)) * entry);
    }
    // The cells that follow a node, all null until written.
    static dat* cellsOf(rowgroup& g) { return reinterpret_cast<dat*>(reinterpret_cast<char*>(&g) + sizeof(rowgroup)); }
    size_t size() const { return count; }

private:
    static constexpr size_t blockSize = 8192;
    void addBlock();
    std::vector<char*> blocks;      // blockSize entries each, from termos::allocateLarge
    size_t entry = sizeof(rowgroup) + sizeof(dat); // bytes of a node and its cells
    size_t count = 0;
};

// The index of every node of the tree by (parent, key): open addressing with linear probing,
// never more than half full. A slot holds the node's number and the top bits of its hash, so
// that a lookup reads only nodes whose hash may match: one hash and, nearly always, at most
// one node.
class groupIndex {
public:
    // The node that holds key k, or the one make() returns, entered under k.
    template <class Make>
    rowgroup* findOrAdd(const groupKey& k, nodeStore& nodes, Make make) {
        if (2 * (count + 1) > slots.size()) grow(nodes);
        const size_t mask = slots.size() - 1;
        const uint32_t tag = tagOf(k.hash);
        for (size_t i = k.hash & mask;; i = (i + 1) & mask) {
            slot& s = slots[i];
            if (s.tag == 0) {
                uint32_t number;
                rowgroup* g = make(number);
                s = slot{tag, number};
                ++count;
                return g;
            }
            if (s.tag == tag) {
                rowgroup& g = nodes.at(s.node);
                if (k.matches(g)) return &g;
            }
        }
    }

private:
    struct slot {
        uint32_t tag = 0;  // 0: empty; else the top bits of the node's hash, never 0
        uint32_t node = 0; // the node's number
    };
    static uint32_t tagOf(size_t hash) { return uint32_t(hash >> 32) | 1u; }

    void grow(nodeStore& nodes) {
        std::vector<slot, termos::largeAllocator<slot>> old(std::max<size_t>(slots.size() * 2, 64), slot{});
        old.swap(slots);
        const size_t mask = slots.size() - 1;
        for (const slot& s : old) {
            if (s.tag == 0) continue;
            size_t i = nodes.at(s.node).hash & mask;
            while (slots[i].tag != 0) i = (i + 1) & mask;
            slots[i] = s;
        }
    }

    std::vector<slot, termos::largeAllocator<slot>> slots;
    size_t count = 0;
};

// The children of one node in key order, and how far the walk has gone through them.
struct groupCursor {
    std::vector<rowgroup*> items; // the children, sorted by key when the level is opened
    size_t next = 0;              // the index of the next child to visit
};

class groupData {
public:
    groupData() = default;
    ~groupData();
    groupData(const groupData&) = delete;
    groupData& operator=(const groupData&) = delete;

    // Cells of every group row (the query's group-row width).
    void setRowWidth(int32_t width) {
        rowWidth = width;
        nodes.setCells(width);
    }

    // The row of the group whose keys are keys[0] (first `group by` value) to keys[n - 1];
    // creates the nodes and the row on first sight. A text key the value owns is taken over
    // (its ownership bit cleared) when it starts a new node, else copied only then.
    dat* getGroup(dat* keys, int n);

    // The walk: opens the children of the root (or of the current group's node) in the cursor
    // of a level; advance gives the next child of a level, or null when it is exhausted.
    void openRoot(int level) { open(root, level); }
    void openChildren(int level) { open(*currentGroup, level); }
    rowgroup* advance(int level) {
        groupCursor& c = cursors[level];
        if (c.next == c.items.size()) return nullptr;
        // The groups are visited in key order, their nodes and rows in any: the node and row of a
        // group a few ahead are fetched into the caches.
        if (c.next + 8 < c.items.size()) {
            const char* ahead = reinterpret_cast<const char*>(c.items[c.next + 8]);
            __builtin_prefetch(ahead);
            __builtin_prefetch(ahead + 64);
        }
        return currentGroup = c.items[c.next++];
    }

    // A text value of a copy of the n bytes at s, alive as long as the machine; not owned.
    dat keptText(const char* s, size_t n) {
        dat d{};
        d.u.s = texts.copy(s, n);
        d.b = T_STRING;
        d.z = uint32_t(n);
        return d;
    }
    // Releases the texts of the current group's row, the row itself, and marks the group.
    void freeCurrentRow();
    // A new zero-filled row of grouped sorting, appended to the others.
    dat* addSortRow();
    // Sorts the rows of grouped sorting by their keys, from cell `firstKey` on, one comparer each.
    void sortRows(int firstKey, const std::vector<std::pair<int, int>>& keys);

    rowgroup* currentGroup = nullptr;  // the group last reached by GETGROUP or the walk
    dat* readBackRow = nullptr;        // the group row the group-phase loads read
    int32_t groupSortWidth = 0;        // sort keys plus result columns when grouping and sorting
    std::vector<dat> singleGroupRow;   // accumulators of an aggregate query without `group by`
    std::vector<dat*> groupSortRows;   // rows of grouped sorting; their texts are released with the machine

private:
    void open(rowgroup& node, int level);
    rowgroup* child(rowgroup& parent, dat& key);
    void releaseTexts(dat* row, int32_t width);

    int32_t rowWidth = 0;              // cells of a group row
    int levels = 0;                    // `group by` values of the query, once a row has been grouped
    rowgroup root;                     // the top of the tree; only `group by` fills it
    nodeStore nodes;                   // every node but the root
    groupIndex index;                  // every node by (parent, key)
    byteArena sortCells{true};         // the rows of grouped sorting, zero-filled
    textArena texts;                   // the texts keptText copied
    groupCursor cursors[groupIteratorSlots / 2]; // one per level of the walk
};
