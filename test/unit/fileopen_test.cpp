/*
 * Tests openfiles, which walks a parsed query tree and turns each file node into an open
 * fileReader. For each node it resolves the word to a path, either through an alias file in the
 * configuration folder or by adding ".csv". It applies the option bits from the query, the node
 * and the alias file, then records the reader in q.files and under several names in q.filemap,
 * rewriting the node's tokens. The helpers build the smallest trees the walk accepts. The fixture
 * gives each test its own configuration folder and current folder, and failures surface as
 * std::invalid_argument messages.
 */
#include "compile/fileopen.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "front/lists.h"
#include "base/utils.h"
#include "readerprobe.h"
#include "tempfiles.h"
#include "files/filereader.h"

namespace {
token word(const std::string& text) { return token{WORD, text, 1, 1, false}; }

// A file node as the parser builds it: the word, the file's option bits, and its alias.
nodeptr fileNode(const std::string& path, int bits = 0, const std::string& alias = "") {
    auto n = std::make_unique<node>(N_FILE);
    n->tok1 = word(path);
    // The node's option bits travel in tok3.id, as the parser leaves them.
    n->tok3.id = bits;
    if (!alias.empty()) n->tok4 = word(alias);
    return n;
}

// A query over one file: N_QUERY -> N_FROM -> N_FILE.
nodeptr oneFile(nodeptr file) {
    auto root = std::make_unique<node>(N_QUERY);
    root->node3 = std::make_unique<node>(N_FROM);
    root->node3->node1 = std::move(file);
    return root;
}

// Configuration and data folders of their own, made the current folder for the test.
class opening : public ::testing::Test {
protected:
    // Settings and the current folder are saved before either changes, so TearDown can put both
    // back. Header guessing is switched off so that only the cases that set it see it. Relative
    // file words then resolve inside the temporary folder.
    void SetUp() override {
        savedSettings = globalSettings;
        savedCwd = std::filesystem::current_path();
        globalSettings.configdir = dir.path / "cfg";
        globalSettings.guess_file_header = false;
        std::filesystem::create_directory(globalSettings.configdir);
        std::filesystem::current_path(dir.path);
    }
    void TearDown() override {
        // TearDown runs before the fixture's members are destroyed, so the old folder is current
        // again by the time dir goes away.
        std::filesystem::current_path(savedCwd);
        globalSettings = savedSettings;
    }

    void alias(const std::string& name, const std::string& content) const {
        // An alias file holds the path on its first line and, optionally, option bits on its
        // second.
        dir.write("cfg/alias-" + name + ".txt", content);
    }

    // Only std::invalid_argument is caught, so any other exception still fails the test;
    // "(opened)" lets a wrong success show up as a plain string mismatch.
    std::string failure(querySpecs& q) {
        try {
            openfiles(q);
        } catch (const std::invalid_argument& e) {
            return e.what();
        }
        return "(opened)";
    }

    // The names the query's file map holds for reader number n, in map order.
    static std::vector<std::string> namesOf(const querySpecs& q, int n) {
        std::vector<std::string> names;
        for (const auto& [name, reader] : q.filemap)
            if (reader->number() == n) names.push_back(name);
        return names;
    }

    tempDir dir;
    settings savedSettings;
    std::filesystem::path savedCwd;
};
} // namespace

TEST_F(opening, AliasFileGivesPathAndOptions) {
    std::string data = dir.write("sales-2020.txt", "a\tb\n1\t2\n");
    // The alias gives a .txt path plus option bits, and the expected tab delimiter comes from
    // those bits, not from the file name.
    alias("sales", data + "\n32\n");
    querySpecs q;
    q.tree = oneFile(fileNode("sales", 0, "s"));
    openfiles(q);
    ASSERT_EQ(q.files.size(), 1u);
    const fileReader& f = *q.files[0];
    EXPECT_EQ(f.id(), "_f0");
    EXPECT_EQ(f.path(), data);
    EXPECT_EQ(readerProbe::delimiter(f), '\t');
    EXPECT_FALSE(readerProbe::skipsAroundFields(f, '\t'));
    EXPECT_EQ(f.columnNames(), (std::vector<std::string>{"a", "b"}));
    // One reader is known by four names: its number id, the node's alias, the word as written and
    // the stem of the file the alias led to.
    EXPECT_EQ(namesOf(q, 0), (std::vector<std::string>{"_f0", "s", "sales", "sales-2020"}));
    const node& n = *q.tree->node3->node1;
    // After opening, tok1 holds the stem of the resolved file, tok2 keeps the alias word, and tok3
    // takes the bits from the alias file.
    EXPECT_EQ(n.tok1.val, "sales-2020");
    EXPECT_EQ(n.tok2.val, "sales");
    EXPECT_EQ(n.tok2.id, WORD);
    EXPECT_EQ(n.tok3.id, 32);
    EXPECT_EQ(q.numfiles, 1);
}

TEST_F(opening, AliasFileSecondLine) {
    std::string data = dir.write("d.csv", "a|b\n1|2\n");
    struct row {
        const char* what;
        std::string second; // after the path line
        int fileBits;
        int want;           // option bits on the node afterwards
    };
    const row cases[] = {
        {"number", "16\n", 0, 16},
        {"CR LF lines", "16\r\n", 0, 16},
        {"blanks before the number", "  \t16\n", 0, 16},
        {"not a number", "bar\n", 16, 0},
        {"no second line", "", 16, 16},
    };
    for (const row& c : cases) {
        // The path line ends the same way as the second line, so the CR LF case uses CR LF
        // throughout.
        alias("d", data + (c.second.find('\r') != std::string::npos ? "\r\n" : "\n") + c.second);
        querySpecs q;
        q.tree = oneFile(fileNode("d", c.fileBits));
        openfiles(q);
        // A second line that is no number sets the bits to 0 over the node's 16; a missing second
        // line leaves the node's bits alone.
        EXPECT_EQ(q.tree->node3->node1->tok3.id, c.want) << c.what;
        EXPECT_EQ(q.files[0]->path(), data) << c.what;
        // With these data, bits of 16 select '|' and bits of 0 leave the default ','.
        EXPECT_EQ(readerProbe::delimiter(*q.files[0]), c.want == 16 ? '|' : ',') << c.what;
    }
}

TEST_F(opening, PathsCompleteWithCsv) {
    dir.write("sales.csv", "a\n1\n");
    dir.write("x.txt.csv", "a\n1\n");
    // A path that cannot be looked up is not missing: the system says why.
    std::filesystem::create_symlink("loop.csv", dir.path / "loop.csv");
    struct row {
        const char* word;
        std::string opened; // "" when the word fails
        std::string message;
    };
    // ".csv" is added unless the word already ends in it, and the ending is matched by exact
    // letter case, so "missing.CSV" is kept as it is.
    const row cases[] = {
        {"sales", "sales.csv", ""},
        {"sales.csv", "sales.csv", ""},
        {"x.txt", "x.txt.csv", ""},
        {"missing.txt", "", "Could not find file missing.txt.csv"},
        {"missing.CSV", "", "Could not find file missing.CSV"},
        {"a.b", "", "Could not find file a.b.csv"},
        {"sales.csv/x", "", "Could not find file sales.csv/x.csv"}, // a file where a folder would be
        {"loop", "", "Could not open file loop.csv: too many levels of symbolic links"},
        {"loop.csv", "", "Could not open file loop.csv: too many levels of symbolic links"},
    };
    alias("a.b", "sales.csv\n"); // a word with a dot is never an alias name
    for (const row& c : cases) {
        querySpecs q;
        q.tree = oneFile(fileNode(c.word));
        if (c.opened.empty()) {
            EXPECT_EQ(failure(q), c.message) << c.word;
            continue;
        }
        openfiles(q);
        EXPECT_EQ(q.files[0]->path(), c.opened) << c.word;
        // A tok2.id of 0 shows that no alias file was used.
        EXPECT_EQ(q.tree->node3->node1->tok2.id, 0) << c.word;
    }
    std::string path = "sales";
    // findExtension completes the string in place.
    findExtension(path);
    EXPECT_EQ(path, "sales.csv");
}

TEST_F(opening, DelimiterAndHeaderOptionsInOrder) {
    dir.write("data.tsv", "a\tb|c\n1\t2|3\n");
    dir.write("DATA.TSV", "a\tb|c\n1\t2|3\n");
    dir.write("plain.csv", "a\tb|c d\n1\t2|3 4\n");
    struct row {
        const char* what;
        const char* word;
        int queryBits, fileBits;
        bool guessSetting;
        char delim;
        bool noheader, guess;
    };
    // Each row shows which delimiter or header choice wins. File bits beat query bits, and tab
    // beats bar, which beats blank. A bar beats the .tsv ending, a header option clears the guess
    // setting, and no-header wins when both are set in one word.
    const row cases[] = {
        {".tsv", "data.tsv", 0, 0, false, '\t', false, false},
        {".TSV", "DATA.TSV", 0, 0, false, '\t', false, false},
        {"bar over .tsv", "data.tsv", 0, O_P, false, '|', false, false},
        {"file bits over query bits", "plain.csv", O_T, O_P, false, '|', false, false},
        {"tab over bar over blank", "plain.csv", 0, O_S | O_P | O_T, false, '\t', false, false},
        {"blank", "plain.csv", O_S, 0, false, ' ', false, false},
        {"file header over query no header", "plain.csv", O_NH, O_H, false, ',', false, false},
        {"no header after header in one word", "plain.csv", O_H | O_NH, 0, false, ',', true, false},
        {"header clears the guess setting", "plain.csv", 0, O_H, true, ',', false, false},
        {"guess from the setting", "plain.csv", 0, 0, true, ',', false, true},
        {"guess from the option", "plain.csv", O_AH, 0, false, ',', false, true},
    };
    for (const row& c : cases) {
        globalSettings.guess_file_header = c.guessSetting;
        querySpecs q;
        q.options = c.queryBits;
        q.tree = oneFile(fileNode(c.word, c.fileBits));
        openfiles(q);
        const fileReader& f = *q.files[0];
        EXPECT_EQ(readerProbe::delimiter(f), c.delim) << c.what;
        EXPECT_EQ(f.headerless(), c.noheader) << c.what;
        EXPECT_EQ(readerProbe::guessesHeader(f), c.guess) << c.what;
        // Skipping around fields is expected exactly when the delimiter is not a tab.
        EXPECT_EQ(readerProbe::skipsAroundFields(f, '\t'), c.delim != '\t') << c.what;
    }
}

// Files are numbered in the walk's order (first, second, third child; never the fourth),
// and a name given to two files refers to the later one.
TEST_F(opening, WalkOrderAndSharedNames) {
    std::filesystem::create_directory(dir.path / "one");
    std::filesystem::create_directory(dir.path / "two");
    dir.write("one/people.csv", "a\n1\n");
    dir.write("two/people.csv", "b\n1\n");
    dir.write("abcd", "c\n1\n");
    dir.write("hidden.csv", "d\n1\n");
    // FROM holds the first file in node1 and a chain of joins through node2 and node3, while the
    // file under AFTERFROM is never opened.
    auto root = std::make_unique<node>(N_QUERY);
    root->node3 = std::make_unique<node>(N_FROM);
    root->node3->node1 = fileNode("one/people.csv", 0, "p");
    root->node3->node2 = std::make_unique<node>(N_JOIN);
    root->node3->node2->node1 = fileNode("two/people.csv");
    root->node3->node2->node3 = std::make_unique<node>(N_JOIN);
    root->node3->node2->node3->node1 = fileNode("abcd");
    root->node4 = std::make_unique<node>(N_AFTERFROM);
    root->node4->node1 = fileNode("hidden.csv");
    querySpecs q;
    q.tree = std::move(root);
    openfiles(q);
    ASSERT_EQ(q.files.size(), 3u);
    EXPECT_EQ(q.files[0]->columnNames()[0], "a");
    EXPECT_EQ(q.files[1]->columnNames()[0], "b");
    EXPECT_EQ(q.files[2]->columnNames()[0], "c");
    // Both files have the stem "people", and the later one keeps the name; the alias "p" still
    // reaches the first.
    EXPECT_EQ(q.filemap.at("people"), q.files[1]);
    EXPECT_EQ(q.filemap.at("p"), q.files[0]);
    EXPECT_EQ(q.filemap.at("_f2"), q.files[2]);
    // "abcd" exists as written and opens without ".csv"; its name in the map and its rewritten
    // tok1 are both empty.
    EXPECT_EQ(q.filemap.at(""), q.files[2]);
    EXPECT_EQ(q.tree->node3->node2->node3->node1->tok1.val, "");
    EXPECT_EQ(q.getFileNo("p"), 0);
}

TEST_F(opening, FailuresPassThrough) {
    std::filesystem::create_directory(dir.path / "folder.csv");
    dir.write("empty.csv", "");
    dir.write("head.csv", "a,b\n");
    struct row {
        const char* word;
        std::string message;
    };
    // The reader's own messages pass through unchanged: a folder is refused, an empty file has no
    // first line, and a header with no data row fails.
    const row cases[] = {
        {"folder", "Could not open file folder.csv: only a regular file or a pipe can be read"},
        {"empty", "Error reading first line from empty.csv"},
        {"head.csv", "Error reading first line of data from head.csv"},
        {"nothing", "Could not find file nothing.csv"},
    };
    for (const row& c : cases) {
        querySpecs q;
        q.tree = oneFile(fileNode(c.word));
        EXPECT_EQ(failure(q), c.message) << c.word;
    }
    // A path taken from an alias file gets no ".csv", and the system's reason for the failure
    // appears in the message.
    alias("gone", "nowhere/gone.csv\n0\n");
    querySpecs q;
    q.tree = oneFile(fileNode("gone"));
    EXPECT_EQ(failure(q), "Could not open file nowhere/gone.csv: no such file or directory");
}

TEST_F(opening, APathWithANulIsRefusedNotCutShort) {
    using namespace std::string_literals;
    dir.write("data.csv", "a\n1\n");
    dir.write("data", "a\n1\n");
    // The s suffix keeps the NUL and the bytes after it inside the alias file's path line.
    alias("data", "data.csv\0junk\n0\n"s);
    struct row {
        std::string word, shown;
    };
    const row cases[] = {
        {"data.csv\0junk"s, "data.csv\\x00junk"}, // a path as written
        {"data\0x"s, "data\\x00x"},               // no alias lookup for it either
        {"data", "data.csv\\x00junk"},             // the path an alias file holds
    };
    for (const row& c : cases) {
        querySpecs q;
        q.tree = oneFile(fileNode(c.word));
        // The message shows the NUL as "\x00", and no reader is added before the refusal.
        EXPECT_EQ(failure(q), "A file path cannot hold a NUL character: " + c.shown) << c.shown;
        EXPECT_TRUE(q.files.empty()) << c.shown;
    }
}
