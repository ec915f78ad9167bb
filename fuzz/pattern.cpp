// Fuzz target: the guard in front of the pattern engine, which compiles every `like` pattern
// and every `substr` pattern of a query. The first byte of the input chooses the flags; the rest
// is the pattern, compiled as `substr` hands it over and, translated as `like` does, as a like
// pattern. A pattern either is refused with a message or compiles within the run's memory
// bound (-rss_limit_mb=1024, and libFuzzer's own limit on one allocation) and time; matching
// it against a few texts stays within them too.
#include <stdexcept>
#include <string>

#include "base/dat.h"
#include "compile/codegen.h"
#include "fuzzhelp.h"
#include "query/query.h"
#include "values/pattern.h"

using fuzzhelp::require;

namespace {

void matchSome(const pattern* p, const std::string& expr) {
    matchPattern(p, expr.c_str());
    matchPattern(p, "");
    matchPattern(p, "Alice,34,Lisbon,1991-03-14 \\()[]{}|*+?.^$ aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzhelp::choices in(data, size);
    const int flags = in.byte() & (PAT_ICASE | PAT_NOSUB);
    const std::string expr(in.rest());

    std::string message;
    if (const pattern* p = compilePattern(expr, flags, &message)) {
        require(patternIsSafe(expr), "a compiled pattern to have passed the guard");
        matchSome(p, expr);
        freePattern(p);
    } else {
        require(!message.empty(), "a refused pattern to say why");
    }

    node like(N_PREDCOMP);
    like.tok3.val = expr;
    try {
        dat d = prepareLike(like);
        const auto* p = static_cast<const pattern*>(d.u.p);
        require(p != nullptr && (d.b & PATTERN) != 0, "a like pattern in the literal pool's form");
        matchSome(p, expr);
        freePattern(p);
    } catch (const std::invalid_argument&) {
    }
    return 0;
}
