// A file of numbered rows, large enough that writing out a query's result takes a while, and a
// check that a text written from it holds whole rows only: what a run stopped midway leaves.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace numberedRows {

inline const char* const header = "id,name,qty,amount";

// Row i as a query that selects every column writes it.
inline std::string row(uint64_t i) {
    static const char* const names[] = {"heron", "alder", "quartz", "marble", "sparrow", "ember", "willow"};
    return std::to_string(i) + ',' + names[i % 7] + ',' + std::to_string(i % 97) + ',' + std::to_string(i * 7 / 10) +
           '.' + std::to_string(i % 10);
}

// The header and rows 0 to n - 1.
inline void write(const std::filesystem::path& file, uint64_t n) {
    std::ofstream out(file, std::ios::binary);
    std::string chunk;
    out << header << '\n';
    for (uint64_t i = 0; i < n; ++i) {
        chunk += row(i);
        chunk += '\n';
        if (chunk.size() > (1 << 20)) {
            out << chunk;
            chunk.clear();
        }
    }
    out << chunk;
}

// Empty when `text`, from `at` on, is the header and then rows 0, 1, ..., each whole and ended by
// its line break (no row at all is whole too); else what is wrong. `rows` gets the number of rows,
// and `at` moves past them.
inline std::string check(const std::string& text, size_t& at, uint64_t& rows) {
    rows = 0;
    if (at == text.size()) return {};
    if (text.back() != '\n') return "the text ends inside a row: " + text.substr(text.rfind('\n') + 1);
    const std::string head = std::string(header) + '\n';
    if (text.compare(at, head.size(), head) != 0) return "no header at byte " + std::to_string(at);
    at += head.size();
    while (at < text.size()) {
        const std::string expected = row(rows) + '\n';
        if (text.compare(at, expected.size(), expected) != 0) {
            // Another run's header may follow: the caller checks that.
            if (text.compare(at, head.size(), head) == 0) return {};
            return "row " + std::to_string(rows) + " is not whole: " + text.substr(at, text.find('\n', at) - at);
        }
        at += expected.size();
        ++rows;
    }
    return {};
}

} // namespace numberedRows
