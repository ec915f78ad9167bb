// `in` subqueries at run time: each runs in a machine of its own on the query's thread before
// the query's program, a failure ends the query with the subquery's own message, and every
// compile thread has been joined whatever happened. Also run under the thread sanitizer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vm/runner.h"
#include "vm/vmachine.h"
#include "vmprogram.h"

namespace {

const std::string people = "'" TEST_DATA_DIR "/people.csv'";

// The rows of a query run as the page runs it, one line per row.
std::vector<std::string> rowsOf(const std::string& text) {
    querySpecs q("", text);
    auto res = runJsonQuery(q);
    if (!res) return {"no result"};
    return res->vals;
}

std::string failure(const std::string& text) {
    querySpecs q("", text);
    try {
        runJsonQuery(q);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

// A subquery record for a hand-built child program; no compile thread.
querySpecs& addChild(querySpecs& parent) {
    auto child = std::make_unique<querySpecs>();
    child->isSubquery = 1;
    subquery& record = parent.subqueries.emplace_back(std::move(child));
    return *record.child;
}

} // namespace

TEST(inSubqueries, TwoSubqueriesAndANestedOneRunBeforeTheQuery) {
    EXPECT_EQ(rowsOf("select name from " + people + " where age in (select age from " + people +
                     " where city = 'Lisbon') or name in (select name from " + people + " where age < 25)"),
              (std::vector<std::string>{"[\"Alice\"]", "[\"Elena\"]", "[\"Hugo\"]"}));
    EXPECT_EQ(rowsOf("select name from " + people + " where city in (select city from " + people +
                     " where name in (select name from " + people + " where age > 44))"),
              (std::vector<std::string>{"[\"Chiara\"]", "[\"Farid\"]"}));
}

// Compile failures of one of several subqueries: the query fails with that subquery's message,
// every time, and no thread is left waiting.
TEST(inSubqueries, ACompileFailureAmongSeveralJoinsEveryThread) {
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(failure("select name from " + people + " where age in (select age from " + people +
                          ") and city in (select city from 'no such file.csv') and name in (select name from " +
                          people + ")"),
                  "Could not find file no such file.csv");
        EXPECT_EQ(failure("select name from " + people + " where age in (select name - 1 from " + people +
                          ") and city in (select city from " + people + ")"),
                  "Cannot subtract text");
    }
    EXPECT_EQ(qrunner.size(), 0u);
}

// A run that fails inside a subquery leaves through the query's run before its program starts,
// with the subquery's message; the later subqueries never run.
TEST(inSubqueries, ARunFailureEndsTheQueryWithTheSubquerysMessage) {
    programBuilder parent;
    parent.q.outputcsv = true;
    parent.columns({"x"});
    parent.op(PRINTCSV_HEADER);
    parent.op(ENDRUN);
    programBuilder failing(addChild(parent.q));
    failing.columns({"v"}, {T_INT});
    failing.op(LDLIT, failing.integer(1));
    failing.op(CVER);
    failing.op(ENDRUN);
    querySpecs& never = addChild(parent.q);
    never.settypes = {0};
    programBuilder unreached(never);
    unreached.op(CVNO);
    unreached.op(ENDRUN);

    stdoutCapture out;
    vmachine m(parent.q);
    try {
        m.run();
        ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Invalid opcode");
    }
    EXPECT_EQ(out.text(), "");
    EXPECT_FALSE(parent.q.subqueries.front().result);
    EXPECT_FALSE(parent.q.subqueries.back().result);
}

// The child's set moves into its record; INSUBQUERY probes it, p2 = 1 negating the answer.
TEST(inSubqueries, TheSetMovesToTheRecordAndIsProbedOncePerTest) {
    programBuilder parent;
    parent.q.outputcsv = true;
    parent.columns({"in", "not in"}, {T_INT, T_INT});
    for (int column : {0, 1}) {
        parent.op(LDLIT, parent.text("b"));
        parent.op(INSUBQUERY, 0, column);
        int no = parent.op(JMPFALSE, 0, 1);
        parent.op(LDLIT, parent.integer(1));
        parent.op(PUT, column);
        parent.patch(no, parent.here());
    }
    parent.op(PRINTCSV);
    parent.op(ENDRUN);
    querySpecs& child = addChild(parent.q);
    child.settypes = {1};
    programBuilder rows(child);
    rows.columns({"a", "b"});
    rows.op(LDLIT, rows.text("a"));
    rows.op(PUT, 0);
    rows.op(LDLIT, rows.text("b"));
    rows.op(PUT, 1);
    rows.op(PRINTBTREE, 0);
    rows.op(ENDRUN);

    stdoutCapture out;
    {
        vmachine m(parent.q);
        m.run();
    }
    EXPECT_EQ(out.text(), "1,\n");
    ASSERT_TRUE(parent.q.subqueries.front().result);
    EXPECT_EQ(parent.q.subqueries.front().result->size(), 2u);
}
