// ChaCha20 stream cipher with a 96-bit nonce and a 32-bit block counter (RFC 7539).
#pragma once

#include <cstddef>
#include <cstdint>

class chacha20 {
public:
    static constexpr size_t keyBytes = 32;
    static constexpr size_t nonceBytes = 12;
    static constexpr size_t blockBytes = 64;

    // Loads key, nonce and the counter of the first block; the key stream starts afresh.
    void setup(const uint8_t* key, const uint8_t* nonce, uint32_t counter);
    // XORs the key stream into n bytes, continuing where the previous call stopped.
    void apply(uint8_t* data, size_t n);
    // The block function: 64 key stream bytes for the state `in` (constants, key, counter, nonce).
    static void block(const uint32_t in[16], uint8_t out[blockBytes]);

private:
    uint32_t state[16] = {};           // input of the next block; word 12 is the block counter
    uint8_t stream[blockBytes] = {};   // the current block's key stream
    size_t used = blockBytes;          // bytes of `stream` already consumed
};
