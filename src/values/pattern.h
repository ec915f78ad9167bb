// Compiled regular expressions (POSIX extended, through TRE). TRE's header clashes with the
// C library's <regex.h>, so it is included by pattern.cpp alone and no TRE type leaks out.
#pragma once

#include <cstddef>
#include <string>

struct pattern; // an opaque compiled expression

enum : int {
    PAT_ICASE = 1,  // ignore letter case
    PAT_NOSUB = 2,  // only whether it matches is asked, not where
};

// False for an expression that the pattern engine cannot be trusted to compile within bounded
// memory; compilePattern refuses those itself.
bool patternIsSafe(const std::string& expr);
// Compiles an extended expression; nullptr when it does not compile, or is not safe to
// compile (message in err).
pattern* compilePattern(const std::string& expr, int flags, std::string* err = nullptr);
// True when the text matches anywhere (anchors in the expression decide the rest).
bool matchPattern(const pattern* p, const char* text);
// The first match in the text, as byte offsets [from, to); false when there is none. The
// pattern must have been compiled without PAT_NOSUB.
bool findPattern(const pattern* p, const char* text, size_t& from, size_t& to);
void freePattern(const pattern* p);
