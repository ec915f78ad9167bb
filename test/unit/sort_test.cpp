// Ordered queries beyond what the small query cases reach: files larger than the first file's
// buffer, held in memory for a sort that reads every row back and streamed and re-read by byte
// position under a limit, large enough to take the parallel sort and to keep only the best rows
// under a limit, each answer checked against a stable sort of the same rows; the parallel sort
// itself on many keys; and a row that can no longer be re-read.
#include "vm/ops_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "compile/prepare.h"
#include "files/filereader.h"
#include "query/query.h"
#include "readerprobe.h"
#include "tempfiles.h"
#include "vm/parsort.h"
#include "vm/runner.h"

namespace {

// One generated row: an id, an int key with many ties, a float key with ties and empties, a
// text key with ties and empties.
struct row {
    int64_t id;
    int64_t k;
    double f;  // 0.0 when empty
    bool fEmpty;
    std::string t;
};

std::vector<row> makeRows(size_t n, unsigned seed) {
    std::mt19937_64 rng(seed);
    const char* words[] = {"", "amber", "Basalt", "cedar", "dune", "ember", "fjord", "glacier"};
    std::vector<row> rows;
    for (size_t i = 0; i < n; ++i) {
        row r{int64_t(i + 1), int64_t(rng() % 1000), double(rng() % 20000) / 8.0 - 1000.0, rng() % 50 == 0,
              words[rng() % std::size(words)]};
        if (r.fEmpty) r.f = 0.0;
        if (rng() % 3 == 0) r.t += std::to_string(rng() % 40);
        rows.push_back(r);
    }
    return rows;
}

// The rows as a file: the text column quoted now and then, so that re-reads split quotes too.
std::string fileOf(const std::vector<row>& rows) {
    std::ostringstream out;
    out << std::setprecision(17) << "id,k,f,t,pad\n";
    for (const row& r : rows) {
        out << r.id << ',' << r.k << ',';
        if (!r.fEmpty) out << r.f;
        out << ',' << (r.id % 7 == 0 ? "\"" + r.t + "\"" : r.t) << ",padding to push the file past the streaming size\n";
    }
    return out.str();
}

// What the query printed to its save file, header first.
std::vector<std::string> outputOf(const std::string& query, const std::string& save) {
    std::filesystem::remove(save);
    querySpecs q(save, query);
    q.outputcsv = true;
    runPlainQuery(q);
    std::ifstream in(save);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The ids of `rows` in the order of a stable sort by `less`, the first `limit` of them (0: all),
// as the query prints them under the header "id".
std::vector<std::string> expectedIds(std::vector<row> rows, const std::function<bool(const row&, const row&)>& less,
                                     size_t limit = 0) {
    std::stable_sort(rows.begin(), rows.end(), less);
    std::vector<std::string> lines{"id"};
    for (size_t i = 0; i < rows.size() && (limit == 0 || i < limit); ++i) lines.push_back(std::to_string(rows[i].id));
    return lines;
}

} // namespace

// 140,000 rows: more than the first file's buffer holds, so that a sort under a limit streams the
// rows and re-reads them by byte position, while one that reads every row back holds the file;
// more than the parallel sort's minimum; and, under a limit, many times the rows kept, so that
// the best ones are chosen again and again while scanning.
TEST(sort, LargeFilesSortLikeAStableSort) {
    tempDir dir;
    const std::vector<row> rows = makeRows(140000, 17);
    ASSERT_GT(rows.size(), parallelSortMinimum);
    const std::string file = dir.write("big.csv", fileOf(rows));
    ASSERT_GT(std::filesystem::file_size(file), uintmax_t(3145728));
    const std::string save = (dir.path / "out.csv").string();
    auto query = [&](const std::string& rest) { return outputOf("select id from '" + file + "' " + rest, save); };

    auto byKThenTextDesc = [](const row& a, const row& b) { return a.k != b.k ? a.k < b.k : a.t > b.t; };
    EXPECT_EQ(query("order by k, t desc"), expectedIds(rows, byKThenTextDesc));

    // Number keys alone, each direction: keys that tie keep the order of the next key, rows whose
    // keys all tie the order of the file (an empty float sorts as 0).
    auto byFloat = [](const row& a, const row& b) { return a.f < b.f; };
    EXPECT_EQ(query("order by f"), expectedIds(rows, byFloat));
    auto byKDescThenFloat = [](const row& a, const row& b) { return a.k != b.k ? a.k > b.k : a.f < b.f; };
    EXPECT_EQ(query("order by k desc, f"), expectedIds(rows, byKDescThenFloat));

    auto byFloatDesc = [](const row& a, const row& b) { return a.f > b.f; };
    EXPECT_EQ(query("order by f desc limit 25"), expectedIds(rows, byFloatDesc, 25));
    EXPECT_EQ(query("order by f desc limit 1"), expectedIds(rows, byFloatDesc, 1));

    // A limit above the rows kept between choices, after a where.
    std::vector<row> some;
    std::copy_if(rows.begin(), rows.end(), std::back_inserter(some), [](const row& r) { return r.k < 500; });
    auto byText = [](const row& a, const row& b) { return a.t < b.t; };
    EXPECT_EQ(query("where k < 500 order by t limit 7000"), expectedIds(some, byText, 7000));

    // A limit beyond the rows there are prints them all.
    auto byIdDesc = [](const row& a, const row& b) { return a.id > b.id; };
    EXPECT_EQ(query("where k < 500 order by id desc limit 200000"), expectedIds(some, byIdDesc));
    EXPECT_EQ(query("where k < 500 order by id desc"), expectedIds(some, byIdDesc));

    // Which of the two reads each shape of query takes.
    auto held = [&](const std::string& select, const std::string& rest) {
        querySpecs q(save, "select " + select + " from '" + file + "' " + rest);
        prepareQuery(q);
        return readerProbe::fits(*q.files.at(0));
    };
    EXPECT_TRUE(held("id", "order by f"));
    EXPECT_TRUE(held("id", "where k < 500 order by id desc"));
    EXPECT_FALSE(held("id", "order by f limit 25"));
    EXPECT_FALSE(held("id", "where k < 5"));
    EXPECT_FALSE(held("k, count(*)", "group by k order by count(*)"));
}

// The comparator of the machine through the parallel path: several keys of every class, NaNs and
// ties, sorted by parallelSort and compared with a stable serial sort of the same rows.
TEST(sort, ParallelSortOrdersLikeAStableSort) {
    const size_t n = parallelSortMinimum * 4 + 123;
    std::mt19937_64 rng(5);
    std::vector<datunion> ints(n), floats(n), texts(n);
    std::vector<std::string> words;
    for (int i = 0; i < 300; ++i) words.push_back("w" + std::to_string(i * 7919 % 300));
    for (size_t i = 0; i < n; ++i) {
        ints[i].i = int64_t(rng() % 50) - 25;
        floats[i].f = rng() % 10 == 0 ? std::nan("") : double(rng() % 100) / 4.0;
        texts[i].s = words[rng() % words.size()].data();
    }
    const datunion* keys[] = {ints.data(), floats.data(), texts.data()};
    const diffComparer comparers[] = {datunionDiffs[CMP_INT], datunionDiffs[CMP_FLOAT + 3], datunionDiffs[CMP_TEXT]};
    const sortcomp cmp{keys, comparers, 3};

    std::vector<uint32_t> parallel(n);
    std::iota(parallel.begin(), parallel.end(), 0u);
    std::vector<uint32_t> serial = parallel;
    parallelSort(parallel.begin(), parallel.end(), cmp);
    std::stable_sort(serial.begin(), serial.end(), [&](uint32_t a, uint32_t b) {
        for (int k = 0; k < 3; ++k)
            if (long long c = comparers[k](keys[k][a], keys[k][b])) return c < 0;
        return false;
    });
    EXPECT_EQ(parallel, serial);
}

// A row whose bytes changed under its saved position fails the query, naming the file: past
// the end of a file that shrank, or on what is now a blank line.
TEST(sort, ARowThatCannotBeReadAgainFailsNamingTheFile) {
    tempDir dir;
    const std::string path = dir.write("shrinks.csv", "a,b\n1,2\n3,4\n5,6\n");
    fileReader f(path, 0, sortUse::none, 8); // a small buffer: streamed, re-read by byte position
    f.inferTypes();
    std::vector<int64_t> positions;
    while (f.readline() == 0) positions.push_back(f.position());
    ASSERT_EQ(positions.size(), 3u);
    f.rereadAt(positions[2]);
    EXPECT_EQ(std::string(f.row()[0].start), "5");

    auto failure = [&](int64_t position) -> std::string {
        try {
            f.rereadAt(position);
        } catch (const std::invalid_argument& e) {
            return e.what();
        }
        return "(no error)";
    };
    dir.write("shrinks.csv", "a,b\n1,2\n\n\n\n\n");
    EXPECT_EQ(failure(positions[1]), "The row at byte 8 of " + path +
                                          " cannot be read again: the file changed while the query ran");
    dir.write("shrinks.csv", "a,b\n1,2\n");
    EXPECT_EQ(failure(positions[2]), "The row at byte 12 of " + path +
                                          " cannot be read again: the file changed while the query ran");
    f.rereadAt(positions[0]);
    EXPECT_EQ(std::string(f.row()[1].start), "2");
    f.rereadAt(-1); // the empty row of an outer join
    EXPECT_EQ(f.row()[0].start, readerProbe::blank());
}
