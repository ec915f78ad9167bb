// Small helpers of the query functions: joining texts, rounding to decimal digits, and the
// fixed-key 64-bit hash of a text.
#include "values/texthelp.h"

#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/dat.h"
#include "crypto/siphash.h"

const double dec_places[20] = {1e-9, 1e-8, 1e-7, 1e-6, 1e-5, 1e-4, 1e-3, 1e-2, 1e-1, 1e0,
                               1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10};

namespace {
double tenTo(int d) {
    assert(d >= -9 && d <= 10);
    return dec_places[d + 9];
}

// The same in every run, so equal texts always hash to equal numbers.
constexpr uint8_t sipKey[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
} // namespace

double round(double x, int d) {
    double p = tenTo(d);
    return std::round(x * p) / p;
}

double floor(double x, int d) {
    double p = tenTo(d);
    return std::floor(x * p) / p;
}

double ceil(double x, int d) {
    double p = tenTo(d);
    return std::ceil(x * p) / p;
}

void strplus(dat& first, dat& second) {
    if (first.isnull()) {
        first = second;
        second.b &= ~MAL;
        return;
    }
    if (second.isnull()) return;
    assert(first.type() == T_STRING && second.type() == T_STRING);

    size_t a = first.z, b = second.z;
    char* joined;
    if (first.owned()) {
        // The second may point into the first's buffer (a non-owning copy of it), which
        // realloc can move: keep it as an offset until the buffer has settled.
        auto base = reinterpret_cast<uintptr_t>(first.u.s);
        auto other = reinterpret_cast<uintptr_t>(second.u.s);
        bool inside = other >= base && other <= base + a;
        joined = static_cast<char*>(realloc(first.u.s, a + b + 1));
        if (joined == nullptr) throw std::bad_alloc();
        const char* tail = inside ? joined + (other - base) : second.u.s;
        memmove(joined + a, tail, b);
    } else {
        joined = textBuffer(a + b);
        memcpy(joined, first.u.s, a);
        memcpy(joined + a, second.u.s, b);
    }
    first = adoptText(joined, a + b);
    second.clear();
}

void sip(dat& value) {
    auto h = int64_t(siphash24(value.u.s, value.z, sipKey));
    if (value.owned()) free(value.u.s);
    value = intValue(h);
}
