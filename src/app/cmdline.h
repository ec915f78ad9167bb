// The command line: option letters applied to globalSettings for one run, the choice between
// a query run and the local service, and the assembly of the query text from the arguments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What one command line asks for.
struct commandLine {
    enum action { RUNQUERY, SERVICE, SHOWVERSION, SHOWHELP };
    action what = RUNQUERY;
    std::string query;             // the query text; set by -f, completed by assembleQuery
    std::string savepath;          // -o FILE: the result is appended there; empty for standard output
    bool json = false;             // -j: the result as JSON text on standard output
    bool fileQuery = false;        // -f FILE gave the query text
    std::vector<std::string> rest; // the arguments left after the option letters, in order
};

// Applies the option letters to globalSettings in the order given. Stops at -h or -v, which
// then set `what` (later letters are not applied). Unknown letters are reported by getopt
// on standard error and otherwise ignored.
commandLine parseOptions(int argc, char** argv);

// Chooses the action from the arguments left and assembles the query text.
// Fails through error() on a query whose "{}" pairs do not match its arguments, a "{}"
// argument holding a single quote, a query file over queryFileLimit bytes, or -j together
// with -o.
void assembleQuery(commandLine& cl);

// The largest query file read: a single argument naming a data file must not be read whole.
constexpr int64_t queryFileLimit = int64_t(1) << 20;

// The number of "{}" pairs in a query text.
int bracecount(const std::string& query);

// The usage text, with `name` where the command is shown.
std::string usageText(const std::string& name);

// Prints the usage text on standard output and ends the process with status 0 (1 when it
// could not be written).
[[noreturn]] void help(const std::string& name);

// Writes text to standard output and flushes it. Returns the exit status: 0 when it was
// written; else 1, with the failure on standard error.
int printOut(const std::string& text);
