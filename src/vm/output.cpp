// Result output: value forms for CSV and JSON, the framed table, comment removal for the
// stored query text, and the alias listing.
#include "vm/output.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iostream>
#include <system_error>

#include "base/utils.h"
#include "files/aliases.h"
#include "platform/files.h"
#include "platform/signals.h"
#include "values/classify.h"
#include "values/dateparse.h"
#include "values/escape.h"

const uint8_t abnormal[256] = {
    //  0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f
    0, 0, 0, 0, 0, 0, 0, 0, 4, 4, 5, 0, 4, 5, 0, 0, // 0x00: \b \t \n \f \r
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // 0x10
    0, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, // 0x20: " ,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // 0x30
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // 0x40
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, // 0x50: backslash
    // every later byte: 0
};

bool closedPipeEndsProcess = false;

void writeOutput(int fd, std::string_view text, const std::string& name) {
    // What went to standard output through the stream comes first.
    if (fd == standardOutputFd) std::cout.flush();
    const int cause = termos::writeWhole(fd, text.data(), text.size());
    if (cause == 0) return;
    if (cause == EPIPE && closedPipeEndsProcess) termos::endByClosedPipe();
    error("Could not write to ", name, ": ", std::generic_category().message(cause));
}

char* formatInt(int64_t v, char* out) { return std::to_chars(out, out + numberTextMax, v).ptr; }

char* formatFloat(double v, char* out) {
    // The C library writes "-nan" for a NaN with its sign bit set; every NaN prints alike here.
    if (std::isnan(v)) {
        memcpy(out, "nan", 3);
        return out + 3;
    }
    return std::to_chars(out, out + numberTextMax, v, std::chars_format::general, 10).ptr;
}

namespace {

// Whether the n bytes at s hold a comma, a line feed, a carriage return or a double quote, the
// bytes that make a CSV field quoted (a reader takes a bare carriage return for the end of a
// row, as it takes a line feed): eight bytes a step, each compared with all four at once; the
// last step overlaps the one before it rather than assemble a partial word.
bool needsQuotes(const char* s, size_t n) {
    if (n < 8) {
        uint8_t classes = 0;
        for (size_t i = 0; i < n; ++i) classes |= abnormal[uint8_t(s[i])];
        return (classes & 3) != 0;
    }
    constexpr uint64_t ones = 0x0101010101010101, highs = 0x8080808080808080;
    auto hasAny = [](const char* at) {
        uint64_t w;
        memcpy(&w, at, 8);
        auto zeroIn = [](uint64_t v) { return (v - ones) & ~v & highs; };
        return (zeroIn(w ^ (ones * ',')) | zeroIn(w ^ (ones * '\n')) | zeroIn(w ^ (ones * '\r')) |
                zeroIn(w ^ (ones * '"'))) != 0;
    };
    for (size_t i = 0; i + 8 < n; i += 8)
        if (hasAny(s + i)) return true;
    return hasAny(s + n - 8);
}

} // namespace

void appendCsvText(const char* s, size_t n, std::string& out) {
    if (!needsQuotes(s, n)) {
        out.append(s, n);
        return;
    }
    out += '"';
    for (const char* q; n > 0 && (q = static_cast<const char*>(memchr(s, '"', n))) != nullptr;) {
        size_t upto = size_t(q - s) + 1;
        out.append(s, upto);
        out += '"';
        s += upto;
        n -= upto;
    }
    out.append(s, n);
    out += '"';
}

namespace {

// The text form shared by CSV and JSON for every type but text; false for null and text.
bool appendPlain(const dat& d, std::string& out) {
    char buf[numberTextMax];
    switch (d.type()) {
    case T_INT:
        out.append(buf, formatInt(d.u.i, buf));
        return true;
    case T_FLOAT:
        out.append(buf, formatFloat(d.u.f, buf));
        return true;
    case T_DATE:
        out += datestring(d.u.i);
        return true;
    case T_DURATION:
        out += durstring(d, buf);
        return true;
    default:
        return false;
    }
}

} // namespace

void appendToCsvBuffer(const dat& d, std::string& out) {
    if (d.type() == T_STRING) appendCsvText(d.u.s, d.z, out);
    else appendPlain(d, out);
}

void appendToJsonBuffer(const dat& d, std::string& out) {
    out += '"';
    if (d.type() == T_STRING) out += chopAndEscapeJson(std::string_view(d.u.s, d.z));
    else appendPlain(d, out);
    out += '"';
}

// ---- the framed table

namespace {

constexpr int colorEntries = 9;
const char* const colors[colorEntries] = {
    "\033[38;5;142m", // null cells
    "\033[38;5;87m",  // int
    "\033[38;5;82m",  // float
    "\033[38;5;205m", // date
    "\033[38;5;196m", // duration
    "\033[38;5;208m", // text
    "\033[0m",        // reset
    "\033[1;90m",     // border
    "\033[1;93m",     // header
};
const char* const nocolors[colorEntries] = {"", "", "", "", "", "", "", "", ""};
constexpr const char* darkBackground = "\033[48;5;232m";
constexpr const char* lightBackground = "\033[48;5;235m";
constexpr int C_RESET = 6, C_BORDER = 7, C_HEADER = 8;

// Control characters of the data are shown as \xHH: a file must not steer the terminal.
std::string shown(std::string text) {
    if (!needsShowing(text)) return text;
    std::string out;
    addShownText(text, out);
    return out;
}

// Widths count characters, as a terminal shows them, not bytes.
void padLeft(std::string& out, const std::string& cell, uint64_t width) {
    uint64_t chars = utf8Length(cell);
    if (chars < width) out.append(width - chars, ' ');
    out += cell;
}

} // namespace

boxprinter::~boxprinter() {
    // Still active only when the run failed: its rows so far are shown before its error.
    if (!active) return;
    try {
        print();
    } catch (...) {
        // The run's own failure is the one reported.
    }
}

void boxprinter::finish() {
    if (!active) return;
    active = false;
    print();
}

void boxprinter::activate(const std::vector<int>& colTypes, const std::vector<std::string>& names) {
    active = true;
    types = colTypes;
    colnames.clear();
    widths.clear();
    for (const std::string& n : names) {
        colnames.push_back(shown(n));
        widths.push_back(utf8Length(colnames.back()));
    }
    columns = int32_t(names.size());
    types.resize(names.size(), T_STRING);
}

void boxprinter::addrow(const dat* row) {
    if (++buffered > blockSize) {
        print();
        buffered = 1;
    }
    std::vector<std::string> cells(static_cast<size_t>(columns));
    for (size_t i = 0; i < size_t(columns); ++i) {
        std::string csv;
        appendToCsvBuffer(row[i], csv);
        cells[i] = shown(std::move(csv));
        widths[i] = std::max<uint64_t>(widths[i], utf8Length(cells[i]));
    }
    rows.push_back(std::move(cells));
}

void boxprinter::print() {
    // Colour codes in a pipe or a file would be taken for data.
    const settings& s = currentSettings();
    const bool terminal = s.stdoutTerminal;
    const char* const* c = s.use_colors && terminal ? colors : nocolors;
    const bool back = s.background_colors && terminal;
    uint64_t inner = columns > 0 ? uint64_t(columns - 1) : 0;
    for (uint64_t w : widths) inner += w;
    std::string sep = "+";
    for (uint64_t w : widths) sep.append(w, '-') += '+';

    std::string out;
    if (back) out += darkBackground;
    out += '+';
    out.append(inner, '-');
    out += '+';
    out += c[C_RESET];
    out += '\n';
    for (size_t i = 0; i < size_t(columns); ++i) {
        if (back) out += darkBackground;
        out += '|';
        out += c[C_HEADER];
        padLeft(out, colnames[i], widths[i]);
        out += c[C_RESET];
    }
    if (back) {
        out += darkBackground;
        out += '|';
        out += c[C_RESET];
        out += '\n';
        out += darkBackground;
        out += sep;
        out += c[C_RESET];
        out += '\n';
    } else {
        out += "|\n";
        out += sep;
        out += '\n';
    }
    out += c[C_BORDER];
    bool light = true;
    for (const auto& r : rows) {
        if (back) out += light ? lightBackground : darkBackground;
        light = !light;
        out += c[C_BORDER];
        for (size_t i = 0; i < size_t(columns); ++i) {
            out += '|';
            int t = types[i];
            out += c[t >= 0 && t < colorEntries ? t : C_RESET];
            padLeft(out, r[i], widths[i]);
            out += c[C_BORDER];
        }
        out += '|';
        out += c[C_RESET];
        out += '\n';
    }
    out += c[C_RESET];
    rows.clear();
    buffered = 0;
    writeOutput(standardOutputFd, out, standardOutput);
}

// ---- comments of the stored query text

namespace {

// The end of the comment that starts at `at` ("--"), past its line feed, or npos when the
// line ends in a carriage return instead: a comment then runs to a line feed or the text's end
// with no carriage return on the way.
size_t commentEnd(const std::string& t, size_t at) {
    for (size_t i = at + 2; i < t.size(); ++i) {
        if (t[i] == '\n') return i + 1;
        if (t[i] == '\r') return std::string::npos;
    }
    return t.size();
}

// One pass: every comment is cut, left to right, each search going on after the last cut.
std::string cutComments(const std::string& t) {
    std::string out;
    out.reserve(t.size());
    size_t copied = 0;
    for (size_t at = t.find("--"); at != std::string::npos; at = t.find("--", at)) {
        size_t end = commentEnd(t, at);
        if (end == std::string::npos) {
            ++at;
            continue;
        }
        out.append(t, copied, at - copied);
        copied = at = end;
    }
    out.append(t, copied, std::string::npos);
    return out;
}

// True when the whole text is a line holding "--" and, at most, one more line; no line break
// but the one between them.
bool commentShaped(const std::string& t) {
    size_t nl = t.find('\n');
    if (t.find('\r') != std::string::npos) return false;
    if (nl != std::string::npos && t.find('\n', nl + 1) != std::string::npos) return false;
    size_t dashes = t.find("--");
    return dashes != std::string::npos && dashes < std::min(nl, t.size());
}

} // namespace

std::string removeComments(const std::string& text) {
    std::string t = cutComments(text);
    while (commentShaped(t)) t = cutComments(t);
    return t;
}

// ---- the alias listing

std::shared_ptr<singleQueryResult> showTables(querySpecs& q) {
    std::vector<aliasEntry> aliases = savedAliases();
    if (q.outputjson) {
        auto res = std::make_shared<singleQueryResult>();
        res->numcols = 2;
        res->rowlimit = 10000;
        res->types = {T_STRING, T_STRING};
        res->colnames = {"Name", "Details"};
        res->query = "show tables";
        for (const aliasEntry& a : aliases) {
            ++res->numrows;
            res->vals.push_back("[\"" + escapeJSON(a.name) + "\",\"" + escapeJSON(a.details) + "\"]");
        }
        return res;
    }
    boxprinter box;
    box.activate({T_STRING, T_STRING}, {"Name", "Details"});
    for (const aliasEntry& a : aliases) {
        dat row[2] = {};
        row[0].u.s = const_cast<char*>(a.name.c_str());
        row[0].b = T_STRING;
        row[0].z = uint32_t(a.name.size());
        row[1].u.s = const_cast<char*>(a.details.c_str());
        row[1].b = T_STRING;
        row[1].z = uint32_t(a.details.size());
        box.addrow(row);
    }
    box.finish();
    return nullptr;
}
