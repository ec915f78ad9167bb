// The group tree of the grouping family: finding or making the group of a row, walking the
// groups in key order, freeing group rows, and the rows of grouped sorting.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <new>

#include "base/utils.h"
#include "files/filereader.h"
#include "values/intprefix.h"
#include "values/radixsort.h"
#include "vm/opsupport.h"
#include "vm/parsort.h"
#include "vm/vmachine.h"

using namespace ops;

namespace {

// The place of a child among its siblings in the walk, read once from the child so that sorting
// compares without reading the nodes: a null key first, then numbers by their payloads as signed
// 64-bit integers (a float by its bit pattern), then texts in byte order, by their first 8 bytes
// as an unsigned number (0 bytes after a shorter text), which only ties send to the texts.
walkKey walkKeyOf(const rowgroup& g, uint32_t number) {
    const dat& k = g.key;
    if (k.isnull()) return walkKey{0, number, groupKey::K_NULL};
    if (k.type() != T_STRING) return walkKey{uint64_t(k.u.i) ^ uint64_t(1) << 63, number, groupKey::K_NUMBER};
    unsigned char bytes[8] = {};
    memcpy(bytes, k.u.s, std::min<size_t>(k.z, 8));
    uint64_t prefix = 0;
    for (unsigned char b : bytes) prefix = prefix << 8 | b;
    return walkKey{prefix, number, groupKey::K_TEXT};
}

bool walkBefore(const walkKey& a, const walkKey& b) { return a.kind != b.kind ? a.kind < b.kind : a.order < b.order; }

// The walk's radix key is the kind above the 64 bits of `order`.
static_assert(groupKey::K_TEXT < 1u << radixHighBits);

} // namespace

void nodeStore::setCells(int32_t width, size_t extra) { layOut(sizeof(rowgroup) + size_t(std::max(width, 1)) * sizeof(dat) + extra); }

void nodeStore::layOut(size_t bytes) {
    entry = bytes;
    // 1 << 17 entries of 16 * m bytes fill m large pages exactly; wide rows take fewer a block.
    blockShift = 17;
    while (blockShift > 8 && (entry << blockShift) > (size_t(64) << 20)) --blockShift;
    blockMask = (size_t(1) << blockShift) - 1;
}

nodeStore::~nodeStore() {
    faults.stop();
    for (char* b : blocks) free(b);
    free(spare);
}

char* nodeStore::reserveBlock(bool first) const {
    const size_t bytes = entry << blockShift;
    auto* b = static_cast<char*>(termos::reserveLarge(bytes));
    if (b == nullptr) return nullptr;
    // The first large page stays in small pages: a query with a few groups touches a few of them.
    const size_t small = first ? std::min(bytes, termos::largePageBytes) : 0;
    termos::preferLargePages(b + small, bytes - small);
    return b;
}

void nodeStore::addBlock() {
    // A node's number is never noNode.
    if (count + blockMask >= noNode) throw std::bad_alloc();
    blocks.reserve(blocks.size() + 1);
    char* b = std::exchange(spare, nullptr);
    if (b == nullptr) b = reserveBlock(blocks.empty());
    if (b == nullptr) throw std::bad_alloc();
    blocks.push_back(b);
    // Pages are backed ahead from the last two large pages of the first block on, so that a
    // query of fewer groups never starts the thread.
    constexpr size_t page = termos::largePageBytes;
    const size_t bytes = entry << blockShift;
    const size_t from = blocks.size() > 1 ? 0 : bytes > 2 * page ? (bytes - 2 * page) & ~(page - 1) : bytes;
    faultFrom = reinterpret_cast<uintptr_t>(b + from);
}

// The nodes have reached the large page at p: the one after the next is backed now on the
// faults' thread, while the nodes fill this one and the next; near a block's end that page lies
// in the next block, reserved for it now. At most two large pages are backed before their time.
void nodeStore::faultAhead(const char* p) {
    constexpr size_t page = termos::largePageBytes;
    char* block = blocks.back();
    const size_t bytes = entry << blockShift;
    faultFrom = faults.ahead(p, block + bytes);
    const size_t want = (size_t(p - block) & ~(page - 1)) + 2 * page;
    if (want < bytes || want - bytes >= bytes) return;
    if (spare == nullptr) spare = reserveBlock(false);
    if (spare != nullptr) faults.ask(spare + (want - bytes), std::min(page, 2 * bytes - want));
}

void groupIndex::grow(nodeStore& nodes) {
    size_t size = std::max<size_t>(slots.size(), 64);
    while (2 * (nodes.size() + 1) > size) size *= 2;
    const int bits = std::countr_zero(size);
    std::vector<slot, termos::largeAllocator<slot>> old(size, slot{});
    old.swap(slots);
    shift = 64 - bits;
    const size_t mask = size - 1;
    const auto enter = [&](slot s, size_t i) {
        while (slots[i].tag != 0) i = (i + 1) & mask;
        slots[i] = s;
    };
    if (!old.empty() && bits < 32) {
        // The tag holds the hash's top 31 bits, all that choose a slot.
        for (const slot& s : old)
            if (s.tag != 0) enter(s, s.tag >> (32 - bits));
        return;
    }
    for (uint32_t number = 0; number < nodes.size(); ++number) {
        const rowgroup& g = nodes.at(number);
        const size_t hash = groupKey::of(g.parent, g.key).hash;
        enter(slot{tagOf(hash), number}, hash >> shift);
    }
}

groupData::~groupData() {
    for (dat& d : singleGroupRow) d.clear();
    for (dat* row : groupSortRows) releaseTexts(row, groupSortWidth);
    for (size_t i = 0; i < nodes.size(); ++i) releaseTexts(rowOf(nodes.at(uint32_t(i))), rowWidth);
}

void groupData::releaseTexts(dat* row, int32_t width) {
    for (int32_t i = 0; i < width; ++i) release(row[i]);
}

rowgroup* groupData::child(uint32_t& number, rowgroup& parent, const dat& key) {
    const groupKey k = groupKey::of(number, key);
    const uint32_t parentNumber = number;
    return index.findOrAdd(k, nodes, number, [&](uint32_t& made) {
        rowgroup& g = nodes.add(made);
        g.parent = parentNumber;
        g.sibling = parent.children;
        parent.children = made;
        char* room = nodes.shortTextOf(g);
        if (k.kindOf == groupKey::K_TEXT && room != nullptr && k.text.size() <= nodeStore::shortTextBytes) {
            memcpy(room, k.text.data(), k.text.size());
            g.key.u.s = room;
            g.key.b = T_STRING;
            g.key.z = uint32_t(k.text.size());
        } else if (k.kindOf == groupKey::K_TEXT) {
            g.key = keptText(k.text.data(), k.text.size());
        } else {
            g.key = key;
            // The canonical bits, so that the key reads back as the group's one value.
            if (key.type() == T_FLOAT) g.key.u.i = k.bits;
        }
        return &g;
    });
}

void groupData::prefetchAhead(const fileReader& f) {
    groupLookahead& a = ahead;
    // While the groups fit in the caches, looking ahead would only add work.
    if (nodes.size() < groupLookahead::fromNodes || !f.scoutFrom(a.scout)) return;
    // Slots and nodes are asked for eight lines at a time, so that their misses, and the walks
    // of the page tables most of them take, overlap instead of holding the processor in turn.
    const int64_t now = f.lineOfRow();
    if (a.scout.line <= now + groupLookahead::slotLines - groupLookahead::burst) {
        while (a.scout.line <= now + groupLookahead::slotLines) {
            const int64_t line = a.scout.line;
            const char *start = nullptr, *end = nullptr;
            const fileReader::scouted got = f.scoutField(a.scout, a.field, start, end);
            if (got == fileReader::scouted::incomplete) break;
            groupLookahead::entry& e = a.hashes[line & (groupLookahead::ring - 1)];
            e.line = got == fileReader::scouted::field ? line : -1;
            if (e.line < 0) continue;
            e.hash = hashAhead(start, end);
            index.prefetchSlot(e.hash);
        }
    }
    if (a.nodeLine > now + groupLookahead::nodeLines) return;
    // The nodes of the lines from nodeLines ahead, through the slots asked for by then.
    const int64_t last = now + groupLookahead::nodeLines + groupLookahead::burst;
    for (int64_t line = std::max(a.nodeLine, now + groupLookahead::nodeLines); line < last; ++line) {
        const groupLookahead::entry& e = a.hashes[line & (groupLookahead::ring - 1)];
        if (e.line != line) continue;
        const uint32_t number = index.likelyNode(e.hash);
        if (number == noNode) continue;
        const char* node = reinterpret_cast<const char*>(&nodes.at(number));
        termos::prefetch(node);
        termos::prefetch(node + 64);
    }
    a.nodeLine = last;
}

// The hash of the first-level key a field's text gives, loaded as the key's load reads it: an
// empty field is the null key.
size_t groupData::hashAhead(const char* start, const char* end) const {
    dat key{};
    int64_t v;
    if (start == end) {
        // the null key
    } else if (ahead.text) {
        key.u.s = const_cast<char*>(start);
        key.b = T_STRING;
        key.z = uint32_t(end - start);
    } else if (intField(start, end, v)) {
        key = intValue(v);
    }
    return groupKey::of(noNode, key).hash;
}

dat* groupData::getGroup(dat* keys, int n) {
    levels = n;
    // The keys of the first row tell whether the nodes need room for short texts.
    if (nodes.size() == 0 && std::any_of(keys, keys + n, [](const dat& k) { return k.type() == T_STRING; }))
        nodes.keepShortTexts();
    if (recent.size() != size_t(n)) recent.assign(size_t(n), noNode);
    rowgroup* g = &root;
    uint32_t number = noNode;
    for (int i = 0; i < n; ++i) {
        const dat& key = keys[i];
        // A text that stays put is the same key wherever it is met again: a field of a joined
        // row held in memory finds its node by its address, without reading the text, whether
        // or not the last row had it.
        addressedKey* slot = nullptr;
        if (key.type() == T_STRING && staysPut(key.u.s)) {
            const auto at = reinterpret_cast<uintptr_t>(key.u.s);
            slot = &byAddress[size_t((at ^ at >> 9 ^ number) & (addressedSlots - 1))];
            if (slot->text == key.u.s && slot->size == key.z && slot->parent == number) {
                number = slot->node;
                g = &nodes.at(number);
                recent[size_t(i)] = number;
                continue;
            }
        } else {
            // Rows come in runs of equal keys (a file in key order): the node the last row
            // reached is tried before the hash and the index.
            const uint32_t last = recent[size_t(i)];
            if (last != noNode && groupKey::holds(nodes.at(last), number, key)) {
                number = last;
                g = &nodes.at(last);
                continue;
            }
        }
        const uint32_t parent = number;
        g = child(number, *g, key);
        recent[size_t(i)] = number;
        if (slot != nullptr) *slot = addressedKey{key.u.s, key.z, parent, number};
    }
    currentGroup = g;
    return rowOf(*g);
}

bool groupData::staysPut(const char* text) const {
    for (const auto& [from, to] : lasting)
        if (text >= from && text < to) return true;
    return false;
}

void groupData::openRoot(int level) {
    spare = index.release();
    // With one level the walk sorts every node at once: what its sort leaves of the index's
    // memory is given back before the walk's items are made, so the walk holds no more than before.
    const size_t have = spare.size() * sizeof(spare[0]), need = nodes.size() * sizeof(walkKey);
    if (levels == 1 && have > need) termos::givePagesBack(reinterpret_cast<char*>(spare.data()) + need, have - need);
    open(root, level);
}

void groupData::open(rowgroup& node, int level) {
    groupCursor& c = cursors[level];
    c.items.clear();
    c.next = 0;
    if (&node == &root && levels == 1) {
        // One level: every node is a child of the root, and the nodes are read in the order
        // they were made, one after another, instead of down the chain of siblings.
        c.items.reserve(nodes.size());
        for (size_t i = 0; i < nodes.size(); ++i) c.items.push_back(walkKeyOf(nodes.at(uint32_t(i)), uint32_t(i)));
    } else {
        for (uint32_t i = node.children; i != noNode; i = nodes.at(i).sibling) c.items.push_back(walkKeyOf(nodes.at(i), i));
    }
    if (c.items.size() < 256) std::sort(c.items.begin(), c.items.end(), walkBefore);
    else {
        // The index is given back before the walk: its memory, every page of it already touched,
        // holds at least two slots of 8 bytes a node, room for a walk item of 16 bytes a node.
        walkKey* room = reinterpret_cast<walkKey*>(spare.data());
        const size_t have = spare.size() * sizeof(spare[0]), need = c.items.size() * sizeof(walkKey);
        if (have < need) {
            scratch.resize(c.items.size());
            room = scratch.data();
        }
        const auto digit = [](const walkKey& w, int pass) { return radixDigit(w.order, w.kind, pass); };
        radixSortItems(c.items.data(), c.items.size(), room, digit);
    }
    // Texts whose first 8 bytes tie, in the order of their whole bytes.
    const auto text = [&](const walkKey& w) {
        const dat& k = nodes.at(w.node).key;
        return std::string_view(k.u.s, k.z);
    };
    for (auto run = c.items.begin(); run != c.items.end();) {
        auto end = run + 1;
        while (end != c.items.end() && end->kind == run->kind && end->order == run->order) ++end;
        if (run->kind == groupKey::K_TEXT && end - run > 1)
            std::sort(run, end, [&](const walkKey& a, const walkKey& b) { return text(a) < text(b); });
        run = end;
    }
}

void groupData::freeCurrentRow() {
    dat* row = rowOf(*currentGroup);
    releaseTexts(row, rowWidth);
    memset(static_cast<void*>(row), 0, size_t(std::max(rowWidth, 1)) * sizeof(dat));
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
