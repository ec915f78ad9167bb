// Helpers of the scalar handlers alone: numbers read as the C library reads them, and dates
// moved by durations. Included by the dispatch (vm/dispatch.cpp) only, before the fragments.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "base/dat.h"
#include "files/bufreader.h"
#include "values/dateparse.h"
#include "values/decimal.h"
#include "values/intprefix.h"
#include "vm/opsupport.h"

namespace {

using namespace ops;

// The value of an int field of the current row: null when its text holds no number.
[[gnu::always_inline]] inline dat intFieldValue(const csvEntry& e) {
    int64_t v;
    return intField(e.start, e.end, v) ? intValue(v) : dat{};
}

// A float that takes the whole text, read as strtod reads it.
bool wholeFloat(const char* s, const char* end, double& v) {
    if (shortDecimal(s, end, v)) return true;
    auto r = std::from_chars(s, end, v);
    if (r.ec == std::errc() && r.ptr == end) return true;
    char* stop;
    v = strtod(s, &stop);
    return stop == end;
}

// A date moved by whole years in its calendar: an impossible day rolls over (29 February
// plus one year is 1 March). False when the result leaves the range of dates.
bool shiftYears(int64_t us, int64_t years, int64_t& result) {
    int64_t secs = us / usPerSecond, rest = us % usPerSecond;
    if (rest < 0) {
        rest += usPerSecond;
        --secs;
    }
    struct tm f {};
    if (secs_to_tm(secs, f) != 0) return false;
    int64_t year = int64_t(f.tm_year) + years;
    if (year < INT_MIN || year > INT_MAX) return false;
    f.tm_year = int(year);
    int64_t moved;
    return mktimegmChecked(f, moved) && addFits(moved, rest, result);
}

// A date plus (sign 1) or minus (sign -1) a duration; false when there is no such date.
bool dateMove(const dat& date, const dat& dur, int sign, dat& result) {
    int64_t moved;
    if (dur.z == 0) {
        if (!(sign > 0 ? addFits(date.u.i, dur.u.i, moved) : subFits(date.u.i, dur.u.i, moved))) return false;
    } else if (!shiftYears(date.u.i, sign * int64_t(int32_t(dur.z)), moved)) {
        return false;
    }
    result = dat{};
    result.u.i = moved;
    result.b = T_DATE;
    result.z = date.z;
    return true;
}

} // namespace
