/*
 * Checks the bytecode generator, first by driving it by hand and then through whole queries
 * compiled from the analyze fixtures. The hand-driven tests cover label resolution, the header
 * opcode, trace output, variable scoping and phase filtering. The query tests cover join plans,
 * distinct comparers, the literal and pattern pool, and the depth bound. Debug output is compared
 * with its colour codes removed. Any test that turns debugging on or off restores the flag through
 * a scoped switch.
 */
#include "compile/codegen.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <stdexcept>

#include "casefile.h"
#include "compile/prepare.h"
#include "files/filereader.h"
#include "values/pattern.h"
#include "values/comparers.h"

namespace {
// Sets the global debug flag for one scope. The member initializer reads the old flag before the
// constructor body overwrites it, so the destructor puts back the value the test started with.
struct debugSwitch {
    bool saved = globalSettings.show_debug_info;
    explicit debugSwitch(bool on) {
        globalSettings.show_debug_info = on;
        resetDebugColors();
    }
    ~debugSwitch() { globalSettings.show_debug_info = saved; }
};

// Debug output without its colour codes (ESC [ ... m).
std::string plain(const std::string& err) {
    std::string out;
    for (size_t i = 0; i < err.size(); ++i) {
        // Moves i onto the closing 'm' of the escape, and the loop's ++i resumes after it. For
        // example, "\033[31mx" yields "x".
        if (err[i] == '\033') i = err.find('m', i);
        else out += err[i];
    }
    return out;
}

// The program of the smallest query, laid out as the plain scan lays it out.
void smallestProgram(cgen& g) {
    // Here the header adds nothing, so START_MESSAGE sits at ip 0 and loopHead becomes 1. The end
    // label is placed when the program is 5 long, so RDLINE resolves to 5 and the JMP to 1, as the
    // listing expects.
    int end = g.newLabel();
    g.genHeader();
    g.addop(START_MESSAGE, 3);
    // The read loop and the where target share the RDLINE ip, so the closing JMP rereads the next
    // line.
    g.loopHead = g.whereTarget = int(g.program.size());
    g.addop(RDLINE, end);
    g.addop(LDPUTALL, 0);
    g.addop(PRINTCSV);
    g.addop(JMP, g.loopHead);
    g.placeLabel(end);
    g.addop(STOP_MESSAGE);
    g.genEndrun();
    g.resolveLabels();
}
} // namespace

// The listing must match both as rendered directly and as finish() prints it on stderr once
// debugging is on.
TEST(cgen, ListingOfTheSmallestProgram) {
    querySpecs q;
    q.outputcsv = true;
    cgen g(q);
    smallestProgram(g);
    const char* want =
        "ip: 0   code: START_MESSAGE       [3   0   0 ]\n"
        "ip: 1   code: RDLINE              [5   0   0 ]\n"
        "ip: 2   code: LDPUTALL            [0   0   0 ]\n"
        "ip: 3   code: PRINTCSV            [0   0   0 ]\n"
        "ip: 4   code: JMP                 [1   0   0 ]\n"
        "ip: 5   code: STOP_MESSAGE        [0   0   0 ]\n"
        "ip: 6   code: ENDRUN              [0   0   0 ]\n";
    EXPECT_EQ(programListing(q.bytecode), want);

    debugSwitch on(true);
    testing::internal::CaptureStderr();
    g.finish();
    EXPECT_EQ(plain(testing::internal::GetCapturedStderr()), want);
}

TEST(cgen, LabelsResolveInOnePass) {
    querySpecs q;
    cgen g(q);
    // New labels count down from -2, so they can never clash with a real ip, which is 0 or more.
    int a = g.newLabel(), b = g.newLabel(), never = g.newLabel();
    EXPECT_EQ(a, -2);
    EXPECT_EQ(b, -3);
    EXPECT_EQ(never, -4);
    g.addop(JMPFALSE, a, 1);    // 0: a is placed twice; the last place counts
    g.placeLabel(a);
    g.addop(JMP, 0);            // 1: a loop head is an ip already
    g.addop(DIST_NOALLOC, 0);   // 2
    g.addop(LDLIT, b);          // 3: not a jump: a negative operand stays
    g.addop(DIST_ARG, b, 4, 1); // 4: the unnamed distinct filter jumps
    g.addop(NEXTVEC, never, 2); // 5: never placed
    g.placeLabel(b);
    g.addop(JOINSET_XOR, b);    // 6: not a jump
    g.placeLabel(a);
    g.addop(READ_NEXT_GROUP, a); // 7
    g.resolveLabels();
    std::vector<int> p1;
    for (const opcode& op : q.bytecode) p1.push_back(op.p1);
    // Tracing each ip: 0 takes a's last place (7), 1 and 2 keep 0, and 3 keeps -3 because LDLIT is
    // no jump. 4 resolves b to 6, 5 resolves the unplaced label to 0, 6 keeps -3 and 7 resolves a
    // to 7.
    EXPECT_EQ(p1, (std::vector<int>{7, 0, 0, -3, 6, 0, -3, 7}));
    EXPECT_EQ(q.bytecode[4].p2, 4);
    EXPECT_EQ(q.bytecode[4].p3, 1);
    // A label that is used but never placed still gets an entry, with ip 0.
    ASSERT_EQ(g.labels.count(never), 1u);
    EXPECT_EQ(g.labels[never], 0);
}

// Only the row with table output off and both csv and header on emits PRINTCSV_HEADER. The second
// call in each round emits nothing more, even after all three conditions are made true.
TEST(cgen, HeaderOnlyForCsvWithHeaderAndOnlyOnce) {
    // tableOutput is process-wide, so it is restored after the loop.
    bool savedTable = globalSettings.tableOutput;
    struct {
        bool table, csv, header;
        size_t emitted;
    } cases[] = {
        {false, true, true, 1},
        {true, true, true, 0},
        {false, false, true, 0},
        {false, true, false, 0},
    };
    for (auto& c : cases) {
        globalSettings.tableOutput = c.table;
        querySpecs q;
        q.outputcsv = c.csv;
        q.printHeader = c.header;
        cgen g(q);
        g.genHeader();
        ASSERT_EQ(q.bytecode.size(), c.emitted) << c.table << c.csv << c.header;
        if (c.emitted) {
            EXPECT_EQ(q.bytecode[0].code, PRINTCSV_HEADER);
        }
        // The first call decides, even when it emitted nothing.
        globalSettings.tableOutput = false;
        q.outputcsv = q.printHeader = true;
        g.genHeader();
        EXPECT_EQ(q.bytecode.size(), c.emitted);
    }
    globalSettings.tableOutput = savedTable;
}

// Each trace scope prints its name on entry and again on exit, indented four spaces per open
// scope. addop lines are never indented. An exception that leaves a scope still prints its closing
// line.
TEST(cgen, TraceLinesNestAndCloseOnFailure) {
    querySpecs q;
    cgen g(q);
    node value(N_VALUE);
    value.tok1.val = "c1";
    debugSwitch on(true);
    testing::internal::CaptureStderr();
    {
        traceScope shape = genTrace("normal");
        g.addop(START_MESSAGE, 3);
        {
            traceScope v = valueTrace(value);
            g.addop(LDINT, 0, 1);
        }
        try {
            traceScope w = genTrace("gen where");
            // DIST_ARG is listed with an empty name, giving "addop:   ip:2".
            g.addop(DIST_ARG, -2);
            throw std::invalid_argument("refused");
        } catch (const std::invalid_argument&) {
        }
    }
    EXPECT_EQ(plain(testing::internal::GetCapturedStderr()),
              "normal\n"
              "addop: START_MESSAGE  ip:0\n"
              "    gen value: c1\n"
              "addop: LDINT  ip:1\n"
              "    done gen value: c1\n"
              "    gen where\n"
              "addop:   ip:2\n"
              "    gen where\n"
              "normal\n");
}

// With debugging off nothing is printed, but opening and closing scopes must still balance the
// depth, including on the throw. The trace that follows therefore prints "normal" without
// indentation.
TEST(cgen, NoTraceWhenNotDebuggingAndDepthStaysBalanced) {
    querySpecs q;
    cgen g(q);
    {
        debugSwitch off(false);
        testing::internal::CaptureStderr();
        try {
            traceScope outer = genTrace("grouping");
            traceScope inner = genTrace("get group");
            g.addop(GETGROUP, 1);
            throw std::invalid_argument("refused");
        } catch (const std::invalid_argument&) {
        }
        g.finish();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
    debugSwitch on(true);
    testing::internal::CaptureStderr();
    { traceScope t = genTrace("normal"); }
    EXPECT_EQ(plain(testing::internal::GetCapturedStderr()), "normal\nnormal\n");
}

// setscope takes the clause bit and the pass, and neededHere takes a variable and the mask of
// clauses that use it. The answer is true only in the lowest clause of the mask, and only once per
// pass.
TEST(varScoper, OncePerScopeInTheFirstClauseThatNeedsIt) {
    varScoper s;
    s.setscope(1, 0);               // where
    EXPECT_FALSE(s.neededHere(0, 128)); // used only in the select list: not here, not recorded
    EXPECT_TRUE(s.neededHere(1, 1 | 128));
    s.setscope(128, 0);             // select list of the same pass
    EXPECT_TRUE(s.neededHere(0, 128));
    EXPECT_FALSE(s.neededHere(1, 1 | 128));
    s.setscope(128, 1);             // the second pass computes it again
    EXPECT_TRUE(s.neededHere(1, 1 | 128));
    EXPECT_FALSE(s.checkDuplicates(1));
}

// The table shows filter 0 admitting only phase 0, and a nonzero filter admitting any phase that
// shares a bit with it. For example, 2 admits 3 but not 1.
TEST(cgen, PhaseFilter) {
    querySpecs q;
    cgen g(q);
    node n(N_VALUE);
    struct {
        int filter, phase;
        bool in;
    } cases[] = {{0, 0, true}, {0, 1, false}, {1, 1, true}, {1, 3, true}, {2, 3, true}, {2, 1, false}, {1, 0, false}};
    for (auto& c : cases) {
        g.phaseFilter = c.filter;
        n.phase = c.phase;
        EXPECT_EQ(g.inPhase(n), c.in) << c.filter << " " << c.phase;
    }
}

TEST(cgen, TypeNames) {
    EXPECT_EQ(gettypename(T_DURATION), "duration");
    EXPECT_EQ(gettypename(T_STRING), "text");
    EXPECT_EQ(gettypename(T_UNKNOWN), "");
}

namespace {
// A query compiled as on the command line, in the folder of the compile fixtures.
struct compiled {
    // env is declared before q, so the fixture folder is set up before the query is built and
    // prepared.
    caseEnvironment env{TEST_DATA_DIR "/analyze"};
    querySpecs q;
    explicit compiled(const std::string& text) : q("", text) {
        q.outputcsv = true;
        prepareQuery(q);
    }
};

std::vector<datunion> row(std::initializer_list<datunion> cells) { return cells; }
// The union is zeroed first, so bytes that i does not cover hold no garbage.
datunion num(int64_t v) { datunion u{}; u.i = v; return u; }
// The pointer goes in as given; the row does not own the text.
datunion text(const char* s) { datunion u{}; u.s = const_cast<char*>(s); return u; }
} // namespace

// id and floor are integers and dept is text. The negated equality keeps the "=" index 4 and
// records its not in negated, rather than becoming "<>".
TEST(codeGen, AndChainDescribesEachComparison) {
    compiled c("select e.name from emp.csv e join dept.csv d on d.boss >= e.id and d.dept <> e.dept "
               "and not d.floor = e.id");
    const andchain& chain = c.q.joinPlans.at(1).chains.at(0);
    EXPECT_EQ(chain.cmpClass, (std::vector<int>{CMP_INT, CMP_TEXT, CMP_INT}));
    // The first comparison is searched by the index; the later ones are tested one by one.
    EXPECT_EQ(chain.relop, (std::vector<int>{4, 5, 4}));
    EXPECT_EQ(chain.negated, (std::vector<bool>{false, false, true}));
}

TEST(codeGen, EachJoinIndexHasTheTypeOfItsValues) {
    // One index per or-branch: floor < id compares integers, dept = dept compares text.
    compiled c("select e.name from emp.csv e join dept.csv d on d.floor < e.id or d.dept = e.dept");
    EXPECT_EQ(c.q.joinPlans.at(1).indexTypes, (std::vector<int>{T_INT, T_STRING}));
}

// rawComparer is a less-than over whole rows, so two rows count as the same only when neither
// sorts before the other.
TEST(codeGen, DistinctRowsDifferInAnyColumn) {
    compiled c("select distinct id + 0, name from emp.csv");
    ASSERT_TRUE(c.q.rawComparer);
    EXPECT_EQ(c.q.distinctTypes, (std::vector<int>{T_INT, T_STRING}));
    auto same = [&](const std::vector<datunion>& a, const std::vector<datunion>& b) {
        return !c.q.rawComparer(a.data(), b.data()) && !c.q.rawComparer(b.data(), a.data());
    };
    EXPECT_TRUE(same(row({num(1), text("x")}), row({num(1), text("x")})));
    EXPECT_FALSE(same(row({num(1), text("x")}), row({num(2), text("x")})));
    EXPECT_FALSE(same(row({num(1), text("x")}), row({num(1), text("y")})));
    // Integers that share their low 32 bits are still different values.
    EXPECT_FALSE(same(row({num(1), text("x")}), row({num(1 + (int64_t(1) << 32)), text("x")})));
    // A missing text sorts before every text, the empty one included.
    EXPECT_TRUE(c.q.rawComparer(row({num(1), text(nullptr)}).data(), row({num(1), text("")}).data()));
}

// Grouping with an order by swaps the raw row comparer for one over dat cells. Only the first
// cells are set here, and "dev" sorts before "ops".
TEST(codeGen, DistinctGroupedSortedRowsUseTheValueComparer) {
    compiled c("select distinct dept, count(*) from emp.csv group by dept order by count(*)");
    ASSERT_TRUE(c.q.datComparer);
    EXPECT_FALSE(c.q.rawComparer);
    dat a[2] = {}, b[2] = {};
    a[0].u = text("dev");
    b[0].u = text("ops");
    EXPECT_TRUE(c.q.datComparer(a, b));
    EXPECT_FALSE(c.q.datComparer(b, a));
}

// The like pattern joins the pool marked PATTERN. '_' matches any one character, including '.'.
// Case is ignored, and the match starts at the first character, so "xabc" fails.
TEST(codeGen, LikePatternIsAnchoredAndIgnoresCase) {
    compiled c("select name from emp.csv where name like 'a_c%'");
    ASSERT_EQ(c.q.dataholder.size(), 1u);
    const dat& entry = c.q.dataholder[0];
    ASSERT_EQ(entry.b, uint32_t(PATTERN));
    const auto* p = static_cast<const pattern*>(entry.u.p);
    EXPECT_TRUE(matchPattern(p, "ABCdef"));
    EXPECT_TRUE(matchPattern(p, "a.c"));
    EXPECT_FALSE(matchPattern(p, "xabc"));
    EXPECT_FALSE(matchPattern(p, "abd"));
}

TEST(codeGen, LiteralsEnterThePoolAsTheirType) {
    // The pool keeps the order of the where clause. 8589934593, which is 2^33 + 1, needs more than
    // 32 bits and must arrive unchanged.
    compiled c("select name from emp.csv where id = 8589934593 or hired = '2020-01-15' or name = 'ann'");
    ASSERT_EQ(c.q.dataholder.size(), 3u);
    EXPECT_EQ(c.q.dataholder[0].type(), T_INT);
    EXPECT_EQ(c.q.dataholder[0].u.i, 8589934593);
    EXPECT_EQ(c.q.dataholder[1].type(), T_DATE);
    EXPECT_EQ(c.q.dataholder[2].type(), T_STRING);
    // The text is not owned, and its length 3 is stored in z.
    EXPECT_FALSE(c.q.dataholder[2].owned());
    EXPECT_STREQ(c.q.dataholder[2].u.s, "ann");
    EXPECT_EQ(c.q.dataholder[2].z, 3u);
}

// Every stage after the parser walks the tree recursively: long lists and operator chains
// compile up to the depth bound and fail cleanly beyond it, however the depth is made.
TEST(codeGen, LongListsAndChainsStopAtTheDepthBound) {
    // This exact message is expected from both oversized queries below.
    const std::string tooLarge =
        "Query is too large: a list or a chain of operators or conditions runs more than 100000 levels deep";
    // join(3, "id + ", " + ") gives "id + 0 + id + 1 + id + 2".
    auto join = [](int n, const std::string& item, const std::string& sep) {
        std::string s = item + "0";
        for (int i = 1; i < n; ++i) s += sep + item + std::to_string(i);
        return s;
    };
    const std::vector<std::function<std::string(int)>> shapes = {
        [&](int n) { return "select " + join(n, "id + ", " + ") + " from emp.csv"; },
        [&](int n) { return "select " + join(n, "id * ", " - ") + " from emp.csv"; },
        [&](int n) { return "select name from emp.csv where " + join(n, "id = ", " or "); },
        [&](int n) { return "select name from emp.csv where " + join(n, "id <> ", " and "); },
        [&](int n) { return "select name from emp.csv where id in (" + join(n, "", ", ") + ")"; },
        [&](int n) { return "select " + join(n, "id, ", ", ") + " from emp.csv"; },
        [&](int n) { return "select case " + join(n, "when id = 1 then ", " ") + " end from emp.csv"; },
        [&](int n) { return "select name from emp.csv where id in (select id from emp.csv where " + join(n, "id = ", " or ") + ")"; },
    };
    for (const auto& shape : shapes) {
        // Labels each failure with a two-item version of the shape.
        SCOPED_TRACE(shape(2));
        // Query stages run on threads of their own, whose stacks are sized for the deepest tree
        // accepted; this test's main thread is not. 20000 items lay past where an ordinary
        // 8 MiB stack ran out.
        termos::thread(queryStackBytes, [&] { EXPECT_NO_THROW(compiled{shape(20000)}); }).join();
    }
    // The bound is checked before any recursive stage, on the calling thread.
    for (const auto& shape : {shapes[0], shapes[4]}) {
        try {
            // 110000 items pass the 100000 bound, so the constructor must throw before compiling
            // anything.
            compiled{shape(110000)};
            ADD_FAILURE() << "no error: " << shape(2);
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(e.what(), tooLarge);
        }
    }
}
