#include "app/directory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "tempfiles.h"

namespace fs = std::filesystem;

namespace {
// Runs in `dir` while it lives.
class inFolder {
public:
    explicit inFolder(const fs::path& dir) : previous(fs::current_path()) { fs::current_path(dir); }
    ~inFolder() { fs::current_path(previous); }

private:
    fs::path previous;
};
} // namespace

TEST(directory, DataFilesFirstHiddenLeftOutEachGroupInByteOrder) {
    tempDir tmp;
    const std::string d = tmp.path.string();
    for (const char* name : {"b.TSV", "a.csv", "notes.txt", "Z.csv", ".hidden.csv", "a.csvx"}) tmp.write(name, "x\n");
    fs::create_directory(tmp.path / "Data");
    fs::create_directory(tmp.path / "data");
    fs::create_directory(tmp.path / ".git");
    fs::create_symlink("loop", tmp.path / "loop");         // cannot be examined: left out
    fs::create_symlink("nowhere", tmp.path / "dangling");  // a broken link: left out
    fs::create_symlink(tmp.path / "Data", tmp.path / "linked"); // a link to a directory counts as one
    auto listing = filebrowse(d);
    EXPECT_EQ(listing->tojson().dump(),
              "{\"dirs\":[\"" + d + "/Data\",\"" + d + "/data\",\"" + d + "/linked\"],\"files\":[\"" + d + "/Z.csv\",\"" +
                  d + "/a.csv\",\"" + d + "/b.TSV\",\"" + d + "/a.csvx\",\"" + d + "/notes.txt\"],\"mode\":\"\",\"parent\":\"" +
                  tmp.path.parent_path().string() + "\",\"path\":\"" + d + "\"}");
}

TEST(directory, EmptyDirectoryStillHasItsParent) {
    tempDir tmp;
    auto listing = filebrowse(tmp.path.string());
    EXPECT_TRUE(listing->dirs.empty());
    EXPECT_TRUE(listing->files.empty());
    EXPECT_EQ(listing->parent, tmp.path.parent_path().string());
    EXPECT_EQ(filebrowse("/")->parent, "/");
    EXPECT_EQ(filebrowse("/")->path, "/");
}

// A trailing separator is not a level of its own, and a relative path lists from the current
// directory: the page then gets absolute paths to go on from.
TEST(directory, PathsAreAbsoluteWithoutTrailingSeparators) {
    tempDir tmp;
    fs::create_directories(tmp.path / "sub" / "inner");
    auto trailing = filebrowse((tmp.path / "sub").string() + "/");
    EXPECT_EQ(trailing->path, (tmp.path / "sub").string());
    EXPECT_EQ(trailing->parent, tmp.path.string());
    EXPECT_EQ(filebrowse((tmp.path / "sub").string() + "//")->parent, tmp.path.string());
    inFolder here(tmp.path);
    auto relative = filebrowse("sub");
    EXPECT_EQ(relative->path, (tmp.path / "sub").string());
    EXPECT_EQ(relative->dirs, std::vector<std::string>{(tmp.path / "sub" / "inner").string()});
    EXPECT_EQ(filebrowse(".")->path, tmp.path.string());
    EXPECT_EQ(filebrowse("sub/inner/..")->path, (tmp.path / "sub").string());
}

// A ".." leaves what the levels before it lead to, as opening a file under the path would: through
// a link, that is the parent of the link's target, not the folder that holds the link.
TEST(directory, DotDotIsResolvedThroughTheFileSystem) {
    tempDir tmp;
    const fs::path root = fs::canonical(tmp.path);
    fs::create_directories(root / "D");
    fs::create_directories(root / "elsewhere" / "inner");
    fs::create_symlink(root / "elsewhere" / "inner", root / "D" / "far");
    auto through = filebrowse((root / "D" / "far").string() + "/..");
    EXPECT_EQ(through->path, (root / "elsewhere").string());
    EXPECT_EQ(through->parent, root.string());
    EXPECT_EQ(through->dirs, std::vector<std::string>{(root / "elsewhere" / "inner").string()});
    EXPECT_EQ(filebrowse((root / "D" / "far" / ".." / ".." / "D").string())->path, (root / "D").string());
    // A link before no ".." stays as written.
    EXPECT_EQ(filebrowse((root / "D" / "far").string())->path, (root / "D" / "far").string());
    EXPECT_THROW(filebrowse((root / "missing" / "..").string()), std::invalid_argument);
}

TEST(directory, WhatIsNoDirectoryFailsWithThePathAsWritten) {
    tempDir tmp;
    std::string file = tmp.write("a.csv", "x\n");
    for (const std::string& path : {file, file + "/", (tmp.path / "missing").string(), std::string(), std::string("rel/missing")}) {
        try {
            filebrowse(path);
            ADD_FAILURE() << path;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), path + " is not a directory");
        }
    }
}

TEST(directory, AnUnreadableDirectoryFailsWithTheSystemsMessage) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads every directory";
    tempDir tmp;
    fs::create_directory(tmp.path / "closed");
    fs::permissions(tmp.path / "closed", fs::perms::none);
    EXPECT_THROW(filebrowse((tmp.path / "closed").string()), fs::filesystem_error);
    fs::permissions(tmp.path / "closed", fs::perms::owner_all);
}
