/*
 * Checks how analysis marks join conditions: the side that holds the joined file, an operator
 * mirrored when that file is on the second side, and-linked comparisons grouped into one chain per
 * joined file, refused conditions, and variables marked by the files they draw on. Each case
 * builds a tree through joinQuery, runs analyzeAndType and reads node attributes and the join plan
 * of a file, with files numbered in query order, so a is 0, b is 1 and c is 2.
 */
#include <gtest/gtest.h>

#include "compile/analyzetree.h"
#include "compile/datatyping.h"
#include "base/utils.h"
#include "treebuild.h"

using namespace tb;

namespace {

// A join node keeps its file in node1, its condition in node2 and the next join in node3, so
// several joins form a list hanging from the query's node3.
nodeptr join(const std::string& base, nodeptr condition, nodeptr next = nullptr) {
    return mk(N_JOIN).t2(word("join")).n1(file(base)).n2(std::move(condition)).n3(std::move(next));
}

// Keeps the non-null arguments in order, so comparisons(x) holds one node and comparisons(x, y, z)
// three.
std::vector<nodeptr> comparisons(nodeptr a, nodeptr b = nullptr, nodeptr c = nullptr) {
    std::vector<nodeptr> v;
    for (nodeptr* x : {&a, &b, &c})
        if (*x) v.push_back(std::move(*x));
    return v;
}

// select a.c1 from a join b on ... [join c on ...], each file with two int columns.
struct joinQuery {
    // Files a, b and c are registered before the tree is built, so a condition may name any of
    // them.
    querySpecs q;
    explicit joinQuery(nodeptr joins) {
        for (std::string f : {"a", "b", "c"}) addFile(q, f, {"x" + f, "y" + f}, {T_INT, T_INT});
        q.tree = query(selections(comparisons(val("a.c1"))), file("a"), std::move(joins));
    }
    void analyze() { analyzeAndType(q); }
    std::string failure() { return failureOf([this] { analyze(); }); }
    // Walks from the first join through node3 joinNo times; condition(1) gives the condition of
    // the join on c.
    node& condition(int joinNo = 0) {
        node* j = q.tree->node3->node2.get();
        for (int i = 0; i < joinNo; ++i) j = j->node3.get();
        return *j->node2;
    }
};

} // namespace

// With b first, the comparison keeps its operator, gets side 1, and is the first standalone index
// of file 1, which also sets the query's joining flag.
TEST(joins, JoinedFileOnTheFirstSideKeepsItsOperator) {
    joinQuery j(join("b", preds(comparisons(cmp(val("b.c1"), "<", val("a.c2"))), {})));
    j.analyze();
    node& c = *j.condition().node1;
    EXPECT_EQ(attr(c, A_JOINSIDE), 1);
    EXPECT_EQ(c.tok1.id, SP_LESS);
    EXPECT_EQ(attr(c, A_JOININDEX), 0);
    EXPECT_EQ(j.q.joinPlanOf(1).indexTypes.size(), 1u);
    EXPECT_TRUE(j.q.joining);
}

// a.c1 < b.c1 is stored as b.c1 > a.c1: side 2 and SP_GREAT; = and <> read the same both ways.
TEST(joins, JoinedFileOnTheSecondSideMirrorsTheOperator) {
    for (auto [op, mirrored] : {std::pair{"<", SP_GREAT}, {">=", SP_LESSEQ}, {"=", SP_EQ}, {"<>", SP_NOEQ}}) {
        joinQuery j(join("b", preds(comparisons(cmp(val("a.c1"), op, val("b.c1"))), {})));
        j.analyze();
        node& c = *j.condition().node1;
        EXPECT_EQ(attr(c, A_JOINSIDE), 2) << op;
        EXPECT_EQ(c.tok1.id, mirrored) << op;
    }
}

// Only the chain's head pred node carries its length, file and index; the second pred node reads
// length 0, and the comparisons count 1 and 2 within it.
TEST(joins, ComparisonsLinkedByAndFormOneChain) {
    joinQuery j(join("b",
                     preds(comparisons(cmp(val("b.c1"), "=", val("a.c1")), cmp(val("a.c2"), "<", val("b.c2"))), {"and"})));
    j.analyze();
    node& first = j.condition();
    EXPECT_EQ(attr(first, A_CHAINLEN), 2);
    EXPECT_EQ(attr(first, A_CHAINIDX), 0);
    EXPECT_EQ(attr(first, A_CHAINFILE), 1);
    EXPECT_EQ(attr(*first.node1, A_CHAIN), 1);
    EXPECT_EQ(attr(*first.node2->node1, A_CHAIN), 2);
    EXPECT_EQ(attr(*first.node2, A_CHAINLEN), 0);
    ASSERT_EQ(j.q.joinPlanOf(1).chains.size(), 1u);
    EXPECT_EQ(j.q.joinPlanOf(1).chains[0].keys.size(), 2u);
    // Comparisons taken into a chain get no separate index type.
    EXPECT_TRUE(j.q.joinPlanOf(1).indexTypes.empty());
    EXPECT_EQ(j.condition().node2->node1->tok1.id, SP_GREAT);
}

// After an or, no chain is formed and each of the three comparisons is indexed on its own,
// numbered 0, 1, 2 along the pred list.
TEST(joins, AnOrLinkOrAGroupBreaksTheChain) {
    joinQuery j(join("b", preds(comparisons(cmp(val("b.c1"), "=", val("a.c1")), cmp(val("b.c2"), "=", val("a.c2")),
                                            cmp(val("b.c1"), ">", val("a.c2"))),
                                {"and", "or"})));
    j.analyze();
    EXPECT_TRUE(j.q.joinPlanOf(1).chains.empty());
    ASSERT_EQ(j.q.joinPlanOf(1).indexTypes.size(), 3u);
    int index = 0;
    // Pred nodes link through node2 and hold their comparison in node1.
    for (node* p = &j.condition(); p != nullptr; p = p->node2.get()) EXPECT_EQ(attr(*p->node1, A_JOININDEX), index++);

    // A parenthesized group also keeps an and-link from forming a chain: two standalone indexes
    // instead.
    joinQuery g(join("b", preds(comparisons(cmp(val("b.c1"), "=", val("a.c1")),
                                            group(preds(comparisons(cmp(val("b.c2"), "=", val("a.c2"))), {}))),
                                {"and"})));
    g.analyze();
    EXPECT_TRUE(g.q.joinPlanOf(1).chains.empty());
    EXPECT_EQ(g.q.joinPlanOf(1).indexTypes.size(), 2u);
}

// The chain on c is numbered from 0 again, although b already has chain 0.
TEST(joins, EachJoinedFileNumbersItsOwnChains) {
    auto chain = [](const std::string& f) {
        return preds(comparisons(cmp(val(f + ".c1"), "=", val("a.c1")), cmp(val(f + ".c2"), "=", val("a.c2"))), {"and"});
    };
    joinQuery j(join("b", chain("b"), join("c", chain("c"))));
    j.analyze();
    EXPECT_EQ(attr(j.condition(1), A_CHAINIDX), 0);
    EXPECT_EQ(attr(j.condition(1), A_CHAINFILE), 2);
    EXPECT_EQ(j.q.joinPlanOf(2).chains.size(), 1u);
}

// Each case fails analysis with its own message: one file on both sides, a file joined later, or a
// side that is not the joined file alone.
TEST(joins, RefusedConditions) {
    struct refusal {
        nodeptr joins;
        std::string message;
    };
    std::vector<refusal> cases;
    cases.push_back({join("b", preds(comparisons(cmp(val("b.c1"), "=", val("b.c2"))), {})),
                     "Join condition cannot reference same file on both sides of '='"});
    cases.push_back({join("b", preds(comparisons(cmp(val("b.c1"), "=", val("c.c1"))), {}), join("c", preds(comparisons(cmp(val("c.c1"), "=", val("a.c1"))), {}))),
                     "Join condition cannot compare to a file that appears later in the query, only earlier"});
    cases.push_back({join("b", preds(comparisons(cmp(val("c.c1"), "=", val("b.c1"))), {}), join("c", preds(comparisons(cmp(val("c.c1"), "=", val("a.c1"))), {}))),
                     "Join condition cannot compare to a file that appears later in the query, only earlier"});
    cases.push_back({join("b", preds(comparisons(cmp(val("a.c1"), "=", val("5"))), {})),
                     "One side of join condition must be the joined file and only the joined file"});
    cases.push_back({join("b", preds(comparisons(cmp(op(val("a.c1"), "+", val("b.c1")), "=", val("5"))), {})),
                     "One side of join condition must be the joined file and only the joined file"});
    for (auto& c : cases) {
        joinQuery j(std::move(c.joins));
        EXPECT_EQ(j.failure(), c.message);
    }
}

// A constant on the other side is allowed; the joined file's side still counts as 1.
TEST(joins, AConstantSidePasses) {
    joinQuery j(join("b", preds(comparisons(cmp(val("b.c1"), "=", val("5"))), {})));
    j.analyze();
    EXPECT_EQ(attr(*j.condition().node1, A_JOINSIDE), 1);
}

// The condition names only variables, so the side marks must come from what each variable is
// defined from.
TEST(joins, VariablesAreMarkedBySide) {
    joinQuery j(join("b", preds(comparisons(cmp(val("vb"), "=", val("vc"))), {})));
    // with a.c1 as va, va * 2 as vc, b.c1 + 1 as vb
    j.q.tree->node1->node1 = mk(N_WITH).n1(
        mk(N_VARS).t1(word("va")).n1(val("a.c1")).n2(
            mk(N_VARS).t1(word("vc")).n1(op(val("va"), "*", val("2"))).n2(
                mk(N_VARS).t1(word("vb")).n1(op(val("b.c1"), "+", val("1"))))));
    j.analyze();
    EXPECT_EQ(j.q.var("vb").filter, V_JOINED);
    EXPECT_EQ(j.q.var("vc").filter, V_JOINOTHER);
    EXPECT_EQ(j.q.var("va").filter, V_JOINOTHER); // through vc
    // mrs holds the files a variable draws on and maxfile the highest of them: vb draws on b
    // alone, vc on a through va.
    EXPECT_EQ(j.q.var("vb").mrs, (std::set<int>{1}));
    EXPECT_EQ(j.q.var("vb").maxfile, 1);
    EXPECT_EQ(j.q.var("vc").mrs, (std::set<int>{0}));
}

// Only the ordering operators swap direction; = and like are returned as given.
TEST(joins, FlipOpMirrorsOnlyOrderings) {
    EXPECT_EQ(flipOp(SP_LESS), SP_GREAT);
    EXPECT_EQ(flipOp(SP_GREAT), SP_LESS);
    EXPECT_EQ(flipOp(SP_LESSEQ), SP_GREATEQ);
    EXPECT_EQ(flipOp(SP_GREATEQ), SP_LESSEQ);
    EXPECT_EQ(flipOp(SP_EQ), SP_EQ);
    EXPECT_EQ(flipOp(KW_LIKE), KW_LIKE);
}
