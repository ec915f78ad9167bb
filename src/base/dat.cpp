// Ownership of the text a value carries.
#include "base/dat.h"

#include <cstring>
#include <new>

dat dat::heap() {
    dat copy = *this;
    if (type() == T_STRING && !owned()) {
        auto* text = static_cast<char*>(malloc(size_t(z) + 1));
        if (text == nullptr) throw std::bad_alloc();
        memcpy(text, u.s, z);
        text[z] = 0;
        copy.u.s = text;
        copy.b |= MAL;
    }
    b &= ~MAL;
    return copy;
}
