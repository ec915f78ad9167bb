/*
 * Tests the shared helpers. st builds text from mixed values, error throws that text as an
 * invalid_argument, and dateFormatCode turns a numbered code or a pattern into a time format.
 * treeLines, printTree, perr and traceScope write debugging output that is coloured per thread and
 * silent unless debug output is on.
 */
#include "base/utils.h"

#include <gtest/gtest.h>

#include <string_view>
#include <future>
#include <thread>
#include <vector>

#include "front/lists.h"
#include "query/query.h"

TEST(st, MixesValueKinds) {
    std::string s = "str";
    // A char is appended as a character, and an unsigned and a double as their decimal text.
    EXPECT_EQ(st("a", 1, ' ', -2.5, s, std::string_view("view"), 7u), "a1 -2.5strview7");
    EXPECT_EQ(st(), "");
}

TEST(st, NullTextStopsAppending) {
    const char* none = nullptr;
    // Everything after the null pointer is dropped, later numbers and texts too.
    EXPECT_EQ(st("before ", 12, none, "after", 3), "before 12");
    char* mutableNone = nullptr;
    EXPECT_EQ(st(mutableNone, "x"), "");
}

TEST(error, ThrowsInvalidArgumentWithTheBuiltMessage) {
    try {
        error("Could not find file ", "x.csv");
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Could not find file x.csv");
        EXPECT_EQ(handle_err(std::current_exception()), "Could not find file x.csv");
    }
}

TEST(dateFormatCode, CodesPatternsAndFailures) {
    EXPECT_STREQ(dateFormatCode("120"), "%Y-%m-%d %H:%M:%S");
    EXPECT_STREQ(dateFormatCode("9"), "%b %d %y %I:%M:%S:mmmm%p");
    std::string pat = "%d.%m";
    // A text that is no code comes back as the very same buffer, since EXPECT_EQ on two char
    // pointers compares addresses.
    EXPECT_EQ(dateFormatCode(pat), pat.c_str());
    // Unknown, negative and overflowing codes all fail with the same message.
    for (std::string bad : {"999", "-5", "16", "99999999999999999999"}) {
        try {
            dateFormatCode(bad);
            FAIL() << bad;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), bad + " does not match any date formats");
        }
    }
}

namespace {
struct debugOn {
    bool saved = globalSettings.show_debug_info;
    // Colours are reset so that threads get them in the order they first print; the debug setting
    // is restored on exit, but the colours are not.
    debugOn() { globalSettings.show_debug_info = true; resetDebugColors(); }
    ~debugOn() { globalSettings.show_debug_info = saved; }
};
} // namespace

TEST(printTree, OneNewNode) {
    nodeptr root = std::make_unique<node>(N_QUERY);
    // Each node prints its label, then a bracket line of its token texts followed by its datatype,
    // phase and keep flag, each level indented two more spaces.
    EXPECT_EQ(treeLines(root, 0), "  N_QUERY\n  [   ] t:0 p:0 k:0\n");
}

TEST(printTree, NestedNodesAndRedactedPassword) {
    nodeptr root = std::make_unique<node>(N_SELECTIONS);
    root->node1 = std::make_unique<node>(N_FUNCTION);
    node& fn = *root->node1;
    fn.tok1 = token{FN_ENCRYPT, "encrypt", 1, 1, false};
    fn.tok4.val = "hunter2";
    fn.datatype = T_STRING;
    fn.phase = 1;
    fn.keep = true;
    fn.node1 = std::make_unique<node>(N_VALUE);
    fn.node1->tok1.val = "c1";
    // The fourth token of the encrypt call shows as *** in place of its text, and T_STRING shows
    // as t:5.
    std::string want =
        "  N_SELECTIONS\n  [   ] t:0 p:0 k:0\n"
        "    N_FUNCTION\n    [encrypt   ***] t:5 p:1 k:1\n"
        "      N_VALUE\n      [c1   ] t:0 p:0 k:0\n";
    EXPECT_EQ(treeLines(root, 0), want);

    debugOn on;
    testing::internal::CaptureStderr();
    printTree(root, 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("hunter2"), std::string::npos);
    // With debug on, the same line goes to standard error, wrapped in the colour escape of the
    // main thread.
    EXPECT_NE(err.find("\033[38;5;82m    N_FUNCTION\n    [encrypt   ***] t:5 p:1 k:1\033[0m\n"),
              std::string::npos);
}

TEST(perr, SilentWhenDebugIsOff) {
    bool saved = globalSettings.show_debug_info;
    globalSettings.show_debug_info = false;
    testing::internal::CaptureStderr();
    perr("hidden");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    globalSettings.show_debug_info = saved;
}

TEST(perr, ColoursFollowTheOrderOfFirstLines) {
    debugOn on;
    testing::internal::CaptureStderr();
    perr("main");
    // Threads stay alive until all have printed, so that none reuses another's id.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::vector<std::thread> threads;
    for (int i = 0; i < 7; ++i) {
        std::promise<void> printed;
        auto done = printed.get_future();
        // printed is captured by reference, and the loop waits on done before the iteration ends,
        // so the promise is still alive when set and each thread prints its first line before the
        // next thread starts.
        threads.emplace_back([&printed, released] {
            perr("t");
            printed.set_value();
            released.wait();
        });
        done.wait();
    }
    perr("main again");
    release.set_value();
    for (auto& t : threads) t.join();
    std::string err = testing::internal::GetCapturedStderr();
    std::string want;
    const char* order[] = {"82", "205", "87", "196", "208", "82", "82", "205"};
    for (int i = 0; i < 8; ++i) want += st("\033[38;5;", order[i], "m", i == 0 ? "main" : "t", "\033[0m\n");
    want += "\033[38;5;82mmain again\033[0m\n";
    EXPECT_EQ(err, want);
}

TEST(perr, NoColourCodesUnlessStandardErrorIsATerminal) {
    debugOn on;
    globalSettings.stderrTerminal = false;
    testing::internal::CaptureStderr();
    perr("plain");
    std::string err = testing::internal::GetCapturedStderr();
    globalSettings.stderrTerminal = true;
    EXPECT_EQ(err, "plain\n");
}

TEST(traceScope, IndentsPerThreadAndClosesOnException) {
    debugOn on;
    // thread_local gives each thread its own nesting depth, which traceScope raises on entry and
    // lowers on exit.
    static thread_local int depth = 0;
    auto done = [](const std::string& entry) { return "done " + entry; };
    testing::internal::CaptureStderr();
    try {
        traceScope outer(depth, "outer", done);
        traceScope inner(depth, "inner", done);
        throw std::runtime_error("x");
    } catch (const std::runtime_error&) {
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(depth, 0);
    // Unwinding closes inner before outer, and each done line appears at the indent of its entry,
    // four spaces per level.
    EXPECT_NE(err.find("outer\033[0m\n\033[38;5;82m    inner\033[0m\n\033[38;5;82m    done inner\033[0m\n"
                       "\033[38;5;82mdone outer"),
              std::string::npos)
        << err;
}
