// Runs the scanner and parser cases of test/queries/parse: `tokens` records list the tokens
// of a text, `tree` records show the tree dump, `grouping` records show how the selections
// and conditions were read, fully parenthesised, and `error` records give the exact message.
#include <gtest/gtest.h>

#include <filesystem>

#include "casefile.h"
#include "front/lists.h"
#include "front/parser.h"
#include "front/query.h"
#include "front/scanner.h"
#include "front/utils.h"

namespace {

const std::string caseFolder = std::filesystem::weakly_canonical(TEST_DATA_DIR "/../queries/parse").string();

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
        return n->tok1.id ? "subquery" : render(n->node1.get());
    default:
        return "?" + treeMap.at(n->label);
    }
}

// One line per selection, then the where and having conditions.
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

// Runs one record and returns its output in the form of the expected block.
std::vector<std::string> run(const caseRecord& r) {
    querySpecs q("", replaceAll(r.query, "$CASES", caseFolder));
    const std::string kind = r.header.at(0);
    std::vector<std::string> out;
    // One token a line: name, line:column, then the text in [ ] or, when quoted, in ' '.
    auto listTokens = [&] {
        for (const token& t : q.tokArray)
            out.push_back(st(tokenName(t.id), ' ', t.line, ':', t.col, ' ', t.quoted ? "'" : "[", t.val, t.quoted ? "'" : "]"));
    };
    try {
        scanTokens(q);
        if (kind != "tokens") parseQuery(q);
    } catch (const std::invalid_argument& e) {
        if (kind == "tokens") {
            listTokens();
            out.push_back(st("error: ", e.what()));
            return out;
        }
        return {kind == "error" ? e.what() : st("error: ", e.what())};
    }
    if (kind == "tokens") {
        listTokens();
        return out;
    }
    if (kind == "grouping") return grouping(q);
    out = splitLines(replaceAll(treeLines(q.tree, 0), caseFolder, "$CASES"));
    // A label without a name (an alias command) would leave a line of blanks, which an editor
    // may strip and which would end the record.
    for (std::string& line : out)
        if (line.find_first_not_of(' ') == std::string::npos) line += "(unnamed label)";
    if (kind == "error") out.insert(out.begin(), "no error; tree:");
    return out;
}

class parseCases : public testing::TestWithParam<std::string> {};

TEST_P(parseCases, Records) {
    caseEnvironment env;
    checkCaseFile(GetParam(), {"tokens", "tree", "grouping", "error"}, run);
}

std::string stemOf(const testing::TestParamInfo<std::string>& info) {
    return std::filesystem::path(info.param).stem().string();
}

INSTANTIATE_TEST_SUITE_P(files, parseCases, testing::ValuesIn(caseFilesIn(caseFolder)), stemOf);

} // namespace
