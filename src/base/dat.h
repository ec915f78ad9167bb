// One runtime value: the 8-byte payload, its type code and ownership bit, and the extra word.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "base/codes.h"

// Flag-word bits of a `dat` beyond its type code.
enum : uint32_t {
    TYPE_MASK = 7,   // bits 0-2: the data type code
    PATTERN = 8,     // literal pool only: payload is a compiled pattern (no type, not owned)
    MAL = 0x10,      // the value owns its text and frees it with free()
};

// The 8-byte payload of a value.
union datunion {
    int64_t i;        // int; also date and duration as microseconds
    double f;         // float
    char* s;          // text, NUL-terminated
    const void* p;    // literal pool: a compiled pattern
    bool b;           // boolean: byte 0, 0 false, nonzero true
};
static_assert(sizeof(datunion) == 8);

// One runtime value. Copying a `dat` bit for bit copies the ownership bit too: code that
// copies a value must clear the bit on one side, or use heap() for an owning copy.
struct dat {
    datunion u;       // the payload
    uint32_t b;       // type code in bits 0-2; MAL when the value owns its text
    uint32_t z;       // text length in bytes; zone minutes of a date; whole years of a duration; count of an average

    int type() const { return int(b & TYPE_MASK); }
    bool isnull() const { return type() == T_NULL; }
    bool owned() const { return (b & MAL) != 0; }
    // Releases an owned text and leaves the value null.
    void clear() {
        if (owned()) free(u.s);
        *this = dat{};
    }
    // An owning copy: moves ownership of an owned text, copies a text the value does not own.
    // Afterwards exactly one of source and copy owns the text.
    dat heap();
};
static_assert(sizeof(dat) == 16);

// An int value. The one way one is made: the generator's literals, the machine's results and the
// functions' alike.
inline dat intValue(int64_t v) {
    dat d{};
    d.u.i = v;
    d.b = T_INT;
    return d;
}

// Owned texts. Every text a value owns comes from textBuffer, or from a buffer of one it owned,
// since the value frees it with free(). None of these frees the text a value held before: the
// caller releases it, or reuses its buffer, where it knows which.

// A buffer for a text of n bytes and its NUL.
inline char* textBuffer(size_t n) {
    auto* text = static_cast<char*>(malloc(n + 1));
    if (text == nullptr) throw std::bad_alloc();
    return text;
}

// A value that owns `text`, a buffer of at least n + 1 bytes whose first n are the text.
inline dat adoptText(char* text, size_t n) {
    text[n] = 0;
    dat d{};
    d.u.s = text;
    d.b = uint32_t(T_STRING) | MAL;
    d.z = uint32_t(n);
    return d;
}

// A value that owns a copy of the n bytes at s.
inline dat ownedText(const char* s, size_t n) {
    char* text = textBuffer(n);
    memcpy(text, s, n);
    return adoptText(text, n);
}
