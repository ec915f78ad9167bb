// The vocabulary of the query language: keywords, symbols, function names and the opcodes of
// functions, and preset date formats. Built once before main runs, then only read.
#pragma once

#include <string>

#include "base/codes.h"
#include "query/labels.h"

extern const flatmap<std::string, int> keywordMap;  // lower-case keyword -> token code
extern const flatmap<std::string, int> joinMap;     // lower-case join word -> token code
extern const flatmap<std::string, int> specialMap;  // symbol -> token code
extern const flatmap<std::string, int> functionMap; // lower-case function name -> token code
extern const flatmap<int, int> functionCode;        // function token code -> opcode number
extern const flatmap<int, std::string> dateFmtCodes; // style number -> date pattern

// The strftime-style pattern a date-format argument stands for.
const char* dateFormatCode(const std::string& text);
