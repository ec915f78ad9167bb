/*
 * Both arenas hand out memory by moving `next` forward through the last block. When a request does
 * not fit, they allocate a new block whose size doubles from 64 KiB up to 8 MiB, or matches the
 * request if that is larger. The unused tail of the old block is then left unused. Blocks are
 * freed only by the destructors and byteArena::clear.
 */
#include "values/textarena.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/pages.h"

textArena::~textArena() {
    for (char* b : blocks) free(b);
}

char* textArena::copy(const char* s, size_t n) {
    if (n + 1 > left) {
        constexpr size_t smallest = size_t(64) << 10, largest = size_t(8) << 20;
        // The first block is max(0, 64 KiB), the next 128 KiB, and so on up to 8 MiB.
        blockSize = std::min(std::max(2 * blockSize, smallest), largest);
        // The +1 leaves room for the NUL, so a 10 MiB text gets a block of its own of 10 MiB + 1.
        const size_t size = std::max(blockSize, n + 1);
        // Reserving before allocating means push_back cannot throw after the block exists, so the
        // block cannot leak.
        blocks.reserve(blocks.size() + 1);
        auto* b = static_cast<char*>(termos::allocateLarge(size));
        if (b == nullptr) throw std::bad_alloc();
        blocks.push_back(b);
        next = b;
        left = size;
    }
    char* t = next;
    if (n > 0) std::memcpy(t, s, n);
    t[n] = 0;
    next += n + 1;
    left -= n + 1;
    return t;
}

byteArena::~byteArena() { clear(); }

void byteArena::clear() {
    for (void* b : blocks) free(b);
    blocks.clear();
    next = nullptr;
    // Resetting blockSize makes the next block start again at 64 KiB.
    left = blockSize = 0;
}

void* byteArena::take(size_t n) {
    // Rounding up to 16 (1 → 16, 17 → 32) keeps each piece at a multiple of 16 from its block's
    // start.
    n = (n + 15) & ~size_t(15);
    if (n > left) {
        constexpr size_t smallest = size_t(64) << 10, largest = size_t(8) << 20;
        blockSize = std::min(std::max(2 * blockSize, smallest), largest);
        const size_t size = std::max(blockSize, n);
        blocks.reserve(blocks.size() + 1);
        void* b = zeroed ? termos::allocateLargeZeroed(size) : termos::allocateLarge(size);
        if (b == nullptr) throw std::bad_alloc();
        blocks.push_back(b);
        next = static_cast<char*>(b);
        left = size;
    }
    char* p = next;
    next += n;
    left -= n;
    return p;
}
