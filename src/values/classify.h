// Classification of value texts (integer, decimal, date, duration or text), type widening,
// and durations read from and written to text.
#pragma once

#include <string>

struct dat;
struct pattern;

// The fixed classification patterns (POSIX extended), compiled by initregex. The matchers
// below accept exactly the texts these patterns accept, without running the pattern engine.
extern const pattern* leadingZeroString; // ^0[0-9]+$
extern const pattern* durationPattern;   // a number, at most one blank, a unit word
extern const pattern* intType;           // ^-?[0-9]+$
extern const pattern* floatType;         // ^-?[0-9]*\.[0-9]+$

void initregex();                            // compiles the fixed classification patterns, once
bool isInt(const char* text);                // -?[0-9]+
bool isFloat(const char* text);              // -?[0-9]*\.[0-9]+
bool isDuration(const char* text);           // a number, at most one blank, a unit word
bool isLeadingZeroString(const char* text);  // 0[0-9]+: a code such as a postal code, kept as text
bool is_number(const std::string& text);     // non-empty, ASCII digits only
int getNarrowestType(const char* text, int current); // the type covering current and text
int parseDuration(const char* text, dat& value);      // 0 and a duration, or -1 and null
const char* durstring(const dat& value, char* buffer = nullptr); // buffer: 30 bytes
