/*
 * Checks the helpers for text and number values: rounding to a count of decimal digits and the
 * table of powers of ten behind it, joining two texts with strplus and its rules of ownership, and
 * the sip hash of a text.
 */
#include "values/texthelp.h"

#include <gtest/gtest.h>

#include "crypto/siphash.h"
#include "testhex.h"
#include "testvalues.h"

TEST(decimalRounding, DigitCountsBothWays) {
    // A positive digit count rounds after the point and a negative one before it. For example,
    // 1234.5 at -2 becomes 1200, and -1234.5 at -9 becomes 0. round sends halves away from zero,
    // and floor goes down, so -1.25 at one digit gives -1.3.
    struct { double (*fn)(double, int); double x; int d; double expect; } cases[] = {
        {round, 2.5, 0, 3},       {round, -2.5, 0, -3},      {round, 1234.5, -2, 1200},
        {round, 1.005, 1, 1.0},   {round, 3.14159, 3, 3.142}, {round, -1234.5, -9, 0},
        {round, 0.25, 10, 0.25},  {floor, -1.25, 1, -1.3},   {floor, 1.29, 1, 1.2},
        {floor, 1999, -3, 1000},  {ceil, 1.21, 1, 1.3},      {ceil, -1.29, 1, -1.2},
        {ceil, 1001, -3, 2000},
    };
    for (auto& c : cases) EXPECT_DOUBLE_EQ(c.fn(c.x, c.d), c.expect) << c.x << " " << c.d;
    // Index 9 holds 1, so the checked entries read as ten to the power of the index minus nine.
    EXPECT_EQ(dec_places[0], 1e-9);
    EXPECT_EQ(dec_places[9], 1.0);
    EXPECT_EQ(dec_places[19], 1e10);
}

TEST(strplus, NullSides) {
    dat first{};
    dat second = ownedText("cde");
    strplus(first, second);
    EXPECT_EQ(textOf(first), "cde");
    EXPECT_TRUE(first.owned());
    EXPECT_FALSE(second.owned()); // keeps its text, loses ownership
    // Equal pointers show that the text was handed over, not copied.
    EXPECT_EQ(second.u.s, first.u.s);

    dat none{};
    char* before = first.u.s;
    strplus(first, none);
    EXPECT_EQ(first.u.s, before);
    EXPECT_EQ(first.z, 3u);
    first.clear();
}

TEST(strplus, JoinsOwnedAndBorrowedTexts) {
    std::string ab = "ab", cde = "cde";
    for (bool ownFirst : {false, true}) {
        for (bool ownSecond : {false, true}) {
            dat first = ownFirst ? ownedText(ab) : borrowedText(ab);
            dat second = ownSecond ? ownedText(cde) : borrowedText(cde);
            strplus(first, second);
            EXPECT_EQ(first.z, 5u);
            EXPECT_STREQ(first.u.s, "abcde");
            EXPECT_EQ(first.b, uint32_t(T_STRING) | MAL);
            EXPECT_TRUE(second.isnull());
            first.clear();
        }
    }
    EXPECT_EQ(ab, "ab"); // a borrowed first text is copied, not enlarged
}

TEST(strplus, SecondBorrowedFromTheFirstBuffer) {
    dat first = ownedText(std::string(1000, 'a') + "xyz");
    dat second = first;
    second.b &= ~MAL;
    second.u.s += 1000;
    second.z = 3;
    // The second text lies inside the first buffer at offset 1000 and owns nothing, so the join
    // must still read it correctly while the first buffer grows.
    strplus(first, second);
    EXPECT_EQ(textOf(first), std::string(1000, 'a') + "xyzxyz");
    first.clear();
}

TEST(sip, FixedKeyGivesTheReferenceHash) {
    std::string empty;
    dat v = borrowedText(empty);
    // The text is replaced by its hash as an int; the cases cover a borrowed empty text and an
    // owned text of the bytes 00 to 0e.
    sip(v);
    EXPECT_EQ(v.b, uint32_t(T_INT));
    EXPECT_EQ(v.u.i, int64_t(0x726fdb47dd0e0e31ULL));

    auto bytes = counting(15);
    dat owned = ownedText(std::string(bytes.begin(), bytes.end()));
    sip(owned);
    EXPECT_EQ(owned.b, uint32_t(T_INT));
    EXPECT_EQ(owned.u.i, int64_t(0xa129ca6149be45e5ULL)); // negative: read as signed
    EXPECT_LT(owned.u.i, 0);
}
