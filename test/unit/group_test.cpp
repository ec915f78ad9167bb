// Grouped queries with more groups than the parallel sort's threshold, so that the walk over
// the groups and the sorting of group rows run on several threads (these tests also run under
// ThreadSanitizer).
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "tempfiles.h"
#include "vm/parsort.h"
#include "vm/runner.h"
#include "vmprogram.h"

namespace {

constexpr int groupCount = int(parallelSortMinimum) + 1000;

// A file of groupCount keys 0, 1, ... in shuffled order, each with v = key % 7.
std::string shuffledKeys(const tempDir& dir) {
    std::vector<int> keys(groupCount);
    std::iota(keys.begin(), keys.end(), 0);
    std::shuffle(keys.begin(), keys.end(), std::mt19937(20261214));
    std::string text = "k,v\n";
    for (int k : keys) text += std::to_string(k) + "," + std::to_string(k % 7) + "\n";
    return dir.write("keys.csv", text);
}

std::string printed(const std::string& query) {
    querySpecs q("", query);
    q.outputcsv = true;
    coutCapture out;
    runPlainQuery(q);
    return out.text();
}

} // namespace

TEST(grouping, ManyGroupsAreWalkedInKeyOrderAndSortedByTheirAggregates) {
    tempDir dir;
    const std::string file = shuffledKeys(dir);

    std::string walked = "k,col2\n";
    for (int k = 0; k < groupCount; ++k) walked += std::to_string(k) + ",1\n";
    EXPECT_EQ(printed("select k, count(*) from '" + file + "' group by k"), walked);

    std::vector<int> order(groupCount);
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [](int a, int b) { return a % 7 != b % 7 ? a % 7 > b % 7 : a < b; });
    std::string sorted = "k,col2\n";
    for (int k : order) sorted += std::to_string(k) + "," + std::to_string(k % 7) + "\n";
    EXPECT_EQ(printed("select k, sum(v) from '" + file + "' group by k order by sum(v) desc, min(k)"), sorted);
}
