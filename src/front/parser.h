// Parser: a recursive-descent reader that turns the token list of one query into its tree.
// Statement rules live in parser.cpp, conditions and expressions in parser_expr.cpp.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/utils.h"
#include "query/query.h"

// The deepest nesting of parentheses, conditions, case expressions and subqueries a query may
// use. Keeps the recursion far from the end of a worker thread's stack, sanitizer builds included.
constexpr int maxNesting = 256;

// Raised when a query nests deeper than maxNesting. No reading is retried another way
// after it: every other reading would run into the same limit.
class nestingTooDeep : public std::invalid_argument {
public:
    nestingTooDeep();
};

// The parser's one question about the world outside the query text: does this word name a
// file (or a saved alias)? A query whose first word does names its file first. The compile
// pipeline hands in the file layer's answer (isFileOrAlias); the parser never reads the file
// system itself.
using fileNameTest = std::function<bool(const std::string& word)>;

// Reads the tree of a top-level query from its tokens, starting at its cursor, and stores it
// in the query. A subquery (kind nonzero) gets its tree from its parent and is left alone.
// Every level's `distinct` is kept in tok2 of its N_SELECT, where analysis of that level's
// query finds it.
// Without a file test no word is taken for a file.
void parseQuery(querySpecs& q, const fileNameTest& isFile);

class parser {
public:
    parser(querySpecs& q, const fileNameTest& isFile);
    ~parser();
    parser(const parser&) = delete;
    parser& operator=(const parser&) = delete;

    // query -> alias-command | preselect [from] select [from] afterfrom ; ends at END or ")"
    nodeptr parseQuery();

private:
    // Counts one level of nesting while it lives; refuses to go beyond maxNesting.
    struct nestGuard {
        explicit nestGuard(parser& p);
        ~nestGuard() { --p.nesting; }
        nestGuard(const nestGuard&) = delete;
        nestGuard& operator=(const nestGuard&) = delete;
        parser& p;
    };
    // Trace lines of a rule read in a loop: one nested entry and exit pair per repetition,
    // closed innermost first, as if the rule had called itself. Empty when not debugging.
    struct traceSteps {
        traceSteps() = default;
        ~traceSteps() {
            while (!open.empty()) open.pop_back();
        }
        traceSteps(const traceSteps&) = delete;
        traceSteps& operator=(const traceSteps&) = delete;
        std::vector<std::unique_ptr<traceScope>> open;
    };

    // statements
    nodeptr parseHandleAlias();
    nodeptr parsePreSelect();
    void parseOptions(node& preselect);
    nodeptr parseWith();
    nodeptr parseVars();
    nodeptr parseFrom(bool afterSelect);
    nodeptr parseFile(bool inJoin);
    void parseFileOptions(node& file);
    nodeptr parseJoin();
    nodeptr parseSelect();
    void parseQuantifier(node& select);
    nodeptr parseSelections();
    nodeptr parseAfterFrom();
    nodeptr parseWhere();
    nodeptr parseHaving();
    nodeptr parseCondition(const char* word, int label, const char* traceName);
    nodeptr parseGroupby();
    nodeptr parseOrder();
    void parseLimit(node& afterfrom);

    // conditions and expressions
    nodeptr parsePredicates();
    nodeptr parsePredCompare();
    nodeptr parseSetList(bool dlist);
    std::unique_ptr<wordList> parsePlainWords();
    nodeptr parseExpressionList(bool dlist, bool sortList);
    nodeptr parseExprAdd();
    nodeptr parseExprMult();
    nodeptr parsePower();
    nodeptr parseExprNeg();
    nodeptr parseExprCase();
    nodeptr parseCaseWhenPredList();
    nodeptr parseCasePredicate();
    nodeptr parseCaseWhenExprList();
    nodeptr parseCaseWhenExpr();
    nodeptr parseBranches(int label, const char* traceName, nodeptr (parser::*branch)());
    nodeptr parseValue();
    nodeptr parseFunction();

    // helpers
    void refresh() { current = q.tok(); }
    void advance() { q.nextTok(); }
    bool isFileFirst(const std::string& word) const;
    int countAfter(const char* word) const;
    traceScope trace(const char* name) const;
    void step(traceSteps& steps, const char* name) const;
    static std::string traceExit(const std::string& entry);

    querySpecs& q;                       // owner of the tokens and the cursor
    const fileNameTest& isFile;          // whether a word names a file or an alias; may be empty
    std::vector<bool> fromFirst;         // per query level being read: it began with a file name
    bool needComma;                      // selections need commas between them; the option m clears it
    bool firstSelection = true;          // the next selection is the first of its list
    token current{};                     // copy of the token at the cursor, refreshed by each rule
    int nesting = 0;                     // current depth of nested rules, bounded by maxNesting
    std::unordered_set<int> failedGroups; // "(" positions whose reading as a condition failed
    const parser* outerTraced;           // the parser traced on this thread before this one
};
