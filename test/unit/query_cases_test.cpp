// Runs the query cases of test/queries/<area> end to end through the query runner, one test per
// area, in test/data: `query csv` and `query table` records show what the query printed (as the
// command line runs it), `query json` records the JSON result it returned, and `error` records
// the exact message it failed with. After the kind, `rowsort` sorts the result lines where the
// order is not defined (the expected lines are written sorted), `colors` and `background` turn
// the table's colours on, and `count` shows how many JSON rows were stored instead of the rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "casefile.h"
#include "compile/codegen.h"
#include "front/query.h"
#include "front/utils.h"
#include "vm/runner.h"
#include "vmprogram.h"

namespace fs = std::filesystem;

namespace {

const fs::path queryFolder = fs::weakly_canonical(TEST_DATA_DIR "/../queries");
const fs::path dataFolder = fs::weakly_canonical(TEST_DATA_DIR);

// Folders of test/queries whose records other runners read.
const std::set<std::string> otherRunners = {"analyze", "codegen", "parse"};
std::vector<std::string> areas() {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(queryFolder, ec)) {
        std::string name = entry.path().filename().string();
        if (entry.is_directory() && !otherRunners.count(name))
            found.push_back(name);
    }
    std::sort(found.begin(), found.end());
    return found;
}

// An output line as a record shows it: escape and carriage return made visible, and an
// empty line written as "(empty)", since a blank line ends a record.
std::string visible(std::string line) {
    line = replaceAll(line, "\033", "\\e");
    line = replaceAll(line, "\r", "\\r");
    return line.empty() ? "(empty)" : line;
}

std::vector<std::string> visibleLines(const std::string& text) {
    std::vector<std::string> out = splitLines(text);
    for (std::string& line : out) line = visible(line);
    return out;
}

// The result's columns, its row count and its stored rows; with `countOnly`, how many rows were
// stored instead of the rows.
std::vector<std::string> jsonLines(const singleQueryResult* res, bool countOnly) {
    if (res == nullptr) return {"no result"};
    std::string rows = res->clipped ? st("rows: ", res->numrows, ", clipped at ", res->clipped) : st("rows: ", res->numrows);
    if (countOnly) return {rows, st("stored: ", res->vals.size())};
    std::string columns;
    for (size_t i = 0; i < res->colnames.size(); ++i)
        columns += (i ? ", " : "") + res->colnames[i] + " " + gettypename(i < res->types.size() ? res->types[i] : 0);
    std::vector<std::string> out = {"columns: " + columns, rows};
    for (const std::string& row : res->vals) out.push_back(visible(row));
    return out;
}

// Paths of the data folder differ from one clone to the next.
void hideDataFolder(std::vector<std::string>& lines) {
    for (std::string& line : lines) line = replaceAll(line, dataFolder.string(), "$DATA");
}

bool has(const caseRecord& r, const char* word) {
    return std::find(r.header.begin() + 1, r.header.end(), word) != r.header.end();
}

std::vector<std::string> run(const caseRecord& r) {
    const std::string& kind = r.header.at(0);
    const std::string form = r.header.size() > 1 ? r.header[1] : "csv";
    globalSettings.tableOutput = form == "table";
    globalSettings.use_colors = has(r, "colors");
    globalSettings.background_colors = has(r, "background");
    querySpecs q("", r.query);
    std::vector<std::string> out;
    try {
        if (kind == "query" && form == "json") {
            out = jsonLines(runJsonQuery(q).get(), has(r, "count"));
        } else {
            q.outputcsv = true;
            coutCapture printed;
            runPlainQuery(q);
            out = visibleLines(printed.text());
        }
        if (kind == "error") out = {"no error"};
    } catch (const std::exception& e) {
        out = {kind == "error" ? e.what() : st("error: ", e.what())};
    }
    // However the query ended, its task left the registry.
    if (qrunner.size() != 0) out.push_back(st("registry holds ", qrunner.size(), " entries"));
    hideDataFolder(out);
    if (has(r, "rowsort") && kind == "query") {
        auto from = out.begin() + (form == "json" ? 2 : 0);
        std::sort(from, out.end());
    }
    return out;
}

class queryCases : public testing::TestWithParam<std::string> {};

TEST_P(queryCases, Records) {
    caseEnvironment env(dataFolder);
    // An area may start with saved aliases of its own.
    std::error_code ec;
    fs::copy(queryFolder / GetParam() / "config", env.config, ec);
    for (const std::string& file : caseFilesIn((queryFolder / GetParam()).string()))
        checkCaseFile(file, {"query", "error"}, run);
}

std::string areaName(const testing::TestParamInfo<std::string>& info) { return info.param; }

INSTANTIATE_TEST_SUITE_P(queries, queryCases, testing::ValuesIn(areas()), areaName);

} // namespace
