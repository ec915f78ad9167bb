// The machine state of the grouping family (GROUP BY and aggregates), owned by the machine as
// vmachine::groups: the group tree with its index, the walk over the groups, the rows of grouped
// sorting and the accumulator row of an aggregate query without `group by`. Its handlers are in
// ops_group.inc; work too large for a handler is in ops_group.cpp.
#pragma once

#include <cassert>
#include <cmath>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "base/dat.h"
#include "files/bufreader.h"
#include "platform/pages.h"
#include "platform/prefetch.h"
#include "platform/worker.h"
#include "query/opcode.h"
#include "values/comparers.h"
#include "values/textarena.h"
#include "values/valueset.h"

class fileReader;

// The number of no node: the parent of the nodes of the first level, the end of a list.
inline constexpr uint32_t noNode = UINT32_MAX;

// One node of the group tree. Level k of the tree holds the values of the k-th `group by`
// expression; the nodes of the last level are the groups, each with its row of accumulators
// in the cells that follow it (nodeStore). Nodes name each other by their numbers.
struct rowgroup {
    dat key{};                  // this level's value, canonical; a text key's bytes belong to the tree, not to the value
    uint32_t parent = noNode;   // the node one level up; noNode on the first level
    uint32_t children = noNode; // inner node: its first child, in no order
    uint32_t sibling = noNode;  // the next child of the same parent
    int32_t firstSet = 0;       // a group: its number among the groups whose distinct values outgrew their small sets, from 1 (ops_sets.h)
};
static_assert(sizeof(rowgroup) == 32, "a node and its cells stay 16-byte aligned");

// The key of a lookup: a value as the group tree compares it, and its hash. Keys are canonical:
// a float's, so that -0.0 and 0.0 are one group and every NaN is one group; a text's, the bytes
// comparisons read (comparedText).
struct groupKey {
    enum kind : uint8_t { K_NULL, K_NUMBER, K_TEXT };
    uint32_t parent;         // the node whose children are searched
    uint8_t kindOf;          // null, int-like payload, or text
    uint8_t type;            // the data type code of the value
    int64_t bits;            // a number's payload (canonical for floats)
    std::string_view text;   // a text's bytes before its first NUL
    size_t hash;             // of parent and key

    static groupKey of(uint32_t parent, const dat& v) {
        groupKey k{parent, K_NULL, uint8_t(v.type()), 0, {}, 0};
        switch (v.type()) {
        case T_NULL:
            break;
        case T_STRING: {
            k.kindOf = K_TEXT;
            size_t n = v.z;
            bool nul = false;
            k.hash = hashText(parent, v.u.s, n, nul);
            if (nul) { // seldom: a NUL within the value's length ends the text early
                n = comparedText(v.u.s).size();
                k.hash = hashText(parent, v.u.s, n, nul);
            }
            k.text = std::string_view(v.u.s, n);
            return k;
        }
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
        k.hash = mix(uint64_t(parent) << 8 ^ k.kindOf ^ 0x2d358dccaa6c78a5, uint64_t(k.bits) ^ 0x9e3779b97f4a7c15);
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
    // Nonzero when a byte of v (of its low 4 bytes: zeroBytes4) is 0.
    static uint64_t zeroBytes(uint64_t v) { return (v - 0x0101010101010101) & ~v & 0x8080808080808080; }
    static uint64_t zeroBytes4(uint64_t v) { return (v - 0x01010101) & ~v & 0x80808080; }
    // Group keys are mostly short: up to 16 bytes take two loads and one multiplication. The
    // loads read every byte, and so tell on the way whether one of them is a NUL (`nul`).
    static size_t hashText(uint32_t parent, const char* s, size_t n, bool& nul) {
        uint64_t seed = mix(uint64_t(parent) ^ 0xa0761d6478bd642f, n ^ 0xe7037ed1a0b428db);
        uint64_t a = 0, b = 0, zeros = 0;
        if (n > 16) {
            const char* end = s + n;
            for (; end - s > 16; s += 16) {
                const uint64_t x = load8(s), y = load8(s + 8);
                zeros |= zeroBytes(x) | zeroBytes(y);
                seed = mix(x ^ 0x8ebc6af09c88c6e3, y ^ seed);
            }
            a = load8(end - 16); // the last 16 bytes, overlapping what the loop took
            b = load8(end - 8);
            zeros |= zeroBytes(a) | zeroBytes(b);
        } else if (n >= 8) {
            a = load8(s);
            b = load8(s + n - 8);
            zeros = zeroBytes(a) | zeroBytes(b);
        } else if (n >= 4) {
            a = load4(s);
            b = load4(s + n - 4);
            zeros = zeroBytes4(a) | zeroBytes4(b);
        } else if (n > 0) {
            a = uint64_t(uint8_t(s[0])) << 16 | uint64_t(uint8_t(s[n / 2])) << 8 | uint8_t(s[n - 1]);
            zeros = s[0] == 0 || s[n / 2] == 0 || s[n - 1] == 0; // every byte of 1 to 3
        }
        nul = zeros != 0;
        return mix(a ^ 0x589965cc75374cc3, b ^ seed);
    }
    // The one bit pattern every NaN key is stored as.
    static constexpr int64_t canonicalNaN = 0x7ff8000000000000;

    // Whether node g, a child of `parent`, holds the value v, as matches() tells for v's key; a
    // float is never taken for its node here (its canonical bits are not at hand), nor a text
    // holding a NUL (g's key holds none, so their bytes differ).
    static bool holds(const rowgroup& g, uint32_t parent, const dat& v) {
        if (g.parent != parent) return false;
        const dat& x = g.key;
        switch (v.type()) {
        case T_NULL: return x.isnull();
        case T_STRING: return x.type() == T_STRING && x.z == v.z && sameBytes(x.u.s, v.u.s, v.z);
        case T_FLOAT: return false;
        default: return x.type() == v.type() && x.u.i == v.u.i;
        }
    }
    // True when node g holds this key under the same parent; g's key is stored canonical.
    bool matches(const rowgroup& g) const {
        if (g.parent != parent) return false;
        const dat& x = g.key;
        switch (kindOf) {
        case K_NULL: return x.isnull();
        case K_TEXT:
            return x.type() == T_STRING && x.z == text.size() && sameBytes(x.u.s, text.data(), text.size());
        default: return x.type() == type && x.u.i == bits;
        }
    }
};

// The nodes of the group tree at fixed addresses, numbered from 0 in the order they were made,
// allocated a block at a time. Each node is followed by the cells of its group row, so that a
// group's node and row are read together; a node of an upper level leaves them unused (null).
// A block is a whole number of large pages, of which only those reached are ever touched.
class nodeStore {
public:
    nodeStore() = default;
    ~nodeStore();
    nodeStore(const nodeStore&) = delete;
    nodeStore& operator=(const nodeStore&) = delete;

    // Cells and then further bytes (a multiple of 16) after each node; set before the first
    // node is made.
    void setCells(int32_t width, size_t extra);
    // Room for a short text key after all that, in every node; asked before the first node is made.
    void keepShortTexts() {
        if (shortTextAt != 0) return;
        shortTextAt = entry;
        layOut(entry + shortTextBytes);
    }
    static constexpr size_t shortTextBytes = 16;
    // A new node with null cells, and its number.
    rowgroup& add(uint32_t& number) {
        if ((count & blockMask) == 0) addBlock();
        number = uint32_t(count);
        char* p = blocks.back() + (count++ & blockMask) * entry;
        if (reinterpret_cast<uintptr_t>(p) >= faultFrom) faultAhead(p);
        memset(p, 0, entry);
        return *::new (p) rowgroup{};
    }
    rowgroup& at(uint32_t number) {
        assert(number < count);
        return *reinterpret_cast<rowgroup*>(blocks[number >> blockShift] + (number & blockMask) * entry);
    }
    // The cells that follow a node.
    static dat* cellsOf(rowgroup& g) { return reinterpret_cast<dat*>(reinterpret_cast<char*>(&g) + sizeof(rowgroup)); }
    // The room of node g for a text key of up to shortTextBytes, read with the node instead of
    // from afar; null when the nodes have none.
    char* shortTextOf(rowgroup& g) const { return shortTextAt == 0 ? nullptr : reinterpret_cast<char*>(&g) + shortTextAt; }
    size_t size() const { return count; }

private:
    void layOut(size_t bytes);
    void addBlock();
    char* reserveBlock(bool first) const;
    void faultAhead(const char* p);
    std::vector<char*> blocks; // 1 << blockShift entries each, from termos::reserveLarge
    char* spare = nullptr;     // the next block, reserved early for its first pages to be backed ahead
    uintptr_t faultFrom = UINTPTR_MAX; // a node made from here on in the last block asks for pages ahead
    termos::prefaulter faults; // backs the pages of the nodes to come, from near the first block's end on
    size_t entry = sizeof(rowgroup) + sizeof(dat); // bytes of a node and what follows it, a multiple of 16
    int blockShift = 17;                           // log2 of the entries of a block
    size_t blockMask = (size_t(1) << 17) - 1;      // entries of a block, less 1
    size_t shortTextAt = 0;                        // where a node's room for a short text key starts; 0 for none
    size_t count = 0;
};

// The index of every node of the tree by (parent, key): open addressing with linear probing,
// never more than half full. A slot holds the node's number and the top bits of its hash,
// which also choose the slot, so that a lookup reads only nodes whose hash may match (one
// node, nearly always) and growth moves the slots without reading a node.
class groupIndex {
public:
    // The node that holds key k and its number, or the one make() returns, entered under k.
    template <class Make>
    rowgroup* findOrAdd(const groupKey& k, nodeStore& nodes, uint32_t& number, Make make) {
        if (2 * (nodes.size() + 1) > slots.size()) grow(nodes);
        assert(2 * (nodes.size() + 1) <= slots.size());
        const size_t mask = slots.size() - 1;
        const uint32_t tag = tagOf(k.hash);
        for (size_t i = k.hash >> shift;; i = (i + 1) & mask) {
            slot& s = slots[i];
            if (s.tag == 0) {
                rowgroup* g = make(number);
                s = slot{tag, number};
                return g;
            }
            if (s.tag == tag) {
                rowgroup& g = nodes.at(s.node);
                if (k.matches(g)) {
                    number = s.node;
                    return &g;
                }
            }
        }
    }
    // Empties the index and hands over its slots' memory; a later lookup enters every node again.
    auto release() {
        shift = 64;
        return std::exchange(slots, decltype(slots)());
    }

    // Fetches into the caches the slot where the search for a key of this hash starts.
    void prefetchSlot(size_t hash) const {
        if (!slots.empty()) termos::prefetch(&slots[hash >> shift]);
    }
    // The node of the first slot on the search for this hash whose tag matches, keys not
    // compared: where a lookup of a key of this hash nearly always ends; noNode when none.
    uint32_t likelyNode(size_t hash) const {
        if (slots.empty()) return noNode;
        const size_t mask = slots.size() - 1;
        const uint32_t tag = tagOf(hash);
        for (size_t i = hash >> shift, probes = 0; probes < 8; i = (i + 1) & mask, ++probes) {
            if (slots[i].tag == tag) return slots[i].node;
            if (slots[i].tag == 0) break;
        }
        return noNode;
    }

private:
    struct slot {
        uint32_t tag = 0;  // 0: empty; else the top 32 bits of the node's hash, the lowest set
        uint32_t node = 0; // the node's number
    };
    static uint32_t tagOf(size_t hash) { return uint32_t(hash >> 32) | 1u; }

    // Room for one more node than the store holds, every node entered.
    void grow(nodeStore& nodes);

    std::vector<slot, termos::largeAllocator<slot>> slots;
    int shift = 64; // a hash's slot is hash >> shift
};

// The first `group by` key of the rows a few lines ahead in a file read in order, hashed from
// the fields the reader's scout finds (fileReader::scoutField) while the machine groups the
// current row, so that the index slot and then the node of each of those rows are already in the
// caches when its lookup comes. Nothing read here decides anything: a line guessed wrong only
// leaves its row to be found without the head start.
struct groupLookahead {
    static constexpr int64_t burst = 8;      // lines whose slots, or nodes, are asked for at once
    static constexpr int64_t slotLines = 32; // lines ahead up to which slots are fetched
    static constexpr int64_t nodeLines = 8;  // lines ahead from which nodes are fetched
    static constexpr int64_t ring = 64;      // hashes kept, by line number modulo ring
    static constexpr size_t fromNodes = 32768; // looked ahead once the tree has this many nodes
    int field = -1;                          // the key's field in the first file; -1: no look-ahead
    bool text = false;                       // the key is the field's text; else its integer
    bool decided = false;                    // field and text are set, at the first row grouped
    lineScout scout;                         // the next line to hash
    int64_t nodeLine = 0;                    // the first line whose node is still to be fetched
    struct entry {
        int64_t line = -1;
        size_t hash = 0;
    };
    entry hashes[ring]; // by line number modulo ring
};

// The children of one node in the order of their keys, and how far the walk has gone through them.
struct walkKey {
    uint64_t order;    // a number's payload with the sign bit flipped, or a text's first 8 bytes big-endian
    uint32_t node;     // the child's number
    uint32_t kind;     // groupKey::kind: nulls, then numbers, then texts
};
struct groupCursor {
    std::vector<walkKey, termos::largeAllocator<walkKey>> items; // sorted when the level is opened
    size_t next = 0;                                             // the index of the next child to visit
};

class groupData {
public:
    groupData() = default;
    ~groupData();
    groupData(const groupData&) = delete;
    groupData& operator=(const groupData&) = delete;

    // Cells of every group row (the query's group-row width), and the small sets of a group's
    // distinct aggregates.
    void setRowWidth(int32_t width, int smallSets) {
        rowWidth = width;
        nodes.setCells(width, size_t(smallSets) * sizeof(smallNumberSet));
    }

    // Looks ahead at field `field` of the first file (an integer, or a text), or not at all
    // (a negative field), from the next row grouped on.
    void lookAheadAt(int field, bool text) {
        ahead.decided = true;
        ahead.field = field;
        ahead.text = text;
    }
    bool lookAheadDecided() const { return ahead.decided; }
    bool looksAhead() const { return ahead.field >= 0; }
    // While `f`, the first file, is at its current row: the keys of the rows a few lines on
    // are hashed, their slots and nodes fetched.
    void prefetchAhead(const fileReader& f);

    // The texts from `from` up to `to` stay in place, unchanged, while the machine runs (a file's
    // rows held in memory): a text key there is known by its address and length.
    void keepsTextsIn(const char* from, const char* to) {
        lasting.emplace_back(from, to);
        if (byAddress == nullptr) byAddress = std::make_unique<addressedKey[]>(addressedSlots);
    }

    // The row of the group whose keys are keys[0] (first `group by` value) to keys[n - 1];
    // creates the nodes and the row on first sight. A text key is copied when it starts a new
    // node; the value keeps its text.
    dat* getGroup(dat* keys, int n);

    // The walk: opens the children of the root (or of the current group's node) in the cursor
    // of a level; advance gives the next child of a level, or null when it is exhausted. The
    // walk comes after the last row is grouped: the index is given back when it starts.
    void openRoot(int level);
    void openChildren(int level) { open(*currentGroup, level); }
    rowgroup* advance(int level) {
        groupCursor& c = cursors[level];
        if (c.next == c.items.size()) return nullptr;
        // The groups are visited in key order, their nodes and rows in any: the nodes and rows
        // of the groups ahead, and the texts their rows point to, are fetched ahead.
        termos::fetchAhead(
            c.next, c.items.size(),
            [&](size_t i) {
                const char* node = reinterpret_cast<const char*>(&nodes.at(c.items[i].node));
                termos::prefetch(node);
                termos::prefetch(node + 64);
            },
            [&](size_t i) {
                const dat* row = rowOf(nodes.at(c.items[i].node));
                for (int32_t k = 0; k < rowWidth; ++k)
                    if (row[k].type() == T_STRING) termos::prefetch(row[k].u.s);
            });
        return currentGroup = &nodes.at(c.items[c.next++].node);
    }
    // The row of a group.
    static dat* rowOf(rowgroup& g) { return nodeStore::cellsOf(g); }
    // The small sets of a group's distinct aggregates, after its row; empty when made.
    smallNumberSet* smallSetsOf(rowgroup& g) const {
        return reinterpret_cast<smallNumberSet*>(rowOf(g) + std::max(rowWidth, 1));
    }

    // A text value of a copy of the n bytes at s, alive as long as the machine; not owned.
    dat keptText(const char* s, size_t n) {
        dat d{};
        d.u.s = texts.copy(s, n);
        d.b = T_STRING;
        d.z = uint32_t(n);
        return d;
    }
    // A text value of the n bytes at s for the current group's row, alive as long as the machine;
    // not owned. Bytes equal to a text key of the group (a `group by` column selected as it is)
    // are that key's, kept already; others are copied.
    dat groupText(const char* s, size_t n) {
        for (const rowgroup* g = currentGroup; g != nullptr && g != &root; g = g->parent == noNode ? nullptr : &nodes.at(g->parent)) {
            const dat& k = g->key;
            if (k.type() == T_STRING && k.z == n && memcmp(k.u.s, s, n) == 0) {
                dat d = k;
                d.b = T_STRING;
                return d;
            }
        }
        return keptText(s, n);
    }
    // Releases the texts of the current group's row and clears it: a new row if the group is
    // reached again.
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
    size_t hashAhead(const char* start, const char* end) const;
    void open(rowgroup& node, int level);
    rowgroup* child(uint32_t& number, rowgroup& parent, const dat& key);
    bool staysPut(const char* text) const;
    void releaseTexts(dat* row, int32_t width);

    int32_t rowWidth = 0;              // cells of a group row
    int levels = 0;                    // `group by` values of the query, once a row has been grouped
    rowgroup root;                     // the top of the tree, number noNode; only `group by` fills it
    nodeStore nodes;                   // every node but the root
    groupIndex index;                  // every node by (parent, key)
    groupLookahead ahead;              // the rows ahead whose lookups are prepared
    std::vector<uint32_t> recent;      // by level: the node the last row grouped reached
    std::vector<std::pair<const char*, const char*>> lasting; // where texts stay put (keepsTextsIn)
    // The nodes of text keys that lie where texts stay put, by the text's address, length and
    // parent: a few hundred, those last reached.
    struct addressedKey {
        const char* text = nullptr;
        uint32_t size = 0;
        uint32_t parent = noNode;
        uint32_t node = noNode;
    };
    static constexpr size_t addressedSlots = 256;
    std::unique_ptr<addressedKey[]> byAddress;
    byteArena sortCells{true};         // the rows of grouped sorting, zero-filled
    textArena texts;                   // the texts keptText copied and the text keys of the nodes
    decltype(groupIndex().release()) spare; // the given-back index's memory, every page touched: the walk's sorting space if large enough
    std::vector<walkKey, termos::largeAllocator<walkKey>> scratch; // the walk's sorting space otherwise
    groupCursor cursors[groupIteratorSlots / 2]; // one per level of the walk
};
