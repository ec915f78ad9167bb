// Value text classification and durations: which type a text is, the widening of a column's
// type by one more text, and the reading and writing of durations.
#include "values/classify.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cstring>
#include <mutex>

#include "base/dat.h"
#include "values/dateparse.h"
#include "values/pattern.h"

// Decides which type a value text belongs to, and reads and writes durations. getNarrowestType
// widens a column's running type code by one more text, testing in order: missing markers,
// leading-zero strings, ints, floats, then dates and durations. parseDuration turns a number and
// unit word into a microsecond count in u.i, and keeps an exact whole number of years in z.
// durstring uses that z to print the value back as years. initregex compiles four patterns once,
// while the checks shown here scan the text by hand.
const pattern* leadingZeroString = nullptr;
const pattern* durationPattern = nullptr;
const pattern* intType = nullptr;
const pattern* floatType = nullptr;

void initregex() {
    static std::once_flag once;
    // call_once lets threads race on the first call and still compile each pattern exactly once.
    std::call_once(once, [] {
        auto compile = [](const char* expr) {
            const pattern* p = compilePattern(expr, 0);
            assert(p != nullptr && "a fixed pattern always compiles");
            return p;
        };
        leadingZeroString = compile("^0[0-9]+$");
        durationPattern = compile("^([0-9]+|[0-9]+\\.[0-9]+) ?(seconds|second|minutes|minute|hours|hour|"
                                  "days|day|weeks|week|years|year|ms|s|m|h|d|w|y)$");
        intType = compile("^-?[0-9]+$");
        floatType = compile("^-?[0-9]*\\.[0-9]+$");
    });
}

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

const char* skipDigits(const char* p) {
    while (isDigit(*p)) ++p;
    return p;
}

constexpr int64_t usPerSec = 1000000;
constexpr int64_t usPerDay = 86400 * usPerSec;
constexpr int64_t usPerYear = 365 * usPerDay;

// The duration shape: sets the end of the number and the start of the unit word.
bool matchDuration(const char* text, const char*& numberEnd, const char*& unit) {
    // Each word is compared with the whole rest of the text, so the order of this list does not
    // matter: "5ms" matches only "ms".
    static const char* const unitWords[] = {"seconds", "second", "minutes", "minute", "hours", "hour", "days",
                                            "day",     "weeks",  "week",    "years",  "year",  "ms",   "s",
                                            "m",       "h",      "d",       "w",      "y"};
    const char* p = skipDigits(text);
    if (p == text) return false;
    // A fraction needs a digit after the point: "1.5d" matches, "1.d" does not.
    if (*p == '.') {
        const char* q = skipDigits(p + 1);
        if (q == p + 1) return false;
        p = q;
    }
    numberEnd = p;
    // At most one space may stand between number and unit: "3 d" matches, "3  d" does not.
    if (*p == ' ') ++p;
    for (const char* w : unitWords)
        if (std::strcmp(p, w) == 0) {
            unit = p;
            return true;
        }
    return false;
}

// Texts that stand for a missing value and so never widen a type.
bool isMissing(const char* t) {
    // Missing means empty, exactly "NA", or "null" in any letter case.
    if (t[0] == 0) return true;
    if (t[0] == 'N' && t[1] == 'A' && t[2] == 0) return true;
    return (t[0] | 0x20) == 'n' && (t[1] | 0x20) == 'u' && (t[2] | 0x20) == 'l' && (t[3] | 0x20) == 'l' &&
           t[4] == 0;
}

} // namespace

bool is_number(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

bool isInt(const char* text) {
    if (*text == '-') ++text;
    if (*text == 0) return false;
    for (; *text; ++text)
        if (*text < '0' || *text > '9') return false;
    return true;
}

bool isFloat(const char* text) {
    if (*text == '-') ++text;
    const char* p = skipDigits(text);
    if (*p != '.') return false;
    const char* q = skipDigits(p + 1);
    return q > p + 1 && *q == 0;
}

bool isLeadingZeroString(const char* text) {
    return text[0] == '0' && isDigit(text[1]) && *skipDigits(text + 2) == 0;
}

bool isDuration(const char* text) {
    const char* numberEnd;
    const char* unit;
    return matchDuration(text, numberEnd, unit);
}

int getNarrowestType(const char* text, int current) {
    // A missing text leaves the running type as it is, lifted to 0 only if it was below.
    if (isMissing(text)) return std::max(current, 0);
    // Such a text is never widened back: the result is T_STRING whatever the running type was.
    if (isLeadingZeroString(text)) return T_STRING;
    if (isInt(text)) return std::max(current, int(T_INT));
    if (isFloat(text)) return std::max(current, int(T_FLOAT));
    int64_t when;
    bool date = dateparse(text, when) == 0;
    dat duration;
    bool isDur = parseDuration(text, duration) == 0;
    // A text that is neither a date nor a duration forces T_STRING.
    if (!date) return isDur ? std::max(current, int(T_DURATION)) : T_STRING;
    if (isDur) return current < T_DURATION ? T_DURATION : current; // a duration wins over a date
    return std::max(current, int(T_DATE));
}

int parseDuration(const char* text, dat& value) {
    value = dat{};
    const char* numberEnd;
    const char* unit;
    if (!matchDuration(text, numberEnd, unit)) return -1;
    double x = 0;
    auto r = std::from_chars(text, numberEnd, x);
    // from_chars reports out of range both for overflow and for underflow, so the digits before
    // the point decide which case applies.
    if (r.ec == std::errc::result_out_of_range) {
        // Out of range with a whole part of 1 or more is too large: no duration. Otherwise it
        // is too small to tell from 0.
        const char* point = std::find(text, numberEnd, '.');
        if (std::any_of(text, point, [](char c) { return c != '0'; })) return -1;
        x = 0;
    }
    while (*unit == ' ') ++unit;
    double secs = 0;
    uint32_t years = 0;
    switch (unit[0]) {
    case 'd': secs = x * 86400; break;
    case 'h': secs = x * 3600; break;
    case 'm': secs = unit[1] == 's' ? x / 1000 : x * 60; break;
    case 's': secs = x; break;
    case 'w': secs = x * 604800; break;
    case 'y': {
        // The negated test also fails for a NaN. Example: "2y" gives n = 2 and no leap days, so
        // secs = 63072000 and z = 2.
        if (!(x <= 2147483647.0)) return -1; // whole years are kept in 32 bits
        int64_t n = int64_t(x);
        if (double(n) == x) years = uint32_t(n);
        secs = 31536000 * x + 86400 * double(n / 4 - n / 100 + n / 400);
        break;
    }
    }
    double micros = secs * double(usPerSec);
    // Written as a negated test so that any count of 2^63 microseconds or more is rejected before
    // the conversion to int64_t.
    if (!(micros < 9223372036854775808.0)) return -1; // 2^63: no 64-bit count of microseconds
    value.u.i = int64_t(micros);
    value.b = T_DURATION;
    value.z = years;
    return 0;
}

namespace {
char* appendPart(char* p, uint64_t amount, const char* unit) {
    if (amount == 0) return p;
    p = std::to_chars(p, p + 20, amount).ptr;
    size_t n = std::strlen(unit);
    std::memcpy(p, unit, n);
    return p + n;
}
} // namespace

const char* durstring(const dat& value, char* buffer) {
    // With a null buffer the text lives in this per-thread array and is overwritten by the next
    // call on the same thread.
    thread_local char own[30];
    char* out = buffer != nullptr ? buffer : own;
    int64_t v = value.u.i;
    // The magnitude as unsigned, so the most negative count has one too.
    uint64_t mag = v < 0 ? 0 - uint64_t(v) : uint64_t(v);
    char* p = out;
    if (v == 0) {
        std::memcpy(out, "0d", 3);
        return out;
    }
    // Years print only when z is set and the count is a whole number of 365-day years, as with
    // "2y", which is 730 days.
    if (value.z != 0 && mag % usPerYear == 0) {
        p = std::to_chars(p, p + 12, int32_t(value.z)).ptr;
        *p++ = 'y';
        *p = 0;
        return out;
    }
    if (v < 0) *p++ = '-';
    p = appendPart(p, mag / usPerDay, "d");
    p = appendPart(p, mag % usPerDay / (3600 * usPerSec), "h");
    p = appendPart(p, mag % (3600 * usPerSec) / (60 * usPerSec), "m");
    p = appendPart(p, mag % (60 * usPerSec) / usPerSec, "s");
    uint64_t below = mag % usPerSec;
    // Whole milliseconds print as "ms", otherwise the sub-second part prints as microseconds: 2000
    // gives "2ms", 1500 gives "1500mcs".
    p = below % 1000 == 0 ? appendPart(p, below / 1000, "ms") : appendPart(p, below, "mcs");
    *p = 0;
    return out;
}
