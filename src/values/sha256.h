// SHA-256 digests, and the query function that replaces a text with the base64 of its digest.
#pragma once

#include <cstddef>
#include <cstdint>

struct dat;

constexpr size_t sha256Bytes = 32;

// The SHA-256 digest of n bytes.
void sha256Digest(const void* data, size_t n, uint8_t out[sha256Bytes]);

// A text value becomes the base64 text (44 characters) of the digest of its bytes, owned.
void sha256(dat& value);
