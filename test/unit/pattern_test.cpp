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
        // The engine ends a class name at its first ":" and steps over the byte after it, so
        // this bracket closes at the "]" after "_" and the ")" closes nothing.
        {"[[:digit:_]\\\\):]]", false},
        {"[[:digit:_]a):]]", true},
        {"[[:digit:", false},                  // nothing after the colon
        // Bounded repetitions are written out as copies, and repetitions of them multiply.
        {"a{1,255}{255}", false},
        {"(a{1,255}){255}", false},
        {"^.*{1,255}x{255}$", true},
        {"^t.*:.*{1,255}{255}:w$", false},
        {"a{255}{16}", true},                  // 4080 copies
        {"a{255}{17}", false},                 // 4335
        {"(ab){255}{8}", true},
        {"(ab){255}{9}", false},
        // Copies that may match nothing count apart, and far lower.
        {"a{,255}{255}", false},               // a missing lower bound is 0
        {"(a|b|c){1,255}d{1,255}", true},      // 1020 optional positions
        {"(a|b|c){1,255}(de){1,255}", false},  // 1275
        {"[a-z0-9.]*{200}", false},            // a bracket is a position per character in it
        {"[a-z]*{200}", true},
        {"((a{2,}){40}){40}", false},          // "{2,}" is two copies and a starred one
        {"a+{255}", true},
        {"a+{255}{3}", false},
        {"[0-9]{1,3}(\\.[0-9]{1,3}){3}", true},
        {"a{25#}", false},                     // the engine's approximate matching
        {"a{1,255}{25#}", false},
        {"a{~2}", false},
        {"a{+1,-1}", false},
        {"(a*)*\\1", false},                   // a back reference: the backtracking matcher
        {"a*\\0", false},
        {"[\\1]", true},                       // inside brackets a backslash is itself
        {"\\\\1", true},                       // an escaped backslash, then a digit
        // A repetition of nothing is written out too, one position a copy that matches nothing.
        {"{4}{255}{155}{1}", false},
        {"{255}{255}}", false},
        {"(){255}{255}", false},
        {"({255}{255})", false},
        {"^{255}{255}", false},
        {"a|{255}{255}", false},
        {"{3}a", true},
        // A group with an empty alternative may match nothing.
        {"(a|b){255}{8}", true},
        {"(a|){255}{16}", false},
        {"(|a){255}{16}", false},
        {"(a||b){255}{8}", false},
        {"(a|){4}", true},
        // A quantifier right after another (the engine's lazy "??", "*?") is a layer of its own,
        // written out in every copy a repetition after it makes.
        {"a?{1,255}", true},
        {"a??{1,255}", true},
        {"a?????{1,255}", false},
        {"%?????????????????????????????????????????????{1,255}", false},
        {".*?x", true},
        {"a+?b*?", true},
        {"a{", true},                          // no repetition: the engine says what is wrong
        {"a{1,2", true},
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
