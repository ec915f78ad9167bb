// The function opcodes where a query case cannot look: the clock read once per run, and the
// password prompt of a query that encrypts, through the program on a pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "programexec.h"
#include "tempfiles.h"
#include "vm/runner.h"
#include "vmprogram.h"

using namespace std::chrono_literals;

namespace {

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string runQuery(const std::string& text) {
    querySpecs q("", text);
    q.outputcsv = true;
    stdoutCapture out;
    runPlainQuery(q);
    return out.text();
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The program run on a pseudo-terminal as its standard input and standard error (its
// controlling terminal), with standard output into a pipe; `typed` is typed once it has
// asked for a password with the echo off.
struct promptRun {
    std::string out;      // standard output
    std::string shown;    // what the terminal showed
    bool asked = false;   // the prompt came, with the echo off
    int status = -1;      // exit status
};

bool echoOn(int terminal) {
    struct termios mode;
    return tcgetattr(terminal, &mode) == 0 && (mode.c_lflag & ECHO) != 0;
}

// Reads what is there to read; false once the other side is gone.
bool readSome(int fd, std::string& into, int waitMs) {
    struct pollfd p {fd, POLLIN, 0};
    if (poll(&p, 1, waitMs) <= 0) return true;
    char buffer[4096];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    into.append(buffer, size_t(n));
    return true;
}

promptRun runWithPrompt(const std::filesystem::path& folder, const std::vector<std::string>& args,
                        const std::string& typed) {
    promptRun r;
    int master = -1, slave = -1, outPipe[2];
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0 || pipe(outPipe) != 0) return r;
    programExec program(args, folder);
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, STDIN_FILENO);
        dup2(slave, STDERR_FILENO);
        dup2(outPipe[1], STDOUT_FILENO);
        close(master);
        if (chdir(folder.c_str()) != 0) _exit(127);
        alarm(60);
        program.exec();
        _exit(127);
    }
    close(outPipe[1]);
    for (int i = 0; i < 1000 && !r.asked; ++i) {
        readSome(master, r.shown, 10);
        r.asked = r.shown.find("Enter encryption password:") != std::string::npos && !echoOn(slave);
    }
    if (r.asked) {
        EXPECT_EQ(write(master, typed.data(), typed.size()), ssize_t(typed.size()));
    }
    close(slave);
    // The terminal reads as ended once the program, its last user, is gone.
    for (bool outOpen = true, termOpen = true; outOpen || termOpen;) {
        if (outOpen) outOpen = readSome(outPipe[0], r.out, 10);
        if (termOpen) termOpen = readSome(master, r.shown, 10);
    }
    int s = 0;
    waitpid(pid, &s, 0);
    r.status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    close(outPipe[0]);
    close(master);
    return r;
}

} // namespace

TEST(functions, NowIsReadOnceARun) {
    const std::string query = "select format(now(), '%s') as local, format(nowgm(), '%s') as utc from '" TEST_DATA_DIR
                              "/days.csv'";
    std::vector<std::string> first = linesOf(runQuery(query));
    ASSERT_EQ(first.size(), 9u);
    EXPECT_EQ(std::set<std::string>(first.begin() + 1, first.end()).size(), 1u) << first[1];
    // Whole seconds: a run in the next second sees another time.
    std::this_thread::sleep_for(1100ms);
    std::vector<std::string> second = linesOf(runQuery(query));
    ASSERT_EQ(second.size(), 9u);
    EXPECT_NE(second[1], first[1]);
}

// A query that encrypts without a password in its text asks for one on the terminal, with the
// echo off; the typed password decrypts what it encrypted and is never shown or written, not
// even in the debug trace.
TEST(functions, EncryptionAsksForThePassword) {
    tempDir dir;
    std::filesystem::copy_file(std::filesystem::path(TEST_DATA_DIR) / "people.csv", dir.path / "people.csv");
    const std::string password = "Pw-4-prompt";

    promptRun enc = runWithPrompt(dir.path, {"-d", "-c", "-o", "enc.csv", "select name, encrypt(name) as secret from 'people.csv'"},
                                  password + "\n");
    ASSERT_TRUE(enc.asked) << enc.shown;
    EXPECT_EQ(enc.status, 0) << enc.shown;
    const std::string encrypted = readFile(dir.path / "enc.csv");
    EXPECT_EQ(linesOf(encrypted).size(), 9u) << encrypted;

    promptRun dec = runWithPrompt(dir.path, {"-d", "-c", "select name, decrypt(secret) as back from 'enc.csv'"},
                                  password + "\n");
    ASSERT_TRUE(dec.asked) << dec.shown;
    EXPECT_EQ(dec.status, 0) << dec.shown;
    std::vector<std::string> rows = linesOf(dec.out);
    ASSERT_EQ(rows.size(), 9u) << dec.out;
    EXPECT_EQ(rows[0], "name,back");
    for (size_t i = 1; i < rows.size(); ++i) {
        std::string name = rows[i].substr(0, rows[i].find(','));
        EXPECT_EQ(rows[i], name + "," + name);
    }

    promptRun wrong = runWithPrompt(dir.path, {"-c", "select name, decrypt(secret) as back from 'enc.csv'"}, "other\n");
    ASSERT_TRUE(wrong.asked);
    rows = linesOf(wrong.out);
    ASSERT_EQ(rows.size(), 9u) << wrong.out;
    for (size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(rows[i].back(), ',') << rows[i];

    for (const std::string* seen : std::initializer_list<const std::string*>{&enc.out, &enc.shown, &encrypted, &dec.out, &dec.shown, &wrong.out, &wrong.shown})
        EXPECT_EQ(seen->find(password), std::string::npos) << *seen;
    // The debug trace was written: the check above looked at it.
    EXPECT_NE(dec.shown.find("decrypt"), std::string::npos) << dec.shown;
}

// The end of the input before any word is no password.
TEST(functions, AnEmptyPasswordEndsTheQuery) {
    tempDir dir;
    std::filesystem::copy_file(std::filesystem::path(TEST_DATA_DIR) / "people.csv", dir.path / "people.csv");
    promptRun r = runWithPrompt(dir.path, {"-c", "select encrypt(name) from 'people.csv'"}, "\n\x04");
    ASSERT_TRUE(r.asked);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.shown.find("Error: Encryption password is empty"), std::string::npos) << r.shown;
}
