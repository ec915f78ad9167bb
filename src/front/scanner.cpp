// Scanner: a five-state table over the 256 byte values and the end marker, comment skipping
// in the character reader, and raw reading of quoted texts.
#include "front/scanner.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "front/lists.h"
#include "base/utils.h"
#include "platform/pages.h"

namespace {

constexpr int endMark = stringLookahead::endMark;
constexpr int symbolDone = TOK_FINAL | TOK_SYMBOL; // table entry: the symbol text is complete
constexpr int endState = END;                      // table entry: the text has ended

constexpr bool isWordChar(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view(".:[\\]_{}~").find(char(c)) != std::string_view::npos;
}
constexpr bool isSymbolChar(int c) { return std::string_view("!%()*+,-/=^").find(char(c)) != std::string_view::npos; }
// NUL separates like a blank: it never becomes part of a word.
constexpr bool isSeparator(int c) { return c == '\t' || c == '\n' || c == ' ' || c == ';' || c == 0; }
constexpr bool isAngle(int c) { return c == '<' || c == '>'; }

constexpr bool isQuote(int c) { return c == '\'' || c == '"'; }

// Rows are states: 0 between tokens, 1 after a symbol character, 2 after a quote, 3 after
// < or >, 4 inside a word. An entry is the next state, symbolDone, WORD (the word is
// complete), endState, or TOK_ERROR.
constexpr int afterQuote = 2;
constexpr int wordState = 4;
using stateTable = std::array<std::array<int, endMark + 1>, 5>;

constexpr stateTable buildTable() {
    stateTable t{};
    for (auto& row : t) row.fill(TOK_ERROR);
    // A quote is a symbol on its own whatever follows: after an opening quote comes the quoted
    // text, any byte at all, which scanQuotedToken reads raw.
    t[afterQuote].fill(symbolDone);
    for (int c = 0; c < 256; ++c) {
        if (isQuote(c)) {
            t[0][c] = afterQuote;
            t[1][c] = symbolDone;
            t[4][c] = WORD;
        } else if (isWordChar(c)) {
            t[0][c] = 4;
            t[1][c] = symbolDone;
            t[3][c] = symbolDone;
            t[4][c] = 4;
        } else if (isSymbolChar(c)) {
            t[0][c] = 1;
            t[1][c] = symbolDone;
            t[4][c] = WORD;
        } else if (isSeparator(c)) {
            t[0][c] = 0;
            t[1][c] = symbolDone;
            t[3][c] = 1;
            t[4][c] = WORD;
        } else if (isAngle(c)) {
            t[0][c] = 3;
            t[1][c] = symbolDone;
            t[4][c] = WORD;
        }
    }
    t[3]['='] = 3;
    t[3]['>'] = 3;
    t[0][endMark] = endState;
    t[1][endMark] = symbolDone;
    t[3][endMark] = 0;
    t[4][endMark] = WORD;
    return t;
}

constexpr stateTable table = buildTable();

std::string lowered(const std::string& s) {
    std::string out = s;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

// The code of a word outside quotes: its keyword's, or WORD. Only a word that begins as some
// keyword begins and is no longer than the longest is looked up, so the numbers of a long list
// take no lookup at all.
int wordCode(const std::string& text) {
    struct shape {
        std::array<bool, 256> first{};
        size_t longest = 0;
    };
    static const shape keywords = [] {
        shape k;
        for (const auto& [word, code] : keywordMap) {
            k.first[static_cast<unsigned char>(word[0])] = true;
            k.longest = std::max(k.longest, word.size());
        }
        return k;
    }();
    if (text.empty() || text.size() > keywords.longest) return WORD;
    char c = text[0];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (!keywords.first[static_cast<unsigned char>(c)]) return WORD;
    auto kw = keywordMap.find(lowered(text));
    return kw == keywordMap.end() ? WORD : kw->second;
}

// The code of a complete symbol; 0 for a run that is none (">>", "=>"). A symbol of one
// character, a comma above all, is read from a table.
int symbolCode(const std::string& text) {
    static const std::array<int, 256> single = [] {
        std::array<int, 256> codes{};
        for (const auto& [symbol, code] : specialMap)
            if (symbol.size() == 1) codes[static_cast<unsigned char>(symbol[0])] = code;
        return codes;
    }();
    if (text.size() == 1) return single[static_cast<unsigned char>(text[0])];
    auto sym = specialMap.find(text);
    return sym == specialMap.end() ? 0 : sym->second;
}

} // namespace

stringLookahead::stringLookahead(querySpecs& q, int& col) : input(q.querystring), col(col), q(q) {}

int stringLookahead::filderedGetc() {
    const size_t n = input.size();
    if (pos >= n) return endMark;
    if (pos + 1 == n) return static_cast<unsigned char>(input[pos++]);
    if (input[pos] == '-' && input[pos + 1] == '-') {
        q.isCommented = true;
        while (pos < n && input[pos] != '\n') {
            ++pos;
            ++col;
        }
    } else if (input[pos] == '/' && input[pos + 1] == '*') {
        q.isCommented = true;
        // Searching from the opening slash makes "/*/" a complete comment.
        size_t close = input.find("*/", pos);
        if (close == std::string::npos) error("Comment starting with '/*' was not terminated");
        col += int(close - pos);
        pos = close + 2;
    }
    if (pos >= n) return endMark;
    return static_cast<unsigned char>(input[pos++]);
}

int stringLookahead::filderedPeek() {
    int c = filderedGetc();
    if (c != endMark) --pos;
    return c;
}

scanner::scanner(querySpecs& q) : input(q, col) {}

token scanner::errorToken() {
    int c = input.filderedPeek();
    char shown = c == endMark ? '\xff' : char(c);
    return token{TOK_ERROR, st("line: ", line, " col: ", col, " char: ", shown), line, col, false};
}

token scanner::scanToken() {
    int state = 0;
    std::string text;
    for (;;) {
        // After a quote nothing is looked at: a peek would skip a comment that the quoted text
        // begins with ('--' or '/*' as data).
        int c = state == afterQuote ? endMark : input.filderedPeek();
        if (state == 0) begin = input.pos; // the peek left the read position on c, comments skipped
        int next = table[size_t(state)][size_t(c)];
        if (next == TOK_ERROR) return errorToken();
        if (next == WORD) {
            int id = quoting == 0 ? wordCode(text) : WORD;
            return token{id, std::move(text), line, col, false};
        }
        if (next == symbolDone) {
            int id = symbolCode(text);
            if (id == 0) return errorToken(); // a run such as ">>" or "=>"
            if (id == SP_SQUOTE || id == SP_DQUOTE) {
                if (quoting == 0) quoting = id;
                else if (quoting == id) quoting = 0;
            }
            return token{id, std::move(text), line, col, false};
        }
        c = input.filderedGetc();
        ++col;
        if (c == ';' && quoting == 0 && breaks != nullptr) breaks->push_back(input.pos - 1);
        if (c == endMark) return token{END, "END Of INPUT", line, col, false};
        if (quoting != 0 || !isSeparator(c)) text += char(c);
        if (c == '\n') {
            ++line;
            col = 0;
        }
        state = next;
        if (state == wordState && quoting == 0) {
            // The rest of the word at once: no word character begins a comment, so each would
            // be read as it stands.
            const std::string& s = input.text();
            size_t end = input.pos;
            while (end < s.size() && table[wordState][static_cast<unsigned char>(s[end])] == wordState) ++end;
            text.append(s, input.pos, end - input.pos);
            col += int(end - input.pos);
            input.pos = end;
        }
    }
}

token scanner::scanQuotedToken(int quote) {
    const std::string& s = input.text();
    if (input.pos >= s.size()) error("Quote was not terminated");
    size_t i = input.pos;
    for (; i < s.size() && s[i] != char(quote); ++i) {
        if (s[i] == '\n') {
            ++line;
            col = 0;
        }
    }
    if (i == s.size()) error("Quote was not terminated");
    token t{WORD, s.substr(input.pos, i - input.pos), line, col, true};
    input.pos = i; // the closing quote stays unread
    return t;
}

void scanTokens(querySpecs& q) {
    if (q.isSubquery != 0) return;
    scanner s(q);
    // Every token but the end takes a character at least: room for them all at once spares a
    // long query the copies of a growing array, and the pages it never fills stay untouched.
    // Room of half a large page or more is rounded up to fill whole ones (see tokenList).
    size_t room = q.querystring.size() + 1;
    if (room * sizeof(token) >= termos::largePageBytes / 2) {
        const size_t pages = (room * sizeof(token) + termos::largePageBytes - 1) / termos::largePageBytes;
        room = (pages * termos::largePageBytes + sizeof(token) - 1) / sizeof(token);
    }
    q.tokArray.reserve(room);
    auto fail = [&q](token t) {
        std::string message = "scanner error: " + t.val;
        q.tokArray.push_back(std::move(t));
        error(message);
    };
    for (;;) {
        token t = s.scanToken();
        if (t.id == SP_SQUOTE || t.id == SP_DQUOTE) {
            t = s.scanQuotedToken(static_cast<unsigned char>(t.val[0]));
            q.tokArray.push_back(std::move(t));
            s.scanToken(); // the closing quote, dropped
            continue;
        }
        if (t.id == TOK_ERROR) fail(std::move(t));
        bool end = t.id == END;
        q.tokArray.push_back(std::move(t));
        if (end) return;
    }
}

scannedText scanText(const std::string& text) {
    scannedText out;
    querySpecs q;
    q.querystring = text;
    scanner s(q);
    s.breaks = &out.breaks;
    size_t from = 0; // where the step being read began
    try {
        for (;;) {
            from = s.position();
            token t = s.scanToken();
            if (t.id == TOK_ERROR) {
                out.stoppedAt = s.begin;
                break;
            }
            if (t.id == END) break;
            size_t begin = s.begin;
            if (t.id == SP_SQUOTE || t.id == SP_DQUOTE) {
                from = begin;
                t = s.scanQuotedToken(static_cast<unsigned char>(t.val[0]));
                s.scanToken(); // the closing quote
            }
            out.tokens.push_back({std::move(t), begin, s.position()});
        }
    } catch (const std::invalid_argument&) {
        // A quote or a comment left open.
        out.stoppedAt = from;
    }
    return out;
}

std::vector<size_t> queryBreaks(const std::string& text) { return scanText(text).breaks; }
