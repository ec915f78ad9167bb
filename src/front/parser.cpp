// Parser, statement level: the query, alias commands, options, `with`, `select`, `from` with
// files, file options and joins, and the clauses after `from`.
#include "front/parser.h"

#include <charconv>
#include <string_view>

#include "files/aliases.h"
#include "front/lists.h"
#include "values/classify.h"

namespace {

// Trace depth of the parser on this thread; parsers on other threads indent on their own.
thread_local int ident = 0;
// The parser whose current token the exit lines of this thread's trace show.
thread_local const parser* traced = nullptr;

// One option word: the bit it sets, the bits it cannot be combined with, and the refusal.
struct optionWord {
    std::string_view word;
    int bit;           // 0 for m, which clears the comma rule instead
    int rivals;
    const char* clash; // message when a rival is already set
    bool fileOption;   // also accepted after a file name
};

constexpr const char* inputHeaders = "Cannot have multiple input header options";
constexpr const char* delimiters = "Cannot have multiple delimiter options";
constexpr const char* outputHeaders = "Cannot have multiple output header options";

constexpr optionWord optionWords[] = {
    {"c", O_C, 0, nullptr, false},
    {"nh", O_NH, O_H | O_AH, inputHeaders, true},
    {"h", O_H, O_NH | O_AH, inputHeaders, true},
    {"ah", O_AH, O_NH | O_H, inputHeaders, true},
    {"s", O_S, O_P | O_T, delimiters, true},
    {"p", O_P, O_S | O_T, delimiters, true},
    {"t", O_T, O_S | O_P, delimiters, true},
    {"oh", O_OH, O_NOH, outputHeaders, false},
    {"noh", O_NOH, O_OH, outputHeaders, false},
    {"nan", O_NAN, 0, nullptr, false},
    {"m", 0, 0, nullptr, false},
};

const optionWord* findOption(const std::string& word, bool fileOnly) {
    for (const optionWord& o : optionWords)
        if (o.word == word && (o.fileOption || !fileOnly)) return &o;
    return nullptr;
}

// Applies one option word to a set of bits, refusing a rival.
void setOption(int& bits, const optionWord& o) {
    if (bits & o.rivals) error(o.clash);
    bits |= o.bit;
}

void checkAliasName(const std::string& name) {
    if (!aliasNameAllowed(name)) error("File alias cannot have dots or slashes");
}

// Appends one node to a chain linked through the given child and moves the tail there.
void append(nodeptr*& tail, nodeptr n, nodeptr node::*link) {
    *tail = std::move(n);
    tail = &((**tail).*link);
}

} // namespace

nestingTooDeep::nestingTooDeep()
    : std::invalid_argument(st("Query is nested too deeply: more than ", maxNesting,
                               " levels of parentheses, conditions, case expressions or subqueries")) {}

parser::nestGuard::nestGuard(parser& p) : p(p) {
    if (p.nesting >= maxNesting) throw nestingTooDeep();
    ++p.nesting;
}

void parseQuery(querySpecs& q, const fileNameTest& isFile) {
    if (q.isSubquery != 0) return;
    parser p(q, isFile);
    nodeptr tree = p.parseQuery();
    q.tree = std::move(tree);
}

parser::parser(querySpecs& q, const fileNameTest& isFile)
    : q(q), isFile(isFile), needComma(q.config.need_comma_separator), outerTraced(traced) {
    traced = this;
}

parser::~parser() { traced = outerTraced; }

traceScope parser::trace(const char* name) const {
    return traceScope(ident, debugging() ? st(name, " : '", current.val, "'") : std::string(), traceExit);
}

void parser::step(traceSteps& steps, const char* name) const {
    if (debugging())
        steps.open.push_back(std::make_unique<traceScope>(ident, st(name, " : '", current.val, "'"), traceExit));
}

std::string parser::traceExit(const std::string& entry) {
    std::string name = entry.substr(0, entry.find(" : '"));
    return st("done ", name, " : '", traced != nullptr ? traced->current.val : std::string(), "'");
}

// A count after `top` or `limit`: digits only, small enough for the count field.
int parser::countAfter(const char* word) const {
    int value = 0;
    const std::string& s = current.val;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (!is_number(s) || ec != std::errc() || end != s.data() + s.size())
        error("Expected number after '", word, "'. Found '", s, "'");
    return value;
}

// A query starts with a file when its first word names a file or a saved alias.
bool parser::isFileFirst(const std::string& word) const { return isFile && isFile(word); }

// query -> (add | drop | show) alias-command              at the top only
//        | preselect [file-first from] select [from] afterfrom
nodeptr parser::parseQuery() {
    const bool top = fromFirst.empty();
    nestGuard nest(*this);
    fromFirst.push_back(false);
    struct popLevel {
        std::vector<bool>& stack;
        ~popLevel() { stack.pop_back(); }
    } pop{fromFirst};
    refresh();
    traceScope t = trace("parse query");
    auto n = std::make_unique<node>(N_QUERY);
    const std::string word = current.lower();
    if (top && (word == "add" || word == "drop" || word == "show")) {
        n->tok2 = current;
        n->node1 = parseHandleAlias();
        n->tok1.id = N_ALIASCMD;
    } else {
        n->node1 = parsePreSelect();
        n->node3 = parseFrom(false);
        n->node2 = parseSelect();
        if (!fromFirst.back()) n->node3 = parseFrom(true);
        n->node4 = parseAfterFrom();
    }
    refresh();
    if (current.id == SP_RPAREN && top) {
        // A stray ")" may close the text, but must not cut the rest of a query off.
        token after = q.peekTok();
        if (after.id != END) error("Unexpected token at and of query: '", after.val, "'");
    } else if (current.id != END && current.id != SP_RPAREN) {
        error("Unexpected token at and of query: '", current.val, "'");
    }
    return n;
}

// alias-command -> add name file | drop name | show [word]
nodeptr parser::parseHandleAlias() {
    refresh();
    traceScope t = trace("parse handlealias");
    auto n = std::make_unique<node>(N_ALIASCMD);
    n->tok2 = current;
    advance();
    refresh();
    n->tok1 = current;
    advance();
    const std::string command = n->tok2.lower();
    if (command == "drop") {
        if (current.id != WORD) error("Expected file alias after 'drop'. Found '", current.val, "'");
        checkAliasName(current.val);
    } else if (command == "add") {
        if (current.id != WORD) error("Expected file alias after 'add'. Found '", current.val, "'");
        checkAliasName(current.val);
        n->node1 = parseFile(false);
    }
    return n;
}

// preselect -> {option} [with]
nodeptr parser::parsePreSelect() {
    refresh();
    traceScope t = trace("parse preselect");
    auto n = std::make_unique<node>(N_PRESELECT);
    parseOptions(*n);
    n->node1 = parseWith();
    return n;
}

// option -> c | nh | h | ah | s | p | t | oh | noh | nan | m
void parser::parseOptions(node& preselect) {
    traceSteps steps;
    for (;;) {
        refresh();
        step(steps, "parse options");
        const optionWord* o = findOption(current.lower(), false);
        if (o == nullptr) return;
        if (o->bit == 0) needComma = false;
        setOption(preselect.tok3.id, *o);
        advance();
    }
}

// with -> "with" vars
nodeptr parser::parseWith() {
    refresh();
    traceScope t = trace("parse with");
    if (current.lower() != "with") return nullptr;
    auto n = std::make_unique<node>(N_WITH);
    advance();
    n->node1 = parseVars();
    return n;
}

// vars -> expression as name { (, | and) expression as name }
nodeptr parser::parseVars() {
    traceSteps steps;
    nodeptr head;
    nodeptr* tail = &head;
    for (;;) {
        refresh();
        step(steps, "parse vars");
        auto n = std::make_unique<node>(N_VARS);
        n->node1 = parseExprAdd();
        refresh();
        if (current.lower() != "as") error("Expected 'as' after expression. Found '", current.val, "'");
        advance();
        refresh();
        if (current.id != WORD) error("Expected variable name. Found '", current.val, "'");
        n->tok1 = current;
        advance();
        refresh();
        append(tail, std::move(n), &node::node2);
        if (current.lower() != "and" && current.id != SP_COMMA) return head;
        advance();
    }
}

// from -> "from" file {join}      after select
//       | file {join}             a query that starts with a file name or saved alias
nodeptr parser::parseFrom(bool afterSelect) {
    refresh();
    traceScope t = trace("parse from");
    if (afterSelect) {
        if (current.lower() != "from") error("Expected 'from'. Found: '", current.val, "'");
        advance();
        refresh();
    } else {
        if (current.id == KW_SELECT) return nullptr;
        if (current.id != WORD) error("Expected 'select' or file name. Found: ", current.val);
        if (!isFileFirst(current.val)) return nullptr;
        fromFirst.back() = true;
    }
    auto n = std::make_unique<node>(N_FROM);
    n->node1 = parseFile(false);
    n->node2 = parseJoin();
    return n;
}

// file -> path {file-option} [[as] alias] {file-option}
nodeptr parser::parseFile(bool inJoin) {
    refresh();
    traceScope t = trace("parse file");
    auto n = std::make_unique<node>(N_FILE);
    if (current.id == SP_LPAREN) error("Subquery as a file is not implemented yet");
    if (current.id != WORD) error("Expected file. Found: '", current.val, "'");
    n->tok1 = current;
    expandHome(n->tok1.val);
    advance();
    parseFileOptions(*n);
    refresh();
    if (current.id == KW_AS) {
        advance();
        refresh();
        if (current.id != WORD) error("Expected alias after as. Found: '", current.val, "'");
    } else if (current.id != WORD) {
        parseFileOptions(*n);
        return n;
    }
    const std::string word = current.lower();
    if (joinMap.count(word) == 0 && !(inJoin && word == "on")) {
        n->tok4 = current;
        advance();
    }
    parseFileOptions(*n);
    return n;
}

// file-option -> nh | h | ah | s | p | t
void parser::parseFileOptions(node& file) {
    traceSteps steps;
    for (;;) {
        refresh();
        step(steps, "parse fileoptions");
        const std::string word = current.lower();
        const optionWord* o = findOption(word, true);
        if (o == nullptr) return;
        setOption(file.tok3.id, *o);
        perr("SET OPTION " + word);
        advance();
    }
}

// join -> [left | inner] join file on predicates
nodeptr parser::parseJoin() {
    traceSteps steps;
    nodeptr head;
    nodeptr* tail = &head;
    for (;;) {
        refresh();
        step(steps, "parse join");
        std::string word = current.lower();
        if (joinMap.count(word) == 0) return head;
        auto n = std::make_unique<node>(N_JOIN);
        if (word == "left" || word == "inner") {
            n->tok3 = current;
            advance();
        }
        refresh();
        if (current.lower() != "join") error("Expected 'join'. Found:", current.val);
        n->tok2 = current;
        advance();
        refresh();
        n->node1 = parseFile(true);
        refresh();
        if (current.lower() != "on") error("Expected 'on'. Found: '", current.val, "'");
        advance();
        n->node2 = parsePredicates();
        append(tail, std::move(n), &node::node3);
    }
}

// select -> "select" {top n | distinct} selections
nodeptr parser::parseSelect() {
    refresh();
    traceScope t = trace("parse select");
    if (fromFirst.back()) return nullptr;
    auto n = std::make_unique<node>(N_SELECT);
    if (current.lower() != "select") error("Expected 'select'. Found '", current.val, "'");
    advance();
    firstSelection = true;
    parseQuantifier(*n);
    n->node2 = parseSelections();
    return n;
}

// quantifier -> top n | distinct
void parser::parseQuantifier(node& select) {
    traceSteps steps;
    for (;;) {
        refresh();
        step(steps, "parse top");
        const std::string word = current.lower();
        if (word == "top") {
            advance();
            refresh();
            select.tok1.id = countAfter("top");
            advance();
        } else if (word == "distinct") {
            select.tok2 = current;
            advance();
        } else {
            return;
        }
    }
}

// selections -> { [,] ( * | name = expression | expression [[as] name] ) }   up to "from"
nodeptr parser::parseSelections() {
    traceSteps steps;
    nodeptr head;
    nodeptr* tail = &head;
    for (;;) {
        refresh();
        step(steps, "parse selections");
        if (current.lower() == "from") return head;
        auto n = std::make_unique<node>(N_SELECTIONS);
        if (current.id == SP_COMMA) {
            advance();
            refresh();
        } else if (needComma && !firstSelection) {
            error("Expected 'from' clause or comma before next selection. Found: '", current.val, "'");
        }
        if (current.id == SP_STAR) {
            n->tok1 = current;
            advance();
        } else if (current.id == KW_CASE || current.id == SP_LPAREN || current.id == SP_MINUS || current.id == WORD) {
            if (q.peekTok().id == SP_EQ) {
                if (current.id != WORD) error("Alias must be a word. Found '", current.val, "'");
                n->tok2 = current;
                advance();
                advance();
                n->node1 = parseExprAdd();
            } else {
                n->node1 = parseExprAdd();
                refresh();
                if (current.lower() == "as") {
                    advance();
                    refresh();
                    n->tok2 = current;
                    advance();
                } else if (current.id == WORD && needComma) {
                    n->tok2 = current;
                    advance();
                }
            }
            refresh();
            if (current.id == SP_LPAREN)
                error("Cannot start expression after '", q.lastTok().val,
                      "' with parenthesis. Did you misspell a function or forget a comma between selections?");
        } else {
            error("Expected a new selection or 'from' clause. Found '", current.val, "'");
        }
        firstSelection = false;
        append(tail, std::move(n), &node::node2);
    }
}

// afterfrom -> { where | group by | having | order by | limit }   in any order
nodeptr parser::parseAfterFrom() {
    refresh();
    traceScope t = trace("parse afterfrom");
    auto n = std::make_unique<node>(N_AFTERFROM);
    for (;;) {
        refresh();
        switch (current.id) {
        case KW_WHERE:
            n->node1 = parseWhere();
            break;
        case KW_GROUP: {
            nodeptr group = parseGroupby();
            if (!group) return n; // group without by: the caller reports the word
            n->node2 = std::move(group);
            break;
        }
        case KW_HAVING:
            n->node3 = parseHaving();
            break;
        case KW_ORDER:
            n->node4 = parseOrder();
            break;
        case KW_LIMIT:
            parseLimit(*n);
            break;
        default:
            return n;
        }
    }
}

// where -> "where" predicates
nodeptr parser::parseWhere() { return parseCondition("where", N_WHERE, "parse where"); }

// having -> "having" predicates
nodeptr parser::parseHaving() { return parseCondition("having", N_HAVING, "parse having"); }

nodeptr parser::parseCondition(const char* word, int label, const char* traceName) {
    refresh();
    traceScope t = trace(traceName);
    if (current.lower() != word) return nullptr;
    auto n = std::make_unique<node>(label);
    advance();
    n->node1 = parsePredicates();
    return n;
}

// groupby -> "group" "by" expressions
nodeptr parser::parseGroupby() {
    refresh();
    traceScope t = trace("parse groupby");
    if (current.lower() != "group" || q.peekTok().lower() != "by") return nullptr;
    auto n = std::make_unique<node>(N_GROUPBY);
    advance();
    advance();
    n->node1 = parseExpressionList(false, false);
    return n;
}

// order -> "order" "by" expression [asc | desc] { [,] expression [asc | desc] }
nodeptr parser::parseOrder() {
    refresh();
    traceScope t = trace("parse order");
    if (current.lower() != "order") return nullptr;
    advance();
    token by = q.tok();
    if (by.lower() != "by") error("Expected 'by' after 'order'. Found '", by.val, "'");
    advance();
    auto n = std::make_unique<node>(N_ORDER);
    n->node1 = parseExpressionList(false, true);
    return n;
}

// limit -> "limit" n
void parser::parseLimit(node& afterfrom) {
    refresh();
    traceScope t = trace("parse limit");
    if (current.lower() != "limit") return;
    advance();
    refresh();
    afterfrom.tok1.id = countAfter("limit");
    advance();
}
