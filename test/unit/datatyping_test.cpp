/*
 * Checks how applyTypes and dataTyper assign data types to a query tree built with the tb helpers.
 * The typed struct builds one query over file a and file b (aliased bb) with a single selection
 * item and an optional where condition, records the options in the tree and in querySpecs, and
 * reaches the item and its expression after typing. The tests read back the resolved kind of bare
 * words, the types and keep flags of operations, conversions inserted around functions, the sign
 * of round digits, and the error canBeString raises for a node outside an expression.
 */
#include "compile/datatyping.h"

#include <gtest/gtest.h>

#include "compile/analyzetree.h"
#include "base/utils.h"
#include "treebuild.h"

using namespace tb;

namespace {

// select <item> from a join b where <condition>, over
//   a: id int, name text, day date, span duration
//   b (alias bb): total float, code text
struct typed {
    querySpecs q;
    // Columns of a (id, name, day, span) are int, text, date and duration; b's total and code are
    // float and text, and b also answers to bb.
    typed(nodeptr item, nodeptr condition = nullptr, int options = 0) {
        addFile(q, "a", {"id", "name", "day", "span"}, {T_INT, T_STRING, T_DATE, T_DURATION});
        addFile(q, "b", {"total", "code"}, {T_FLOAT, T_STRING}, "bb");
        std::vector<nodeptr> items;
        items.push_back(std::move(item));
        q.tree = query(selections(std::move(items)), file("a"), nullptr, std::move(condition));
        // The options are written both to the query token and to q.options.
        q.tree->node1->tok3.id = options;
        q.options = options;
    }
    void type() { applyTypes(q); }
    std::string failure() { return failureOf([this] { type(); }); }
    // The selection item sits at node2 of node2 of the query root; its expression is the item's
    // node1.
    node& item() { return *q.tree->node2->node2; }
    node& expr() { return *item().node1; }
};

nodeptr where(nodeptr left) {
    std::vector<nodeptr> v;
    // The where condition is always <left> = 1, one comparison in a predicate list.
    v.push_back(cmp(std::move(left), "=", val("1")));
    return preds(std::move(v), {});
}

// The N_VALUE at the end of a value chain.
node& value(node& chain) {
    // Follows node1 links from chain until an N_VALUE node.
    node* n = &chain;
    while (n->label != N_VALUE) n = n->node1.get();
    return *n;
}

} // namespace

TEST(typing, BareWordsNameVariablesColumnsOrLiterals) {
    struct wordCase {
        std::string text;
        bool quoted;
        int options;
        int kind;         // 0 literal, 1 column, 2 variable
        int column;       // for a column
        std::string key;  // for a column
        int type;         // the value's own type
    };
    // Column indexes are 0-based within their file, while cN counts from 1: c3 is index 2, day,
    // and c0 or c99 stay literal. Unaliased files are keyed _f0 and _f1; a qualifier, alias or
    // name, becomes the key. With O_C a bare number is a column too: 3 is c3, bb.2 is index 1 of
    // b. Quoted, a header name or a variable still resolves, but cN and qualified names do not.
    const wordCase cases[] = {
        {"name", false, 0, 1, 1, "_f0", T_STRING},
        {"name", true, 0, 1, 1, "_f0", T_STRING},  // a header name is found quoted too
        {"total", false, 0, 1, 0, "_f1", T_FLOAT}, // first file whose header has it
        {"c3", false, 0, 1, 2, "_f0", T_DATE},
        {"c0", false, 0, 0, 0, "", T_STRING},
        {"c99", false, 0, 0, 0, "", T_STRING},
        {"c2", true, 0, 0, 0, "", T_STRING},
        {"3", false, 0, 0, 0, "", T_INT},
        {"3", false, O_C, 1, 2, "_f0", T_DATE},
        {"bb.c2", false, 0, 1, 1, "bb", T_STRING},
        {"b.total", false, 0, 1, 0, "b", T_FLOAT},
        {"_f1.c1", false, 0, 1, 0, "_f1", T_FLOAT},
        {"bb.2", false, O_C, 1, 1, "bb", T_STRING},
        {"bb.c2", true, 0, 0, 0, "", T_STRING},
        {"b.nothing", false, 0, 0, 0, "", T_STRING},
        {"b.c3", false, 0, 0, 0, "", T_STRING},   // beyond b's two columns
        {"2021-01-05", true, 0, 0, 0, "", T_DATE},  // a quoted text is typed by its content
        {"2.5", false, 0, 0, 0, "", T_FLOAT},
        {"null", false, 0, 0, 0, "", T_NULL},
        {"v", false, 0, 2, 0, "", T_INT},
        {"v", true, 0, 2, 0, "", T_INT},
    };
    for (const wordCase& c : cases) {
        typed t(val("1"), where(val(c.text, c.quoted)), c.options);
        // Adds a WITH clause binding v to 5 at node1 of the root, so v names a variable.
        t.q.tree->node1->node1 = mk(N_WITH).n1(mk(N_VARS).t1(word("v")).n1(val("5")));
        t.type();
        // From the where clause at node4 down to the left side of its comparison.
        node& v = value(*t.q.tree->node4->node1->node1->node1->node1);
        EXPECT_EQ(v.tok2.id, c.kind) << c.text;
        if (c.kind == 1) {
            EXPECT_EQ(v.tok1.id, c.column) << c.text;
            EXPECT_EQ(v.tok3.val, c.key) << c.text;
        }
        if (c.kind != 2) {
            // The comparison with 1 decides the final type; the inner type is the value's own.
            typed own(val("1"), where(val(c.text, c.quoted)), c.options);
            // Only the initial value typing runs here, before the comparison replaces the value's
            // own type.
            dataTyper typer(own.q);
            typer.typeInitialValue(own.q.tree, false);
            EXPECT_EQ(value(*own.q.tree->node4->node1->node1->node1->node1).datatype, c.type) << c.text;
        }
    }
}

TEST(typing, OperationsTakeTheTypeOfTheChartAndItsOverrides) {
    struct opCase {
        std::string left, sym, right;
        int type;
        bool keep;
    };
    // Dates and durations follow their own rules and set keep: date minus date is a duration, date
    // plus or minus a duration a date, duration divided by duration a float; the other cases take
    // float over int and text over a number.
    const opCase cases[] = {
        {"id", "+", "2.5", T_FLOAT, false},    {"name", "+", "1", T_STRING, false},
        {"day", "-", "day", T_DURATION, true}, {"day", "+", "span", T_DATE, true},
        {"span", "+", "day", T_DATE, true},    {"day", "-", "span", T_DATE, true},
        {"span", "/", "2", T_DURATION, true},  {"2", "*", "span", T_DURATION, true},
        {"span", "/", "span", T_FLOAT, true},  {"id", "*", "total", T_FLOAT, false},
    };
    for (const opCase& c : cases) {
        typed t(op(val(c.left), c.sym, val(c.right)));
        t.type();
        // + and - sit at the expression itself, while * and / are found one node down at node1.
        node& operation = c.sym == "+" || c.sym == "-" ? t.expr() : *t.expr().node1;
        EXPECT_EQ(operation.datatype, c.type) << c.left << c.sym << c.right;
        EXPECT_EQ(operation.keep, c.keep) << c.left << c.sym << c.right;
    }
}

TEST(typing, AComparisonAdaptsALiteralToTheColumn) {
    typed t(val("1"), where(val("id")));
    // Replaces the right side 1 with the quoted text abc.
    t.q.tree->node4->node1->node1->node1->node2 = val("abc", true);
    t.type();
    node& comparison = *t.q.tree->node4->node1->node1->node1;
    // The column's int type wins: the comparison and the literal both become T_INT.
    EXPECT_EQ(comparison.datatype, T_INT);
    EXPECT_EQ(comparison.node2->datatype, T_INT);
}

TEST(typing, TopLevelBareColumnsAreText) {
    typed t(val("id"));
    t.type();
    node& v = value(t.expr());
    // A column selected alone is typed text, with tok3.id of its value set to 1; inside an
    // addition the same column keeps int.
    EXPECT_EQ(v.datatype, T_STRING);
    EXPECT_EQ(v.tok3.id, 1);
    EXPECT_EQ(t.item().datatype, T_STRING);
    typed sum(op(val("id"), "+", val("1")));
    sum.type();
    EXPECT_EQ(sum.item().datatype, T_INT);
}

TEST(typing, ATextFunctionOverANumberGetsAConversion) {
    typed t(call("upper", call("sum", val("id"))));
    t.type();
    node& upper = fn(t.expr());
    // upper's argument is an int sum, so an N_TYPECONV from T_INT to T_STRING is placed at node1,
    // marked keep, above the original int node.
    EXPECT_EQ(upper.attributes.at(A_ARGTYPE), T_INT);
    ASSERT_EQ(upper.node1->label, N_TYPECONV);
    EXPECT_EQ(upper.node1->tok1.id, T_INT);
    EXPECT_EQ(upper.node1->datatype, T_STRING);
    EXPECT_TRUE(upper.node1->keep);
    EXPECT_EQ(upper.node1->node1->datatype, T_INT);
}

TEST(typing, AFunctionWhoseTypeDiffersFromItsPlaceIsWrapped) {
    // year(...) is an int inside a float sum: the call is wrapped in a conversion to float.
    typed t(op(call("year", val("day")), "+", val("total")));
    t.type();
    node& v = value(t.expr());
    ASSERT_EQ(v.node1->label, N_TYPECONV);
    EXPECT_EQ(v.node1->tok1.id, T_INT);
    EXPECT_EQ(v.node1->datatype, T_FLOAT);
    EXPECT_EQ(v.node1->node1->label, N_FUNCTION);
    EXPECT_EQ(v.node1->node1->datatype, T_INT);
}

TEST(typing, RoundDigitsAreReadWithTheirSign) {
    typed t(call("round", val("total")));
    // The digits word 2 and a minus token in tok3 combine into tok2.id of -2.
    fn(t.expr()).tok2 = word("2");
    fn(t.expr()).tok3 = tok(SP_MINUS, "-");
    t.type();
    EXPECT_EQ(fn(t.expr()).tok2.id, -2);
}

TEST(typing, CanBeStringRefusesNodesOutsideExpressions) {
    typed t(val("1"));
    dataTyper typer(t.q);
    nodeptr weird = mk(N_FILE);
    // The inner try checks the message and rethrows, so EXPECT_THROW still sees the exception.
    EXPECT_THROW(
        {
            try {
                typer.canBeString(weird);
            } catch (const std::invalid_argument& e) {
                EXPECT_STREQ(e.what(), "canBeString() function malfunctioned at node N_FILE");
                throw;
            }
        },
        std::invalid_argument);
}
