// Turns texts into the inside of JSON strings for the result and reply writers, optionally
// breaking long texts into lines for the web page; the form of a text on a terminal.
#include "values/escape.h"

#include <array>
#include <cstdint>

namespace {

// The length of the valid UTF-8 sequence at the start of text (1 to 4), or 0 when its first
// byte begins none: a stray continuation byte, an overlong form, a surrogate, a value past
// U+10FFFF or a sequence cut short.
size_t sequenceLength(std::string_view text) {
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    const uint8_t b = p[0];
    if (b < 0x80) return 1;
    size_t n;
    uint8_t low = 0x80, high = 0xBF; // the range of the second byte
    if (b >= 0xC2 && b <= 0xDF) n = 2;
    else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        if (b == 0xE0) low = 0xA0;
        if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        if (b == 0xF0) low = 0x90;
        if (b == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (text.size() < n || p[1] < low || p[1] > high) return 0;
    for (size_t i = 2; i < n; ++i)
        if ((p[i] & 0xC0) != 0x80) return 0;
    return n;
}

// What each byte becomes: 0 copied as it is, a letter for the two-character escape
// "\" letter, 'u' for the six-character form \u00XX, '8' for a byte that must begin a valid
// UTF-8 sequence to be copied.
constexpr std::array<char, 256> escapes = [] {
    std::array<char, 256> t{};
    for (int c = 0; c < 0x20; c++) t[c] = 'u';
    for (int c = 0x80; c < 0x100; c++) t[c] = '8';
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

// U+FFFD in UTF-8: what JSON shows in place of each byte that is not part of a valid UTF-8
// character, since a JSON text must be valid UTF-8 as a whole.
constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";

// The escaped line break: a JSON reader turns it into a line feed.
constexpr std::string_view lineBreak = "\\n";

} // namespace

void addEscapedJSON(std::string_view text, std::string& out) {
    size_t plain = 0; // start of the run of bytes not yet copied
    for (size_t i = 0; i < text.size(); i++) {
        char e = escapes[uint8_t(text[i])];
        if (e == 0) continue;
        if (e == '8') {
            if (size_t n = sequenceLength(text.substr(i)); n != 0) {
                i += n - 1;
                continue;
            }
        }
        out.append(text, plain, i - plain);
        plain = i + 1;
        if (e == '8') {
            out += replacementCharacter;
        } else if (e == 'u') {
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

namespace {

// The bytes of a control character at the start of text: 1 for a C0 control or DEL, 2 for a
// C1 control in UTF-8, 0 for anything else.
size_t controlLength(std::string_view text) {
    const uint8_t b = uint8_t(text[0]);
    if (b < 0x20 || b == 0x7f) return 1;
    if (b == 0xC2 && text.size() > 1 && uint8_t(text[1]) >= 0x80 && uint8_t(text[1]) <= 0x9F) return 2;
    return 0;
}

} // namespace

bool needsShowing(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i)
        if (controlLength(text.substr(i)) != 0) return true;
    return false;
}

void addShownText(std::string_view text, std::string& out) {
    size_t plain = 0; // start of the run of bytes not yet copied
    for (size_t i = 0; i < text.size();) {
        size_t n = controlLength(text.substr(i));
        if (n == 0) {
            ++i;
            continue;
        }
        out.append(text, plain, i - plain);
        for (size_t k = 0; k < n; ++k, ++i) {
            const uint8_t b = uint8_t(text[i]);
            const char hex[4] = {'\\', 'x', hexDigits[b >> 4], hexDigits[b & 15]};
            out.append(hex, sizeof hex);
        }
        plain = i;
    }
    out.append(text, plain, text.size() - plain);
}

size_t utf8Length(std::string_view text) {
    size_t chars = 0;
    while (!text.empty()) {
        size_t n = sequenceLength(text);
        text.remove_prefix(n == 0 ? 1 : n);
        ++chars;
    }
    return chars;
}
