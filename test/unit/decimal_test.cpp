// The short decimal reader against the C library's: the same double, bit for bit, for every
// text it takes, and no answer for the texts it leaves to the general reader.
#include "values/decimal.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace {

uint64_t bitsOf(double d) {
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

// The double strtod reads from the whole text.
double general(const std::string& text) {
    char* stop;
    double v = std::strtod(text.c_str(), &stop);
    EXPECT_EQ(stop, text.c_str() + text.size()) << text;
    return v;
}

void expectSameAsGeneral(const std::string& text) {
    double v = 0;
    ASSERT_TRUE(shortDecimal(text.data(), text.data() + text.size(), v)) << text;
    EXPECT_EQ(bitsOf(v), bitsOf(general(text))) << text;
}

} // namespace

TEST(decimal, ShortFormsReadAsTheGeneralReaderReadsThem) {
    // Signs and negative zero, points at either end, leading zeros, fifteen digits, and
    // fractions whose nearest double lies below or above the decimal (0.1, 0.3, 2.675).
    for (const char* text : {"0", "-0", "+0", "-0.0", "7", "-7", "+7", "5.", ".5", "-.5", "0.1", "0.3", "2.675",
                             "20808.11", "-1.5", "99999.92", "000123.4500", "123456789012345", "-999999999999999",
                             "0.00000000000001", "1.23456789012345", "8.00000000000001"})
        expectSameAsGeneral(text);

    // Random texts of up to fifteen digits with the point anywhere.
    std::mt19937_64 rng(42);
    for (int i = 0; i < 200000; ++i) {
        const int digits = 1 + int(rng() % 15);
        std::string text = rng() % 2 ? "-" : "";
        const int point = int(rng() % (digits + 2)) - 1; // -1: no point
        for (int d = 0; d < digits; ++d) {
            if (d == point) text += '.';
            text += char('0' + rng() % 10);
        }
        if (point == digits) text += '.';
        expectSameAsGeneral(text);
    }
}

TEST(decimal, OtherFormsAreLeftToTheGeneralReader) {
    for (const char* text : {"", "-", "+", ".", "-.", "1e5", "1E-2", "0x10", "inf", "nan", " 1", "1 ", "1..2", "1.2.3",
                             "--1", "+-1", "1234567890123456", "0.1234567890123456", "12a", "1,5"}) {
        double v = 12.5;
        EXPECT_FALSE(shortDecimal(text, text + std::strlen(text), v)) << text;
        EXPECT_EQ(v, 12.5) << text;
    }
}
