// SipHash-2-4 keyed hash with a 64-bit result.
#pragma once

#include <cstddef>
#include <cstdint>

// The hash of n bytes under a 16-byte key; the eight result bytes are the little-endian
// encoding of the returned value.
uint64_t siphash24(const void* data, size_t n, const uint8_t key[16]);
