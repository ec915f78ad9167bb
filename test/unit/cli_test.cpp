// Runs the built program as a process: its output, error text and exit status.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "app/cmdline.h"
#include "cfgfiles.h"
#include "base/utils.h"
#include "numberedrows.h"
#include "programexec.h"
#include "tempfiles.h"

namespace {

struct outcome {
    std::string out;  // standard output
    std::string err;  // standard error
    std::string term; // what reached the terminal, for streams sent to one
    int status = -1;  // exit status, or -1 when the process did not exit normally
    int signal = 0;   // the signal that ended the process, 0 when it exited
};

struct account {
    uid_t uid;
    gid_t gid;
};

// Where a standard stream of the program goes: a file, a pipe, or a pseudo-terminal; or a
// device that takes no byte (/dev/full), or a pipe no one reads.
enum class sink { file, pipe, terminal, full, closedPipe };

struct streams {
    sink out = sink::file;
    sink err = sink::file;
};

// Reads every descriptor to its end (a pseudo-terminal ends with EIO once the program, its
// last user, is gone) and closes it.
void drain(std::vector<std::pair<int, std::string*>> sources) {
    while (!sources.empty()) {
        std::vector<pollfd> fds;
        for (auto& s : sources) fds.push_back(pollfd{s.first, POLLIN, 0});
        if (poll(fds.data(), fds.size(), 10000) <= 0) break;
        for (size_t i = fds.size(); i-- > 0;) {
            if (fds[i].revents == 0) continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sources[i].second->append(buf, size_t(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                sources.erase(sources.begin() + std::ptrdiff_t(i));
            }
        }
    }
    for (auto& s : sources) close(s.first);
}

// Each test has its own folder: the program runs inside it, with its configuration folder in
// it (XDG_CONFIG_HOME and HOME point there).
class cli : public testing::Test {
protected:
    std::filesystem::path configFile() const { return tmp.path / "cfg" / "velmarin" / "config.txt"; }

    outcome run(const std::vector<std::string>& args, streams to = {}) {
        programExec program(args, tmp.path, binary);

        // The terminal's slave side is opened here, so that it stays open until the program
        // ends; output is passed through untranslated.
        int master = -1, slave = -1;
        if (to.out == sink::terminal || to.err == sink::terminal) {
            master = posix_openpt(O_RDWR | O_NOCTTY);
            if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) throw std::runtime_error("no pty");
            fcntl(master, F_SETFD, FD_CLOEXEC);
            slave = open(ptsname(master), O_RDWR | O_NOCTTY);
            if (slave < 0) throw std::runtime_error("no pty slave");
            termios mode{};
            tcgetattr(slave, &mode);
            mode.c_oflag &= ~tcflag_t(OPOST);
            tcsetattr(slave, TCSANOW, &mode);
        }
        int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
        auto piped = [](sink s) { return s == sink::pipe || s == sink::closedPipe; };
        if ((piped(to.out) && pipe(outPipe) != 0) || (piped(to.err) && pipe(errPipe) != 0))
            throw std::runtime_error("no pipe");
        // The reading end is gone before the program starts: its first write finds no reader.
        for (auto [s, ends] : {std::pair{to.out, outPipe}, std::pair{to.err, errPipe}}) {
            if (s != sink::closedPipe) continue;
            close(ends[0]);
            ends[0] = -1;
        }

        // Standard input: a pipe holding `input`, its writer gone, or else /dev/null.
        int inPipe[2] = {-1, -1};
        if (input) {
            if (input->size() > 65536 || pipe(inPipe) != 0) throw std::runtime_error("no input pipe");
            if (write(inPipe[1], input->data(), input->size()) != ssize_t(input->size()))
                throw std::runtime_error("input not written");
            close(inPipe[1]);
        }

        std::string outPath = (tmp.path / ".stdout").string(), errPath = (tmp.path / ".stderr").string();
        pid_t pid = fork();
        if (pid == 0) {
            auto target = [&](sink s, const std::string& file, int* ends) {
                if (s == sink::terminal) return slave;
                if (s == sink::pipe || s == sink::closedPipe) return ends[1];
                if (s == sink::full) return open("/dev/full", O_WRONLY);
                return open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            };
            int out = target(to.out, outPath, outPipe);
            int err = target(to.err, errPath, errPipe);
            int in = input ? inPipe[0] : open("/dev/null", O_RDONLY);
            if (out < 0 || err < 0 || in < 0 || chdir(tmp.path.c_str()) != 0) _exit(127);
            dup2(in, 0);
            dup2(out, 1);
            dup2(err, 2);
            if (ignorePipeSignal) std::signal(SIGPIPE, SIG_IGN); // kept across exec
            if (addressSpaceKiB > 0) {
                rlimit limit{rlim_t(addressSpaceKiB) * 1024, rlim_t(addressSpaceKiB) * 1024};
                if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(127);
            }
            if (fileSizeBytes > 0) {
                // A write past the limit then fails (EFBIG) instead of ending the process.
                std::signal(SIGXFSZ, SIG_IGN);
                rlimit limit{rlim_t(fileSizeBytes), rlim_t(fileSizeBytes)};
                if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
            }
            alarm(60); // a program that hangs ends with the alarm signal, not with the test run
            if (runAs && (setgroups(0, nullptr) != 0 || setgid(runAs->gid) != 0 || setuid(runAs->uid) != 0)) _exit(126);
            program.exec();
            _exit(127);
        }
        if (inPipe[0] >= 0) close(inPipe[0]);
        outcome r;
        std::vector<std::pair<int, std::string*>> sources;
        if (slave >= 0) {
            close(slave);
            sources.emplace_back(master, &r.term);
        }
        for (auto [ends, text] : {std::pair{outPipe, &r.out}, std::pair{errPipe, &r.err}}) {
            if (ends[1] >= 0) close(ends[1]);
            if (ends[0] >= 0) sources.emplace_back(ends[0], text);
        }
        drain(sources);
        int wstatus = 0;
        waitpid(pid, &wstatus, 0);
        r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
        r.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
        if (to.out == sink::file) r.out = readText(outPath);
        if (to.err == sink::file) r.err = readText(errPath);
        return r;
    }

    tempDir tmp;
    int64_t addressSpaceKiB = 0;   // when set, the program runs with at most this much address space
    int64_t fileSizeBytes = 0;     // when set, the program may write files of at most this size (ulimit -f)
    bool ignorePipeSignal = false; // the program starts with SIGPIPE ignored, as some parents leave it
    std::optional<std::string> input; // when set, standard input is a pipe holding it (at most 64 KiB)
    std::optional<account> runAs; // when set, the program runs as this user, in its group alone
    std::string binary = VELMARIN_BINARY; // the program run
};

} // namespace

TEST_F(cli, VersionAndHelp) {
    for (auto args : {std::vector<std::string>{"version"}, {"version", "extra"}, {"-v"}, {"-v", "-x"},
                      {"-t", "-v", "select"}}) {
        outcome r = run(args);
        EXPECT_EQ(r.out, "1.60\n") << args[0];
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
    // The text itself is checked in-process; here its command name and configuration path.
    settings saved = globalSettings;
    globalSettings.configfile = configFile();
    std::string usage = usageText(VELMARIN_BINARY);
    globalSettings = saved;
    for (auto args : {std::vector<std::string>{"help"}, {"help", "me"}, {"-h"}, {"-h", "-v"}}) {
        outcome r = run(args);
        EXPECT_EQ(r.out, usage) << args[0];
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
}

TEST_F(cli, FailuresGoToStandardErrorWithStatusOne) {
    tmp.write("people.csv", "name,age\nAda,36\n");
    struct row {
        std::vector<std::string> args;
        std::string err;
    };
    const row rows[] = {
        {{"select {} from {}", "c1"},
         "Error: Query with 2 '{}' pairs must have 2 matching arguments. Found 1\n\n"},
        {{"select {} from 'x.csv'"}, "Error: Query with 1 '{}' pair must have 1 matching argument. Found 0\n\n"},
        {{"select {} from 'x.csv'", "c1' from 'y.csv"},
         "Error: The argument for '{}' cannot contain a single quote: c1' from 'y.csv\n"},
        {{"-j", "-o", "out.csv", "select c1 from 'x.csv'"},
         "Error: Options -j and -o cannot be used together: JSON output is only written to standard output\n"},
        // Failures of the compile pipeline, plain and JSON alike.
        {{"select name from 'nothere.csv'"}, "Error: Could not find file nothere.csv\n"},
        {{"-j", "select name from 'people.csv' where age > #1"}, "Error: scanner error: line: 1 col: 33 char: #\n"},
        {{"-t", "drop nobody"}, "Error: nobody alias does not exist\n"},
    };
    for (const row& r : rows) {
        outcome o = run(r.args);
        EXPECT_EQ(o.err, r.err) << r.args[0];
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.status, 1);
    }
}

TEST_F(cli, AliasCommandsRunThroughTheProgram) {
    std::string path = tmp.write("people.csv", "name,age\nAda,36\n");
    // The listing of the one alias as a framed table without colours.
    std::string dashes(path.size(), '-');
    std::string listed = "+" + std::string(5 + 1 + path.size(), '-') + "+\n" +
                         "| Name|" + std::string(path.size() - 7, ' ') + "Details|\n" +
                         "+-----+" + dashes + "+\n" +
                         "|staff|" + path + "|\n";
    struct step {
        std::vector<std::string> args;
        std::string out;
    };
    const step steps[] = {
        {{"-w", "show"}, "+------------+\n|Name|Details|\n+----+-------+\n"},
        {{"add staff 'people.csv'"}, ""},
        {{"-w", "show"}, listed},
        {{"-j", "show"},
         R"({"numrows":1,"rowlimit":10000,"numcols":2,"types":[5,5],"colnames":["Name","Details"],"vals":[["staff",")" +
             path + R"("]],"status":0,"query":"show tables"})"},
        // Adding, dropping and a text of comments only give no JSON result: nothing is written.
        {{"-j", "drop staff"}, ""},
        {{"-j", "add staff 'people.csv'"}, ""},
        {{"-j", "--", "-- only a note"}, ""},
        {{"drop staff"}, ""},
        {{"-w", "show"}, "+------------+\n|Name|Details|\n+----+-------+\n"},
    };
    for (const step& s : steps) {
        outcome o = run(s.args);
        EXPECT_EQ(o.out, s.out) << s.args.back();
        EXPECT_EQ(o.err, "") << s.args.back();
        EXPECT_EQ(o.status, 0) << s.args.back();
    }
}

TEST_F(cli, OnlyAShortFileNameIsReadAsAQuery) {
    // The names hold a pair: read as a query file they pass; taken as query text they fail.
    std::string name29 = "q{}" + std::string(26, 'x'), name30 = "q{}" + std::string(27, 'x');
    tmp.write(name29, "select c1 from 'x.csv'\r\n");
    tmp.write(name30, "select c1 from 'x.csv'\r\n");
    outcome asFile = run({name29});
    EXPECT_EQ(asFile.err, "Error: Could not find file x.csv\n");
    outcome asText = run({name30});
    EXPECT_EQ(asText.err, "Error: Query with 1 '{}' pair must have 1 matching argument. Found 0\n\n");
    EXPECT_EQ(asText.status, 1);
}

TEST_F(cli, WritesTheConfigurationFileFresh) {
    EXPECT_EQ(run({"-v"}).status, 0);
    EXPECT_EQ(readText(configFile()), freshConfig);
    // Letters apply to one run only.
    EXPECT_EQ(run({"-t", "-x", "-d", "-m", "-v"}).status, 0);
    EXPECT_EQ(readText(configFile()), freshConfig);
}

TEST_F(cli, RewritesAnOlderConfigurationFile) {
    std::filesystem::create_directories(configFile().parent_path());
    std::ofstream(configFile()) << "# mine\nversion=1.50\ntable_or_csv=table\nexit_automatically\n";
    outcome r = run({"-v"});
    EXPECT_EQ(r.out, "1.60\n");
    EXPECT_EQ(r.err, "Missing '=' in: exit_automatically\n");
    EXPECT_EQ(readText(configFile()),
              "version=1.60\n"
              "show_debug_info=false\n"
              "check_update=true\n"
              "guess_file_header=false\n"
              "exit_automatically=true\n"
              "table_or_csv=table\n"
              "need_comma_separator=true\n");
}

TEST_F(cli, AConfigurationFolderThatCannotBeMadeOnlyWarns) {
    tmp.write("cfg", "a file where the folder should be");
    outcome r = run({"version"});
    EXPECT_EQ(r.out, "1.60\n");
    EXPECT_EQ(r.err.rfind("Warning: cannot create the configuration folder ", 0), 0u) << r.err;
    EXPECT_EQ(r.status, 0);
}

TEST_F(cli, AConfigurationFileThatIsNoRegularFileOnlyWarns) {
    // A named pipe would keep the program waiting for a writer before it does anything.
    std::filesystem::create_directories(configFile().parent_path());
    ASSERT_EQ(mkfifo(configFile().c_str(), 0600), 0);
    outcome r = run({"version"});
    EXPECT_EQ(r.out, "1.60\n");
    EXPECT_EQ(r.err, "Warning: cannot write the configuration file " + configFile().string() +
                         ": it is not a regular file; the settings are not saved\n");
    EXPECT_EQ(r.status, 0);
}

TEST_F(cli, ALargeFileIsNotReadAsAQuery) {
    tmp.write("big.csv", std::string(2 << 20, 'x'));
    outcome r = run({"big.csv"});
    EXPECT_EQ(r.err, "Error: The query file big.csv holds 2097152 bytes: a query file may hold at most 1 MiB "
                     "(1048576 bytes)\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);
}

// Without a query the program serves the page: here on ports the system chooses and without a
// browser, ending after the first check that finds no page open.
TEST_F(cli, NoQueryStartsTheService) {
    const std::pair<const char*, const char*> settings[] = {
        {"VELMARIN_HTTP_PORT", "0"}, {"VELMARIN_WS_PORT", "0"}, {"VELMARIN_NO_BROWSER", "1"}, {"VELMARIN_IDLE_CHECKS", "1"}};
    for (const auto& [name, value] : settings) setenv(name, value, 1);
    outcome r = run({"-x"});
    for (const auto& [name, value] : settings) unsetenv(name);
    EXPECT_TRUE(std::regex_search(
        r.out, std::regex("^Go to http://[a-z2-7]{16}\\.localhost:[0-9]+/#token=[0-9a-f]{32} to use graphic interface\n")))
        << r.out;
    EXPECT_EQ(r.status, 0) << r.err;
}

// ---- Queries that read rows from a sample file.

namespace {

const char* const over40 = "select name, age from 'people.csv' where age > 40";
const char* const over40Csv = "name,age\nChiara,45\nFarid,51\nHugo,41\n";
const std::string plainTable = "+----------+\n"
                               "|  name|age|\n"
                               "+------+---+\n"
                               "|Chiara| 45|\n"
                               "| Farid| 51|\n"
                               "|  Hugo| 41|\n";

} // namespace

class cliRows : public cli {
protected:
    void SetUp() override {
        std::filesystem::copy_file(std::filesystem::path(TEST_DATA_DIR) / "people.csv", tmp.path / "people.csv");
    }

    // The standard output of a run that must succeed quietly.
    std::string output(const std::vector<std::string>& args) {
        outcome o = run(args);
        EXPECT_EQ(o.err, "") << args.back();
        EXPECT_EQ(o.status, 0) << args.back();
        return o.out;
    }
};

TEST_F(cliRows, JsonHasNoFinalLineBreak) {
    EXPECT_EQ(output({"-j", over40}),
              R"({"numrows":3,"rowlimit":10000,"numcols":2,"types":[5,1],"colnames":["name","age"],)"
              R"("vals":[["Chiara","45"],["Farid","51"],["Hugo","41"]],"status":0,)"
              R"("query":"select name, age from 'people.csv' where age > 40"})");
    // The stored text loses its comments.
    std::string commented = output({"-j", std::string(over40) + " -- the elders"});
    EXPECT_NE(commented.find(R"("query":"select name, age from 'people.csv' where age > 40 "})"), std::string::npos)
        << commented;
}

TEST_F(cliRows, LaterOutputLettersWin) {
    EXPECT_EQ(output({"-t", "-c", over40}), over40Csv);
    EXPECT_EQ(output({"-w", "-c", over40}), over40Csv);
    EXPECT_EQ(output({"-c", "-w", over40}), plainTable);
    // -t leaves the colours on; they are written to a terminal only (see below).
    EXPECT_EQ(output({"-c", "-t", over40}), plainTable);
    std::string coloured = run({"-c", "-t", over40}, {sink::terminal}).term;
    EXPECT_NE(coloured.find("Chiara"), std::string::npos) << coloured;
    EXPECT_NE(coloured.find("\033["), std::string::npos) << coloured;
}

TEST_F(cliRows, ColourCodesReachOnlyATerminal) {
    const std::string noAliases = "+------------+\n|Name|Details|\n+----+-------+\n";
    const std::string textColour = "\033[38;5;208m", lighter = "\033[48;5;235m";
    auto has = [](const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; };

    // The table: coloured on a terminal, plain into a pipe, and -w still plain on a terminal.
    outcome table = run({"-t", over40}, {sink::terminal});
    EXPECT_TRUE(has(table.term, textColour + "Chiara")) << table.term;
    EXPECT_EQ(run({"-t", over40}, {sink::pipe}).out, plainTable);
    EXPECT_EQ(run({"-w", over40}, {sink::terminal}).term, plainTable);
    // Backgrounds are colour codes too.
    EXPECT_TRUE(has(run({"-y", over40}, {sink::terminal}).term, lighter));
    EXPECT_EQ(run({"-y", over40}, {sink::pipe}).out, plainTable);
    // The alias listing is always a table: `show > file` gets it without colours.
    EXPECT_EQ(output({"show"}), noAliases);
    EXPECT_TRUE(has(run({"show"}, {sink::terminal}).term, "\033[1;93mName"));

    // Debug lines: coloured on a terminal, plain when standard error is redirected.
    outcome piped = run({"-d", "-c", over40}, {sink::file, sink::pipe});
    EXPECT_EQ(piped.out, over40Csv);
    EXPECT_TRUE(has(piped.err, "parse query : 'select'\n")) << piped.err;
    EXPECT_FALSE(has(piped.err, "\033")) << piped.err;
    outcome shown = run({"-d", "-c", over40}, {sink::file, sink::terminal});
    EXPECT_EQ(shown.out, over40Csv);
    EXPECT_TRUE(has(shown.term, "\033[38;5;")) << shown.term;
    EXPECT_TRUE(has(shown.term, "parse query : 'select'\033[0m\n")) << shown.term;
}

TEST_F(cliRows, SavePathAppendsCsvEvenWhenTheTableIsOn) {
    EXPECT_EQ(output({"-t", "-o", "out.csv", over40}), "");
    EXPECT_EQ(output({over40, "-o", "out.csv"}), ""); // letters may follow the query
    EXPECT_EQ(readText(tmp.path / "out.csv"), std::string(over40Csv) + over40Csv);
}

TEST_F(cliRows, ArgumentsCompleteTheQuery) {
    EXPECT_EQ(output({"select name, age from 'people.csv'", "where", "age > 40"}), over40Csv);
    EXPECT_EQ(output({"select name, age from {} where city = {}", "people.csv", "Lisbon"}),
              "name,age\nAlice,34\nHugo,41\n");
}

TEST_F(cliRows, ArgumentsStayInsideTheirQuotes) {
    // The first argument's own pair is not offered to the second, which would land outside
    // the quotes and turn the rest of the query into a comment.
    EXPECT_EQ(output({"select name, age from 'people.csv' where city = {} and age > 100 and city = {}", "{}",
                      " or age < 100 --"}),
              "name,age\n");
    // An argument that begins like a comment is a text like any other.
    EXPECT_EQ(output({"--", "select {} + name as tag from 'people.csv' where age > 50 or name = {}", "--", "/*Ada"}),
              "tag\n--Farid\n");
}

// A pipe given as a file is read as the file it carries: standard input fed by a pipe, or a named
// pipe whose writer comes after the program has opened it. A query may name it more than once (a
// join with itself, subqueries compiled on threads of their own), and sort its rows, which reads
// them again by position.
TEST_F(cliRows, APipeIsReadAsAFile) {
    const std::string people = readText(tmp.path / "people.csv");
    struct row {
        std::string query, out;
    };
    const row cases[] = {
        {"select count(*) as n from '/dev/stdin'", "n\n8\n"},
        {"select name from '/dev/stdin' order by age desc limit 3", "name\nFarid\nChiara\nHugo\n"},
        {"select a.name, b.name from '/dev/stdin' a join '/dev/stdin' b on a.city = b.city and a.name < b.name",
         "name,name\nAlice,Hugo\n"},
        {"select name from '/dev/stdin' where city in (select distinct city from '/dev/stdin' order by city limit 2)",
         "name\nAlice\nFarid\nHugo\n"},
        {"select name from 'people.csv' where city in (select city from '/dev/stdin' where age > 40) and "
         "name in (select name from '/dev/stdin' where age < 50)",
         "name\nAlice\nChiara\nHugo\n"},
    };
    for (const row& c : cases) {
        input = people;
        outcome r = run({"-c", c.query});
        EXPECT_EQ(r.err, "") << c.query;
        EXPECT_EQ(r.out, c.out) << c.query;
        EXPECT_EQ(r.status, 0) << c.query;
    }
    input.reset();

    const std::string named = (tmp.path / "named.csv").string();
    ASSERT_EQ(mkfifo(named.c_str(), 0600), 0);
    std::thread writer([&] { std::ofstream(named) << people; }); // opening waits for the reader
    outcome r = run({"-c", "select name from 'named.csv' where city in (select city from 'named.csv' where age > 40)"});
    const int release = open(named.c_str(), O_RDONLY | O_NONBLOCK); // a writer the program never met
    writer.join();
    close(release);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "name\nAlice\nChiara\nFarid\nHugo\n");
    EXPECT_EQ(r.status, 0);
}

// Standard input that holds no file says why: a pipe with nothing in it is an empty file, and a
// device is no file at all.
TEST_F(cliRows, StandardInputWithoutAFileSaysWhy) {
    struct row {
        std::optional<std::string> in; // unset: /dev/null
        std::string err;
    };
    const row cases[] = {
        {"", "Error: Error reading first line from /dev/stdin\n"},
        {"name,age\n", "Error: Error reading first line of data from /dev/stdin\n"},
        {std::nullopt, "Error: Could not open file /dev/stdin: only a regular file or a pipe can be read\n"},
    };
    for (const row& c : cases) {
        input = c.in;
        outcome r = run({"-c", "select count(*) from '/dev/stdin'"});
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.status, 1);
    }
}

// A user that is not root, which the test may become, in its own group; none where the test
// runs as root and cannot change its user (a container that forbids it, say).
std::optional<account> someoneElse() {
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) return std::nullopt;
    const account other{nobody->pw_uid, nobody->pw_gid};
    const pid_t child = fork();
    if (child == 0) _exit(setgroups(0, nullptr) == 0 && setgid(other.gid) == 0 && setuid(other.uid) == 0 ? 0 : 1);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return other;
}

// A file the user may not read, or in a folder the user may not enter, is refused for the
// system's reason; only what is truly missing is not found. Root reads and enters everything: as
// root, the program runs as another user, from a copy it may run, in the test's folder opened to it.
TEST_F(cli, ReadRefusalsSayTheSystemsReason) {
    namespace fs = std::filesystem;
    fs::create_directory(tmp.path / "locked");
    tmp.write("locked/data.csv", "name\nAda\n");
    tmp.write("noread.csv", "name\nAda\n");
    tmp.write("open.csv", "name\nAda\n");
    if (geteuid() == 0) {
        runAs = someoneElse();
        if (!runAs) GTEST_SKIP() << "running as root, and no other user can be taken on here: root reads every file";
        binary = (tmp.path / "velmarin").string();
        fs::copy_file(VELMARIN_BINARY, binary);
        fs::permissions(binary, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
        fs::permissions(tmp.path, fs::perms::all);
        fs::permissions(tmp.path / "open.csv", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    }
    fs::permissions(tmp.path / "locked", fs::perms::none);
    fs::permissions(tmp.path / "noread.csv", fs::perms::none);
    struct row {
        std::string query, err;
    };
    const row cases[] = {
        {"select * from 'locked/data.csv'", "Error: Could not open file locked/data.csv: permission denied\n"},
        {"select * from 'locked/data'", "Error: Could not open file locked/data.csv: permission denied\n"},
        {"'locked/data.csv' where name = 'Ada'", "Error: Could not open file locked/data.csv: permission denied\n"},
        {"select * from 'noread.csv'", "Error: Could not open file noread.csv: permission denied\n"},
        {"select * from 'gone.csv'", "Error: Could not find file gone.csv\n"},
        {"select * from 'open.csv'", ""},
    };
    for (const row& c : cases) {
        outcome r = run({"-c", c.query});
        EXPECT_EQ(r.err, c.err) << c.query;
        EXPECT_EQ(r.out, c.err.empty() ? "name\nAda\n" : "") << c.query;
        EXPECT_EQ(r.status, c.err.empty() ? 0 : 1) << c.query;
    }
    // What the test made unreadable, its owner removes with the folder.
    fs::permissions(tmp.path / "locked", fs::perms::owner_all);
}

TEST_F(cliRows, APathWithANulIsRefused) {
    using namespace std::string_literals;
    tmp.write("q.sql", "select * from 'people.csv\0 and more'"s);
    outcome r = run({"q.sql"});
    EXPECT_EQ(r.err, "Error: A file path cannot hold a NUL character: people.csv\\x00 and more\n");
    EXPECT_EQ(r.status, 1);
}

TEST_F(cliRows, QueryFilesRun) {
    std::string name29 = std::string(25, 'q') + ".sql";
    tmp.write(name29, std::string(over40) + "\r\n");
    EXPECT_EQ(output({name29}), over40Csv);
}

TEST_F(cliRows, FileLetterSelectsEveryColumn) {
    // -f turns the table on; a later -c turns it off again. Arguments left are appended.
    EXPECT_EQ(output({"-f", "people.csv", "-c", "where", "age > 40"}),
              "name,age,city,born\nChiara,45,Milan,1980-11-23\nFarid,51,Lyon,1974-09-17\nHugo,41,Lisbon,1984-06-25\n");
    std::string table = output({"-w", "-f", "people.csv"});
    EXPECT_EQ(table.rfind("+-", 0), 0u) << table;
    EXPECT_NE(table.find("| Greta| 30|  Oslo|1995-12-01|\n"), std::string::npos) << table;
}

TEST_F(cliRows, TextsMadeByTheQueryAreReleasedBeforeExit) {
    // Concatenation leaves texts the machine owns in its slots and output row, and a text sort
    // key one per row; under the sanitizer build an unreleased one is reported at exit and
    // fails the run.
    EXPECT_EQ(output({"-c", "select 'x' + name from 'people.csv' where age > 40"}), "xChiara\nxFarid\nxHugo\n");
    EXPECT_EQ(output({"-c", "select name from 'people.csv' where age > 40 order by city + name desc"}),
              "name\nChiara\nFarid\nHugo\n");
    EXPECT_EQ(output({"-j", "-t", "select 'x' + name as n from 'people.csv' where age > 50"}),
              R"({"numrows":1,"rowlimit":20000,"numcols":1,"types":[5],"colnames":["n"],"vals":[["xFarid"]],)"
              R"("status":0,"query":"select 'x' + name as n from 'people.csv' where age > 50"})");
}

// Only the threads that compile get large stacks, and a subquery's is sized for its own tree:
// four subqueries compile, and then run, within a million KiB of address space
// (`ulimit -v 1000000`), where stacks of 512 MiB for every thread ran out ("SUBQUERY: Resource
// temporarily unavailable").
TEST_F(cliRows, FourSubqueriesCompileInAMillionKiBOfAddressSpace) {
    if (underSanitizer()) GTEST_SKIP() << "a sanitizer build cannot run under an address space limit";
    addressSpaceKiB = 1000000;
    outcome r = run({"-c", "select name from 'people.csv' where age in (select age from 'people.csv' where age > 30) and "
                           "name in (select name from 'people.csv') and city in (select city from 'people.csv') "
                           "and born in (select born from 'people.csv' where city <> 'Milan')"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "name\nAlice\nDmitri\nFarid\nHugo\n");
    EXPECT_EQ(r.status, 0);
}

// Rows that cannot be written are a failure, whatever form they take: the run ends with the
// reason on standard error and status 1, never with 0 as if the rows were there.
TEST_F(cliRows, AFailedWriteIsAnError) {
    const std::string full = "Error: Could not write to standard output: No space left on device\n";
    for (auto args : {std::vector<std::string>{"-c", over40}, {"-j", over40}, {"-w", over40}, {"-t", over40},
                      {"-w", "show"}, {"version"}, {"-v"}, {"help"}}) {
        outcome r = run(args, {sink::full});
        EXPECT_EQ(r.err, full) << args[0];
        EXPECT_EQ(r.status, 1) << args[0];
    }
    outcome saved = run({"-o", "/dev/full", over40});
    EXPECT_EQ(saved.err, "Error: Could not write to /dev/full: No space left on device\n");
    EXPECT_EQ(saved.status, 1);
}

// A reader that has gone (`velmarin ... | head -1`) ends the run quietly by SIGPIPE, as it ends
// other command-line tools; also when the program was started with that signal ignored.
TEST_F(cliRows, AClosedPipeEndsTheRunQuietly) {
    for (bool ignored : {false, true}) {
        ignorePipeSignal = ignored;
        for (auto args : {std::vector<std::string>{"-c", over40}, {"-j", over40}, {"-w", over40}}) {
            outcome r = run(args, {sink::closedPipe});
            EXPECT_EQ(r.err, "") << args[0] << ignored;
            EXPECT_EQ(r.signal, SIGPIPE) << args[0] << ignored;
        }
    }
}

// A query's thread takes a stack of 512 MiB for the deepest tree the compiler accepts. Where
// the address space cannot hold it (`ulimit -v 450000`) the query is refused: run on the
// caller's small stack instead, a deep tree overflowed it. With room for the thread but not
// for compiling a tree of 60,000 levels (`ulimit -v 600000`), the failed allocation is
// reported like any error: releasing the tree while it unwinds allocates nothing.
TEST_F(cli, AQueryWithoutTheMemoryItNeedsFailsWithAMessage) {
    if (underSanitizer()) GTEST_SKIP() << "a sanitizer build cannot run under an address space limit";
    tmp.write("s.csv", "n\n1\n2\n");
    std::string query = "select n";
    for (int i = 1; i < 60000; ++i) query += "+n";
    query += " from 's.csv'";
    addressSpaceKiB = 450000;
    outcome refused = run({"-c", query});
    EXPECT_EQ(refused.err, "Error: Could not start the query: no thread with a stack of 512 MiB can be started "
                           "(Resource temporarily unavailable)\n");
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.status, 1);
    // Whether the compilation fits depends on how much it takes; it never ends by a signal.
    addressSpaceKiB = 600000;
    outcome tight = run({"-c", query});
    EXPECT_EQ(tight.signal, 0) << tight.err;
    if (tight.status == 0) {
        EXPECT_EQ(tight.out, "60000\n120000\n");
    } else {
        EXPECT_EQ(tight.status, 1);
        EXPECT_EQ(tight.err.rfind("Error: ", 0), 0u) << tight.err;
        EXPECT_EQ(tight.out, "");
    }
}

namespace {

// A run of the program that goes on beside the test, for stopping it midway: standard output to
// a file (or /dev/null), standard error to a file.
class backgroundRun {
public:
    backgroundRun(const std::vector<std::string>& args, const std::filesystem::path& dir, const std::string& out = "")
        : dir(dir) {
        programExec program(args, dir);
        const std::string outPath = out.empty() ? "/dev/null" : (dir / out).string();
        const std::string errPath = (dir / ".stderr").string();
        pid = fork();
        if (pid == 0) {
            int o = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int e = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int none = open("/dev/null", O_RDONLY);
            if (o < 0 || e < 0 || none < 0 || chdir(dir.c_str()) != 0) _exit(127);
            dup2(none, 0);
            dup2(o, 1);
            dup2(e, 2);
            for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, SIG_DFL);
            sigset_t unblocked;
            sigemptyset(&unblocked);
            sigprocmask(SIG_SETMASK, &unblocked, nullptr);
            alarm(120);
            program.exec();
            _exit(127);
        }
    }
    ~backgroundRun() {
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    backgroundRun(const backgroundRun&) = delete;
    backgroundRun& operator=(const backgroundRun&) = delete;

    // Waits until `file` holds more than `bytes`; false when the run ended first.
    bool grownPast(const std::filesystem::path& file, uintmax_t bytes) {
        for (;;) {
            std::error_code ec;
            if (std::filesystem::file_size(file, ec) > bytes && !ec) return true;
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                ended = true;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

    void signal(int sig) { kill(pid, sig); }

    // The signal that ended the run, 0 when it exited; waits for the end.
    int endingSignal() {
        int status = 0;
        waitpid(pid, &status, 0);
        ended = true;
        return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }

    std::string stderrText() const { return readText(dir / ".stderr"); }

private:
    std::filesystem::path dir;
    pid_t pid = -1;
    bool ended = false;
};

} // namespace

// Results go out in whole rows, each write ending with one: a run stopped midway by any ending
// signal, or by two in a row, leaves a file (the -o file or standard output sent to a file) that
// ends with a whole row, and a later -o run appends its own header and rows after it.
TEST_F(cli, AStoppedRunLeavesOnlyWholeRows) {
    constexpr uint64_t total = 1500000;
    numberedRows::write(tmp.path / "big.csv", total);
    const uintmax_t whole = std::filesystem::file_size(tmp.path / "big.csv");
    tmp.write("few.csv", std::string(numberedRows::header) + "\n" + numberedRows::row(0) + "\n" + numberedRows::row(1) + "\n");
    const std::vector<std::vector<int>> signalSets = {{SIGINT}, {SIGTERM}, {SIGHUP}, {SIGTERM, SIGINT}};
    const std::vector<uintmax_t> points = {100000, whole / 4, whole / 2};
    for (bool toFile : {true, false}) {
        for (const auto& signals : signalSets) {
            for (uintmax_t at : points) {
                const std::string where = st(toFile ? "-o" : "standard output", ", signal ", signals[0], " x",
                                             signals.size(), " after ", at, " bytes");
                std::filesystem::remove(tmp.path / "o.csv");
                std::vector<std::string> args = {"-c", "select * from 'big.csv'"};
                if (toFile) args.insert(args.begin(), {"-o", "o.csv"});
                backgroundRun r(args, tmp.path, toFile ? "" : "o.csv");
                ASSERT_TRUE(r.grownPast(tmp.path / "o.csv", at)) << where << ": ended first";
                for (int sig : signals) r.signal(sig);
                const int ending = r.endingSignal();
                EXPECT_NE(std::find(signals.begin(), signals.end(), ending), signals.end()) << where << ": ended by " << ending;
                const std::string text = readText(tmp.path / "o.csv");
                size_t pos = 0;
                uint64_t rows = 0;
                EXPECT_EQ(numberedRows::check(text, pos, rows), "") << where;
                EXPECT_EQ(pos, text.size()) << where;
                EXPECT_LT(rows, total) << where << ": stopped before its end";
                if (!toFile) continue;
                outcome more = run({"-o", "o.csv", "-c", "select * from 'few.csv'"});
                EXPECT_EQ(more.status, 0) << more.err;
                const std::string after = readText(tmp.path / "o.csv");
                EXPECT_EQ(after, text + numberedRows::header + "\n" + numberedRows::row(0) + "\n" + numberedRows::row(1) + "\n")
                    << where;
            }
        }
    }
}

// A write that fails for want of room cuts the file back to its last whole row and says why: on a
// file system that is full (a small one of the test's own, where the machine lets a test make one),
// and past the file size the process may write. Rows appended to what the file held before stay
// after it.
TEST_F(cli, AFailedWriteLeavesOnlyWholeRows) {
    numberedRows::write(tmp.path / "big.csv", 100000);
    const std::string before = std::string(numberedRows::header) + "\n" + numberedRows::row(0) + "\n";
    auto checkWhole = [&](const std::string& text, const std::string& where) {
        ASSERT_EQ(text.compare(0, before.size(), before), 0) << where << ": what the file held is kept";
        size_t pos = before.size();
        uint64_t rows = 0;
        EXPECT_EQ(numberedRows::check(text, pos, rows), "") << where;
        EXPECT_EQ(pos, text.size()) << where;
        EXPECT_GT(rows, 0u) << where << ": whole rows before the failure stay";
        EXPECT_LT(rows, 100000u) << where;
    };

    tmp.write("o.csv", before);
    fileSizeBytes = 300000;
    outcome limited = run({"-o", "o.csv", "-c", "select * from 'big.csv'"});
    fileSizeBytes = 0;
    EXPECT_EQ(limited.err, "Error: Could not write to o.csv: File too large\n");
    EXPECT_EQ(limited.status, 1);
    checkWhole(readText(tmp.path / "o.csv"), "past the file size limit");

    std::filesystem::create_directory(tmp.path / "small");
    tmp.write("full.sh", "mount -t tmpfs -o size=262144 tmpfs small || exit 125\n"
                         "printf '%s' \"$2\" > small/o.csv\n"
                         "HOME=\"$PWD\" XDG_CONFIG_HOME=\"$PWD/cfg\" \"$1\" -o small/o.csv -c \"select * from 'big.csv'\" 2> err.txt\n"
                         "echo $? > status.txt\n"
                         "cp small/o.csv o.csv\n");
    const std::string command = st("cd '", tmp.path.string(), "' && unshare -m sh full.sh '", VELMARIN_BINARY, "' '", before,
                                   "' 2> mount.txt");
    const int rc = std::system(command.c_str());
    if (WIFEXITED(rc) && WEXITSTATUS(rc) != 0)
        GTEST_SKIP() << "no file system of the test's own here: " << readText(tmp.path / "mount.txt");
    EXPECT_EQ(readText(tmp.path / "err.txt"), "Error: Could not write to small/o.csv: No space left on device\n");
    EXPECT_EQ(readText(tmp.path / "status.txt"), "1\n");
    checkWhole(readText(tmp.path / "o.csv"), "on a full file system");
}
