// A join condition of two or more comparisons linked by "and", matched against the joined
// file as one unit. Reserved by join analysis and described by code generation in the query's
// join plan; the machine fills a copy of it with the joined file's values for one run.
#pragma once

#include <cstdint>
#include <vector>

#include "base/dat.h"

struct andchain {
    std::vector<uint32_t> order;              // entry numbers, sorted by the first key at run time
    std::vector<int> cmpClass;                // per key: comparison class (0 int-like, 1 float, 2 text)
    std::vector<int> relop;                   // per key: comparer index; the first is always equality
    std::vector<bool> negated;                // per key: the comparison is negated
    std::vector<int64_t> positions;           // per entry: row position of the saved row of the joined file
    std::vector<std::vector<datunion>> keys;  // per key: its value in each saved row

    explicit andchain(int keyCount) : keys(size_t(keyCount)) {}
};
