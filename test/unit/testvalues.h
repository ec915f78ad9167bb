// Text values for the tests of the value functions: owned copies and borrowed views.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "query/query.h"

// A value that owns a fresh copy of the text.
inline dat ownedText(std::string_view s) { return ownedText(s.data(), s.size()); }

// A value that borrows the text; the caller keeps it alive.
inline dat borrowedText(const std::string& s) {
    dat v{};
    v.u.s = const_cast<char*>(s.c_str());
    v.b = T_STRING;
    v.z = uint32_t(s.size());
    return v;
}

inline std::string textOf(const dat& v) { return std::string(v.u.s, v.z); }
