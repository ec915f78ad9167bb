// The machine state of the function family, owned by the machine as vmachine::functions, and
// the value work of its handlers (vm/ops_functions.inc) that is too large for a handler
// (vm/ops_functions.cpp). The cipher contexts are the query's (querySpecs::crypt), the "now"
// values the run's own (vmachine::nowLocal, nowUTC), the `inc` counters the literal pool's.
#pragma once

#include <cstdint>

#include "base/dat.h"

struct pattern;

struct functionData {};

namespace fnops {

// A date split at midnight: whole days since 1970-01-01, rounded toward minus infinity, and
// the microseconds into that day (0 to one day less one).
struct dayAndTime {
    int64_t days;
    int64_t us;
};

inline dayAndTime splitDay(int64_t us) {
    constexpr int64_t usPerDay = int64_t(86400) * 1000000;
    int64_t days = us / usPerDay, rest = us % usPerDay;
    if (rest < 0) {
        rest += usPerDay;
        --days;
    }
    return {days, rest};
}

// Day of the week of a day count, Sunday 0 to Saturday 6 (1970-01-01 was a Thursday).
inline int weekday(int64_t days) {
    int64_t w = (days + 4) % 7;
    return int(w < 0 ? w + 7 : w);
}

// Every function below takes a text value (never null) and leaves its result in the same
// value; an owned argument is reused where the result fits its buffer, and released otherwise.

// Letters a to z become A to Z (upper), or A to Z become a to z; other bytes stay.
void upperText(dat& v);
void lowerText(dat& v);
// The base64 text of the value's bytes, or the bytes its base64 text stands for (all of them,
// a NUL among them included; the length word counts them).
void base64Encode(dat& v);
void base64Decode(dat& v);
// The `count` bytes from byte `start`; the rest of the text when fewer are left; null when
// `start` is at or past the end, or either number is negative.
void substrAt(dat& v, int32_t start, int32_t count);
// The first match of the pattern in the text; null when there is none.
void substrMatch(dat& v, const pattern* p);

} // namespace fnops
