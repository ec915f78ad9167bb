// Message padding shared by the digests that work on 64-byte blocks (SHA-1, SHA-256, MD5):
// a 1 bit, zeros, and the message length in bits as a 64-bit number in the last 8 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

inline uint32_t load32be(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// Writes the digest: the state words in the given byte order.
inline void storeDigest(const uint32_t* words, int count, bool bigEndian, uint8_t* out) {
    for (int i = 0; i < count; i++)
        for (int j = 0; j < 4; j++) out[4 * i + j] = uint8_t(words[i] >> (bigEndian ? 24 - 8 * j : 8 * j));
}

// Feeds every 64-byte block of the padded message to compress(const uint8_t* block).
template <class Compress>
void compressPadded(const void* data, size_t n, bool bigEndianLength, Compress compress) {
    const auto* p = static_cast<const uint8_t*>(data);
    size_t whole = n & ~size_t(63);
    for (size_t i = 0; i < whole; i += 64) compress(p + i);

    uint8_t tail[128] = {};
    size_t rest = n - whole;
    if (rest > 0) memcpy(tail, p + whole, rest);
    tail[rest] = 0x80;
    size_t tailBytes = rest + 1 + 8 <= 64 ? 64 : 128;
    uint64_t bits = uint64_t(n) * 8;
    for (int i = 0; i < 8; i++)
        tail[tailBytes - 8 + i] = uint8_t(bigEndianLength ? bits >> (56 - 8 * i) : bits >> (8 * i));
    compress(tail);
    if (tailBytes == 128) compress(tail + 64);
}
