#include "values/comparers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "front/lists.h"
#include "values/pattern.h"

namespace {
datunion I(int64_t v) { datunion u; u.i = v; return u; }
datunion F(double v) { datunion u; u.f = v; return u; }
datunion S(const char* v) { datunion u; u.s = const_cast<char*>(v); return u; }

int sign(long long v) { return (v > 0) - (v < 0); }

// The expected answer of each comparer index for a < b, a == b and a > b.
const bool expected[6][3] = {
    //        less   equal  greater
    /* <  */ {true,  false, false},
    /* >  */ {false, false, true},
    /* <= */ {true,  true,  false},
    /* >= */ {false, true,  true},
    /* =  */ {false, true,  false},
    /* <> */ {true,  false, true},
};

// Pairs (smaller, larger) per class, and a value equal to the larger one held apart from it.
struct orderedPair {
    int cls;
    datunion lo, hi, same;
};
char aCopy[] = "a";
char abcCopy[] = "abc";
const orderedPair pairs[] = {
    {CMP_INT, I(1), I(2), I(2)},
    {CMP_INT, I(std::numeric_limits<int64_t>::min()), I(std::numeric_limits<int64_t>::max()),
     I(std::numeric_limits<int64_t>::max())},
    {CMP_INT, I(0x100000000LL), I(0x200000000LL), I(0x200000000LL)}, // equal in the low 32 bits
    {CMP_FLOAT, F(1.2), F(1.5), F(1.5)},
    {CMP_FLOAT, F(-INFINITY), F(0.0), F(-0.0)},
    {CMP_TEXT, S("B"), S("a"), S(aCopy)},
    {CMP_TEXT, S("ab"), S("abc"), S(abcCopy)},
};
} // namespace

TEST(comparers, ClassesOfTypes) {
    EXPECT_EQ(funcTypes[T_NULL], CMP_INT);
    EXPECT_EQ(funcTypes[T_DATE], CMP_INT);
    EXPECT_EQ(funcTypes[T_DURATION], CMP_INT);
    EXPECT_EQ(funcTypes[T_FLOAT], CMP_FLOAT);
    EXPECT_EQ(funcTypes[T_STRING], CMP_TEXT);
}

TEST(comparers, OperatorIndexes) {
    EXPECT_EQ(valueComparers::relopIdx.size(), 7u);
    const std::pair<const char*, int> symbols[] = {{"<", 0}, {">", 1}, {"<=", 2}, {">=", 3}, {"=", 4}, {"<>", 5}};
    for (auto [sym, idx] : symbols) EXPECT_EQ(valueComparers::relopIdx.at(specialMap.at(sym)), idx) << sym;
    EXPECT_EQ(valueComparers::relopIdx.at(keywordMap.at("is")), 4);
    EXPECT_EQ(valueComparers::relopIdx.at(keywordMap.at("like")), 6);
    EXPECT_EQ(valueComparers::relopIdx.count(keywordMap.at("between")), 0u);
}

TEST(comparers, DirectoryOrder) {
    using V = valueComparers;
    const boolComparer* order[] = {V::uLessFuncs, V::uGrtFuncs, V::uLessEqFuncs, V::uGrtEqFuncs,
                                   V::uEqFuncs,   V::uNeqFuncs, V::uRxpFuncs,    nullptr};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(V::uComparers[i], order[i]) << i;
}

TEST(comparers, RelationalAnswersPerClass) {
    for (const auto& p : pairs)
        for (int op = 0; op < 6; ++op) {
            boolComparer f = valueComparers::uComparers[op][p.cls];
            EXPECT_EQ(f(p.lo, p.hi), expected[op][0]) << "op " << op << " class " << p.cls;
            EXPECT_EQ(f(p.hi, p.same), expected[op][1]) << "op " << op << " class " << p.cls;
            EXPECT_EQ(f(p.hi, p.lo), expected[op][2]) << "op " << op << " class " << p.cls;
        }
}

// A NaN orders after every number, infinity included, and equals every other NaN (whatever its
// sign or payload), so that sorts and index searches over floats see a strict weak order.
TEST(comparers, NanOrdersAfterEveryNumberAndEqualsItself) {
    const datunion nan = F(std::nan("")), otherNan = F(-std::nan("7"));
    for (datunion number : {F(1.0), F(INFINITY), F(-INFINITY), F(-0.0)})
        for (int op = 0; op < 6; ++op) {
            // number against NaN answers as "less", NaN against number as "greater"
            EXPECT_EQ(valueComparers::uComparers[op][CMP_FLOAT](number, nan), expected[op][0]) << op;
            EXPECT_EQ(valueComparers::uComparers[op][CMP_FLOAT](nan, number), expected[op][2]) << op;
        }
    for (int op = 0; op < 6; ++op)
        EXPECT_EQ(valueComparers::uComparers[op][CMP_FLOAT](nan, otherNan), expected[op][1]) << op;
    EXPECT_EQ(sign(datunionDiffs[CMP_FLOAT](nan, F(INFINITY))), 1);
    EXPECT_EQ(sign(datunionDiffs[CMP_FLOAT](F(1.0), nan)), -1);
    EXPECT_EQ(sign(datunionDiffs[CMP_FLOAT](nan, otherNan)), 0);
    EXPECT_EQ(sign(datunionDiffs[CMP_FLOAT + 3](nan, F(1.0))), -1); // descending: NaN first
    EXPECT_EQ(sign(datunionDiffs[CMP_FLOAT + 3](nan, otherNan)), 0);
}

// Every less comparer and ascending difference sorts a mixed array into one order that passes
// the checks of a strict weak order: irreflexive, and no pair ordered both ways.
TEST(comparers, FloatOrderIsAStrictWeakOrder) {
    std::vector<datunion> values;
    for (double v : {3.0, std::nan(""), -1.5, 0.0, -0.0, double(INFINITY), -std::nan(""), -double(INFINITY), 3.0, 1e-300})
        values.push_back(F(v));
    boolComparer less = valueComparers::uLessFuncs[CMP_FLOAT];
    for (datunion a : values) {
        EXPECT_FALSE(less(a, a));
        for (datunion b : values) {
            EXPECT_FALSE(less(a, b) && less(b, a));
            EXPECT_EQ(less(a, b), datunionDiffs[CMP_FLOAT](a, b) < 0);
            for (datunion c : values) { // incomparability is transitive
                bool abTie = !less(a, b) && !less(b, a), bcTie = !less(b, c) && !less(c, b);
                EXPECT_TRUE(!(abTie && bcTie) || (!less(a, c) && !less(c, a)));
            }
        }
    }
    std::sort(values.begin(), values.end(), [less](datunion a, datunion b) { return less(a, b); });
    EXPECT_EQ(values.front().f, -INFINITY);
    EXPECT_TRUE(std::isnan(values[values.size() - 1].f) && std::isnan(values[values.size() - 2].f));
    EXPECT_EQ(values[values.size() - 3].f, INFINITY);
}

TEST(comparers, LikeMatchesOnlyTextAgainstAPattern) {
    pattern* p = compilePattern("^a.c.*$", PAT_ICASE | PAT_NOSUB);
    ASSERT_NE(p, nullptr);
    datunion pat;
    pat.p = p;
    EXPECT_TRUE(valueComparers::uRxpFuncs[CMP_TEXT](S("ABCdef"), pat));
    EXPECT_TRUE(valueComparers::uRxpFuncs[CMP_TEXT](S("axc"), pat));
    EXPECT_FALSE(valueComparers::uRxpFuncs[CMP_TEXT](S("xabc"), pat));
    EXPECT_FALSE(valueComparers::uRxpFuncs[CMP_INT](I(1), pat));
    EXPECT_FALSE(valueComparers::uRxpFuncs[CMP_FLOAT](F(1.0), pat));
    freePattern(p);
}

TEST(comparers, DifferencesAscendingAndDescending) {
    for (const auto& p : pairs) {
        EXPECT_EQ(sign(datunionDiffs[p.cls](p.lo, p.hi)), -1) << p.cls;
        EXPECT_EQ(sign(datunionDiffs[p.cls](p.hi, p.lo)), 1) << p.cls;
        EXPECT_EQ(sign(datunionDiffs[p.cls](p.hi, p.same)), 0) << p.cls;
        EXPECT_EQ(sign(datunionDiffs[p.cls + 3](p.lo, p.hi)), 1) << p.cls;
        EXPECT_EQ(sign(datunionDiffs[p.cls + 3](p.hi, p.lo)), -1) << p.cls;
        EXPECT_EQ(sign(datunionDiffs[p.cls + 3](p.hi, p.same)), 0) << p.cls;
    }
}

// Order images compare as the comparer of their class compares the payloads, in each direction:
// -0.0 and 0.0 tie, every NaN ties with every other and orders after every number ascending
// (first descending), infinities and the extreme ints at the ends.
TEST(comparers, OrderImagesCompareAsTheComparers) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<datunion> floats = {F(0.0), F(-0.0), F(nan), F(-nan), F(inf), F(-inf), F(1e-310), F(-1e-310),
                                          F(2.5), F(-2.5), F(1e300), F(-1e300), F(0.1), F(-0.1),
                                          F(std::numeric_limits<double>::max())};
    const std::vector<datunion> ints = {I(0), I(1), I(-1), I(INT64_MAX), I(INT64_MIN), I(INT64_MIN + 1),
                                        I(1234567890123), I(-1234567890123)};
    for (const auto& [cls, values] : {std::pair{int(CMP_INT), ints}, std::pair{int(CMP_FLOAT), floats}})
        for (int descending = 0; descending < 2; ++descending)
            for (datunion a : values)
                for (datunion b : values) {
                    const uint64_t x = orderImage(a, cls, descending != 0), y = orderImage(b, cls, descending != 0);
                    EXPECT_EQ(sign(datunionDiffs[cls + 3 * descending](a, b)), (x > y) - (x < y))
                        << "class " << cls << ", descending " << descending << ": " << a.i << " and " << b.i;
                }
}
