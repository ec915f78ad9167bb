// HalfSipHash-2-4 keyed hash with a 32-bit result, fed in one piece or in several.
#pragma once

#include <cstddef>
#include <cstdint>

class halfsiphash {
public:
    explicit halfsiphash(const uint8_t key[8]);
    // Adds n more bytes to the message.
    void update(const void* data, size_t n);
    // The hash of everything added; the four result bytes are the little-endian encoding of
    // the returned value. The object is spent afterwards.
    uint32_t finish();

private:
    uint32_t v0, v1, v2, v3;
    uint32_t pending = 0;  // bytes of the unfinished word, little-endian
    size_t length = 0;     // bytes added so far
};

// The hash of n bytes under an 8-byte key.
uint32_t halfsiphash24(const void* data, size_t n, const uint8_t key[8]);
