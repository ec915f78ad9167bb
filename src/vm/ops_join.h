// The machine state of the join family, owned by the machine as vmachine::joins: for one run,
// the sorted indexes and and-chains of every joined file, the stack of join sets that probes
// fill and combine, and where the traversal of each join level stands. Its handlers are in
// ops_join.inc, the work behind them in ops_join.cpp.
#pragma once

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
#include "values/textarena.h"

class fileReader;
struct joinPlan;

// The runs of equal keys of a sorted sequence, found by their key in one hash lookup instead of
// a binary search: an equality probe costs one hash of the probe, whatever the size of the index.
// Made on the first equality probe, so indexes searched only by "<" or ">" never pay for it.
class equalRuns {
public:
    using run = std::pair<size_t, size_t>; // [first, last) in the sorted sequence

    bool ready() const { return made; }
    // keyAt(i) is the key of sorted entry i of the `count` that can match.
    template <class KeyAt>
    void make(size_t count, int cls, KeyAt keyAt);
    // The run of the entries equal to `key` (not a NaN); empty when there is none.
    run find(datunion key, int cls) const;

private:
    bool made = false;
    absl::flat_hash_map<int64_t, run> numbers;         // keys that pack into a number (ops_join.cpp: numberOf)
    absl::flat_hash_map<std::string_view, run> texts;  // the longer texts
};

// One join index of a joined file: the values of one join comparison and the rows they came from.
struct joinIndex {
    std::vector<valpos> entries; // in file order while scanned; then by value, ties in file order
    int cls = 0;                 // comparison class of the values
    size_t comparable = 0;       // sorted entries that can match: all but a float index's NaNs, which sort last
    equalRuns runs;              // its equal values, for "=" probes
};

// An and-chain of a joined file with its values.
struct joinChain {
    andchain chain;              // as compiled, filled during the scan of the file
    size_t comparable = 0;       // entries of the sorted order that can match: all but NaN first keys, last
    equalRuns runs;              // its equal first keys, for chains searched by "="
};

// The rows of a joined file that match: their positions, ascending, each once.
struct joinSet {
    bool isRun = false;               // the rows of one equal run of an index
    const valpos* runFirst = nullptr; // the run: its entries tie on the value, so their positions ascend
    const valpos* runLast = nullptr;
    std::vector<int64_t> list;        // otherwise the positions themselves

    bool empty() const { return isRun ? runFirst == runLast : list.empty(); }
};

// Where the traversal of one join level stands in its set: a run or a list, never both.
struct joinCursor {
    const valpos* run = nullptr;      // the next entry of a run, and its end
    const valpos* runEnd = nullptr;
    const int64_t* at = nullptr;      // the next position of a list, and its end
    const int64_t* end = nullptr;
};

// How a probe's value relates to the values of the rows it matches.
enum joinRelation : int {
    J_EQUAL,   // equal to the probe
    J_LESS,    // less than the probe (or equal, with the or-equal flag)
    J_GREATER, // greater than the probe (or equal, with the or-equal flag)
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
    textArena texts;                 // the text keys that cannot point into their file

    // Sizes the indexes and chains of the plans; the first of `fileCount` files joins none.
    void setUp(const std::vector<joinPlan>& plans, size_t fileCount);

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
        if (c.run != c.runEnd) {
            position = c.run++->pos;
            return true;
        }
        if (c.at != c.end) {
            position = *c.at++;
            return true;
        }
        return false;
    }
    // Drops the topmost set, the exhausted set of the innermost level traversed.
    void pop() { --depth; }

private:
    joinSet& push();
};
