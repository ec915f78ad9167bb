// The query registry and its tasks, with the compile pipeline replaced by hand-built programs:
// failures leave no entry, stops reach only running machines, passwords reach the first query
// of their session, and "show" lists aliases either way.
#include "vm/runner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "compile/prepare.h"
#include "base/utils.h"
#include "tempfiles.h"
#include "vmprogram.h"

namespace {

using namespace std::chrono_literals;

// qrunner.compile is set to the plain function fakeCompile, which reaches each test's step,
// possibly a capturing lambda, through this global.
std::function<int(querySpecs&)> fakeStep;
int fakeCompile(querySpecs& q) { return fakeStep(q); }

// qrunner compiles with `step` while this lives.
class fakePipeline {
public:
    // The installed step is saved here and restored by the destructor, so a fake lasts only for
    // the scope of its fakePipeline.
    explicit fakePipeline(std::function<int(querySpecs&)> step) : saved(qrunner.compile) {
        fakeStep = std::move(step);
        qrunner.compile = fakeCompile;
    }
    ~fakePipeline() {
        qrunner.compile = saved;
        fakeStep = nullptr;
    }

private:
    compileStep saved;
};

// Runs f and returns the message of any std::exception it throws, or "(no error)", so error texts
// can be compared with EXPECT_EQ.
std::string failure(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

// Polls the registry size every millisecond until it equals n, failing after ten seconds. The
// ASSERT returns only from this helper, not from the test.
void waitForEntries(size_t n) {
    for (auto until = std::chrono::steady_clock::now() + 10s; qrunner.size() != n;) {
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "registry never held " << n << " entries";
        std::this_thread::sleep_for(1ms);
    }
}

// One JSON row holding a text literal.
int printText(querySpecs& q, const std::string& text) {
    // Loads the literal, stores it in column 0, prints one JSON row and ends; 0 is the ordinary
    // compile result.
    programBuilder p(q);
    p.columns({"t"});
    p.op(LDLIT, p.text(text));
    p.op(PUT, 0);
    p.op(PRINTJSON, 1);
    p.op(ENDRUN);
    return 0;
}

} // namespace

// The fake step prints two counted rows as CSV or JSON, depending on q.outputjson. runPlainQuery
// writes to stdout, with embedded quotes doubled. runJsonQuery sets outputjson itself and returns
// the rows, and neither leaves a registry entry.
TEST(runner, PlainQueriesPrintAndJsonQueriesReturnTheirRows) {
    fakePipeline pipeline([](querySpecs& q) {
        programBuilder p(q);
        countingLoop(p, 2, q.outputjson ? PRINTJSON : PRINTCSV, 1);
        return 0;
    });
    querySpecs plain;
    plain.outputcsv = true;
    stdoutCapture out;
    runPlainQuery(plain);
    EXPECT_EQ(out.text(), "1,,\"say \"\"hi\"\"\"\n2,,\"say \"\"hi\"\"\"\n");

    querySpecs json;
    auto res = runJsonQuery(json);
    ASSERT_TRUE(res);
    EXPECT_TRUE(json.outputjson);
    EXPECT_EQ(res->numrows, 2);
    EXPECT_EQ(res->vals[1], R"(["2","","say \"hi\""])");
    EXPECT_EQ(qrunner.size(), 0u);
}

// The three steps fail in turn at compile time, on opening an unwritable save path and on an
// invalid opcode at run time. Both entry points must pass on the same message and leave the
// registry empty, so a later stop or password finds nothing and throws nothing.
TEST(runner, RegistryIsEmptyAfterEveryKindOfFailure) {
    tempDir dir;
    const std::string unwritable = (dir.path / "missing" / "out.csv").string();
    const std::pair<std::function<int(querySpecs&)>, std::string> cases[] = {
        {[](querySpecs&) -> int { error("Could not find file nofile.csv"); }, "Could not find file nofile.csv"},
        {[&](querySpecs& q) {
             q.outputcsv = true;
             q.savepath = unwritable;
             return printText(q, "x");
         },
         "Could not open " + unwritable + " for writing: no such file or directory"},
        {[](querySpecs& q) {
             programBuilder p(q);
             p.columns({"x"});
             p.op(CVER);
             p.op(ENDRUN);
             return 0;
         },
         "Invalid opcode"},
    };
    // The pipeline lives inside the loop body, so each case's step is removed before the next one
    // is installed.
    for (const auto& [step, message] : cases) {
        fakePipeline pipeline(step);
        querySpecs plain, json;
        EXPECT_EQ(failure([&] { runPlainQuery(plain); }), message);
        EXPECT_EQ(failure([&] { runJsonQuery(json); }), message);
        EXPECT_EQ(qrunner.size(), 0u);
        EXPECT_EQ(failure([] { stopAllQueries(); }), "(no error)");
        EXPECT_EQ(failure([] { returnPassword(0, 1, "pw"); }), "(no error)");
    }
}

TEST(runner, StopWhileCompilingDoesNotReachTheQuery) {
    std::promise<void> entered, release;
    fakePipeline pipeline([&](querySpecs& q) {
        entered.set_value();
        release.get_future().wait();
        programBuilder p(q);
        countingLoop(p, 3, PRINTJSON, 1);
        return 0;
    });
    querySpecs q;
    // entered is set inside the step, so waiting on it guarantees the stop arrives during
    // compilation. Since no machine exists yet, the stop is not passed on and all three rows are
    // produced after release.
    auto result = qrunner.runqueryJson(q);
    entered.get_future().wait();
    stopAllQueries();
    release.set_value();
    auto res = result.get();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->numrows, 3);
}

TEST(runner, StopWhileRunningEndsTheMachineWithItsRowsSoFar) {
    fakePipeline pipeline([](querySpecs& q) {
        programBuilder p(q);
        p.columns({"n"});
        int loop = p.op(LDLIT, p.integer(1));
        p.op(PUT, 0);
        p.op(PRINTJSON, 1);
        p.op(JMP, loop);
        p.op(ENDRUN);
        return 0;
    });
    querySpecs q;
    // A stop sent before the machine starts is not delivered, so the endless loop is stopped again
    // every millisecond, for up to 20 s, until the result is ready. Stored rows are capped by
    // rowlimit while numrows counts every row printed.
    auto result = qrunner.runqueryJson(q);
    auto until = std::chrono::steady_clock::now() + 20s;
    while (result.wait_for(1ms) != std::future_status::ready) {
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "the query never stopped";
        stopAllQueries();
    }
    auto res = result.get();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->vals.size(), size_t(std::min<int64_t>(res->numrows, res->rowlimit)));
    EXPECT_EQ(qrunner.size(), 0u);
}

// A password goes to the query whose prompt it answers: of its own session, by the prompt's
// name, whichever query of the session started first.
TEST(runner, PasswordGoesToTheQueryThatAsked) {
    // The step waits up to ten seconds for its password, then prints it as its only row.
    fakePipeline pipeline([](querySpecs& q) {
        auto answer = q.passPromise.get_future();
        if (answer.wait_for(10s) != std::future_status::ready) error("Timed out while waiting for encryption password");
        q.password = answer.get();
        return printText(q, q.password);
    });
    querySpecs first, second;
    first.sessionId = second.sessionId = 42;
    // Both queries share session 42; passAsk names the prompt each one answers to.
    first.passAsk = 501;
    second.passAsk = 502;
    auto r1 = qrunner.runqueryJson(first);
    // Waiting for one entry before starting the second makes first the earlier query of the
    // session.
    waitForEntries(1);
    auto r2 = qrunner.runqueryJson(second);
    waitForEntries(2);
    // An answer from another session, to prompt 0 or to a prompt no query made, reaches no one.
    // Only the answer naming 502 reaches second, while first stays unanswered.
    returnPassword(7, 502, "another page");
    returnPassword(42, 0, "no prompt named");
    returnPassword(42, 503, "a prompt nobody made");
    returnPassword(42, 502, "second");
    EXPECT_EQ(r2.get()->vals, (std::vector<std::string>{R"(["second"])"}));
    EXPECT_EQ(first.passAnswered.load(), false) << "the query that started first got nothing";
    returnPassword(42, 501, "first");
    // Answered already: a second answer is ignored and the registry stays usable.
    EXPECT_NO_THROW(returnPassword(42, 501, "again"));
    EXPECT_EQ(r1.get()->vals, (std::vector<std::string>{R"(["first"])"}));
}

// A page may change the settings while another page's query runs: the query works under the
// copy it took when it was made, and nothing it reads is written meanwhile.
TEST(runner, QueriesKeepTheSettingsTheyWereMadeWith) {
    // The step waits until the global settings have been flipped, then reads q.config and
    // debugging(). Seeing false for both shows the query kept the copies it took when made.
    std::promise<void> entered, release;
    bool tableSeen = true, debugSeen = true;
    fakePipeline pipeline([&](querySpecs& q) {
        entered.set_value();
        release.get_future().wait();
        tableSeen = q.config.tableOutput;
        debugSeen = debugging();
        return printText(q, "x");
    });
    // The settings are saved here and restored only after result.get(), once the step has finished
    // reading them.
    const settings saved = globalSettings;
    globalSettings.tableOutput = false;
    globalSettings.show_debug_info = false;
    querySpecs q;
    auto result = qrunner.runqueryJson(q);
    entered.get_future().wait();
    globalSettings.tableOutput = true;
    globalSettings.show_debug_info = true;
    release.set_value();
    EXPECT_EQ(result.get()->vals, (std::vector<std::string>{R"(["x"])"}));
    globalSettings = saved;
    EXPECT_FALSE(tableSeen);
    EXPECT_FALSE(debugSeen);
}

TEST(runner, ShowListsAliasesAndOtherCommandsReturnNoResult) {
    tempDir dir;
    // The alias file holds the path on its first line. use_colors is off so the plain table holds
    // no escape codes.
    dir.write("alias-people.txt", "/data/people.csv\n0\n");
    auto saved = globalSettings.configdir;
    globalSettings.configdir = dir.path;
    globalSettings.use_colors = false;
    {
        fakePipeline show([](querySpecs&) { return int(CMD_SHOW); });
        querySpecs json;
        auto res = runJsonQuery(json);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->vals, (std::vector<std::string>{R"(["people","/data/people.csv"])"}));
        querySpecs plain;
        stdoutCapture out;
        runPlainQuery(plain);
        EXPECT_EQ(out.text(), "+-----------------------+\n"
                              "|  Name|         Details|\n"
                              "+------+----------------+\n"
                              "|people|/data/people.csv|\n");
    }
    // For add, drop and commented-out commands, runJsonQuery returns an empty result rather than
    // rows.
    for (int code : {int(CMD_ADD), int(CMD_DROP), int(CMD_COMMENTED)}) {
        fakePipeline command([code](querySpecs&) { return code; });
        querySpecs q;
        EXPECT_FALSE(runJsonQuery(q)) << code;
    }
    globalSettings.configdir = saved;
    globalSettings.use_colors = true;
    EXPECT_EQ(qrunner.size(), 0u);
}
