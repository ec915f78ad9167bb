// Scanner: turns the text of a query into its list of tokens, the end token last. A state
// table decides character by character whether a token goes on, ends or is an error.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "query/query.h"

// The query text read one character at a time, with comments skipped on the way.
class stringLookahead {
public:
    static constexpr int endMark = 256; // returned at the end; no byte of the text can produce it

    stringLookahead(querySpecs& q, int& col);

    int filderedGetc();  // the next character as an unsigned byte, or endMark
    int filderedPeek();  // the same without consuming it; a comment it meets stays skipped
    const std::string& text() const { return input; }

    size_t pos = 0;      // read position in the text

private:
    std::string input;   // a copy of the query text
    int& col;            // the scanner's column counter; skipped comment characters count
    querySpecs& q;       // receives the comment flag
};

// The state of one scan: counters, the open quote and the input.
class scanner {
public:
    explicit scanner(querySpecs& q);

    token scanToken();                // the next word, symbol, end or error token
    token scanQuotedToken(int quote); // the raw text from the read position to the closing quote

    int line = 1;    // line counter
    int col = 1;     // column counter
    int quoting = 0; // 0, or the code of the quote symbol that opened a quoted text
    std::vector<size_t>* breaks = nullptr; // when set, receives the position of every ';' read between tokens
    size_t begin = 0; // byte offset where the token scanToken returned last begins (its first character)

    size_t position() const { return input.pos; } // byte offset of the next character to read

private:
    token errorToken();
    stringLookahead input;
};

// Fills the token list of a top-level query; a subquery's tree comes from its parent.
void scanTokens(querySpecs& q);

// A text as the scanner reads it for the parser: its tokens (a quoted text as one token, the
// end token left out), the byte offset where each begins (for a quoted text, its opening
// quote), and the ";" read between tokens.
struct scannedText {
    struct placed {
        token tok;
        size_t begin; // byte offset of its first character (the opening quote of a quoted text)
        size_t end;   // byte offset just after its last (the closing quote)
    };
    std::vector<placed> tokens;
    std::vector<size_t> breaks;       // offsets of the ";" that end one query and begin the next
    size_t stoppedAt = std::string::npos; // where reading stopped at a scanner error or an open quote or comment; npos when read to the end
};
scannedText scanText(const std::string& text);

// The byte positions of the ";" in `text` that end one query and begin the next: those the
// scanner reads between tokens, so never one inside quotes or a comment. Scanning stops at the
// first scanner error, and the rest of the text holds no break: that query reports the error.
std::vector<size_t> queryBreaks(const std::string& text);
