#include "values/pattern.h"

#include <gtest/gtest.h>

TEST(pattern, UnsafeExpressionsAreRefusedBeforeCompiling) {
    struct {
        const char* expr;
        bool safe;
    } cases[] = {
        {"^\\\\)$", false},       // an escaped backslash, then a ")" that closes nothing
        {"a|\\\\)", false},
        {"\\\\\\\\\\\\)", false}, // three escaped backslashes
        {"\\\\)(", false},
        {"(\\\\))", true},        // the ")" closes a group
        {"\\\\a)", true},         // something between the backslash and the ")"
        {"\\)", true},            // an escaped ")" alone
        {"a)", true},
        {"[\\\\])", true},        // a backslash inside brackets is itself
        {"[)]", true},
        {"[]a]", true},
        {"[[:alpha:]]+", true},
        {"[a", false},            // an unclosed bracket expression
        {"[[:alpha:]", false},
    };
    for (auto& c : cases) {
        EXPECT_EQ(patternIsSafe(c.expr), c.safe) << c.expr;
        if (!c.safe) {
            std::string err;
            EXPECT_EQ(compilePattern(c.expr, 0, &err), nullptr) << c.expr;
            EXPECT_FALSE(err.empty());
        }
    }
    const pattern* p = compilePattern("(\\\\))", 0);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(matchPattern(p, "a\\)"));
    freePattern(p);
}
