// Turns texts into the inside of JSON strings for the result and reply writers, optionally
// breaking long texts into lines for the web page.
#pragma once

#include <string>
#include <string_view>

// The longest line chopAndEscapeJson keeps, in characters, unless a line has no blank.
constexpr int linelen = 100;

// Appends text to out with quote, backslash and control bytes escaped.
void addEscapedJSON(std::string_view text, std::string& out);
// The escaped text.
std::string escapeJSON(std::string_view text);
// Appends one line escaped, broken at blanks into lines of at most linelen characters.
void shorten(std::string_view line, std::string& out);
// The escaped text with each of its lines broken as by shorten.
std::string chopAndEscapeJson(std::string_view text);
