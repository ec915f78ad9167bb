#include <gtest/gtest.h>

#include "compile/analyzetree.h"
#include "compile/datatyping.h"
#include "compile/prepare.h"
#include "base/utils.h"
#include "treebuild.h"

using namespace tb;

namespace {

nodeptr setlist(nodeptr subquery) { return mk(N_SETLIST).t1(tok(1)).n1(std::move(subquery)); }

// select <items> with no file: enough for a subquery whose values are literals.
nodeptr literalQuery(std::vector<nodeptr> items) { return query(selections(std::move(items)), nullptr); }

// The stages of a parent query after parsing, in pipeline order, then the join of its
// subqueries; returns the message that survives, empty on success.
std::string compile(querySpecs& q) {
    std::exception_ptr held;
    try {
        analyzeAndType(q);
    } catch (...) {
        held = std::current_exception();
    }
    held = joinSubqueries(q, held);
    return held ? handle_err(held) : std::string();
}

std::vector<nodeptr> items(nodeptr a, nodeptr b = nullptr) {
    std::vector<nodeptr> v;
    v.push_back(std::move(a));
    if (b) v.push_back(std::move(b));
    return v;
}

// A parent over one int column: select c1 from a where c1 in (...) [and c1 in (...)].
void parentWith(querySpecs& q, std::vector<nodeptr> subqueries) {
    addFile(q, "a", {"c1"}, {T_INT});
    std::vector<nodeptr> comparisons;
    std::vector<std::string> links;
    for (auto& s : subqueries) {
        comparisons.push_back(cmp(val("c1"), "in", setlist(std::move(s))));
        links.push_back("and");
    }
    q.tree = query(selections(items(val("c1"))), file("a"), nullptr, preds(std::move(comparisons), links));
}

} // namespace

TEST(subquery, TwoInSubqueriesCompileInParallelAndSettleTheirTypes) {
    querySpecs q;
    std::vector<nodeptr> subs;
    subs.push_back(literalQuery(items(val("1"), val("2.5"))));
    subs.push_back(literalQuery(items(val("7"))));
    parentWith(q, std::move(subs));
    EXPECT_EQ(compile(q), "");
    ASSERT_EQ(q.subqueries.size(), 2u);
    // The int column compared with the fold of int and float settles on float, sent back for
    // both columns of the first child; the second child stays int.
    subquery& first = getSubquery(q, 0);
    subquery& second = getSubquery(q, 1);
    EXPECT_EQ(first.elemType, T_FLOAT);
    EXPECT_EQ(second.elemType, T_INT);
    node* item = first.child->tree->node2->node2.get();
    EXPECT_EQ(item->datatype, T_FLOAT);
    EXPECT_EQ(item->node2->datatype, T_FLOAT);
    EXPECT_EQ(first.child->isSubquery, 1);
    EXPECT_EQ(first.child->parent, &first);
    EXPECT_FALSE(first.thread.joinable());
    EXPECT_FALSE(second.thread.joinable());
    // Each list node holds its record's index.
    node* where = q.tree->node4->node1->node1.get();
    EXPECT_EQ(where->node1->node2->tok2.id, 0);
    EXPECT_EQ(where->node2->node1->node2->tok2.id, 1);
}

TEST(subquery, ChildFailureBeforeItsTypesReachesTheParentWithItsOwnMessage) {
    querySpecs q;
    // An alias command inside a subquery fails before the child sends any column type.
    nodeptr command = mk(N_QUERY).t1(tok(N_ALIASCMD)).n1(mk(N_ALIASCMD).t1(word("x")).t2(word("show")));
    std::vector<nodeptr> subs;
    subs.push_back(std::move(command));
    subs.push_back(literalQuery(items(val("7"))));
    parentWith(q, std::move(subs));
    EXPECT_EQ(compile(q), "Alias commands cannot be used in a subquery");
    for (subquery& s : q.subqueries) EXPECT_FALSE(s.thread.joinable());
}

TEST(subquery, ChildFailureAfterItsTypesFailsTheParentAtTheJoin) {
    querySpecs q;
    std::vector<nodeptr> subs;
    subs.push_back(literalQuery(items(op(val("a", true), "*", val("b", true)))));
    parentWith(q, std::move(subs));
    EXPECT_EQ(compile(q), "Cannot multiply type text");
}

TEST(subquery, ParentFailingAfterSendingTypesStillJoinsAndKeepsItsMessage) {
    querySpecs q;
    std::vector<nodeptr> subs;
    subs.push_back(literalQuery(items(val("1"))));
    parentWith(q, std::move(subs));
    // An aggregate in where: refused by the late analysis, after the final types went down.
    q.tree->node4->node1->node1->node2 = preds(items(cmp(call("sum", val("c1")), ">", val("1"))), {});
    q.tree->node4->node1->node1->tok1 = tok(KW_AND, "and");
    EXPECT_EQ(compile(q), "cannot have aggregates in 'where' clause");
    EXPECT_TRUE(getSubquery(q, 0).finalSent);
    EXPECT_FALSE(getSubquery(q, 0).thread.joinable());
}

TEST(subquery, ParentFailingBeforeTypingReleasesWaitingChildren) {
    querySpecs q;
    std::vector<nodeptr> subs;
    subs.push_back(literalQuery(items(val("1"))));
    subs.push_back(literalQuery(items(val("2"))));
    parentWith(q, std::move(subs));
    earlyAnalyze(q);
    // The parent fails here, before typing; both children wait for final types.
    std::exception_ptr held = std::make_exception_ptr(std::invalid_argument("Could not find file x.csv"));
    held = joinSubqueries(q, held);
    EXPECT_EQ(handle_err(held), "Could not find file x.csv");
    for (subquery& s : q.subqueries) EXPECT_FALSE(s.thread.joinable());
}

TEST(subquery, TerminateSetsEachChannelOnlyOnce) {
    subquery record(std::make_unique<querySpecs>());
    auto failure = std::make_exception_ptr(std::invalid_argument("first"));
    terminateOutter(record, failure);
    terminateOutter(record, std::make_exception_ptr(std::invalid_argument("second")));
    EXPECT_EQ(handle_err(record.getException()), "second");
    try {
        record.firstTypes.get();
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "first");
    }
    record.finalTypesPromise.set_value({T_INT});
    record.finalSent = true;
    terminate(record, failure); // already sent: the child keeps the types it was given
    EXPECT_EQ(record.finalTypes.get(), std::vector<int>{T_INT});
}
