// HalfSipHash-2-4 keyed hash with a 32-bit result, fed in one piece or in several.
#include "crypto/halfsiphash.h"

#include "crypto/littleendian.h"

namespace {

// One round over the four 32-bit words, alternating additions, rotations and XORs between the
// pairs.
inline void sipRound(uint32_t& v0, uint32_t& v1, uint32_t& v2, uint32_t& v3) {
    v0 += v1; v1 = rotl32(v1, 5); v1 ^= v0; v0 = rotl32(v0, 16);
    v2 += v3; v3 = rotl32(v3, 8); v3 ^= v2;
    v0 += v3; v3 = rotl32(v3, 7); v3 ^= v0;
    v2 += v1; v1 = rotl32(v1, 13); v1 ^= v2; v2 = rotl32(v2, 16);
}

} // namespace

// Both key words seed the state; v2 and v3 are also XORed with fixed constants.
halfsiphash::halfsiphash(const uint8_t key[8]) {
    uint32_t k0 = load32le(key), k1 = load32le(key + 4);
    v0 = k0;
    v1 = k1;
    v2 = 0x6c796765 ^ k0;
    v3 = 0x74656462 ^ k1;
}

void halfsiphash::update(const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    const uint8_t* end = p + n;
    // Complete a word left unfinished by the previous call first.
    while ((length & 3) != 0 && p < end) {
        // Shifting by 8 times (length & 3) puts the byte at its little-endian place: after two
        // earlier bytes, the next one fills bits 16 to 23.
        pending |= uint32_t(*p++) << (8 * (length & 3));
        if ((++length & 3) == 0) {
            v3 ^= pending;
            sipRound(v0, v1, v2, v3);
            sipRound(v0, v1, v2, v3);
            v0 ^= pending;
            pending = 0;
        }
    }
    // This loop runs only when length is a multiple of four or no bytes are left, so words always
    // start at the same offsets in the message.
    for (; end - p >= 4; p += 4, length += 4) {
        uint32_t m = load32le(p);
        v3 ^= m;
        sipRound(v0, v1, v2, v3);
        sipRound(v0, v1, v2, v3);
        v0 ^= m;
    }
    // Up to three leftover bytes wait in pending for the next update or for finish.
    for (; p < end; p++, length++) pending |= uint32_t(*p) << (8 * (length & 3));
}

uint32_t halfsiphash::finish() {
    // For a six-byte message: 6 in the top byte, bytes 4 and 5 in the low two.
    uint32_t last = uint32_t(length & 0xff) << 24 | pending;
    v3 ^= last;
    sipRound(v0, v1, v2, v3);
    sipRound(v0, v1, v2, v3);
    v0 ^= last;
    // Four more rounds follow.
    v2 ^= 0xff;
    for (int i = 0; i < 4; i++) sipRound(v0, v1, v2, v3);
    return v1 ^ v3;
}

uint32_t halfsiphash24(const void* data, size_t n, const uint8_t key[8]) {
    halfsiphash h(key);
    h.update(data, n);
    return h.finish();
}
