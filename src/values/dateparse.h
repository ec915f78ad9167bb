// Dates: signed 64-bit microseconds since 1970-01-01 00:00:00, read as UTC wall-clock time.
// Reads date texts in the common layouts, writes dates back, and converts to and from calendar fields.
#pragma once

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
// A result longer than 49 characters gives the empty text. Buffer as for datestring.
const char* datestringfmt(int64_t value, const char* pattern);

int64_t nowlocal(); // the machine's local wall-clock time, taken as UTC; whole seconds
int64_t nowgm();    // the current UTC time; whole seconds

// Calendar fields to a date value: the year, month, day, hour, minute and second fields are read;
// a month outside 0-11 moves the year, and the other fields add linearly (day 32 of January is
// 1 February). Beyond about 292000 years from 1970 the microseconds wrap around.
int64_t mktimegm(const struct tm& fields);

// Fills every calendar field of that second, day of week (Sunday 0) and day of year included,
// with no daylight saving and zone "UTC". Returns -1 (fields untouched) when the year does not
// fit an int.
int secs_to_tm(int64_t secs, struct tm& fields);

// The clock, in seconds since 1970, that chooses the century of a two-digit year. Tests fix it;
// nullptr restores the system clock.
using dateClock = int64_t (*)();
void setPivotClock(dateClock clock);
