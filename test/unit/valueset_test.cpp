// The value sets and the distinct row sets: which values are one, who owns a text after an
// insert, and rows that must survive the reuse of the row they were read from.
#include "values/valueset.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "testvalues.h"
#include "values/rowset.h"

namespace {

dat number(int type, int64_t bits) {
    dat d{};
    d.u.i = bits;
    d.b = uint32_t(type);
    return d;
}

dat real(double f) {
    dat d{};
    d.u.f = f;
    d.b = T_FLOAT;
    return d;
}

int64_t bitsOf(double f) {
    datunion u;
    u.f = f;
    return u.i;
}

} // namespace

TEST(valueSets, FloatZerosAreOneValueAndSoAreAllNaNs) {
    numericSet s;
    dat zero = real(0.0), negativeZero = real(-0.0);
    EXPECT_TRUE(s.insert(negativeZero));
    EXPECT_FALSE(s.insert(zero));
    EXPECT_TRUE(s.contains(zero));

    dat quiet = real(std::numeric_limits<double>::quiet_NaN());
    dat negative = number(T_FLOAT, bitsOf(-std::numeric_limits<double>::quiet_NaN()));
    dat payload = number(T_FLOAT, bitsOf(std::numeric_limits<double>::quiet_NaN()) | 0x1234);
    ASSERT_TRUE(std::isnan(negative.u.f) && std::isnan(payload.u.f));
    EXPECT_FALSE(s.contains(quiet));
    EXPECT_TRUE(s.insert(negative));
    EXPECT_TRUE(s.contains(quiet));
    EXPECT_FALSE(s.insert(payload));
    EXPECT_EQ(s.size(), 2u);
}

// The null key once was the smallest integer, whose bits are also those of -0.0.
TEST(valueSets, NullIsAValueOfItsOwn) {
    numericSet s;
    dat null{}, smallest = number(T_INT, INT64_MIN), negativeZero = real(-0.0), zero = number(T_INT, 0);
    EXPECT_TRUE(s.insert(smallest));
    EXPECT_TRUE(s.insert(negativeZero));
    EXPECT_FALSE(s.contains(null));
    EXPECT_TRUE(s.insert(null));
    EXPECT_FALSE(s.insert(null));
    EXPECT_TRUE(s.contains(null));
    EXPECT_TRUE(s.contains(zero)); // -0.0 and an int 0 share their key
    EXPECT_EQ(s.size(), 3u);

    numericSet onlyNull;
    onlyNull.insert(null);
    for (dat d : {smallest, negativeZero, zero}) EXPECT_FALSE(onlyNull.contains(d));
    // A probe leaves a number as it was.
    EXPECT_EQ(smallest.u.i, INT64_MIN);
    EXPECT_EQ(smallest.type(), T_INT);
}

TEST(valueSets, DatesAndDurationsByTheirMicroseconds) {
    numericSet s;
    dat day = number(T_DATE, 1577836800000000), sameDay = number(T_DATE, 1577836800000000);
    dat later = number(T_DATE, 1577836800000001);
    EXPECT_TRUE(s.insert(day));
    EXPECT_FALSE(s.insert(sameDay));
    EXPECT_FALSE(s.contains(later));
}

// A duplicate stays with its owner; a new text is copied, so the value keeps its own.
TEST(valueSets, ATextIsCopiedOnlyWhenNewAndItsOwnerKeepsIt) {
    stringSet s;
    dat first = ownedText("kestrel");
    EXPECT_TRUE(s.insert(first));
    EXPECT_TRUE(first.owned());
    dat again = ownedText("kestrel");
    EXPECT_FALSE(s.insert(again));
    ASSERT_TRUE(again.owned());
    EXPECT_EQ(textOf(again), "kestrel");
    std::string borrowed = "kestrel";
    dat view = borrowedText(borrowed);
    EXPECT_FALSE(s.insert(view));
    // The set holds a copy of its own: the first value's text may go.
    first.clear();
    again.clear();
    dat probe = ownedText("kestrel");
    EXPECT_TRUE(s.contains(probe));
    EXPECT_EQ(s.size(), 1u);
}

TEST(valueSets, AProbeConsumesItsText) {
    stringSet s;
    dat owned = ownedText("x");
    EXPECT_FALSE(s.contains(owned));
    EXPECT_TRUE(owned.isnull());
    EXPECT_FALSE(owned.owned());
    std::string text = "x";
    dat view = borrowedText(text);
    EXPECT_FALSE(s.contains(view));
    EXPECT_TRUE(view.isnull());
    EXPECT_EQ(text, "x");
}

// Null and the empty text are one value; a text ends at its first NUL, as byte order sees it.
TEST(valueSets, NullIsTheEmptyTextAndTextsEndAtTheirFirstNul) {
    stringSet s;
    dat null{};
    EXPECT_TRUE(s.insert(null));
    std::string empty;
    dat view = borrowedText(empty);
    EXPECT_FALSE(s.insert(view));
    std::string withNul("ab\0cd", 5), cut("ab");
    dat longer = borrowedText(withNul), shorter = borrowedText(cut);
    longer.z = 5;
    EXPECT_TRUE(s.insert(longer));
    EXPECT_FALSE(s.insert(shorter));
    EXPECT_EQ(s.size(), 2u);
}

TEST(valueSets, ManyTextsAndOneLargerThanABlock) {
    stringSet s;
    for (int i = 0; i < 20000; ++i) {
        dat d = ownedText("value " + std::to_string(i));
        ASSERT_TRUE(s.insert(d));
        d.clear();
    }
    std::string huge(200000, 'h');
    dat big = borrowedText(huge);
    EXPECT_TRUE(s.insert(big));
    for (int i = 0; i < 20000; i += 997) {
        dat d = ownedText("value " + std::to_string(i));
        EXPECT_TRUE(s.contains(d));
    }
    dat probe = borrowedText(huge);
    EXPECT_TRUE(s.contains(probe));
    EXPECT_EQ(s.size(), 20001u);
}

// ---- rows of select distinct

// The bit map takes ints close together, its ends included, and turns down a span too wide for
// their number, the whole int range among them.
TEST(denseIntSets, EndsAndNeighboursAndSpansTooWide) {
    const struct {
        std::vector<int64_t> values;
        bool taken;
        std::vector<int64_t> in, out;
    } cases[] = {
        {{5, -3, 5, 12}, true, {-3, 5, 12}, {-4, -2, 4, 6, 11, 13, INT64_MIN, INT64_MAX}},
        {{INT64_MAX - 1, INT64_MAX}, true, {INT64_MAX - 1, INT64_MAX}, {INT64_MAX - 2, INT64_MIN, 0}},
        {{INT64_MIN}, true, {INT64_MIN}, {INT64_MIN + 1, INT64_MAX, 0}},
        {{0, (int64_t(1) << 19) - 1}, true, {0, (int64_t(1) << 19) - 1}, {1, int64_t(1) << 19}},
        {{0, int64_t(1) << 19}, false, {}, {}},
        {{INT64_MIN, INT64_MAX}, false, {}, {}},
        {{}, false, {}, {}},
    };
    for (const auto& c : cases) {
        denseIntSet set;
        EXPECT_EQ(set.build(c.values), c.taken);
        EXPECT_EQ(set.empty(), !c.taken);
        for (int64_t v : c.in) EXPECT_TRUE(set.contains(v)) << v;
        for (int64_t v : c.out) EXPECT_FALSE(set.contains(v)) << v;
    }
}

TEST(distinctRows, ACopiedRowOutlivesTheRowItCameFrom) {
    copiedRowSet rows({T_INT, T_STRING});
    std::string line = "abc";
    dat row[2] = {number(T_INT, 1), borrowedText(line)};
    EXPECT_TRUE(rows.insert(row));
    EXPECT_FALSE(rows.insert(row));
    // The reader reuses its buffer for the next row.
    line[0] = 'x';
    EXPECT_TRUE(rows.insert(row));
    line[0] = 'a';
    EXPECT_FALSE(rows.insert(row));
    row[0] = number(T_INT, 2);
    EXPECT_TRUE(rows.insert(row));
    EXPECT_EQ(rows.size(), 3u);
}

// A missing text differs from the empty text; a null number equals 0, whatever its payload.
TEST(distinctRows, MissingTextsAndNullNumbers) {
    copiedRowSet rows({T_STRING, T_INT});
    std::string empty;
    dat missing[2] = {dat{}, number(T_NULL, 12345)};
    dat blank[2] = {borrowedText(empty), number(T_INT, 0)};
    EXPECT_TRUE(rows.insert(missing));
    EXPECT_TRUE(rows.insert(blank));
    dat zero[2] = {dat{}, number(T_INT, 0)};
    EXPECT_FALSE(rows.insert(zero));
    EXPECT_EQ(rows.size(), 2u);
}

TEST(distinctRows, ManyRowsAcrossBlocks) {
    copiedRowSet rows({T_INT, T_STRING, T_FLOAT});
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 10000; ++i) {
            dat text = ownedText(std::to_string(i % 100));
            dat row[3] = {number(T_INT, i / 100), text, real(0.5)};
            EXPECT_EQ(rows.insert(row), round == 0) << i;
            text.clear();
        }
    }
    EXPECT_EQ(rows.size(), 10000u);
}

TEST(distinctRows, KeptRowsAreComparedWhereTheyLie) {
    keptRowSet rows({T_STRING, T_DATE});
    std::string a = "a", b = "a";
    dat first[2] = {borrowedText(a), number(T_DATE, 7)};
    dat second[2] = {borrowedText(b), number(T_DATE, 7)};
    dat third[2] = {borrowedText(b), number(T_DATE, 8)};
    EXPECT_TRUE(rows.insert(first));
    EXPECT_FALSE(rows.insert(second));
    EXPECT_TRUE(rows.insert(third));
    EXPECT_EQ(rows.size(), 2u);
}
