// The one home of TRE: compiles and matches POSIX extended expressions.
#include "values/pattern.h"

#include <tre/tre.h>

#include <memory>

struct pattern {
    regex_t re;
};

namespace {

// The end of a bracket expression that starts at `at` (just past its "["), or npos when it
// does not close. A "]" first in the list, and the insides of [:class:], [.coll.] and [=equiv=],
// are part of it.
size_t bracketEnd(const std::string& e, size_t at) {
    if (at < e.size() && e[at] == '^') ++at;
    if (at < e.size() && e[at] == ']') ++at;
    while (at < e.size() && e[at] != ']') {
        if (e[at] == '[' && at + 1 < e.size() && (e[at + 1] == ':' || e[at + 1] == '.' || e[at + 1] == '=')) {
            const char close[] = {e[at + 1], ']', '\0'};
            size_t end = e.find(close, at + 2);
            if (end == std::string::npos) return end;
            at = end + 2;
        } else {
            ++at;
        }
    }
    return at < e.size() ? at : std::string::npos;
}

} // namespace

bool patternIsSafe(const std::string& e) {
    int depth = 0;
    bool afterEscapedBackslash = false;
    for (size_t i = 0; i < e.size(); ++i) {
        const char c = e[i];
        bool escapedBackslash = false;
        if (c == '\\') {
            if (i + 1 < e.size() && e[i + 1] == '\\') escapedBackslash = true;
            ++i;
        } else if (c == '[') {
            size_t end = bracketEnd(e, i + 1);
            if (end == std::string::npos) return false;
            i = end;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            // The engine's allocation runs away on exactly this: "\\" right before a ")" that
            // closes nothing.
            if (depth == 0 && afterEscapedBackslash) return false;
            if (depth > 0) --depth;
        }
        afterEscapedBackslash = escapedBackslash;
    }
    return true;
}

pattern* compilePattern(const std::string& expr, int flags, std::string* err) {
    if (!patternIsSafe(expr)) {
        if (err != nullptr) *err = "unsupported pattern";
        return nullptr;
    }
    auto p = std::make_unique<pattern>();
    int cflags = REG_EXTENDED;
    if (flags & PAT_ICASE) cflags |= REG_ICASE;
    if (flags & PAT_NOSUB) cflags |= REG_NOSUB;
    int rc = tre_regncomp(&p->re, expr.data(), expr.size(), cflags);
    if (rc != 0) {
        if (err != nullptr) {
            char buf[256];
            tre_regerror(rc, &p->re, buf, sizeof buf);
            *err = buf;
        }
        return nullptr;
    }
    return p.release();
}

bool matchPattern(const pattern* p, const char* text) {
    return tre_regexec(&p->re, text, 0, nullptr, 0) == 0;
}

void freePattern(const pattern* p) {
    if (p == nullptr) return;
    auto* owned = const_cast<pattern*>(p);
    tre_regfree(&owned->re);
    delete owned;
}
