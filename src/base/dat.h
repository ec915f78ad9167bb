// One runtime value: the 8-byte payload, its type code and ownership bit, and the extra word.
#pragma once

#include <cstdint>
#include <cstdlib>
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

    // Output forms of the value, appended to a text buffer. Defined with the result output
    // (vm/output.cpp), whose callers alone use them.
    void appendToCsvBuffer(std::string& out) const;
    void appendToJsonBuffer(std::string& out) const;
    // Per byte: 1 comma, 5 line feed and carriage return, 6 double quote, 4 other escapable
    // bytes; a text is quoted in CSV when its bytes together have a bit of 3.
    static const uint8_t abnormal[256];
};
static_assert(sizeof(dat) == 16);
