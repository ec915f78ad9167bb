// The one home of TRE: compiles and matches POSIX extended expressions.
#include "values/pattern.h"

#include <tre/tre.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

struct pattern {
    regex_t re;
};

namespace {

// The end of a bracket expression that starts at `at` (just past its "["), or npos when it
// does not close, as the engine reads it. A "]" first in the list is part of it. "[:" starts a
// class name, which the engine ends at the next ":" and then steps over that colon and the byte
// after it, whichever byte that is: "[[:digit:_]\\)" closes at the "]" after the "_", and what
// follows is outside it, not inside up to a later ":]". ("[." and "[=" the engine refuses.)
size_t bracketEnd(const std::string& e, size_t at) {
    if (at < e.size() && e[at] == '^') ++at;
    if (at < e.size() && e[at] == ']') ++at;
    while (at < e.size() && e[at] != ']') {
        if (e[at] == '[' && at + 1 < e.size() && e[at + 1] == ':') {
            size_t colon = e.find(':', at + 2);
            // With nothing after the colon the engine would step past the end.
            if (colon == std::string::npos || colon + 1 >= e.size()) return std::string::npos;
            at = colon + 2;
        } else {
            ++at;
        }
    }
    return at < e.size() ? at : std::string::npos;
}

// The engine writes out a bounded repetition as that many copies of what it repeats, and a
// bracket expression as one position per character or range in it, so repetitions of
// repetitions multiply ("a{1,255}{255}" is 65,025 positions: gigabytes and half a minute).
// Copies that may match nothing (under "*", "?" or beyond the lower bound) cost far more: each
// can be followed by any later one. Within these counts a pattern compiles in a few hundred
// megabytes and a second or two.
constexpr int64_t positionLimit = 4096;
constexpr int64_t optionalLimit = 1024;

// The count a repetition "{m}", "{m,}", "{m,n}" or "{,n}" starting at `at` (just past its "{") writes
// out, and where it ends; npos when it is not one (the engine then reports the error).
size_t repetitionEnd(const std::string& e, size_t at, int64_t& copies, bool& optional) {
    int64_t low = 0, high = -1;
    size_t i = at;
    auto number = [&](int64_t& n) {
        size_t from = i;
        n = 0;
        while (i < e.size() && e[i] >= '0' && e[i] <= '9' && i - from < 9) n = n * 10 + (e[i++] - '0');
        return i > from;
    };
    // The engine reads a missing lower bound as 0.
    if (!number(low) && (i >= e.size() || e[i] != ',')) return std::string::npos;
    if (i < e.size() && e[i] == ',') {
        ++i;
        if (!number(high)) high = low + 1; // "{m,}": m copies and a starred one
    } else {
        high = low;
    }
    if (i >= e.size() || e[i] != '}') return std::string::npos;
    copies = std::max<int64_t>({low, high, 1});
    optional = high != low;
    return i;
}

// Whether the braces opened at `at` (just past the "{") hold, up to their "}", only what the
// engine reads there beyond a plain repetition: the costs and limits of its approximate
// matching ("{25#}", "{~2}", "{+1,-1}"), whose expansion the counts here cannot bound.
bool approximateBound(const std::string& e, size_t at) {
    size_t end = e.find('}', at);
    return end != std::string::npos &&
           e.find_first_not_of("0123456789,+-#~<>= ", at) >= end;
}

} // namespace

bool patternIsSafe(const std::string& e) {
    auto saturate = [](int64_t n) { return std::min<int64_t>(n, positionLimit + 1); };
    // Per open group (the whole expression first): the positions written out so far, and
    // whether any of them may match nothing; a group with an empty alternative ("(a|)") may.
    struct group {
        int64_t positions = 0;
        bool optional = false;
        bool branchEmpty = true; // nothing yet in the current alternative
    };
    std::vector<group> open(1);
    int64_t last = 0;         // positions of the last atom, which a repetition right after multiplies
    bool lastOptional = false; // whether it may match nothing
    int64_t optional = 0;      // positions in copies that may match nothing
    auto atom = [&](int64_t size, bool mayBeEmpty) {
        open.back().positions = saturate(open.back().positions + last);
        open.back().optional |= lastOptional;
        if (size > 0) open.back().branchEmpty = false;
        last = size;
        lastOptional = mayBeEmpty;
    };
    // A repetition of nothing (first in the expression, a group or an alternative, or after an
    // empty group) is written out too: each copy is a position that matches nothing.
    auto repeat = [&](int64_t copies, bool someOptional) {
        const bool empty = last == 0;
        const int64_t size = std::max<int64_t>(last, 1);
        if (someOptional || lastOptional || empty) optional = saturate(optional + size * copies);
        last = saturate(size * copies);
        lastOptional |= someOptional || empty;
    };
    // A quantifier right after another ("a??", "a?{1,255}") is a layer of its own, which the
    // engine writes out in every copy a later repetition makes: one more position each.
    auto stack = [&](bool afterQuantifier) {
        if (afterQuantifier) last = saturate(last + 1);
    };
    bool afterEscapedBackslash = false;
    bool afterQuantifier = false;
    for (size_t i = 0; i < e.size(); ++i) {
        const char c = e[i];
        bool escapedBackslash = false;
        bool quantifier = false;
        if (c == '\\') {
            // A back reference ("\1", and the engine also reads "\0" as one) sends matching to
            // the engine's backtracking matcher, whose time grows exponentially with the
            // repetitions before it: half a minute and more on a 40-character pattern.
            if (i + 1 < e.size() && e[i + 1] >= '0' && e[i + 1] <= '9') return false;
            if (i + 1 < e.size() && e[i + 1] == '\\') escapedBackslash = true;
            ++i;
            atom(1, false);
        } else if (c == '[') {
            size_t end = bracketEnd(e, i + 1);
            if (end == std::string::npos) return false;
            atom(int64_t(std::max<size_t>(end - i - 1, 1)), false);
            i = end;
        } else if (c == '(') {
            atom(0, false);
            open.emplace_back();
        } else if (c == ')') {
            // The engine's allocation runs away on exactly this: "\\" right before a ")" that
            // closes nothing.
            if (open.size() == 1 && afterEscapedBackslash) return false;
            if (open.size() == 1) {
                atom(1, false);
            } else {
                atom(0, false);
                group closed = open.back();
                open.pop_back();
                atom(closed.positions, closed.optional || closed.branchEmpty);
            }
        } else if (c == '{') {
            int64_t copies = 1;
            bool someOptional = false;
            size_t end = repetitionEnd(e, i + 1, copies, someOptional);
            if (end == std::string::npos) {
                if (approximateBound(e, i + 1)) return false;
                atom(1, false);
            } else {
                stack(afterQuantifier);
                repeat(copies, someOptional);
                quantifier = true;
                i = end;
            }
        } else if (c == '*' || c == '?') {
            stack(afterQuantifier);
            repeat(1, true);
            quantifier = true;
        } else if (c == '+') {
            stack(afterQuantifier);
            repeat(2, true); // one copy and a starred one
            quantifier = true;
        } else if (c == '|') {
            atom(0, false);
            if (open.back().branchEmpty) open.back().optional = true;
            open.back().branchEmpty = true;
        } else if (c != '^' && c != '$') {
            atom(1, false);
        }
        afterEscapedBackslash = escapedBackslash;
        afterQuantifier = quantifier;
    }
    atom(0, false);
    int64_t positions = 0;
    for (const group& g : open) positions = saturate(positions + g.positions);
    return positions <= positionLimit && optional <= optionalLimit;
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

bool findPattern(const pattern* p, const char* text, size_t& from, size_t& to) {
    regmatch_t match[1];
    if (tre_regexec(&p->re, text, 1, match, 0) != 0 || match[0].rm_so < 0) return false;
    from = size_t(match[0].rm_so);
    to = size_t(match[0].rm_eo);
    return true;
}

void freePattern(const pattern* p) {
    if (p == nullptr) return;
    auto* owned = const_cast<pattern*>(p);
    tre_regfree(&owned->re);
    delete owned;
}
