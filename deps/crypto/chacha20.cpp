// ChaCha20 stream cipher with a 96-bit nonce and a 32-bit block counter (RFC 7539).
#include "crypto/chacha20.h"

#include <cstring>

#include "crypto/littleendian.h"

namespace {

// Mixes four of the sixteen words of x in place, each step adding, XORing and rotating, so that a
// change in any one of them spreads to the other three.
inline void quarterRound(uint32_t* x, int a, int b, int c, int d) {
    x[a] += x[b]; x[d] ^= x[a]; x[d] = rotl32(x[d], 16);
    x[c] += x[d]; x[b] ^= x[c]; x[b] = rotl32(x[b], 12);
    x[a] += x[b]; x[d] ^= x[a]; x[d] = rotl32(x[d], 8);
    x[c] += x[d]; x[b] ^= x[c]; x[b] = rotl32(x[b], 7);
}

} // namespace

void chacha20::block(const uint32_t in[16], uint8_t out[blockBytes]) {
    uint32_t x[16];
    memcpy(x, in, sizeof x);
    // Each pass is one column round and one diagonal round, so ten passes make twenty rounds.
    for (int i = 0; i < 10; i++) {
        quarterRound(x, 0, 4, 8, 12);   // columns
        quarterRound(x, 1, 5, 9, 13);
        quarterRound(x, 2, 6, 10, 14);
        quarterRound(x, 3, 7, 11, 15);
        quarterRound(x, 0, 5, 10, 15);  // diagonals
        quarterRound(x, 1, 6, 11, 12);
        quarterRound(x, 2, 7, 8, 13);
        quarterRound(x, 3, 4, 9, 14);
    }
    // Adding the input words back after the rounds ties the output to the state it came from.
    for (int i = 0; i < 16; i++) store32le(out + 4 * i, x[i] + in[i]);
}

void chacha20::setup(const uint8_t* key, const uint8_t* nonce, uint32_t counter) {
    state[0] = 0x61707865; // "expand 32-byte k"
    state[1] = 0x3320646e;
    state[2] = 0x79622d32;
    state[3] = 0x6b206574;
    for (int i = 0; i < 8; i++) state[4 + i] = load32le(key + 4 * i);
    state[12] = counter;
    for (int i = 0; i < 3; i++) state[13 + i] = load32le(nonce + 4 * i);
    // With used at blockBytes, the next apply computes a fresh block before XORing anything.
    used = blockBytes;
}

void chacha20::apply(uint8_t* data, size_t n) {
    while (n > 0) {
        if (used == blockBytes) {
            block(state, stream);
            // The counter is advanced only after its block is made.
            state[12]++;
            used = 0;
        }
        // The smaller of what is left of the current block and n: with used at 60 and n at 10,
        // four bytes come from this block and six from the next.
        size_t take = blockBytes - used < n ? blockBytes - used : n;
        for (size_t i = 0; i < take; i++) data[i] ^= stream[used + i];
        used += take;
        data += take;
        n -= take;
    }
}
