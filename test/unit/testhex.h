// Hex text <-> bytes for the tests of the digests and ciphers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

inline std::vector<uint8_t> unhex(std::string_view hex) {
    auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(uint8_t(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
    return out;
}

inline std::string tohex(const uint8_t* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; i++) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

inline std::vector<uint8_t> counting(size_t n) { // the bytes 00 01 02 ... of the reference vectors
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; i++) out[i] = uint8_t(i);
    return out;
}

// Checks a digest function against a table of (message, digest in hex).
using digestFn = void (*)(const void* data, size_t n, uint8_t* out);
inline void expectDigests(digestFn digest, size_t bytes,
                          const std::vector<std::pair<std::string, const char*>>& cases) {
    for (auto& [message, expect] : cases) {
        std::vector<uint8_t> out(bytes);
        digest(message.data(), message.size(), out.data());
        EXPECT_EQ(tohex(out.data(), bytes), expect) << message.substr(0, 20);
    }
}
