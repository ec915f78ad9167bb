#include "query/password.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "app/sessions.h"
#include "platform/terminal.h"
#include "query/query.h"
#include "base/utils.h"
#include "pages.h"

using namespace std::chrono_literals;

namespace {

// The service's password source with a short wait and a page open under session 77, for one test.
class serverPrompt : public testing::Test {
protected:
    void SetUp() override {
        savedWait = passwordWait.load();
        setPasswordSource(&pagePasswords());
        passwordWait = 5s;
        pageSessions.add(77, page);
        q.needPass = true;
        q.sessionId = 77;
        q.querystring = "select encrypt(name) from 'people.csv'";
    }
    void TearDown() override {
        pageSessions.remove(77);
        setPasswordSource(nullptr);
        passwordWait = savedWait;
    }
    std::string promptError() {
        try {
            q.promptPassword();
        } catch (const std::invalid_argument& e) {
            return e.what();
        }
        return "(no error)";
    }

    std::shared_ptr<recordingPage> page = std::make_shared<recordingPage>();
    querySpecs q;
    std::chrono::milliseconds savedWait{};
};

TEST_F(serverPrompt, AnswerEndsTheWait) {
    std::thread answer([this] {
        while (page->sent().empty()) std::this_thread::sleep_for(1ms);
        q.setPassword("s3cret word");
    });
    EXPECT_NO_THROW(q.promptPassword());
    answer.join();
    EXPECT_EQ(q.password, "s3cret word");
    // The prompt names the query that asks, by a number no other prompt of the process has, and
    // carries its text for the page to show.
    EXPECT_GT(q.passAsk.load(), 0);
    EXPECT_EQ(page->sent(), (std::vector<std::string>{R"({"query":)" + std::to_string(q.passAsk.load()) +
                                                      R"(,"querytext":"select encrypt(name) from 'people.csv'","type":6})"}));
    // A second answer (a second click, another page of the session) is ignored.
    EXPECT_NO_THROW(q.setPassword("again"));
    EXPECT_EQ(q.password, "s3cret word");
}

TEST_F(serverPrompt, AnswerBeforeTheRequestIsTakenAtOnce) {
    q.setPassword("early");
    q.promptPassword();
    EXPECT_EQ(q.password, "early");
}

// The page answers with no password when its user cancels the prompt.
TEST_F(serverPrompt, EmptyAnswerIsACancel) {
    std::thread answer([this] {
        while (page->sent().empty()) std::this_thread::sleep_for(1ms);
        q.setPassword("");
    });
    EXPECT_EQ(promptError(), "Query cancelled at the password prompt");
    answer.join();
}

TEST_F(serverPrompt, TimeOut) {
    passwordWait = 50ms;
    q.sessionId = 0; // no page: nothing is sent and the wait runs out
    EXPECT_EQ(promptError(), "Timed out while waiting for encryption password");
    EXPECT_TRUE(page->sent().empty());
}

TEST_F(serverPrompt, NothingAskedWhenNotNeeded) {
    q.needPass = false;
    q.promptPassword();
    querySpecs given;
    given.needPass = true;
    given.password = "in the query";
    given.sessionId = 77;
    given.promptPassword();
    EXPECT_EQ(given.password, "in the query");
    EXPECT_TRUE(page->sent().empty());
}

// The console prompt runs in a child process whose standard input is the given descriptor,
// and, when it is its controlling terminal, its standard error too. The child writes whether
// echo could be hidden, then "ok:<password>" or "error:<message>", to the report pipe.
pid_t promptInChild(int terminal, bool controlling, int report) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    if (controlling) {
        setsid();
        ioctl(terminal, TIOCSCTTY, 0);
        dup2(terminal, STDERR_FILENO);
    }
    dup2(terminal, STDIN_FILENO);
    // A test run started in the background inherits an ignored interrupt; the user's Ctrl-C
    // must find its usual course.
    signal(SIGINT, SIG_DFL);
    querySpecs q;
    q.needPass = true;
    std::string result;
    try {
        {
            termos::hiddenInput probe; // released before the prompt takes its own
            result = probe.active() ? "hidden," : "plain,";
        }
        q.promptPassword();
        result += "ok:" + q.password;
    } catch (const std::exception& e) {
        result += std::string("error:") + e.what();
    }
    ssize_t written = write(report, result.data(), result.size());
    _exit(written == ssize_t(result.size()) ? 0 : 1);
}

std::string readAll(int fd) {
    std::string out;
    char buffer[256];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, size_t(n));
    return out;
}

bool echoOn(int terminal) {
    struct termios mode;
    return tcgetattr(terminal, &mode) == 0 && (mode.c_lflag & ECHO) != 0;
}

// Waits until the child has switched echo off on the terminal.
bool waitForHiddenEcho(int terminal) {
    for (int i = 0; i < 5000; ++i) {
        if (!echoOn(terminal)) return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

// Reads what the terminal shows, until nothing more comes for a moment.
std::string drain(int master) {
    std::string out;
    char buffer[256];
    struct pollfd p {master, POLLIN, 0};
    while (poll(&p, 1, 100) > 0) {
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) break;
        out.append(buffer, size_t(n));
    }
    return out;
}

// Reads what the terminal shows until it has shown `text` (or five seconds have passed).
std::string readUntil(int master, const std::string& text) {
    std::string out;
    char buffer[256];
    struct pollfd p {master, POLLIN, 0};
    for (int i = 0; i < 500 && out.find(text) == std::string::npos; ++i) {
        if (poll(&p, 1, 10) <= 0) continue;
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) break;
        out.append(buffer, size_t(n));
    }
    return out;
}

// A pseudo-terminal whose other end a test writes to as the user, with a child process that
// prompts on it. The test keeps the terminal's own end open, so its mode can be read after
// the child is gone.
class terminalPrompt {
public:
    terminalPrompt() {
        EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        EXPECT_TRUE(echoOn(slave));
        EXPECT_EQ(pipe(report), 0);
        child = promptInChild(slave, true, report[1]);
        close(report[1]);
        // The child's probe switches echo off and on again before the prompt does: keys typed
        // in between would be echoed. The prompt's text comes after the probe, so echo off
        // after it is the prompt's own.
        shownFirst = readUntil(master, "Enter encryption password:");
        hidden = waitForHiddenEcho(slave);
    }
    ~terminalPrompt() {
        close(report[0]);
        close(master);
        close(slave);
    }
    void type(const std::string& keys) { EXPECT_EQ(write(master, keys.data(), keys.size()), ssize_t(keys.size())); }
    char key(int index) {
        struct termios mode;
        EXPECT_EQ(tcgetattr(slave, &mode), 0);
        return char(mode.c_cc[index]);
    }
    std::string result() { return readAll(report[0]); }
    int status() {
        int s = 0;
        waitpid(child, &s, 0);
        return s;
    }

    int master = -1, slave = -1;
    int report[2] = {-1, -1};
    pid_t child = -1;
    bool hidden = false;    // the child switched echo off
    std::string shownFirst; // what the terminal showed up to the prompt
};

TEST(consolePrompt, EchoIsOffWhileTypingAndBackAfterwards) {
    terminalPrompt t;
    ASSERT_TRUE(t.hidden);
    t.type("topsecret and more\n");
    EXPECT_EQ(t.result(), "hidden,ok:topsecret");
    int status = t.status();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::string shown = t.shownFirst + drain(t.master);
    EXPECT_NE(shown.find("Enter encryption password:"), std::string::npos);
    EXPECT_EQ(shown.find("topsecret"), std::string::npos) << shown;
    EXPECT_TRUE(echoOn(t.slave));
}

TEST(consolePrompt, InterruptRestoresEcho) {
    terminalPrompt t;
    ASSERT_TRUE(t.hidden);
    t.type(std::string(1, t.key(VINTR))); // the user presses Ctrl-C
    int status = t.status();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
    EXPECT_EQ(t.result(), "");
    EXPECT_TRUE(echoOn(t.slave));
}

TEST(consolePrompt, EndOfInputGivesAnEmptyPassword) {
    terminalPrompt t;
    ASSERT_TRUE(t.hidden);
    t.type(std::string(1, t.key(VEOF))); // Ctrl-D on an empty line
    EXPECT_EQ(t.result(), "hidden,error:Encryption password is empty");
    t.status();
    EXPECT_TRUE(echoOn(t.slave));
}

TEST(consolePrompt, InputThatIsNotATerminal) {
    struct row {
        std::string input, result;
    };
    const row rows[] = {
        {"  first second\n", "plain,ok:first"},
        {"", "plain,error:Encryption password is empty"},
    };
    for (const row& r : rows) {
        int input[2], report[2];
        ASSERT_EQ(pipe(input), 0);
        ASSERT_EQ(pipe(report), 0);
        ASSERT_EQ(write(input[1], r.input.data(), r.input.size()), ssize_t(r.input.size()));
        close(input[1]);
        pid_t child = promptInChild(input[0], false, report[1]);
        close(report[1]);
        close(input[0]);
        EXPECT_EQ(readAll(report[0]), r.result);
        close(report[0]);
        int status = 0;
        waitpid(child, &status, 0);
    }
}

} // namespace
