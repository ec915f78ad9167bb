// The CSV splitter's byte classes, marked by the processor's vector compares. The classes are the
// splitter's (its logic, not the system's); they are marked here because the vector instructions,
// and the choice among them at run time, differ from one processor to another.
#pragma once

#include <cstddef>
#include <cstdint>

namespace termos {

// Marks the bytes of `blocks` 64-byte blocks from p, one bit per byte (bit i of word k for
// byte 64k + i): in `lines` the newlines; in `stops` the newlines and `delim`; in `quotes`
// the newlines and double quotes. Reads every byte of every block.
void markBytes(const char* p, size_t blocks, char delim, uint64_t* lines, uint64_t* stops, uint64_t* quotes);

} // namespace termos
