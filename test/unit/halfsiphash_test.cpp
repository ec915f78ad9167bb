/*
 * Tests HalfSipHash-2-4 with a 32-bit result. The one-shot halfsiphash24 is checked against a
 * 64-entry reference table, and the incremental halfsiphash object, fed in three pieces, is
 * checked against the table's last entry.
 */
#include "crypto/halfsiphash.h"

#include <gtest/gtest.h>

#include "testhex.h"

// The reference table of the 32-bit result: key 00..07, message 00 01 .. (i - 1) for
// i = 0..63; the four result bytes of each.
static const char* const referenceVectors[64] = {
    "a9359f5b", "27475ab8", "fa62a603", "8afee704", "2a6e4689", "c5fab669", "5863fc23", "8bcf63c5",
    "d0b8848f", "f806e779", "94b07934", "08083050", "57f0872f", "77e663ff", "d6fff87c", "74fe2b97",
    "d9b5ac84", "c474645b", "465b8d9b", "7befe387", "e34d1045", "613f62b3", "70f367fe", "e6adb8bd",
    "27400c63", "26787875", "4f567b5f", "3ab0e669", "b0644000", "ff670fb4", "509e338b", "5d589f1a",
    "fee72112", "33753259", "6a434f8c", "fe28b729", "e75cc6ec", "697e8d54", "63688b0f", "650b62b4",
    "b6bc1840", "5d074505", "2442fd2e", "7bb7863a", "7705d548", "d75208b1", "b6d499c8", "0892202e",
    "69e12ce3", "8db580e5", "369764c6", "016e0204", "3b85f3d4", "fedb66be", "1e692a3a", "c68984c0",
    "a5c5b940", "9be9e88c", "7dbc8140", "7c078ec5", "d4e76c73", "428fcbb9", "bd83997a", "59ea4a74",
};

// The table lists the result low byte first, so h = 0x5b9f35a9 prints as a9359f5b.
static std::string resultBytes(uint32_t h) {
    uint8_t b[4] = {uint8_t(h), uint8_t(h >> 8), uint8_t(h >> 16), uint8_t(h >> 24)};
    return tohex(b, 4);
}

// Entry i hashes the first i bytes of the same counting message. Lengths 0 to 63 cover the empty
// input and every remainder modulo the 4-byte word.
TEST(halfsiphash, ReferenceVectors) {
    auto key = counting(8);
    auto message = counting(64);
    for (size_t i = 0; i < 64; i++)
        EXPECT_EQ(resultBytes(halfsiphash24(message.data(), i, key.data())), referenceVectors[i])
            << "length " << i;
}

TEST(halfsiphash, PiecesGiveTheSameHash) {
    // Feeding in pieces that cut words anywhere must not change the result.
    auto key = counting(8);
    auto message = counting(63);
    // Cuts at 1, 3 and 5 split 4-byte words, and cuts at 0 feed empty pieces. first plus second is
    // at most 38, so the third length is never negative.
    for (size_t first : {0, 1, 3, 4, 5, 30}) {
        for (size_t second : {0, 2, 7, 8}) {
            halfsiphash h(key.data());
            h.update(message.data(), first);
            h.update(message.data() + first, second);
            h.update(message.data() + first + second, message.size() - first - second);
            // All 24 splittings cover the whole 63-byte message, so each must equal entry 63.
            EXPECT_EQ(resultBytes(h.finish()), referenceVectors[63]) << first << " " << second;
        }
    }
}
