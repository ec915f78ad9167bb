// Fuzz target: the value texts. The input is read as a value text by the classification, the
// duration reader and the date reader, and used as a strftime pattern; its first 12 bytes are
// also taken as a raw date and duration value to be written out. Besides the sanitizers:
//   - the hand-written matchers accept exactly what the four fixed patterns accept;
//   - widening never narrows a type and stays within int to text;
//   - a date reads the same from a text of its exact length as up to its NUL, with or without
//     its zone, and a date of the years 1000-9999 written out reads back to its whole second;
//   - a duration and any raw value are written within the buffer the texts promise.
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "base/codes.h"
#include "base/dat.h"
#include "fuzzhelp.h"
#include "values/classify.h"
#include "values/dateparse.h"
#include "values/pattern.h"

using fuzzhelp::require;

namespace {

// The text in a buffer of exactly its length, so that a read past its end is caught; and the
// same text NUL-terminated.
struct texts {
    std::vector<char> exact;
    std::string terminated;
};

// A date and duration taken from raw bytes, whatever they hold.
void writeRaw(const uint8_t* data, size_t size) {
    if (size < 12) return;
    int64_t payload;
    uint32_t extra;
    std::memcpy(&payload, data, 8);
    std::memcpy(&extra, data + 8, 4);
    dat d{};
    d.u.i = payload;
    d.b = T_DURATION;
    d.z = extra;
    char buffer[30];
    require(std::strlen(durstring(d, buffer)) < sizeof buffer, "a duration text within 29 characters");
    require(std::strlen(datestring(payload)) < 30, "a date text within its buffer");
    require(std::strlen(datestringfmt(payload, "%Y-%m-%d %H:%M:%S.mmmmmm %j %a %b")) < 50,
            "a formatted date within its buffer");
}

void checkDate(const texts& t) {
    const int length = int(t.exact.size());
    int64_t value = 0, again = 0, plain = 0;
    int zone = 0, zoneAgain = 0;
    const int withZone = dateparse(t.exact.empty() ? "" : t.exact.data(), value, &zone, length);
    const int withoutZone = dateparse(t.exact.empty() ? "" : t.exact.data(), plain, nullptr, length);
    require(withZone == 0 || withZone == -1, "a date reading to answer 0 or -1");
    if (withZone == 0 && withoutZone == 0) require(value == plain, "the zone not to change the value");
    if (withZone == 0) require(withoutZone == 0, "a date with its zone to be a date without it");
    if (t.terminated.find('\0') == std::string::npos) {
        require(dateparse(t.terminated.c_str(), again, &zoneAgain) == withZone,
                "the same answer up to the NUL as for the exact length");
        if (withZone == 0) require(again == value && zoneAgain == zone, "the same date up to the NUL");
    }
    if (withZone != 0) return;

    datestringfmt(value, t.terminated.c_str());
    int64_t secs = value / 1000000 - (value % 1000000 < 0 ? 1 : 0);
    struct tm fields {};
    if (secs_to_tm(secs, fields) != 0 || fields.tm_year + 1900 < 1000 || fields.tm_year + 1900 > 9999) return;
    const std::string written = datestring(value);
    int64_t back = 0;
    require(dateparse(written.c_str(), back) == 0, "a written date to read back");
    require(back == secs * 1000000, "a written date to read back to its whole second");
}

void checkDuration(const std::string& text) {
    dat d{};
    if (parseDuration(text.c_str(), d) != 0) {
        require(d.isnull(), "a text that is no duration to leave null");
        return;
    }
    require(d.type() == T_DURATION && !d.owned(), "a duration value");
    require(isDuration(text.c_str()), "a duration text to have the duration shape");
    char buffer[30];
    require(std::strlen(durstring(d, buffer)) < sizeof buffer, "a duration text within 29 characters");
}

void checkClassification(const std::string& text) {
    const char* s = text.c_str();
    require(isInt(s) == matchPattern(intType, s), "isInt to accept what its pattern accepts");
    require(isFloat(s) == matchPattern(floatType, s), "isFloat to accept what its pattern accepts");
    require(isDuration(s) == matchPattern(durationPattern, s), "isDuration to accept what its pattern accepts");
    require(isLeadingZeroString(s) == matchPattern(leadingZeroString, s),
            "isLeadingZeroString to accept what its pattern accepts");
    for (int current = -1; current <= T_STRING; ++current) {
        int t = getNarrowestType(s, current);
        require(t >= (current < 0 ? 0 : current) && t <= T_STRING, "widening never to narrow, nor pass text");
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    initregex();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    texts t;
    t.exact.assign(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size);
    t.terminated.assign(t.exact.begin(), t.exact.end());
    // The classifiers read up to the first NUL, as every caller hands them a field or literal.
    const std::string upToNul = t.terminated.c_str();
    checkClassification(upToNul);
    checkDuration(upToNul);
    checkDate(t);
    writeRaw(data, size);
    return 0;
}
