#include "query/opcode.h"

#include <gtest/gtest.h>

#include <set>

#include "front/lists.h"

TEST(opcode, JumpingOperations) {
    std::set<int> jumping;
    for (int c = -1; c <= opCount; ++c)
        if (opDoesJump(c)) jumping.insert(c);
    // DIST_NOALLOC (73) jumps too, but is never given a label, so it is not among them.
    EXPECT_EQ(jumping, (std::set<int>{34, 35, 36, 37, 38, 39, 40, 72, 74, 75, 100, 101, 113, 123}));
}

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
