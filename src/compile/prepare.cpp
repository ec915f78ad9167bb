// The compile pipeline and the subquery records: each `in` subquery compiles on its own thread
// and meets its parent twice during typing, through the two type channels of its record.
#include "compile/prepare.h"

#include <algorithm>
#include <stdexcept>

#include "base/utils.h"
#include "compile/codegen.h"
#include "compile/datatyping.h"
#include "compile/fileopen.h"
#include "front/parser.h"
#include "front/scanner.h"

namespace {

bool onlyComments(const querySpecs& q) {
    return q.isCommented && q.tokArray.size() == 1 && q.tokArray[0].id == END;
}

} // namespace

int prepareQuery(querySpecs& q) {
    std::exception_ptr held;
    int code = CMD_RUN;
    try {
        scanTokens(q);
        if (onlyComments(q)) {
            perr("Query commented out\n");
            code = CMD_COMMENTED;
        } else {
            parseQuery(q, isFileOrAlias);
            if (treeDepth(q.tree.get()) > maxTreeDepth)
                error("Query is too large: a list or a chain of operators or conditions runs more than ",
                      maxTreeDepth, " levels deep");
            code = earlyAnalyze(q);
            if (code == CMD_RUN) {
                openfiles(q);
                midAnalyze(q);
                q.promptPassword();
                applyTypes(q);
                lateAnalyze(q);
                printTree(q.tree, 0);
                codeGen(q);
            }
        }
    } catch (...) {
        held = std::current_exception();
    }
    held = joinSubqueries(q, held);
    if (q.parent != nullptr) {
        // Whatever ended this subquery, its parent must not wait for column types that will
        // never come.
        if (!held && !q.parent->firstSent)
            held = std::make_exception_ptr(std::invalid_argument("Subquery has no datatypes"));
        if (held) terminateOutter(*q.parent, held);
        return CMD_RUN;
    }
    if (held) std::rethrow_exception(held);
    return code;
}

std::exception_ptr joinSubqueries(querySpecs& q, std::exception_ptr held) {
    for (subquery& sq : q.subqueries) {
        // A child still waiting for its final types is released: with this query's failure,
        // or, should typing never have reached its list, with a failure of its own.
        if (!sq.finalSent)
            terminate(sq, held ? held : std::make_exception_ptr(std::invalid_argument("Subquery was never typed")));
        else if (held)
            terminate(sq, held);
        if (sq.thread.joinable()) sq.thread.join();
        if (std::exception_ptr e = sq.getException()) held = e;
    }
    return held;
}

void terminate(subquery& sq, std::exception_ptr e) {
    sq.setException(e);
    if (sq.finalSent) return; // the child goes on with the types it has and finishes on its own
    sq.finalTypesPromise.set_exception(std::move(e));
    sq.finalSent = true;
}

void terminateOutter(subquery& sq, std::exception_ptr e) {
    sq.setException(e);
    if (sq.firstSent) return;
    sq.firstTypesPromise.set_exception(std::move(e));
    sq.firstSent = true;
}

int addSubquery(querySpecs& q, nodeptr& subtree, int kind) {
    try {
        perr("adding subquery");
        auto child = std::make_unique<querySpecs>();
        child->config = q.config;
        child->stops = q.stops;
        child->tree = std::move(subtree);
        child->isSubquery = kind;
        subquery& record = q.subqueries.emplace_back(std::move(child));
        try {
            record.thread = termos::thread(subqueryStackBytes(treeDepth(record.child->tree.get())), [&record] {
                settingsScope use(record.child->config);
                try {
                    prepareQuery(*record.child);
                } catch (...) {
                    // prepareQuery hands every failure of a subquery to its record.
                }
            });
        } catch (...) {
            q.subqueries.pop_back();
            throw;
        }
        perr("added subquery");
        return int(q.subqueries.size()) - 1;
    } catch (...) {
        error("SUBQUERY: ", handle_err(std::current_exception()));
    }
}

size_t subqueryStackBytes(int treeDepth) {
    constexpr size_t perLevel = queryStackBytes / maxTreeDepth;
    return std::min(queryStackBytes, stackFloorBytes + size_t(std::max(treeDepth, 0)) * perLevel);
}

subquery& getSubquery(querySpecs& q, int idx) {
    if (idx < 0 || size_t(idx) >= q.subqueries.size()) throw std::out_of_range("subquery index");
    auto it = q.subqueries.begin();
    std::advance(it, idx);
    return *it;
}
