// One whole query under the fuzz targets, and the world it runs in.
#include "queryrun.h"

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <set>
#include <stdexcept>

#include "base/utils.h"
#include "files/aliases.h"
#include "fuzzhelp.h"
#include "query/password.h"
#include "query/query.h"
#include "values/classify.h"
#include "vm/runner.h"

namespace fs = std::filesystem;
using fuzzhelp::require;

namespace queryrun {

namespace {

class fixedPassword : public passwordSource {
public:
    std::string ask(querySpecs&) override { return "fuzz password"; }
};

// The saved aliases: name, then the fixture it names and its option bits.
struct savedAlias {
    const char* name;
    const char* file;
    const char* options;
};
const savedAlias aliases[] = {{"people", "people.csv", "0"}, {"pets", "emp.csv", "4"}};

void restoreConfig() {
    std::set<fs::path> kept;
    for (const savedAlias& a : aliases) kept.insert(aliasPath(a.name));
    for (const auto& entry : fs::directory_iterator(globalSettings.configdir))
        if (kept.count(entry.path()) == 0) fs::remove_all(entry.path());
    for (const savedAlias& a : aliases)
        if (!fs::exists(aliasPath(a.name)))
            fuzzhelp::writeFile(aliasPath(a.name), (fuzzhelp::fixtures() / a.file).string() + "\n" + a.options + "\n");
}

} // namespace

void setUp(int* argc, char*** argv) {
    initregex();
    fuzzhelp::workAmongFixtures(argc, argv);
    globalSettings.configdir = fuzzhelp::scratch() / "config";
    globalSettings.configfile = globalSettings.configdir / "config.txt";
    fs::create_directories(globalSettings.configdir);
    restoreConfig();
    // Result rows, debug lines and progress lines go nowhere; colours are still written.
    std::cout.rdbuf(fuzzhelp::discard().rdbuf());
    std::cerr.rdbuf(fuzzhelp::discard().rdbuf());
    globalSettings.stdoutTerminal = true;
    globalSettings.stderrTerminal = false;
    static fixedPassword password;
    setPasswordSource(&password);
    // A query may name its standard input as a file: it must find no pipe there, which it
    // would wait on for as long as its writer lives.
    if (std::freopen("/dev/null", "r", stdin) == nullptr) require(false, "standard input from /dev/null");
}

void run(const std::string& text, form f, bool debug) {
    globalSettings.tableOutput = f == TABLE;
    globalSettings.show_debug_info = debug;
    {
        querySpecs q("", text);
        try {
            if (f == JSON) {
                runJsonQuery(q);
            } else {
                q.outputcsv = true;
                runPlainQuery(q);
            }
        } catch (const std::invalid_argument&) {
        } catch (const std::filesystem::filesystem_error&) {
            // An alias command the file system refuses (a name too long for a file name, say)
            // fails with the file-system library's own exception and message.
        }
    }
    require(qrunner.size() == 0, "a finished query to have left the registry");
    restoreConfig();
}

} // namespace queryrun
