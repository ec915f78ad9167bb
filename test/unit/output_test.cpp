// The framed table in its colour forms, comment removal of stored query texts, and the listing
// of saved aliases.
#include "vm/output.h"

#include <gtest/gtest.h>

#include "base/utils.h"
#include "tempfiles.h"
#include "testvalues.h"
#include "vmprogram.h"

namespace {

// Settings of the table's colours for the life of a test.
class boxSettings {
public:
    // Sets the three global output flags; terminal defaults to true, so colour requests normally
    // take effect.
    boxSettings(bool colors, bool background, bool terminal = true) {
        globalSettings.use_colors = colors;
        globalSettings.background_colors = background;
        globalSettings.stdoutTerminal = terminal;
    }
    // Restores fixed values (colours on, backgrounds off, terminal on), not whatever the flags
    // held before.
    ~boxSettings() {
        globalSettings.use_colors = true;
        globalSettings.background_colors = false;
        globalSettings.stdoutTerminal = true;
    }
};

// d{} zeroes every field before the integer and its T_INT tag are set.
dat intDat(int64_t v) {
    dat d{};
    d.u.i = v;
    d.b = T_INT;
    return d;
}

// The table of two rows (id, name) printed by a printer that is then destroyed.
std::string twoRowTable() {
    std::string a = "alice", b = "x,y";
    // Capture begins before the printer exists, and the inner block destroys the printer before
    // the text is read, so output written at destruction is included.
    stdoutCapture out;
    {
        boxprinter box;
        box.activate({T_INT, T_STRING}, {"id", "name"});
        // a and b live outside the block, so the texts the rows borrow outlast the printer.
        dat r1[2] = {intDat(1), borrowedText(a)};
        dat r2[2] = {intDat(22), borrowedText(b)};
        box.addrow(r1);
        box.addrow(r2);
    }
    return out.text();
}

} // namespace

// Columns take the width of their widest cell and right-align: id is 2 wide from 22, name is 5
// from alice and from x,y, which is quoted for its comma; the top border spans 1+2+1+5+1 = 10, and
// no bottom border follows.
const char* const plainTwoRows = "+--------+\n"
                                 "|id| name|\n"
                                 "+--+-----+\n"
                                 "| 1|alice|\n"
                                 "|22|\"x,y\"|\n";

TEST(boxprinter, PlainTableWithoutColours) {
    boxSettings s(false, false);
    EXPECT_EQ(twoRowTable(), plainTwoRows);
}

TEST(boxprinter, ColoursMarkBordersHeaderAndEachTypesCells) {
    boxSettings s(true, false);
    const std::string R = "\033[0m", B = "\033[1;90m", H = "\033[1;93m", I = "\033[38;5;87m", T = "\033[38;5;208m";
    EXPECT_EQ(twoRowTable(),
              "+--------+" + R + "\n" +
              "|" + H + "id" + R + "|" + H + " name" + R + "|\n" +
              "+--+-----+\n" +
              B + B + "|" + I + " 1" + B + "|" + T + "alice" + B + "|" + R + "\n" +
              B + "|" + I + "22" + B + "|" + T + "\"x,y\"" + B + "|" + R + "\n" + R);
}

TEST(boxprinter, NoEscapeCodesUnlessStandardOutputIsATerminal) {
    // Colours and backgrounds are asked for, yet with stdoutTerminal false the output is byte for
    // byte the plain one.
    boxSettings s(true, true, false);
    EXPECT_EQ(twoRowTable(), plainTwoRows);
}

TEST(boxprinter, BackgroundsAlternateFromTheLighterOne) {
    boxSettings s(false, true);
    // 232 and 235 are greys of the 256-colour palette, 235 the lighter; header lines take D, then
    // data rows alternate starting with L.
    const std::string D = "\033[48;5;232m", L = "\033[48;5;235m";
    EXPECT_EQ(twoRowTable(),
              D + "+--------+\n" +
              D + "|id" + D + "| name" + D + "|\n" +
              D + "+--+-----+\n" +
              L + "| 1|alice|\n" +
              D + "|22|\"x,y\"|\n");
}

TEST(boxprinter, BlocksOfAHundredRowsEachRepeatTheHeader) {
    boxSettings s(false, false);
    stdoutCapture out;
    {
        boxprinter box;
        box.activate({T_INT}, {"n"});
        // 250 rows form three blocks of at most 100 (0-99, 100-199, 200-249), each opened by the
        // three header lines.
        for (int i = 0; i < 250; ++i) {
            dat row[1] = {intDat(i)};
            box.addrow(row);
        }
    }
    std::string text = out.text();
    // Widths only grow: the first block was printed before the row of 100 widened the column.
    EXPECT_EQ(occurrences(text, "| n|\n"), 1u);
    // Rows 0 to 99 fit in 2 columns, giving | n| once; row 100 needs 3, giving |  n| for the
    // second and third blocks.
    EXPECT_EQ(occurrences(text, "|  n|\n"), 2u);
    // 3 header lines for each of 3 blocks, plus one line per row: 9 + 250 = 259.
    EXPECT_EQ(occurrences(text, "\n"), 3 * 3 + 250u);
    EXPECT_EQ(text.substr(0, 20), "+--+\n| n|\n+--+\n| 0|\n");
}

TEST(boxprinter, EmptyTableShowsTheHeaderOnly) {
    boxSettings s(false, false);
    stdoutCapture out;
    {
        boxprinter box;
        box.activate({T_STRING}, {"Name"});
    }
    EXPECT_EQ(out.text(), "+----+\n|Name|\n+----+\n");
    stdoutCapture inactive;
    { boxprinter box; }
    EXPECT_EQ(inactive.text(), "");
}

TEST(output, CommentsAreRemovedWithTheirLineBreaks) {
    const std::pair<std::string, std::string> cases[] = {
        {"select 1 -- first\nfrom x -- second\n", "select 1 from x "},
        {"select 1 -- to the end", "select 1 "},
        {"select 'a--b'\nfrom x", "select 'afrom x"}, // dashes in a quoted text count too
        {"a -- b\r\nc", "a -- b\r\nc"},               // a carriage return ends no comment
        {"-- only\n", ""},
        {"no comment - here", "no comment - here"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(removeComments(text), expected) << text;
}

TEST(output, NumbersAreWrittenAsPrintfWouldExceptNan) {
    // As with %.10g: 0.1 + 0.2 rounds to 0.3, 1/3 keeps ten digits and 1e20 switches to exponent
    // form; a negative NaN prints nan without its sign.
    const std::pair<double, const char*> cases[] = {
        {1.0, "1"}, {0.1 + 0.2, "0.3"}, {1e20, "1e+20"}, {-0.0, "-0"}, {1.0 / 3, "0.3333333333"},
        {123456.789, "123456.789"}, {-std::numeric_limits<double>::quiet_NaN(), "nan"},
        {std::numeric_limits<double>::infinity(), "inf"}, {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    for (auto [v, expected] : cases) {
        char buf[numberTextMax];
        EXPECT_EQ(std::string(buf, formatFloat(v, buf)), expected);
    }
}

namespace {

// Alias files in a temporary configuration folder.
class aliasFolder {
public:
    // Of the six files, only alias-sales.txt and alias-people.txt have the alias- prefix, a
    // non-empty name and the .txt extension.
    aliasFolder() : saved(globalSettings.configdir) {
        globalSettings.configdir = dir.path;
        dir.write("alias-sales.txt", "/data/my sales.csv\n32\n");
        dir.write("alias-people.txt", "/data/people.csv\n0\n");
        dir.write("notes.txt", "not an alias\n");
        dir.write("xalias-odd.txt", "not an alias either\n");
        dir.write("alias-.txt", "no name\n");
        dir.write("alias-old.bak", "other extension\n");
    }
    ~aliasFolder() { globalSettings.configdir = saved; }

private:
    tempDir dir;
    std::filesystem::path saved;
};

} // namespace

TEST(output, ShowListsAliasFilesByNameInOrder) {
    aliasFolder folder;
    querySpecs q;
    q.outputjson = true;
    // With outputjson set, the listing comes back as a result; each row is a JSON array of the
    // name and the path line, sorted so people precedes sales.
    auto res = showTables(q);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->numrows, 2);
    EXPECT_EQ(res->numcols, 2);
    EXPECT_EQ(res->rowlimit, 10000);
    EXPECT_EQ(res->colnames, (std::vector<std::string>{"Name", "Details"}));
    EXPECT_EQ(res->query, "show tables");
    EXPECT_EQ(res->vals, (std::vector<std::string>{R"(["people","/data/people.csv"])", R"(["sales","/data/my sales.csv"])"}));

    boxSettings s(false, false);
    querySpecs plain;
    stdoutCapture out;
    // Without outputjson the table is printed and the result is false; Name is 6 wide from people,
    // and Details is 18 wide from /data/my sales.csv.
    EXPECT_FALSE(showTables(plain));
    EXPECT_EQ(out.text(),
              "+-------------------------+\n"
              "|  Name|           Details|\n"
              "+------+------------------+\n"
              "|people|  /data/people.csv|\n"
              "| sales|/data/my sales.csv|\n");
}

// A CSV field is quoted exactly when it holds a comma, a line feed, a carriage return or a
// double quote, wherever that byte stands among the eight-byte steps of the test; bytes that
// resemble them (a high byte with the same low bits, a tab, a backslash) leave it as it is.
TEST(output, CsvFieldsAreQuotedExactlyWhenTheyHoldASpecialByte) {
    for (char special : {',', '\n', '\r', '"'}) {
        for (size_t length = 1; length <= 20; ++length) {
            for (size_t at = 0; at < length; ++at) {
                std::string text(length, 'x');
                text[at] = special;
                std::string want = text;
                // A quote is doubled in place: with length 3 and the quote at 1, x"x turns into
                // "x""x".
                if (special == '"') want.insert(at, 1, '"');
                std::string out;
                appendCsvText(text.data(), text.size(), out);
                EXPECT_EQ(out, '"' + want + '"') << int(special) << " at " << at << " of " << length;
            }
        }
    }
    // Each of these must pass through unchanged, including the empty text and a NUL byte mid-text.
    for (const std::string& text : {std::string(""), std::string("\xac\x8a\xa2\x8d\t\\x"), std::string(17, '\xac'),
                                   std::string("a\0b", 3), std::string("0123456789abcdef")}) {
        std::string out;
        appendCsvText(text.data(), text.size(), out);
        EXPECT_EQ(out, text);
    }
}
