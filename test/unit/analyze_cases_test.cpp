// Runs the compile cases of test/queries/analyze and test/queries/codegen through the whole
// pipeline: `error` records give the exact message a query fails with, `typed` records the tree
// dump after typing and analysis (each subquery's tree after it), `columns` records the result
// columns, `command` records the code of an alias command or a commented-out query, followed by
// the alias files in the configuration folder, `program` records the program listing and the
// machine stores it needs (then each subquery's listing), and `needs` records those stores alone. A query runs as from the command line, writing CSV; `program json`
// writes JSON only and `program table` prints the table.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "casefile.h"
#include "compile/codegen.h"
#include "compile/prepare.h"
#include "front/lists.h"
#include "front/query.h"
#include "front/utils.h"

namespace fs = std::filesystem;

namespace {

const std::string queryFolder = fs::weakly_canonical(TEST_DATA_DIR "/../queries").string();
// The cases run in the fixture folder, so that queries name their files plainly.
const std::string dataFolder = fs::weakly_canonical(TEST_DATA_DIR "/analyze").string();

std::string join(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& s : items) out += (out.empty() ? "" : ", ") + s;
    return out;
}

std::vector<std::string> treeOf(const nodeptr& tree) {
    std::vector<std::string> out = splitLines(treeLines(tree, 0));
    // A line of blanks would end the record.
    for (std::string& line : out)
        if (line.find_first_not_of(' ') == std::string::npos) line += "(unnamed label)";
    return out;
}

// Each alias file as one line: its name, then its content with line ends shown as \n.
std::vector<std::string> aliasFiles(const fs::path& config) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(config)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        out.push_back(entry.path().filename().string() + ": " + replaceAll(content.str(), "\n", "\\n"));
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> run(const caseRecord& r, const caseEnvironment& env) {
    const std::string& kind = r.header.at(0);
    const std::string form = r.header.size() > 1 ? r.header[1] : "";
    querySpecs q("", r.query);
    q.outputjson = form == "json";
    q.outputcsv = !q.outputjson;
    globalSettings.tableOutput = form == "table";
    std::vector<std::string> out;
    int code = 0;
    try {
        code = prepareQuery(q);
    } catch (const std::invalid_argument& e) {
        out.push_back(kind == "error" ? e.what() : st("error: ", e.what()));
    }
    if (out.empty()) {
        if (kind == "error") {
            out.push_back("no error");
        } else if (kind == "command") {
            out.push_back(st("code ", code));
            for (std::string& line : aliasFiles(env.config)) out.push_back(std::move(line));
        } else if (kind == "program" || kind == "needs") {
            if (kind == "program") out = splitLines(programListing(q.bytecode));
            out.push_back(st("needs ", q.stackNeed, " value slots, ", q.groupSlotNeed, " group slots"));
            if (!measureProgram(q).balanced) out.push_back("unbalanced stack");
            int i = 0;
            for (const subquery& s : q.subqueries) {
                out.push_back(st("subquery ", i++));
                for (std::string& line : splitLines(programListing(s.child->bytecode))) out.push_back(std::move(line));
            }
        } else if (kind == "columns") {
            std::vector<std::string> types;
            for (int t : q.coltypes) types.push_back(nameOf(typeNames, t));
            out.push_back("names: " + join(q.colnames));
            out.push_back("types: " + join(types));
            out.push_back(st("header: ", q.printHeader ? "on" : "off"));
        } else {
            out = treeOf(q.tree);
            int i = 0;
            for (const subquery& s : q.subqueries) {
                out.push_back(st("subquery ", i++, " of type ", nameOf(typeNames, s.elemType)));
                for (std::string& line : treeOf(s.child->tree)) out.push_back(std::move(line));
            }
        }
    }
    for (std::string& line : out) line = replaceAll(line, dataFolder, "$DATA");
    return out;
}

class analyzeCases : public testing::TestWithParam<std::string> {};

TEST_P(analyzeCases, Records) {
    caseEnvironment env(dataFolder);
    checkCaseFile(GetParam(), {"error", "typed", "columns", "command", "program", "needs"},
                  [&env](const caseRecord& r) { return run(r, env); });
}

std::string stemOf(const testing::TestParamInfo<std::string>& info) { return fs::path(info.param).stem().string(); }

std::vector<std::string> compileCaseFiles() {
    std::vector<std::string> files = caseFilesIn(queryFolder + "/analyze");
    for (std::string& f : caseFilesIn(queryFolder + "/codegen")) files.push_back(std::move(f));
    return files;
}

INSTANTIATE_TEST_SUITE_P(files, analyzeCases, testing::ValuesIn(compileCaseFiles()), stemOf);

} // namespace
