#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "compile/analyzetree.h"
#include "front/utils.h"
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
