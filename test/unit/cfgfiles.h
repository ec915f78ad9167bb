// Shared by the configuration and command-line tests: reading a file back and the text of a
// freshly written configuration file.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

inline std::string readText(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream os;
    os << in.rdbuf();
    return os.str();
}

// The configuration file as written with the default settings.
inline const char* const freshConfig =
    "version=1.60\n"
    "show_debug_info=false\n"
    "check_update=true\n"
    "guess_file_header=false\n"
    "exit_automatically=true\n"
    "table_or_csv=csv\n"
    "need_comma_separator=true\n";
