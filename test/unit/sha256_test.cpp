/*
 * Checks SHA-256 against published digests, including a 56-byte message whose padding needs a
 * second block, a million bytes and the empty input. Also checks that sha256 turns a text value
 * into an owned base64 text of its digest.
 */
#include "values/sha256.h"

#include <gtest/gtest.h>

#include "testhex.h"
#include "testvalues.h"

TEST(sha256Digest, PublishedExamples) {
    expectDigests(sha256Digest, sha256Bytes, {
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 56 bytes: the padding needs a second block.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    });
}

TEST(sha256, ValueBecomesOwnedBase64OfDigest) {
    dat v = ownedText("abc");
    sha256(v);
    EXPECT_EQ(textOf(v), "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");
    EXPECT_EQ(v.b, uint32_t(T_STRING) | MAL);
    // A 32-byte digest fills 11 base64 groups of 4 characters, giving 44 characters with one
    // trailing '='.
    EXPECT_EQ(v.z, 44u);
    v.clear();
}
