// Comparers of raw value payloads, shared by joins, and-chains, sorting, value sets and
// `between`: one function per operator and comparison class, chosen once by the caller and then
// called per element; and the one comparison of texts (textOrder), which every other comparison
// of texts calls. Each comparer is a strict weak order (the less and greater ones) or the
// equivalence it induces, so that sorts and searches over them are well defined. Built before
// main runs and only read afterwards, so every thread uses them unlocked.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "base/codes.h"
#include "base/dat.h"

// Comparison classes: every comparer table is indexed by one.
enum cmpClass : int {
    CMP_INT,   // signed 64-bit payloads: null, int, date and duration
    CMP_FLOAT, // doubles, in a total order: NaN after every number and equal to every NaN
    CMP_TEXT,  // NUL-terminated texts in byte order; callers keep null texts away
};

// Texts compare by their bytes up to the first NUL, each byte unsigned: a NUL within a value's
// length ends the text for every comparison (the comparers below, the machine's text tests, sorts,
// sets, groups, joins, `distinct`). Negative when a orders first, 0 when the texts are equal.
inline int textOrder(const char* a, const char* b) { return std::strcmp(a, b); }
// textOrder(a, b) == 0. Most unequal texts differ in their first byte, which settles them
// without a call.
inline bool sameText(const char* a, const char* b) { return a[0] == b[0] && std::strcmp(a, b) == 0; }
// The bytes of a text that comparisons read, for code that hashes or keeps a text to compare it
// later: those before its first NUL.
inline std::string_view comparedText(const char* s) { return {s, std::strlen(s)}; }

// Data type code -> comparison class.
inline constexpr int funcTypes[6] = {
    //  null     int      float      date     duration text
    CMP_INT, CMP_INT, CMP_FLOAT, CMP_INT, CMP_INT, CMP_TEXT,
};

// The total order of doubles that every float comparer here follows, for other code that orders
// or groups floats: a NaN orders after every number and equals every other NaN; -0.0 equals 0.0.
inline bool floatLess(double a, double b) { return a < b || (b != b && a == a); }
inline bool floatEqual(double a, double b) { return a == b || (a != a && b != b); }

// An unsigned image of a number payload of class CMP_INT or CMP_FLOAT that orders as the
// class's comparer does: images of two payloads compare as the payloads do, and are equal exactly
// where the payloads tie (every NaN one image, after every number; -0.0 the image of 0.0).
// Descending, the images run the other way. Sorts can then compare plain integers.
inline uint64_t orderImage(datunion u, int cls, bool descending) {
    constexpr uint64_t sign = uint64_t(1) << 63;
    uint64_t image;
    if (cls == CMP_FLOAT) {
        double f = u.f;
        if (f != f) {
            image = ~uint64_t(0);
        } else {
            if (f == 0) f = 0.0;
            const auto bits = std::bit_cast<uint64_t>(f);
            image = (bits & sign) != 0 ? ~bits : bits | sign;
        }
    } else {
        image = uint64_t(u.i) ^ sign;
    }
    return descending ? ~image : image;
}

// a is the value tested, b the value it is tested against.
using boolComparer = bool (*)(datunion a, const datunion& b);
// Only the sign carries meaning: negative when a orders first, 0 on a tie.
using diffComparer = long long (*)(datunion a, datunion b);

// The comparer tables of the machine. The machine class derives from this, so that its code
// and the generator's can name them either way (valueComparers::uEqFuncs, vmachine::uEqFuncs).
struct valueComparers {
    // Relational token code -> comparer index, the position in uComparers.
    // "is" scans as "=" and so shares its index.
    static const flatmap<int, int> relopIdx;

    // Each holds one comparer per comparison class, in class order.
    static const boolComparer uLessFuncs[3];   // index 0: a < b
    static const boolComparer uGrtFuncs[3];    // 1: a > b
    static const boolComparer uLessEqFuncs[3]; // 2: a <= b
    static const boolComparer uGrtEqFuncs[3];  // 3: a >= b
    static const boolComparer uEqFuncs[3];     // 4: a == b
    static const boolComparer uNeqFuncs[3];    // 5: a != b
    static const boolComparer uRxpFuncs[3];    // 6: like: b is a compiled pattern, a a text
    // By comparer index; a null pointer ends the list.
    static const boolComparer* const uComparers[8];
};

// Entry class + 3 * descending: 0-2 ascending, 3-5 descending. A NaN orders after every number
// ascending (first descending) and ties with another NaN.
extern const diffComparer datunionDiffs[6];
