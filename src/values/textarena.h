// Texts copied into large blocks, for the sets and indexes that keep many short texts: a million
// of them cost a few allocations, not a million.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

// Bytes handed out one after another from blocks that grow from 64 KiB to 8 MiB, large pages
// where they are large enough (termos::allocateLarge), zero-filled if asked: a million small
// pieces cost a few allocations. All are released together with the arena.
class byteArena {
public:
    explicit byteArena(bool zeroed = false) : zeroed(zeroed) {}
    ~byteArena();
    byteArena(const byteArena&) = delete;
    byteArena& operator=(const byteArena&) = delete;

    // n bytes, 16-byte aligned, alive as long as the arena.
    void* take(size_t n);
    void clear();

private:
    bool zeroed;               // blocks come zero-filled
    std::vector<void*> blocks; // each released with free()
    char* next = nullptr;      // the first unused byte of the last block
    size_t left = 0;           // unused bytes from `next` on
    size_t blockSize = 0;      // bytes of the last block
};

// Texts handed out one after another from blocks that grow as byteArena's do, all released
// together with the arena.
class textArena {
public:
    textArena() = default;
    ~textArena();
    textArena(const textArena&) = delete;
    textArena& operator=(const textArena&) = delete;

    // A copy of the n bytes at s followed by a NUL, alive as long as the arena.
    char* copy(const char* s, size_t n);

private:
    std::vector<char*> blocks; // each released with free()
    char* next = nullptr;      // first unused byte of the last block
    size_t left = 0;           // unused bytes from `next` on
    size_t blockSize = 0;      // bytes of the last block
};
