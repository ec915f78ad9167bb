// Date texts in every layout, the calendar conversion, and the writing of dates.
#include "values/dateparse.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

// 1800000000 seconds since 1970 is January 2027: two-digit years 00-26 are 2000-2026.
int64_t january2027() { return 1800000000; }

class dates : public testing::Test {
protected:
    // Every test of the fixture reads two-digit years against the fixed January 2027 clock;
    // TearDown passes nullptr after each test.
    void SetUp() override { setPivotClock(january2027); }
    void TearDown() override { setPivotClock(nullptr); }
};

// The wall time a text reads as, to the second, or "no date".
std::string wall(const std::string& text) {
    // dateparse returns 0 on success and writes microseconds into v; datestring writes the whole
    // seconds of v.
    int64_t v = 0;
    if (dateparse(text.c_str(), v) != 0) return "no date";
    return datestring(v);
}

int64_t micros(const char* text, int* zone = nullptr) {
    // v starts at the lowest int64, so a parse that writes nothing shows up as an implausible
    // value in the comparisons.
    int64_t v = std::numeric_limits<int64_t>::min();
    EXPECT_EQ(dateparse(text, v, zone), 0) << text;
    return v;
}

// Sets the machine's zone for one test, so that its answers cannot depend on it.
class machineZone {
public:
    // Saves TZ, if set, before replacing it; tzset makes the C library read the new zone.
    explicit machineZone(const char* tz) {
        if (const char* old = std::getenv("TZ")) saved = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    // Puts back the saved TZ, or removes it when there was none, and rereads it with tzset.
    ~machineZone() {
        if (saved) setenv("TZ", saved->c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> saved;
};

// One text and the wall time it must read as, written by datestring to the second.
struct layoutCase {
    const char* text;
    const char* wall; // "no date" when the text is none
};

TEST_F(dates, EveryLayoutWithValidAndInvalidTexts) {
    // Each group lists texts a layout reads, then near misses it must refuse: extra text, a field
    // with too many or too few digits, an unknown month or weekday word, a missing year, or a time
    // where the layout takes none.
    const layoutCase cases[] = {
        // year, month and day with dashes; time after a blank, T, or "at "
        {"2006-01-02", "2006-01-02 00:00:00"},
        {"2006-1-2", "2006-01-02 00:00:00"},
        {"2006-01-02 15:04:05", "2006-01-02 15:04:05"},
        {"2006-01-02T15:04", "2006-01-02 15:04:00"},
        {"2006-01-02 at 15:04", "2006-01-02 15:04:00"},
        {"2006-01-02 hello", "no date"},
        {"2006-01-123", "no date"},
        {"2006-01-02x", "no date"},
        {"2006-01-02Tx", "no date"},
        {"2006-01-02T", "no date"},
        {"2006-001-02", "no date"},
        {"2006-01-02 15:", "no date"},
        {"2006-01-02 15:045", "no date"},
        // year and month with a dash
        {"2006-01", "2006-01-01 00:00:00"},
        {"2006-01x", "no date"},
        {"2006-01 15:04", "2006-01-01 15:04:00"},
        // year, month word and day with dashes
        {"2013-Feb-03", "2013-02-03 00:00:00"},
        {"2013-FEBRUARY-3", "2013-02-03 00:00:00"},
        {"2013-Feb-03 10:00", "2013-02-03 10:00:00"},
        {"2013-Fex-03", "no date"},
        // day, month word and year with dashes
        {"02-Jan-2006", "2006-01-02 00:00:00"},
        {"2-Jan-06", "2006-01-02 00:00:00"},
        {"02-January-2006", "2006-01-02 00:00:00"},
        {"02-Sept-2006 15:04:05", "2006-09-02 15:04:05"},
        {"02-Jan-206", "no date"},
        {"02-Jan-2006x", "no date"},
        {"123-Jan-2006", "no date"},
        {"06-01-02", "no date"},
        // dots, year first, then month first: no time
        {"2006.01.02", "2006-01-02 00:00:00"},
        {"2006.01.02 15:04", "no date"},
        {"01.02.2006", "2006-01-02 00:00:00"},
        {"1.2.06", "2006-01-02 00:00:00"},
        {"1.2.3", "no date"},
        {"01.02.2006 15:04", "no date"},
        {"192.168.1.1", "no date"},
        // slashes, month first, then year first
        {"01/02/2006", "2006-01-02 00:00:00"},
        {"1/2/06 3:04:05", "2006-01-02 03:04:05"},
        {"31/12/2006", "2008-07-12 00:00:00"},
        {"01/02/2006x", "no date"},
        {"1/2", "no date"},
        {"1/2/206", "no date"},
        {"2006/01/02", "2006-01-02 00:00:00"},
        {"2006/01/02 15:04", "2006-01-02 15:04:00"},
        {"2006/01", "no date"},
        // day, short month word, year with blanks
        {"2 Jan 2006", "2006-01-02 00:00:00"},
        {"02 Jan 06", "2006-01-02 00:00:00"},
        {"2 jan 2006, 15:04", "2006-01-02 15:04:00"},
        {"2 Jan", "no date"},
        {"2 Jan 2006x", "no date"},
        // day, long month word, year with blanks
        {"2 January 2006", "2006-01-02 00:00:00"},
        {"2 Sept 2006", "2006-09-02 00:00:00"},
        {"2 January 2006 15:04", "2006-01-02 15:04:00"},
        {"2 January 06", "no date"},
        {"2 Janu 2006", "no date"},
        // three-letter month word, day, year
        {"Jan 2, 2006", "2006-01-02 00:00:00"},
        {"Jan 2 2006", "2006-01-02 00:00:00"},
        {"Jan 02 '06", "2006-01-02 00:00:00"},
        {"Jan. 2, 2006", "2006-01-02 00:00:00"},
        {"Jan 2, 2006, 3:04pm", "2006-01-02 15:04:00"},
        {"Jan 2nd, 2006", "2006-01-02 00:00:00"},
        {"Jan 2", "no date"},
        {"Jan 2,", "no date"},
        {"Jan 123 2006", "no date"},
        {"Jan 2, 2006x", "no date"},
        // full month name, day, year
        {"January 2, 2006", "2006-01-02 00:00:00"},
        {"June 17 2006", "2006-06-17 00:00:00"},
        {"September 17", "1900-09-17 00:00:00"},
        {"March 1st, 2020", "2020-03-01 00:00:00"},
        {"January 2, 2006 at 3:04pm", "2006-01-02 15:04:00"},
        {"Janvier 2, 2006", "no date"},
        {"January 2x", "no date"},
        // three-letter weekday, month word, day; the year before or after the time
        {"Mon Jan 2 15:04:05 2006", "2006-01-02 15:04:05"},
        {"Mon Jan 2 2006 15:04:05", "2006-01-02 15:04:05"},
        {"Mon Jan  2 15:04:05 MST 2006", "2006-01-02 15:04:05"},
        {"Mon Jan 02 15:04:05 -0700 2006", "2006-01-02 15:04:05"},
        {"Mon Jan 2 15:04:05", "no date"},
        {"Mon Jan 2", "no date"},
        {"Foo Jan 2 2006", "no date"},
        // weekday and comma, day, month word, year
        {"Mon, 02 Jan 2006 15:04:05 MST", "2006-01-02 15:04:05"},
        {"Monday, 02-Jan-06 15:04:05 MST", "2006-01-02 15:04:05"},
        {"mon, 2 jan 2006", "2006-01-02 00:00:00"},
        {"Mon, 02 Jan", "no date"},
        {"Mon, 02 Jax 2006", "no date"},
    };
    // With slashes the month comes first even when it exceeds 12, and the fields carry over:
    // 31/12/2006 is month 31 of 2006, thirty months after January, so July 2008, day 12.
    for (const auto& c : cases) EXPECT_EQ(wall(c.text), c.wall) << '"' << c.text << '"';
}

// One rule for what follows the date part of every layout: nothing (trailing blanks included),
// or a blank and a time where a layout written with the same separators takes a time (no
// layout with dots does). Any other text makes the text no date.
TEST_F(dates, WhatMayFollowTheDateOfEveryLayout) {
    struct followCase {
        const char* date;     // the date part alone, in one layout
        const char* withTime; // what the date, a blank and 15:04 read as
    };
    const followCase cases[] = {
        {"2006-01-02", "2006-01-02 15:04:00"},
        {"2006-01", "2006-01-01 15:04:00"},
        {"2013-Feb-03", "2013-02-03 15:04:00"},
        {"02-Jan-2006", "2006-01-02 15:04:00"},
        {"2006.01.02", "no date"},
        {"01.02.2006", "no date"},
        {"01/02/2006", "2006-01-02 15:04:00"},
        {"2006/01/02", "2006-01-02 15:04:00"},
        {"2 Jan 2006", "2006-01-02 15:04:00"},
        {"2 January 2006", "2006-01-02 15:04:00"},
        {"Jan 2, 2006", "2006-01-02 15:04:00"},
        {"Jan. 2, 2006", "2006-01-02 15:04:00"},
        {"January 2, 2006", "2006-01-02 15:04:00"},
        {"September 17", "1900-09-17 15:04:00"},
        {"Mon Jan 2 2006", "2006-01-02 15:04:00"},
        {"Mon, 02 Jan 2006", "2006-01-02 15:04:00"},
    };
    for (const auto& c : cases) {
        const std::string date = c.date;
        // The date alone must read, and two trailing blanks must not change it.
        const std::string alone = wall(date);
        EXPECT_NE(alone, "no date") << '"' << date << '"';
        EXPECT_EQ(wall(date + "  "), alone) << '"' << date << "  \"";
        EXPECT_EQ(wall(date + " 15:04"), c.withTime) << '"' << date << " 15:04\"";
        // Each tail is text that is neither blanks nor a blank and a time, so every layout must
        // refuse it.
        for (const char* tail : {" hello", " 9", "x", " at noon", ", x"})
            EXPECT_EQ(wall(date + tail), "no date") << '"' << date << tail << '"';
    }
}

TEST_F(dates, TextsThatAreNoDates) {
    // Bare numbers, a time alone, a leading blank or sign, a lone month or weekday, and words that
    // are not dates are refused; so are month words in a place where their layout does not take
    // them, such as Sept leading a text though 2 Sept 2006 reads, Tues as a weekday, and May 17
    // though September 17 reads as 1900.
    for (const char* t : {"", "2006", "20060102", "12:30", " 2006-01-02", "-2006-01-02", "Jan", "January",
                          "Monday", "12 34", "5 apples", "The cat", "Smith, John", "1 2 3", "5 red apples",
                          "Xyz 2 2006", "Foo 12, 2006", "Ja 2, 2006", "J 2 2006", "2-J-06", "2013-Fe-03",
                          "Mon, 02 Ja 2006", "Sept 2, 2006", "Tues Jan 2 2006", "May 17"})
        EXPECT_EQ(wall(t), "no date") << '"' << t << '"';
}

TEST_F(dates, TimeOfDayFractionAndMarkers) {
    // Fields out of range are carried rather than refused, as for 25:61:61: 2006-02-30 is two days
    // past 28 February, so 2 March; month 13 is January of the next year, month 0 December of the
    // year before, day 0 the last day of the month before. A year after a zone name replaces the
    // date's year, and text after an offset, such as the m= reading, is passed over.
    const layoutCase cases[] = {
        {"2006-01-02 3:04pm", "2006-01-02 15:04:00"},
        {"2006-01-02 3:04 PM", "2006-01-02 15:04:00"},
        {"2006-01-02 12:00am", "2006-01-02 00:00:00"},
        {"2006-01-02 12:00 AM", "2006-01-02 00:00:00"},
        {"2006-01-02 12:30pm", "2006-01-02 12:30:00"},
        {"2006-01-02 3:04 pm", "2006-01-02 03:04:00"}, // lower case after a blank is a zone name
        {"2006-01-02 12:00 am", "2006-01-02 12:00:00"},
        {"2006-01-02 25:61:61", "2006-01-03 02:02:01"}, // fields add linearly
        {"2006-01-02 15:04:05 PST 2007", "2007-01-02 15:04:05"},
        {"2006-01-02 15:04:05.999 +0000 UTC m=+0.000000001", "2006-01-02 15:04:05"},
        {"2006-02-30", "2006-03-02 00:00:00"},
        {"2006-13-01", "2007-01-01 00:00:00"},
        {"2006-00-10", "2005-12-10 00:00:00"},
        {"2006-03-00", "2006-02-28 00:00:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(wall(c.text), c.wall) << '"' << c.text << '"';

    // A comma also starts the fraction; digits beyond the sixth are dropped, not rounded:
    // .123456789 keeps 123456.
    EXPECT_EQ(micros("2006-01-02 15:04:05,5") % 1000000, 500000);
    EXPECT_EQ(micros("2006-01-02 15:04:05.123456789") % 1000000, 123456);
    EXPECT_EQ(micros("2006-01-02 15:04:05.000001") % 1000000, 1);
    // A fraction after the minutes also lands in the microseconds, a quarter second here.
    EXPECT_EQ(micros("2006-01-02 15:04.25") % 1000000, 250000);
    // An ordinal suffix such as nd does not change the value.
    EXPECT_EQ(micros("Jan 2nd, 2006"), micros("Jan 2, 2006"));
}

TEST_F(dates, TheSameWallTimeWhateverTheZone) {
    int zone = 99;
    // Z gives zone 0 and the UTC seconds of the wall time, 1136214245.
    int64_t z = micros("2006-01-02T15:04:05Z", &zone);
    EXPECT_EQ(zone, 0);
    EXPECT_EQ(z, 1136214245 * int64_t(1000000));
    EXPECT_EQ(micros("2006-01-02 15:04:05", &zone), z);
    EXPECT_EQ(zone, 0);
    // An offset is reported in minutes, 7 * 60 = 420, but not applied: the value is the same wall
    // time plus its fraction.
    EXPECT_EQ(micros("2006-01-02T15:04:05.123456+07:00", &zone), z + 123456);
    EXPECT_EQ(zone, 420);
}

TEST_F(dates, ZoneOffsets) {
    struct {
        const char* text;
        int minutes;
    } cases[] = {
        {"2006-01-02 15:04:05 -05:30", -330}, {"2006-01-02 15:04:05-0530", -330},
        {"2006-01-02 15:04:05 +07", 420},     {"Mon, 02 Jan 2006 15:04:05 MST-0700", -420},
        {"2006-01-02 15:04:05 CET", 0},       {"2006-01-02T15:04:05Z", 0},
        {"2006-01-02 3:04pm +01:00", 60},     {"Mon Jan 02 15:04:05 -0700 2006", -420},
    };
    // A signed offset with or without a colon, or hours alone, is read as minutes: -05:30 is -(5 *
    // 60 + 30) = -330. An offset glued to a zone name counts, while a zone name alone, such as
    // CET, gives 0.
    for (const auto& c : cases) {
        int zone = 12345;
        micros(c.text, &zone);
        EXPECT_EQ(zone, c.minutes) << c.text;
    }
    // An offset holding more than digits and colons: no date when the zone is asked for.
    int64_t v = 5;
    int zone = 7;
    // With a zone pointer, a failing parse returns -1 and leaves both v and zone as they were;
    // without one the same text reads.
    EXPECT_EQ(dateparse("2006-01-02 15:04:05 +07ab", v, &zone), -1);
    EXPECT_EQ(v, 5);
    EXPECT_EQ(zone, 7);
    EXPECT_EQ(dateparse("2006-01-02 15:04:05 +07ab", v), 0);
    EXPECT_EQ(std::string(datestring(v)), "2006-01-02 15:04:05");
}

TEST_F(dates, TwoDigitYearsFollowTheClock) {
    EXPECT_EQ(wall("1/2/26"), "2026-01-02 00:00:00");
    EXPECT_EQ(wall("1/2/27"), "1927-01-02 00:00:00");
    // A four-digit year below 1000 is not taken as written: 0001 reads as 2001 and 0999 as 2899,
    // while 1000 stays 1000.
    EXPECT_EQ(wall("0001-01-01"), "2001-01-01 00:00:00");
    EXPECT_EQ(wall("0999-01-01"), "2899-01-01 00:00:00");
    EXPECT_EQ(wall("1000-01-01"), "1000-01-01 00:00:00");
    setPivotClock([]() -> int64_t { return 0; }); // 1970: N - 29 is negative, every year is 19xx
    EXPECT_EQ(wall("1/2/00"), "1900-01-02 00:00:00");
    setPivotClock([]() -> int64_t { return 31708800 * int64_t(40); }); // N 40: up to 10 is 20xx
    EXPECT_EQ(wall("Jan 2 '10"), "2010-01-02 00:00:00");
    EXPECT_EQ(wall("Jan 2 '11"), "1911-01-02 00:00:00");
}

TEST_F(dates, LengthLimitAndExplicitLength) {
    std::string t = "2006-01-02 15:04:05";
    // Padding with blanks to 59 bytes still reads; a 60th byte makes the text no date.
    t.resize(59, ' ');
    EXPECT_EQ(wall(t), "2006-01-02 15:04:05");
    t += ' ';
    EXPECT_EQ(wall(t), "no date");
    // Only `length` bytes are read: the buffer below has no NUL.
    const char full[] = "2006-01-02 15:04:05";
    auto exact = std::make_unique<char[]>(10);
    std::memcpy(exact.get(), full, 10);
    int64_t v = 0;
    // Length 10 covers only 2006-01-02, so the time is midnight; length 4 leaves just the year,
    // which is no date.
    ASSERT_EQ(dateparse(exact.get(), v, nullptr, 10), 0);
    EXPECT_STREQ(datestring(v), "2006-01-02 00:00:00");
    EXPECT_EQ(dateparse(full, v, nullptr, 4), -1);
}

// Mutates the layout examples and draws random texts: dateparse must never read outside the
// text (each text sits in a buffer of exactly its length), and reading a NUL-terminated copy
// must give the same answer.
TEST_F(dates, RandomTextsNeverCrashTheReader) {
    // Seeds cover the layouts with fractions, offsets, zone names, ordinals and at; the alphabet
    // holds digits, separators and letters of the month, weekday and marker words, so mutations
    // stay near real dates.
    const std::vector<std::string> seeds = {
        "2006-01-02T15:04:05.123456+07:00", "2013-Feb-03", "02-Jan-2006 15:04", "2006.01.02", "1.2.06",
        "01/02/2006 3:04 PM MST", "2 Jan 2006, 15:04", "2 Sept 2006", "Jan. 2nd, '06 12:00am",
        "September 17 at 3:04pm", "Mon Jan  2 15:04:05 MST-0700 2006", "Monday, 02-Jan-06 15:04:05 Z"};
    const std::string alphabet = "0123456789 -/.,:'+TZapmAPMJanFebSeptMonday";
    // A fixed seed makes every run draw the same 300000 texts.
    std::mt19937 gen(7);
    auto draw = [&](int n) { return int(gen() % unsigned(n)); };
    // Even rounds make one to three edits to a seed at a position from 0 to its length: insert,
    // replace, erase, or cut the text there; odd rounds draw up to 15 alphabet characters.
    for (int round = 0; round < 300000; ++round) {
        std::string t;
        if (round % 2 == 0) {
            t = seeds[size_t(draw(int(seeds.size())))];
            for (int edits = 1 + draw(3); edits > 0; --edits) {
                size_t at = size_t(draw(int(t.size()) + 1));
                char c = alphabet[size_t(draw(int(alphabet.size())))];
                switch (draw(4)) {
                case 0: t.insert(at, 1, c); break;
                case 1: if (at < t.size()) t[at] = c; break;
                case 2: if (at < t.size()) t.erase(at, 1); break;
                default: t.resize(at); break;
                }
            }
        } else {
            for (int n = draw(16); n > 0; --n) t += alphabet[size_t(draw(int(alphabet.size())))];
        }
        if (t.empty()) continue;
        // The exact buffer has no NUL, so only the length passed bounds the read.
        auto exact = std::make_unique<char[]>(t.size());
        std::memcpy(exact.get(), t.data(), t.size());
        int64_t a = 0, b = 0;
        int za = 0, zb = 0;
        int ra = dateparse(exact.get(), a, &za, int(t.size()));
        int rb = dateparse(t.c_str(), b, &zb);
        // Both calls must agree on success, and on value and zone when they succeed.
        ASSERT_EQ(ra, rb) << '"' << t << '"';
        if (ra == 0) {
            ASSERT_EQ(a, b) << '"' << t << '"';
            ASSERT_EQ(za, zb) << '"' << t << '"';
        }
    }
}

TEST(calendar, KnownDatesAndNormalisedFields) {
    // tm_year counts from 1900 and tm_mon from 0, so fields(2006, 0, 2) is 2 January 2006;
    // mktimegm returns microseconds.
    auto fields = [](int year, int mon, int mday, int hour = 0, int min = 0, int sec = 0) {
        struct tm f{};
        f.tm_year = year - 1900;
        f.tm_mon = mon;
        f.tm_mday = mday;
        f.tm_hour = hour;
        f.tm_min = min;
        f.tm_sec = sec;
        return f;
    };
    const int64_t us = 1000000;
    EXPECT_EQ(mktimegm(fields(1970, 0, 1)), 0);
    EXPECT_EQ(mktimegm(fields(2006, 0, 2, 15, 4, 5)), 1136214245 * us);
    EXPECT_EQ(mktimegm(fields(1969, 11, 31, 23, 59, 59)), -us);
    EXPECT_EQ(mktimegm(fields(2000, 1, 29)), 951782400 * us);
    EXPECT_EQ(mktimegm(fields(1900, 2, 1)), -2203891200 * us);
    EXPECT_EQ(mktimegm(fields(1, 0, 1)), -62135596800 * us);
    EXPECT_EQ(mktimegm(fields(0, 0, 1)), -62167219200 * us); // year 0 is a leap year
    // Out-of-range fields carry into the next field: month -25 of 2006 is three years back plus
    // month 11, so December 2003.
    EXPECT_EQ(mktimegm(fields(2006, 12, 1)), mktimegm(fields(2007, 0, 1)));
    EXPECT_EQ(mktimegm(fields(2006, -1, 1)), mktimegm(fields(2005, 11, 1)));
    EXPECT_EQ(mktimegm(fields(2006, -25, 1)), mktimegm(fields(2003, 11, 1)));
    EXPECT_EQ(mktimegm(fields(2006, 0, 32)), mktimegm(fields(2006, 1, 1)));
    EXPECT_EQ(mktimegm(fields(2006, 0, 0)), mktimegm(fields(2005, 11, 31)));
    EXPECT_EQ(mktimegm(fields(2006, 0, 1, -1)), mktimegm(fields(2005, 11, 31, 23)));
    // 86400 seconds is a whole day carried into mday.
    EXPECT_EQ(mktimegm(fields(2006, 0, 1, 0, 0, 86400)), mktimegm(fields(2006, 0, 2)));
    // 29 February plus one year is 1 March.
    EXPECT_EQ(mktimegm(fields(2005, 1, 29)), mktimegm(fields(2005, 2, 1)));
}

TEST(calendar, DayByDayTheFieldsFollowTheGregorianRules) {
    // Walks every day in the range and checks each day's fields against the day before, so prev
    // starts at the last second before the first day.
    auto leap = [](int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
    const int lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    struct tm prev{};
    const int64_t first = -800000, last = 450000; // about 1779 BC .. 3202
    ASSERT_EQ(secs_to_tm(first * 86400 - 1, prev), 0);
    for (int64_t day = first; day <= last; ++day) {
        struct tm f{};
        // The second within the day varies with the day number, so hours, minutes and seconds are
        // covered too: day -1 gives (-1 % 86400 + 86400) % 86400 = 86399, the last second before
        // 1970.
        int64_t secs = day * 86400 + (day % 86400 + 86400) % 86400;
        ASSERT_EQ(secs_to_tm(secs, f), 0);
        int64_t year = int64_t(f.tm_year) + 1900;
        // A first of the month must follow the last day of the month before, 29 for February of a
        // leap year, with the month wrapping after December and the year moving on in January.
        if (f.tm_mday == 1) {
            int len = lengths[prev.tm_mon] + (prev.tm_mon == 1 && leap(int64_t(prev.tm_year) + 1900));
            ASSERT_EQ(prev.tm_mday, len) << day;
            ASSERT_EQ(f.tm_mon, (prev.tm_mon + 1) % 12) << day;
            ASSERT_EQ(f.tm_year, prev.tm_year + (f.tm_mon == 0)) << day;
            ASSERT_EQ(f.tm_yday, f.tm_mon == 0 ? 0 : prev.tm_yday + 1) << day;
        } else {
            ASSERT_EQ(f.tm_mday, prev.tm_mday + 1) << day;
            ASSERT_EQ(f.tm_mon, prev.tm_mon) << day;
            ASSERT_EQ(f.tm_yday, prev.tm_yday + 1) << day;
        }
        // The weekday always moves on by one, and mktimegm must give back the same second in
        // microseconds.
        ASSERT_EQ(f.tm_wday, (prev.tm_wday + 1) % 7) << day;
        ASSERT_EQ(f.tm_hour * 3600 + f.tm_min * 60 + f.tm_sec, secs - day * 86400) << day;
        ASSERT_EQ(mktimegm(f), secs * 1000000) << day;
        (void)year;
        prev = f;
    }
}

TEST(calendar, FieldsOfKnownSeconds) {
    struct tm f{};
    // secs_to_tm takes whole seconds and fills UTC fields, zone name included.
    ASSERT_EQ(secs_to_tm(0, f), 0);
    EXPECT_EQ(f.tm_wday, 4); // a Thursday
    EXPECT_EQ(f.tm_yday, 0);
    EXPECT_EQ(f.tm_isdst, 0);
    EXPECT_EQ(f.tm_gmtoff, 0);
    EXPECT_STREQ(f.tm_zone, "UTC");
    ASSERT_EQ(secs_to_tm(1136214245, f), 0);
    EXPECT_EQ(f.tm_year, 106);
    EXPECT_EQ(f.tm_mon, 0);
    EXPECT_EQ(f.tm_mday, 2);
    EXPECT_EQ(f.tm_hour, 15);
    EXPECT_EQ(f.tm_min, 4);
    EXPECT_EQ(f.tm_sec, 5);
    EXPECT_EQ(f.tm_wday, 1); // a Monday
    // 951782400 is 29 February 2000, as above, and 306 days later is 31 December, day 365 of the
    // leap year.
    ASSERT_EQ(secs_to_tm(951782400 + 86400 * 306, f), 0); // 31 December 2000
    EXPECT_EQ(f.tm_yday, 365);
    // -1 is 23:59:59 on Wednesday 31 December 1969.
    ASSERT_EQ(secs_to_tm(-1, f), 0);
    EXPECT_EQ(f.tm_year, 69);
    EXPECT_EQ(f.tm_wday, 3);
    EXPECT_EQ(f.tm_sec, 59);
    // Seconds whose year does not fit an int leave the fields alone.
    f.tm_year = 42;
    EXPECT_EQ(secs_to_tm(std::numeric_limits<int64_t>::max(), f), -1);
    EXPECT_EQ(secs_to_tm(std::numeric_limits<int64_t>::min(), f), -1);
    EXPECT_EQ(f.tm_year, 42);
}

TEST(datestring, WholeSecondsTowardTheEarlierSecond) {
    // datestring takes microseconds and writes the whole second at or before the value: -1 is one
    // microsecond before 1970 and so 23:59:59, while -1000001 reaches into the second before that.
    EXPECT_STREQ(datestring(0), "1970-01-01 00:00:00");
    EXPECT_STREQ(datestring(-1), "1969-12-31 23:59:59");
    EXPECT_STREQ(datestring(-1000000), "1969-12-31 23:59:59");
    EXPECT_STREQ(datestring(-1000001), "1969-12-31 23:59:58");
    EXPECT_STREQ(datestring(1136214245999999), "2006-01-02 15:04:05");
    EXPECT_STREQ(datestring(std::numeric_limits<int64_t>::max()), "294247-01-10 04:00:54");
    EXPECT_STREQ(datestring(std::numeric_limits<int64_t>::min()), "-290308-12-21 19:59:05");
    // The year is written without zero padding, so year 1 is 1-01-01.
    EXPECT_STREQ(datestring(-62135596800 * int64_t(1000000)), "1-01-01 00:00:00");
}

TEST(datestring, WritesWhatStrftimeWrites) {
    std::mt19937_64 gen(11);
    std::uniform_int_distribution<int64_t> span(-70000000000000000, 70000000000000000); // +-2200 years
    char expected[64];
    for (int round = 0; round < 20000; ++round) {
        // Half the rounds stay within the span, half use any 64-bit value.
        int64_t v = round < 10000 ? span(gen) : int64_t(gen());
        struct tm f{};
        // Floor division to seconds: v = -1 gives 0 - 1 = -1, since C++ division truncates toward
        // zero.
        ASSERT_EQ(secs_to_tm(v / 1000000 - (v % 1000000 < 0), f), 0);
        std::strftime(expected, sizeof expected, "%Y-%m-%d %H:%M:%S", &f);
        ASSERT_STREQ(datestring(v), expected) << v;
    }
}

TEST(datestringfmt, FractionRunsAndTheMachineZone) {
    // The machine zone is set five hours west, yet %Z and %z below still give UTC and +0000.
    machineZone zone("ABC+5");
    const int64_t v = 1136214245 * int64_t(1000000) + 123456;
    // A run of m writes that many fraction digits, up to six: mmm gives 123 of 123456. A longer
    // run writes six digits and leaves the rest, so eight give 123456mm.
    EXPECT_STREQ(datestringfmt(v, "%H:%M:%S.mmm"), "15:04:05.123");
    EXPECT_STREQ(datestringfmt(v, "%S.mm"), "05.12");
    EXPECT_STREQ(datestringfmt(v, "%S.mmmmmm"), "05.123456");
    EXPECT_STREQ(datestringfmt(v, "%S.mmmmmmmm"), "05.123456mm");
    EXPECT_STREQ(datestringfmt(v, "m %S.m mm mmm"), "m 05.m 12 mmm"); // only the first run of two or more
    EXPECT_STREQ(datestringfmt(v, "%b %d %y %I:%M:%S:mmmm%p"), "Jan 02 06 03:04:05:1234PM");
    // -1 microsecond floors to the second before 1970, with fraction 999999.
    EXPECT_STREQ(datestringfmt(-1, "%H:%M:%S.mmmmmm"), "23:59:59.999999");
    // %s writes seconds since 1970, and %%s is a literal %s.
    EXPECT_STREQ(datestringfmt(v, "%Z %z %s %%s"), "UTC +0000 1136214245 %s");
    // A flag or a width on %s changes nothing: both give -1.
    EXPECT_STREQ(datestringfmt(-1, "%-s|%10s"), "-1|-1");
    EXPECT_STREQ(datestringfmt(v, "%a %A %j %u"), "Mon Monday 002 1");
    EXPECT_STREQ(datestringfmt(v, ""), "");
}

TEST(datestringfmt, TheEarliestAndLatestValues) {
    EXPECT_STREQ(datestringfmt(std::numeric_limits<int64_t>::min(), "%Y-%m-%d %H:%M:%S.mmmmmm"),
                 "-290308-12-21 19:59:05.224192");
    EXPECT_STREQ(datestringfmt(std::numeric_limits<int64_t>::max(), "%Y-%m-%d %H:%M:%S.mmmmmm"),
                 "294247-01-10 04:00:54.775807");
}

TEST(datestringfmt, LongResultsAreWhole) {
    const int64_t v = 1136214245 * int64_t(1000000) + 120000;
    std::string fits(49, 'x'), over(50, 'x'), long_(5000, 'y');
    // Results of 49 and 50 bytes, and of more than 5000, come back whole; n receives the length,
    // 5000 plus the eight bytes of " 2006 12", where mm writes 12 from 120000 microseconds.
    EXPECT_EQ(std::string(datestringfmt(v, fits.c_str())), fits);
    EXPECT_EQ(std::string(datestringfmt(v, over.c_str())), over);
    size_t n = 0;
    EXPECT_EQ(std::string(datestringfmt(v, (long_ + " %Y mm").c_str(), &n)), long_ + " 2006 12");
    EXPECT_EQ(n, long_.size() + 8);
    EXPECT_STREQ(datestringfmt(v, "%Y-%m-%d %H:%M:%S %Y-%m-%d %H:%M:%S %Y-%m-%d"),
                 "2006-01-02 15:04:05 2006-01-02 15:04:05 2006-01-02");
    // Beyond the limit there is no text at all, and a short pattern still formats after it.
    EXPECT_STREQ(datestringfmt(v, std::string(datestringfmtMax, 'z').c_str(), &n), "");
    EXPECT_EQ(n, 0u);
    EXPECT_STREQ(datestringfmt(v, "%d"), "02");
}

TEST(now, LocalTimeIsTheMachineZonesWallClock) {
    machineZone zone("ABC+5"); // five hours west of UTC, no daylight saving
    // Both clocks are whole seconds; with the zone five hours west, UTC runs 5 * 3600e6
    // microseconds ahead of local, within two seconds for the time between the reads.
    int64_t gm = nowgm();
    int64_t local = nowlocal();
    EXPECT_EQ(gm % 1000000, 0);
    EXPECT_EQ(local % 1000000, 0);
    EXPECT_NEAR(double(gm - local), 5 * 3600e6, 2e6);
    // nowgm must agree with time() to within two seconds.
    int64_t system = int64_t(time(nullptr)) * 1000000;
    EXPECT_NEAR(double(gm), double(system), 2e6);
}

} // namespace
