// Cipher contexts of one query, one per encrypt or decrypt call, and the process-wide supply
// of unique nonces. An encrypted value is the base64 text of: the nonce (4 bytes,
// little-endian), then encrypted with ChaCha20 (nonce bytes and 8 zeros, block counter 1):
// a 4-byte HalfSipHash-2-4 tag of text, key and nonce under the key's first 8 bytes, the
// text, and a NUL. Values encrypted by earlier versions must still decrypt: keep this form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "crypto/chacha20.h"

struct dat;

// One cipher context. Copies made while the owning vector grows are wiped with the rest.
struct chactx {
    chacha20 cipher;                            // cipher state with its key stream position
    uint8_t key[chacha20::keyBytes] = {};       // the password's bytes repeated to 32 bytes
    uint8_t nonce[chacha20::nonceBytes] = {};   // nonce of the last value: 4 bytes LE, 8 zeros

    chactx() = default;
    chactx(const chactx&) = default;
    chactx& operator=(const chactx&) = default;
    ~chactx(); // wipes key, nonce and cipher state
};

class crypter {
public:
    std::vector<chactx> contexts; // addressed by the index newChacha returns

    crypter() = default;
    crypter(const crypter&) = delete;
    crypter& operator=(const crypter&) = delete;

    // Adds a context keyed by the password and returns its index. The key is the password
    // repeated (byte i is password byte i modulo its length), its first 32 bytes at most.
    int newChacha(const std::string& password);
    // A text value becomes its encrypted value text, owned; an owned plain text is released.
    void chachaEncrypt(dat& value, int idx);
    // An encrypted value text becomes its plain text, owned, or null when it does not
    // authenticate; an owned input text is released either way.
    void chachaDecrypt(dat& value, int idx);
};

// A nonce not handed out before in this process. Candidates come from the operating
// system's random source.
uint32_t uniqueNonce32();
