// Reader and writer of query case files.
#include "casefile.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

caseFile::caseFile(std::string path) : filePath(std::move(path)) {
    std::ifstream in(filePath, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + filePath);
    for (std::string line; std::getline(in, line);) lines.push_back(line);

    size_t i = 0;
    while (i < lines.size()) {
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
        for (size_t k = 0; k < query.size(); ++k) r.query += (k ? "\n" : "") + query[k];
        if (i < lines.size() && lines[i] == "----") {
            r.hasSeparator = true;
            ++i;
        }
        r.expectedFrom = i;
        if (r.hasSeparator)
            for (; i < lines.size() && !lines[i].empty(); ++i) r.expected.push_back(lines[i]);
        r.expectedTo = i;
        recs.push_back(std::move(r));
    }
}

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

std::vector<std::string> caseFilesIn(const std::string& folder) {
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        if (entry.path().extension() == ".test") files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

bool rewritingCases() {
    const char* v = std::getenv("VELMARIN_REWRITE");
    return v != nullptr && std::string(v) == "1";
}
