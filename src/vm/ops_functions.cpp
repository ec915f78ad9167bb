// The function family's work outside the handlers: text functions that reshape a value's
// buffer. Each keeps the value's invariant: a text owns its buffer exactly when MAL is set,
// the buffer holds the length word's bytes and a NUL after them.
#include "vm/ops_functions.h"

#include <cstdlib>
#include <cstring>

#include "values/base64.h"
#include "values/pattern.h"
#include "vm/opsupport.h"

namespace fnops {

namespace {

// The value becomes the owned text of the n bytes at `from`, which lie inside its own text.
void keepSpan(dat& v, size_t from, size_t n) {
    if (v.owned()) {
        memmove(v.u.s, v.u.s + from, n);
        v.u.s[n] = 0;
        v.z = uint32_t(n);
    } else {
        v = ownedText(v.u.s + from, n);
    }
}

// Letters in [first, first + 26) move by `shift`; the subtraction wraps every other byte
// past 26, so one comparison tests the range.
void shiftLetters(dat& v, unsigned char first, int shift) {
    v = v.heap();
    auto* p = reinterpret_cast<unsigned char*>(v.u.s);
    for (auto* end = p + v.z; p != end; ++p)
        if (unsigned(*p - first) < 26u) *p = static_cast<unsigned char>(*p + shift);
}

} // namespace

void upperText(dat& v) { shiftLetters(v, 'a', 'A' - 'a'); }
void lowerText(dat& v) { shiftLetters(v, 'A', 'a' - 'A'); }

void base64Encode(dat& v) {
    size_t length = base64_encode(nullptr, v.z, nullptr, false);
    char* text = textBuffer(length);
    base64_encode(v.u.s, v.z, text, false);
    ops::release(v);
    v = adoptText(text, length);
}

void base64Decode(dat& v) {
    // Decoding never outruns its input, so an owned text is decoded where it lies.
    char* bytes = v.owned() ? v.u.s : textBuffer(base64_decode(v.u.s, v.z, nullptr));
    size_t n = base64_decode(v.u.s, v.z, bytes);
    v = adoptText(bytes, n);
}

void substrAt(dat& v, int32_t start, int32_t count) {
    const int64_t length = v.z;
    if (start < 0 || count < 0 || (int64_t(start) + count > length && start >= length)) {
        v.clear();
        return;
    }
    const int64_t take = int64_t(start) + count <= length ? count : length - start;
    keepSpan(v, size_t(start), size_t(take));
}

void substrMatch(dat& v, const pattern* p) {
    size_t from, to;
    if (findPattern(p, v.u.s, from, to)) keepSpan(v, from, to - from);
    else v.clear();
}

} // namespace fnops
