// SHA-1 digests, and the query function that replaces a text with the base64 of its digest.
#include "values/sha1.h"

#include "base/dat.h"
#include "crypto/littleendian.h"
#include "values/base64.h"
#include "values/mdpad.h"

namespace {

// The SHA-1 compression of one 64-byte block: sixteen big-endian words are expanded to eighty and
// mixed into the five-word state through four groups of twenty steps, each group with its own
// function and constant.
void compress(uint32_t h[5], const uint8_t* block) {
    uint32_t w[80];
    for (int i = 0; i < 16; i++) w[i] = load32be(block + 4 * i);
    for (int i = 16; i < 80; i++) w[i] = rotl32(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);

    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; i++) {
        uint32_t f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5a827999;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ed9eba1;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8f1bbcdc;
        } else {
            f = b ^ c ^ d;
            k = 0xca62c1d6;
        }
        uint32_t t = rotl32(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = rotl32(b, 30);
        b = a;
        a = t;
    }
    // Adding the starting state back in makes the step rounds one-way.
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
}

} // namespace

void sha1Digest(const void* data, size_t n, uint8_t out[sha1Bytes]) {
    uint32_t h[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
    // compressPadded passes each 64-byte block, padding included, to compress in order, so h
    // carries the state from block to block.
    compressPadded(data, n, true, [&h](const uint8_t* block) { compress(h, block); });
    storeDigest(h, 5, true, out);
}

void sha1(dat& value) {
    uint8_t digest[sha1Bytes];
    // The value is read as value.z bytes from u.s, and setBase64Text then replaces it.
    sha1Digest(value.u.s, value.z, digest);
    setBase64Text(value, digest, sizeof digest);
}
