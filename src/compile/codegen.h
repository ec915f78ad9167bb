// Code generation: turns the analysed and typed tree of one query into the opcode program
// that the machine runs. This is the generator's core: the one emit point, labels and their
// resolution, the header line, the listing and the trace.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "compile/analyzetree.h"
#include "query/opcode.h"
#include "query/query.h"
#include "base/utils.h"

// The clauses whose variables the per-row pass of a grouping query computes: what the select
// list, the having test and the sort keys accumulate or carry into the group row.
constexpr int groupRowClauses = V_WHERE | V_ORDER | V_HAVING | V_SELECT;

// Decides where each `with` variable is computed: once per scope (pass), in the first clause
// of that pass that needs it.
class varScoper {
public:
    // A join level (the scan of joined file f, or the probes of the f + 1-th join) computes only
    // the variables that read file f, or the first file, or none: the rows of later files are
    // not read yet at that point.
    void setscope(int clauseMask, int scopeNumber, int joinFile = -1) {
        mask = clauseMask;
        scope = scopeNumber;
        file = joinFile;
    }
    // varMask: the clause bits of the variable (where it is used); varFile: the largest number
    // of the files it reads, 0 when none.
    bool neededHere(int var, int varMask, int varFile = 0) {
        return (varMask & mask) != 0 && (file < 0 || varFile == 0 || varFile == file) && checkDuplicates(var);
    }
    // False when the variable was already generated in the current scope; else records it.
    bool checkDuplicates(int var) { return done[scope].insert(var).second; }

private:
    int mask = 0;                       // clause bits of the place being generated
    int scope = 0;                      // 0 single pass, 1 sorted second pass, 2 per group, 3 join scan
    int file = -1;                      // the file of the join level; -1 outside the join levels
    std::map<int, std::set<int>> done;  // scope -> variables already generated in it
};

// The generator of one query, alive for one compilation. Each generator takes the owning
// pointer of a node; an empty one generates nothing.
class cgen {
public:
    explicit cgen(querySpecs& q) : query(q), program(q.bytecode) {}
    cgen(const cgen&) = delete;
    cgen& operator=(const cgen&) = delete;

    // Chooses the shape, generates it, resolves the labels, checks the program's bounds and
    // lists it.
    void generateCode();

    // The one emit point: appends an instruction and returns its ip.
    int addop(int code, int p1 = 0, int p2 = 0, int p3 = 0);
    // addop only when the node belongs to the phase being generated.
    void addopIn(const node& n, int code, int p1 = 0, int p2 = 0, int p3 = 0) {
        if (inPhase(n)) addop(code, p1, p2, p3);
    }

    // Labels are negative numbers standing for an ip until resolveLabels; the first is -2.
    int newLabel() { return --labelCounter; }
    // The label stands for the ip of the next instruction; placing it again moves it.
    void placeLabel(int label) { labels[label] = int(program.size()); }
    // The one pass that turns the labels in jump operands into ips; a label never placed
    // becomes 0. Instruction indexes (loop heads) and other operands stay as they are.
    void resolveLabels();

    // Emits the CSV header line at most once per query, and only when it is printed as CSV.
    void genHeader();
    void genEndrun() { addop(ENDRUN); }
    // Writes the program listing as debug lines.
    void finish() const;

    // The evaluation-phase test: a node is generated only when its phase bits equal the
    // phase filter or share a bit with it.
    bool inPhase(const node& n) const { return n.phase == phaseFilter || (n.phase & phaseFilter) != 0; }

    // Query shapes.
    void genNormalQuery(nodeptr& root);
    void genNormalOrderedQuery(nodeptr& root);
    void genGroupingQuery(nodeptr& root);
    void genJoiningQuery(nodeptr& root);
    void genNormalSortList(nodeptr& afterfrom);
    void genGetGroup(nodeptr& groupby);
    void genAggSortList(nodeptr& n);
    void genIterateGroups(nodeptr& groupby);
    void genUnsortedGroupRow(nodeptr& groupby, int next, int done);
    void genSortedGroupRow(nodeptr& groupby, int next);
    void genScanJoinFiles(nodeptr& n);
    void genScannedJoinExprs(nodeptr& n, int fileNumber);
    void genScanAndChain(nodeptr& n, int fileNumber);
    void genSortAnds(nodeptr& n);
    void genJoinSets(nodeptr& firstJoin);
    void genJoinPredicates(nodeptr& n);
    void genJoinCompare(nodeptr& n);
    void genAndChainSet(nodeptr& n);
    // The `where` of a join after its probes: whole, or, when some of its conditions were tested
    // before the probes, the conditions in `late`.
    void genJoinWhere(nodeptr& after, const std::optional<std::vector<nodeptr*>>& late);
    // One condition of a `where` chain: a comparison, or a chain from one of its links.
    void genCondition(nodeptr& condition);

    // Expressions, predicates and functions: each leaves one value on the stack.
    void genExprAll(nodeptr& n);
    void genValue(nodeptr& n);
    void genTypeConv(nodeptr& n);
    void genExprAdd(nodeptr& n);
    void genExprMult(nodeptr& n);
    void genExprNeg(nodeptr& n);
    void genExprCase(nodeptr& n);
    void genCWExprList(nodeptr& n, int endLabel);
    void genCWExpr(nodeptr& n, int endLabel);
    void genCPredList(nodeptr& n, int endLabel);
    void genCPred(nodeptr& n, int endLabel);
    void genPredicates(nodeptr& n);
    void genPredCompare(nodeptr& n);
    void genFunction(nodeptr& n);

    // Rows and clauses.
    void genSelections(nodeptr& n);
    void genSelect(nodeptr& n);
    void genSelectAll();
    void genVars(nodeptr& n);
    void genWhere(nodeptr& n);
    void genDistinct(int target);
    void genPrint();

    querySpecs& query;             // the query compiled; its pool, value sets and sort keys grow here
    std::vector<opcode>& program;  // the query's program
    int loopHead = 0;              // ip of the RDLINE of the current scan loop
    int phaseFilter = 0;           // 0 without grouping; 1 per-row pass, 2 per-group pass
    int colCount = 0;              // result values generated so far
    int joinCount = 0;             // number of the join being generated, 1 for the first
    int joinTravHead = 0;          // ip of the loop the innermost join falls back to
    int whereTarget = 0;           // ip a failed where test jumps to
    bool headerDone = false;       // genHeader has run
    std::vector<int> joinValTypes; // data types of the values collected from the joined file
    std::map<int, int> labels;     // label -> ip
    int labelCounter = -1;         // the last label taken
    varScoper scoper;              // where each `with` variable is generated

private:
    int poolAdd(dat value);        // appends to the literal pool; returns the entry's index
    int fileColumns() const;       // columns of every open file together
    void pushVars();               // reserves the variables' stack slots
    void popVars();
    void closeLoop(int target);    // the loop's closing jump, counting rows when limited
    // The second pass of a sorted query over its rows re-read in order; `announce` adds the
    // progress messages and the header line.
    void genSortedPass(nodeptr& root, int reread, int end, bool announce);
    void havingTest(nodeptr& root, int falseTarget); // the having test of one group
    void probeSide(node& comparison);  // the side of a join comparison read from earlier files
    void checkAndChain(const node& first); // refuses what an and-chain cannot match
    // The INLIST operand of an `in` list made of literals of the tested value's type (the word
    // null included), its set registered with the query; -1 for any other list.
    int literalList(const node& list, int type);
};

// Builds the generator of one query and generates its program.
void codeGen(querySpecs& q);

// Registers a value set of the type's kind (numeric or text) with the query; its index.
int addBtree(int type, querySpecs* q);
// The compiled pattern of a `like` comparison, as a literal pool entry.
dat prepareLike(const node& n);
// Literal texts to values; each fails with the query's own message when the text is not one.
// `negative`: the text is the digits of an int written after a minus sign.
dat parseIntDat(const char* text, bool negative = false);
dat parseFloatDat(const char* text);
dat parseDateDat(const char* text);
dat parseDurationDat(const char* text);
dat parseStringDat(const char* text);

// A clause after `from` of a query tree (N_AFTERFROM's child in `slot`: node1 where, node2 group
// by, node3 having, node4 order by); an empty pointer when the query has none.
nodeptr& afterFromClause(nodeptr& root, nodeptr node::*slot);

// The deepest value-stack use of a program, variables included, and the group iterator
// slots it walks; bound checks and the machine's sizing read them.
struct programBounds {
    int stack = 0;         // value slots
    int groupSlots = 0;    // group iterator slots
    bool balanced = true;  // paths meet at equal depths, never pop an empty stack, and end empty
};
programBounds measureProgram(const querySpecs& q);

// Trace of one generator on a non-empty node: its name on entry and again on leaving by any
// path, indented by the generating thread's own depth. The text is built only when debugging.
traceScope genTrace(const char* name);
// The same for a generator that may be handed an empty node: no trace then.
void genTraceIf(std::optional<traceScope>& scope, const nodeptr& n, const char* name);
// The value generator's trace: "gen value: " and the value's text; "done " before it on leaving.
traceScope valueTrace(const node& value);

// The listing of a program, one line per instruction, each ended by a newline.
std::string programListing(const std::vector<opcode>& program);

// The name of a data type code; the empty text for a code without one.
std::string gettypename(int type);
