// What keys, nonces and passwords need from the system: random bytes, and zeros written over them
// that the compiler keeps.
#pragma once

#include <cstddef>

namespace termos {

// Fills n bytes from the operating system's random source; throws std::system_error when
// the source fails.
void randomBytes(void* out, size_t n);

// Overwrites n bytes with zeros in a way the compiler may not drop (for keys and passwords).
void wipe(void* p, size_t n);

} // namespace termos
