// Base64 with the standard alphabet and "=" padding: encoding, decoding and their length
// queries, and the value form used by the digest functions.
#pragma once

#include <cstddef>
#include <cstdint>

struct dat;

// Writes the base64 text of n bytes to out (no NUL) and returns its length; with a null out,
// returns that length without writing. With lineBreaks a line feed follows every 76 output
// characters. Without line breaks, data may lie inside out's buffer when it starts at least
// (n + 2) / 3 bytes after out: each group of three bytes is read before its four characters
// are written, so the text never overtakes the bytes still to be read.
size_t base64_encode(const void* data, size_t n, char* out, bool lineBreaks);

// Writes the bytes of a base64 text of n characters to out and returns their count; with a
// null out, returns an upper bound of that count that no decoding exceeds. One or two "="
// at the end are dropped, a line feed at the start of a group is skipped, and characters
// outside the alphabet decode as zero bits. out may be text itself (decoding in place).
size_t base64_decode(const char* text, size_t n, void* out);

// A value becomes the base64 text of n bytes, owned; an owned text it held is released or,
// when long enough, reused for the new text.
void setBase64Text(dat& value, const uint8_t* bytes, size_t n);
