// The line buffer: fills, line search, joining of lines for multi-line records, and the
// growth that lets a line longer than the buffer through.
#include "files/bufreader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/bytemarks.h"
#include "platform/machine.h"
#include "platform/pages.h"
#include "base/utils.h"

int64_t readFully(int fd, char* into, int64_t n, int64_t offset) {
    int64_t total = 0;
    while (total < n) {
        const ssize_t got = pread(fd, into + total, size_t(n - total), offset + total);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        total += got;
    }
    return total;
}

bufreader::bufreader() = default;

bufreader::~bufreader() {
    stretchRead.stop(); // the thread may be reading into the spare area
    if (fd >= 0) close(fd);
    free(raw);
    free(spare);
}

void bufreader::open(int descriptor, int64_t size, int64_t capacity, int64_t start, std::string path) {
    fd = descriptor;
    fileBytes = size;
    bufSize = capacity;
    readPos = start;
    name = std::move(path);
    raw = static_cast<char*>(malloc(size_t(bufSize + 4 + slack)));
    if (raw == nullptr) error("Not enough memory to read ", name);
    termos::preferLargePages(raw, size_t(bufSize + 4 + slack));
    memset(raw, 0, 2);
    buf = raw + 2;
    memset(buf + bufSize, 0, size_t(2 + slack));
    dataEnd = buf;
    *dataEnd = 0;
}

void bufreader::clear(int64_t offset, bool byPosition) {
    stretchRead.drop();
    unmark();
    line = lineNul = nullptr;
    dataEnd = buf;
    *dataEnd = 0;
    readPos = offset;
    reread = byPosition;
    preloaded = false;
    done = lastLine = false;
    if (byPosition) lineno = 0;
}

void bufreader::resetWith(int64_t offset, const char* bytes, int64_t n) {
    reset(offset);
    n = std::min({n, bufSize, fileBytes - offset});
    if (n <= 0) return;
    memcpy(buf, bytes, size_t(n));
    dataEnd = buf + n;
    *dataEnd = 0;
    readPos += n;
    preloaded = true;
}

// Reads up to `want` bytes after the data. A file that shrank since it was opened ends
// where its data now ends.
void bufreader::fill(int64_t want) {
    stretchRead.drop();
    unmark();
    want = std::min(want, fileBytes - readPos);
    if (want > 0) {
        const int64_t got = readFully(fd, dataEnd, want, readPos);
        if (got < 0) error("Could not read file ", name);
        dataEnd += got;
        readPos += got;
        if (got < want) fileBytes = readPos;
    }
    *dataEnd = 0;
    startAhead();
}

void bufreader::startAhead() {
    if (reread || stretchRead.inHand() || exhausted() || bufSize > aheadLimit || bufSize < 4 * aheadGap) return;
    // On one processor the thread would only take turns with the splitting.
    if (termos::usableCores() < 2) return;
    if (spareSize != bufSize) {
        free(spare);
        spareSize = 0;
        spare = static_cast<char*>(malloc(size_t(bufSize + 4 + slack)));
        if (spare == nullptr) return; // the data is read as it runs out
        termos::preferLargePages(spare, size_t(bufSize + 4 + slack));
        memset(spare, 0, 2);
        memset(spare + 2 + bufSize, 0, size_t(2 + slack));
        spareSize = bufSize;
    }
    const int64_t n = std::min(bufSize - aheadGap, fileBytes - readPos);
    char* into = spare + 2 + aheadGap;
    stretchRead.post(readPos, [this, descriptor = fd, into, n, at = readPos] {
        aheadGot = readFully(descriptor, into, n, at);
    });
}

// The stretch read ahead becomes the data, the unfinished stretch from `from` to the end of
// the data copied before it; false when there is none to take, or the unfinished stretch does
// not fit before it (the stretch is dropped then). `from` and `scanFrom` follow the move.
bool bufreader::takeAhead(char*& from, char*& scanFrom, intptr_t& moved) {
    if (!stretchRead.take(readPos)) return false;
    const int64_t got = aheadGot;
    if (got < 0) error("Could not read file ", name);
    const int64_t keep = dataEnd - from;
    if (got == 0 || keep > aheadGap) return false; // a file that shrank, or a long line: read as they come
    char* to = spare + 2 + aheadGap - keep;
    memcpy(to, from, size_t(keep));
    to[-1] = 0; // as before any line: the NUL where the newline before it stood
    const intptr_t by = intptr_t(reinterpret_cast<uintptr_t>(to) - reinterpret_cast<uintptr_t>(from));
    moved += by;
    scanFrom = shifted(scanFrom, by);
    from = to;
    std::swap(raw, spare);
    buf = raw + 2;
    dataEnd = buf + aheadGap + got;
    *dataEnd = 0;
    readPos += got;
    unmark();
    startAhead();
    return true;
}

// Enlarges the data area to hold at least `need` bytes; the data stays at its start.
void bufreader::grow(int64_t need, intptr_t& moved) {
    int64_t keep = dataEnd - buf;
    int64_t size = std::max({bufSize * 2, need, int64_t(1) << 16});
    char* bigger = static_cast<char*>(realloc(raw, size_t(size + 4 + slack)));
    if (bigger == nullptr) error("Not enough memory to hold line ", lineno + 1, " of ", name);
    moved += intptr_t(reinterpret_cast<uintptr_t>(bigger) - reinterpret_cast<uintptr_t>(raw));
    raw = bigger;
    buf = raw + 2;
    bufSize = size;
    dataEnd = buf + keep;
    *dataEnd = 0;
    memset(buf + bufSize, 0, size_t(2 + slack));
}

// The unfinished stretch from `from` to the end of the data holds no newline at or after
// `scanFrom`: moves it to the start of the data area and reads more behind it until a
// newline arrives (growing the buffer when the stretch fills it). Returns the newline, or
// null when the file ends first. `moved` accumulates how far the stretch moved.
char* bufreader::findLineEnd(char* from, char* scanFrom, intptr_t& moved) {
    for (;;) {
        if (exhausted()) return nullptr;
        if (takeAhead(from, scanFrom, moved)) {
            if (char* nl = nextNewline(scanFrom)) return nl;
            scanFrom = dataEnd;
            continue;
        }
        int64_t keep = dataEnd - from;
        if (from != buf) {
            memmove(buf, from, size_t(keep));
            intptr_t by = intptr_t(reinterpret_cast<uintptr_t>(buf) - reinterpret_cast<uintptr_t>(from));
            moved += by;
            scanFrom = shifted(scanFrom, by);
            from = buf;
            dataEnd = buf + keep;
        }
        // A read by position fetches no more than the longest line: enough for any row seen.
        int64_t target = reread && maxLen > keep ? maxLen : bufSize;
        if (target <= keep) {
            intptr_t before = moved;
            grow(keep + 1, moved);
            scanFrom = shifted(scanFrom, moved - before);
            from = buf;
            target = bufSize;
        }
        fill(target - keep);
        if (char* nl = nextNewline(scanFrom)) return nl;
        scanFrom = dataEnd;
    }
}

void bufreader::mark(char* p) {
    int64_t avail = dataEnd - p + 1; // the bytes up to the NUL at the end of the data
    int64_t bytes = std::min(window, avail);
    size_t blocks = size_t(bytes + 63) / 64;
    termos::markBytes(p, blocks, delim, lineMarks, stopMarks, quoteMarks);
    lineMarks[blocks] = stopMarks[blocks] = quoteMarks[blocks] = 0;
    markFrom = reinterpret_cast<uintptr_t>(p);
    // The current line's newline may already be a NUL: it still ends every search in the line.
    uintptr_t ends = reinterpret_cast<uintptr_t>(lineNul) - markFrom;
    if (lineNul != nullptr && ends < blocks * 64) {
        stopMarks[ends >> 6] |= uint64_t(1) << (ends & 63);
        quoteMarks[ends >> 6] |= uint64_t(1) << (ends & 63);
    }
    if (bytes < avail) {
        markLimit = markFrom + blocks * 64 - 64;
        return;
    }
    // Clear the marks past the data (those bytes are stale or unset) and mark its end.
    size_t end = size_t(dataEnd - p), w = end >> 6;
    uint64_t below = (uint64_t(1) << (end & 63)) - 1, at = below + 1;
    lineMarks[w] &= below;
    stopMarks[w] = (stopMarks[w] & below) | at;
    quoteMarks[w] = (quoteMarks[w] & below) | at;
    markLimit = markFrom + blocks * 64;
}

char* bufreader::getlineSlow() {
    char* from;
    if (line == nullptr) {
        if (!preloaded) {
            if (exhausted()) {
                done = true;
                return nullptr;
            }
            dataEnd = buf;
            fill(reread && maxLen > 0 ? maxLen : bufSize);
        }
        preloaded = false;
        from = buf;
    } else {
        if (lastLine) {
            done = true;
            return nullptr;
        }
        from = lineNul + 1;
    }
    char* nl = nextNewline(from);
    if (nl == nullptr) {
        intptr_t moved = 0;
        lineNul = nullptr; // the data moves: no stale line end may be marked
        nl = findLineEnd(from, from, moved);
        from = shifted(from, moved);
        if (nl == nullptr) {
            if (from == dataEnd) {
                line = lineNul = nullptr;
                done = true;
                return nullptr;
            }
            // Text after the last newline is a line too: exports often leave it unterminated.
            lastLine = true;
            nl = dataEnd;
        }
    }
    line = from;
    ++lineno;
    endLine(nl);
    return line;
}

intptr_t bufreader::addline() {
    if (lastLine) {
        done = true;
        return 0;
    }
    *lineNul = '\n';
    char* from = lineNul + 1;
    char* nl = nextNewline(from);
    intptr_t moved = 0;
    if (nl == nullptr) {
        lineNul = nullptr;
        nl = findLineEnd(line, from, moved);
        line = shifted(line, moved);
        from = shifted(from, moved);
        if (nl == nullptr) {
            if (from == dataEnd) {
                lineNul = from - 1;
                *lineNul = 0;
                done = true;
                return moved;
            }
            lastLine = true;
            nl = dataEnd;
        }
    }
    ++lineno;
    endLine(nl);
    return moved;
}
