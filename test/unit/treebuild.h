// Hand-built query trees for tests of the passes that run after parsing: the node shapes the
// parser produces, written compactly.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "compile/analyzetree.h"
#include "compile/datatyping.h"
#include "front/lists.h"
#include "query/query.h"
#include "files/filereader.h"

namespace tb {

inline token word(const std::string& text, bool quoted = false) { return token{WORD, text, 0, 0, quoted}; }
inline token tok(int code, const std::string& text = "") { return token{code, text, 0, 0, false}; }

// A node with its children and tokens, set fluently.
struct mk {
    nodeptr p;
    explicit mk(int label) : p(std::make_unique<node>(label)) {}
    mk& n1(nodeptr x) { p->node1 = std::move(x); return *this; }
    mk& n2(nodeptr x) { p->node2 = std::move(x); return *this; }
    mk& n3(nodeptr x) { p->node3 = std::move(x); return *this; }
    mk& n4(nodeptr x) { p->node4 = std::move(x); return *this; }
    mk& t1(token t) { p->tok1 = std::move(t); return *this; }
    mk& t2(token t) { p->tok2 = std::move(t); return *this; }
    mk& t3(token t) { p->tok3 = std::move(t); return *this; }
    mk& t4(token t) { p->tok4 = std::move(t); return *this; }
    operator nodeptr() { return std::move(p); }
};

// The chain the parser builds for one written word: N_EXPRADD, N_EXPRMULT, N_EXPRNEG,
// N_EXPRCASE and N_VALUE.
inline nodeptr caseOf(nodeptr value, token first) {
    return mk(N_EXPRADD).n1(mk(N_EXPRMULT).n1(mk(N_EXPRNEG).n1(mk(N_EXPRCASE).t1(std::move(first)).n1(std::move(value)))));
}
inline nodeptr val(const std::string& text, bool quoted = false) {
    return caseOf(mk(N_VALUE).t1(word(text, quoted)), word(text, quoted));
}

// A function call as an expression: name(args), the name's code from the function table.
inline nodeptr call(const std::string& name, nodeptr arg = nullptr, nodeptr arg2 = nullptr) {
    nodeptr f = mk(N_FUNCTION).t1(tok(functionMap.at(name), name)).n1(std::move(arg)).n2(std::move(arg2));
    nodeptr v = mk(N_VALUE).t1(word(name)).t2(tok(3)).n1(std::move(f));
    return caseOf(std::move(v), word(name));
}
// The function node inside the chain that `call` built.
inline node& fn(node& chain) { return *chain.node1->node1->node1->node1->node1; }

// left op right, for "+" and "-" (an N_EXPRADD) or "*", "/", "%" and "^" (an N_EXPRMULT).
inline nodeptr op(nodeptr left, const std::string& sym, nodeptr right) {
    int code = specialMap.at(sym);
    if (sym == "+" || sym == "-") {
        nodeptr mult = std::move(left->node1);
        return mk(N_EXPRADD).n1(std::move(mult)).t1(tok(code, sym)).n2(std::move(right));
    }
    nodeptr mult = std::move(left->node1);
    mult->tok1 = tok(code, sym);
    mult->node2 = mk(N_EXPRMULT).n1(std::move(right->node1->node1));
    return mk(N_EXPRADD).n1(std::move(mult));
}
inline nodeptr neg(nodeptr e) {
    e->node1->node1->tok1 = tok(SP_MINUS, "-");
    return e;
}

// A comparison and a condition of comparisons linked by logical words.
inline nodeptr cmp(nodeptr left, const std::string& rel, nodeptr right) {
    int code = specialMap.count(rel) ? specialMap.at(rel) : keywordMap.at(rel);
    return mk(N_PREDCOMP).t1(tok(code, rel)).t2(tok(0)).n1(std::move(left)).n2(std::move(right));
}
inline nodeptr group(nodeptr predicates) { return mk(N_PREDCOMP).t1(tok(SP_LPAREN, "(")).n1(std::move(predicates)); }
inline nodeptr preds(std::vector<nodeptr> comparisons, std::vector<std::string> links) {
    nodeptr rest;
    for (size_t i = comparisons.size(); i-- > 0;) {
        mk p(N_PREDICATES);
        p.n1(std::move(comparisons[i])).n2(std::move(rest));
        if (i < links.size()) p.t1(tok(keywordMap.at(links[i]), links[i]));
        rest = p;
    }
    return rest;
}

// A list linked by second children, for select items and expression lists.
inline nodeptr selections(std::vector<nodeptr> exprs) {
    nodeptr rest;
    for (size_t i = exprs.size(); i-- > 0;) rest = mk(N_SELECTIONS).n1(std::move(exprs[i])).n2(std::move(rest));
    return rest;
}
inline nodeptr list(int label, std::vector<nodeptr> exprs) {
    nodeptr rest;
    for (size_t i = exprs.size(); i-- > 0;) rest = mk(label).n1(std::move(exprs[i])).n2(std::move(rest));
    return rest;
}

inline nodeptr file(const std::string& base, const std::string& alias = "") {
    mk f(N_FILE);
    f.t1(word(base));
    if (!alias.empty()) f.t4(word(alias));
    return f;
}

// select <items> from <from> [joins] [where]
inline nodeptr query(nodeptr items, nodeptr from, nodeptr joins = nullptr, nodeptr where = nullptr) {
    mk after(N_AFTERFROM);
    if (where) after.n1(mk(N_WHERE).n1(std::move(where)));
    return mk(N_QUERY)
        .n1(mk(N_PRESELECT))
        .n2(mk(N_SELECT).n2(std::move(items)))
        .n3(mk(N_FROM).n1(std::move(from)).n2(std::move(joins)))
        .n4(after);
}

// A reader with names and types only, registered in the query as the files opener does.
inline std::shared_ptr<fileReader> addFile(querySpecs& q, const std::string& base, std::vector<std::string> names,
                                           std::vector<int> types, const std::string& alias = "") {
    auto fr = std::make_shared<fileReader>(int(q.files.size()), std::move(names), std::move(types));
    q.files.push_back(fr);
    q.filemap[fr->id()] = fr;
    q.filemap[base] = fr;
    if (!alias.empty()) q.filemap[alias] = fr;
    ++q.numfiles;
    return fr;
}

// The stages that follow the opening of the files, in pipeline order (subqueries not joined).
inline void analyzeAndType(querySpecs& q) {
    earlyAnalyze(q);
    midAnalyze(q);
    applyTypes(q);
    lateAnalyze(q);
}

// The message a step fails with, or "no failure".
template <class F>
std::string failureOf(F&& step) {
    try {
        step();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "no failure";
}

} // namespace tb
