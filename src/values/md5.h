// MD5 digests, and the query function that replaces a text with the base64 of its digest.
#pragma once

#include <cstddef>
#include <cstdint>

struct dat;

constexpr size_t md5Bytes = 16;

// The MD5 digest of n bytes.
void md5Digest(const void* data, size_t n, uint8_t out[md5Bytes]);

// A text value becomes the base64 text (24 characters) of the digest of its bytes, owned.
void md5(dat& value);
