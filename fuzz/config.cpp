// Fuzz target: the configuration file. The input is the whole file config.txt in a configuration
// folder of the target's own; the settings start from their defaults and `loadconfig` reads it.
// Besides the sanitizers:
//   - a file whose version is this version or later is left byte for byte as it was; any other
//     is rewritten as exactly the seven lines of the settings now in force;
//   - reading the file again changes neither the settings nor the file;
//   - the key/value reader hands back only the pairs that no name took.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "app/config.h"
#include "base/utils.h"
#include "fuzzhelp.h"

using fuzzhelp::require;

namespace {

std::string contentOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string sevenLines(const settings& s) {
    auto flag = [](bool b) { return b ? "true" : "false"; };
    return st("version=", version, "\nshow_debug_info=", flag(s.show_debug_info), "\ncheck_update=",
              flag(s.check_update), "\nguess_file_header=", flag(s.guess_file_header), "\nexit_automatically=",
              flag(s.exit_automatically), "\ntable_or_csv=", s.tableOutput ? "table" : "csv",
              "\nneed_comma_separator=", flag(s.need_comma_separator), "\n");
}

bool sameSettings(const settings& a, const settings& b) {
    return a.check_update == b.check_update && a.show_debug_info == b.show_debug_info &&
           a.guess_file_header == b.guess_file_header && a.exit_automatically == b.exit_automatically &&
           a.tableOutput == b.tableOutput && a.need_comma_separator == b.need_comma_separator;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::cerr.rdbuf(fuzzhelp::discard().rdbuf()); // the reader's notes on lines without "="
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);

    std::istringstream stream(input);
    std::string fileVersion, table;
    bool flag = false;
    auto rest = CFG::ReadFile(stream, {"version", "table_or_csv", "show_debug_info"}, fileVersion, table, flag);
    for (const char* taken : {"version", "table_or_csv", "show_debug_info"})
        require(rest.count(taken) == 0, "a key taken by a name not to be handed back");

    const std::filesystem::path folder = fuzzhelp::scratch() / "config";
    globalSettings = settings{};
    useConfigFolder(folder);
    std::filesystem::create_directories(folder);
    fuzzhelp::writeFile(globalSettings.configfile, input);
    loadconfig();
    const settings loaded = globalSettings;
    const std::string written = contentOf(loaded.configfile);
    if (fileVersion >= version)
        require(written == input, "a file of this version or later to be left as it was");
    else
        require(written == sevenLines(loaded), "an older file to be rewritten as the seven lines");

    globalSettings = settings{};
    useConfigFolder(folder);
    loadconfig();
    require(sameSettings(globalSettings, loaded), "reading the file again to give the same settings");
    require(contentOf(loaded.configfile) == written, "reading the file again to leave it as it was");
    return 0;
}
