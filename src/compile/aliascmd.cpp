// The alias commands: "add" saves a short name for a file path and its options, "drop" deletes
// it, "show" asks for the list. The alias file lives directly in the configuration folder.
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "base/utils.h"
#include "compile/analyzetree.h"
#include "files/aliases.h"

namespace fs = std::filesystem;

namespace {

// An alias name becomes part of a file name inside the configuration folder: anything that
// could lead out of it, or cut the name short, is refused.
void checkAliasName(const std::string& name) {
    if (name.find_first_of("/\\.") != std::string::npos) error("File alias cannot have dots or slashes");
    if (name.find('\0') != std::string::npos) error("File alias cannot hold a NUL character");
    if (currentSettings().configdir.empty()) error("No configuration folder to keep the alias ", name, " in");
}

// A new alias must be a name one can type and see: the listing shows it, and a query names
// the alias by it.
void checkNewAliasName(const std::string& name) {
    if (name.find_first_not_of(' ') == std::string::npos) error("File alias cannot be empty or blank");
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f) error("File alias cannot hold control characters");
}

// The alias file keeps the path on its first line: a line break would leave only the path's
// first line there, and a NUL would cut it short, so the alias would name another file.
void checkAliasPath(const std::string& path) {
    if (path.find_first_of(std::string("\n\r\0", 3)) != std::string::npos)
        error("The path of a file alias cannot hold a line break or a NUL character");
}

} // namespace

void writeAliasFile(const std::string& name, const fs::path& path, const std::string& content) {
    FILE* f = std::fopen(path.c_str(), "wx");
    if (f == nullptr) {
        if (errno == EEXIST) error(name, " alias already exists");
        error("Could not write alias file ", path.string());
    }
    bool ok = std::fwrite(content.data(), 1, content.size(), f) == content.size();
    ok = std::fflush(f) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        std::error_code ec;
        fs::remove(path, ec);
        error("Could not write alias file ", path.string());
    }
}

int analyzer::addAlias(nodeptr& root) {
    if (!root || root->tok1.id != N_ALIASCMD || !root->node1) return 0;
    // A subquery cannot carry out a command: its parent waits for its column types.
    if (q.isSubquery != 0) error("Alias commands cannot be used in a subquery");
    node& cmd = *root->node1;
    std::string word = cmd.tok2.lower();
    const std::string& name = cmd.tok1.val;
    if (word == "add") {
        checkAliasName(name);
        checkNewAliasName(name);
        fs::path path = aliasPath(name);
        if (fs::exists(fs::symlink_status(path))) error(name, " alias already exists");
        const node& file = *cmd.node1;
        std::string target = file.tok1.val;
        checkAliasPath(target);
        findExtension(target);
        // Links on the way may lead to a name with a line break too.
        std::string canonical = fs::canonical(fs::absolute(target)).string();
        checkAliasPath(canonical);
        std::string content = st(canonical, "\n", file.tok3.id, "\n");
        writeAliasFile(name, path, content);
        return CMD_ADD;
    }
    if (word == "drop") {
        checkAliasName(name);
        fs::path path = aliasPath(name);
        fs::file_status status = fs::symlink_status(path);
        if (!fs::exists(status)) error(name, " alias does not exist");
        if (!fs::is_regular_file(status)) error(name, " alias is not a regular file: ", path.string());
        fs::remove(path);
        return CMD_DROP;
    }
    if (word == "show") return CMD_SHOW;
    return 0;
}
