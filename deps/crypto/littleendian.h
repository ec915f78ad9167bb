// Little-endian words and rotations shared by the published algorithms and their users.
#pragma once

#include <cstdint>

// The word is built byte by byte, so the result does not depend on the host's byte order.
inline uint32_t load32le(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline uint64_t load64le(const uint8_t* p) { return load32le(p) | uint64_t(load32le(p + 4)) << 32; }

inline void store32le(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// n must be from 1 to 31; a shift by 32 is undefined.
inline uint32_t rotl32(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }
inline uint64_t rotl64(uint64_t v, int n) { return (v << n) | (v >> (64 - n)); }
