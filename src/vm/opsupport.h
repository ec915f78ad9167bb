// The value helpers that every family of opcode handlers shares: releasing and making values,
// integer arithmetic that wraps, doubles truncated to integers. Included by the dispatch
// (vm/dispatch.cpp) and by a family's own source.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/dat.h"

namespace ops {

inline constexpr int64_t usPerSecond = 1000000;

inline void release(dat& d) {
    if (d.owned()) free(d.u.s);
}

// Integer arithmetic wraps: it goes through unsigned 64-bit numbers, where overflow is defined.
inline int64_t wrapAdd(int64_t a, int64_t b) { return int64_t(uint64_t(a) + uint64_t(b)); }
inline int64_t wrapSub(int64_t a, int64_t b) { return int64_t(uint64_t(a) - uint64_t(b)); }
inline int64_t wrapMul(int64_t a, int64_t b) { return int64_t(uint64_t(a) * uint64_t(b)); }
inline int64_t wrapNeg(int64_t a) { return int64_t(0 - uint64_t(a)); }
// Whole years live in the 32-bit extra word and wrap the same way.
inline uint32_t yearsOf(const dat& d) { return d.z; }

// Date and duration arithmetic gives no value, rather than a wrapped one, when the result leaves
// the 64-bit range of microseconds.
inline bool addFits(int64_t a, int64_t b, int64_t& r) { return !__builtin_add_overflow(a, b, &r); }
inline bool subFits(int64_t a, int64_t b, int64_t& r) { return !__builtin_sub_overflow(a, b, &r); }
inline bool mulFits(int64_t a, int64_t b, int64_t& r) { return !__builtin_mul_overflow(a, b, &r); }

// Truncation toward zero; false for NaN and for doubles outside the 64-bit range.
inline bool truncated(double f, int64_t& out) {
    if (!(f >= -9223372036854775808.0 && f < 9223372036854775808.0)) return false;
    out = int64_t(f);
    return true;
}

inline dat durationValue(int64_t us, uint32_t years) {
    dat d{};
    d.u.i = us;
    d.b = T_DURATION;
    d.z = years;
    return d;
}

} // namespace ops
