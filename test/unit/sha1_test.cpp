#include "values/sha1.h"

#include <gtest/gtest.h>

#include "testhex.h"
#include "testvalues.h"

TEST(sha1Digest, PublishedExamples) {
    expectDigests(sha1Digest, sha1Bytes, {
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        // 56 bytes: the padding needs a second block.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    });
}

TEST(sha1, ValueBecomesOwnedBase64OfDigest) {
    std::string empty;
    dat borrowed = borrowedText(empty);
    sha1(borrowed);
    EXPECT_EQ(textOf(borrowed), "2jmj7l5rSw0yVb/vlWAYkK/YBwk=");
    EXPECT_EQ(borrowed.b, uint32_t(T_STRING) | MAL);
    EXPECT_EQ(empty, ""); // the borrowed text is left alone
    borrowed.clear();

    // An owned text is released, or reused when long enough; either way the result is the same.
    for (const std::string& text : {std::string("abc"), std::string(40, 'x')}) {
        dat owned = ownedText(text);
        sha1(owned);
        dat expect = borrowedText(text);
        sha1(expect);
        EXPECT_EQ(textOf(owned), textOf(expect));
        EXPECT_EQ(owned.z, 28u);
        EXPECT_EQ(strlen(owned.u.s), 28u);
        owned.clear();
        expect.clear();
    }
}
