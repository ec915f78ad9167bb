/*
 * Checks the query analysis passes (earlyAnalyze, midAnalyze, analyzeAndType, applyTypes,
 * lateAnalyze) against syntax trees built by hand with the treebuild helpers. The analyzed fixture
 * registers file a (and, with a join, file b) through addFile before building the tree that names
 * them. It then exposes the tree slots a test patches before running a pass. Results are read back
 * from querySpecs fields such as needPass, grouping, midcount, colnames and printHeader, and from
 * the attributes, phase and token ids left on nodes.
 */
#include "compile/analyzetree.h"

#include <gtest/gtest.h>

#include "compile/datatyping.h"
#include "base/utils.h"
#include "treebuild.h"

using namespace tb;

namespace {

// Wraps a single node in a vector, because selections and preds take vectors and a nodeptr can
// only be moved in.
std::vector<nodeptr> one(nodeptr a) {
    std::vector<nodeptr> v;
    v.push_back(std::move(a));
    return v;
}

// select <items> from a [join b on b.x = a.x] with a(x int, y text) and b(x int).
struct analyzed {
    querySpecs q;
    // Without withJoin, joins stays null, so the query has no join clause. With it, b is
    // registered and the join's predicate list holds the single comparison b.x = a.x.
    explicit analyzed(std::vector<nodeptr> items, bool withJoin = false) {
        addFile(q, "a", {"x", "y"}, {T_INT, T_STRING});
        nodeptr joins;
        if (withJoin) {
            addFile(q, "b", {"x"}, {T_INT});
            joins = mk(N_JOIN).t2(word("join")).n1(file("b")).n2(preds(one(cmp(val("b.x"), "=", val("a.x"))), {}));
        }
        q.tree = query(selections(std::move(items)), file("a"), std::move(joins));
    }
    // The query's node4 holds the trailing clauses: orderBy writes its node4, groupBy its node2,
    // and the limit test sets its tok1.id.
    node& after() { return *q.tree->node4; }
    // The left side of the join comparison.
    nodeptr& joinOperand() { return q.tree->node3->node2->node2->node1->node1; }
    void orderBy(nodeptr key) {
        // Replaces any earlier order by clause with a one-key expression list.
        after().node4 = mk(N_ORDER).n1(mk(N_EXPRESSIONS).t2(tok(1)).n1(std::move(key)));
    }
    void groupBy(nodeptr key) { after().node2 = mk(N_GROUPBY).n1(mk(N_EXPRESSIONS).n1(std::move(key))); }
    void all() { analyzeAndType(q); }
    // Runs the whole analysis through failureOf and returns its message, so a test can compare the
    // error text.
    std::string failure() { return failureOf([this] { all(); }); }
};

// The password goes into tok4 of the function node reached through fn, on a call whose argument is
// column y.
nodeptr cipher(const std::string& name, const std::string& password) {
    nodeptr c = call(name, val("y"));
    fn(*c).tok4.val = password;
    return c;
}

// A set-list node around the subquery "select 1" with no from file; used wherever a test needs any
// subquery.
nodeptr nested() {
    return mk(N_SETLIST).t1(tok(1)).n1(query(selections(one(val("1"))), nullptr));
}

} // namespace

// needPass and the password must be gathered from the join condition, order by and group by as
// well as the select list. An empty password still sets needPass.
TEST(analysis, CipherCallsOutsideTheAttributeWalkStillNeedThePassword) {
    analyzed joined(one(val("x")), true);
    joined.joinOperand() = cipher("encrypt", "");
    earlyAnalyze(joined.q);
    EXPECT_TRUE(joined.q.needPass);
    EXPECT_EQ(joined.q.password, "");

    analyzed sorted(one(val("x")));
    sorted.orderBy(cipher("decrypt", "secret"));
    earlyAnalyze(sorted.q);
    EXPECT_TRUE(sorted.q.needPass);
    EXPECT_EQ(sorted.q.password, "secret");

    analyzed grouped(one(val("x")));
    grouped.groupBy(cipher("encrypt", "pw"));
    earlyAnalyze(grouped.q);
    EXPECT_TRUE(grouped.q.needPass);
    EXPECT_EQ(grouped.q.password, "pw");
}

// sum appears only in order by, yet grouping becomes 1. Its middle-row slot is 1 because slot 0
// holds the carried x, and the ordering clause gets phase 2.
TEST(analysis, AnAggregateOnlyInOrderByMakesTheQueryAggregate) {
    analyzed a(one(val("x")));
    a.orderBy(call("sum", val("x")));
    a.all();
    EXPECT_EQ(a.q.grouping, 1);
    node& sum = fn(*a.after().node4->node1->node1);
    EXPECT_EQ(sum.attributes.at(A_MIDROW), 1); // after the carried x
    EXPECT_EQ(a.after().node4->phase, 2);
}

// Each case expects its error text. The order by case also checks that the refused subquery was
// not added to q.subqueries.
TEST(analysis, AggregatesAndSubqueriesAreRefusedWhereTheyHaveNoMeaning) {
    analyzed join(one(val("x")), true);
    join.joinOperand() = call("sum", val("b.x"));
    EXPECT_EQ(join.failure(), "cannot have aggregates in 'join' clause");

    analyzed joinSub(one(val("x")), true);
    joinSub.q.tree->node3->node2->node2->node1->node2 = nested();
    EXPECT_EQ(joinSub.failure(), "cannot have subquery in 'join' clause");

    analyzed order(one(val("x")));
    // order by case when x in (select 1) then 1 end
    nodeptr when = mk(N_CPRED).n1(preds(one(cmp(val("x"), "in", nested())), {})).n2(val("1"));
    nodeptr searched = mk(N_EXPRCASE).t1(tok(KW_CASE, "case")).t2(tok(KW_WHEN, "when")).n1(mk(N_CPREDLIST).n1(std::move(when)));
    // The add, mult and neg wrappers nest the case expression the way a parsed expression would be
    // nested.
    order.orderBy(mk(N_EXPRADD).n1(mk(N_EXPRMULT).n1(mk(N_EXPRNEG).n1(std::move(searched)))));
    EXPECT_EQ(order.failure(), "cannot have subquery in 'order by' clause");
    EXPECT_TRUE(order.q.subqueries.empty());
}

// select * in a subquery over headers "c2,c1" expands to _f0.c1 and _f0.c2 by position, with
// tok1.id the column index, tok2.id 1 and tok3 the file alias "_f0".
TEST(analysis, SelectStarInASubqueryResolvesColumnsByPosition) {
    querySpecs q;
    q.isSubquery = 1;
    // The first column's header reads like a numbered reference to the second.
    addFile(q, "a", {"c2", "c1"}, {T_STRING, T_INT});
    q.tree = query(mk(N_SELECTIONS).t1(tok(SP_STAR, "*")).n2(selections(one(val("5")))), file("a"));
    midAnalyze(q);
    dataTyper typer(q);
    typer.typeInitialValue(q.tree, false);
    node* item = q.tree->node2->node2.get();
    // Walks the expanded selection list through node2, then descends node1 until it reaches the
    // value node.
    for (int col = 0; col < 2; ++col, item = item->node2.get()) {
        node* v = item->node1.get();
        while (v->label != N_VALUE) v = v->node1.get();
        EXPECT_EQ(v->tok1.val, "_f0.c" + std::to_string(col + 1));
        EXPECT_EQ(v->tok2.id, 1);
        EXPECT_EQ(v->tok1.id, col);
        EXPECT_EQ(v->tok3.val, "_f0");
        EXPECT_EQ(v->datatype, col == 0 ? T_STRING : T_INT);
    }
    // Items written after the star stay after the expanded ones.
    EXPECT_EQ(item->node1->node1->node1->node1->tok1.val, "5");
    EXPECT_FALSE(item->node2);
}

TEST(analysis, ResultColumnsAndTheHeaderRule) {
    struct columnsCase {
        int options;
        std::string alias;
        bool header;
        std::string name;
    };
    // The options go in tok3.id of the select node. No alias and no options give no header and the
    // name col1. An alias turns the header on, O_NOH turns it off, and O_OH forces it on without
    // an alias.
    const columnsCase cases[] = {
        {0, "", false, "col1"},
        {0, "total", true, "total"},
        {O_NOH, "total", false, "total"},
        {O_OH, "", true, "col1"},
    };
    for (const columnsCase& c : cases) {
        analyzed a(one(op(val("x"), "+", val("1"))));
        a.q.tree->node1->tok3.id = c.options;
        if (!c.alias.empty()) a.q.tree->node2->node2->tok2 = word(c.alias);
        a.all();
        EXPECT_EQ(a.q.printHeader, c.header) << c.alias << c.options;
        EXPECT_EQ(a.q.colnames, std::vector<std::string>{c.name});
        EXPECT_EQ(a.q.coltypes, std::vector<int>{T_INT});
    }
    // A bare column is named after its header and keeps the column's own type.
    analyzed bare(one(val("x")));
    bare.all();
    EXPECT_EQ(bare.q.colnames, std::vector<std::string>{"x"});
    EXPECT_EQ(bare.q.coltypes, std::vector<int>{T_INT});
    EXPECT_TRUE(bare.q.printHeader);
}

// With no selection list, every column of the headerless files is numbered on across a and b:
// col1, col2, then col3 for b's column. That gives colspec 3 and no header.
TEST(analysis, SelectAllOverHeaderlessFilesCountsOnAcrossFiles) {
    querySpecs q;
    addFile(q, "a", {"col1", "col2"}, {T_INT, T_STRING})->setHeaderless(true);
    addFile(q, "b", {"col1"}, {T_FLOAT})->setHeaderless(true);
    q.tree = query(nullptr, file("a"));
    applyTypes(q);
    lateAnalyze(q);
    EXPECT_EQ(q.colspec, 3);
    EXPECT_EQ(q.colnames, (std::vector<std::string>{"col1", "col2", "col3"}));
    EXPECT_EQ(q.coltypes, (std::vector<int>{T_INT, T_STRING, T_FLOAT}));
    EXPECT_FALSE(q.printHeader);
}

// Top 5 sits in the select node and limit 10 in the trailing clause; earlyAnalyze keeps the
// limit's 10.
TEST(analysis, TopAndLimitTheLaterWins) {
    analyzed a(one(val("x")));
    a.q.tree->node2->tok1.id = 5;
    a.after().tok1.id = 10;
    earlyAnalyze(a.q);
    EXPECT_EQ(a.q.quantityLimit, 10);
}

// Grouping 2 marks a group by. x is carried in slot 0 with phase 3. The avg inside round takes
// slot 1, and midcount is 3 because x takes one slot and the average two.
TEST(analysis, GroupRowSlotsAndCarriedValues) {
    // select x, round(avg(x)) from a group by x
    std::vector<nodeptr> items;
    items.push_back(val("x"));
    items.push_back(call("round", call("avg", val("x"))));
    analyzed a(std::move(items));
    a.groupBy(val("x"));
    a.all();
    EXPECT_EQ(a.q.grouping, 2);
    node& first = *a.q.tree->node2->node2;
    node& second = *first.node2;
    EXPECT_EQ(first.tok3.id, 0);       // x is carried in slot 0
    EXPECT_EQ(first.phase, 3);
    EXPECT_EQ(first.attributes.count(A_CARRIED), 1u);
    node& avg = fn(*fn(*second.node1).node1);
    EXPECT_EQ(avg.attributes.at(A_MIDROW), 1); // the nested average gets the next slot
    EXPECT_EQ(second.phase, 2);
    EXPECT_EQ(a.q.midcount, 3); // an average keeps its sum and its count
}
