// SHA-1 digests, and the query function that replaces a text with the base64 of its digest.
#pragma once

#include <cstddef>
#include <cstdint>

struct dat;

constexpr size_t sha1Bytes = 20;

// The SHA-1 digest of n bytes.
void sha1Digest(const void* data, size_t n, uint8_t out[sha1Bytes]);

// A text value becomes the base64 text (28 characters) of the digest of its bytes, owned.
void sha1(dat& value);
