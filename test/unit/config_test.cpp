/*
 * Tests loadconfig, which reads the configuration file, creates its folder and rewrites the file
 * at the current version. The fixture points the configuration folder into a fresh temporary
 * folder and restores the process-wide settings afterwards. The tests cover how versions compare,
 * how values are parsed, and the single warning given when the folder or file cannot be used. The
 * CFG helpers that read pairs and write lines are tested on their own at the end.
 */
#include "app/config.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <sstream>

#include "base/utils.h"
#include "cfgfiles.h"
#include "tempfiles.h"

namespace {

// Each test starts from the default settings with its configuration folder in a fresh
// temporary folder, and leaves the process-wide settings as it found them.
class loadconfigTest : public testing::Test {
protected:
    void SetUp() override {
        // The copy is taken before the reset, so TearDown can restore what the previous test saw.
        saved = globalSettings;
        globalSettings = settings{};
        // The folder lies two levels below the temporary one and does not exist yet, so loadconfig
        // has to create it.
        useFolder(tmp.path / "cfg" / "velmarin");
    }
    void TearDown() override { globalSettings = saved; }

    void useFolder(const std::filesystem::path& dir) {
        globalSettings.configdir = dir;
        globalSettings.configfile = dir / "config.txt";
    }
    void writeConfig(const std::string& text) {
        std::filesystem::create_directories(globalSettings.configdir);
        // Binary mode writes the text byte for byte, so the \r in one test reaches the parser.
        std::ofstream(globalSettings.configfile, std::ios::binary) << text;
    }
    std::string configText() { return readText(globalSettings.configfile); }

    // loadconfig's output on standard error.
    std::string load() {
        testing::internal::CaptureStderr();
        loadconfig();
        return testing::internal::GetCapturedStderr();
    }

    tempDir tmp;
    settings saved;
};

} // namespace

TEST_F(loadconfigTest, WritesTheDefaultsIntoANewFolder) {
    EXPECT_EQ(load(), "");
    EXPECT_EQ(configText(), freshConfig);
    EXPECT_FALSE(globalSettings.tableOutput);
    EXPECT_TRUE(globalSettings.check_update);
}

// An older version rewrites the file at 1.60, with every known key in a fixed order. The comment
// and the unknown colour key are dropped, but the table and check_update values survive.
TEST_F(loadconfigTest, RewritesAnOlderFileKeepingItsValues) {
    writeConfig("# my settings\n"
                "version=1.50\n"
                "table_or_csv=table\n"
                "check_update=false\n"
                "colour=blue\n");
    EXPECT_EQ(load(), "");
    EXPECT_EQ(configText(),
              "version=1.60\n"
              "show_debug_info=false\n"
              "check_update=false\n"
              "guess_file_header=false\n"
              "exit_automatically=true\n"
              "table_or_csv=table\n"
              "need_comma_separator=true\n");
    EXPECT_TRUE(globalSettings.tableOutput);
    EXPECT_FALSE(globalSettings.check_update);
}

// The version is compared as text, and the file is rewritten only below "1.60". "1.600" and "1.61"
// sort after it, while "1.6" (a shorter prefix), "1.100" ('1' < '6') and "" sort before it.
TEST_F(loadconfigTest, VersionsCompareAsTexts) {
    struct row {
        const char* version;
        bool rewritten;
    };
    const row rows[] = {
        {"1.60", false}, {"2.0", false}, {"1.61", false}, {"1.600", false},
        {"1.50", true},  {"1.6", true},  {"1.100", true}, {"", true},
    };
    for (const row& r : rows) {
        globalSettings = settings{};
        useFolder(tmp.path / "cfg" / "velmarin");
        std::string text = st("# keep me\nversion=", r.version, "\nguess_file_header=true\n");
        writeConfig(text);
        load();
        // A rewrite would drop the "# keep me" line, so unchanged text means the file was left
        // alone. Either way the header value is read.
        EXPECT_EQ(configText() != text, r.rewritten) << r.version;
        EXPECT_TRUE(globalSettings.guess_file_header) << r.version;
    }
}

TEST_F(loadconfigTest, AFileWithoutVersionIsRewritten) {
    writeConfig("# no version\ncheck_update=true\n");
    load();
    // check_update=true matches the default, so the rewrite equals a fresh file.
    EXPECT_EQ(configText(), freshConfig);
}

// Values are trimmed and lowercased, so " TRUE " counts as true. "yes" is not accepted as true,
// "Table" does not turn on table output, and a tab stays part of the key.
TEST_F(loadconfigTest, ValuesLoseBlanksAndCaseButTableNeedsTheExactWord) {
    writeConfig("version=1.60\n"
                "  show_debug_info = TRUE \n"
                "check_update=yes\n"
                "exit_automatically=false\n"
                "exit_automatically=True\n"
                "table_or_csv=Table\r\n"
                "guess_file_header\t=true\n");
    load();
    EXPECT_TRUE(globalSettings.show_debug_info);
    EXPECT_FALSE(globalSettings.check_update);
    EXPECT_TRUE(globalSettings.exit_automatically); // a repeated key takes its last value
    EXPECT_FALSE(globalSettings.tableOutput);
    EXPECT_FALSE(globalSettings.guess_file_header); // a tab stays part of the key
}

// Reading csv leaves a table setting already on.
TEST_F(loadconfigTest, CsvDoesNotTurnOffATableSetBefore) {
    writeConfig("version=1.60\ntable_or_csv=csv\n");
    globalSettings.tableOutput = true;
    load();
    EXPECT_TRUE(globalSettings.tableOutput);
}

// The bad line is reported only on stderr, and loading carries on, so the next line still takes
// effect.
TEST_F(loadconfigTest, ALineWithoutSeparatorIsReportedOnStandardError) {
    writeConfig("version=1.60\nexit_automatically\nshow_debug_info=true\n");
    testing::internal::CaptureStdout();
    std::string err = load();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(err, "Missing '=' in: exit_automatically\n");
    // Stays at its default of true.
    EXPECT_TRUE(globalSettings.exit_automatically);
    EXPECT_TRUE(globalSettings.show_debug_info);
}

TEST_F(loadconfigTest, AFolderThatCannotBeCreatedLeavesTheDefaultsWithOneWarning) {
    // A regular file sits where a folder is needed, so creating the configuration folder fails.
    tmp.write("plain", "not a folder");
    useFolder(tmp.path / "plain" / "velmarin");
    std::string err = load();
    EXPECT_EQ(err.rfind("Warning: cannot create the configuration folder ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_TRUE(globalSettings.check_update);
    EXPECT_FALSE(globalSettings.tableOutput);
}

TEST_F(loadconfigTest, AFileThatCannotBeWrittenLeavesTheDefaultsWithOneWarning) {
    // A folder at the file's path makes the write fail.
    std::filesystem::create_directories(globalSettings.configfile); // a folder in its place
    std::string err = load();
    EXPECT_EQ(err.rfind("Warning: cannot write the configuration file ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_TRUE(globalSettings.exit_automatically);
}

TEST_F(loadconfigTest, OnlyARegularFileIsReadOrRewritten) {
    // Opening a named pipe would wait for a writer that never comes.
    std::filesystem::create_directories(globalSettings.configdir);
    // The settings must stay at their defaults, and the pipe must still be there afterwards.
    ASSERT_EQ(mkfifo(globalSettings.configfile.c_str(), 0600), 0);
    std::string err = load();
    EXPECT_EQ(err, "Warning: cannot write the configuration file " + globalSettings.configfile.string() +
                       ": it is not a regular file; the settings are not saved\n");
    EXPECT_TRUE(std::filesystem::is_fifo(globalSettings.configfile));
    EXPECT_FALSE(globalSettings.tableOutput);
    EXPECT_TRUE(globalSettings.check_update);
    // A link to a regular file is read like the file.
    std::filesystem::remove(globalSettings.configfile);
    std::string target = tmp.write("mine.txt", "version=1.60\ntable_or_csv=table\n");
    // The link is followed. Because the target is already at 1.60, it is neither rewritten nor
    // replaced.
    std::filesystem::create_symlink(target, globalSettings.configfile);
    EXPECT_EQ(load(), "");
    EXPECT_TRUE(globalSettings.tableOutput);
    EXPECT_EQ(readText(target), "version=1.60\ntable_or_csv=table\n");
}

TEST_F(loadconfigTest, NoFolderAtAllLeavesTheDefaultsWithOneWarning) {
    // An empty folder path gives its own single warning.
    useFolder("");
    std::string err = load();
    EXPECT_EQ(err.rfind("Warning: no configuration folder", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

TEST(CFG, ReadFileReturnsThePairsNoNameTook) {
    // "a=1=2" splits at the first '=', and comment and blank lines are skipped. "missing" is bound
    // to a again but never appears, so a keeps "1=2". Only d is left over.
    std::istringstream in("a=1=2\n#b=3\n\nc=true\nd=x\n");
    std::string a;
    bool c = false;
    auto rest = CFG::ReadFile(in, {"a", "c", "missing"}, a, c, a);
    EXPECT_EQ(a, "1=2");
    EXPECT_TRUE(c);
    EXPECT_EQ(rest, (std::map<std::string, std::string>{{"d", "x"}}));
}

TEST(CFG, WriteLineAndEraseBlanks) {
    std::ostringstream out;
    // Booleans are written as true and false.
    CFG::WriteLine(out, "flag", true);
    CFG::WriteLine(out, "flag", false);
    CFG::WriteLine(out, "name", std::string("csv"));
    EXPECT_EQ(out.str(), "flag=true\nflag=false\nname=csv\n");
    // Only spaces are removed; the tab stays.
    EXPECT_EQ(CFG::EraseBlanks(" a b\tc "), "ab\tc");
}
