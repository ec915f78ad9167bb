/*
 * Tests the parser by reading fixed node and token slots of the tree it builds for many query
 * shapes, and by comparing its error messages. parsed scans and parses a text with isFileOrAlias
 * as the file-first test, failure returns the message of a parse that throws, and the path helpers
 * name where the parts of a query sit. Each test runs in a fresh temporary working folder with its
 * own configuration folder. SetUp copies the whole globalSettings and TearDown puts it back, so
 * tests may change settings freely.
 */
#include "front/parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

#include "files/aliases.h"
#include "front/lists.h"
#include "front/scanner.h"
#include "base/utils.h"

namespace {

// Any parse error escapes as std::invalid_argument and fails the test that called it.
std::unique_ptr<querySpecs> parsed(const std::string& text) {
    auto q = std::make_unique<querySpecs>("", text);
    scanTokens(*q);
    parseQuery(*q, isFileOrAlias);
    return q;
}

// Returns the exception's message, or (no error) when the parse succeeds so the comparison shows
// the mismatch; on failure it also checks that no tree was left.
std::string failure(const std::string& text) {
    auto q = std::make_unique<querySpecs>("", text);
    try {
        scanTokens(*q);
        parseQuery(*q, isFileOrAlias);
    } catch (const std::invalid_argument& e) {
        EXPECT_FALSE(q->tree) << "a failed parse leaves no tree";
        return e.what();
    }
    return "(no error)";
}

// The tree paths used below.
const node& select(const querySpecs& q) { return *q.tree->node2; }
const node& afterFrom(const querySpecs& q) { return *q.tree->node4; }
const node& whereCondition(const querySpecs& q) { return *q.tree->node4->node1->node1; }
const node& firstFile(const querySpecs& q) { return *q.tree->node3->node1; }
// The N_VALUE at the end of an expression's node1 chain.
const node& valueOf(const node& expr) {
    // Follows node1 until the label is N_VALUE, so the chain must reach one.
    const node* n = &expr;
    while (n->label != N_VALUE) n = n->node1.get();
    return *n;
}

// Runs each test in an empty working folder with its own configuration folder and settings.
class parserTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's with a unique suffix and creates the folder; making it the
        // working folder lets relative names such as data.csv resolve inside it.
        char pattern[] = "/tmp/velmarin-parser-XXXXXX";
        folder = mkdtemp(pattern);
        std::filesystem::create_directory(folder / "config");
        oldCwd = std::filesystem::current_path();
        std::filesystem::current_path(folder);
        // The whole settings object is copied so TearDown can undo any flag a test sets; the comma
        // rule on and the trace off are the baseline.
        saved = globalSettings;
        globalSettings.configdir = folder / "config";
        globalSettings.need_comma_separator = true;
        globalSettings.show_debug_info = false;
    }
    void TearDown() override {
        globalSettings = saved;
        // The working folder is moved back before the temporary one is removed, so the process
        // never stands in a deleted folder.
        std::filesystem::current_path(oldCwd);
        std::filesystem::remove_all(folder);
    }
    // A header c1 and one data row, enough for the path to exist as a file.
    void touch(const std::filesystem::path& p) { std::ofstream(p) << "c1\n1\n"; }

    std::filesystem::path folder, oldCwd;
    settings saved;
};

TEST_F(parserTest, CountsAndOptionBitsLiveInTokenCodes) {
    // Query options nh s oh nan c are OR'd into node1's tok3.id; of the two top counts and two
    // limits the later is kept (3 and 10), and p after f is a file option.
    auto q = parsed("nh s oh nan c select top 5 distinct top 3 c1 from f p limit 7 where c1 = 1 limit 10");
    EXPECT_EQ(q->tree->node1->tok3.id, O_NH | O_S | O_OH | O_NAN | O_C);
    EXPECT_EQ(select(*q).tok1.id, 3);
    EXPECT_EQ(select(*q).tok2.id, KW_DISTINCT);
    EXPECT_EQ(firstFile(*q).tok3.id, O_P);
    EXPECT_EQ(afterFrom(*q).tok1.id, 10);
    EXPECT_TRUE(afterFrom(*q).node1);
    // Query options and file options are separate sets; file options stand around the alias.
    auto f = parsed("t select c1 from f s nh x");
    EXPECT_EQ(f->tree->node1->tok3.id, O_T);
    EXPECT_EQ(firstFile(*f).tok3.id, O_S | O_NH);
    EXPECT_EQ(firstFile(*f).tok4.val, "x");
    // A trailing h joins the file options after the alias and clashes with nh.
    EXPECT_EQ(failure("t select c1 from f s nh x h"), "Cannot have multiple input header options");
    EXPECT_EQ(firstFile(*parsed("select c1 from f nh as x s")).tok3.id, O_S | O_NH);
}

TEST_F(parserTest, OptionRepeatsAreAllowedRivalsAreNot) {
    // A repeated option sets its bit once; limit 0 and the largest int as a top count are kept as
    // given.
    EXPECT_EQ(parsed("s s noh noh select c1 from f")->tree->node1->tok3.id, O_S | O_NOH);
    EXPECT_EQ(parsed("select c1 from f limit 0")->tree->node4->tok1.id, 0);
    EXPECT_EQ(parsed("select top 2147483647 c1 from f")->tree->node2->tok1.id, 2147483647);
}

TEST_F(parserTest, NegationCodes) {
    struct row {
        const char* condition;
        int negated;
    };
    // The expected tok2.id of the comparison node: != sets it but <> does not, two leading nots
    // leave 1, and not on both sides of = leaves 0.
    const row rows[] = {
        {"c1 = 1", 0},       {"c1 != 1", 1},         {"c1 <> 1", 0},          {"c1 not like 'a%'", 1},
        {"c1 not in (1, 2)", 1}, {"c1 is not null", 1}, {"not not c1 = 1", 1}, {"c1 not = not c2", 0},
        {"c1 not between 1 and 2", 1},
    };
    for (const row& r : rows) {
        auto q = parsed(std::string("select c1 from f where ") + r.condition);
        const node& cmp = *whereCondition(*q).node1;
        EXPECT_EQ(cmp.label, N_PREDCOMP) << r.condition;
        EXPECT_EQ(cmp.tok2.id, r.negated) << r.condition;
    }
    auto q = parsed("select c1 from f where c1 is not null");
    // is not null is stored as a negated SP_EQ comparison whose text is is, with the value null on
    // the right.
    const node& cmp = *whereCondition(*q).node1;
    EXPECT_EQ(cmp.tok1.id, SP_EQ);
    EXPECT_EQ(cmp.tok1.val, "is");
    EXPECT_EQ(valueOf(*cmp.node2).tok1.val, "null");
    // A single leading not is held on the predicates node as SP_NEGATE rather than on the
    // comparison.
    EXPECT_EQ(whereCondition(*parsed("select c1 from f where not c1 = 1")).tok2.id, SP_NEGATE);
}

TEST_F(parserTest, SetListsAndSortLists) {
    auto q = parsed("select c1 from f where c1 in (1, 2) order by c1 desc, c2 asc c3");
    const node& list = *whereCondition(*q).node1->node2;
    EXPECT_EQ(list.label, N_SETLIST);
    EXPECT_EQ(list.tok1.id, 0);
    // A list of plain words is held flat, each word with its minus sign if it has one; any
    // other list (an operator, parentheses, a missing comma) is a chain of expressions.
    EXPECT_EQ(list.node1, nullptr);
    ASSERT_TRUE(list.words);
    ASSERT_EQ(list.words->size(), 2u);
    EXPECT_EQ((*list.words)[1].text, "2");
    // 'a b' keeps its space and quoted flag, -2 is stored as the text 2 with negated set, and a
    // bare null stays unquoted.
    auto words = parsed("select c1 from f where c1 in ('a b', -2, null)");
    const node& held = *whereCondition(*words).node1->node2;
    ASSERT_TRUE(held.words);
    ASSERT_EQ(held.words->size(), 3u);
    EXPECT_EQ((*held.words)[0].text, "a b");
    EXPECT_TRUE((*held.words)[0].quoted);
    EXPECT_FALSE((*held.words)[0].negated);
    EXPECT_TRUE((*held.words)[1].negated);
    EXPECT_EQ((*held.words)[1].text, "2");
    EXPECT_FALSE((*held.words)[2].quoted);
    EXPECT_EQ((*held.words)[2].text, "null");
    // An operator, a missing comma, an inner parenthesis or a function call each turn the list
    // into an N_DEXPRESSIONS chain with no words.
    for (const char* other : {"c1 in (1, c2 + 1)", "c1 in (1 2)", "c1 in ((1), 2)", "c1 in (1, abs(2))"}) {
        auto q2 = parsed(std::string("select c1 from f where ") + other);
        const node& chain = *whereCondition(*q2).node1->node2;
        EXPECT_FALSE(chain.words) << other;
        ASSERT_TRUE(chain.node1) << other;
        EXPECT_EQ(chain.node1->label, N_DEXPRESSIONS) << other;
    }
    EXPECT_EQ(whereCondition(*parsed("select c1 from f where null in (1)")).node1->node2->node1->label, N_EXPRESSIONS);
    // tok1.id and tok2.id for each sort item in turn: c1 desc gives 1 and 1, while c2 asc and the
    // bare c3 give 0 and 1.
    int sortFlags[3][2] = {{1, 1}, {0, 1}, {0, 1}};
    const node* item = afterFrom(*q).node4->node1.get();
    for (auto& flags : sortFlags) {
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->tok1.id, flags[0]);
        EXPECT_EQ(item->tok2.id, flags[1]);
        item = item->node2.get();
    }
    EXPECT_EQ(item, nullptr);
    auto sub = parsed("select c1 from f where c1 in (select c2 from g)");
    // A subquery in place of a list sets tok1.id to 1 and hangs an N_QUERY on node1.
    EXPECT_EQ(whereCondition(*sub).node1->node2->tok1.id, 1);
    EXPECT_EQ(whereCondition(*sub).node1->node2->node1->label, N_QUERY);
}

TEST_F(parserTest, GroupsFunctionsAndValues) {
    auto q = parsed("select dayofweek(c1), encrypt(c1, 'pass word'), year, 'year' from f where (c1 = 1 or c2 = 2) and c3 = 3");
    const node* sel = select(*q).node2.get();
    const node& call = valueOf(*sel->node1);
    // A call is a value with tok2.id 3 whose node1 is the function node, holding the function's
    // code and its name as written.
    EXPECT_EQ(call.tok2.id, 3);
    EXPECT_EQ(call.node1->tok1.id, FN_WDAY);
    EXPECT_EQ(call.node1->tok1.val, "dayofweek");
    const node& crypt = *valueOf(*sel->node2->node1).node1;
    EXPECT_EQ(crypt.tok4.val, "pass word");
    EXPECT_EQ(crypt.tok4.id, 0);
    EXPECT_EQ(valueOf(*sel->node2->node2->node1).tok2.id, 0) << "a function name without ( is a value";
    EXPECT_EQ(whereCondition(*q).node1->tok1.id, SP_LPAREN);
    EXPECT_EQ(whereCondition(*q).node1->tok1.val, "");
}

TEST_F(parserTest, AliasCommand) {
    auto q = parsed("add pets '/home/user/pets.csv' nh");
    // The root's tok1.id carries the N_ALIASCMD label; the alias name is in tok1.val and the file
    // options in node1's tok3.id.
    EXPECT_EQ(q->tree->tok1.id, N_ALIASCMD);
    const node& cmd = *q->tree->node1;
    EXPECT_EQ(cmd.label, N_ALIASCMD);
    EXPECT_EQ(cmd.tok1.val, "pets");
    EXPECT_EQ(cmd.node1->tok3.id, O_NH);
    EXPECT_EQ(parsed("drop 'x y'")->tree->node1->tok1.val, "x y");
    EXPECT_EQ(parsed("SHOW x")->tree->node1->tok2.val, "SHOW");
}

TEST_F(parserTest, AliasNamesWithNulAreRefused) {
    querySpecs q("", "");
    // The tokens are built by hand to put a NUL byte inside a quoted alias name; the parse must
    // throw with the dots-or-slashes message, and FAIL marks a parse that does not throw.
    q.tokArray = {token{WORD, "add", 1, 4, false}, token{WORD, std::string("a\0b", 3), 1, 8, true},
                  token{WORD, "f.csv", 1, 15, true}, token{END, "END Of INPUT", 1, 16, false}};
    try {
        parseQuery(q, isFileOrAlias);
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "File alias cannot have dots or slashes");
    }
}

TEST_F(parserTest, SelectDistinctBelongsToItsOwnLevel) {
    auto outer = parsed("select c1 from f where c2 in (select distinct c3 from g)");
    // distinct is recorded on the select node of the level that wrote it and on no other.
    const node& sub = *whereCondition(*outer).node1->node2->node1;
    EXPECT_EQ(sub.node2->tok2.val, "distinct");
    EXPECT_EQ(select(*outer).tok2.id, 0);
    auto top = parsed("select distinct c1 from f where c2 in (select c3 from g)");
    EXPECT_EQ(select(*top).tok2.id, KW_DISTINCT);
    EXPECT_EQ(whereCondition(*top).node1->node2->node1->node2->tok2.id, 0);
}

TEST_F(parserTest, CommaRule) {
    // With the comma rule on, a second word after c1 is its alias in tok2.val, leaving one
    // selection; option m lifts the rule, so c1 and c2 become two selections.
    auto named = parsed("select c1 c2 from f");
    EXPECT_EQ(select(*named).node2->tok2.val, "c2");
    EXPECT_FALSE(select(*named).node2->node2);
    auto two = parsed("m select c1 c2 from f");
    EXPECT_TRUE(select(*two).node2->node2);
    EXPECT_EQ(select(*two).node2->tok2.val, "");
    // the subquery's list starts afresh; its failure leaves the value-list reading's message
    EXPECT_EQ(failure("select c1 from f where c1 in (select c2 c3 c4 from g)"),
              "Expected case, value, or expression. Found select");
    // the option m of a subquery holds for the rest of the query
    auto m = parsed("select c1 from f where c1 in (m select c2 from g) or c1 in (select c2 c3 c4 from g)");
    // Down the right side of or to the second subquery, a third selection exists, so c2, c3 and c4
    // were read as separate items because m still holds.
    const node& second = *whereCondition(*m).node2->node1->node2->node1;
    EXPECT_TRUE(second.node2->node2->node2->node2);
    // With the rule off, two words are two selections; an alias then needs as or the name =
    // expression form, and in 5 = c1 the 5 is taken as the name.
    globalSettings.need_comma_separator = false;
    EXPECT_TRUE(select(*parsed("select c1 c2 from f")).node2->node2);
    EXPECT_EQ(select(*parsed("select c1 as x c2 from f")).node2->tok2.val, "x");
    EXPECT_EQ(select(*parsed("select x = c1 + 1 from f")).node2->tok2.val, "x");
    EXPECT_EQ(select(*parsed("select 5 = c1 from f")).node2->tok2.val, "5");
}

TEST_F(parserTest, FileFirstForm) {
    touch(folder / "data.csv");
    std::filesystem::create_directory(folder / "select");
    auto q = parsed("data.csv where c1 > 3");
    // A file name as the first word means no select part: node2 is empty and the file sits in
    // node3.
    EXPECT_FALSE(q->tree->node2);
    EXPECT_EQ(q->tree->node3->node1->tok1.val, "data.csv");
    EXPECT_EQ(failure("data.csv select c1"), "Unexpected token at and of query: 'select'");
    EXPECT_TRUE(parsed("select c1 from f")->tree->node2) << "the keyword select wins over a folder named select";
    // a list whose first word names a file reads as a subquery over it
    auto sub = parsed("select c1 from f where c1 in (data.csv)");
    EXPECT_EQ(whereCondition(*sub).node1->node2->tok1.id, 1);
}

// The parser asks the test it is handed, never the file system.
TEST_F(parserTest, FileFirstAsksTheTestItIsHanded) {
    touch(folder / "data.csv");
    std::vector<std::string> asked;
    // Records each word it is asked about and accepts only ledger, showing that nothing but the
    // first word was asked.
    auto only = [&asked](const std::string& word) {
        asked.push_back(word);
        return word == "ledger";
    };
    querySpecs q("", "ledger where c1 > 3");
    scanTokens(q);
    parseQuery(q, only);
    EXPECT_EQ(q.tree->node3->node1->tok1.val, "ledger");
    EXPECT_EQ(asked, (std::vector<std::string>{"ledger"}));
    querySpecs none("", "data.csv where c1 > 3");
    scanTokens(none);
    EXPECT_THROW(parseQuery(none, fileNameTest()), std::invalid_argument) << "without a test no word is a file";
}

TEST_F(parserTest, FileFirstThroughASavedAlias) {
    // alias-sales.txt makes sales a file-first word; alias-a.b.txt exists as well, yet a.b is
    // refused before any lookup.
    touch(folder / "config" / "alias-sales.txt");
    touch(folder / "config" / "alias-a.b.txt");
    auto q = parsed("sales nh where c1 > 3");
    EXPECT_EQ(q->tree->node3->node1->tok1.val, "sales");
    EXPECT_EQ(q->tree->node3->node1->tok3.id, O_NH);
    // a name that cannot be an alias is never looked up as one
    EXPECT_EQ(failure("a.b where c1 > 3"), "Expected 'select'. Found 'a.b'");
    // ... which keeps a name from reaching outside the configuration folder
    std::filesystem::create_directory(folder / "config" / "alias-out");
    touch(folder / "data.txt");
    // Were it looked up, config/alias-out/../../data.txt would climb from alias-out past config to
    // the test folder, where data.txt has just been made.
    EXPECT_EQ(failure("'out/../../data' where c1 > 3"), "Expected 'select'. Found 'out/../../data'");
}

TEST_F(parserTest, HomeFolderInPaths) {
    const char* old = getenv("HOME");
    std::string saved = old ? old : "";
    // The tilde is replaced even in the middle of a path; with HOME unset it is replaced by
    // nothing.
    setenv("HOME", "/home/ann", 1);
    EXPECT_EQ(firstFile(*parsed("select c1 from 'x/~/data.csv'")).tok1.val, "x//home/ann/data.csv");
    unsetenv("HOME");
    EXPECT_EQ(firstFile(*parsed("select c1 from '~/data.csv'")).tok1.val, "/data.csv");
    if (old) setenv("HOME", saved.c_str(), 1);
}

TEST_F(parserTest, TrailingParenthesisAndEmptyTokenList) {
    // A stray closing parenthesis at the end is accepted, while an empty token list throws.
    EXPECT_TRUE(parsed("select c1 from f)")->tree);
    querySpecs q("", "");
    EXPECT_THROW(parseQuery(q, isFileOrAlias), std::invalid_argument);
}

TEST_F(parserTest, LongListsAndChains) {
    std::string list = "select c1 from f where c1 in (0";
    // 100000 plain numbers stay one flat words vector, and each item beyond the first adds one to
    // treeDepth.
    for (int i = 1; i < 100000; ++i) list += ", " + std::to_string(i);
    auto q = parsed(list + ")");
    ASSERT_TRUE(whereCondition(*q).node1->node2->words);
    EXPECT_EQ(whereCondition(*q).node1->node2->words->size(), 100000u);
    EXPECT_EQ(treeDepth(q->tree.get()), treeDepth(parsed("select c1 from f where c1 in (0)")->tree.get()) + 99999);
    // Making the first item c1 + 0 turns the whole list into an expression chain of 100000 nodes.
    list.replace(list.find("(0"), 2, "(c1 + 0");
    auto chain = parsed(list + ")");
    int items = 0;
    for (const node* n = whereCondition(*chain).node1->node2->node1.get(); n; n = n->node2.get()) ++items;
    EXPECT_EQ(items, 100000);

    std::string ors = "select c1 from f where c1 = 0";
    // Every third joining word is and, the rest or; like the alternating sum below, this has only
    // to parse without error.
    for (int i = 1; i < 100000; ++i) ors += (i % 3 ? " or c1 = " : " and c1 = ") + std::to_string(i);
    EXPECT_TRUE(parsed(ors)->tree);

    std::string sum = "select 0";
    for (int i = 1; i < 100000; ++i) sum += (i % 2 ? " + " : " * ") + std::to_string(i);
    EXPECT_TRUE(parsed(sum + " from f")->tree);
}

TEST_F(parserTest, DeepNestingFailsCleanly) {
    // Every shape below, at 5000 or 10000 levels, must fail with this same message.
    const std::string message = nestingTooDeep().what();
    auto nest = [](const std::string& open, const std::string& inner, const std::string& close, int depth) {
        std::string s;
        for (int i = 0; i < depth; ++i) s += open;
        s += inner;
        for (int i = 0; i < depth; ++i) s += close;
        return s;
    };
    EXPECT_EQ(failure("select " + nest("(", "c1", ")", 10000) + " from f"), message);
    EXPECT_EQ(failure("select c1 from f where " + nest("(", "c1 = 1", ")", 10000)), message);
    EXPECT_EQ(failure("select c1 from f where " + nest("(", "c1", ")", 10000) + " = 1"), message);
    EXPECT_EQ(failure("select " + nest("case when ", "1 = 1", " then 1 end", 5000) + " from f"), message);
    EXPECT_EQ(failure("select c1 from f where " + nest("c1 in (select c1 from f where ", "c1 = 1", ")", 5000)), message);
    EXPECT_EQ(failure("select " + nest("abs(", "c1", ")", 10000) + " from f"), message);
    // below the limit the same shapes parse
    EXPECT_TRUE(parsed("select " + nest("(", "c1", ")", 200) + " from f")->tree);
    EXPECT_TRUE(parsed("select c1 from f where " + nest("(", "c1", ")", 120) + " = 1")->tree);
    EXPECT_TRUE(parsed("select c1 from f where " + nest("(", "c1 = 1", ")", 200))->tree);
}

// A parenthesis that holds an expression is tried as a condition once per position, so
// nesting that mixes the two stays cheap instead of doubling the work at every level.
TEST_F(parserTest, BacktrackingDoesNotCompound) {
    std::string s = "c1";
    // Each of the 60 levels wraps the text in a case and two parentheses; if every level doubled
    // the work, that would be about 2^60 attempts.
    for (int i = 0; i < 60; ++i) s = "(case when (" + s + ") > 0 then 1 end)";
    EXPECT_TRUE(parsed("select c1 from f where " + s + " = 1")->tree);
}

TEST_F(parserTest, TraceLines) {
    // The trace without its colour codes, one entry per line.
    auto traceOf = [](const std::function<void()>& run) {
        testing::internal::CaptureStderr();
        run();
        std::string raw = testing::internal::GetCapturedStderr();
        std::vector<std::string> lines;
        std::string line;
        for (size_t i = 0; i < raw.size(); ++i) {
            // An escape sequence is skipped from ESC to the next m, and text after the last line
            // feed is dropped.
            if (raw[i] == '\033') i = raw.find('m', i);
            else if (raw[i] == '\n') lines.push_back(std::move(line)), line.clear();
            else line += raw[i];
        }
        return lines;
    };
    // Turning show_debug_info on makes the parser write its trace to standard error, indented four
    // spaces per level.
    globalSettings.show_debug_info = true;
    auto lines = traceOf([] { parsed("select c1 from f nh"); });
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "parse query : 'select'");
    EXPECT_EQ(lines[1], "    parse preselect : 'select'");
    EXPECT_EQ(lines[2], "        parse options : 'select'");
    EXPECT_EQ(lines[3], "        done parse options : 'select'");
    EXPECT_EQ(lines.back(), "done parse query : 'END Of INPUT'");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "SET OPTION nh"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "        parse selections : 'c1'"), lines.end());
    // an error passing through closes every level: the next parse starts at the left margin
    lines = traceOf([] {
        failure("select c1 from f where (c1 = ");
        parsed("select c1 from f");
    });
    // The last parse query line opens the second parse; again - 1 on a reverse iterator is the
    // line right after it, which must be indented only one level.
    auto again = std::find(lines.rbegin(), lines.rend(), "parse query : 'select'");
    ASSERT_NE(again, lines.rend());
    EXPECT_EQ(*(again - 1), "    parse preselect : 'select'");
    EXPECT_EQ(lines.back(), "done parse query : 'END Of INPUT'");
}

} // namespace
