// Small helpers of the query functions: joining texts, rounding to decimal digits, and the
// fixed-key 64-bit hash of a text.
#pragma once

struct dat;

// The powers of ten from 1e-9 to 1e10; the entry for d digits is dec_places[d + 9].
extern const double dec_places[20];

// x rounded to d decimal digits (halves away from zero), d in -9..10.
double round(double x, int d);
// x rounded down / up to d decimal digits, d in -9..10.
double floor(double x, int d);
double ceil(double x, int d);

// Appends the text of `second` to `first`. A null first takes the second over (text, length
// and ownership; the second keeps its text without ownership); a null second changes
// nothing; otherwise the first ends up owning the joined text and the second is released
// and becomes null.
void strplus(dat& first, dat& second);

// A text value becomes an int: the SipHash-2-4 of its bytes under the fixed key 00 01 .. 0f,
// read as a little-endian signed 64-bit number. An owned text is released.
void sip(dat& value);
