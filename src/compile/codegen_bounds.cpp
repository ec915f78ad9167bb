// How much of the machine's fixed value slots and group iterator slots a finished program
// uses, found by following every path of the program with the stack depth each step leaves.
#include <algorithm>
#include <utility>

#include "compile/codegen.h"

namespace {

// Comparisons of an and-chain: the probes its opcodes consume.
int chainLength(const querySpecs& q, int file, int chain) {
    // .at throws when the file or chain index is not in the query's join plans. The result is the
    // number of keys in the chain.
    return int(q.joinPlans.at(size_t(file)).chains.at(size_t(chain)).keys.size());
}

// An instruction's depth effect may differ between falling through and taking its jump, so the two
// are kept apart.
struct stackStep {
    int fall;     // depth change when the next instruction follows
    int jump;     // depth change when the jump is taken
    bool falls;   // the next instruction can follow
    bool jumps;   // p1 can follow
};

// Gives the value-stack change of each opcode on each exit. plain(0) covers ops that replace their
// operands with as many results, such as a conversion or a one-argument function.
stackStep step(const opcode& op, const querySpecs& q) {
    auto plain = [](int d) { return stackStep{d, 0, true, false}; };
    auto both = [](int fall, int jump) { return stackStep{fall, jump, true, true}; };
    switch (opNumber(op.code)) {
    case CVER: case CVNO: case CVIF: case CVIS: case CVFI: case CVFS: case CVDRS: case CVDTS:
    case CVSI: case CVSF: case CVSDR: case CVSDT:
    case INEG: case FNEG: case PNEG: case LIKE: case HOLDVAR: case LDPUT: case LDPUTALL:
    case PRINTCSV: case PRINTJSON: case PRINTBOX: case PRINTBTREE: case PRINTCSV_HEADER:
    case ENCCHA: case DECCHA: case SAVEPOS: case SORT: case ONEGROUP: case ROOTMAP:
    case LDPUTMID: case LDPUTGRP: case ADD_GROUPSORT_ROW: case FREEMIDROW: case GSORT:
    case NUL_TO_STR: case SORTVALPOS: case JOINSET_INIT: case AND_SET: case OR_SET:
    case JOINSET_XOR: case SORT_ANDCHAIN: case START_MESSAGE: case STOP_MESSAGE: case INSUBQUERY:
    case INLIST:
    case FUNCYEAR: case FUNCMONTH: case FUNCWEEK: case FUNCYDAY: case FUNCMDAY: case FUNCWDAY:
    case FUNCHOUR: case FUNCMINUTE: case FUNCSECOND: case FUNCWDAYNAME: case FUNCMONTHNAME:
    case FUNCABSF: case FUNCABSI: case FUNC_CIEL: case FUNC_FLOOR: case FUNC_ACOS: case FUNC_ASIN:
    case FUNC_ATAN: case FUNC_COS: case FUNC_SIN: case FUNC_TAN: case FUNC_EXP: case FUNC_LOG:
    case FUNC_LOG2: case FUNC_LOG10: case FUNC_SQRT: case FUNC_UPPER: case FUNC_LOWER:
    case FUNC_BASE64_ENCODE: case FUNC_BASE64_DECODE: case FUNC_HEX_ENCODE: case FUNC_HEX_DECODE:
    case FUNC_LEN: case FUNC_SUBSTR: case FUNC_MD5: case FUNC_SHA1: case FUNC_SHA256:
    case FUNC_ROUND: case FUNC_CBRT: case FUNC_FORMAT: case FUNC_SIP:
        return plain(0);
    case IADD: case FADD: case TADD: case DTADD: case DRADD: case ISUB: case FSUB: case DTSUB:
    case DRSUB: case IMULT: case FMULT: case DRMULT: case IDIV: case FDIV: case DRDIV: case IMOD:
    case FMOD: case IPOW: case FPOW:
    case PUT: case PUTGRP: case PUTVAR: case PUTVAR2: case POP: case POPCPY: case SAVESORTN: case SAVESORTS:
    case SUMI: case SUMF: case AVGI: case AVGF: case STDVI: case STDVF: case MINI: case MINF:
    case MINS: case MAXI: case MAXF: case MAXS: case JOINSET_EQ:
        // These take two values and leave one, or store or drop one.
        return plain(-1);
    case LDINT: case LDFLOAT: case LDTEXT: case LDDATE: case LDDUR: case LDLIT: case LDVAR:
    case PUSH: case PUSH_N: case LDDIST: case FINC: case LDMID: case LDSTDVI: case LDSTDVF:
    case LDAVGI: case LDAVGF: case LDCOUNT: case FUNC_RAND: case FUNC_NOW: case FUNC_NOWGM:
    case LDINT_INLIST_JMPFALSE: // measured as the load it replaces: the list test and jump follow it
        return plain(1);
    case PREP_REREAD:
        return plain(2);
    // The comparison pops p1 values. With p1 = 1 two operands become one answer (-1). With p1 = 0,
    // as in case-when and in-list tests, the tested value stays below the answer and the depth is
    // unchanged.
    case IEQ: case FEQ: case TEQ: case ILEQ: case FLEQ: case TLEQ: case ILT: case FLT: case TLT:
        return plain(-op.p1);
    case BETWEEN: case JOINSET_LESS: case JOINSET_GRT:
        return plain(-2);
    case COUNT:
        return plain(op.p2 != 0 ? 0 : -1);
    // GETGROUP consumes p1 + 1 values.
    case GETGROUP:
        return plain(-(op.p1 + 1));
    case SAVEVALPOS:
        return plain(-op.p2);
    case SAVEANDCHAIN:
        return plain(-chainLength(q, op.p2, op.p1));
    case JOINSET_EQ_AND:
        return plain(-chainLength(q, op.p1, op.p2));
    // These consume one value per chain key plus one more.
    case JOINSET_LESS_AND: case JOINSET_GRT_AND:
        return plain(-chainLength(q, op.p1, op.p2) - 1);
    // JMP never falls through. ENDRUN below has neither exit, so it ends its path.
    case JMP:
        return stackStep{0, 0, false, true};
    case JMPCNT: case RDLINE: case RDLINE_ORDERED: case DIST_NOALLOC: case DIST_NORM:
    case NEXTMAP: case NEXTVEC: case READ_NEXT_GROUP: case JOINSET_TRAV:
        return both(0, 0);
    // Both exits drop p2 values. A case-when test uses p2 = 1 to drop the condition, and an and/or
    // short-cut uses 0 so that the value stays as the answer.
    case JMPTRUE: case JMPFALSE:
        return both(-op.p2, -op.p2);
    // The value is kept when the jump is taken because it is not null; when the code falls
    // through, the null value is popped. This is the step coalesce repeats for each argument.
    case JMPNOTNULL_ELSEPOP:
        return both(-1, 0);
    // Only the jump pops p2 values. In between, the three tests at depths d+1, d+2 and d+3 jump
    // with p2 = 0, 1 and 2, so each lands at d+1, which is where BETWEEN leaves its one answer.
    case NULFALSE:
        return both(0, -op.p2);
    case DIST_ARG:
        return both(-1, -1);
    case ENDRUN:
        return stackStep{0, 0, false, false};
    }
    // An opcode not listed is measured as leaving the depth unchanged.
    return plain(0);
}

// ROOTMAP uses p1 + 2 group iterator slots, and NEXTMAP or NEXTVEC use p2 + 2. Every other opcode
// uses none.
int slotsWalked(const opcode& op) {
    switch (op.code) {
    case ROOTMAP: return op.p1 + 2;
    case NEXTMAP: case NEXTVEC: return op.p2 + 2;
    default: return 0;
    }
}

} // namespace

// This is a worklist walk from ip 0 at depth 0, where -1 marks an ip not yet reached. Each ip is
// expanded once. Unreachable instructions are never measured.
programBounds measureProgram(const querySpecs& q) {
    const std::vector<opcode>& prog = q.bytecode;
    programBounds out;
    std::vector<int> depth(prog.size(), -1);
    std::vector<int> pending;
    auto reach = [&](int ip, int d) {
        // A target outside the program, or a negative depth (a pop from an empty stack), marks the
        // program unbalanced.
        if (ip < 0 || size_t(ip) >= prog.size() || d < 0) {
            out.balanced = false;
            return;
        }
        // When an ip is reached a second time at a different depth, the paths do not meet evenly.
        if (depth[size_t(ip)] >= 0) {
            if (depth[size_t(ip)] != d) out.balanced = false;
            return;
        }
        depth[size_t(ip)] = d;
        pending.push_back(ip);
    };
    reach(0, 0);
    while (!pending.empty()) {
        int ip = pending.back();
        pending.pop_back();
        const opcode& op = prog[size_t(ip)];
        int d = depth[size_t(ip)];
        stackStep s = step(op, q);
        // The peak counts the depth before the step and after it falls through. The depth on a
        // jump is counted when its target is expanded.
        out.stack = std::max({out.stack, d, d + s.fall});
        out.groupSlots = std::max(out.groupSlots, slotsWalked(op));
        // Every ENDRUN that is reached must find the stack empty.
        if (op.code == ENDRUN && d != 0) out.balanced = false;
        if (s.falls) reach(ip + 1, d + s.fall);
        if (s.jumps) reach(op.p1, d + s.jump);
    }
    return out;
}
