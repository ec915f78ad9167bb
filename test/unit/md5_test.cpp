/*
 * Checks the MD5 digest against known hex digests and the md5 value operation that rewrites a
 * value in place.
 */
#include "values/md5.h"

#include <gtest/gtest.h>

#include "testhex.h"
#include "testvalues.h"

TEST(md5Digest, PublishedTestSuite) {
    expectDigests(md5Digest, md5Bytes, {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    });
}

// A 16-byte digest in base64 is 6 groups of 4 characters, 24 in all, the last group padded with
// ==; the value stops being borrowed and becomes text with MAL set in b.
TEST(md5, ValueBecomesOwnedBase64OfDigest) {
    std::string abc = "abc";
    dat v = borrowedText(abc);
    md5(v);
    EXPECT_EQ(textOf(v), "kAFQmDzST7DWlj99KOF/cg==");
    EXPECT_EQ(v.b, uint32_t(T_STRING) | MAL);
    EXPECT_EQ(v.z, 24u);
    v.clear();
}
