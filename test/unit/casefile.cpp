// Reader and writer of query case files.
#include "casefile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

// Keeps every line of the file so rewrite can splice blocks back in. A record is a header line of
// words, then query lines up to a blank line or "----", then after "----" the expected lines up to
// a blank line. For example, with a header at index 0, query lines at 1 and 2, "----" at 3,
// expected lines at 4 and 5 and a blank line at 6, expectedFrom is 4 and expectedTo is 6.
caseFile::caseFile(std::string path) : filePath(std::move(path)) {
    std::ifstream in(filePath, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + filePath);
    for (std::string line; std::getline(in, line);) lines.push_back(line);

    size_t i = 0;
    while (i < lines.size()) {
        // Blank lines and lines starting with '#' between records are skipped; r.line is 1-based
        // for failure reports.
        if (lines[i].empty() || lines[i][0] == '#') {
            ++i;
            continue;
        }
        caseRecord r;
        r.line = int(i + 1);
        std::istringstream words(lines[i]);
        for (std::string w; words >> w;) r.header.push_back(w);
        ++i;
        std::vector<std::string> query;
        for (; i < lines.size() && !lines[i].empty() && lines[i] != "----"; ++i) query.push_back(lines[i]);
        // Query lines are joined with newlines and get no trailing newline.
        for (size_t k = 0; k < query.size(); ++k) r.query += (k ? "\n" : "") + query[k];
        if (i < lines.size() && lines[i] == "----") {
            r.hasSeparator = true;
            ++i;
        }
        // Without a separator, expectedFrom equals expectedTo, an empty range at the line where a
        // new block would go.
        r.expectedFrom = i;
        if (r.hasSeparator)
            for (; i < lines.size() && !lines[i].empty(); ++i) r.expected.push_back(lines[i]);
        r.expectedTo = i;
        recs.push_back(std::move(r));
    }
}

// Records are spliced from the highest index down, so the line indexes stored for earlier records
// stay valid. A record without a separator gets "----" inserted before its new block. The whole
// file is then written again with every line ending in '\n'.
void caseFile::rewrite(const std::vector<std::pair<size_t, std::vector<std::string>>>& replacements) {
    auto sorted = replacements;
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [index, block] : sorted) {
        caseRecord& r = recs.at(index);
        auto from = lines.begin() + std::ptrdiff_t(r.expectedFrom);
        auto to = lines.begin() + std::ptrdiff_t(r.expectedTo);
        from = lines.erase(from, to);
        lines.insert(from, block.begin(), block.end());
        if (!r.hasSeparator) lines.insert(lines.begin() + std::ptrdiff_t(r.expectedFrom), "----");
    }
    std::ofstream out(filePath, std::ios::binary | std::ios::trunc);
    for (const std::string& line : lines) out << line << '\n';
}

// Only ".test" files are listed, sorted so the order is stable. An unreadable folder sets ec
// instead of throwing and yields an empty list.
std::vector<std::string> caseFilesIn(const std::string& folder) {
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        if (entry.path().extension() == ".test") files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

namespace {
// VELMARIN_REWRITE=1 refreshes the expected blocks instead of failing.
bool rewritingCases() {
    // Only the exact value "1" of the rewrite variable enables rewriting.
    const char* v = std::getenv("VELMARIN_REWRITE");
    return v != nullptr && std::string(v) == "1";
}

// The expected and actual blocks as a line diff: common lines, "-" expected only, "+" actual only.
std::string lineDiff(const std::vector<std::string>& expected, const std::vector<std::string>& actual) {
    // Longest-common-subsequence table of (n+1) by (m+1) entries, filled from the ends backwards.
    const size_t n = expected.size(), m = actual.size();
    // common[i][j]: length of the longest common run of lines of expected[i..] and actual[j..].
    std::vector<std::vector<size_t>> common(n + 1, std::vector<size_t>(m + 1, 0));
    for (size_t i = n; i-- > 0;)
        for (size_t j = m; j-- > 0;)
            common[i][j] = expected[i] == actual[j] ? common[i + 1][j + 1] + 1
                                                    : std::max(common[i + 1][j], common[i][j + 1]);
    std::string s = "diff (- expected, + actual):\n";
    size_t i = 0, j = 0;
    // Equal lines print as common. Otherwise an expected line is dropped first whenever skipping
    // it keeps a common run at least as long. For expected {a,b} and actual {a,c} this gives " a",
    // "-b", "+c".
    while (i < n || j < m) {
        if (i < n && j < m && expected[i] == actual[j]) {
            s += "   " + expected[i++] + "\n";
            ++j;
        } else if (i < n && (j == m || common[i + 1][j] >= common[i][j + 1])) {
            s += "  -" + expected[i++] + "\n";
        } else {
            s += "  +" + actual[j++] + "\n";
        }
    }
    return s;
}
} // namespace

// A record whose first header word is not in kinds fails at its line and is not run. A mismatch is
// either kept for rewriting or reported with the query and a line diff.
void checkCaseFile(const std::string& path, const std::vector<std::string>& kinds,
                   const std::function<std::vector<std::string>(const caseRecord&)>& run) {
    caseFile file(path);
    ASSERT_FALSE(file.records().empty()) << file.path();
    std::vector<std::pair<size_t, std::vector<std::string>>> changes;
    for (size_t i = 0; i < file.records().size(); ++i) {
        const caseRecord& r = file.records()[i];
        const std::string& kind = r.header.at(0);
        if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) {
            ADD_FAILURE_AT(file.path().c_str(), r.line) << "unknown record kind '" << kind << "'";
            continue;
        }
        std::vector<std::string> actual = run(r);
        if (actual == r.expected) continue;
        if (rewritingCases()) changes.emplace_back(i, actual);
        else
            ADD_FAILURE_AT(file.path().c_str(), r.line) << r.query << "\n" << lineDiff(r.expected, actual);
    }
    if (!changes.empty()) {
        // The rewrite rereads the file, and it still adds a failure so a rewriting run never
        // passes silently.
        caseFile(path).rewrite(changes);
        ADD_FAILURE() << "rewrote " << changes.size() << " expected blocks in " << file.path();
    }
}

// A trailing newline gives no empty last line, while "a\n\nb" gives "a", "" and "b".
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a replacement that contains from is not
    // replaced again.
    for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
    return s;
}

// Creates a unique temporary folder with a config subfolder and moves into the working folder, or
// into the temporary one when none is given. HOME and globalSettings are saved before being
// changed, so the destructor can put them back.
caseEnvironment::caseEnvironment(const std::filesystem::path& workingFolder) {
    char pattern[] = "/tmp/velmarin-cases-XXXXXX";
    // mkdtemp fills in the XXXXXX of pattern in place, so pattern then names the created folder.
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    folder = pattern;
    config = folder / "config";
    std::filesystem::create_directory(config);
    oldCwd = std::filesystem::current_path();
    std::filesystem::current_path(workingFolder.empty() ? folder : workingFolder);
    if (const char* h = std::getenv("HOME")) oldHome = h;
    setenv("HOME", "/home/tester", 1);
    saved = globalSettings;
    globalSettings.configdir = config;
    globalSettings.need_comma_separator = true;
    globalSettings.show_debug_info = false;
}

// The old working folder is restored before remove_all, since the current folder may lie inside
// the one removed. HOME is unset if it had no value before.
caseEnvironment::~caseEnvironment() {
    globalSettings = saved;
    if (oldHome) setenv("HOME", oldHome->c_str(), 1);
    else unsetenv("HOME");
    std::filesystem::current_path(oldCwd);
    std::filesystem::remove_all(folder);
}
