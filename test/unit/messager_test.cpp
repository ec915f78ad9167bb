// Progress lines: nothing for a short run, repeated lines and an emptied line on a terminal for
// a long one (through a pseudo-terminal standing in for standard error), and notes to the page
// in server mode.
#include "vm/messager.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "app/sessions.h"
#include "base/utils.h"
#include "vm/vmachine.h"
#include "pages.h"
#include "vmprogram.h"

namespace {

using namespace std::chrono_literals;

// Standard error is a pseudo-terminal while this lives; text() reads what reached it.
class terminalStderr {
public:
    // grantpt and unlockpt must succeed before the slave side can be opened; stderr is flushed
    // before dup2 so text already buffered goes to the old target, and dup keeps that target for
    // restore.
    terminalStderr() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) throw std::runtime_error("no pty");
        int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
        if (slave < 0) throw std::runtime_error("no pty slave");
        fflush(stderr);
        saved = dup(STDERR_FILENO);
        dup2(slave, STDERR_FILENO);
        close(slave);
    }
    // Restores standard error before closing the master so nothing is left writing into a closed
    // terminal.
    ~terminalStderr() {
        restore();
        close(master);
    }
    // Restores first so later writes no longer reach the terminal, then reads until 100 ms pass
    // with nothing more to read or read fails.
    std::string text() {
        restore();
        std::string out;
        char buf[4096];
        pollfd p{master, POLLIN, 0};
        while (poll(&p, 1, 100) > 0 && (p.revents & POLLIN)) {
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, size_t(n));
        }
        return out;
    }

private:
    // Setting saved to -1 makes a second call do nothing, so text() and the destructor may both
    // call it.
    void restore() {
        if (saved < 0) return;
        fflush(stderr);
        dup2(saved, STDERR_FILENO);
        close(saved);
        saved = -1;
    }
    int master = -1;
    int saved = -1;
};

// A machine that shows progress text 0 and loops until stopped after `runFor`.
std::string progressOfRun(std::chrono::milliseconds runFor) {
    // The jump patched to its own address loops forever; STOP_MESSAGE and ENDRUN run only after
    // endQuery stops the loop.
    programBuilder p;
    p.columns({"x"});
    p.op(START_MESSAGE, 0);
    int loop = p.op(JMP);
    p.patch(loop, loop);
    p.op(STOP_MESSAGE);
    p.op(ENDRUN);
    // Standard error must point at the terminal before the machine starts writing progress.
    terminalStderr term;
    vmachine m(p.q);
    std::thread run([&m] { m.run(); });
    std::this_thread::sleep_for(runFor);
    m.endQuery();
    run.join();
    return term.text();
}

} // namespace

// 100 ms is too short for any progress line, not even the emptied one.
TEST(messager, ShortRunWritesNoProgress) { EXPECT_EQ(progressOfRun(100ms), ""); }

// Each line starts with a carriage return and an erase-line sequence; after removing every
// repeated line only the final emptying remains.
TEST(messager, LongRunRepeatsItsLineAndLeavesItEmpty) {
    std::string text = progressOfRun(1300ms);
    const std::string line = "\r\033[2KScanned 0 lines";
    EXPECT_GE(occurrences(text, line), 2u) << text;
    EXPECT_EQ(text.substr(0, line.size()), line);
    EXPECT_EQ(text.substr(text.size() - 6), "\r\033[2K\r");
    std::string rest = text;
    for (size_t at; (at = rest.find(line)) != std::string::npos;) rest.erase(at, line.size());
    EXPECT_EQ(rest, "\r\033[2K\r");
}

// Before the 700 ms pause the started text shows nothing; it is shown once with its counters
// filled in, 12 and 3, then the said text, then the emptied line.
TEST(messager, OnceOnlyTextsWaitForTheFirstRepetition) {
    terminalStderr term;
    {
        messager m(0);
        m.say(progressTexts[2], nullptr, nullptr); // quiet: nothing
        progressCounter lines{12}, rows{3};
        m.start(progressTexts[4], &lines, &rows);
        std::this_thread::sleep_for(700ms);
        m.say(progressTexts[6], nullptr, nullptr);
        m.stop();
    }
    EXPECT_EQ(term.text(), "\r\033[2KRead 12 lines, Found 3 results\r\033[2KProcessing indexes\r\033[2K\r");
}

// Session 77 gets the notes; a quick run sends only the empty note, a slow one the text and then
// the empty note. The sink and session are cleared afterwards so later tests are unaffected.
TEST(messager, ServerModeSendsTheTextsAndAnEmptyNoteToThePage) {
    auto page = std::make_shared<recordingPage>();
    pageSessions.add(77, page);
    setProgressSink(&pageProgress());
    {
        messager quick(77);
        progressCounter rows{5};
        quick.start(progressTexts[1], &rows, nullptr);
        quick.stop();
        messager slow(77);
        slow.start(progressTexts[1], &rows, nullptr);
        std::this_thread::sleep_for(700ms);
        slow.stop();
    }
    setProgressSink(nullptr);
    pageSessions.remove(77);
    EXPECT_EQ(page->sent(), (std::vector<std::string>{R"({"text":"","type":0})", R"({"text":"Found 5 results","type":0})",
                                                     R"({"text":"","type":0})"}));
}

// A messager destroyed while started, without stop, leaves the terminal untouched.
TEST(messager, DestroyingWhileRepeatingWritesNothing) {
    terminalStderr term;
    {
        messager m(0);
        m.start(progressTexts[0], nullptr, nullptr);
    }
    EXPECT_EQ(term.text(), "");
}
