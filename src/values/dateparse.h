// Dates: signed 64-bit microseconds since 1970-01-01 00:00:00, read as UTC wall-clock time.
// Reads date texts in the common layouts, writes dates back, and converts to and from calendar fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

// Reads a date text of `length` bytes (0: up to the NUL). Returns 0 and the value, and the zone
// offset in minutes east of UTC that the text named when `zone` is given (not applied to the
// value); -1 when the text is not a date, leaving value and zone as they were.
int dateparse(const char* text, int64_t& value, int* zone = nullptr, int length = 0);

// "%Y-%m-%d %H:%M:%S" of the whole seconds (the fraction is dropped toward the earlier second).
// The text lives in a buffer of the calling thread that its next call overwrites.
const char* datestring(int64_t value);

// The value through strftime with the pattern, then the first run of "mm" or more letters m
// replaced by as many (at most six) leading digits of the microseconds within the second.
// The buffer grows to hold the whole text (up to datestringfmtMax bytes; a longer result is
// the empty text); it belongs to the calling thread as for datestring. `length`, when given,
// receives the text's length.
const char* datestringfmt(int64_t value, const char* pattern, size_t* length = nullptr);
inline constexpr size_t datestringfmtMax = size_t(1) << 20;

int64_t nowlocal(); // the machine's local wall-clock time, taken as UTC; whole seconds
int64_t nowgm();    // the current UTC time; whole seconds

// Calendar fields to a date value: the year, month, day, hour, minute and second fields are read;
// a month outside 0-11 moves the year, and the other fields add linearly (day 32 of January is
// 1 February). Beyond about 292000 years from 1970 the microseconds wrap around.
int64_t mktimegm(const struct tm& fields);

// As mktimegm, but false (value untouched) when the date lies outside the 64-bit range of
// microseconds instead of wrapping.
bool mktimegmChecked(const struct tm& fields, int64_t& value);

// Fills every calendar field of that second, day of week (Sunday 0) and day of year included,
// with no daylight saving and zone "UTC". Returns -1 (fields untouched) when the year does not
// fit an int.
int secs_to_tm(int64_t secs, struct tm& fields);

// The proleptic Gregorian calendar on day counts, for callers that need only some fields of a
// date and would rather skip the full conversion.
struct civilDate {
    int64_t year;
    int month; // 1-12
    int day;   // 1-31
};
// The calendar day that lies `days` days after 1970-01-01 (before it when negative).
civilDate civilFromDays(int64_t days);
// Days from 1970-01-01 to a date (month 1-12; any day, counted on linearly).
int64_t daysFromCivil(int64_t year, int month, int64_t day);

// Names of the days of the week (Sunday first) and of the months (January first), with their
// lengths in bytes.
extern const char* const daynames[7];
extern const uint32_t daylens[7];
extern const char* const monthnames[12];
extern const uint32_t monthlens[12];

// The clock, in seconds since 1970, that chooses the century of a two-digit year. Tests fix it;
// nullptr restores the system clock.
using dateClock = int64_t (*)();
void setPivotClock(dateClock clock);
