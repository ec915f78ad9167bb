// Option letters, the choice of action and the assembly of the query text of one command line.
#include "app/cmdline.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

#include "base/utils.h"
#include "vm/output.h"

commandLine parseOptions(int argc, char** argv) {
    commandLine cl;
    settings& s = globalSettings;
    optind = 0; // a fresh scan, also when called more than once in one process
    int c;
    while ((c = getopt(argc, argv, "hxvgdeajtywcmf:o:")) != -1) {
        switch (c) {
        case 'h': cl.what = commandLine::SHOWHELP; return cl;
        case 'v': cl.what = commandLine::SHOWVERSION; return cl;
        case 'x': s.check_update = false; break;
        case 'g': s.show_debug_info = false; break;
        case 'd': s.show_debug_info = true; break;
        case 'e': s.exit_automatically = false; break;
        case 'a': s.guess_file_header = true; break;
        case 'j': cl.json = true; s.tableOutput = false; break;
        case 't': s.tableOutput = true; break;
        case 'y': s.tableOutput = true; s.background_colors = true; break;
        case 'w': s.tableOutput = true; s.use_colors = false; break;
        case 'c': s.tableOutput = false; break;
        case 'm': s.need_comma_separator = false; break;
        case 'f':
            s.tableOutput = true;
            cl.fileQuery = true;
            cl.query = st('"', optarg, '"');
            break;
        case 'o': cl.savepath = optarg; break;
        default: break; // getopt has reported it
        }
    }
    // JSON goes to standard output alone: a table letter after -j must not put a table before it.
    if (cl.json) s.tableOutput = false;
    cl.rest.assign(argv + optind, argv + argc);
    return cl;
}

int bracecount(const std::string& query) {
    int n = 0;
    for (size_t at = query.find("{}"); at != std::string::npos; at = query.find("{}", at + 1)) ++n;
    return n;
}

namespace {

[[noreturn]] void braceMismatch(int pairs, size_t found) {
    const char* plural = pairs == 1 ? "" : "s";
    error("Query with ", pairs, " '{}' pair", plural, " must have ", pairs, " matching argument",
          plural, ". Found ", found, '\n');
}

// The text of a query file, with the CR of each CR LF dropped. Read with the standard library's
// stream, as the program's other text files are; only data files go through termos::openRead.
std::string readQueryFile(const std::string& name) {
    auto tooLarge = [&name](uintmax_t bytes) {
        error("The query file ", name, " holds ", bytes, " bytes: a query file may hold at most 1 MiB (",
              queryFileLimit, " bytes)");
    };
    std::error_code ec;
    if (uintmax_t size = std::filesystem::file_size(name, ec); !ec && size > uintmax_t(queryFileLimit))
        tooLarge(size);
    std::ifstream in(name, std::ios::binary);
    if (!in) error("Cannot read the query file ", name);
    // The limit holds while reading too: the file may have grown since it was measured.
    std::string raw;
    char piece[65536];
    while (in.read(piece, sizeof piece) || in.gcount() > 0) {
        raw.append(piece, size_t(in.gcount()));
        if (raw.size() > size_t(queryFileLimit)) {
            uintmax_t size = std::filesystem::file_size(name, ec);
            tooLarge(ec ? raw.size() : std::max<uintmax_t>(size, raw.size()));
        }
    }
    if (in.bad()) error("Cannot read the query file ", name);
    std::string text;
    text.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i)
        if (!(raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n')) text += raw[i];
    return text;
}

// A short argument naming a regular file holds the query; a longer one is query text.
bool isQueryFile(const std::string& arg) {
    std::error_code ec;
    return arg.size() < 30 && std::filesystem::is_regular_file(arg, ec);
}

// Each argument, checked and between single quotes, in place of the next "{}" of the query as
// written: a "{}" inside an argument is its text, never a place for the argument after it,
// which would otherwise land outside the quotes.
std::string substituteArguments(const std::string& query, const std::vector<std::string>& args) {
    std::string out;
    size_t from = 0;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // The language cannot escape a quote inside a quoted text: the argument would end the
        // text early and change the query.
        if (arg.find('\'') != std::string::npos) error("The argument for '{}' cannot contain a single quote: ", arg);
        size_t at = query.find("{}", from);
        out.append(query, from, at - from);
        out += '\'';
        out += arg;
        out += '\'';
        from = at + 2;
    }
    out.append(query, from, std::string::npos);
    return out;
}

void appendArguments(std::string& query, const std::vector<std::string>& args, size_t from) {
    for (size_t i = from; i < args.size(); ++i) {
        query += ' ';
        query += args[i];
    }
}

} // namespace

void assembleQuery(commandLine& cl) {
    const std::vector<std::string>& args = cl.rest;
    // The runner writes JSON only to standard output; a save path would be silently ignored.
    if (cl.json && !cl.savepath.empty())
        error("Options -j and -o cannot be used together: JSON output is only written to standard output");
    if (cl.fileQuery) {
        cl.what = commandLine::RUNQUERY;
        appendArguments(cl.query, args, 0);
    } else if (args.empty()) {
        cl.what = commandLine::SERVICE;
        return;
    } else if (args[0] == "version") {
        cl.what = commandLine::SHOWVERSION;
        return;
    } else if (args[0] == "help") {
        cl.what = commandLine::SHOWHELP;
        return;
    } else if (args.size() > 1) {
        cl.what = commandLine::RUNQUERY;
        cl.query = args[0];
        int pairs = bracecount(cl.query);
        size_t given = args.size() - 1;
        if (pairs == 0) {
            appendArguments(cl.query, args, 1);
        } else {
            if (size_t(pairs) != given) braceMismatch(pairs, given);
            cl.query = substituteArguments(cl.query, args);
        }
    } else {
        cl.what = commandLine::RUNQUERY;
        if (isQueryFile(args[0])) {
            cl.query = readQueryFile(args[0]);
        } else {
            cl.query = args[0];
            if (int pairs = bracecount(cl.query); pairs > 0) braceMismatch(pairs, 0);
        }
    }
    // The table goes to the console only: with -o the file gets the rows as CSV.
    if (!cl.savepath.empty()) globalSettings.tableOutput = false;
}

std::string usageText(const std::string& name) {
    struct line {
        const char* flag;
        const char* text;
    };
    static const line flags[] = {
        {"-x", "Don't check for updates when clicking the gui's help button"},
        {"-m", "Don't require comma between selections, but do require 'as' for result names"},
        {"-g", "Don't show debug info in console"},
        {"-d", "Show debug info in console (default)"},
        {"-e", "Don't automatically exit 3 minutes after the browser page is closed"},
        {"-a", "Guess if files have header based on whether or not there are numbers in the first row"},
        {"-t", "Output results in terminal as table instead of csv format"},
        {"-c", "Output results in terminal as csv instead of table (default)"},
        {"-y", "Same as -t but with background colors to help see lines"},
        {"-w", "Same as -t but no colors"},
        {"-j", "Print json to stdout (rows limited to 20000 divided by number of columns)"},
        {"-h", "Show this help message and exit"},
        {"-v", "Show version and exit"},
        {"-f FILE", "Run a selectAll query on FILE and output table"},
        {"-o FILE", "Save query to FILE"},
    };
    static const char* const keys[] = {
        "show_debug_info:      same as -d and -g",
        "check_update:         same as -x",
        "guess_file_header:    same as -a",
        "exit_automatically:   same as -e",
        "table_or_csv:         same as -t and -c",
        "need_comma_separator: same as -m",
    };
    std::string out = st(
        '\n', name, " FILE\n\tRun query from FILE\n",
        name, " version\n\tshow version and exit\n",
        name, " help\n\tshow this help message and exit\n",
        name, " \"select from 'data.csv'\"\n\tRun query from command line argument\n",
        name, " \"select from {}\" data.csv\n\tRun query from command line argument and substitute {} with the following argument\n",
        name, "\n\tRun server to use graphic interface in web browser\n\nFlags:\n");
    for (const line& f : flags) out += st('\t', f.flag, "    ", f.text, '\n');
    out += st("\nConfig file is ", globalSettings.configfile.string(),
              ". These are the settings you can change:\n");
    for (const char* k : keys) out += st('\t', k, '\n');
    return out;
}

void help(const std::string& name) { std::exit(printOut(usageText(name))); }

int printOut(const std::string& text) {
    try {
        writeOutput(standardOutputFd, text, standardOutput);
        return 0;
    } catch (const std::exception&) {
        consoleLine("Error: ", handle_err(std::current_exception()));
        return 1;
    }
}
