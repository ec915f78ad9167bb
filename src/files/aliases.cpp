// The alias files: their paths, reading one, listing them all; and the file-name questions.
#include "files/aliases.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <string_view>

#include "base/utils.h"
#include "files/filereader.h"
#include "platform/files.h"
#include "platform/folders.h"

namespace fs = std::filesystem;

void expandHome(std::string& path) {
    if (size_t at = path.find("~/"); at != std::string::npos) path.replace(at, 2, termos::homeDir() + "/");
}

fs::path aliasPath(const std::string& name) { return currentSettings().configdir / ("alias-" + name + ".txt"); }

bool aliasNameAllowed(const std::string& name) {
    return name.find_first_of(std::string_view("./\\\0", 4)) == std::string::npos;
}

std::optional<aliasTarget> readAlias(const std::string& word) {
    // A word with a NUL is no alias name: the alias file's name would be cut short there.
    if (std::regex_match(word, filelike) || word.find('\0') != std::string::npos ||
        currentSettings().configdir.empty())
        return std::nullopt;
    fs::path file = aliasPath(word);
    std::error_code ec;
    if (!fs::exists(file, ec)) return std::nullopt;
    aliasTarget target;
    // The program's own small text file, read with the standard library's stream as the settings
    // file is; only data files go through termos::openRead.
    std::ifstream in(file);
    std::getline(in, target.path);
    // An alias file edited on another system may end its lines with CR LF.
    if (!target.path.empty() && target.path.back() == '\r') target.path.pop_back();
    std::string bits;
    if (in >> bits) {
        // Digits at the start of the second line are the options; anything else means none.
        const char* from = bits.data() + (bits[0] == '+' ? 1 : 0);
        int value = 0;
        auto [end, err] = std::from_chars(from, bits.data() + bits.size(), value);
        target.options = err == std::errc() && end != from ? value : 0;
    }
    return target;
}

std::vector<aliasEntry> savedAliases() {
    static const std::string prefix = "alias-", suffix = ".txt";
    std::vector<aliasEntry> found;
    std::error_code ec;
    fs::directory_iterator it(currentSettings().configdir, ec);
    if (ec) return found;
    for (const auto& entry : it) {
        std::string file = entry.path().filename().string();
        if (file.size() <= prefix.size() + suffix.size() || file.compare(0, prefix.size(), prefix) != 0 ||
            file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        aliasEntry a;
        a.name = file.substr(prefix.size(), file.size() - prefix.size() - suffix.size());
        std::ifstream in(entry.path());
        std::getline(in, a.details);
        found.push_back(std::move(a));
    }
    std::sort(found.begin(), found.end(), [](const aliasEntry& x, const aliasEntry& y) { return x.name < y.name; });
    return found;
}

void findExtension(std::string& path) {
    refuseNulPath(path);
    std::string refused, why; // the last path tried that could not be looked up, and why
    auto found = [&] {
        std::string reason;
        const termos::lookup got = termos::lookUp(path, reason);
        if (got == termos::lookup::refused) {
            refused = path;
            why = reason;
        }
        return got == termos::lookup::found;
    };
    if (found()) return;
    if (!std::regex_match(path, csvPat)) {
        path += ".csv";
        if (found()) return;
    }
    if (!refused.empty()) error("Could not open file ", refused, ": ", why);
    error("Could not find file ", path);
}

// A name that cannot be an alias is not looked up as one. A path that cannot be looked up may
// name a file: opening it says why it cannot be read.
bool isFileOrAlias(const std::string& word) {
    if (word.find('\0') != std::string::npos) return false;
    std::string why;
    if (termos::lookUp(word, why) != termos::lookup::absent) return true;
    if (!aliasNameAllowed(word) || currentSettings().configdir.empty()) return false;
    std::error_code ec;
    return fs::exists(fs::status(aliasPath(word), ec));
}
