#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "compile/analyzetree.h"
#include "front/utils.h"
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
    fs::path dir, saved;
    fs::path savedCwd;

    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "velmarin-alias-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        fs::create_directory(dir / "config");
        saved = globalSettings.configdir;
        globalSettings.configdir = dir / "config";
        savedCwd = fs::current_path();
        fs::current_path(dir);
        std::ofstream(dir / "pets.csv") << "name,age\nrex,3\n";
    }
    void TearDown() override {
        fs::current_path(savedCwd);
        globalSettings.configdir = saved;
        fs::remove_all(dir);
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

TEST_F(aliasCommands, AddWritesTheCanonicalPathAndOptionBits) {
    fs::create_directory(dir / "sub");
    // A relative path through ".." and without its ".csv" resolves to the file itself.
    EXPECT_EQ(command("add", "pets", "sub/../pets", 32 | 2), 513);
    EXPECT_EQ(slurp(aliasFile("pets")), (fs::canonical(dir) / "pets.csv").string() + "\n34\n");
    EXPECT_EQ(command("ADD", "more", "pets.csv"), 513);
    EXPECT_EQ(slurp(aliasFile("more")), (fs::canonical(dir) / "pets.csv").string() + "\n0\n");
}

TEST_F(aliasCommands, AddTwiceAndDropTwiceFailTheSecondTime) {
    EXPECT_EQ(command("add", "pets", "pets.csv"), 513);
    EXPECT_EQ(failure("add", "pets", "pets.csv"), "pets alias already exists");
    EXPECT_EQ(command("drop", "pets"), 515);
    EXPECT_FALSE(fs::exists(aliasFile("pets")));
    EXPECT_EQ(failure("drop", "pets"), "pets alias does not exist");
    EXPECT_EQ(failure("add", "pets", "nothere"), "Could not find file nothere.csv");
    EXPECT_FALSE(fs::exists(aliasFile("pets")));
}

TEST_F(aliasCommands, NamesThatCouldLeaveTheFolderAreRefusedByBothCommands) {
    std::ofstream(dir / "alias-x.txt") << "keep";
    for (std::string word : {"add", "drop"}) {
        for (std::string name : {"a.b", "../x", "sub/x", "sub\\x", "x."})
            EXPECT_EQ(failure(word, name, "pets.csv"), "File alias cannot have dots or slashes") << word << " " << name;
        EXPECT_EQ(failure(word, std::string("x\0y", 3), "pets.csv"), "File alias cannot hold a NUL character");
    }
    EXPECT_EQ(slurp(dir / "alias-x.txt"), "keep");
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

TEST_F(aliasCommands, ShowChangesNothing) {
    EXPECT_EQ(command("show", "END Of INPUT"), 514);
    EXPECT_TRUE(fs::is_empty(dir / "config"));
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
