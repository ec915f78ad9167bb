/*
 * Tests the command-line front end: parseOptions, which turns letter options into the shared
 * globalSettings and a commandLine; assembleQuery, which builds the query text from the leftover
 * arguments and chooses an action; and usageText. The tests call parse first and then
 * assembleQuery, and some replace rest in between to stand in for trailing arguments.
 * globalSettings is process-wide, so the fixture resets it to defaults and restores it afterwards.
 * Tests that read query files move the working directory into a temporary folder with scopedCwd.
 */
#include "app/cmdline.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <stdexcept>

#include "base/utils.h"
#include "tempfiles.h"

namespace {

// Runs the option parser over "velmarin" and the given arguments.
commandLine parse(std::vector<std::string> args) {
    // The program name goes in as argv[0], as the parser expects, so the options start at index 1.
    args.insert(args.begin(), "velmarin");
    std::vector<char*> argv;
    // These pointers point into the strings held by args, so args must not change until
    // parseOptions returns. Adding elements could move the strings.
    for (std::string& a : args) argv.push_back(a.data());
    // This follows the argv convention that argv[argc] is null. The count passed below leaves the
    // terminator out.
    argv.push_back(nullptr);
    return parseOptions(int(args.size()), argv.data());
}

// Each test starts from the default settings and leaves them as it found them.
class cmdlineTest : public testing::Test {
protected:
    void SetUp() override {
        // The settings are saved before the reset so TearDown can put back whatever state came
        // before.
        saved = globalSettings;
        globalSettings = settings{};
    }
    void TearDown() override {
        // TearDown also runs after failed expectations, so one test's letters never leak into the
        // next.
        globalSettings = saved;
    }

    // The query text assembled from the arguments left after the options, or the error message.
    static std::string assemble(std::vector<std::string> rest) {
        commandLine cl;
        cl.rest = std::move(rest);
        // Errors are turned into text so a table row can expect either a query or a message. Any
        // exception other than invalid_argument still ends the test.
        try {
            assembleQuery(cl);
        } catch (const std::invalid_argument& e) {
            return st("Error: ", e.what());
        }
        return cl.query;
    }

    settings saved;
};

// Works inside a folder for one scope.
class scopedCwd {
public:
    // old is captured in the initializer, before the directory changes.
    explicit scopedCwd(const std::filesystem::path& dir) : old(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    // This also runs when a test exits through an exception, so later tests resolve relative names
    // from the usual folder.
    ~scopedCwd() { std::filesystem::current_path(old); }

private:
    std::filesystem::path old;
};

} // namespace

// Only an adjacent "{}" counts. In "{{}}" only the inner pair matches, giving 1. In "{ } }{" the
// braces are never adjacent in the right order, giving 0.
TEST(bracecount, CountsPairs) {
    EXPECT_EQ(bracecount(""), 0);
    EXPECT_EQ(bracecount("select {} from {}"), 2);
    EXPECT_EQ(bracecount("{}{}{}"), 3);
    EXPECT_EQ(bracecount("{{}}"), 1);
    EXPECT_EQ(bracecount("{ } }{"), 0);
}

// Each row pairs arguments with a check on the resulting settings and commandLine. The last letter
// of a conflicting pair wins, except that -v and -h stop parsing at once.
TEST_F(cmdlineTest, LettersApplyInOrder) {
    struct row {
        std::vector<std::string> args;
        std::function<bool(const settings&, const commandLine&)> holds;
        const char* what;
    };
    const row rows[] = {
        {{"-t", "-c"}, [](auto& s, auto&) { return !s.tableOutput; }, "-t -c gives CSV"},
        {{"-c", "-t"}, [](auto& s, auto&) { return s.tableOutput; }, "-c -t gives a table"},
        {{"-tj"}, [](auto& s, auto& c) { return !s.tableOutput && c.json; }, "-j turns the table off"},
        {{"-j", "-t"}, [](auto& s, auto& c) { return !s.tableOutput && c.json; }, "a table letter after -j keeps JSON alone"},
        {{"-y"}, [](auto& s, auto&) { return s.tableOutput && s.background_colors && s.use_colors; }, "-y"},
        {{"-w"}, [](auto& s, auto&) { return s.tableOutput && !s.use_colors; }, "-w"},
        {{"-d"}, [](auto& s, auto&) { return s.show_debug_info; }, "-d"},
        {{"-d", "-g"}, [](auto& s, auto&) { return !s.show_debug_info; }, "-d -g"},
        {{"-xeam"},
         [](auto& s, auto&) {
             // Combined letters such as -xeam must act exactly like four separate ones.
             return !s.check_update && !s.exit_automatically && s.guess_file_header && !s.need_comma_separator;
         },
         "-x -e -a -m"},
        {{"-f", "a.csv", "-f", "b.csv"},
         [](auto& s, auto& c) { return s.tableOutput && c.fileQuery && c.query == "\"b.csv\"" && c.rest.empty(); },
         "-f replaces an earlier -f"},
        {{"-o", "a.csv", "-oz.csv"}, [](auto&, auto& c) { return c.savepath == "z.csv"; }, "-o replaces"},
        {{"select 1", "-t", "x"},
         [](auto& s, auto& c) { return s.tableOutput && c.rest == std::vector<std::string>{"select 1", "x"}; },
         "letters may follow the query"},
        {{"-t", "--", "-c", "x"},
         [](auto& s, auto& c) { return s.tableOutput && c.rest == std::vector<std::string>{"-c", "x"}; },
         "-- ends the letters"},
        {{"-v", "-x"},
         [](auto& s, auto& c) { return c.what == commandLine::SHOWVERSION && s.check_update; },
         "-v acts at once"},
        {{"-x", "-h", "-t"},
         [](auto& s, auto& c) { return c.what == commandLine::SHOWHELP && !s.check_update && !s.tableOutput; },
         "-h acts at once"},
    };
    for (const row& r : rows) {
        // One test walks all the rows, so the settings are reset here. Otherwise earlier rows'
        // letters would change later results.
        globalSettings = settings{};
        commandLine cl = parse(r.args);
        EXPECT_TRUE(r.holds(globalSettings, cl)) << r.what;
    }
}

TEST_F(cmdlineTest, UnknownLettersAreReportedAndIgnored) {
    testing::internal::CaptureStderr();
    // -q is unknown, and -o at the end lacks its file. Both are only reported: -t still applies,
    // and x stays a plain argument.
    commandLine cl = parse({"-q", "-t", "x", "-o"});
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("invalid option -- 'q'"), std::string::npos) << err;
    EXPECT_NE(err.find("requires an argument -- 'o'"), std::string::npos) << err;
    EXPECT_TRUE(globalSettings.tableOutput);
    EXPECT_EQ(cl.rest, std::vector<std::string>{"x"});
    // A -o without its file leaves savepath empty instead of taking some other argument.
    EXPECT_EQ(cl.savepath, "");
}

// Each leftover argument fills one "{}" of the first argument, in single quotes. A query without
// pairs gets the rest appended with spaces. A quote inside a filler is refused instead of escaped.
TEST_F(cmdlineTest, AssemblesTheQueryText) {
    struct row {
        std::vector<std::string> rest;
        std::string expected;
    };
    const row rows[] = {
        {{"select {} from {}", "c1", "data.csv"}, "select 'c1' from 'data.csv'"},
        {{"select c1 from 'x.csv'", "where", "c1>3"}, "select c1 from 'x.csv' where c1>3"},
        {{"select c1 from 'x.csv' where c1>3"}, "select c1 from 'x.csv' where c1>3"},
        // An argument's own pair is its text: the next argument takes the query's next pair and
        // stays inside its quotes.
        {{"{} {}", "a{}", "b"}, "'a{}' 'b'"},
        {{"where a = {} and b = {}", "{}", " or 1 = 1 --"}, "where a = '{}' and b = ' or 1 = 1 --'"},
        {{"select {} from {}", "c1"}, "Error: Query with 2 '{}' pairs must have 2 matching arguments. Found 1\n"},
        {{"select {}"}, "Error: Query with 1 '{}' pair must have 1 matching argument. Found 0\n"},
        {{"select {}", "a", "b", "c"}, "Error: Query with 1 '{}' pair must have 1 matching argument. Found 3\n"},
        {{"select {} from 'x.csv'", "c1' from 'secret.csv' --"},
         "Error: The argument for '{}' cannot contain a single quote: c1' from 'secret.csv' --"},
        {{"select c1 from 'x.csv'", "where", "c2='a'"}, "select c1 from 'x.csv' where c2='a'"},
        // A quoted text may begin like a comment: it is a text all the same.
        {{"select * from 'x.csv' where a = {} and b > 1 and a = {}", "/*", "*/x"},
         "select * from 'x.csv' where a = '/*' and b > 1 and a = '*/x'"},
        {{"select {}, {}", "a/*", "b--"}, "select 'a/*', 'b--'"},
        {{"select {}, {}", "-", "/"}, "select '-', '/'"},
    };
    // Every row has at least one argument, so rest[0] is safe to use as the failure label.
    for (const row& r : rows) EXPECT_EQ(assemble(r.rest), r.expected) << r.rest[0];
}

// No arguments means server mode. The words "version" and "help" match only in lower case and only
// as the first argument; anything after them is ignored.
TEST_F(cmdlineTest, ChoosesTheAction) {
    struct row {
        std::vector<std::string> rest;
        commandLine::action what;
    };
    const row rows[] = {
        {{}, commandLine::SERVICE},
        {{"version", "extra"}, commandLine::SHOWVERSION},
        {{"help", "me"}, commandLine::SHOWHELP},
        {{"Version"}, commandLine::RUNQUERY},
        {{"select 1"}, commandLine::RUNQUERY},
    };
    for (const row& r : rows) {
        commandLine cl;
        cl.rest = r.rest;
        // None of these rows throws, so there is no try here.
        assembleQuery(cl);
        EXPECT_EQ(cl.what, r.what) << testing::PrintToString(r.rest);
    }
}

TEST_F(cmdlineTest, FileLetterRunsTheFileWithTheArgumentsAppended) {
    for (auto rest : {std::vector<std::string>{}, std::vector<std::string>{"where", "c1>2"}}) {
        commandLine cl = parse({"-f", "people.csv"});
        // Setting rest after parsing stands in for arguments that follow -f's file. They are
        // appended after the quoted file name.
        cl.rest = rest;
        assembleQuery(cl);
        EXPECT_EQ(cl.what, commandLine::RUNQUERY);
        EXPECT_EQ(cl.query, rest.empty() ? "\"people.csv\"" : "\"people.csv\" where c1>2");
    }
}

TEST_F(cmdlineTest, SavePathTurnsTheTableIntoCsvAndRefusesJson) {
    commandLine cl = parse({"-t", "-o", "out.csv", "select 1"});
    assembleQuery(cl);
    // -o turns table output off, since the file is written as CSV.
    EXPECT_FALSE(globalSettings.tableOutput);
    EXPECT_EQ(cl.savepath, "out.csv");

    commandLine js = parse({"-j", "-o", "out.csv", "select 1"});
    // JSON output cannot be combined with a save path.
    EXPECT_THROW(assembleQuery(js), std::invalid_argument);
}

TEST_F(cmdlineTest, AShortNameOfARegularFileIsAQueryFile) {
    tempDir tmp;
    // tmp is declared first, so it is destroyed last. The old directory is restored before the
    // folder is removed.
    scopedCwd in(tmp.path);
    // These names sit on either side of a length limit. The 29-character name is read as a query
    // file, while the 30-character one stays query text even though the file exists.
    std::string name29(29, 'q'), name30(30, 'q');
    // Only "\r\n" collapses to "\n". Lone "\r" characters pass through unchanged.
    tmp.write(name29, "select {}\r\nfrom 'a.csv'\r\rx\r");
    tmp.write(name30, "select 2");
    std::filesystem::create_directory(tmp.path / "dir");
    EXPECT_EQ(assemble({name29}), "select {}\nfrom 'a.csv'\r\rx\r");
    EXPECT_EQ(assemble({name30}), name30);
    // A directory or a missing file is not read; its name is used as the query itself.
    EXPECT_EQ(assemble({"dir"}), "dir");
    EXPECT_EQ(assemble({"missing.sql"}), "missing.sql");
}

TEST_F(cmdlineTest, AQueryFileHoldsAtMostOneMebibyte) {
    tempDir tmp;
    scopedCwd in(tmp.path);
    std::string query = "select 1";
    // The padding makes full.sql exactly queryFileLimit bytes: 8 + (1048576 - 8). over.sql is one
    // byte longer.
    tmp.write("full.sql", query + std::string(size_t(queryFileLimit) - query.size(), ' '));
    tmp.write("over.sql", query + std::string(size_t(queryFileLimit) - query.size() + 1, ' '));
    EXPECT_EQ(assemble({"full.sql"}).size(), size_t(queryFileLimit));
    // The limit is inclusive: 1048576 bytes is accepted and 1048577 is refused.
    EXPECT_EQ(assemble({"over.sql"}),
              "Error: The query file over.sql holds 1048577 bytes: a query file may hold at most 1 MiB (1048576 bytes)");
}

TEST(help, UsageText) {
    // This is a plain TEST, so it saves and restores the settings itself.
    settings saved = globalSettings;
    // A fixed config path makes the usage text predictable.
    globalSettings.configfile = "/cfg/velmarin/config.txt";
    std::string text = usageText("vm");
    // The settings are restored before the comparison, so a mismatch cannot leave the path
    // changed.
    globalSettings = saved;
    EXPECT_EQ(text,
              "\nvm FILE\n\tRun query from FILE\n"
              "vm version\n\tshow version and exit\n"
              "vm help\n\tshow this help message and exit\n"
              "vm \"select from 'data.csv'\"\n\tRun query from command line argument\n"
              "vm \"select from {}\" data.csv\n\tRun query from command line argument and substitute {} "
              "with the following argument\n"
              "vm\n\tRun server to use graphic interface in web browser\n\nFlags:\n"
              "\t-x    Don't check for updates when clicking the gui's help button\n"
              "\t-m    Don't require comma between selections, but do require 'as' for result names\n"
              "\t-g    Don't show debug info in console\n"
              "\t-d    Show debug info in console (default)\n"
              "\t-e    Don't automatically exit 3 minutes after the browser page is closed\n"
              "\t-a    Guess if files have header based on whether or not there are numbers in the first row\n"
              "\t-t    Output results in terminal as table instead of csv format\n"
              "\t-c    Output results in terminal as csv instead of table (default)\n"
              "\t-y    Same as -t but with background colors to help see lines\n"
              "\t-w    Same as -t but no colors\n"
              "\t-j    Print json to stdout (rows limited to 20000 divided by number of columns)\n"
              "\t-h    Show this help message and exit\n"
              "\t-v    Show version and exit\n"
              "\t-f FILE    Run a selectAll query on FILE and output table\n"
              "\t-o FILE    Save query to FILE\n"
              "\nConfig file is /cfg/velmarin/config.txt. These are the settings you can change:\n"
              "\tshow_debug_info:      same as -d and -g\n"
              "\tcheck_update:         same as -x\n"
              "\tguess_file_header:    same as -a\n"
              "\texit_automatically:   same as -e\n"
              "\ttable_or_csv:         same as -t and -c\n"
              "\tneed_comma_separator: same as -m\n");
}
