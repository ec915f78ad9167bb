// Grouped queries with many groups: the walk over the groups in key order, the sorting of group
// rows on several threads (these tests also run under ThreadSanitizer), and the group index.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "tempfiles.h"
#include "vm/ops_group.h"
#include "vm/opsupport.h"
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
    stdoutCapture out;
    runPlainQuery(q);
    return out.text();
}

} // namespace

// Past the first block of nodes, the pages of those to come are backed ahead on a thread of
// their own: every node keeps its cells, within and across blocks.
TEST(grouping, NodesKeepTheirCellsWhileTheirPagesAreBackedAhead) {
    nodeStore nodes;
    nodes.setCells(2, 0);
    constexpr uint32_t n = (uint32_t(1) << 17) * 3 + 1234; // three blocks and part of a fourth
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t number = noNode;
        rowgroup& g = nodes.add(number);
        ASSERT_EQ(number, i);
        ASSERT_TRUE(nodeStore::cellsOf(g)[0].isnull() && nodeStore::cellsOf(g)[1].isnull()) << i;
        g.parent = i;
        nodeStore::cellsOf(g)[1] = intValue(int64_t(i) * 3);
    }
    size_t wrong = 0;
    for (uint32_t i = 0; i < n; ++i) {
        rowgroup& g = nodes.at(i);
        const dat* cells = nodeStore::cellsOf(g);
        wrong += g.parent != i || !cells[0].isnull() || cells[1].u.i != int64_t(i) * 3;
    }
    EXPECT_EQ(wrong, 0u);
}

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

// Thousands of children under one node of the first level, walked in key order: the sort of a
// lower level works in the index's memory too, which the walk keeps whole when there are levels.
TEST(grouping, ManyChildrenOfOneNodeAreWalkedInKeyOrder) {
    tempDir dir;
    const std::string file = shuffledKeys(dir);
    std::string walked = "odd,k,n\n";
    for (int odd : {0, 1})
        for (int k = odd; k < groupCount; k += 2) walked += std::to_string(odd) + "," + std::to_string(k) + ",1\n";
    EXPECT_EQ(printed("select k % 2 as odd, k, count(*) as n from '" + file + "' group by k % 2, k"), walked);
}

// Hundreds of groups of every kind of key, each reached twice, one null: ints of both signs,
// texts whose first 8 bytes tie (so that only their whole bytes order them), short texts, texts
// of bytes above 127, and floats with zeros of both signs and NaNs of every spelling.
TEST(grouping, ManyGroupsOfEveryKindAreWalkedInKeyOrder) {
    constexpr int n = 600;
    const auto number = [](int i) { return int64_t(i - n / 2) * 7919; };
    const auto text = [](int i) {
        switch (i % 4) {
        case 0: return "shared-prefix-" + std::to_string(i);
        case 1: return std::to_string(i);
        case 2: return "shared-p" + std::to_string(i);
        default: return "\xc3\xa9t\xc3\xa9" + std::to_string(i);
        }
    };
    const auto floatText = [](int i) -> std::string {
        const char* special[] = {"-0", "nan", "-nan", "NaN"};
        return i < 4 ? special[i] : std::to_string((i - n / 2) / 4.0);
    };
    std::vector<std::string> rows;
    for (int i = 0; i < n; ++i)
        for (int twice = 0; twice < 2; ++twice)
            rows.push_back(std::to_string(i) + "," + std::to_string(number(i)) + "," + text(i) + "," + floatText(i) + "\n");
    std::shuffle(rows.begin(), rows.end(), std::mt19937(20261215));
    tempDir dir;
    const std::string file =
        dir.write("kinds.csv", "i,n,t,f\n" + std::accumulate(rows.begin(), rows.end(), std::string()) + "1000,,,\n");

    std::vector<int> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::string ints = "n,col2\n,1\n";
    for (int i : order) ints += std::to_string(number(i)) + ",2\n";
    EXPECT_EQ(printed("select n, count(*) from '" + file + "' group by n"), ints);

    std::sort(order.begin(), order.end(), [&](int a, int b) { return text(a) < text(b); });
    std::string texts = "t,col2\n,1\n";
    for (int i : order) texts += text(i) + ",2\n";
    EXPECT_EQ(printed("select t, count(*) from '" + file + "' group by t"), texts);

    // A float key walks in the order of its bit pattern as a signed number: one zero, one NaN.
    std::map<int64_t, std::pair<int, int>> floats; // key bits: the first i, rows
    for (int i = 0; i < n; ++i) {
        const double f = std::stod(floatText(i));
        const int64_t bits = std::isnan(f) ? 0x7ff8000000000000 : f == 0.0 ? 0 : std::bit_cast<int64_t>(f);
        auto [at, made] = floats.try_emplace(bits, i, 0);
        at->second.second += 2;
    }
    std::string walked = "first,rows\n1000,1\n";
    for (const auto& [bits, group] : floats) walked += std::to_string(group.first) + "," + std::to_string(group.second) + "\n";
    EXPECT_EQ(printed("select min(i) as first, count(*) as rows from '" + file + "' group by float(f)"), walked);
}

// The index is given back when the walk starts; a lookup after it finds the same groups. Texts
// of every length are keys, short ones kept in their node unless the first row had no text key.
TEST(grouping, GroupsAreFoundAgainAfterTheWalkStarts) {
    std::vector<std::string> names;
    for (int k = 0; k < 1000; ++k) names.push_back(std::string(size_t(k % 40), 'x') + std::to_string(k));
    for (bool nullFirst : {false, true}) {
        groupData groups;
        groups.setRowWidth(1, 0);
        const auto lookup = [&](int k) {
            dat keys[2]{};
            keys[0].u.i = k % 10;
            keys[0].b = T_INT;
            if (k >= 0) {
                keys[1].u.s = names[size_t(k)].data();
                keys[1].b = T_STRING;
                keys[1].z = uint32_t(names[size_t(k)].size());
            }
            return groups.getGroup(keys, 2);
        };
        dat* nullRow = nullFirst ? lookup(-1) : nullptr;
        std::vector<dat*> rows;
        for (int k = 0; k < 1000; ++k) rows.push_back(lookup(k));
        groups.openRoot(0);
        int firstLevel = 0;
        while (groups.advance(0) != nullptr) ++firstLevel;
        EXPECT_EQ(firstLevel, nullFirst ? 11 : 10);
        for (int k = 999; k >= 0; --k) EXPECT_EQ(lookup(k), rows[size_t(k)]) << k;
        if (nullFirst) {
            EXPECT_EQ(lookup(-1), nullRow);
        }
    }
}

// The first key of the rows a few lines ahead is read from the raw lines before they are split,
// once there are many groups. Lines it cannot read, or reads wrong, must change nothing: a quoted
// field holding a line break and a delimiter before the key, quoted keys, blanks around a key,
// a sign or leading zeros, CRLF line ends, no line end after the last row. The file is larger
// than the first file's buffer, so the lines ahead also lie across refills.
TEST(grouping, KeysReadAheadFromAwkwardLinesGroupAsTheRowsRead) {
    constexpr int keys = 50000, rows = 3 * keys;
    // The types are settled on the first rows: they are plain, the awkward spellings come later.
    constexpr int plainRows = 12000;
    struct group {
        std::string spelt; // as the group's first row has it: what the key column prints
        int count = 0, sum = 0;
    };
    std::map<int, group> expected;
    std::string text = "n,k,t,v\n";
    const std::string filler(40, 'x');
    for (int i = 0; i < rows; ++i) {
        const int k = int((uint64_t(i) * 2654435761u) % keys), v = i % 7;
        const std::string key = std::to_string(k), name = "t" + key;
        std::string line, spelt = key;
        switch (i < plainRows ? 0 : i % 6) {
        case 0: line = filler + "," + key + "," + name; break;
        case 1: line = "\"a\nb," + filler + "\"," + key + "," + name; break;
        case 2: line = filler + ",\"" + key + "\",\"" + name + "\""; break;
        case 3: line = filler + ",  " + key + " , " + name + " "; break;
        case 4: line = filler + ",+" + key + "," + name, spelt = "+" + key; break;
        default: line = filler + ",00" + key + "," + name, spelt = "00" + key; break;
        }
        line += "," + std::to_string(v);
        if (i + 1 < rows) line += i % 5 == 0 ? "\r\n" : "\n";
        text += line;
        group& g = expected[k];
        if (g.count++ == 0) g.spelt = spelt;
        g.sum += v;
    }
    tempDir dir;
    const std::string file = dir.write("awkward.csv", text);
    ASSERT_GT(text.size(), size_t(3) << 20);
    // Compared line by line: a difference names its line, not a diff of megabytes.
    const auto expectLines = [](const std::string& got, const std::string& want) {
        ASSERT_EQ(std::count(got.begin(), got.end(), '\n'), std::count(want.begin(), want.end(), '\n'));
        const auto [g, w] = std::mismatch(got.begin(), got.end(), want.begin());
        if (g == got.end()) return;
        const size_t line = size_t(std::count(got.begin(), g, '\n'));
        const auto around = [](const std::string& s, auto at) {
            auto from = at, to = at;
            while (from != s.begin() && from[-1] != '\n') --from;
            while (to != s.end() && *to != '\n') ++to;
            return std::string(from, to);
        };
        ADD_FAILURE() << "line " << line << ": " << around(got, g) << " instead of " << around(want, w);
    };

    std::string byNumber = "k,col2,col3\n";
    for (const auto& [k, g] : expected)
        byNumber += g.spelt + "," + std::to_string(g.count) + "," + std::to_string(g.sum) + "\n";
    expectLines(printed("select k, count(*), sum(v) from '" + file + "' group by k"), byNumber);

    std::map<std::string, const group*> named;
    for (const auto& [k, g] : expected) named["t" + std::to_string(k)] = &g;
    std::string byText = "t,col2,col3\n";
    for (const auto& [t, g] : named) byText += t + "," + std::to_string(g->count) + "," + std::to_string(g->sum) + "\n";
    expectLines(printed("select t, count(*), sum(v) from '" + file + "' group by t"), byText);
}
