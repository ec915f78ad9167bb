// One instruction of the virtual machine, the numbers, names and jump flags of its operations
// (all from opcodes.def), and the byte tables that pick the typed operation for a data type.
#pragma once

#include <cstdint>
#include <iterator>
#include <string>

#include "base/codes.h"

enum opNumber : int {
#define OP(num, name, named, jumps) name = num,
#include "query/opcodes.def"
#undef OP
};

namespace opTable {
inline constexpr int numbers[] = {
#define OP(num, name, named, jumps) num,
#include "query/opcodes.def"
#undef OP
};
inline constexpr bool jumps[] = {
#define OP(num, name, named, jumps) (jumps) != 0,
#include "query/opcodes.def"
#undef OP
};
constexpr bool denseInOrder() {
    for (int i = 0; i < int(std::size(numbers)); ++i)
        if (numbers[i] != i) return false;
    return true;
}
} // namespace opTable

inline constexpr int opCount = int(std::size(opTable::numbers)); // codes are 0 .. opCount - 1
static_assert(opTable::denseInOrder(), "opcodes.def must list the numbers 0, 1, 2, ... in order");
static_assert(opCount == 184);

// The machine's fixed stores that a program may use: the value slots hold the `with` variables
// at the bottom and the value stack above them; the group iterator slots hold a position and an
// end per group-by level. The generator refuses a program that would need more.
inline constexpr int valueSlotCount = 50;
inline constexpr int groupIteratorSlots = 20;

// Cells of a group row that the accumulator of an aggregate takes, from its own cell on: an
// average keeps its sum and a 64-bit count, a standard deviation its count, mean and sum of
// squared differences; every other aggregate one value.
constexpr int accumulatorCells(int function) {
    switch (function) {
    case FN_AVG: return 2;
    case FN_STDEV:
    case FN_STDEVP: return 3;
    default: return 1;
    }
}

// True for the operations whose p1 is a jump target: label resolution rewrites their p1,
// and stopping a run points them all at the last instruction.
constexpr bool opDoesJump(int code) { return code >= 0 && code < opCount && opTable::jumps[code]; }

struct opcode {
    int32_t code; // operation number, 0 .. opCount - 1
    int32_t p1;   // first operand; the target ip of a jump (a negative label until resolution)
    int32_t p2;
    int32_t p3;

    // One listing line: the name padded to 18 characters, then the three operands.
    std::string print() const;
};

// Operation number -> name; the two internal operations have no entry.
extern const flatmap<int, std::string> opMap;

// The conversion opcode from one data type (row) to another (column). CVER: no conversion
// exists; CVNO: the types are equal and nothing is emitted.
inline constexpr uint8_t typeConv[6][6] = {
    //               null  int   float date   duration text
    /* null     */ {CVER, CVER, CVER, CVER,  CVER,  CVER},
    /* int      */ {CVER, CVNO, CVIF, CVER,  CVER,  CVIS},
    /* float    */ {CVER, CVFI, CVNO, CVER,  CVER,  CVFS},
    /* date     */ {CVER, CVER, CVER, CVNO,  CVER,  CVDTS},
    /* duration */ {CVER, CVER, CVER, CVER,  CVNO,  CVDRS},
    /* text     */ {CVER, CVSI, CVSF, CVSDT, CVSDR, CVNO},
};

// Rows of `operations`, one generic operation each; the numbers are fixed.
enum opRow : int {
    OPR_ADD, OPR_SUB, OPR_MULT, OPR_MOD, OPR_DIV, OPR_POW, OPR_NEG, OPR_LOAD, OPR_EQ, OPR_LEQ,
    OPR_LT, OPR_MAX, OPR_MIN, OPR_SUM, OPR_AVG, OPR_STDV, OPR_LDSTDV, OPR_LDAVG, OPR_SAVESORT,
    OPR_ABS, OPR_NONE,
};
static_assert(OPR_NONE == 20);

// The typed opcode of a generic operation (row) for the data type of the node (column).
// 0 (CVER) where the operation does not exist for the type: the machine refuses it when run.
// Dates and durations are 64-bit microsecond counts, so they share the integer operations.
inline constexpr uint8_t operations[21][6] = {
    //                       null  int        float      date       duration   text
    /* addition         */ {0,    IADD,      FADD,      DTADD,     DRADD,     TADD},
    /* subtraction      */ {0,    ISUB,      FSUB,      DTSUB,     DRSUB,     0},
    /* multiplication   */ {0,    IMULT,     FMULT,     0,         DRMULT,    0},
    /* modulo           */ {0,    IMOD,      FMOD,      0,         0,         0},
    /* division         */ {0,    IDIV,      FDIV,      0,         DRDIV,     0},
    /* power            */ {0,    IPOW,      FPOW,      0,         0,         0},
    /* negation         */ {0,    INEG,      FNEG,      0,         INEG,      0},
    /* column load      */ {0,    LDINT,     LDFLOAT,   LDDATE,    LDDUR,     LDTEXT},
    /* equality         */ {0,    IEQ,       FEQ,       IEQ,       IEQ,       TEQ},
    /* less or equal    */ {0,    ILEQ,      FLEQ,      ILEQ,      ILEQ,      TLEQ},
    /* less than        */ {0,    ILT,       FLT,       ILT,       ILT,       TLT},
    /* max              */ {0,    MAXI,      MAXF,      MAXI,      MAXI,      MAXS},
    /* min              */ {0,    MINI,      MINF,      MINI,      MINI,      MINS},
    /* sum              */ {0,    SUMI,      SUMF,      0,         SUMI,      0},
    /* average          */ {0,    AVGI,      AVGF,      AVGI,      AVGI,      0},
    /* std deviation    */ {0,    STDVI,     STDVF,     0,         STDVI,     0},
    /* read std dev     */ {0,    LDSTDVI,   LDSTDVF,   0,         LDSTDVI,   0},
    /* read average     */ {0,    LDAVGI,    LDAVGF,    LDAVGI,    LDAVGI,    0},
    /* save sort key    */ {0,    SAVESORTN, SAVESORTN, SAVESORTN, SAVESORTN, SAVESORTS},
    /* absolute value   */ {0,    FUNCABSI,  FUNCABSF,  0,         FUNCABSI,  0},
    /* (none)           */ {0,    0,         0,         0,         0,         0},
};

// The typed opcode of an operation for a node's data type. A node typed null only ever holds
// nulls, which compare like integers: the integer members serve it, giving null for a null
// operand and comparing two nulls by the machine's rule.
inline int typedOperation(int row, int type) { return operations[row][type == T_NULL ? T_INT : type]; }

// The conversion opcode between two data types. A value typed null is null, which every
// conversion leaves as it is: nothing is emitted.
inline int typeConversion(int from, int to) { return from == T_NULL ? int(CVNO) : typeConv[from][to]; }
