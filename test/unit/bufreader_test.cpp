#include "files/bufreader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <iterator>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "readerprobe.h"
#include "tempfiles.h"
#include "files/filereader.h"

using namespace std::string_literals;

namespace {
using rows = std::vector<std::vector<std::string>>;

std::vector<std::string> current(const fileReader& f) {
    std::vector<std::string> fields;
    for (int i = 0; i < f.fieldCount(); ++i) {
        EXPECT_EQ(*f.row()[i].end, '\0');
        fields.emplace_back(f.row()[i].start, f.row()[i].end);
    }
    return fields;
}

struct readResult {
    rows fields;
    std::vector<int64_t> positions;
};

// Reads every row through readline. A buffer cap of a few bytes makes every line move to
// the front of the buffer and grow it, the paths a large buffer never takes.
readResult readAll(const std::string& path, char delim, int64_t cap) {
    fileReader f(path, 0, sortUse::none, cap);
    f.setDelimiter(delim);
    readResult r;
    while (f.readline() == 0) {
        r.fields.push_back(current(f));
        r.positions.push_back(f.position());
    }
    EXPECT_NE(f.readline(), 0) << "the end stays the end";
    return r;
}

std::string message(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "(no error)";
}

constexpr int64_t wide = 1 << 20;
constexpr int64_t tiny = 3;
} // namespace

TEST(bufreader, SplitsFieldsInPlace) {
    struct row {
        const char* what;
        std::string text;
        char delim;
        rows want;
        std::vector<int64_t> positions;
    };
    const row cases[] = {
        {"blanks around fields", " a , b ,c \n", ',', {{"a", "b", "c"}}, {0}},
        {"empty middle field", "a,,b\n", ',', {{"a", "", "b"}}, {0}},
        {"delimiter at the end", "a,b,\n", ',', {{"a", "b", ""}}, {0}},
        {"quoted comma", "\"x, y\",z\n", ',', {{"x, y", "z"}}, {0}},
        {"doubled quote", "\"a\"\"b\",c\n", ',', {{"a\"b", "c"}}, {0}},
        {"backslash quote inside", "\"a\\\"b\",c\n", ',', {{"a\"b", "c"}}, {0}},
        {"backslash quote closing", "\"a\\\" ,b\n", ',', {{"a\\", "b"}}, {0}},
        {"quote then letter is text", "\"a\"b,c\",d\n", ',', {{"a\"b,c", "d"}}, {0}},
        {"blanks inside quotes", "\"  ab  \",x\n", ',', {{"  ab", "x"}}, {0}},
        {"empty quoted field", "\"\",a\n", ',', {{"", "a"}}, {0}},
        {"many drops in one field", "\"\"\"a\"\" b \"\"c\"\"\",d\n", ',', {{"\"a\" b \"c\"", "d"}}, {0}},
        {"record over lines, LF", "\"a\nb\",c\nd,e\n", ',', {{"a\nb", "c"}, {"d", "e"}}, {0, 8}},
        {"record over lines, CR LF", "\"a\r\nb\",c\r\nd,e\r\n", ',', {{"a\r\nb", "c"}, {"d", "e"}}, {0, 10}},
        {"drops on a joined line", "x,\"p\n\"\"q\"\"\nr\"\ns,t\n", ',', {{"x", "p\n\"q\"\nr"}, {"s", "t"}}, {0, 14}},
        {"closing quote, blank, line end", "\"a\" \nb\n", ',', {{"a"}, {"b"}}, {0, 5}},
        {"CR LF rows ending quoted", "a,\"b\"\r\nc,\"d\"\r\n", ',', {{"a", "b"}, {"c", "d"}}, {0, 7}},
        {"blank delimiter", "a  b \nc d e\n", ' ', {{"a", "b", ""}, {"c", "d", "e"}}, {0, 6}},
        {"tab delimiter keeps blanks apart", " a\t b \n", '\t', {{"a", "b"}}, {0}},
        {"bar delimiter", "a|\"b|c\"\n", '|', {{"a", "b|c"}}, {0}},
        // A NUL byte is data wherever it stands; only the line's end ends the row.
        {"NUL starts a line", "a,b\n\0x,y\n"s, ',', {{"a", "b"}, {"\0x"s, "y"}}, {0, 4}},
        {"NUL starts a later field", "a,\0b,\0\n"s, ',', {{"a", "\0b"s, "\0"s}}, {0}},
        {"NUL ends a line", "a,b\0\nc,d\n"s, ',', {{"a", "b\0"s}, {"c", "d"}}, {0, 5}},
        {"NUL after a quote is text", "\"q\"\0x\",3\n"s, ',', {{"q\"\0x"s, "3"}}, {0}},
        {"NUL inside quotes", "\"\0\",\"a\0\"\n"s, ',', {{"\0"s, "a\0"s}}, {0}},
    };
    for (const row& c : cases) {
        tempDir dir;
        std::string path = dir.write("t.csv", c.text);
        for (int64_t cap : {wide, tiny}) {
            readResult r = readAll(path, c.delim, cap);
            EXPECT_EQ(r.fields, c.want) << c.what << ", buffer cap " << cap;
            EXPECT_EQ(r.positions, c.positions) << c.what << ", buffer cap " << cap;
        }
    }
}

// Rows are never lost without a word: blank lines between rows of a multi-column file are
// no rows, the text after the last newline is one, and a byte order mark is not data.
TEST(bufreader, KeepsEveryRow) {
    struct row {
        const char* what;
        std::string text;
        rows want;
        std::vector<int64_t> positions;
    };
    const row cases[] = {
        {"blank lines skipped", "a,b\n\n  \n\r\nc,d\n", {{"a", "b"}, {"c", "d"}}, {0, 10}},
        {"one column keeps empty rows", "a\n\nb\n \n", {{"a"}, {""}, {"b"}, {""}}, {0, 2, 3, 5}},
        {"a NUL line is no blank line", "a\n\0\nb\n"s, {{"a"}, {"\0"s}, {"b"}}, {0, 2, 4}},
        {"blank lines before the first row", "\n  \na,b\nc,d\n", {{"a", "b"}, {"c", "d"}}, {4, 8}},
        {"last line without newline", "a,b\nc,d", {{"a", "b"}, {"c", "d"}}, {0, 4}},
        {"last line ends in CR", "a,b\nc,d\r", {{"a", "b"}, {"c", "d"}}, {0, 4}},
        {"record ends the file", "a,b\nc,\"x\ny\"", {{"a", "b"}, {"c", "x\ny"}}, {0, 4}},
        {"blank last line without newline", "a,b\n  ", {{"a", "b"}}, {0}},
        {"byte order mark", "\xEF\xBB\xBFname,v\n1,2\n", {{"name", "v"}, {"1", "2"}}, {3, 10}},
        {"only a byte order mark", "\xEF\xBB\xBF", {}, {}},
        {"empty file", "", {}, {}},
    };
    for (const row& c : cases) {
        tempDir dir;
        std::string path = dir.write("t.csv", c.text);
        for (int64_t cap : {wide, tiny}) {
            readResult r = readAll(path, ',', cap);
            EXPECT_EQ(r.fields, c.want) << c.what << ", buffer cap " << cap;
            EXPECT_EQ(r.positions, c.positions) << c.what << ", buffer cap " << cap;
        }
    }
}

TEST(bufreader, LongLinesGrowTheBuffer) {
    tempDir dir;
    std::string big(300000, 'x');
    std::string quoted = "\"" + std::string(100000, 'q') + "\n" + std::string(100000, 'r') + "\"";
    std::string path = dir.write("t.csv", "a,b\n" + big + ",1\n" + quoted + ",2\nc,d\n");
    for (int64_t cap : {int64_t(16), int64_t(4096)}) {
        readResult r = readAll(path, ',', cap);
        ASSERT_EQ(r.fields.size(), 4u) << cap;
        EXPECT_EQ(r.fields[1], (std::vector<std::string>{big, "1"}));
        EXPECT_EQ(r.fields[2], (std::vector<std::string>{quoted.substr(1, quoted.size() - 2), "2"}));
        EXPECT_EQ(r.fields[3], (std::vector<std::string>{"c", "d"}));
        EXPECT_EQ(r.positions[3], int64_t(4 + big.size() + 3 + quoted.size() + 3));
    }
}

TEST(bufreader, RaggedRowsAndOpenQuotesFail) {
    struct row {
        const char* what;
        std::string text;
        std::string want; // "@" stands for the file's path
    };
    const row cases[] = {
        {"extra field", "a,b,c\n1,2,3\n1,2,3,4\n5,6,7\n", "Line 3 of @ has 4 fields, but the first row has 3"},
        {"missing field", "a,b\n1\n", "Line 2 of @ has 1 field, but the first row has 2"},
        {"lines counted through records and blank lines", "a,b\n\"x\ny\",z\n\nq\n",
         "Line 5 of @ has 1 field, but the first row has 2"},
        {"one-column file given two", "a\n\nb,c\n", "Line 3 of @ has 2 fields, but the first row has 1"},
        {"a NUL line is a row of one field", "a,b\n1,2\n\0\n3,4\n"s, "Line 3 of @ has 1 field, but the first row has 2"},
        {"quote open at the end", "a,b\nc,\"d\ne\n", "The quoted field opened on line 2 of @ is never closed"},
        {"quote opened on a joined line", "a,b\n\"c\nd\",\"e\nf\n",
         "The quoted field opened on line 3 of @ is never closed"},
        {"quote open without final newline", "a,b\nc,\"d", "The quoted field opened on line 2 of @ is never closed"},
    };
    for (const row& c : cases) {
        tempDir dir;
        std::string path = dir.write("t.csv", c.text);
        std::string want = c.want;
        want.replace(want.find('@'), 1, path);
        for (int64_t cap : {wide, tiny}) {
            fileReader f(path, 0, sortUse::none, cap);
            EXPECT_EQ(message([&] {
                          while (f.readline() == 0) {}
                      }),
                      want)
                << c.what << ", buffer cap " << cap;
        }
    }
}

TEST(bufreader, RereadsRowsByPosition) {
    tempDir dir;
    std::string path = dir.write("t.csv", "h1,h2\n\"a\r\nb\",1\r\n\nc,2\nlast,\"x\"");
    for (int64_t cap : {wide, tiny}) {
        fileReader f(path, 0, sortUse::none, cap);
        readResult all;
        while (f.readline() == 0) {
            all.fields.push_back(current(f));
            all.positions.push_back(f.position());
        }
        ASSERT_EQ(all.fields.size(), 4u);
        for (size_t i = all.fields.size(); i-- > 0;) {
            ASSERT_EQ(f.readlineat(all.positions[i]), 0);
            EXPECT_EQ(f.position(), all.positions[i]);
            EXPECT_EQ(current(f), all.fields[i]) << "row " << i << ", buffer cap " << cap;
        }
        ASSERT_EQ(f.readlineat(-1), 0);
        EXPECT_EQ(f.position(), -1);
        EXPECT_EQ(current(f), (std::vector<std::string>{"", ""}));
        EXPECT_EQ(f.row()[0].start, readerProbe::blank());
        // Reading on after a re-read continues with the row that follows it.
        ASSERT_EQ(f.readlineat(all.positions[1]), 0);
        ASSERT_EQ(f.readline(), 0);
        EXPECT_EQ(current(f), all.fields[2]);
        EXPECT_EQ(f.position(), all.positions[2]);
    }
}

// A row saved beyond the 2 GiB mark (and the 4 GiB mark) is found again by its own 64-bit
// offset. The file is sparse: it takes no disk space.
TEST(bufreader, RereadsBeyondTwoGibibytes) {
    tempDir dir;
    std::string path = (dir.path / "big.csv").string();
    const int64_t far[] = {(int64_t(1) << 31) + 77, (int64_t(1) << 32) + 5};
    {
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        const std::string head = "a,b\n";
        ASSERT_EQ(pwrite(fd, head.data(), head.size(), 0), ssize_t(head.size()));
        const std::string rowA = "\nfar,\"row\"\nnext,1\n";
        const std::string rowB = "\nfarther,2\n";
        ASSERT_EQ(pwrite(fd, rowA.data(), rowA.size(), far[0] - 1), ssize_t(rowA.size()));
        ASSERT_EQ(pwrite(fd, rowB.data(), rowB.size(), far[1] - 1), ssize_t(rowB.size()));
        ASSERT_EQ(ftruncate(fd, far[1] + 64), 0);
        close(fd);
    }
    fileReader f(path);
    ASSERT_FALSE(readerProbe::fits(f));
    ASSERT_EQ(f.readline(), 0);
    ASSERT_EQ(f.readlineat(far[1]), 0);
    EXPECT_EQ(current(f), (std::vector<std::string>{"farther", "2"}));
    ASSERT_EQ(f.readlineat(far[0]), 0);
    EXPECT_EQ(f.position(), far[0]);
    EXPECT_EQ(current(f), (std::vector<std::string>{"far", "row"}));
    ASSERT_EQ(f.readline(), 0);
    EXPECT_EQ(f.position(), far[0] + 10);
    EXPECT_EQ(current(f), (std::vector<std::string>{"next", "1"}));
}

// Every buffer size must cut a file the same way: fills, moves, growth and the byte marks of
// each window all meet their edges at different bytes. Random text of short and long
// fields, quotes, doubled quotes, backslashes, blanks and line ends of both kinds.
TEST(bufreader, BufferSizeDoesNotChangeTheRows) {
    const char* pieces[] = {"a", "bc", " ", ",", ",", ",", "\"", "\"\"", "\\\"", "\n", "\r\n", "xyz",
                            "0123456789012345678901234567890123456789012345678901234567890123456789"};
    std::mt19937 gen(7);
    for (int file = 0; file < 40; ++file) {
        std::string text;
        size_t length = file < 30 ? 400 : 40000; // the long ones cross the 16 KiB mark windows
        while (text.size() < length) text += pieces[gen() % std::size(pieces)];
        tempDir dir;
        std::string path = dir.write("t.csv", text);
        // Rows and failures in order; a ragged row fails alone and reading goes on after it.
        auto outcome = [&](int64_t cap) {
            std::string seen;
            fileReader f(path, 0, sortUse::none, cap);
            for (;;) {
                try {
                    if (f.readline() != 0) break;
                    seen += std::to_string(f.position()) + ":";
                    for (const std::string& field : current(f)) seen += "[" + field + "]";
                } catch (const std::invalid_argument& e) {
                    seen += e.what();
                }
                seen += "\n";
            }
            return seen;
        };
        std::string want = outcome(wide);
        for (int64_t cap : {int64_t(1), int64_t(7), int64_t(64), int64_t(100), int64_t(20000)})
            EXPECT_EQ(outcome(cap), want) << "file " << file << ", buffer cap " << cap;
    }
}

// A buffer of four times bufreader::aheadGap or more reads the next stretch of the file on a
// thread while its data is split (given two processors), and joins the line left unfinished to
// it: lines short and longer than the gap, records over several lines and a read by position
// while a stretch is in hand must all come out as from a buffer that holds the whole file.
TEST(bufreader, ReadingAheadDoesNotChangeTheRows) {
    const std::string longLine(bufreader::aheadGap + 5000, 'y');
    const std::string pieces[] = {"a", "bc", ",", ",", "\"", "\"\"", "\n", "\n", "\r\n", "xyz", std::string(300, 'w')};
    std::mt19937 gen(5);
    for (int file = 0; file < 6; ++file) {
        // Long lines are rare; in every other file records over lines are too (it has no quotes).
        std::string text;
        while (text.size() < 1500000) {
            const std::string& piece = gen() % 1000 == 0 ? longLine : pieces[gen() % std::size(pieces)];
            if (file % 2 == 0 || piece[0] != '"') text += piece;
        }
        tempDir dir;
        std::string path = dir.write("t.csv", text);
        auto outcome = [&](int64_t cap, int rereadAfter) {
            std::string seen;
            fileReader f(path, 0, sortUse::none, cap);
            std::vector<int64_t> positions;
            // Read by position, the rest comes a longest line at a time: a few rows tell.
            for (int row = 0; rereadAfter < 0 || row < rereadAfter + 50; ++row) {
                try {
                    if (row == rereadAfter && positions.size() > 2) {
                        if (f.readlineat(positions[positions.size() / 2]) != 0) break;
                    } else if (f.readline() != 0) {
                        break;
                    }
                    positions.push_back(f.position());
                    seen += std::to_string(f.position()) + ":";
                    for (const std::string& field : current(f)) seen += "[" + field.substr(0, 40) + "]";
                } catch (const std::invalid_argument& e) {
                    seen += e.what();
                }
                seen += "\n";
            }
            return seen;
        };
        for (int rereadAfter : {-1, 300}) {
            const std::string want = outcome(int64_t(4) << 20, rereadAfter);
            for (int64_t cap : {4 * bufreader::aheadGap, 4 * bufreader::aheadGap + 4093})
                EXPECT_EQ(outcome(cap, rereadAfter), want) << "file " << file << ", cap " << cap << ", reread " << rereadAfter;
        }
    }
}

// A row cut only up to the fields a query reads still counts every field for the check of the
// field count, and its records end where they end: the rest of the line is counted by its
// delimiters, or cut whole when a quote lies there (a quoted delimiter or line break is no stop).
TEST(bufreader, RowsCutShortCountEveryField) {
    const char* pieces[] = {"a", "bc", " ", ",", ",", ",", ",", "\"", "\"\"", "\\\"", "\n", "\n", "\r\n", "xyz",
                            "0123456789012345678901234567890123456789012345678901234567890123456789"};
    std::mt19937 gen(11);
    for (int file = 0; file < 60; ++file) {
        std::string text = file % 2 == 0 ? "h1,h2,h3,h4\n" : "h1\n"; // four columns, or one
        size_t length = file < 50 ? 600 : 40000;
        while (text.size() < length) text += pieces[gen() % std::size(pieces)];
        tempDir dir;
        std::string path = dir.write("t.csv", text);
        // Each row's field count and its first `shown` fields, and the failures, in order.
        auto outcome = [&](int64_t cap, int limit, int shown) {
            std::string seen;
            fileReader f(path, 0, sortUse::none, cap);
            std::vector<int> read(static_cast<size_t>(limit));
            std::iota(read.begin(), read.end(), 0);
            if (limit > 0) f.limitFields(read);
            for (;;) {
                try {
                    if (f.readline() != 0) break;
                    seen += std::to_string(f.position()) + ":" + std::to_string(f.fieldCount()) + ":";
                    for (int i = 0; i < std::min(shown, f.fieldCount()); ++i)
                        seen += "[" + std::string(f.row()[i].start, f.row()[i].end) + "]";
                } catch (const std::invalid_argument& e) {
                    seen += e.what();
                }
                seen += "\n";
            }
            return seen;
        };
        for (int limit : {1, 2, 3}) {
            std::string want = outcome(wide, 0, limit);
            for (int64_t cap : {int64_t(7), int64_t(100), wide})
                EXPECT_EQ(outcome(cap, limit, limit), want) << "file " << file << ", limit " << limit << ", cap " << cap;
        }
    }
}
