// Turns texts into the inside of JSON strings for the result and reply writers, optionally
// breaking long texts into lines for the web page; and into the form the framed table shows
// on a terminal, measured in characters.
#pragma once

#include <string>
#include <string_view>

// The longest line chopAndEscapeJson keeps, in characters, unless a line has no blank.
constexpr int linelen = 100;

// Appends text to out with quote, backslash and control bytes escaped, and each byte that is
// not part of a valid UTF-8 character written as U+FFFD.
void addEscapedJSON(std::string_view text, std::string& out);
// The escaped text.
std::string escapeJSON(std::string_view text);
// Appends one line escaped, broken at blanks into lines of at most linelen characters.
void shorten(std::string_view line, std::string& out);
// The escaped text with each of its lines broken as by shorten.
std::string chopAndEscapeJson(std::string_view text);

// Appends text as a terminal may be shown it: each control character (a byte below 0x20, the
// byte 0x7f, and U+0080 to U+009F in UTF-8) written byte by byte as \xHH, so data can neither
// move the cursor nor send commands to the terminal; every other byte as it is.
void addShownText(std::string_view text, std::string& out);
// True when addShownText would change the text.
bool needsShowing(std::string_view text);
// The number of characters of a UTF-8 text; a byte that begins no valid sequence counts as one.
size_t utf8Length(std::string_view text);
