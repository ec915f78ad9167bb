// Shared helpers for messages and diagnostics, the process-wide settings, the random
// generator and the start-up state every stage relies on.
#pragma once

#include <atomic>
#include <exception>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>

extern const std::string version; // the program version, also recorded in the configuration file

// Process-wide settings: defaults at start-up, then the configuration file, then option letters.
struct settings {
    bool check_update = true;
    bool show_debug_info = false;
    bool guess_file_header = false;
    bool exit_automatically = true;
    bool tableOutput = false;       // configuration key table_or_csv: "table" or "csv"
    bool use_colors = true;
    bool background_colors = false;
    bool need_comma_separator = true;
    // Colour codes go only to a terminal: the command line asks the platform about its two
    // streams at start; in-process callers keep the defaults.
    bool stdoutTerminal = true;       // the framed table may be coloured
    bool stderrTerminal = true;       // debug lines may be coloured
    std::filesystem::path configdir;  // the configuration folder; set by the program at start-up
    std::filesystem::path configfile; // config.txt inside it
};
// The settings of the process. A query copies them when it is made (querySpecs::config), and
// its threads work under that copy: a change while queries run reaches only later queries.
extern settings globalSettings;

// The settings the calling thread works under: those a settingsScope on the thread names (a
// query's own copy, on its task and subquery threads), else globalSettings.
const settings& currentSettings();

// Makes the calling thread work under `s` while it lives; `s` must outlive it.
class settingsScope {
public:
    explicit settingsScope(const settings& s);
    ~settingsScope();
    settingsScope(const settingsScope&) = delete;
    settingsScope& operator=(const settingsScope&) = delete;

private:
    const settings* previous; // the scope it hides, restored at its end
};

// Fixed patterns, compiled once before main.
extern const std::regex csvPat;   // a .csv name, any case
extern const std::regex tsvPat;   // a .tsv name, any case
extern const std::regex hidPat;   // a hidden entry: last path part starts with a dot
extern const std::regex filelike; // holds a slash, backslash or dot: a path, not an alias

// The process-wide random generator; every draw is made under rngLock.
extern std::mt19937 rng;
extern std::mutex rngLock;

namespace detail {
inline void put(std::ostringstream& os, const char* s) {
    // A null text fails the stream: it and everything after it contribute nothing.
    if (s == nullptr) os.setstate(std::ios::badbit);
    else os << s;
}
inline void put(std::ostringstream& os, char* s) { put(os, static_cast<const char*>(s)); }
template <class T>
void put(std::ostringstream& os, const T& v) { os << v; }
} // namespace detail

// Builds one text from any number of values.
template <class... A>
std::string st(const A&... args) {
    std::ostringstream os;
    (detail::put(os, args), ...);
    return os.str();
}

// Raises a user-facing failure with a message built from its arguments.
template <class... A>
[[noreturn]] void error(const A&... args) {
    throw std::invalid_argument(st(args...));
}

// Writes one line, built from its arguments, on standard error in one write: the service's threads
// each write lines there, and a line written piece by piece could be cut by another's.
template <class... A>
void consoleLine(const A&... args) {
    std::cerr << st(args..., '\n') << std::flush;
}

// The message of a caught exception.
std::string handle_err(std::exception_ptr e);

// True when debug output is on: trace lines and tree dumps are only built then.
inline bool debugging() { return currentSettings().show_debug_info; }

// Prints one debug line on standard error when debugging, coloured per thread when standard
// error is a terminal.
void perr(std::string&& text);
// Resets the colour assignment (for tests of the colour order).
void resetDebugColors();

// Trace of one rule: prints its entry line, and on leaving by any path its exit line, each
// indented four blanks per level of the calling thread's own depth counter.
class traceScope {
public:
    using exitText = std::string (*)(const std::string& entry);
    traceScope(int& depth, std::string entry, exitText onExit);
    ~traceScope();
    traceScope(const traceScope&) = delete;
    traceScope& operator=(const traceScope&) = delete;

private:
    int& depth;
    std::string entry;
    exitText onExit;
    bool active;
};
