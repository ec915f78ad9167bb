// A join condition of two or more comparisons linked by "and", matched against the joined
// file as one unit. Reserved by join analysis, described by code generation, filled by the machine.
#pragma once

#include <cstdint>
#include <vector>

#include "front/query.h"

struct andchain {
    std::vector<int> order;                   // indexes into the saved rows, sorted at run time
    std::vector<int> cmpClass;                // per key: comparison class (0 int-like, 1 float, 2 text)
    std::vector<int> relop;                   // per key: comparer index; the first is always equality
    std::vector<bool> negated;                // per key: the comparison is negated
    std::vector<int64_t> positions;           // row position of each saved row of the joined file
    std::vector<std::vector<datunion>> keys;  // per key: its value in each saved row; texts owned by the reader

    explicit andchain(int keyCount) : keys(size_t(keyCount)) {}
};
