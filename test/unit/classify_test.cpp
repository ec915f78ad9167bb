// Value text classification, type widening and durations.
#include "values/classify.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "front/lists.h"
#include "query/query.h"
#include "values/pattern.h"

namespace {

// Runs every hand-written matcher and its pattern on the same text.
void expectMatchersAgree(const std::string& t) {
    // The text is quoted in each failure message, so blanks and bytes above 0x7f are visible.
    const char* s = t.c_str();
    EXPECT_EQ(isInt(s), matchPattern(intType, s)) << '"' << t << '"';
    EXPECT_EQ(isFloat(s), matchPattern(floatType, s)) << '"' << t << '"';
    EXPECT_EQ(isDuration(s), matchPattern(durationPattern, s)) << '"' << t << '"';
    EXPECT_EQ(isLeadingZeroString(s), matchPattern(leadingZeroString, s)) << '"' << t << '"';
}

TEST(classify, MatchersAcceptWhatThePatternsAccept) {
    // Both matcher tests call initregex before their first matchPattern, since gtest does not fix
    // the order tests run in.
    initregex();
    // The list covers edge shapes: leading zeros, lone signs and points, blanks around and inside
    // units, unit spellings, mixed units, and trailing bytes above 0x7f.
    for (const char* t :
         {"", "0", "00", "007", "0a", "-0", "-07", "-", "--1", "1-", "12", "-12", " 12", "12 ", "+1", "1.", ".5",
          "-.5", "-5.", "1.5", "1..5", "1.5.", "1e5", ".", "-.", "0.0", "00.5", "5s", "5 s", "5  s", "5S", "5 S",
          ".5h", "-5s", "5. s", "5.s", "1.5 hours", "2 days", "90m", "250ms", "0.0015s", "3y", "3 years", "3yea",
          "3 yearss", "5 ms", "5 msec", "1w", "7 weeks", "1 second", "1 seconds", "1 minute", "4 minutes", "1h",
          "1 hour", "1d", "1 day", "s", " 5s", "5s ", "5\ts", "5 m s", "12h30m", "0x10", "\t1", "1\n", "5\xe9", "-5\xff", "0\x80", "1.5\xc3\xa9", "5 s\xe9"})
        expectMatchersAgree(t);
}

TEST(classify, MatchersAgreeOnRandomShortTexts) {
    initregex();
    // Digits, signs, points, blanks and the letters of the unit words: the texts that come
    // closest to each shape.
    const std::string alphabet = "0123456789-. secondmiuthrdaywkx";
    // The fixed seed makes the 100000 texts identical on every run, so a failure repeats.
    std::mt19937 gen(20260114);
    // Lengths run from 0 to 8, so the empty text is drawn too.
    std::uniform_int_distribution<int> len(0, 8), pick(0, int(alphabet.size()) - 1);
    for (int round = 0; round < 100000; ++round) {
        std::string t;
        for (int n = len(gen); n > 0; --n) t += alphabet[size_t(pick(gen))];
        expectMatchersAgree(t);
        // Stops at the first disagreement rather than reporting the same fault up to 100000 times.
        if (testing::Test::HasFailure()) break;
    }
}

// Only a nonempty run of digits counts: no sign, point or blank.
TEST(classify, IsNumberAcceptsPlainDigitsOnly) {
    EXPECT_TRUE(is_number("0"));
    EXPECT_TRUE(is_number("0123456789"));
    EXPECT_FALSE(is_number(""));
    EXPECT_FALSE(is_number("-1"));
    EXPECT_FALSE(is_number("1.5"));
    EXPECT_FALSE(is_number("12 "));
}

// One step of column typing: the text, the type so far, and the type expected after it.
struct widening {
    const char* text;
    int current;
    int expected;
};

TEST(getNarrowestType, TypeOfATextAgainstTheCurrentType) {
    const widening cases[] = {
        // missing values never widen, and settle a negative type at null
        {"", T_INT, T_INT}, {"NA", T_DATE, T_DATE}, {"null", T_FLOAT, T_FLOAT}, {"NULL", T_NULL, T_NULL},
        {"NuLl", T_DURATION, T_DURATION}, {"", -1, T_NULL}, {"NA", -1, T_NULL}, {"null", -1, T_NULL},
        {"na", T_NULL, T_STRING}, {"Na", T_INT, T_STRING}, {"nul", T_NULL, T_STRING},
        // digit strings with a leading zero stay text whatever came before
        {"007", T_INT, T_STRING}, {"00", T_NULL, T_STRING}, {"0123", T_DATE, T_STRING},
        // integers
        {"0", T_NULL, T_INT}, {"-07", T_NULL, T_INT}, {"-0", T_NULL, T_INT}, {"42", -1, T_INT},
        {"42", T_FLOAT, T_FLOAT}, {"42", T_STRING, T_STRING},
        // decimals
        {".5", T_NULL, T_FLOAT}, {"-.5", T_INT, T_FLOAT}, {"0.25", T_DATE, T_DATE},
        {"5.", T_NULL, T_STRING}, {"1e5", T_NULL, T_STRING},
        // durations
        {"90m", T_NULL, T_DURATION}, {"2 days", T_INT, T_DURATION}, {"1.5 hours", T_DATE, T_DURATION},
        {"5s", T_STRING, T_STRING},
        // dates
        {"2006-01-02", T_NULL, T_DATE}, {"2006-01-02", T_INT, T_DATE}, {"01/02/2006", T_FLOAT, T_DATE},
        {"Jan 2, 2006", T_DURATION, T_DURATION}, {"Mon, 02 Jan 2006 15:04:05 MST", T_STRING, T_STRING},
        // text
        {"x", T_NULL, T_STRING}, {"Smith, John", T_NULL, T_STRING}, {"The cat", T_INT, T_STRING},
        {"5 apples", T_NULL, T_STRING}, {" 12", T_NULL, T_STRING},
    };
    // The message names both the text and the current type, because the same text appears in
    // several cases.
    for (const auto& c : cases)
        EXPECT_EQ(getNarrowestType(c.text, c.current), c.expected) << '"' << c.text << "\" over " << c.current;
}

TEST(getNarrowestType, ColumnsWidenToCoverEveryText) {
    auto columnType = [](const std::vector<const char*>& texts) {
        // -1 stands for a column with no text seen yet. Each text's result becomes the current
        // type for the next.
        int type = -1;
        for (const char* t : texts) type = getNarrowestType(t, type);
        return type;
    };
    // Trace: "1" over -1 gives T_INT, "2.5" over T_INT gives T_FLOAT, and "x" over T_FLOAT gives
    // T_STRING.
    EXPECT_EQ(columnType({"1", "2.5", "x"}), T_STRING);
    EXPECT_EQ(columnType({"1", "2.5"}), T_FLOAT);
    EXPECT_EQ(columnType({"1", "2", "2006-01-02"}), T_DATE);
    EXPECT_EQ(columnType({"NA", "", "null"}), T_NULL);
    // "NA" keeps T_INT and "007" forces T_STRING. A later "13" over T_STRING stays T_STRING.
    EXPECT_EQ(columnType({"12", "NA", "007", "13"}), T_STRING);
    // A date over T_DURATION stays T_DURATION, as in the single case table above.
    EXPECT_EQ(columnType({"5m", "2006-01-02"}), T_DURATION);
    EXPECT_EQ(columnType({"Smith, John", "Doe, Jane"}), T_STRING);
}

struct durationCase {
    const char* text;
    int64_t micros;
    uint32_t years;
    const char* written;
};

TEST(parseDuration, ReadsAndWritesDurations) {
    const durationCase cases[] = {
        {"90m", 5400000000, 0, "1h30m"},
        {"1.5 hours", 5400000000, 0, "1h30m"},
        {"250ms", 250000, 0, "250ms"},
        {"0.0015s", 1500, 0, "1500mcs"},
        {"2 days", 172800000000, 0, "2d"},
        {"1 week", 604800000000, 0, "7d"},
        {"3 minutes", 180000000, 0, "3m"},
        {"1d2h3m4s", -1, 0, nullptr},
        {"1y", 31536000000000, 1, "1y"},
        {"3 years", 94608000000000, 3, "3y"},
        {"4y", 126230400000000, 4, "1461d"},
        {"100 years", 3155673600000000, 100, "36524d"},
        {"400y", 12622780800000000, 400, "146097d"},
        {"1.5y", 47304000000000, 0, "547d12h"},
        {"0s", 0, 0, "0d"},
        {"0y", 0, 0, "0d"},
        {"3661.001 seconds", 3661001000, 0, "1h1m1s1ms"},
    };
    for (const auto& c : cases) {
        dat v{};
        // A nonzero start shows that a successful parse overwrites the value.
        v.u.i = 99;
        int rc = parseDuration(c.text, v);
        if (c.written == nullptr) {
            EXPECT_EQ(rc, -1) << c.text;
            continue;
        }
        ASSERT_EQ(rc, 0) << c.text;
        EXPECT_EQ(v.type(), T_DURATION) << c.text;
        EXPECT_EQ(v.u.i, c.micros) << c.text;
        EXPECT_EQ(v.z, c.years) << c.text;
        EXPECT_STREQ(durstring(v), c.written) << c.text;
    }
}

TEST(parseDuration, RefusedTextsLeaveANullValue) {
    // Each text differs from an accepted one in a single detail: no unit, doubled blank, capital
    // unit, leading point, sign, exponent or outer blank.
    for (const char* t : {"5", "5  s", "5 S", ".5h", "-5s", "", "s", "5 sec", "1e3s", "5s ", " 5s", "5.h"}) {
        dat v{};
        // All three fields start nonzero, so the checks below prove a refusal clears each one.
        v.u.i = 7;
        v.b = T_INT;
        v.z = 3;
        EXPECT_EQ(parseDuration(t, v), -1) << '"' << t << '"';
        EXPECT_EQ(v.u.i, 0) << t;
        EXPECT_EQ(v.b, 0u) << t;
        EXPECT_EQ(v.z, 0u) << t;
    }
}

TEST(parseDuration, NumbersBeyondSixtyFourBitMicrosecondsAreNoDurations) {
    dat v{};
    // 9223372036854 s is 9223372036854000000 µs, under the int64 maximum of 9223372036854775807.
    // One more second gives 9223372036855000000, which does not fit.
    EXPECT_EQ(parseDuration("9223372036854s", v), 0); // the largest whole count of seconds that fits
    EXPECT_GT(v.u.i, 9223372036853000000);
    EXPECT_EQ(parseDuration("9223372036855s", v), -1);
    EXPECT_EQ(parseDuration("99999999999999999999999999 days", v), -1);
    EXPECT_EQ(parseDuration(("1" + std::string(400, '0') + "s").c_str(), v), -1);
    EXPECT_EQ(parseDuration("292000y", v), 0);
    EXPECT_EQ(v.z, 292000u);
    EXPECT_EQ(parseDuration("292500y", v), -1);
    EXPECT_EQ(parseDuration("3000000000 years", v), -1); // whole years beyond 32 bits
    // Refusal clears the type even after earlier successful parses into the same value.
    EXPECT_EQ(v.b, 0u);
    // Too small to tell from zero is zero.
    EXPECT_EQ(parseDuration(("0." + std::string(400, '0') + "1s").c_str(), v), 0);
    EXPECT_EQ(v.u.i, 0);
}

TEST(durstring, WritesEachNonzeroComponent) {
    // Cases with years set test that years win over microseconds in the text, and signed extremes
    // test that int64 limits print without overflow.
    struct {
        int64_t micros;
        uint32_t years;
        const char* written;
    } cases[] = {
        {0, 5, "0d"},
        {-5400000000, 0, "-1h30m"},
        {90061001001, 0, "1d1h1m1s1001mcs"},
        {86400000000 + 500000, 0, "1d500ms"},
        {1, 0, "1mcs"},
        {-31536000000000, uint32_t(-1), "-1y"},
        {-31536000000000, 1, "1y"}, // the years carry the sign, not the count
        {31536000000000, 0, "365d"},
        {std::numeric_limits<int64_t>::max(), 0, "106751991d4h54s775807mcs"},
        {std::numeric_limits<int64_t>::min(), 0, "-106751991d4h54s775808mcs"},
    };
    for (const auto& c : cases) {
        dat v{};
        v.u.i = c.micros;
        v.b = T_DURATION;
        v.z = c.years;
        // The longest text, "-106751991d4h54s775808mcs", is 25 characters plus the terminator, so
        // 30 is enough.
        char buf[30];
        EXPECT_STREQ(durstring(v, buf), c.written) << c.micros;
        // The overload without a buffer must give the same text as the one with a caller's buffer.
        EXPECT_STREQ(durstring(v), c.written) << c.micros;
    }
}

} // namespace
