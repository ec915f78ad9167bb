// An int field read whole (one or two digits as they stand, more eight at a time) gives what
// reading its text digit by digit gives, for every length, sign, blank and stray byte.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "values/intprefix.h"

namespace {

void expectSameAsPrefix(const std::string& text) {
    int64_t whole = -1, prefix = -2;
    const bool wholeFound = intField(text.c_str(), text.c_str() + text.size(), whole);
    const bool prefixFound = intPrefix(text.c_str(), prefix);
    ASSERT_EQ(wholeFound, prefixFound) << '"' << text << '"';
    if (prefixFound) {
        EXPECT_EQ(whole, prefix) << '"' << text << '"';
    }
}

TEST(intField, ReadsAsTheDigitByDigitReading) {
    for (const char* text : {"", "0", "7", "42", "305", "1234", "98765", "100000", "1234567", "12345678",
                             "99999999", "00000000", "00000001", "10000000", "123456789", "1440402131",
                             "1234567890123456", "9999999999999999", "0000000000000001", "12345678901234567",
                             "123456789012345a", "a234567890123456", "1234567-90123456", "-5", "+6",
                             " 12", "12 ", "1a", "a1", "1234567a", "a2345678", "12:45", "9/", "/9",
                             "9223372036854775807", "9223372036854775808", "-9223372036854775808",
                             "99999999999999999999"}) {
        expectSameAsPrefix(text);
    }
}

TEST(intField, RandomTextsOfDigitsAndOtherBytes) {
    std::mt19937 rng(2026);
    const std::string alphabet = "0123456789012345678901234567890123456789 -+a:/\x7f\xff";
    for (int i = 0; i < 200000; ++i) {
        std::string text(rng() % 20, ' ');
        for (char& c : text) c = alphabet[rng() % alphabet.size()];
        expectSameAsPrefix(text);
    }
}

} // namespace
