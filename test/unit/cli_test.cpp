// Runs the built program as a process: its output, error text and exit status.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>

#include "app/cmdline.h"
#include "cfgfiles.h"
#include "front/utils.h"
#include "tempfiles.h"

extern char** environ;

namespace {

struct outcome {
    std::string out;  // standard output
    std::string err;  // standard error
    int status = -1;  // exit status, or -1 when the process did not exit normally
};

// Each test has its own folder: the program runs inside it, with its configuration folder in
// it (XDG_CONFIG_HOME and HOME point there).
class cli : public testing::Test {
protected:
    std::filesystem::path configFile() const { return tmp.path / "cfg" / "velmarin" / "config.txt"; }

    outcome run(const std::vector<std::string>& args) {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            if (std::strncmp(*e, "XDG_CONFIG_HOME=", 16) != 0 && std::strncmp(*e, "HOME=", 5) != 0)
                env.emplace_back(*e);
        }
        env.push_back("XDG_CONFIG_HOME=" + (tmp.path / "cfg").string());
        env.push_back("HOME=" + tmp.path.string());
        std::vector<std::string> argvText{VELMARIN_BINARY};
        argvText.insert(argvText.end(), args.begin(), args.end());
        std::vector<char*> argv, envp;
        for (std::string& a : argvText) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);

        std::string outPath = (tmp.path / ".stdout").string(), errPath = (tmp.path / ".stderr").string();
        pid_t pid = fork();
        if (pid == 0) {
            int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int none = open("/dev/null", O_RDONLY);
            if (out < 0 || err < 0 || none < 0 || chdir(tmp.path.c_str()) != 0) _exit(127);
            dup2(none, 0);
            dup2(out, 1);
            dup2(err, 2);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        int wstatus = 0;
        waitpid(pid, &wstatus, 0);
        outcome r;
        r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
        r.out = readText(outPath);
        r.err = readText(errPath);
        return r;
    }

    tempDir tmp;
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

TEST_F(cli, NoArgumentAsksForTheService) {
    outcome r = run({"-x"});
    EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << r.err;
    EXPECT_EQ(r.status, 1);
}

// ---- Queries that read rows from a sample file.

namespace {

const char* const over40 = "select name, age from 'people.csv' where age > 40";
const char* const over40Csv = "name,age\nChiara,45\nFarid,51\nHugo,41\n";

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
    const std::string plainTable = "+----------+\n"
                                   "|  name|age|\n"
                                   "+------+---+\n"
                                   "|Chiara| 45|\n"
                                   "| Farid| 51|\n"
                                   "|  Hugo| 41|\n";
    EXPECT_EQ(output({"-t", "-c", over40}), over40Csv);
    EXPECT_EQ(output({"-w", "-c", over40}), over40Csv);
    EXPECT_EQ(output({"-c", "-w", over40}), plainTable);
    // -t leaves the colours on.
    std::string coloured = output({"-c", "-t", over40});
    EXPECT_NE(coloured, plainTable);
    EXPECT_NE(coloured.find("Chiara"), std::string::npos) << coloured;
    EXPECT_NE(coloured.find("\033["), std::string::npos) << coloured;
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
    // Concatenation leaves texts the machine owns in its slots and output row; under the
    // sanitizer build an unreleased one is reported at exit and fails the run.
    EXPECT_EQ(output({"-c", "select 'x' + name from 'people.csv' where age > 40"}), "xChiara\nxFarid\nxHugo\n");
    EXPECT_EQ(output({"-j", "-t", "select 'x' + name as n from 'people.csv' where age > 50"}),
              R"({"numrows":1,"rowlimit":20000,"numcols":1,"types":[5],"colnames":["n"],"vals":[["xFarid"]],)"
              R"("status":0,"query":"select 'x' + name as n from 'people.csv' where age > 50"})");
}
