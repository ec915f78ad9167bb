/*
 * Checks that crypter's chachaEncrypt and chachaDecrypt turn a dat text into base64 text and back,
 * and that decryption returns null for texts it did not make. The encrypted layout is four clear
 * nonce bytes, then a four-byte halfsiphash tag, the plain bytes and a NUL, enciphered by ChaCha20
 * from the tag on; storedForm rebuilds it from those primitives alone so the two can be compared.
 * A context made by newChacha from a password is addressed by the index it returns. The last tests
 * cover uniqueNonce32 across threads and claimNonce, which moves past taken values of a nonceSet.
 */
#include "values/crypter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "crypto/chacha20.h"
#include "crypto/halfsiphash.h"
#include "testvalues.h"
#include "values/base64.h"
#include "values/nonceset.h"

namespace {

// Encrypts an owned copy of plain in place and returns the text, freeing the dat afterwards; the
// checks require a MAL-flagged string whose length z matches strlen, so the text carries no NUL of
// its own.
std::string encrypted(crypter& c, int idx, const std::string& plain) {
    dat v = ownedText(plain);
    c.chachaEncrypt(v, idx);
    EXPECT_EQ(v.b, uint32_t(T_STRING) | MAL);
    EXPECT_EQ(strlen(v.u.s), v.z);
    std::string text = textOf(v);
    v.clear();
    return text;
}

// The plain text, or "<null>" when decryption refuses the text. Borrowed input.
std::string decrypted(crypter& c, int idx, const std::string& text) {
    dat v = borrowedText(text);
    c.chachaDecrypt(v, idx);
    if (v.isnull()) return "<null>";
    EXPECT_EQ(v.b, uint32_t(T_STRING) | MAL);
    EXPECT_EQ(strlen(v.u.s), v.z);
    std::string plain = textOf(v);
    v.clear();
    return plain;
}

// Builds the encrypted value text from the published primitives alone, for a given nonce:
// the stored form that values encrypted elsewhere have.
std::string storedForm(const std::string& password, uint32_t nonce, const std::string& plain) {
    uint8_t key[32];
    // The key is the password repeated to 32 bytes, so "abcde" gives abcdeabcde... ending in "ab",
    // as KeyRepeatsThePassword expects of crypter too.
    for (size_t i = 0; i < 32; i++) key[i] = uint8_t(password[i % password.size()]);
    // Only the first four IV bytes carry the nonce, low byte first; the other eight stay zero.
    uint8_t iv[12] = {uint8_t(nonce), uint8_t(nonce >> 8), uint8_t(nonce >> 16), uint8_t(nonce >> 24)};
    halfsiphash h(key);
    // The tag hashes the plain bytes, then the 32 key bytes, then the four nonce bytes; this order
    // is part of the stored form.
    h.update(plain.data(), plain.size());
    h.update(key, 32);
    h.update(iv, 4);
    uint32_t tag = h.finish();
    // Layout before enciphering: nonce, tag (low byte first), plain, NUL, so n plain bytes make n
    // + 9 raw bytes.
    std::vector<uint8_t> raw(iv, iv + 4);
    for (int i = 0; i < 4; i++) raw.push_back(uint8_t(tag >> (8 * i)));
    raw.insert(raw.end(), plain.begin(), plain.end());
    raw.push_back(0);
    chacha20 cipher;
    // ChaCha20 starts at block counter 1 and runs from offset 4, leaving the nonce readable in
    // clear for decryption.
    cipher.setup(key, iv, 1);
    cipher.apply(raw.data() + 4, raw.size() - 4);
    // The first call with no output buffer sizes the string; the second writes the base64 text
    // into it.
    std::string text(base64_encode(raw.data(), raw.size(), nullptr, false), ' ');
    base64_encode(raw.data(), raw.size(), text.data(), false);
    return text;
}

uint32_t nonceOf(const std::string& text) {
    uint8_t raw[12];
    // The first 12 base64 characters decode to 9 bytes; the nonce is their first four, low byte
    // first, as storedForm writes it.
    base64_decode(text.data(), 12, raw);
    return uint32_t(raw[0]) | uint32_t(raw[1]) << 8 | uint32_t(raw[2]) << 16 | uint32_t(raw[3]) << 24;
}

} // namespace

TEST(crypter, KeyRepeatsThePassword) {
    crypter c;
    // Context indexes count from 0 in creation order; a 40-byte password is cut to its first 32
    // bytes.
    int five = c.newChacha("abcde");
    int forty = c.newChacha("0123456789012345678901234567890123456789");
    EXPECT_EQ(five, 0);
    EXPECT_EQ(forty, 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(c.contexts[0].key), 32),
              "abcdeabcdeabcdeabcdeabcdeabcdeab");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(c.contexts[1].key), 32),
              "01234567890123456789012345678901");
}

TEST(crypter, EmptyPasswordIsRefused) {
    crypter c;
    try {
        // Refusal comes before any context is added, as the empty contexts check below shows.
        c.newChacha("");
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Encryption password is empty");
    }
    EXPECT_TRUE(c.contexts.empty());
}

TEST(crypter, RoundTripsEveryLength) {
    crypter c;
    int idx = c.newChacha("hunter2");
    for (size_t n : {0, 1, 2, 3, 4, 5, 6, 7, 8, 50, 54, 55, 56, 57, 58, 119, 120, 1000, 5000}) {
        std::string plain(n, ' ');
        for (size_t i = 0; i < n; i++) plain[i] = char('a' + i % 26);
        std::string text = encrypted(c, idx, plain);
        // n plain bytes make n + 9 raw bytes, padded base64 of ceil((n + 9) / 3) * 4 characters: n
        // = 50 gives 59 bytes and 80 characters, n = 0 gives 9 bytes and 12.
        EXPECT_EQ(text.size(), (n + 9 + 2) / 3 * 4) << n;
        EXPECT_EQ(decrypted(c, idx, text), plain) << n;
    }
    EXPECT_EQ(encrypted(c, idx, "").size(), 12u);
}

TEST(crypter, MatchesTheStoredForm) {
    // Independently built texts decrypt, and encryption lays its bytes out the same way.
    crypter c;
    int idx = c.newChacha("pw");
    for (std::string plain : {"", "x", "a longer value with \xc3\xa9 in it"}) {
        std::string text = encrypted(c, idx, plain);
        // At the nonce encryption chose, the independent build gives the same text character for
        // character; a text built at a fixed nonce decrypts as well.
        EXPECT_EQ(text, storedForm("pw", nonceOf(text), plain));
        EXPECT_EQ(decrypted(c, idx, storedForm("pw", 0x01020304, plain)), plain);
    }
}

TEST(crypter, DecryptsOwnedTextsInPlace) {
    crypter c;
    int idx = c.newChacha("secret");
    dat v = ownedText(encrypted(c, idx, "owned"));
    c.chachaDecrypt(v, idx);
    EXPECT_EQ(textOf(v), "owned");
    // Decrypting an owned text keeps the result owned.
    EXPECT_TRUE(v.owned());
    v.clear();

    dat bad = ownedText("AAAAAAAAAAAAAAAA"); // an owned text that fails is released
    c.chachaDecrypt(bad, idx);
    // A refused owned text becomes null with b cleared to 0.
    EXPECT_TRUE(bad.isnull());
    EXPECT_EQ(bad.b, 0u);
}

// The tag covers every byte of the text, so the text read back must be every byte up to the
// NUL that encryption adds, not only those before its first NUL of its own.
TEST(crypter, TextsHoldingNulsComeBackWhole) {
    crypter c;
    int idx = c.newChacha("pw");
    for (std::string plain : {std::string("a\0b", 3), std::string("\0", 1), std::string("ab\0\0", 4)}) {
        // Texts made by chachaEncrypt and texts built by storedForm must both keep their embedded
        // NULs.
        for (const std::string& text : {encrypted(c, idx, plain), storedForm("pw", 0x01020304, plain)}) {
            dat v = borrowedText(text);
            c.chachaDecrypt(v, idx);
            ASSERT_EQ(v.type(), T_STRING) << text;
            EXPECT_EQ(textOf(v), plain);
            // A NUL still follows the z bytes read back.
            EXPECT_EQ(v.u.s[v.z], 0);
            v.clear();
        }
    }
}

TEST(crypter, RefusesWhatItDidNotMake) {
    crypter c;
    int right = c.newChacha("right");
    int wrong = c.newChacha("wrong");
    std::string text = encrypted(c, right, "attack at dawn");
    EXPECT_EQ(decrypted(c, wrong, text), "<null>");

    std::string changed = text;
    // Swaps the middle character for A, or for B when it already is A, so the text surely changes.
    changed[changed.size() / 2] = changed[changed.size() / 2] == 'A' ? 'B' : 'A';
    EXPECT_EQ(decrypted(c, right, changed), "<null>");

    // Eleven characters is one short of the 12 that even an empty value encrypts to.
    EXPECT_EQ(decrypted(c, right, text.substr(0, 11)), "<null>");
    EXPECT_EQ(decrypted(c, right, ""), "<null>");
    EXPECT_EQ(decrypted(c, right, "not base64 of a value made here"), "<null>");
    // The unchanged text still decrypts after all the refusals.
    EXPECT_EQ(decrypted(c, right, text), "attack at dawn");
}

TEST(crypter, SameTextTwiceDiffers) {
    crypter c;
    int idx = c.newChacha("pw");
    // Each encryption draws a fresh nonce, so equal plain texts give different texts.
    std::string a = encrypted(c, idx, "same"), b = encrypted(c, idx, "same");
    EXPECT_NE(a, b);
    EXPECT_NE(nonceOf(a), nonceOf(b));
    EXPECT_EQ(decrypted(c, idx, a), "same");
    EXPECT_EQ(decrypted(c, idx, b), "same");
}

TEST(uniqueNonce32, UniqueAcrossThreadsDrawingAtOnce) {
    constexpr int threads = 8, draws = 4000;
    std::vector<std::vector<uint32_t>> got(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; t++) {
        // Even threads draw nonces directly; odd threads draw them through encryption, reading
        // each back with nonceOf.
        workers.emplace_back([&got, t] {
            if (t % 2 == 0) {
                for (int i = 0; i < draws; i++) got[t].push_back(uniqueNonce32());
            } else { // through encryption, each thread with its own contexts
                crypter c;
                int idx = c.newChacha("shared password");
                for (int i = 0; i < draws; i++) got[t].push_back(nonceOf(encrypted(c, idx, "v")));
            }
        });
    }
    for (auto& w : workers) w.join();
    std::set<uint32_t> all;
    for (auto& g : got) all.insert(g.begin(), g.end());
    // 8 threads of 4000 draws give 32000 values; a set of that size means no value came twice,
    // within or across threads.
    EXPECT_EQ(all.size(), size_t(threads) * draws);
}

TEST(claimNonce, TakenCandidatesMoveOnAndWrap) {
    nonceSet taken{7, 8, 0xfffffffeu, 0xffffffffu, 0};
    // A free candidate is returned as is; a taken one moves to the next free value: 7 and 8 are
    // taken, so 9. From 0xfffffffe, that value, 0xffffffff and 0 are taken, so 1.
    EXPECT_EQ(claimNonce(taken, 5), 5u);
    EXPECT_EQ(claimNonce(taken, 7), 9u);
    EXPECT_EQ(claimNonce(taken, 0xfffffffeu), 1u); // wraps from 4294967295 to 0
    // Each claim inserts its result: five values plus 5, 9 and 1 make 8.
    EXPECT_EQ(taken.size(), 8u);
}

TEST(claimNonce, GivesUpAfterAMillionTakenValues) {
    // The candidate and the next 999999 are taken: the millionth further value is the last tried.
    constexpr uint32_t start = 0xfff00000u; // the run wraps past 4294967295
    nonceSet taken;
    for (uint32_t i = 0; i < 1000000; i++) taken.insert(taken.end(), start + i);
    // The first claim tries start through start + 1000000, finds only the last free and takes it;
    // with that value taken too, the second claim finds nothing free in its range and throws.
    EXPECT_EQ(claimNonce(taken, start), start + 1000000);
    try {
        claimNonce(taken, start);
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Not enough unique nonces. Use a different security solution.");
    }
}
