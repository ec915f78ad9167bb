// The comparer tables: a single comparison of two payloads each, no allocation, no type test.
#include "values/comparers.h"

#include "values/pattern.h"

namespace {
bool lessI(datunion a, const datunion& b) { return a.i < b.i; }
// Float comparers go through floatLess and floatEqual rather than plain < and ==, so a NaN orders
// after every number and ties with another NaN, keeping sorts over floats a strict weak order.
bool lessF(datunion a, const datunion& b) { return floatLess(a.f, b.f); }
bool lessS(datunion a, const datunion& b) { return textOrder(a.s, b.s) < 0; }
bool grtI(datunion a, const datunion& b) { return a.i > b.i; }
// The arguments are swapped into floatLess rather than testing a > b, so a NaN counts as greater
// than any number.
bool grtF(datunion a, const datunion& b) { return floatLess(b.f, a.f); }
bool grtS(datunion a, const datunion& b) { return textOrder(a.s, b.s) > 0; }
bool lessEqI(datunion a, const datunion& b) { return a.i <= b.i; }
// Negating b < a makes lessEqF(NaN, NaN) true, in step with eqF.
bool lessEqF(datunion a, const datunion& b) { return !floatLess(b.f, a.f); }
bool lessEqS(datunion a, const datunion& b) { return textOrder(a.s, b.s) <= 0; }
bool grtEqI(datunion a, const datunion& b) { return a.i >= b.i; }
bool grtEqF(datunion a, const datunion& b) { return !floatLess(a.f, b.f); }
bool grtEqS(datunion a, const datunion& b) { return textOrder(a.s, b.s) >= 0; }
bool eqI(datunion a, const datunion& b) { return a.i == b.i; }
bool eqF(datunion a, const datunion& b) { return floatEqual(a.f, b.f); }
bool eqS(datunion a, const datunion& b) { return sameText(a.s, b.s); }
bool neqI(datunion a, const datunion& b) { return a.i != b.i; }
bool neqF(datunion a, const datunion& b) { return !floatEqual(a.f, b.f); }
bool neqS(datunion a, const datunion& b) { return !sameText(a.s, b.s); }
// The like operator on integer or float payloads never matches.
bool never(datunion, const datunion&) { return false; }
// Here b carries a compiled pattern in its p member, and a is the text matched against it.
bool rxpS(datunion a, const datunion& b) { return matchPattern(static_cast<const pattern*>(b.p), a.s); }

// No subtraction: a difference of two 64-bit values can overflow.
long long diffI(datunion a, datunion b) { return (a.i > b.i) - (a.i < b.i); }
// Two floatLess tests give -1, 0 or 1: for a = NaN and b = 1.0, floatLess(1.0, NaN) is 1 and
// floatLess(NaN, 1.0) is 0, so the result is 1 and the NaN sorts last.
long long diffF(datunion a, datunion b) { return floatLess(b.f, a.f) - floatLess(a.f, b.f); }
long long diffS(datunion a, datunion b) { return textOrder(a.s, b.s); }
// Descending order swaps the arguments, so ties, NaN pairs included, still answer 0.
long long diffIDesc(datunion a, datunion b) { return diffI(b, a); }
long long diffFDesc(datunion a, datunion b) { return diffF(b, a); }
long long diffSDesc(datunion a, datunion b) { return diffS(b, a); }
} // namespace

//                                                  CMP_INT  CMP_FLOAT CMP_TEXT
const boolComparer valueComparers::uLessFuncs[3] =   {lessI,   lessF,   lessS};
const boolComparer valueComparers::uGrtFuncs[3] =    {grtI,    grtF,    grtS};
const boolComparer valueComparers::uLessEqFuncs[3] = {lessEqI, lessEqF, lessEqS};
const boolComparer valueComparers::uGrtEqFuncs[3] =  {grtEqI,  grtEqF,  grtEqS};
const boolComparer valueComparers::uEqFuncs[3] =     {eqI,     eqF,     eqS};
const boolComparer valueComparers::uNeqFuncs[3] =    {neqI,    neqF,    neqS};
const boolComparer valueComparers::uRxpFuncs[3] =    {never,   never,   rxpS};

// Positions must match the indexes in relopIdx (0 less through 6 like); the trailing null pointer
// ends the list.
const boolComparer* const valueComparers::uComparers[8] = {
    uLessFuncs, uGrtFuncs, uLessEqFuncs, uGrtEqFuncs, uEqFuncs, uNeqFuncs, uRxpFuncs, nullptr,
};

// A token code gives a row here, and funcTypes gives the column: SP_GREATEQ maps to 3, so a float
// operand uses uGrtEqFuncs[CMP_FLOAT], grtEqF.
const flatmap<int, int> valueComparers::relopIdx = {
    {SP_LESS, 0}, {SP_GREAT, 1}, {SP_LESSEQ, 2}, {SP_GREATEQ, 3},
    {SP_EQ, 4},   {SP_NOEQ, 5},  {KW_LIKE, 6},
};

//                                     ascending                descending
const diffComparer datunionDiffs[6] = {diffI, diffF, diffS, diffIDesc, diffFDesc, diffSDesc};
