// Fuzz target: the alias store. The first byte chooses the alias name and a query from a few
// that use it (a select, the file-first form, a join of the alias with itself, the listing, drop
// and add); the rest is the content of the saved alias file, in which "$DATA" stands for the
// folder of the query fixtures, so that a path can name a real file. The query compiles in a
// configuration folder of the target's own. Besides the sanitizers:
//   - the alias reads back as its first line (less a carriage return before the line feed), and
//     the listing shows it with that line whole;
//   - a compiled select registers the file under the alias;
//   - everything else fails with a user-facing message.
#include <filesystem>
#include <stdexcept>
#include <string>

#include "base/utils.h"
#include "compile/prepare.h"
#include "files/aliases.h"
#include "fuzzhelp.h"
#include "query/query.h"
#include "values/classify.h"

using fuzzhelp::require;
namespace fs = std::filesystem;

namespace {

const char* const names[] = {"pets", "sales", "x"};
const char* const queries[] = {
    "select * from {}",
    "{} where c1 = c1",
    "select a.c1, b.c2 from {} a join {} b on a.c1 = b.c1",
    "show",
    "drop {}",
    "add {} '$DATA/people.csv'",
};

std::string replaceAll(std::string text, const std::string& what, const std::string& with) {
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

std::string firstLine(const std::string& content) { return content.substr(0, content.find('\n')); }

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    initregex();
    fuzzhelp::fixtures();
    fs::create_directories(fuzzhelp::scratch() / "config");
    globalSettings.configdir = fuzzhelp::scratch() / "config";
    globalSettings.configfile = globalSettings.configdir / "config.txt";
    globalSettings.stdoutTerminal = globalSettings.stderrTerminal = false;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzhelp::choices in(data, size);
    const uint8_t choice = in.byte();
    const std::string name = names[choice % std::size(names)];
    const std::string query = queries[(choice / std::size(names)) % std::size(queries)];
    const std::string fixtures = fuzzhelp::fixtures().string();
    const std::string content = replaceAll(std::string(in.rest()), "$DATA", fixtures);

    const fs::path config = globalSettings.configdir;
    for (const auto& entry : fs::directory_iterator(config)) fs::remove(entry.path());
    fuzzhelp::writeFile(aliasPath(name), content);

    std::string line = firstLine(content);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::optional<aliasTarget> alias = readAlias(name);
    require(alias.has_value() && alias->path == line, "an alias to read back as its first line");
    bool listed = false;
    for (const aliasEntry& e : savedAliases()) listed |= e.name == name && e.details == firstLine(content);
    require(listed, "the listing to show the alias with its first line");

    querySpecs q("", replaceAll(replaceAll(query, "{}", name), "$DATA", fixtures));
    q.outputjson = true;
    try {
        int code = prepareQuery(q);
        if (code == CMD_RUN) require(q.filemap.count(name) == 1, "a compiled query to know its file by the alias");
    } catch (const std::invalid_argument&) {
    }
    return 0;
}
