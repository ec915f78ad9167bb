// Turns texts into the inside of JSON strings for the result and reply writers, optionally
// breaking long texts into lines for the web page.
#include "values/escape.h"

#include <array>
#include <cstdint>

namespace {

// What each byte becomes: 0 copied as it is, a letter for the two-character escape
// "\" letter, 'u' for the six-character form \u00XX.
constexpr std::array<char, 256> escapes = [] {
    std::array<char, 256> t{};
    for (int c = 0; c < 0x20; c++) t[c] = 'u';
    t['\b'] = 'b';
    t['\t'] = 't';
    t['\n'] = 'n';
    t['\f'] = 'f';
    t['\r'] = 'r';
    t['"'] = '"';
    t['\\'] = '\\';
    return t;
}();

constexpr char hexDigits[] = "0123456789abcdef";

// The escaped line break: a JSON reader turns it into a line feed.
constexpr std::string_view lineBreak = "\\n";

} // namespace

void addEscapedJSON(std::string_view text, std::string& out) {
    size_t plain = 0; // start of the run of bytes not yet copied
    for (size_t i = 0; i < text.size(); i++) {
        char e = escapes[uint8_t(text[i])];
        if (e == 0) continue;
        out.append(text, plain, i - plain);
        plain = i + 1;
        if (e == 'u') {
            char u[6] = {'\\', 'u', '0', '0', hexDigits[uint8_t(text[i]) >> 4], hexDigits[text[i] & 15]};
            out.append(u, sizeof u);
        } else {
            out += '\\';
            out += e;
        }
    }
    out.append(text, plain, text.size() - plain);
}

std::string escapeJSON(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    addEscapedJSON(text, out);
    return out;
}

void shorten(std::string_view line, std::string& out) {
    const size_t limit = linelen;
    while (line.size() > limit) {
        size_t blank = line.rfind(' ', limit);
        if (blank == std::string_view::npos) blank = line.find(' ');
        if (blank == std::string_view::npos) break;
        addEscapedJSON(line.substr(0, blank), out);
        out += lineBreak;
        line.remove_prefix(blank + 1);
    }
    addEscapedJSON(line, out);
}

std::string chopAndEscapeJson(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / linelen * lineBreak.size() + 8);
    if (text.size() <= size_t(linelen)) {
        addEscapedJSON(text, out);
        return out;
    }
    // Each piece keeps its line feed, which shorten escapes as the piece's last line break.
    size_t start = 0;
    for (size_t nl = text.find('\n'); nl != std::string_view::npos; nl = text.find('\n', start)) {
        shorten(text.substr(start, nl + 1 - start), out);
        start = nl + 1;
    }
    shorten(text.substr(start), out);
    return out;
}
