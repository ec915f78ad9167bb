// The line buffer under every input file: large reads into one buffer, lines found with a
// byte search and handed out in place, NUL-terminated, without copying.
#pragma once

#include <cstdint>
#include <string>

// One field of a row: a pair of pointers into the line buffer. The text is NUL-terminated
// at `end`; its length is end - start.
struct csvEntry {
    char* start; // first byte of the field's text
    char* end;   // the NUL after the text
};

class bufreader {
public:
    int fd = -1;                 // the open file, owned; raw bytes, no line-ending translation
    char* dataEnd = nullptr;     // one past the data now in the buffer; a NUL stands there
    char* lineEnd = nullptr;     // where the current line's newline stood; a NUL stands there now
    char* line = nullptr;        // start of the current line; null before the first fill and after reset
    int64_t maxLen = 0;          // longest line seen, in bytes, newline included; a joined record counts as one
    int64_t readPos = 0;         // file offset of the next read
    bool reread = false;         // each fill reads only maxLen bytes: set for reads by position
    char* buf = nullptr;         // the data area, 2 bytes into raw
    char* raw = nullptr;         // bufSize + 4 bytes (plus slack for word-wide scans), malloc'd
    int64_t lineLen = 0;         // bytes of the current line or record, newline included
    int64_t fileSize = 0;        // bytes in the file when it was opened
    int64_t bufSize = 0;         // capacity of the data area; grows for a line that does not fit
    bool done = false;           // no further line
    bool lastLine = false;       // the current line is the file's text after its last newline
    int64_t lineno = 0;          // number of the last physical line taken in, from 1; 0 after a reset by position
    std::string name;            // the file's path, for messages

    bufreader() = default;
    ~bufreader();
    bufreader(const bufreader&) = delete;
    bufreader& operator=(const bufreader&) = delete;

    // Takes over the descriptor of a regular file of `size` bytes whose data begins at `start`
    // (past a byte order mark), with a data area of `capacity` bytes.
    void open(int descriptor, int64_t size, int64_t capacity, int64_t start, std::string path);

    // The next line, NUL-terminated in place; null and `done` when there is none. The text
    // after the last newline is a line of its own.
    char* getline();

    // Joins the next line to the current one (its NUL becomes a newline again). Returns how
    // far, in bytes, the current line moved (0 when it stayed); sets `done` when there is no
    // further line to join. The caller moves its pointers into the line by the result.
    intptr_t addline();

    // Forgets the current line and the data; the next fill reads from `offset`.
    void reset(int64_t offset, bool byPosition);

    // Bytes of slack after the data area's NUL pair, so word-wide scans may read past a line's end.
    static constexpr int64_t slack = 32;

private:
    bool exhausted() const { return readPos >= fileSize; }
    char* findLineEnd(char* from, char* scanFrom, intptr_t& moved);
    void fill(int64_t want);
    void grow(int64_t need, intptr_t& moved);
    void endLine(char* newline);
};

// Shifts a pointer into a moved line by the distance addline reported. Integer arithmetic,
// because the line may have moved into another allocation.
inline char* shifted(char* p, intptr_t by) {
    return reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(p) + uintptr_t(by));
}
