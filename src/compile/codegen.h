// Code generation: turns the analysed and typed tree of one query into the opcode program
// that the machine runs. This is the generator's core: the one emit point, labels and their
// resolution, the header line, the listing and the trace.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "compile/opcode.h"
#include "front/query.h"
#include "front/utils.h"

// Decides where each `with` variable is computed: once per scope (pass), in the first clause
// of that pass that needs it.
class varScoper {
public:
    void setscope(int clauseMask, int scopeNumber) {
        mask = clauseMask;
        scope = scopeNumber;
    }
    // varMask: the clause bits of the variable (where it is used).
    bool neededHere(int var, int varMask) { return (varMask & mask) != 0 && checkDuplicates(var); }
    // False when the variable was already generated in the current scope; else records it.
    bool checkDuplicates(int var) { return done[scope].insert(var).second; }

private:
    int mask = 0;                       // clause bits of the place being generated
    int scope = 0;                      // 0 single pass, 1 sorted second pass, 2 per group, 3 join scan
    std::map<int, std::set<int>> done;  // scope -> variables already generated in it
};

// The generator of one query, alive for one compilation.
class cgen {
public:
    explicit cgen(querySpecs& q) : query(q), program(q.bytecode) {}
    cgen(const cgen&) = delete;
    cgen& operator=(const cgen&) = delete;

    // The one emit point: appends an instruction and returns its ip.
    int addop(int code, int p1 = 0, int p2 = 0, int p3 = 0);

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
};

// Trace of one generator on a non-empty node: its name on entry and again on leaving by any
// path, indented by the generating thread's own depth. The text is built only when debugging.
traceScope genTrace(const char* name);
// The value generator's trace: "gen value: " and the value's text; "done " before it on leaving.
traceScope valueTrace(const node& value);

// The listing of a program, one line per instruction, each ended by a newline.
std::string programListing(const std::vector<opcode>& program);

// The name of a data type code; the empty text for a code without one.
std::string gettypename(int type);
