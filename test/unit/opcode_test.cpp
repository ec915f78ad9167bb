#include "query/opcode.h"

#include <gtest/gtest.h>

#include <set>

#include "front/lists.h"

// DIST_ARG and JOINSET_XOR have codes but no names in opMap.
TEST(opcode, NamesFollowTheirNumbers) {
    EXPECT_EQ(opMap.size(), 181u); // 0 to 182 but 75 and 180
    EXPECT_EQ(opMap.count(DIST_ARG), 0u);
    EXPECT_EQ(opMap.count(JOINSET_XOR), 0u);
    const std::pair<int, const char*> samples[] = {
        {0, "CVER"},         {11, "CVSDT"},       {29, "PNEG"},        {34, "JMP"},
        {54, "HOLDVAR"},     {74, "DIST_NORM"},   {76, "LDDIST"},      {99, "MAXS"},
        {115, "SORTVALPOS"}, {139, "FUNCABSF"},   {140, "FUNCABSI"},   {143, "FUNC_CIEL"},
        {171, "FUNC_NOWGM"}, {172, "PRINTCSV_HEADER"}, {179, "FUNC_SIP"},    {181, "PUTGRP"},
        {182, "INLIST"},
    };
    for (auto [num, name] : samples) EXPECT_EQ(nameOf(opMap, num), name) << num;
}

// The range runs from -1 to opCount so codes outside the table are checked as well.
TEST(opcode, JumpingOperations) {
    std::set<int> jumping;
    for (int c = -1; c <= opCount; ++c)
        if (opDoesJump(c)) jumping.insert(c);
    // DIST_NOALLOC (73) jumps too, but is never given a label, so it is not among them.
    EXPECT_EQ(jumping, (std::set<int>{34, 35, 36, 37, 38, 39, 40, 72, 74, 75, 100, 101, 113, 123}));
}

// Names are padded to a fixed width and each operand to its own; a code with no name prints an
// empty name field of the same width.
TEST(opcode, PrintPadsNameAndOperands) {
    struct {
        opcode op;
        const char* line;
    } cases[] = {
        {{START_MESSAGE, 3, 0, 0}, "code: START_MESSAGE       [3   0   0 ]"},
        {{LDPUT, 12, -3, 100}, "code: LDPUT               [12  -3  100]"},
        {{JOINSET_GRT_AND, 2, 1, 0}, "code: JOINSET_GRT_AND     [2   1   0 ]"},
        {{FUNC_BASE64_ENCODE, 0, 1, 0}, "code: FUNC_BASE64_ENCODE  [0   1   0 ]"},
        {{DIST_ARG, 9, 0, 1}, "code:                     [9   0   1 ]"},
        {{JOINSET_XOR, 0, 0, 0}, "code:                     [0   0   0 ]"},
    };
    for (auto& c : cases) EXPECT_EQ(c.op.print(), c.line);
}

// Converting a type to itself needs no conversion, and a pair with no conversion gives CVER.
TEST(opcode, ConversionTable) {
    for (int t = T_INT; t <= T_STRING; ++t) EXPECT_EQ(typeConv[t][t], CVNO) << t;
    EXPECT_EQ(typeConv[T_NULL][T_NULL], CVER);
    EXPECT_EQ(typeConv[T_STRING][T_DATE], CVSDT);
    EXPECT_EQ(typeConv[T_STRING][T_DURATION], CVSDR);
    EXPECT_EQ(typeConv[T_DURATION][T_STRING], CVDRS);
    EXPECT_EQ(typeConv[T_DATE][T_STRING], CVDTS);
    EXPECT_EQ(typeConv[T_FLOAT][T_INT], CVFI);
    EXPECT_EQ(typeConv[T_DATE][T_INT], CVER);
    EXPECT_EQ(typeConv[T_STRING][T_NULL], CVER);
}

// Rows are operations and columns are types; CVER marks an operation that cannot take that type,
// and the T_NULL column and the OPR_NONE row are all 0.
TEST(opcode, OperationTable) {
    struct {
        int row, type, code;
    } cases[] = {
        {OPR_ADD, T_STRING, TADD},     {OPR_ADD, T_DATE, DTADD},      {OPR_SUB, T_DURATION, DRSUB},
        {OPR_SUB, T_STRING, CVER},     {OPR_MULT, T_DATE, CVER},      {OPR_DIV, T_DURATION, DRDIV},
        {OPR_NEG, T_DURATION, INEG},   {OPR_LOAD, T_DURATION, LDDUR}, {OPR_LOAD, T_STRING, LDTEXT},
        {OPR_EQ, T_DATE, IEQ},         {OPR_LEQ, T_STRING, TLEQ},     {OPR_LT, T_FLOAT, FLT},
        {OPR_MIN, T_STRING, MINS},     {OPR_SUM, T_DATE, CVER},       {OPR_AVG, T_DATE, AVGI},
        {OPR_LDSTDV, T_DURATION, LDSTDVI}, {OPR_LDAVG, T_FLOAT, LDAVGF},
        {OPR_SAVESORT, T_DATE, SAVESORTN}, {OPR_SAVESORT, T_STRING, SAVESORTS},
        {OPR_ABS, T_FLOAT, FUNCABSF},  {OPR_ABS, T_INT, FUNCABSI},    {OPR_ABS, T_DURATION, FUNCABSI},
    };
    for (auto& c : cases) EXPECT_EQ(operations[c.row][c.type], c.code) << c.row << " " << c.type;
    for (int row = 0; row <= OPR_NONE; ++row) EXPECT_EQ(operations[row][T_NULL], 0) << row;
    for (int t = 0; t < 6; ++t) EXPECT_EQ(operations[OPR_NONE][t], 0) << t;
}

// rfind with position 0 only matches at the start, so this checks that each function's opcode name
// begins with FUNC.
TEST(opcode, FunctionCodesNameFunctionOperations) {
    for (auto [fn, code] : functionCode) {
        const std::string& name = nameOf(opMap, code);
        EXPECT_EQ(name.rfind("FUNC", 0), 0u) << std::hex << fn << " -> " << std::dec << code << " " << name;
    }
    EXPECT_EQ(functionCode.at(FN_CEIL), 143);
    EXPECT_EQ(functionCode.at(FN_FORMAT), 173);
    EXPECT_EQ(functionCode.at(FN_SIP), 179);
    EXPECT_EQ(functionCode.at(FN_HEX_DECODE), 162);
}
