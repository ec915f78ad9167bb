// Base64 with the standard alphabet and "=" padding: encoding, decoding and their length
// queries, and the value form used by the digest functions.
#include "values/base64.h"

#include <array>
#include <cstdlib>

#include "base/dat.h"

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Six-bit value of each byte; bytes outside the alphabet map to 0.
constexpr std::array<uint8_t, 256> sextets = [] {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 64; i++) t[uint8_t(alphabet[i])] = uint8_t(i);
    return t;
}();

constexpr size_t lineChars = 76;

} // namespace

size_t base64_encode(const void* data, size_t n, char* out, bool lineBreaks) {
    size_t length = (n + 2) / 3 * 4;
    if (lineBreaks) length += n / 57;
    if (out == nullptr) return length;

    const auto* p = static_cast<const uint8_t*>(data);
    char* w = out;
    size_t onLine = 0;
    auto put = [&](char c) {
        *w++ = c;
        if (lineBreaks && ++onLine == lineChars) {
            *w++ = '\n';
            onLine = 0;
        }
    };
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        uint32_t v = uint32_t(p[i]) << 16 | uint32_t(p[i + 1]) << 8 | p[i + 2];
        put(alphabet[v >> 18]);
        put(alphabet[(v >> 12) & 63]);
        put(alphabet[(v >> 6) & 63]);
        put(alphabet[v & 63]);
    }
    if (i < n) {
        uint32_t v = uint32_t(p[i]) << 16;
        if (i + 1 < n) v |= uint32_t(p[i + 1]) << 8;
        put(alphabet[v >> 18]);
        put(alphabet[(v >> 12) & 63]);
        put(i + 1 < n ? alphabet[(v >> 6) & 63] : '=');
        put('=');
    }
    return size_t(w - out);
}

size_t base64_decode(const char* text, size_t n, void* out) {
    // Each group of four characters gives three bytes; a final group of two or three
    // characters gives one or two. Padding and line feeds only lower the count.
    if (out == nullptr) return n / 4 * 3 + (n % 4 > 1 ? n % 4 - 1 : 0);

    const auto* t = reinterpret_cast<const uint8_t*>(text);
    auto* w = static_cast<uint8_t*>(out);
    for (int dropped = 0; dropped < 2 && n > 0 && t[n - 1] == '='; dropped++) n--;
    size_t i = 0;
    while (i < n) {
        if (t[i] == '\n') {
            i++;
            continue;
        }
        size_t group = n - i < 4 ? n - i : 4;
        uint32_t v = 0;
        for (size_t j = 0; j < 4; j++) v = v << 6 | (j < group ? sextets[t[i + j]] : 0);
        i += group;
        // Read before written: the output never runs ahead of the input.
        if (group >= 2) *w++ = uint8_t(v >> 16);
        if (group >= 3) *w++ = uint8_t(v >> 8);
        if (group == 4) *w++ = uint8_t(v);
    }
    return size_t(w - static_cast<uint8_t*>(out));
}

void setBase64Text(dat& value, const uint8_t* bytes, size_t n) {
    size_t length = base64_encode(bytes, n, nullptr, false);
    char* text;
    // An owned text holds at least its length plus the NUL, so a long one takes the result.
    if (value.owned() && value.z >= length) {
        text = value.u.s;
    } else {
        text = textBuffer(length);
        if (value.owned()) free(value.u.s);
    }
    base64_encode(bytes, n, text, false);
    value = adoptText(text, length);
}
