// Fuzz target: the reader of encrypted value texts. The input is decrypted as it stands, as a
// text of the query's data would be; it is also encrypted and decrypted again. Besides the
// sanitizers:
//   - decrypting any text gives null or an owned text ended by a NUL, never fails;
//   - any text, NUL bytes included, comes back unchanged from encryption, in a text of the
//     promised length (four base64 characters per three bytes of the text and nine more).
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/codes.h"
#include "base/dat.h"
#include "fuzzhelp.h"
#include "values/crypter.h"

using fuzzhelp::require;

namespace {

// An owned text value holding the bytes.
dat textValue(const char* bytes, size_t size) {
    dat d{};
    d.u.s = static_cast<char*>(std::malloc(size + 1));
    std::memcpy(d.u.s, bytes, size);
    d.u.s[size] = 0;
    d.b = uint32_t(T_STRING) | MAL;
    d.z = uint32_t(size);
    return d;
}

std::string textOf(const dat& d) { return std::string(d.u.s, d.z); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    crypter c;
    const int key = c.newChacha("correct horse");

    dat d = textValue(bytes, size);
    c.chachaDecrypt(d, key);
    require(d.isnull() || (d.type() == T_STRING && d.owned()), "a decrypted value to be null or an owned text");
    if (!d.isnull()) require(d.u.s[d.z] == 0, "a decrypted text to end in a NUL after its length");
    d.clear();

    dat e = textValue(bytes, size);
    c.chachaEncrypt(e, key);
    require(e.type() == T_STRING && e.owned(), "an encrypted value to be an owned text");
    require(e.z == 4 * ((size + 9 + 2) / 3), "an encrypted text of the promised length");
    c.chachaDecrypt(e, key);
    require(!e.isnull() && textOf(e) == std::string(bytes, size), "a text to come back from encryption");
    e.clear();
    return 0;
}
