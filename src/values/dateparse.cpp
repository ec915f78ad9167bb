// Dates: the reader of date texts, the writers of date values, and the proleptic Gregorian
// calendar on 64-bit seconds that both use (no zones, no leap seconds, no C library calendar).
#include "values/dateparse.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <climits>
#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr int64_t usPerSec = 1000000;
constexpr int64_t secsPerDay = 86400;
constexpr int maxDateText = 59; // longer texts are never dates

int64_t floorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

} // namespace

// ---- calendar ----

// Days from 1970-01-01 to a date (month 1-12, any day). Years are counted from March so that
// the leap day ends the counted year, in eras of 400 years (146097 days).
int64_t daysFromCivil(int64_t year, int month, int64_t day) {
    year -= month <= 2;
    int64_t era = floorDiv(year, 400);
    int64_t yoe = year - era * 400;                        // 0-399
    int64_t mp = month > 2 ? month - 3 : month + 9;        // March 0 .. February 11
    int64_t doy = (153 * mp + 2) / 5 + day - 1;            // day within the counted year
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;   // day within the era
    return era * 146097 + doe - 719468;                    // 719468: 0000-03-01 to 1970-01-01
}

civilDate civilFromDays(int64_t days) {
    days += 719468;
    int64_t era = floorDiv(days, 146097);
    int64_t doe = days - era * 146097;                                    // 0-146096
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // 0-399
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // 0-365
    int64_t mp = (5 * doy + 2) / 153;                                     // March 0
    int day = int(doy - (153 * mp + 2) / 5 + 1);
    int month = int(mp < 10 ? mp + 3 : mp - 9);
    return {yoe + era * 400 + (month <= 2), month, day};
}

const char* const daynames[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const uint32_t daylens[7] = {6, 6, 7, 9, 8, 6, 8};
const char* const monthnames[12] = {"January", "February", "March",     "April",   "May",      "June",
                                    "July",    "August",   "September", "October", "November", "December"};
const uint32_t monthlens[12] = {7, 8, 5, 5, 3, 4, 4, 6, 9, 7, 8, 8};

namespace {

// Seconds since 1970 of calendar fields, the month (0 based) first moved into range.
int64_t civilSeconds(int64_t year, int64_t month0, int64_t day, int64_t hour, int64_t minute,
                     int64_t second) {
    int64_t carry = floorDiv(month0, 12);
    year += carry;
    month0 -= carry * 12;
    int64_t days = daysFromCivil(year, int(month0) + 1, 1) + day - 1;
    return days * secsPerDay + hour * 3600 + minute * 60 + second;
}

int64_t toMicros(int64_t secs) {
    // Wraps instead of overflowing: only calendar fields ~292000 years away get here.
    return int64_t(uint64_t(secs) * uint64_t(usPerSec));
}

// ---- the year pivot's clock ----

std::atomic<dateClock> pivotClock{nullptr};

int64_t pivotNow() {
    dateClock c = pivotClock.load(std::memory_order_relaxed);
    return c != nullptr ? c() : int64_t(time(nullptr));
}

// ---- words ----

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower(char c) { return char(c | 0x20); } // ASCII letters only

constexpr std::string_view monthNames[12] = {"january", "february", "march",     "april",
                                             "may",     "june",     "july",      "august",
                                             "september", "october", "november", "december"};
constexpr std::string_view weekdayNames[7] = {"sunday",   "monday", "tuesday", "wednesday",
                                              "thursday", "friday", "saturday"};

// True when the n letters at p, in any case, are the first n letters of name.
bool prefixOf(const char* p, int n, std::string_view name) {
    if (size_t(n) > name.size()) return false;
    for (int i = 0; i < n; ++i)
        if (lower(p[i]) != name[size_t(i)]) return false;
    return true;
}

// Which spellings of a month name a layout accepts.
enum monthForm : int {
    MF_SHORT = 1, // three letters: jan .. dec (may too)
    MF_FULL = 2,  // the whole name
    MF_SEPT = 4,  // sept
    MF_ANY = 7,
};

// 1-12 when the word is a month name in one of the accepted forms, else 0. Only the word's own
// n letters are read, so a short word never reaches past its end.
int monthOfWord(const char* p, int n, int forms) {
    if (n < 3) return 0;
    for (int m = 0; m < 12; ++m) {
        bool form = ((forms & MF_SHORT) && n == 3) || ((forms & MF_FULL) && size_t(n) == monthNames[m].size()) ||
                    ((forms & MF_SEPT) && m == 8 && n == 4);
        if (form && prefixOf(p, n, monthNames[m])) return m + 1;
    }
    return 0;
}

bool isWeekday(const char* p, int n, bool threeOnly) {
    if (n < 3) return false;
    for (std::string_view name : weekdayNames)
        if ((n == 3 || (!threeOnly && size_t(n) == name.size())) && prefixOf(p, n, name))
            return true;
    return false;
}

// ---- the reader ----

struct piece {
    const char* p = nullptr; // start in the text; nullptr when the slot was not filled
    int n = 0;               // length
    bool set() const { return p != nullptr; }
};

// The slots a layout fills, each a piece of the text; conversion reads them afterwards.
struct dateSlots {
    piece year, month, day, hour, minute, second;
    piece fraction; // up to 11 digits kept, 6 read
    piece ampm;     // am, pm, AM or PM
    piece offset;   // sign and up to 5 characters
    int monthNum = 0; // 1-12 from a month word; 0 when the month is digits or absent
};

// Ways a time may be attached after the last part of the date.
enum : int {
    AFTER_BLANK = 1,
    AFTER_T = 2,     // 2006-01-02T15:04
    AFTER_COMMA = 4, // Jan 2, 2006, 15:04
    AFTER_AT = 8,    // "at" and a blank before the time
};

class dateReader {
public:
    dateReader(const char* text, int length, dateSlots& slots) : s(text), n(length), sl(slots) {}

    bool read() {
        if (isDigit(s[0])) return digitFirst();
        if (isAlpha(s[0])) return wordFirst();
        return false;
    }

private:
    const char* s;
    int n;
    int i = 0;
    dateSlots& sl;

    bool atEnd() const { return i >= n; }
    char at(int k) const { return i + k < n ? s[i + k] : 0; } // 0 past the end
    bool is(char c) const { return i < n && s[i] == c; }
    bool skip(char c) {
        if (!is(c)) return false;
        ++i;
        return true;
    }
    bool blanks() { // one or more
        int from = i;
        while (is(' ')) ++i;
        return i > from;
    }
    int digitsAt(int k = 0) const {
        int j = i + k;
        while (j < n && isDigit(s[j])) ++j;
        return j - (i + k);
    }
    int lettersAt() const {
        int j = i;
        while (j < n && isAlpha(s[j])) ++j;
        return j - i;
    }
    piece take(int len) {
        piece p{s + i, len};
        i += len;
        return p;
    }
    // A run of digits of a length from lo to hi; a longer run is no such number.
    bool number(piece& slot, int lo, int hi) {
        int d = digitsAt();
        if (d < lo || d > hi) return false;
        slot = take(d);
        return true;
    }
    bool year() {
        int d = digitsAt();
        if (d != 2 && d != 4) return false;
        sl.year = take(d);
        return true;
    }
    bool monthWord(int forms) {
        int w = lettersAt();
        sl.monthNum = monthOfWord(s + i, w, forms);
        i += w;
        return sl.monthNum != 0;
    }
    bool startsTime() const {
        int h = digitsAt();
        return (h == 1 || h == 2) && at(h) == ':';
    }

    // date -> digits ( "-" | "." | "/" | " " ) ...
    bool digitFirst() {
        int a = digitsAt();
        piece first = take(a);
        if (atEnd()) return false; // digits only
        char sep = s[i++];
        switch (sep) {
        case '-':
            if (a == 4) {
                sl.year = first;
                if (isAlpha(at(0))) // 2013-Feb-03
                    return monthWord(MF_ANY) && skip('-') && number(sl.day, 1, 2) && timeAfter(AFTER_BLANK);
                if (!number(sl.month, 1, 2)) return false;
                if (!is('-')) return timeAfter(AFTER_BLANK); // 2006-01
                return skip('-') && number(sl.day, 1, 2) && timeAfter(AFTER_BLANK | AFTER_T | AFTER_AT);
            }
            if (a <= 2) { // 02-Jan-2006
                sl.day = first;
                return monthWord(MF_ANY) && skip('-') && year() && timeAfter(AFTER_BLANK);
            }
            return false;
        case '.': // no layout with dots takes a time
            if (a == 4) { // 2006.01.02
                sl.year = first;
                return number(sl.month, 1, 2) && skip('.') && number(sl.day, 1, 2) && timeAfter(0);
            }
            if (a <= 2) { // 01.02.2006
                sl.month = first;
                return number(sl.day, 1, 2) && skip('.') && year() && timeAfter(0);
            }
            return false;
        case '/':
            if (a == 4) { // 2006/01/02
                sl.year = first;
                return number(sl.month, 1, 2) && skip('/') && number(sl.day, 1, 2) && timeAfter(AFTER_BLANK);
            }
            if (a <= 2) { // 01/02/2006
                sl.month = first;
                return number(sl.day, 1, 2) && skip('/') && year() && timeAfter(AFTER_BLANK);
            }
            return false;
        case ' ': {
            if (a > 2) return false;
            sl.day = first;
            blanks();
            int w = lettersAt();
            if (w == 3) // 2 Jan 2006
                return monthWord(MF_SHORT) && blanks() && year() && timeAfter(AFTER_BLANK | AFTER_COMMA);
            // 2 January 2006
            return w >= 4 && monthWord(MF_FULL | MF_SEPT) && blanks() && number(sl.year, 4, 4) &&
                   timeAfter(AFTER_BLANK);
        }
        default:
            return false;
        }
    }

    // date -> word ( "," | "." | " " ) ...
    bool wordFirst() {
        int w = lettersAt();
        piece word = take(w);
        if (atEnd()) return false; // a single word
        if (skip(',')) { // Mon, 02 Jan 2006 15:04:05 MST; Monday, 02-Jan-06 15:04:05 MST
            return isWeekday(word.p, w, false) && blanks() && number(sl.day, 1, 2) && dayMonthGap() &&
                   monthWord(MF_ANY) && dayMonthGap() && year() && timeAfter(AFTER_BLANK);
        }
        if (skip('.')) { // Jan. 2, 2006
            sl.monthNum = w == 3 ? monthOfWord(word.p, w, MF_SHORT) : 0;
            return sl.monthNum != 0 && blanks() && monthDayYear(false);
        }
        if (!blanks()) return false;
        if (w == 3 && isWeekday(word.p, w, true)) return weekdayMonthDay();
        if (w == 3) { // Jan 2, 2006
            sl.monthNum = monthOfWord(word.p, w, MF_SHORT);
            return sl.monthNum != 0 && monthDayYear(false);
        }
        sl.monthNum = monthOfWord(word.p, w, MF_FULL); // January 2, 2006
        return sl.monthNum != 0 && monthDayYear(true);
    }

    // Between day, month word and year of the layout that begins with a weekday and a comma.
    bool dayMonthGap() {
        int from = i;
        while (is(' ') || is('-')) ++i;
        return i > from;
    }

    // month -> day [st|nd|rd|th] [","] " " ["'"] year [time]; a full month name may leave the
    // year off (September 17) and may be followed by a time without it.
    bool monthDayYear(bool yearOptional) {
        if (!number(sl.day, 1, 2)) return false;
        if (lettersAt() == 2) {
            char a = lower(s[i]), b = lower(s[i + 1]);
            if ((a == 's' && b == 't') || (a == 'n' && b == 'd') || (a == 'r' && b == 'd') ||
                (a == 't' && b == 'h'))
                i += 2;
        }
        skip(',');
        if (atEnd()) return yearOptional;
        if (!blanks()) return false;
        if (atEnd()) return yearOptional;
        if (yearOptional && startsTime()) return timeOfDay();
        if (skip('\'')) {
            if (!number(sl.year, 2, 2)) return false;
        } else if (!year()) {
            return false;
        }
        return timeAfter(AFTER_BLANK | AFTER_COMMA | (yearOptional ? AFTER_AT : 0));
    }

    // Mon Jan 2 15:04:05 2006 | Mon Jan 2 2006 15:04:05: the year before or after the time.
    bool weekdayMonthDay() {
        if (!monthWord(MF_ANY) || !blanks() || !number(sl.day, 1, 2) || !blanks()) return false;
        if (startsTime()) return timeOfDay() && sl.year.set();
        return number(sl.year, 4, 4) && timeAfter(AFTER_BLANK);
    }

    // What may follow the last part of a date: nothing (trailing blanks are nothing), or a time
    // in one of the ways given. Every layout that has none of its own takes a time after a blank
    // when a layout written with the same separators has one. Any other text, stuck to the last
    // part or after it, makes the text no date.
    bool timeAfter(int ways) {
        if ((ways & AFTER_T) && skip('T')) return timeOfDay();
        if ((ways & AFTER_COMMA) && skip(',')) {
            blanks();
        } else {
            bool blank = blanks();
            if (atEnd()) return true;
            if (!blank || (ways & AFTER_BLANK) == 0) return false;
        }
        if ((ways & AFTER_AT) && at(0) == 'a' && at(1) == 't' && at(2) == ' ') {
            i += 2;
            blanks();
        }
        return timeOfDay();
    }

    bool ampmAt(int k, bool upperOnly) const {
        char a = at(k), m = at(k + 1);
        bool upper = (a == 'A' || a == 'P') && m == 'M';
        bool lowerCase = !upperOnly && (a == 'a' || a == 'p') && m == 'm';
        return (upper || lowerCase) && !isAlpha(at(k + 2));
    }

    void offset() { // at a sign
        int k = 1;
        while (k <= 5 && i + k < n && s[i + k] != ' ') ++k;
        sl.offset = take(k);
    }

    // time -> hh ":" mm [":" ss] [("."|",") digits] [am|pm] [Z|offset] {" " (AM|PM|zone|offset|yyyy)}
    // Anything after a time that is not read is skipped. Text that is no time, and a time that
    // begins but breaks off (15:, 15:045), make the text no date.
    bool timeOfDay() {
        if (!startsTime()) return false;
        number(sl.hour, 1, 2);
        ++i;
        if (!number(sl.minute, 1, 2)) return false;
        if (is(':') && isDigit(at(1))) {
            ++i;
            if (!number(sl.second, 1, 2)) return false;
        }
        if ((is('.') || is(',')) && isDigit(at(1))) {
            ++i;
            int d = digitsAt();
            sl.fraction = piece{s + i, std::min(d, 11)};
            i += d;
        }
        if (ampmAt(0, false)) sl.ampm = take(2);
        if (is('Z') && !isAlpha(at(1))) ++i;
        else if (is('+') || is('-')) offset();
        for (bool first = true; is(' '); first = false) {
            char c = at(1);
            if (first && !sl.ampm.set() && ampmAt(1, true)) {
                ++i;
                sl.ampm = take(2);
            } else if ((c == '+' || c == '-') && !sl.offset.set()) {
                ++i;
                offset();
            } else if (isAlpha(c)) { // a zone name, ignored, perhaps with an offset (MST-0700)
                ++i;
                i += lettersAt();
                if (is('+') || is('-')) offset();
                else if (!atEnd() && !is(' ')) break;
            } else if (isDigit(c) && digitsAt(1) == 4 && (at(5) == ' ' || i + 5 >= n)) {
                ++i;
                sl.year = take(4); // a year after the time replaces the date's
            } else {
                break;
            }
        }
        return true;
    }
};

int readInt(piece p) {
    int v = 0;
    for (int k = 0; k < p.n; ++k) v = v * 10 + (p.p[k] - '0');
    return v;
}

// Minutes east of UTC of an offset slot; false when it holds more than digits and colons.
bool offsetMinutes(piece p, int& minutes) {
    int digits[4] = {0, 0, 0, 0};
    int nd = 0;
    for (int k = 1; k < p.n; ++k) {
        char c = p.p[k];
        if (c == ':') continue;
        if (!isDigit(c)) return false;
        if (nd < 4) digits[nd++] = c - '0';
    }
    int hours = nd == 1 ? digits[0] : digits[0] * 10 + digits[1];
    int mins = nd >= 4 ? digits[2] * 10 + digits[3] : nd == 3 ? digits[2] : 0;
    minutes = (p.p[0] == '-' ? -1 : 1) * (hours * 60 + mins);
    return true;
}

// Two digits (or a year text below 1000) name the century nearest the clock: 2000 plus it when
// it lies below N - 29, N being years of 367 days since 1970.
int64_t fullYear(piece p) {
    if (!p.set()) return 1900;
    int y = readInt(p);
    if (y >= 1000) return y;
    int64_t pivot = pivotNow() / 31708800 - 29;
    return y < pivot ? 2000 + y : 1900 + y;
}

int secsOfTm(int64_t secs, struct tm& f) {
    int64_t days = floorDiv(secs, secsPerDay);
    int64_t rest = secs % secsPerDay; // not secs - days * 86400: that overflows near the minimum
    if (rest < 0) rest += secsPerDay;
    civilDate d = civilFromDays(days);
    if (d.year - 1900 < INT_MIN || d.year - 1900 > INT_MAX) return -1;
    f = tm{};
    f.tm_year = int(d.year - 1900);
    f.tm_mon = d.month - 1;
    f.tm_mday = d.day;
    f.tm_hour = int(rest / 3600);
    f.tm_min = int(rest / 60 % 60);
    f.tm_sec = int(rest % 60);
    f.tm_wday = int(days - floorDiv(days + 4, 7) * 7 + 4); // 1970-01-01 was a Thursday
    f.tm_yday = int(days - daysFromCivil(d.year, 1, 1));
    f.tm_zone = "UTC";
    return 0;
}

char* writeDigits(char* p, int64_t v, int width) {
    char tmp[24];
    auto r = std::to_chars(tmp, tmp + sizeof tmp, v);
    for (int pad = width - int(r.ptr - tmp); pad > 0; --pad) *p++ = '0';
    std::memcpy(p, tmp, size_t(r.ptr - tmp));
    return p + (r.ptr - tmp);
}

// The conversion character of the strftime conversion whose % is at p (flags, width and
// the E and O modifiers skipped); the NUL when the pattern ends first.
const char* conversionChar(const char* p) {
    const char* q = p + 1;
    while (*q != 0 && std::strchr("_-0^#", *q) != nullptr) ++q;
    while (isDigit(*q)) ++q;
    while (*q == 'E' || *q == 'O') ++q;
    return q;
}

// Rewrites each %s conversion (seconds since 1970, which strftime takes from the machine's
// zone) into the value's own seconds; other conversions are copied as they are. Returns the
// pattern itself when it has no %s, so the common case copies nothing.
const char* ownSeconds(const char* pattern, int64_t secs, std::string& out) {
    bool rewriting = false;
    for (const char* p = pattern; *p != 0; ++p) {
        if (*p != '%') {
            if (rewriting) out += *p;
            continue;
        }
        const char* q = conversionChar(p);
        if (*q == 's' && !rewriting) {
            rewriting = true;
            out.assign(pattern, size_t(p - pattern));
        }
        if (rewriting) {
            if (*q == 's') out += std::to_string(secs);
            else out.append(p, size_t(q - p) + (*q != 0));
        }
        if (*q == 0) break;
        p = q;
    }
    return rewriting ? out.c_str() : pattern;
}

} // namespace

void setPivotClock(dateClock clock) { pivotClock.store(clock, std::memory_order_relaxed); }

int64_t mktimegm(const struct tm& f) {
    return toMicros(civilSeconds(int64_t(f.tm_year) + 1900, f.tm_mon, f.tm_mday, f.tm_hour, f.tm_min,
                                 f.tm_sec));
}

bool mktimegmChecked(const struct tm& f, int64_t& value) {
    // Seconds of int fields stay far inside 64 bits; only the microseconds can overflow.
    int64_t secs = civilSeconds(int64_t(f.tm_year) + 1900, f.tm_mon, f.tm_mday, f.tm_hour, f.tm_min, f.tm_sec);
    return !__builtin_mul_overflow(secs, usPerSec, &value);
}

int secs_to_tm(int64_t secs, struct tm& fields) { return secsOfTm(secs, fields); }

int dateparse(const char* text, int64_t& value, int* zone, int length) {
    int n = length > 0 ? length : int(strnlen(text, maxDateText + 1));
    if (n == 0 || n > maxDateText) return -1;
    dateSlots sl;
    if (!dateReader(text, n, sl).read()) return -1;

    int minutes = 0;
    if (zone != nullptr && sl.offset.set() && !offsetMinutes(sl.offset, minutes)) return -1;

    int64_t month = sl.monthNum != 0 ? sl.monthNum : sl.month.set() ? readInt(sl.month) : 1;
    int64_t day = sl.day.set() ? readInt(sl.day) : 1;
    int64_t hour = readInt(sl.hour);
    if (sl.ampm.set()) {
        char c = lower(sl.ampm.p[0]);
        if (c == 'p') hour = hour % 12 + 12;
        else if (hour == 12) hour = 0;
    }
    int64_t micros = 0;
    for (int k = 0, place = 100000; k < 6; ++k, place /= 10)
        if (k < sl.fraction.n) micros += (sl.fraction.p[k] - '0') * place;

    int64_t secs = civilSeconds(fullYear(sl.year), month - 1, day, hour, readInt(sl.minute),
                                readInt(sl.second));
    value = secs * usPerSec + micros;
    if (zone != nullptr) *zone = minutes;
    return 0;
}

const char* datestring(int64_t value) {
    thread_local char buf[30];
    struct tm f{};
    secsOfTm(floorDiv(value, usPerSec), f);
    char* p = writeDigits(buf, int64_t(f.tm_year) + 1900, 1);
    *p++ = '-';
    p = writeDigits(p, f.tm_mon + 1, 2);
    *p++ = '-';
    p = writeDigits(p, f.tm_mday, 2);
    *p++ = ' ';
    p = writeDigits(p, f.tm_hour, 2);
    *p++ = ':';
    p = writeDigits(p, f.tm_min, 2);
    *p++ = ':';
    p = writeDigits(p, f.tm_sec, 2);
    *p = 0;
    return buf;
}

const char* datestringfmt(int64_t value, const char* pattern, size_t* length) {
    thread_local std::string buf(64, '\0');
    thread_local std::string rewritten;
    int64_t secs = floorDiv(value, usPerSec);
    // Taken from the value itself: the whole seconds of the earliest values, times a million,
    // lie outside the 64-bit range.
    int micros = int(value % usPerSec);
    if (micros < 0) micros += int(usPerSec);
    struct tm f{};
    secsOfTm(secs, f);
    const char* format = ownSeconds(pattern, secs, rewritten);
    // strftime answers 0 both for a text that does not fit and for an empty one: only a
    // pattern that formats to nothing keeps answering 0 as the buffer grows.
    size_t len = 0;
    if (*format != 0) {
        while ((len = std::strftime(buf.data(), buf.size(), format, &f)) == 0 && buf.size() < datestringfmtMax)
            buf.resize(std::min(buf.size() * 4, datestringfmtMax));
    }
    buf[len] = 0;
    char* run = std::strstr(buf.data(), "mm");
    if (run != nullptr) {
        char digits[7];
        writeDigits(digits, micros, 6);
        for (int k = 0; k < 6 && run[k] == 'm'; ++k) run[k] = digits[k];
    }
    if (length != nullptr) *length = len;
    return buf.data();
}

int64_t nowgm() { return toMicros(int64_t(time(nullptr))); }

int64_t nowlocal() {
    time_t t = time(nullptr);
    struct tm local;
    localtime_r(&t, &local);
    return mktimegm(local);
}
