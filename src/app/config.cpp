// Reads the configuration file into globalSettings and writes it anew when it is missing,
// unreadable or recorded by an older version of the program.
#include "app/config.h"

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <system_error>

#include "base/utils.h"

namespace fs = std::filesystem;

const std::string CFG::DEF_CH = "=";
int CFG::debug_level = 1;

std::string CFG::EraseBlanks(const std::string& line) {
    std::string out;
    out.reserve(line.size());
    for (char c : line)
        if (c != ' ') out += c;
    return out;
}

void CFG::Assign(bool& var, const std::string& value) {
    std::string lower = value;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    var = lower == "true";
}

void CFG::Assign(std::string& var, const std::string& value) { var = value; }

void CFG::WriteLine(std::ostream& out, const std::string& name, bool value) {
    WriteLine(out, name, std::string(value ? "true" : "false"));
}

void CFG::WriteLine(std::ostream& out, const std::string& name, const std::string& value) {
    out << name << DEF_CH << value << '\n' << std::flush;
}

std::map<std::string, std::string> CFG::ReadPairs(std::istream& in) {
    std::map<std::string, std::string> pairs;
    std::string raw;
    while (std::getline(in, raw)) {
        // A file edited on another system may end its lines with CR LF.
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        std::string line = EraseBlanks(raw);
        if (line.empty() || line[0] == '#') continue;
        size_t eq = line.find(DEF_CH);
        if (eq == std::string::npos) {
            if (debug_level >= 1) consoleLine("Missing '", DEF_CH, "' in: ", line);
            continue;
        }
        pairs[line.substr(0, eq)] = line.substr(eq + DEF_CH.size());
    }
    return pairs;
}

namespace {

void warn(const std::string& what, const fs::path& path, const std::string& reason) {
    consoleLine("Warning: ", what, ' ', path.string(), reason.empty() ? "" : ": ", reason,
                "; the settings are not saved");
}

void warn(const std::string& what, const fs::path& path, const std::error_code& ec) {
    warn(what, path, ec ? ec.message() : std::string());
}

// Reads the file into globalSettings and its version text into fileVersion (left empty when it
// records none); false when there is no regular file to read.
bool readConfig(const fs::path& file, std::string& fileVersion) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return false;
    std::ifstream in(file);
    if (!in) return false;
    settings& s = globalSettings;
    std::string tableOrCsv;
    CFG::ReadFile(in,
                  {"version", "show_debug_info", "check_update", "guess_file_header",
                   "exit_automatically", "table_or_csv", "need_comma_separator"},
                  fileVersion, s.show_debug_info, s.check_update, s.guess_file_header,
                  s.exit_automatically, tableOrCsv, s.need_comma_separator);
    if (tableOrCsv == "table") s.tableOutput = true;
    return !in.bad();
}

// Writes the seven lines with the current settings; the reason of a failure, else no error.
std::error_code writeConfig(const fs::path& file) {
    std::ofstream out(file, std::ios::out | std::ios::trunc);
    if (!out) return std::error_code(errno, std::generic_category());
    const settings& s = globalSettings;
    CFG::WriteLine(out, "version", version);
    CFG::WriteLine(out, "show_debug_info", s.show_debug_info);
    CFG::WriteLine(out, "check_update", s.check_update);
    CFG::WriteLine(out, "guess_file_header", s.guess_file_header);
    CFG::WriteLine(out, "exit_automatically", s.exit_automatically);
    CFG::WriteLine(out, "table_or_csv", std::string(s.tableOutput ? "table" : "csv"));
    CFG::WriteLine(out, "need_comma_separator", s.need_comma_separator);
    out.close();
    if (out.fail()) return std::make_error_code(std::errc::io_error);
    return {};
}

} // namespace

void useConfigFolder(const fs::path& folder) {
    globalSettings.configdir = folder;
    globalSettings.configfile = folder / "config.txt";
}

void loadconfig() {
    const settings& s = globalSettings;
    if (s.configdir.empty()) {
        consoleLine("Warning: no configuration folder (neither XDG_CONFIG_HOME nor HOME is an absolute path); "
                    "the settings are not saved");
        return;
    }
    std::error_code ec;
    fs::create_directories(s.configdir, ec);
    if (ec) {
        warn("cannot create the configuration folder", s.configdir, ec);
        return;
    }
    // Opening a named pipe would wait for a writer, a device could be endless: anything but
    // a regular file (or a link to one) is neither read nor replaced.
    fs::file_status status = fs::status(s.configfile, ec);
    if (fs::exists(status) && !fs::is_regular_file(status)) {
        warn("cannot write the configuration file", s.configfile, "it is not a regular file");
        return;
    }
    std::string fileVersion;
    // Texts compare byte by byte; a file from this version or a later one stays as it is.
    if (readConfig(s.configfile, fileVersion) && fileVersion >= version) return;
    if (std::error_code failed = writeConfig(s.configfile))
        warn("cannot write the configuration file", s.configfile, failed);
}
