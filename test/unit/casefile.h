// Reader of query case files: records of a header line, a query text, "----" and the
// expected output, separated by blank lines. Lines starting with "#" before a record are
// comments. Can write the files back with new expected blocks.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/utils.h"

struct caseRecord {
    int line = 0;                       // line number of the header, from 1
    std::vector<std::string> header;    // the header line split at blanks, e.g. {"query", "csv"}
    std::string query;                  // the query lines joined by newlines
    std::vector<std::string> expected;  // the lines after "----"
    size_t expectedFrom = 0;            // index of the first expected line in the file's lines
    size_t expectedTo = 0;              // one past the last expected line
    bool hasSeparator = false;          // the record has a "----" line
};

class caseFile {
public:
    explicit caseFile(std::string path); // reads and splits the file; throws when unreadable

    const std::string& path() const { return filePath; }
    const std::vector<caseRecord>& records() const { return recs; }

    // Replaces the expected block of a record (by index) and writes the whole file back.
    // Records are rewritten from the last to the first, so indexes stay valid.
    void rewrite(const std::vector<std::pair<size_t, std::vector<std::string>>>& replacements);

private:
    std::string filePath;
    std::vector<std::string> lines;
    std::vector<caseRecord> recs;
};

// The *.test files of a folder, sorted by name.
std::vector<std::string> caseFilesIn(const std::string& folder);

// Runs every record of a case file whose kind is one of `kinds` through `run`, which returns
// the record's actual block, and reports each difference at the record's line with a line
// diff; with VELMARIN_REWRITE=1 writes the actual blocks back instead, for review in the diff.
void checkCaseFile(const std::string& path, const std::vector<std::string>& kinds,
                   const std::function<std::vector<std::string>(const caseRecord&)>& run);

std::vector<std::string> splitLines(const std::string& text);
std::string replaceAll(std::string s, const std::string& from, const std::string& to);

// The surroundings of a case run: a working folder (a fresh empty one unless given), HOME set
// to /home/tester, a fresh configuration folder and default settings; all restored afterwards.
class caseEnvironment {
public:
    explicit caseEnvironment(const std::filesystem::path& workingFolder = {});
    ~caseEnvironment();
    caseEnvironment(const caseEnvironment&) = delete;
    caseEnvironment& operator=(const caseEnvironment&) = delete;

    std::filesystem::path folder;  // the temporary folder, removed afterwards
    std::filesystem::path config;  // the configuration folder inside it

private:
    std::filesystem::path oldCwd;
    std::optional<std::string> oldHome;
    settings saved;
};
