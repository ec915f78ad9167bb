// The line buffer under every input file: large reads into one buffer (the next one read on a
// thread while a long file's lines are split), line ends and field stops found through byte
// marks, lines handed out in place, NUL-terminated, without copying.
#pragma once

#include <cassert>
#include <cstdint>
#include <cstring>
#include <string>

#include "files/pendingread.h"
#include "platform/worker.h"

// Reads up to n bytes at `offset` of the open file `fd` into `into`, fewer only where the file
// ends: the bytes read, or -1 when the system fails.
int64_t readFully(int fd, char* into, int64_t n, int64_t offset);

// One field of a row: a pair of pointers into the line buffer. The text is NUL-terminated
// at `end`; its length is end - start.
struct csvEntry {
    char* start; // first byte of the field's text
    char* end;   // the NUL after the text
};

// Where a look at the lines after a reader's current row stands (fileReader::scoutField): a
// pointer into the buffer's data, valid only while the data has not moved or been read over.
struct lineScout {
    const char* next = nullptr; // the start of the next line to look at
    int64_t line = 0;           // its line number
    uint64_t version = 0;       // the data's version (bufreader::version) when `next` was taken
};

class bufreader {
public:
    bufreader();
    ~bufreader();
    bufreader(const bufreader&) = delete;
    bufreader& operator=(const bufreader&) = delete;

    // Takes over the descriptor of a regular file of `size` bytes whose data begins at `start`
    // (past a byte order mark), with a data area of `capacity` bytes.
    void open(int descriptor, int64_t size, int64_t capacity, int64_t start, std::string path);

    // The next line, NUL-terminated in place; null, and ended(), when there is none. The text
    // after the last newline is a line of its own.
    char* getline() {
        // The common case inline: the next line lies whole in the data.
        if (line != nullptr && !lastLine) {
            char* from = lineNul + 1;
            if (char* nl = nextNewline(from)) {
                line = from;
                ++lineno;
                endLine(nl);
                return line;
            }
        }
        return getlineSlow();
    }

    // Joins the next line to the current one (its NUL becomes a newline again). Returns how
    // far, in bytes, the current line moved (0 when it stayed); ended() when there is no
    // further line to join. The caller moves its pointers into the line by the result.
    intptr_t addline();

    // Forgets the current line and the data for a read by position: the next line starts at
    // `offset`, each fill reads only the longest line seen, and line numbers are not known.
    void reset(int64_t offset) { clear(offset, true); }
    // As reset, with the first `n` bytes of the file from `offset` already at hand (read ahead by
    // the caller): the next line starts in them, and reads continue after them only when the
    // line runs past their end.
    void resetWith(int64_t offset, const char* bytes, int64_t n);
    // Forgets the current line and the data for a pass from start to end: the next line starts at
    // `offset` and is line `line` of the file.
    void rewind(int64_t offset, int64_t line) {
        clear(offset, false);
        lineno = line - 1;
    }

    // The current line (or record of several lines): where its newline stood, a NUL now; its
    // bytes, newline included; the number of its last physical line, from 1 (0 when read by
    // position). ended(): no further line could be read or joined.
    char* lineEnd() const { return lineNul; }
    int64_t lineLength() const { return lineLen; }
    int64_t lineNumber() const { return lineno; }
    bool ended() const { return done; }
    // The current line was read by position (reset), not by a pass from start to end.
    bool readByPosition() const { return reread; }
    // The longest line seen, in bytes, newline included; a record of several lines counts as one.
    int64_t longestLine() const { return maxLen; }
    // The bytes in the file: as many as when it was opened, fewer once it is found to have shrunk.
    int64_t fileSize() const { return fileBytes; }
    // The open file, for reads of its bytes elsewhere.
    int descriptor() const { return fd; }
    // The delimiter, marked as a field stop besides the newlines.
    void setDelimiter(char c) { delim = c; }

    // The field stops (delimiter or newline) among the 64 bytes from p, p's own in bit 0: see
    // marksFrom.
    uint64_t stopsFrom(char* p) { return marksFrom(stopMarks, p); }
    // The first double quote or newline at or after p, within the line: see nextMarked.
    char* nextQuoteStop(char* p) { return nextMarked(quoteMarks, p); }

    // A look at the lines after the current one (lineScout). startScout starts a scout after the
    // current line, or keeps one going: false when there is no current line, or it is the last.
    // A scout behind the current line, or in data moved or read over since, starts again.
    bool startScout(lineScout& scout) const {
        if (line == nullptr || lineNul == nullptr || lastLine) return false;
        if (scout.next == nullptr || scout.line <= lineno || scout.version != version)
            scout = lineScout{lineNul + 1, lineno + 1, version};
        return true;
    }
    // The line at the scout, from its start to its newline (`newline`), the scout moving on to
    // the next line; null, the scout staying, when the line does not lie whole in the data yet.
    const char* scoutLine(lineScout& scout, const char*& newline) const {
        const char* p = scout.next;
        if (p >= dataEnd) return nullptr;
        const auto* nl = static_cast<const char*>(memchr(p, '\n', size_t(dataEnd - p)));
        if (nl == nullptr) return nullptr;
        scout.next = nl + 1;
        ++scout.line;
        newline = nl;
        return p;
    }

    // A pass from start to end over a file larger than the buffer reads the stretch after the
    // data on a thread, into a second area of the same size, while the data's lines are split:
    // the two areas change places when the data runs out. The stretch is read `aheadGap` bytes
    // into the area, so that the line left unfinished at the end of the data, copied just
    // before it, joins it without a move; a longer one drops the stretch and is read as before.
    // Only buffers of 4 to aheadLimit / aheadGap times the gap have a second area. Public as
    // constants only, for the tests that size their files by them.
    static constexpr int64_t aheadGap = 65536;
    static constexpr int64_t aheadLimit = int64_t(16) << 20;

private:
    // What the tests look at inside the buffer (test/unit/readerprobe.h).
    friend struct readerProbe;

    // Bytes of slack after the data area's NUL pair: marking reads whole 64-byte blocks from
    // any byte up to the end of the data.
    static constexpr int64_t slack = 64;

    // The marks of the 64 bytes from p, p's own in bit 0. p lies within the data or at its
    // end. A mark stays valid until the data moves or more is read: NULs written over bytes
    // already passed do not matter.
    uint64_t marksFrom(const uint64_t* marks, char* p) {
        assert(p >= buf && p <= dataEnd);
        uintptr_t at = reinterpret_cast<uintptr_t>(p);
        if (at - markFrom >= markLimit - markFrom) mark(p);
        uintptr_t off = at - markFrom;
        size_t w = off >> 6, s = off & 63;
        return (marks[w] >> s) | ((marks[w + 1] << 1) << (63 - s));
    }

    // The first marked byte at or after p; null when none is left in the data, which can
    // happen for newlines only.
    char* nextMarked(const uint64_t* marks, char* p) {
        for (;;) {
            if (uint64_t m = marksFrom(marks, p)) return p + __builtin_ctzll(m);
            if (p + 64 > dataEnd) return nullptr;
            p += 64;
        }
    }

    // The first newline at or after p within the data; null when there is none. Lines are
    // taken in order, so the newlines left in the last 64 marks are kept and taken one by one.
    char* nextNewline(char* p) {
        if (p != newlineCursor) {
            newlineBase = p;
            newlines = marksFrom(lineMarks, p);
        }
        while (newlines == 0) {
            if (newlineBase + 64 > dataEnd) return nullptr;
            newlineBase += 64;
            newlines = marksFrom(lineMarks, newlineBase);
        }
        char* nl = newlineBase + __builtin_ctzll(newlines);
        newlines &= newlines - 1;
        newlineCursor = nl + 1;
        return nl;
    }

    void clear(int64_t offset, bool byPosition);
    void mark(char* p);
    // The data changed: the marks, and every pointer into the data kept elsewhere, are stale.
    void unmark() {
        ++version;
        markFrom = markLimit = 0;
        newlineCursor = nullptr;
    }
    bool exhausted() const { return readPos >= fileBytes; }
    char* findLineEnd(char* from, char* scanFrom, intptr_t& moved);
    void fill(int64_t want);
    void startAhead();
    bool takeAhead(char*& from, char*& scanFrom, intptr_t& moved);
    void grow(int64_t need, intptr_t& moved);
    char* getlineSlow();
    void endLine(char* newline) {
        assert(newline >= line && newline <= dataEnd);
        lineNul = newline;
        *newline = 0;
        lineLen = (newline - line) + (lastLine ? 0 : 1);
        if (lineLen > maxLen) maxLen = lineLen;
    }

    int fd = -1;                 // the open file, owned; raw bytes, no line-ending translation
    char* dataEnd = nullptr;     // one past the data now in the buffer; a NUL stands there
    char* lineNul = nullptr;     // where the current line's newline stood; a NUL stands there now
    char* line = nullptr;        // start of the current line; null before the first fill and after a reset
    int64_t maxLen = 0;          // longest line seen, in bytes, newline included; a joined record counts as one
    int64_t readPos = 0;         // file offset of the next read
    bool reread = false;         // each fill reads only maxLen bytes: set for reads by position
    bool preloaded = false;      // the data after a reset came from resetWith, not from the file
    char* buf = nullptr;         // the data area, 2 bytes into raw
    char* raw = nullptr;         // bufSize + 4 bytes (plus slack for block scans), malloc'd
    int64_t lineLen = 0;         // bytes of the current line or record, newline included
    int64_t fileBytes = 0;       // bytes in the file when it was opened; fewer when it shrank
    int64_t bufSize = 0;         // capacity of the data area; grows for a line that does not fit
    bool done = false;           // no further line
    bool lastLine = false;       // the current line is the file's text after its last newline
    int64_t lineno = 0;          // number of the last physical line taken in, from 1; 0 after a reset by position
    std::string name;            // the file's path, for messages
    char delim = ',';            // marked as a field stop besides the newlines

    // Byte marks over a window of the data, one bit per byte (see termos::markBytes): the
    // newlines; the field stops (delimiter or newline); the quoted-field stops (double quote
    // or newline). Past the data's end no byte is marked, except that the NUL at the end is a
    // field stop and a quoted-field stop, so every search in a line ends within it.
    static constexpr int64_t window = 16384;
    uint64_t lineMarks[window / 64 + 1];
    uint64_t stopMarks[window / 64 + 1];
    uint64_t quoteMarks[window / 64 + 1];
    uintptr_t markFrom = 0;      // first byte of the marked window
    uintptr_t markLimit = 0;     // a search may start anywhere from markFrom up to (not at) this
    char* newlineBase = nullptr; // the newline marks not yet taken, of the 64 bytes from here
    uint64_t newlines = 0;
    char* newlineCursor = nullptr; // they are valid for a search from here; null when not
    // Counts the times the data moved, was read over or was read into: a pointer into the data
    // taken while it had one count is valid while it keeps it.
    uint64_t version = 0;

    char* spare = nullptr;       // the second area, laid out as raw; malloc'd
    int64_t spareSize = 0;       // the data area it was made for (bufSize then)
    // What the read of the stretch ahead got, -1 when it failed: written by the read, looked at once
    // it is taken. The failure of a read dropped is left to the read of the same bytes that comes
    // instead.
    int64_t aheadGot = 0;
    pendingRead stretchRead;     // reads the stretch after the data into the spare area, from readPos
};

// Shifts a pointer into a moved line by the distance addline reported. Integer arithmetic,
// because the line may have moved into another allocation.
inline char* shifted(char* p, intptr_t by) {
    return reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(p) + uintptr_t(by));
}
