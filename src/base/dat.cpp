// Ownership of the text a value carries.
#include "base/dat.h"

dat dat::heap() {
    dat copy = *this;
    if (type() == T_STRING && !owned()) copy = ownedText(u.s, z);
    b &= ~MAL;
    return copy;
}
