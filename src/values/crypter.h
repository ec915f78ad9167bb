// Cipher contexts of one query, one per password used by encrypt and decrypt.
#pragma once

class crypter {
public:
    crypter() = default;
    crypter(const crypter&) = delete;
    crypter& operator=(const crypter&) = delete;
};
