#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "compile/analyzetree.h"
#include "base/utils.h"
#include "tempfiles.h"
#include "treebuild.h"

using namespace tb;
namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A fresh configuration folder and working folder for each test.
class aliasCommands : public ::testing::Test {
protected:
    tempDir temp;
    fs::path dir = fs::canonical(temp.path);
    fs::path saved, savedCwd;

    void SetUp() override {
        fs::create_directory(dir / "config");
        saved = globalSettings.configdir;
        globalSettings.configdir = dir / "config";
        savedCwd = fs::current_path();
        fs::current_path(dir);
        temp.write("pets.csv", "name,age\nrex,3\n");
    }
    void TearDown() override {
        fs::current_path(savedCwd);
        globalSettings.configdir = saved;
    }

    // Runs "<word> <name> [path options]" as the parser would hand it over.
    int command(const std::string& word, const std::string& name, const std::string& path = "", int options = 0) {
        querySpecs q;
        mk cmd(N_ALIASCMD);
        cmd.t1(tb::word(name)).t2(tb::word(word));
        if (!path.empty()) cmd.n1(mk(N_FILE).t1(tb::word(path)).t3(tok(options)));
        q.tree = mk(N_QUERY).t1(tok(N_ALIASCMD)).t2(tb::word(word)).n1(cmd);
        return earlyAnalyze(q);
    }
    std::string failure(const std::string& word, const std::string& name, const std::string& path = "") {
        try {
            command(word, name, path);
        } catch (const std::invalid_argument& e) {
            return e.what();
        }
        return "no failure";
    }
    fs::path aliasFile(const std::string& name) { return dir / "config" / ("alias-" + name + ".txt"); }
};

} // namespace

// The query texts of test/queries/analyze cover dots and slashes; a NUL cannot be written there.
TEST_F(aliasCommands, ANulInTheNameIsRefusedByBothCommands) {
    for (std::string word : {"add", "drop"})
        EXPECT_EQ(failure(word, std::string("x\0y", 3), "pets.csv"), "File alias cannot hold a NUL character");
    EXPECT_TRUE(fs::is_empty(dir / "config"));
}

// Control characters a query text case cannot show; the cases there cover empty and blank names.
TEST_F(aliasCommands, NamesNobodyCanTypeOrSeeAreRefused) {
    for (std::string name : {"\x01", "a\x1b[2Jb", "new\nline", "cr\r", "del\x7f", "\t"})
        EXPECT_EQ(failure("add", name, "pets.csv"), "File alias cannot hold control characters")
            << testing::PrintToString(name);
    EXPECT_TRUE(fs::is_empty(dir / "config"));
}

// The alias file's first line is the path: a line break or a NUL would leave another path there.
TEST_F(aliasCommands, PathsThatTheAliasFileCannotHoldAreRefused) {
    for (const std::string& name : std::vector<std::string>{"pets\n.csv", "pets\r.csv", std::string("pets.csv\0x", 10)}) {
        temp.write(name, "name,age\nrex,3\n");
        EXPECT_EQ(failure("add", "pets", name), "The path of a file alias cannot hold a line break or a NUL character")
            << testing::PrintToString(name);
    }
    // A link on the way leads to such a name too.
    std::string target = temp.write("odd\nname.csv", "name,age\nrex,3\n");
    fs::create_symlink(target, dir / "plain.csv");
    EXPECT_EQ(failure("add", "pets", "plain.csv"), "The path of a file alias cannot hold a line break or a NUL character");
    EXPECT_TRUE(fs::is_empty(dir / "config"));
}

TEST_F(aliasCommands, DropRemovesOnlyARegularFile) {
    fs::create_directory(aliasFile("folder"));
    EXPECT_EQ(failure("drop", "folder"), "folder alias is not a regular file: " + aliasFile("folder").string());
    EXPECT_TRUE(fs::is_directory(aliasFile("folder")));
    fs::create_symlink(dir / "pets.csv", aliasFile("link"));
    EXPECT_NE(failure("drop", "link"), "no failure");
    EXPECT_TRUE(fs::exists(dir / "pets.csv"));
    // Anything in the way, a dangling link included, makes add refuse.
    fs::create_symlink(dir / "gone", aliasFile("dangling"));
    EXPECT_EQ(failure("add", "dangling", "pets.csv"), "dangling alias already exists");
}

TEST_F(aliasCommands, AFileThatAppearsBeforeTheWriteIsNotTruncated) {
    std::ofstream(aliasFile("late")) << "someone else's\n";
    EXPECT_THROW(writeAliasFile("late", aliasFile("late"), "mine\n"), std::invalid_argument);
    EXPECT_EQ(slurp(aliasFile("late")), "someone else's\n");
}

TEST_F(aliasCommands, AFailedWriteFailsTheCommandAndLeavesNoFile) {
    globalSettings.configdir = dir / "missing";
    EXPECT_EQ(failure("add", "pets", "pets.csv"),
              "Could not write alias file " + (dir / "missing" / "alias-pets.txt").string());
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(aliasCommand, IsRefusedInsideASubquery) {
    querySpecs q;
    q.isSubquery = 1;
    q.tree = mk(N_QUERY).t1(tok(N_ALIASCMD)).n1(mk(N_ALIASCMD).t1(word("x")).t2(word("drop")));
    EXPECT_THROW(earlyAnalyze(q), std::invalid_argument);
}

// A name longer than a file name may be: the system's refusal comes through as the file-system
// library's failure, with its own message, and nothing is written.
TEST_F(aliasCommands, ANameTooLongForAFileNameFailsAsTheFileSystemRefusesIt) {
    const std::string name(300, 'n');
    for (std::string word : {"add", "drop"}) {
        try {
            command(word, name, "pets.csv");
            ADD_FAILURE() << word << " must fail";
        } catch (const fs::filesystem_error& e) {
            EXPECT_EQ(e.code(), std::make_error_code(std::errc::filename_too_long)) << word;
        }
    }
    EXPECT_TRUE(fs::is_empty(dir / "config"));
}
