// The machine state of the join family, owned by the machine as vmachine::joins: for one run,
// the sorted indexes and and-chains of every joined file, the stack of join sets that probes
// fill and combine, and where the traversal of each join level stands. Its handlers are in
// ops_join.inc, the work behind them in ops_join.cpp.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "base/dat.h"
#include "files/andchain.h"
#include "files/valpos.h"
#include "platform/pages.h"
#include "query/opcode.h"
#include "values/comparers.h"
#include "values/textarena.h"
#include "values/valueset.h"

class fileReader;
struct joinPlan;

// The runs of equal keys of a sequence, found by their key in one hash lookup instead of a
// binary search: an equality probe costs one hash of the probe, whatever the size of the index.
// Either made from a sorted sequence on the first equality probe (so indexes searched only by
// "<" or ">" never pay for it), or grown group by group as the keys of an index arrive.
class equalRuns {
public:
    using run = std::pair<size_t, size_t>; // [first, last) in the sequence
    static constexpr uint32_t none = UINT32_MAX; // the group of a key that matches nothing (a NaN)

    bool ready() const { return made; }
    // keyAt(i) is the key of sorted entry i of the `count` that can match.
    template <class KeyAt>
    void make(size_t count, int cls, KeyAt keyAt);
    // The run of the entries equal to `key` (not a NaN); empty when there is none. `length` is
    // a text key's length when known, else -1.
    run find(datunion key, int cls, int64_t length = -1) const;

    // The group of `key`, a new one when no equal key came before; groups count from 0. A text
    // key is kept where it is when `lasting` (its text stays put for the life of the runs), else
    // copied into `store` the first time it comes.
    uint32_t group(datunion key, int cls, bool lasting, textArena& store, int64_t length = -1);
    // group() for a key that packs into `number` (ops_join.cpp: numberOf), and the fetch into the
    // caches of where that lookup will read.
    uint32_t numberGroup(int64_t number) { return id(number); }
    void prefetchNumber(int64_t number) const { numbers.prefetch(number); }
    size_t groups() const { return runs.size(); }
    // Sets where group g's entries lie, once they are placed one group after another.
    void place(uint32_t g, run where) {
        assert(!packed && g < runs.size());
        runs[g] = where;
    }
    // Every run is placed: from now on the runs are only found.
    void done();

private:
    uint32_t id(int64_t number);
    uint32_t id(std::string_view text, textArena* store); // store: where a new text is copied; null keeps it
    // What a key's slot in the tables holds: its group while the runs are made; once they are done,
    // when every run ends within 32 bits (packed), the run itself, first in the high half and last
    // in the low, so that a probe reads one slot of a table, not a slot and then a run elsewhere.
    static uint64_t packedRun(run r) { return uint64_t(r.first) << 32 | r.second; }
    run runOf(uint64_t slot) const {
        if (packed) return run{slot >> 32, uint32_t(slot)};
        assert(slot < runs.size());
        return runs[slot];
    }

    bool made = false;
    bool packed = false;                                            // the slots hold runs, not groups
    absl::flat_hash_map<int64_t, uint64_t> numbers;                // keys that pack into a number (ops_join.cpp: numberOf)
    absl::flat_hash_map<std::string_view, uint64_t, textHash> texts; // the longer texts
    std::vector<run> runs;                                          // by group; dropped once packed
};

// One join index of a joined file: the values of one join comparison and the rows they came from.
// An index that only "=" probes is grouped by value as its rows are scanned, without a sort:
// it keeps the rows' positions, those of equal values together and in file order.
struct joinIndex {
    std::vector<valpos> entries; // in file order while scanned; then by value, ties in file order
    int cls = 0;                 // comparison class of the values
    size_t comparable = 0;       // sorted entries that can match: all but a float index's NaNs, which sort last
    equalRuns runs;              // its equal values, for "=" probes
    bool grouped = false;        // probed by "=" alone: grouped as scanned, never sorted
    bool counted = false;        // sorted: the positions were 0, 1, 2, ... in file order (a file held in memory)
    template <class T>
    using rows = std::vector<T, termos::largeAllocator<T>>; // one element per row of the file
    rows<uint32_t> groupOf;      // grouped, while scanned: each row's group (equalRuns::none for a NaN)
    struct pendingKey {
        int64_t number;          // the key, packed into a number
        size_t row;              // its place in groupOf
    };
    std::vector<pendingKey> pending; // grouped, while scanned: the last rows' keys, looked up together
    rows<int64_t> scannedPos;    // grouped, while scanned: each row's position, unless the
                                 // positions count 0, 1, 2, ... (a file held in memory)
    // Grouped, once scanned: the rows' positions, group after group; in 32 bits when they all fit.
    rows<uint32_t> narrow;
    rows<int64_t> wide;
};

// An and-chain of a joined file with its values.
struct joinChain {
    andchain chain;              // as compiled, filled during the scan of the file
    size_t comparable = 0;       // entries of the sorted order that can match: all but NaN first keys, last
    equalRuns runs;              // its equal first keys, for chains searched by "="
    std::vector<std::vector<datunion>> laterKeys; // once sorted: the values of comparisons 1, 2, ... in the sorted order
};

// Row positions of a joined file, ascending, each once, as join sets and their traversal read
// them: in 64 bits, or in 32 where the positions of a grouped index all fit (its runs then take
// half the memory). The one form of both widths.
class positionRun {
public:
    positionRun() = default;
    positionRun(const int64_t* first, size_t count) : at(first), count(count) {}
    positionRun(const uint32_t* first, size_t count) : at(first), count(count), narrow(true) {}

    size_t size() const { return count; }
    int64_t operator[](size_t i) const {
        assert(i < count);
        return narrow ? int64_t(static_cast<const uint32_t*>(at)[i]) : static_cast<const int64_t*>(at)[i];
    }
    bool isNarrow() const { return narrow; }
    // The positions of a run in 64 bits.
    const int64_t* wide() const {
        assert(!narrow);
        return static_cast<const int64_t*>(at);
    }

private:
    const void* at = nullptr; // the first position
    size_t count = 0;         // positions in the run
    bool narrow = false;      // 32-bit positions; else 64-bit
};

// The rows of a joined file that match.
struct joinSet {
    positionRun run;           // the positions: a run of a grouped index, or `list`
    std::vector<int64_t> list; // the positions when the set is not a run of an index

    void useList() { run = positionRun(list.data(), list.size()); }
};

// Where the traversal of one join level stands in its set.
struct joinCursor {
    positionRun run;           // the set's positions
    size_t next = 0;           // the next one's index: the positions handed out since the start
};

// How a probe's value relates to the values of the rows it matches.
enum joinRelation : int {
    J_EQUAL,   // equal to the probe
    J_LESS,    // less than the probe (or equal, with the or-equal flag)
    J_GREATER, // greater than the probe (or equal, with the or-equal flag)
};

// A comparison of an and-chain after its first, set up for one probe.
struct laterComparison {
    const datunion* keys;    // the joined file's values, by entry
    boolComparer holds;      // the comparer of its operator and class
    datunion probe;          // the probe's value
    bool floats;             // the values are floats, where a NaN holds against nothing
    bool negated;            // the comparison is negated
    bool probeNaN;           // the probe is a NaN
};

// How two join sets combine.
enum joinCombination : int { J_AND, J_OR, J_XOR };

struct joinData {
    struct joinedFile {
        std::vector<joinIndex> indexes;
        std::vector<joinChain> chains;
    };
    std::vector<joinedFile> files;   // by file number; the first file has none
    std::vector<joinSet> sets;       // the join set stack: the bottom `depth` sets are in use
    size_t depth = 0;
    std::vector<joinCursor> cursors; // per join level, from 0 for the first joined file
    std::vector<int64_t> scratch;    // the result of a combination, before it replaces its operands
    std::vector<datunion> probeKeys; // the probes of an and-chain, as its comparisons take them
    std::vector<uint32_t> picked;    // the entries of an and-chain that a range probe matched
    std::vector<laterComparison> later; // the later comparisons of the and-chain probed
    std::vector<uint64_t> bits;      // one bit per row of a joined file, all zero between probes
    textArena texts;                 // the text keys that cannot point into their file

    // Sizes the indexes and chains of the plans; the first of `fileCount` files joins none.
    // The program's probes tell which indexes "=" alone searches.
    void setUp(const std::vector<joinPlan>& plans, size_t fileCount, const std::vector<opcode>& program);

    // Scanning a joined file: `values` are the values of its current row for its indexes 0,
    // 1, ..., or for the comparisons of one of its chains; they give up their texts.
    void saveValues(const fileReader& f, dat* values, int count);
    void saveChain(const fileReader& f, int chainNo, dat* values);
    void sortIndex(int file, int index);
    void sortChain(int file, int chainNo);
    size_t chainKeys(int file, int chainNo) const { return files[size_t(file)].chains[size_t(chainNo)].chain.keys.size(); }

    // Probes push a new set of the rows whose values relate to the probe; a NaN matches none.
    void probe(int file, int index, const dat& value, joinRelation relation, bool orEqual);
    void probeChain(int file, int chainNo, const dat* values, joinRelation relation, bool orEqual);
    // Replaces the two topmost sets by their intersection, union or symmetric difference.
    void combine(joinCombination how);

    // Starts traversing the topmost set at a join level; a left join's empty set gives the
    // empty row (position -1).
    void start(size_t level, bool left);
    // The next row position of a level's set; false when it is exhausted.
    bool next(size_t level, int64_t& position) {
        joinCursor& c = cursors[level];
        if (c.next == c.run.size()) return false;
        position = c.run[c.next++];
        return true;
    }
    // Where a level's traversal stands.
    const joinCursor& cursor(size_t level) const { return cursors[level]; }
    // Drops the topmost set, the exhausted set of the innermost level traversed.
    void pop() { --depth; }

private:
    joinSet& push();
    // The entries of sorted places [lo, hi) of a chain of two int or float comparisons that pass
    // the second, into `picked`; false for any other chain.
    bool pickSimple(const joinChain& jc, size_t lo, size_t hi);
    void groupValue(joinIndex& ix, const fileReader& f, dat& value);
    void lookUpPending(joinIndex& ix);
    void placeGroups(joinIndex& ix);
};
