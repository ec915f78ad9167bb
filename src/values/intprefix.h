// Ints read from texts as the C library reads them, the common short fields without its reader.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

// A decimal prefix read as strtoll reads it: white space, a sign, digits; saturating when out
// of range. False when there is no digit. Never inlined: for fields it is the rare way, kept
// out of the machine's loop.
[[gnu::noinline]] inline bool intPrefix(const char* s, int64_t& v) {
    while (*s == ' ' || (*s >= '\t' && *s <= '\r')) ++s;
    bool negative = false;
    if (*s == '-' || *s == '+') negative = *s++ == '-';
    if (*s < '0' || *s > '9') return false;
    uint64_t acc = 0;
    // Eighteen digits always fit: only the digits after them are checked for overflow.
    for (int n = 0; n < 18 && *s >= '0' && *s <= '9'; ++n, ++s) acc = acc * 10 + uint64_t(*s - '0');
    bool over = false;
    for (; *s >= '0' && *s <= '9'; ++s) {
        auto d = uint64_t(*s - '0');
        if (acc > (UINT64_MAX - d) / 10) over = true;
        else acc = acc * 10 + d;
    }
    const uint64_t limit = negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
    if (over || acc > limit) acc = limit;
    v = negative ? int64_t(0 - acc) : int64_t(acc);
    return true;
}

// The value of the n digits at s (1 to 8), or -1 when a byte of them is not a digit. The
// bytes are taken as one word, the first in its lowest byte, moved to the top with '0's (leading
// zeros) filling the bytes below, and checked and summed eight at a time.
inline int64_t eightDigits(const char* s, size_t n) {
    uint64_t x;
    if (n >= 4) {
        uint32_t head, tail;
        std::memcpy(&head, s, 4);
        std::memcpy(&tail, s + n - 4, 4);
        x = uint64_t(head) | uint64_t(tail) << (8 * (n - 4));
    } else {
        x = uint8_t(s[0]);
        if (n > 1) x |= uint64_t(uint8_t(s[1])) << 8;
        if (n > 2) x |= uint64_t(uint8_t(s[2])) << 16;
    }
    constexpr uint64_t zeros = 0x3030303030303030;
    x = x << (8 * (8 - n)) | (n < 8 ? zeros >> (8 * n) : 0);
    constexpr uint64_t high = 0xF0F0F0F0F0F0F0F0;
    if (((x & high) | (((x + 0x0606060606060606) & high) >> 4)) != 0x3333333333333333) return -1;
    x = (x & 0x0F0F0F0F0F0F0F0F) * 2561 >> 8;
    x = (x & 0x00FF00FF00FF00FF) * 6553601 >> 16;
    return int64_t((x & 0x0000FFFF0000FFFF) * 42949672960001 >> 32);
}

// intPrefix of a field's text from s to its end: a field of one to sixteen plain digits, as
// most int fields are, is read whole (from three digits on eight bytes at a time), with no loop
// that ends at an unforeseen place.
[[gnu::always_inline]] inline bool intField(const char* s, const char* end, int64_t& v) {
    const size_t n = size_t(end - s);
    if (n - 1 < 2) {
        // One digit or two, read as they stand: the common small counts and codes.
        const unsigned first = uint8_t(s[0]) - unsigned('0'), last = uint8_t(s[n - 1]) - unsigned('0');
        if (first < 10 && last < 10) {
            v = n == 1 ? first : first * 10 + last;
            return true;
        }
        return intPrefix(s, v);
    }
    if constexpr (std::endian::native == std::endian::little) {
        if (n - 1 < 8) {
            const int64_t low = eightDigits(s, n);
            if (low >= 0) {
                v = low;
                return true;
            }
        } else if (n - 9 < 8) {
            const int64_t high = eightDigits(s, n - 8), low = eightDigits(end - 8, 8);
            if ((high | low) >= 0) {
                v = high * 100000000 + low;
                return true;
            }
        }
    }
    return intPrefix(s, v);
}
