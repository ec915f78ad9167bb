// The one home of TRE: compiles and matches POSIX extended expressions.
#include "values/pattern.h"

#include <tre/tre.h>

#include <memory>

struct pattern {
    regex_t re;
};

pattern* compilePattern(const std::string& expr, int flags, std::string* err) {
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
