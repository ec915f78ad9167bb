// The generator's core: emitting, label resolution, the header line, listing and trace.
#include "compile/codegen.h"

#include <boost/format.hpp>
#include <cassert>

#include "files/filereader.h"

namespace {
// Trace depth of code generation; each compiling thread has its own, apart from the parser's.
thread_local int ident = 0;

// The leaving texts a traceScope is given: sameName repeats the entry text on leaving, while
// doneName puts "done " before it, as the value trace does.
std::string sameName(const std::string& entry) { return entry; }
std::string doneName(const std::string& entry) { return "done " + entry; }

// The ip is written left-aligned in four columns before the instruction's own text; ip 7 gives
// "ip: 7   " and then the opcode.
std::string listingLine(int ip, const opcode& op) {
    return (boost::format("ip: %-4d") % ip).str() + op.print();
}
} // namespace

// The returned ip is the program's size before the push, so the first instruction of an empty
// program gets 0.
int cgen::addop(int code, int p1, int p2, int p3) {
    assert(code >= 0 && code < opCount);
    int ip = int(program.size());
    if (debugging()) perr("addop: " + nameOf(opMap, code) + "  ip:" + std::to_string(ip));
    program.push_back(opcode{code, p1, p2, p3});
    return ip;
}

// Only jump opcodes with a negative p1 are rewritten. labels[] inserts 0 for a label never placed,
// which is why such a label resolves to ip 0. Run this after all generation, because placeLabel
// can still move a label.
void cgen::resolveLabels() {
    for (opcode& op : program)
        if (opDoesJump(op.code) && op.p1 < 0) op.p1 = labels[op.p1];
}

void cgen::genHeader() {
    if (headerDone) return;
    headerDone = true;
    // The header is printed only when the output is CSV with a header and not a table; headerDone
    // keeps it to one emission even when several paths call this.
    if (!query.config.tableOutput && query.outputcsv && query.printHeader) addop(PRINTCSV_HEADER);
}

// The listing is written only when debugging.
void cgen::finish() const {
    if (!debugging()) return;
    for (int ip = 0; ip < int(program.size()); ++ip) perr(listingLine(ip, program[ip]));
}

// When not debugging, the name passed on is empty, so no trace text is built.
traceScope genTrace(const char* name) {
    return traceScope(ident, debugging() ? std::string(name) : std::string(), sameName);
}

// The scope stays empty for an empty node. The caller owns the optional, so the trace lasts until
// the caller returns.
void genTraceIf(std::optional<traceScope>& scope, const nodeptr& n, const char* name) {
    if (n) scope.emplace(ident, debugging() ? std::string(name) : std::string(), sameName);
}

traceScope valueTrace(const node& value) {
    return traceScope(ident, debugging() ? "gen value: " + value.tok1.val : std::string(), doneName);
}

std::string programListing(const std::vector<opcode>& program) {
    std::string out;
    for (int ip = 0; ip < int(program.size()); ++ip) out += listingLine(ip, program[ip]) + "\n";
    return out;
}

std::string gettypename(int type) { return nameOf(typeNames, type); }

// Joining is tested first, then grouping and then sorting. Labels must be resolved before
// measuring, since the walk follows p1 as a jump target and a negative label would count as out of
// range.
void cgen::generateCode() {
    nodeptr& root = query.tree;
    if (query.joining) genJoiningQuery(root);
    else if (query.grouping != 0) genGroupingQuery(root);
    else if (query.sorting != 0) genNormalOrderedQuery(root);
    else genNormalQuery(root);
    resolveLabels();
    programBounds need = measureProgram(query);
    query.stackNeed = need.stack;
    query.groupSlotNeed = need.groupSlots;
    assert(need.balanced && "a path of the program leaves the stack uneven");
    // The message reports half of the slot limit as the number of values.
    if (need.groupSlots > groupIteratorSlots) error("Cannot group by more than ", groupIteratorSlots / 2, " values");
    if (need.stack > valueSlotCount)
        error("Query too complex: it needs ", need.stack, " value slots and at most ", valueSlotCount, " are available");
    finish();
}

// The generator lives only for this call. It writes the program into q.bytecode through its
// reference.
void codeGen(querySpecs& q) {
    cgen g(q);
    g.generateCode();
}

// Callers emit LDLIT with dataholder.size() just before calling this, which is the same index this
// returns.
int cgen::poolAdd(dat value) {
    query.dataholder.push_back(value);
    return int(query.dataholder.size()) - 1;
}

int cgen::fileColumns() const {
    int n = 0;
    // Null entries in the file list add no columns.
    for (const auto& f : query.files)
        if (f) n += int(f->columnTypes().size());
    return n;
}

// One PUSH per variable. popVars emits the matching POPs.
void cgen::pushVars() {
    for (size_t i = 0; i < query.vars.size(); ++i) addop(PUSH);
}

void cgen::popVars() {
    for (size_t i = 0; i < query.vars.size(); ++i) addop(POP);
}

// JMPCNT is used only when a quantity limit is set; otherwise a plain JMP.
void cgen::closeLoop(int target) { addop(query.quantityLimit > 0 ? JMPCNT : JMP, target); }

// When the query has no after-from node, a thread-local empty pointer is returned so that a
// reference can always be given; each thread has its own.
nodeptr& afterFromClause(nodeptr& root, nodeptr node::*slot) {
    static thread_local nodeptr none;
    nodeptr& after = root->node4;
    return after ? (*after).*slot : none;
}
