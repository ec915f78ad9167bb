// SipHash-2-4 keyed hash with a 64-bit result.
#include "crypto/siphash.h"

#include "crypto/littleendian.h"

namespace {

struct sipState {
    uint64_t v0, v1, v2, v3;

    void round() {
        v0 += v1; v1 = rotl64(v1, 13); v1 ^= v0; v0 = rotl64(v0, 32);
        v2 += v3; v3 = rotl64(v3, 16); v3 ^= v2;
        v0 += v3; v3 = rotl64(v3, 21); v3 ^= v0;
        v2 += v1; v1 = rotl64(v1, 17); v1 ^= v2; v2 = rotl64(v2, 32);
    }
    void compress(uint64_t m) {
        v3 ^= m;
        round();
        round();
        v0 ^= m;
    }
};

} // namespace

uint64_t siphash24(const void* data, size_t n, const uint8_t key[16]) {
    const auto* p = static_cast<const uint8_t*>(data);
    uint64_t k0 = load64le(key), k1 = load64le(key + 8);
    sipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL,
               k0 ^ 0x6c7967656e657261ULL, k1 ^ 0x7465646279746573ULL};
    size_t whole = n & ~size_t(7);
    for (size_t i = 0; i < whole; i += 8) s.compress(load64le(p + i));
    // The last word: the remaining bytes, and the low byte of the length at the top.
    uint64_t last = uint64_t(n & 0xff) << 56;
    for (size_t i = whole; i < n; i++) last |= uint64_t(p[i]) << (8 * (i - whole));
    s.compress(last);
    s.v2 ^= 0xff;
    for (int i = 0; i < 4; i++) s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}
