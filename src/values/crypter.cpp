// Cipher contexts of one query, one per encrypt or decrypt call, and the process-wide supply
// of unique nonces.
#include "values/crypter.h"

#include <cassert>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>

#include "base/dat.h"
#include "base/utils.h"
#include "crypto/halfsiphash.h"
#include "crypto/littleendian.h"
#include "platform/secrets.h"
#include "values/base64.h"
#include "values/nonceset.h"

namespace {

constexpr size_t nonceBytes = 4;  // the part of the nonce that travels with the value
constexpr size_t tagBytes = 4;
constexpr size_t headBytes = nonceBytes + tagBytes;
constexpr uint32_t nonceSearchLength = 1000000; // values tried after a taken candidate

// Every nonce handed out so far; never emptied. Guarded by rngLock.
nonceSet& nonces() {
    static nonceSet handedOut;
    return handedOut;
}

// Candidates fetched from the random source a batch at a time. Guarded by rngLock.
uint32_t candidates[64];
size_t candidatesLeft = 0;

uint32_t drawCandidate() {
    if (candidatesLeft == 0) {
        termos::randomBytes(candidates, sizeof candidates);
        candidatesLeft = std::size(candidates);
    }
    return candidates[--candidatesLeft];
}

// The tag of a plain text: HalfSipHash-2-4 over text, key and the nonce's 4 bytes.
uint32_t tagOf(const chactx& c, const void* text, size_t n) {
    halfsiphash h(c.key);
    h.update(text, n);
    h.update(c.key, sizeof c.key);
    h.update(c.nonce, nonceBytes);
    return h.finish();
}

// Loads the nonce's 4 bytes into the context and starts a fresh key stream for one value.
void startValue(chactx& c, const uint8_t* nonce) {
    memcpy(c.nonce, nonce, nonceBytes);
    memset(c.nonce + nonceBytes, 0, sizeof c.nonce - nonceBytes);
    c.cipher.setup(c.key, c.nonce, 1);
}

} // namespace

chactx::~chactx() { termos::wipe(this, sizeof *this); }

uint32_t claimNonce(nonceSet& taken, uint32_t candidate) {
    for (uint32_t tried = 0; tried <= nonceSearchLength; tried++, candidate++)
        if (taken.insert(candidate).second) return candidate;
    error("Not enough unique nonces. Use a different security solution.");
}

uint32_t uniqueNonce32() {
    // Held from the draw to the insertion, so that no two callers claim the same value.
    std::lock_guard<std::mutex> guard(rngLock);
    return claimNonce(nonces(), drawCandidate());
}

int crypter::newChacha(const std::string& password) {
    if (password.empty()) error("Encryption password is empty");
    chactx& c = contexts.emplace_back();
    for (size_t i = 0; i < sizeof c.key; i++) c.key[i] = uint8_t(password[i % password.size()]);
    return int(contexts.size() - 1);
}

void crypter::chachaEncrypt(dat& value, int idx) {
    assert(value.type() == T_STRING);
    assert(idx >= 0 && size_t(idx) < contexts.size());
    chactx& c = contexts[size_t(idx)];
    size_t n = value.z;
    size_t raw = headBytes + n + 1;
    size_t length = base64_encode(nullptr, raw, nullptr, false);
    uint32_t nonce = uniqueNonce32();

    // The raw bytes are laid out at the end of the text's own buffer and encoded in place
    // towards its start; base64 text outgrows its input by a third, which is the room left.
    char* text = textBuffer(length);
    auto* r = reinterpret_cast<uint8_t*>(text) + (length - raw);
    store32le(r, nonce);
    startValue(c, r);
    store32le(r + nonceBytes, tagOf(c, value.u.s, n));
    memcpy(r + headBytes, value.u.s, n);
    r[headBytes + n] = 0;
    c.cipher.apply(r + nonceBytes, raw - nonceBytes);
    base64_encode(r, raw, text, false);

    if (value.owned()) free(value.u.s);
    value = adoptText(text, length);
}

void crypter::chachaDecrypt(dat& value, int idx) {
    assert(value.type() == T_STRING);
    assert(idx >= 0 && size_t(idx) < contexts.size());
    chactx& c = contexts[size_t(idx)];
    // Too short to hold nonce, tag and NUL whatever it decodes to.
    if (base64_decode(value.u.s, value.z, nullptr) < headBytes + 1) {
        value.clear();
        return;
    }
    // Decoding never outruns its input, so an owned text is decoded where it lies.
    uint8_t* buf = value.owned()
        ? reinterpret_cast<uint8_t*>(value.u.s)
        : reinterpret_cast<uint8_t*>(textBuffer(base64_decode(value.u.s, value.z, nullptr)));
    size_t m = base64_decode(value.u.s, value.z, buf);
    value = dat{};
    if (m < headBytes + 1) {
        free(buf);
        return;
    }
    startValue(c, buf);
    c.cipher.apply(buf + nonceBytes, m - nonceBytes);
    const uint8_t* plain = buf + headBytes;
    // Encryption ends the bytes with a NUL, so a text holding NULs of its own comes back whole;
    // without that NUL the text runs to its first NUL, or to the end.
    size_t n;
    if (buf[m - 1] == 0) {
        n = m - headBytes - 1;
    } else {
        const void* end = memchr(plain, 0, m - headBytes);
        n = end == nullptr ? m - headBytes : size_t(static_cast<const uint8_t*>(end) - plain);
    }
    if (tagOf(c, plain, n) != load32le(buf + nonceBytes)) {
        free(buf);
        return;
    }
    memmove(buf, plain, n);
    value = adoptText(reinterpret_cast<char*>(buf), n);
}
