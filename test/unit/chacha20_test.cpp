/*
 * Checks the chacha20 stream cipher against fixed vectors: one raw 64-byte keystream block, then
 * an encryption that spans several blocks. setup takes the key, the nonce and the starting block
 * counter, and apply combines the keystream into a buffer in place. The position in the keystream
 * carries from one apply call to the next, so feeding the text in pieces must give the same bytes
 * as feeding it whole. Only a fresh setup returns to the starting block.
 */
#include "crypto/chacha20.h"

#include <gtest/gtest.h>

#include <string>

#include "testhex.h"

TEST(chacha20, BlockFunctionVector) {
    // Key 00..1f, nonce 00 00 00 09 00 00 00 4a 00 00 00 00, block counter 1.
    auto key = counting(32);
    auto nonce = unhex("000000090000004a00000000");
    chacha20 c;
    c.setup(key.data(), nonce.data(), 1);
    // The buffer starts as zeros, so apply leaves the keystream itself in it.
    uint8_t stream[64] = {};
    c.apply(stream, sizeof stream);
    EXPECT_EQ(tohex(stream, sizeof stream),
              "10f1e7e4d13b5915500fdd1fa32071c4c7d1f4c733c068030422aa9ac3d46c4e"
              "d2826446079faa0914c2d705d98b02a2b5129cd1de164eb9cbd083e8a2503c4e");
}

static const std::string sunscreen =
    "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
    "future, sunscreen would be it.";
static const char* const sunscreenCipher =
    "6e2e359a2568f98041ba0728dd0d6981e97e7aec1d4360c20a27afccfd9fae0b"
    "f91b65c5524733ab8f593dabcd62b3571639d624e65152ab8f530c359f0861d8"
    "07ca0dbf500d6a6156a38e088a22b65e52bc514d16ccf806818ce91ab7793736"
    "5af90bbf74a35be6b40b8eedf2785e42874d";

TEST(chacha20, EncryptionVector) {
    // Key 00..1f, nonce 00 00 00 00 00 00 00 4a 00 00 00 00, block counter 1; the text spans
    // two blocks and part of a third. Fed whole, and in pieces that cut blocks anywhere.
    auto key = counting(32);
    auto nonce = unhex("000000000000004a00000000");
    // The text is 114 bytes (228 hex digits of cipher). The piece sizes fall below, at and just
    // above the 64-byte block, and 7 divides no block evenly.
    for (size_t piece : {sunscreen.size(), size_t(1), size_t(7), size_t(63), size_t(64), size_t(65)}) {
        std::vector<uint8_t> data(sunscreen.begin(), sunscreen.end());
        chacha20 c;
        c.setup(key.data(), nonce.data(), 1);
        // The last piece is cut short. With pieces of 63, the calls cover 0..62 and then min(63,
        // 51) = 51 bytes.
        for (size_t at = 0; at < data.size(); at += piece)
            c.apply(data.data() + at, std::min(piece, data.size() - at));
        EXPECT_EQ(tohex(data.data(), data.size()), sunscreenCipher) << "pieces of " << piece;

        // Without this second setup, apply would go on from the keystream position after the text
        // instead of block 1.
        c.setup(key.data(), nonce.data(), 1); // decryption is the same operation
        c.apply(data.data(), data.size());
        EXPECT_EQ(std::string(data.begin(), data.end()), sunscreen);
    }
}
