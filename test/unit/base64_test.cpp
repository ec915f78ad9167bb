/*
 * Tests base64_encode and base64_decode, which return a length when given a null output (exact for
 * encoding, an upper bound for decoding) and otherwise write the text and return the written
 * length. The encode and decode helpers use that two-call pattern and check the second result
 * against the first. The tests cover standard and unpadded text, line breaks, bytes outside the
 * alphabet, decoding in place, encoding over overlapping input, and setBase64Text on a dat value.
 */
#include "values/base64.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "testvalues.h"

// The first call only sizes the string; the second writes into it, and any difference between the
// two lengths is reported.
static std::string encode(std::string_view bytes, bool lineBreaks = false) {
    std::string out(base64_encode(bytes.data(), bytes.size(), nullptr, lineBreaks), '?');
    size_t n = base64_encode(bytes.data(), bytes.size(), out.data(), lineBreaks);
    EXPECT_EQ(n, out.size()) << "the length query differs from the text written";
    return out;
}

static std::string decode(std::string_view text) {
    size_t bound = base64_decode(text.data(), text.size(), nullptr);
    std::string out(bound, '?');
    // The text may hold padding, line breaks or bad bytes, so fewer bytes than the bound can come
    // out; out is cut to n.
    size_t n = base64_decode(text.data(), text.size(), out.data());
    EXPECT_LE(n, bound) << "decoding exceeded its length query";
    out.resize(n);
    return out;
}

TEST(base64, StandardVectorsBothWays) {
    std::pair<std::string, std::string> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
        {std::string("\xfb\xff\xbf", 3), "+/+/"},
    };
    for (auto& [bytes, text] : cases) {
        EXPECT_EQ(encode(bytes), text);
        EXPECT_EQ(decode(text), bytes);
    }
}

TEST(base64, UnpaddedFinalGroupGivesOneOrTwoBytes) {
    EXPECT_EQ(decode("Zg"), "f");
    EXPECT_EQ(decode("Zm8"), "fo");
    EXPECT_EQ(decode("Zm9vYg"), "foob");
    // "Zm9vY" has five characters: the first four give "foo", and the lone Y carries six bits, too
    // few for a byte, so it is dropped.
    EXPECT_EQ(decode("Zm9vY"), "foo"); // a lone last character carries no whole byte
}

TEST(base64, LineBreaksEvery76Characters) {
    std::string bytes(58, 'x');
    std::string text = encode(bytes, true);
    // 58 bytes make 20 groups of 4, 80 characters, with one line feed after the 76th. 57 bytes
    // make exactly 76 characters, so that text ends in a line feed.
    ASSERT_EQ(text.size(), 81u); // 80 characters and one line feed per 57 bytes
    EXPECT_EQ(text[76], '\n');
    EXPECT_EQ(text.find('\n'), 76u);
    EXPECT_EQ(decode(text), bytes);
    EXPECT_EQ(encode(std::string(57, 'x'), true).back(), '\n');
    EXPECT_EQ(decode(encode(std::string(200, 'y'), true)), std::string(200, 'y'));
}

TEST(base64, AnyBytesDecodeWithinTheLengthQuery) {
    // Bytes outside the alphabet (high bytes included) decode as zero bits, never read
    // outside the table, and no text decodes to more than its length query.
    EXPECT_EQ(decode("\xff\x80*!"), std::string(3, '\0'));
    EXPECT_EQ(decode("Zm9v\xc3\xa9"), std::string("foo\0", 4));
    // The fixed seed makes the 2000 random texts, each 0 to 22 characters from the pool, the same
    // on every run.
    std::mt19937 gen(7);
    const char pool[] = "AZaz09+/=\n\r \x80\xff";
    for (int round = 0; round < 2000; round++) {
        std::string text(gen() % 23, ' ');
        for (char& c : text) c = pool[gen() % (sizeof pool - 1)];
        decode(text);
    }
}

TEST(base64, DecodesInPlace) {
    std::string text = "Zm9vYmFyYmF6";
    size_t n = base64_decode(text.data(), text.size(), text.data());
    EXPECT_EQ(text.substr(0, n), "foobarbaz");
}

TEST(base64, EncodesTowardsTheStartOfItsOwnBuffer) {
    // The bytes may sit a third of their length after the start of the output.
    for (size_t n = 0; n < 100; n++) {
        std::string bytes(n, ' ');
        for (size_t i = 0; i < n; i++) bytes[i] = char(i * 37 + 11);
        std::string expect = encode(bytes);
        // The buffer is one byte longer than the encoded text so the shifted input always fits;
        // for n = 1, at 1 plus 1 byte fits in 5.
        std::string buffer(expect.size() + 1, '\0');
        // at is n/3 rounded up; for n = 4, at = 2, so the bytes fill positions 2 to 5 and the 8
        // output characters start at 0.
        size_t at = (n + 2) / 3;
        std::copy(bytes.begin(), bytes.end(), buffer.begin() + long(at));
        size_t len = base64_encode(buffer.data() + at, n, buffer.data(), false);
        EXPECT_EQ(buffer.substr(0, len), expect) << n;
    }
}

// Owned text shorter than the result is replaced and becomes T_STRING with MAL set. Longer owned
// text takes the shorter result and stays NUL-terminated, which EXPECT_STREQ checks. clear() then
// releases each value.
TEST(setBase64Text, ReplacesTheValueText) {
    const uint8_t bytes[] = {'f', 'o', 'o', 'b'};
    dat shortOwned = ownedText("ab");
    setBase64Text(shortOwned, bytes, sizeof bytes);
    EXPECT_EQ(textOf(shortOwned), "Zm9vYg==");
    EXPECT_EQ(shortOwned.b, uint32_t(T_STRING) | MAL);
    shortOwned.clear();

    dat longOwned = ownedText("a longer text than the result");
    setBase64Text(longOwned, bytes, 3);
    EXPECT_EQ(textOf(longOwned), "Zm9v");
    EXPECT_STREQ(longOwned.u.s, "Zm9v");
    longOwned.clear();
}
