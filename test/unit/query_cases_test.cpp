// Runs the query cases of test/queries/<area>, one test per area, each case file in an
// environment of its own. Every area may use every record kind:
//   tokens     the scanner's tokens, one a line: name, line:column, then the text in [ ] or,
//              when quoted, in ' '; a failed scan ends with the error it raised
//   tree       the parser's tree, one line a node with the fields that are set (treeOf)
//   grouping   each selection, then the where and having conditions, fully parenthesised
//   typed      the tree the same way after typing and analysis, each subquery's tree after it
//   columns    the result columns: names, types and whether a header row is printed
//   command    the code of an alias command or a commented-out query, then the alias files of
//              the configuration folder
//   program    the program listing and the machine stores it needs, then each subquery's
//              listing; `needs` the stores alone
//   query      what the query printed as the command line runs it (`query csv`, `query table`),
//              or the JSON result it returned (`query json`)
//   error      the exact message the query fails with when run as from the command line
// The compile kinds read a second word as the output form (`program json` writes JSON only,
// `program table` prints the table). Further words: `rowsort` sorts the result lines where the
// order is not defined (the expected lines are written sorted), `colors` and `background` turn
// the table's colours on, and `count` shows how many JSON rows were stored instead of the rows.
//
// What differs between areas is data in the area's folder: area.conf names the working folder
// ("folder analyze" runs in test/data/analyze, "folder empty" in a fresh empty folder; without
// it the cases run in test/data), and a config/ folder, if any, is copied into the fresh
// configuration folder. In query texts and results $DATA stands for the working folder and
// $CASES for the area's own folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "casefile.h"
#include "compile/codegen.h"
#include "compile/prepare.h"
#include "files/aliases.h"
#include "front/lists.h"
#include "front/parser.h"
#include "query/query.h"
#include "front/scanner.h"
#include "base/utils.h"
#include "vm/runner.h"
#include "vmprogram.h"

namespace fs = std::filesystem;

namespace {

const fs::path queryFolder = fs::weakly_canonical(TEST_DATA_DIR "/../queries");
const fs::path dataFolder = fs::weakly_canonical(TEST_DATA_DIR);

const std::vector<std::string> recordKinds = {"tokens", "tree",    "grouping", "typed", "columns",
                                              "command", "program", "needs",    "query", "error"};

std::vector<std::string> areas() {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(queryFolder, ec))
        if (entry.is_directory()) found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
}

// The working folder an area's area.conf names; empty for a fresh empty folder.
fs::path workingFolderOf(const fs::path& area) {
    const std::string conf = (area / "area.conf").string();
    fs::path folder = dataFolder;
    std::ifstream in(conf);
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        std::istringstream words(line);
        std::string key, value;
        if (!(words >> key) || key[0] == '#') continue;
        if (key != "folder" || !(words >> value))
            ADD_FAILURE_AT(conf.c_str(), number) << "unknown setting '" << line << "'";
        else
            folder = value == "empty" ? fs::path() : fs::weakly_canonical(dataFolder / value);
    }
    return folder;
}

// ---- renderings of the front end's results

std::string tokenName(int id) {
    switch (id) {
#define VELMARIN_TOKEN_NAME(name, code) \
    case code:                          \
        return #name;
        VELMARIN_TOKENS(VELMARIN_TOKEN_NAME)
#undef VELMARIN_TOKEN_NAME
    case TOK_ERROR:
        return "ERROR";
    }
    return st("0x", std::hex, id);
}

std::vector<std::string> tokenLines(const querySpecs& q) {
    std::vector<std::string> out;
    for (const token& t : q.tokArray)
        out.push_back(st(tokenName(t.id), ' ', t.line, ':', t.col, ' ', t.quoted ? "'" : "[", t.val, t.quoted ? "'" : "]"));
    return out;
}

// One line per node, two blanks deeper per level: the label, then only the fields that are
// set: the texts of the tokens (tok1[text] to tok4[text]), and the data type, phase and keep
// flag that typing sets (t:, p:, k:). A field at its zero is left out, so a line shows what
// the stage under test decided and nothing else.
void addTreeLines(const node& n, int depth, std::vector<std::string>& out) {
    std::string line(size_t(2 * (depth + 1)), ' ');
    const std::string& name = nameOf(treeMap, n.label);
    line += name.empty() ? "(unnamed label)" : name; // an alias command's label has no name
    const token* toks[] = {&n.tok1, &n.tok2, &n.tok3, &n.tok4};
    for (int i = 0; i < 4; ++i)
        if (!toks[i]->val.empty()) line += st(" tok", i + 1, '[', toks[i]->val, ']');
    if (n.datatype != 0) line += st(" t:", n.datatype);
    if (n.phase != 0) line += st(" p:", n.phase);
    if (n.keep) line += " k:1";
    out.push_back(std::move(line));
    for (const nodeptr* c : {&n.node1, &n.node2, &n.node3, &n.node4})
        if (*c) addTreeLines(**c, depth + 1, out);
    // A list held as words shows the chain it stands for.
    if (n.words) addTreeLines(*wordChain(*n.words), depth + 1, out);
}

std::vector<std::string> treeOf(const nodeptr& tree) {
    std::vector<std::string> out;
    if (tree) addTreeLines(*tree, 0, out);
    return out;
}

std::string render(const node* n);

std::string renderList(const node* n) {
    std::string out;
    for (; n != nullptr; n = n->node2.get()) out += (out.empty() ? "" : ", ") + render(n->node1.get());
    return out;
}

std::string binary(const node& n) {
    return "(" + render(n.node1.get()) + " " + n.tok1.val + " " + render(n.node2.get()) + ")";
}

// An expression or condition written back with every grouping made visible.
std::string render(const node* n) {
    if (n == nullptr) return "";
    switch (n->label) {
    case N_EXPRADD:
    case N_EXPRMULT:
        return n->tok1.id ? binary(*n) : render(n->node1.get());
    case N_EXPRNEG:
        return (n->tok1.id ? "-" : "") + render(n->node1.get());
    case N_EXPRCASE: {
        if (n->tok1.id != KW_CASE) return render(n->node1.get());
        std::string out = "case";
        if (n->tok2.id == KW_WHEN) {
            for (const node* b = n->node1.get(); b; b = b->node2.get())
                out += " when " + render(b->node1->node1.get()) + " then " + render(b->node1->node2.get());
        } else {
            out += " " + render(n->node1.get());
            for (const node* b = n->node2.get(); b; b = b->node2.get())
                out += " when " + render(b->node1->node1.get()) + " then " + render(b->node1->node2.get());
        }
        if (n->node3) out += " else " + render(n->node3.get());
        return out + " end";
    }
    case N_VALUE:
        if (n->tok2.id == 3) return render(n->node1.get());
        return n->tok1.quoted ? "'" + n->tok1.val + "'" : n->tok1.val;
    case N_FUNCTION: {
        std::string args = n->tok2.id == SP_STAR ? "*" : render(n->node1.get());
        if (n->node2) args += ", " + render(n->node2.get());
        return n->tok1.val + "(" + args + ")";
    }
    case N_EXPRESSIONS:
    case N_DEXPRESSIONS:
        return renderList(n);
    case N_PREDICATES: {
        std::string body = n->tok1.id ? binary(*n) : render(n->node1.get());
        return n->tok2.id ? "not (" + body + ")" : body;
    }
    case N_PREDCOMP: {
        if (n->tok1.id == SP_LPAREN) return render(n->node1.get());
        std::string out = render(n->node1.get()) + (n->tok2.id ? " not " : " ") + n->tok1.val + " ";
        if (n->tok1.id == KW_LIKE) return out + n->tok3.val;
        if (n->tok1.id == KW_IN) return out + "(" + render(n->node2.get()) + ")";
        out += render(n->node2.get());
        if (n->tok1.id == KW_BETWEEN) out += " and " + render(n->node3.get());
        return out;
    }
    case N_SETLIST:
        if (n->tok1.id) return "subquery";
        return n->words ? render(wordChain(*n->words).get()) : render(n->node1.get());
    default:
        return "?" + treeMap.at(n->label);
    }
}

std::vector<std::string> grouping(const querySpecs& q) {
    std::vector<std::string> out;
    if (q.tree->node2)
        for (const node* s = q.tree->node2->node2.get(); s; s = s->node2.get()) out.push_back(render(s->node1.get()));
    if (const node* after = q.tree->node4.get()) {
        if (after->node1) out.push_back("where " + render(after->node1->node1.get()));
        if (after->node3) out.push_back("having " + render(after->node3->node1.get()));
    }
    return out;
}

// ---- renderings of the compiled query

std::string join(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& s : items) out += (out.empty() ? "" : ", ") + s;
    return out;
}

// Each alias file as one line: its name, then its content with line ends shown as \n.
std::vector<std::string> aliasFiles(const fs::path& config) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(config)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        out.push_back(entry.path().filename().string() + ": " + replaceAll(content.str(), "\n", "\\n"));
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> compiled(const std::string& kind, querySpecs& q, int code, const fs::path& config) {
    std::vector<std::string> out;
    if (kind == "command") {
        out.push_back(st("code ", code));
        for (std::string& line : aliasFiles(config)) out.push_back(std::move(line));
    } else if (kind == "program" || kind == "needs") {
        if (kind == "program") out = splitLines(programListing(q.bytecode));
        out.push_back(st("needs ", q.stackNeed, " value slots, ", q.groupSlotNeed, " group slots"));
        if (!measureProgram(q).balanced) out.push_back("unbalanced stack");
        int i = 0;
        for (const subquery& s : q.subqueries) {
            out.push_back(st("subquery ", i++));
            for (std::string& line : splitLines(programListing(s.child->bytecode))) out.push_back(std::move(line));
        }
    } else if (kind == "columns") {
        std::vector<std::string> types;
        for (int t : q.coltypes) types.push_back(nameOf(typeNames, t));
        out.push_back("names: " + join(q.colnames));
        out.push_back("types: " + join(types));
        out.push_back(st("header: ", q.printHeader ? "on" : "off"));
    } else {
        out = treeOf(q.tree);
        int i = 0;
        for (const subquery& s : q.subqueries) {
            out.push_back(st("subquery ", i++, " of type ", nameOf(typeNames, s.elemType)));
            for (std::string& line : treeOf(s.child->tree)) out.push_back(std::move(line));
        }
    }
    return out;
}

// ---- renderings of a run

// An output line as a record shows it: escape and carriage return made visible, and an
// empty line written as "(empty)", since a blank line ends a record.
std::string visible(std::string line) {
    line = replaceAll(line, "\033", "\\e");
    line = replaceAll(line, "\r", "\\r");
    return line.empty() ? "(empty)" : line;
}

// The result's columns, its row count and its stored rows; with `countOnly`, how many rows were
// stored instead of the rows.
std::vector<std::string> jsonLines(const singleQueryResult* res, bool countOnly) {
    if (res == nullptr) return {"no result"};
    std::string rows = res->clipped ? st("rows: ", res->numrows, ", clipped at ", res->clipped) : st("rows: ", res->numrows);
    if (countOnly) return {rows, st("stored: ", res->vals.size())};
    std::string columns;
    for (size_t i = 0; i < res->colnames.size(); ++i)
        columns += (i ? ", " : "") + res->colnames[i] + " " + gettypename(i < res->types.size() ? res->types[i] : 0);
    std::vector<std::string> out = {"columns: " + columns, rows};
    for (const std::string& row : res->vals) out.push_back(visible(row));
    return out;
}

std::vector<std::string> printed(querySpecs& q) {
    q.outputcsv = true;
    stdoutCapture capture;
    runPlainQuery(q);
    std::vector<std::string> out = splitLines(capture.text());
    for (std::string& line : out) line = visible(line);
    return out;
}

// ---- one record

struct caseRun {
    fs::path cases;   // the area's folder, written $CASES
    fs::path working; // the working folder, written $DATA
    fs::path config;  // the configuration folder
};

bool has(const caseRecord& r, const char* word) {
    return std::find(r.header.begin() + 1, r.header.end(), word) != r.header.end();
}

const std::vector<std::string> formWords = {"csv", "table", "json"};
const std::vector<std::string> flagWords = {"rowsort", "colors", "background", "count"};

bool oneOf(const std::string& word, const std::vector<std::string>& words) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

// The output form a record names right after its kind; csv when it names none.
std::string formOf(const caseRecord& r) {
    return r.header.size() > 1 && oneOf(r.header[1], formWords) ? r.header[1] : "csv";
}

// What is wrong with the words after a record's kind, empty when nothing is: a form may come
// first, and every other word must be a flag. A misspelt word would otherwise pass unnoticed
// (`query jsno` ran as CSV).
std::string headerProblem(const caseRecord& r) {
    for (size_t i = 1; i < r.header.size(); ++i) {
        const std::string& word = r.header[i];
        if (i == 1 && oneOf(word, formWords)) continue;
        if (!oneOf(word, flagWords))
            return "unknown word '" + word + "' in the record's header: after the kind may come a form (" +
                   join(formWords) + "), then flags (" + join(flagWords) + ")";
    }
    return {};
}

// The lines at the top of a run's output that `rowsort` leaves in place: the columns and row
// count of a JSON result, the frame and names of a table, the header line of CSV.
size_t headingLines(const std::string& kind, const std::string& form, const querySpecs& q) {
    if (kind != "query") return 0;
    if (form == "json") return 2;
    if (form == "table") return 3;
    return q.printHeader ? 1 : 0;
}

std::vector<std::string> run(const caseRecord& r, const caseRun& where) {
    const std::string& kind = r.header.at(0);
    const std::string form = formOf(r);
    globalSettings.tableOutput = form == "table";
    globalSettings.use_colors = has(r, "colors");
    globalSettings.background_colors = has(r, "background");
    std::string text = replaceAll(r.query, "$CASES", where.cases.string());
    querySpecs q("", replaceAll(text, "$DATA", where.working.string()));
    std::vector<std::string> out;
    try {
        if (kind == "tokens") {
            scanTokens(q);
            out = tokenLines(q);
        } else if (kind == "tree" || kind == "grouping") {
            scanTokens(q);
            parseQuery(q, isFileOrAlias);
            out = kind == "tree" ? treeOf(q.tree) : grouping(q);
        } else if (kind == "query") {
            out = form == "json" ? jsonLines(runJsonQuery(q).get(), has(r, "count")) : printed(q);
        } else if (kind == "error") {
            printed(q);
            out = {"no error"};
        } else {
            q.outputjson = form == "json";
            q.outputcsv = !q.outputjson;
            int code = prepareQuery(q);
            out = compiled(kind, q, code, where.config);
        }
    } catch (const std::exception& e) {
        if (kind == "error") {
            out = {e.what()};
        } else {
            out = kind == "tokens" ? tokenLines(q) : std::vector<std::string>{};
            out.push_back(st("error: ", e.what()));
        }
    }
    // However the query ended, its task left the registry.
    if (qrunner.size() != 0) out.push_back(st("registry holds ", qrunner.size(), " entries"));
    // Paths differ from one clone to the next.
    for (std::string& line : out)
        line = replaceAll(replaceAll(line, where.cases.string(), "$CASES"), where.working.string(), "$DATA");
    if (has(r, "rowsort")) {
        size_t heading = headingLines(kind, form, q);
        std::sort(out.begin() + std::ptrdiff_t(std::min(heading, out.size())), out.end());
    }
    return out;
}

class queryCases : public testing::TestWithParam<std::string> {};

TEST_P(queryCases, Records) {
    const fs::path area = queryFolder / GetParam();
    const fs::path working = workingFolderOf(area);
    const std::vector<std::string> files = caseFilesIn(area.string());
    EXPECT_FALSE(files.empty()) << "no case files in " << area;
    for (const std::string& file : files) {
        caseEnvironment env(working);
        std::error_code ec;
        fs::copy(area / "config", env.config, ec);
        const caseRun where{area, working.empty() ? env.folder : working, env.config};
        checkCaseFile(file, recordKinds, [&where, &file](const caseRecord& r) {
            if (std::string problem = headerProblem(r); !problem.empty()) {
                ADD_FAILURE_AT(file.c_str(), r.line) << problem;
                return r.expected;
            }
            return run(r, where);
        });
    }
}

TEST(queryCaseHeaders, OnlyFormsAndFlagsFollowTheKind) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"query", "csv"}, ""},
        {{"query", "json", "count"}, ""},
        {{"query", "table", "colors", "background"}, ""},
        {{"query", "rowsort"}, ""},
        {{"error"}, ""},
        {{"query", "jsno"}, "jsno"},
        {{"query", "csv", "json"}, "json"},
        {{"query", "csv", "rowsrot"}, "rowsrot"},
    };
    for (const auto& [header, bad] : cases) {
        caseRecord r;
        r.header = header;
        std::string problem = headerProblem(r);
        if (bad.empty()) EXPECT_EQ(problem, "") << join(header);
        else EXPECT_NE(problem.find("unknown word '" + bad + "'"), std::string::npos) << problem;
    }
}

std::string areaName(const testing::TestParamInfo<std::string>& info) { return info.param; }

INSTANTIATE_TEST_SUITE_P(queries, queryCases, testing::ValuesIn(areas()), areaName);

} // namespace
