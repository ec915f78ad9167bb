#include "values/textarena.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr size_t arenaBlock = 64 * 1024;
} // namespace

char* textArena::copy(const char* s, size_t n) {
    if (n + 1 > left) {
        size_t size = std::max(arenaBlock, n + 1);
        blocks.push_back(std::make_unique_for_overwrite<char[]>(size));
        next = blocks.back().get();
        left = size;
    }
    char* t = next;
    if (n > 0) std::memcpy(t, s, n);
    t[n] = 0;
    next += n + 1;
    left -= n + 1;
    return t;
}
