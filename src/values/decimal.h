// Decimal texts of the common short forms read as doubles without the C library's general
// reader, with the very same result.
#pragma once

#include <cstdint>

// A text of an optional sign, digits and at most one decimal point, with at most 15 digits in
// all (such as "-12.50" or "20808.11"), read into v. Its digits form an integer below 2^53 and
// the power of ten that scales it is below 10^23: both are exact doubles, so the one division
// rounds once, correctly, to the double that strtod reads from the same text. False, with v
// unchanged, for every other text (an exponent, more digits, blanks, words), which the caller
// reads the general way.
inline bool shortDecimal(const char* s, const char* end, double& v) {
    static constexpr double powers[16] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                          1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const bool negative = s != end && *s == '-';
    if (s != end && (*s == '-' || *s == '+')) ++s;
    if (end - s > 16) return false; // more than 15 digits and a point
    uint64_t digits = 0;
    int count = 0, scale = 0;
    bool point = false;
    for (; s != end; ++s) {
        const unsigned d = unsigned(*s) - '0';
        if (d < 10) {
            digits = digits * 10 + d;
            ++count;
            scale += point;
        } else if (*s == '.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    if (count == 0 || count > 15) return false;
    const double x = double(digits) / powers[scale];
    v = negative ? -x : x;
    return true;
}
