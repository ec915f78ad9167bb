// Texts copied into large blocks, for the sets and indexes that keep many short texts: a million
// of them cost a few allocations, not a million.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

// Bytes handed out one after another from large blocks, all released together with the arena.
class textArena {
public:
    // A copy of the n bytes at s followed by a NUL, alive as long as the arena.
    char* copy(const char* s, size_t n);

private:
    std::vector<std::unique_ptr<char[]>> blocks;
    char* next = nullptr; // first unused byte of the last block
    size_t left = 0;      // unused bytes from `next` on
};
