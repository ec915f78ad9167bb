// The codes every layer shares: data type codes with their names, and the token codes of the
// query language with their class bits. Plain constants and one table, built before main runs.
#pragma once

#include <boost/container/flat_map.hpp>
#include <string>

// An alias of Boost's flat_map, which keeps its pairs in one array sorted by key. A lookup is a
// binary search, and an insertion shifts every later pair. That suits tables like typeNames that
// are filled once and only read afterwards.
template <class K, class V>
using flatmap = boost::container::flat_map<K, V>;

// Data type codes; a higher code is a wider type.
enum dataType : int { T_NULL, T_INT, T_FLOAT, T_DATE, T_DURATION, T_STRING, T_UNKNOWN };

// Defined in codes.cpp with one entry for each code from T_NULL (0) to T_STRING (5); T_STRING is
// named "text". T_UNKNOWN (6) has no entry, so nameOf(typeNames, T_UNKNOWN) gives the empty text.
// The seven codes fit the three bits that TYPE_MASK keeps in a dat.
extern const flatmap<int, std::string> typeNames; // data type code -> name

// Class bits of a token code; the serial number of a word or symbol sits in the low byte.
enum : int {
    // Set on every KW_ and FN_ code in the list. For example, KW_SELECT is 0x500004, which is
    // TOK_FINAL | TOK_KEYWORD with serial 4 in the low byte.
    TOK_KEYWORD = 0x100000,     // keywords, join words and function names
    // Set on every SP_ code. For example, SP_EQ is 0x2600032: TOK_RELATIONAL | TOK_FINAL |
    // TOK_SYMBOL with serial 0x32. SP_NEGATE (0x600038) carries only TOK_FINAL | TOK_SYMBOL.
    TOK_SYMBOL = 0x200000,      // operators and punctuation
    // Present in every listed code except END. END is 255 and carries no class bit at all, only a
    // low byte.
    TOK_FINAL = 0x400000,       // every finished word, keyword or symbol
    // Not part of any listed code, so a code equal to 0x800000 is never mistaken for a keyword,
    // symbol or word.
    TOK_ERROR = 0x800000,       // the error token (its whole code)
    // Added to TOK_FINAL | TOK_KEYWORD for the three logical keywords, so KW_AND is 0x1500001 and
    // KW_XOR is 0x1500003.
    TOK_LOGICAL = 0x1000000,    // and, or, xor
    // Carried by SP_EQ through SP_GREATEQ and by KW_BETWEEN, KW_LIKE and KW_IN. For example,
    // KW_LIKE is 0x250001a: TOK_RELATIONAL | TOK_FINAL | TOK_KEYWORD with serial 0x1a. A single
    // mask test therefore finds every comparison, whether symbol or keyword.
    TOK_RELATIONAL = 0x2000000, // = <> < <= > >= between like in is
    // Carried only by FN_SUM through FN_COUNT (for example, FN_SUM is 0x450001c). The other
    // functions, from FN_ABS (0x500023) on, have TOK_FINAL | TOK_KEYWORD alone, so this bit is
    // what sets an aggregate apart from a plain function.
    TOK_AGGREGATE = 0x4000000,  // aggregate function names
    // The WORD code is 0x8400000, which is TOK_WORD | TOK_FINAL with a zero low byte.
    TOK_WORD = 0x8000000,       // plain words
};

// Every fixed token code. TK(name, code)
#define VELMARIN_TOKENS(TK)                                                                        \
    TK(WORD, 0x8400000)                                                                            \
    TK(END, 255)                                                                                   \
    TK(KW_AND, 0x1500001)                                                                          \
    TK(KW_OR, 0x1500002)                                                                           \
    TK(KW_XOR, 0x1500003)                                                                          \
    TK(KW_SELECT, 0x500004)                                                                        \
    TK(KW_FROM, 0x500005)                                                                          \
    TK(KW_HAVING, 0x500006)                                                                        \
    TK(KW_AS, 0x500007)                                                                            \
    TK(KW_WHERE, 0x500008)                                                                         \
    TK(KW_LIMIT, 0x500009)                                                                         \
    TK(KW_GROUP, 0x50000a)                                                                         \
    TK(KW_ORDER, 0x50000b)                                                                         \
    TK(KW_BY, 0x50000c)                                                                            \
    TK(KW_DISTINCT, 0x50000d)                                                                      \
    TK(KW_DESC, 0x50000e)                                                                          \
    TK(KW_CASE, 0x50000f)                                                                          \
    TK(KW_WHEN, 0x500010)                                                                          \
    TK(KW_THEN, 0x500011)                                                                          \
    TK(KW_ELSE, 0x500012)                                                                          \
    TK(KW_END, 0x500013)                                                                           \
    TK(KW_JOIN, 0x500014)                                                                          \
    TK(KW_INNER, 0x500015)                                                                         \
    TK(KW_LEFT, 0x500017)                                                                          \
    TK(KW_CROSS, 0x500018)                                                                         \
    TK(KW_BETWEEN, 0x2500019)                                                                      \
    TK(KW_LIKE, 0x250001a)                                                                         \
    TK(KW_IN, 0x250001b)                                                                           \
    TK(SP_EQ, 0x2600032)                                                                           \
    TK(SP_NOEQ, 0x2600033)                                                                         \
    TK(SP_LESS, 0x2600034)                                                                         \
    TK(SP_LESSEQ, 0x2600035)                                                                       \
    TK(SP_GREAT, 0x2600036)                                                                        \
    TK(SP_GREATEQ, 0x2600037)                                                                      \
    TK(SP_NEGATE, 0x600038)                                                                        \
    TK(SP_SQUOTE, 0x600039)                                                                        \
    TK(SP_DQUOTE, 0x60003a)                                                                        \
    TK(SP_COMMA, 0x60003b)                                                                         \
    TK(SP_LPAREN, 0x60003c)                                                                        \
    TK(SP_RPAREN, 0x60003d)                                                                        \
    TK(SP_STAR, 0x60003e)                                                                          \
    TK(SP_DIV, 0x60003f)                                                                           \
    TK(SP_MOD, 0x600040)                                                                           \
    TK(SP_CARROT, 0x600041)                                                                        \
    TK(SP_MINUS, 0x600042)                                                                         \
    TK(SP_PLUS, 0x600043)                                                                          \
    TK(FN_SUM, 0x450001c)                                                                          \
    TK(FN_AVG, 0x450001d)                                                                          \
    TK(FN_STDEV, 0x450001e)                                                                        \
    TK(FN_STDEVP, 0x450001f)                                                                       \
    TK(FN_MIN, 0x4500020)                                                                          \
    TK(FN_MAX, 0x4500021)                                                                          \
    TK(FN_COUNT, 0x4500022)                                                                        \
    TK(FN_ABS, 0x500023)                                                                           \
    TK(FN_FORMAT, 0x500024)                                                                        \
    TK(FN_COALESCE, 0x500025)                                                                      \
    TK(FN_YEAR, 0x500026)                                                                          \
    TK(FN_MONTH, 0x500027)                                                                         \
    TK(FN_MONTHNAME, 0x500028)                                                                     \
    TK(FN_WEEK, 0x500029)                                                                          \
    TK(FN_WDAY, 0x50002a)                                                                          \
    TK(FN_WDAYNAME, 0x50002b)                                                                      \
    TK(FN_YDAY, 0x50002c)                                                                          \
    TK(FN_MDAY, 0x50002d)                                                                          \
    TK(FN_HOUR, 0x50002e)                                                                          \
    TK(FN_MINUTE, 0x50002f)                                                                        \
    TK(FN_SECOND, 0x500030)                                                                        \
    TK(FN_ENCRYPT, 0x500031)                                                                       \
    TK(FN_DECRYPT, 0x500032)                                                                       \
    TK(FN_INC, 0x500033)                                                                           \
    TK(FN_CEIL, 0x500044)                                                                          \
    TK(FN_FLOOR, 0x500045)                                                                         \
    TK(FN_ACOS, 0x500046)                                                                          \
    TK(FN_ASIN, 0x500047)                                                                          \
    TK(FN_ATAN, 0x500048)                                                                          \
    TK(FN_COS, 0x500049)                                                                           \
    TK(FN_SIN, 0x50004a)                                                                           \
    TK(FN_TAN, 0x50004b)                                                                           \
    TK(FN_EXP, 0x50004c)                                                                           \
    TK(FN_LOG, 0x50004d)                                                                           \
    TK(FN_LOG2, 0x50004e)                                                                          \
    TK(FN_LOG10, 0x50004f)                                                                         \
    TK(FN_SQRT, 0x500050)                                                                          \
    TK(FN_RAND, 0x500051)                                                                          \
    TK(FN_UPPER, 0x500052)                                                                         \
    TK(FN_LOWER, 0x500053)                                                                         \
    TK(FN_BASE64_ENCODE, 0x500054)                                                                 \
    TK(FN_BASE64_DECODE, 0x500055)                                                                 \
    TK(FN_HEX_ENCODE, 0x500056)                                                                    \
    TK(FN_HEX_DECODE, 0x500057)                                                                    \
    TK(FN_LEN, 0x500058)                                                                           \
    TK(FN_SUBSTR, 0x500059)                                                                        \
    TK(FN_MD5, 0x50005a)                                                                           \
    TK(FN_SHA1, 0x50005b)                                                                          \
    TK(FN_SHA256, 0x50005c)                                                                        \
    TK(FN_STRING, 0x50005d)                                                                        \
    TK(FN_INT, 0x50005e)                                                                           \
    TK(FN_FLOAT, 0x50005f)                                                                         \
    TK(FN_ROUND, 0x500060)                                                                         \
    TK(FN_POW, 0x500061)                                                                           \
    TK(FN_CBRT, 0x500062)                                                                          \
    TK(FN_NOW, 0x500063)                                                                           \
    TK(FN_NOWGM, 0x500064)                                                                         \
    TK(FN_DATE, 0x500065)                                                                          \
    TK(FN_DURATION, 0x500066)                                                                      \
    TK(FN_SIP, 0x500067)

// Built from VELMARIN_TOKENS, so each TK(name, code) line becomes one enumerator with exactly that
// code. Tokens must be told apart by the whole code and not by the low byte alone. SP_EQ
// (0x2600032) and FN_DECRYPT (0x500032) share serial 0x32, and SP_NOEQ and FN_INC share 0x33.
enum tokenCode : int {
// Each entry expands to "name = code,". The comma after the last enumerator is allowed inside an
// enum.
#define VELMARIN_TOKEN_ENUM(name, code) name = code,
    // Applies the per-entry macro to the whole list. The #undef that follows frees the macro's
    // name, so other expansions of the same list can define their own per-entry macro.
    VELMARIN_TOKENS(VELMARIN_TOKEN_ENUM)
#undef VELMARIN_TOKEN_ENUM
};

// Name of a key for diagnostics: the empty text when the table has no such key.
template <class M>
const std::string& nameOf(const M& table, int key) {
    // The result is returned by reference, so the text for a missing key must outlive the call; a
    // local string would dangle. A function-local static is built once per instantiation of
    // nameOf, on first use, and that start-up is thread-safe under the language rules.
    static const std::string none;
    // Needs only find, end and a pair whose second is the name, so any map with those works. On
    // typeNames, this is a binary search over the sorted pairs.
    auto it = table.find(key);
    // The reference points into the table itself. It stays valid while the pair is not moved, and
    // typeNames is const, so its pairs never move. Worked example: nameOf(typeNames, T_DATE) gives
    // "date", while nameOf(typeNames, 9) finds no entry and gives the shared empty text.
    return it == table.end() ? none : it->second;
}
