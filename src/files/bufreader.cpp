// The line buffer: fills, line search, joining of lines for multi-line records, and the
// growth that lets a line longer than the buffer through.
#include "files/bufreader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/termos.h"
#include "base/utils.h"

// Reads one stretch of a file at a time on a thread of its own, started with the first.
class aheadReader {
public:
    aheadReader() = default;
    ~aheadReader() {
        {
            std::lock_guard<std::mutex> hold(lock);
            stopping = true;
        }
        wake.notify_one();
        if (worker.joinable()) worker.join();
    }
    aheadReader(const aheadReader&) = delete;
    aheadReader& operator=(const aheadReader&) = delete;

    // Starts reading n bytes at `offset` into `into`; false when there is no thread to do it.
    bool start(int descriptor, char* into, int64_t n, int64_t offset) {
        if (failed) return false;
        {
            std::lock_guard<std::mutex> hold(lock);
            job = read{descriptor, into, n, offset};
            asked = true;
            done = false;
        }
        if (!worker.joinable()) {
            try {
                worker = std::thread([this] { work(); });
            } catch (const std::system_error&) {
                std::lock_guard<std::mutex> hold(lock);
                asked = false;
                failed = true;
                return false;
            }
        }
        wake.notify_one();
        return true;
    }

    // Waits for the read started last: the bytes it got, fewer than asked at the file's end;
    // -1 when it failed.
    int64_t wait() {
        std::unique_lock<std::mutex> hold(lock);
        finished.wait(hold, [this] { return done; });
        done = false;
        return got;
    }

private:
    struct read {
        int fd = -1;
        char* into = nullptr;
        int64_t bytes = 0;
        int64_t offset = 0;
    };

    void work() {
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            wake.wait(hold, [this] { return stopping || asked; });
            if (stopping) return;
            asked = false;
            const read r = job;
            hold.unlock();
            int64_t total = 0;
            while (total < r.bytes) {
                const ssize_t n = pread(r.fd, r.into + total, size_t(r.bytes - total), r.offset + total);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) {
                    total = -1;
                    break;
                }
                if (n == 0) break;
                total += n;
            }
            hold.lock();
            got = total;
            done = true;
            finished.notify_one();
        }
    }

    std::mutex lock;
    std::condition_variable wake;     // the thread's: a read is asked for, or it is to stop
    std::condition_variable finished; // the caller's: the read is done
    std::thread worker;
    read job;                         // the read asked for last
    int64_t got = 0;                  // what it got, once done
    bool asked = false;               // the thread has yet to take the job
    bool done = false;                // the job is read and `got` is set
    bool stopping = false;
    bool failed = false;              // no thread could be started: none is tried again
};

bufreader::bufreader() = default;

bufreader::~bufreader() {
    reader.reset(); // the thread may be reading into the spare area
    if (fd >= 0) close(fd);
    free(raw);
    free(spare);
}

void bufreader::open(int descriptor, int64_t size, int64_t capacity, int64_t start, std::string path) {
    fd = descriptor;
    fileSize = size;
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

void bufreader::reset(int64_t offset, bool byPosition) {
    dropAhead();
    unmark();
    line = lineEnd = nullptr;
    dataEnd = buf;
    *dataEnd = 0;
    readPos = offset;
    reread = byPosition;
    preloaded = false;
    done = lastLine = false;
    if (byPosition) lineno = 0;
}

void bufreader::resetWith(int64_t offset, const char* bytes, int64_t n) {
    reset(offset, true);
    n = std::min({n, bufSize, fileSize - offset});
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
    dropAhead();
    unmark();
    want = std::min(want, fileSize - readPos);
    while (want > 0) {
        ssize_t got = pread(fd, dataEnd, size_t(want), readPos);
        if (got < 0) {
            if (errno == EINTR) continue;
            error("Could not read file ", name);
        }
        if (got == 0) {
            fileSize = readPos;
            break;
        }
        dataEnd += got;
        readPos += got;
        want -= got;
    }
    *dataEnd = 0;
    startAhead();
}

void bufreader::startAhead() {
    if (reread || aheadAt >= 0 || exhausted() || bufSize > aheadLimit || bufSize < 4 * aheadGap) return;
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
    if (!reader) reader = std::make_unique<aheadReader>();
    const int64_t n = std::min(bufSize - aheadGap, fileSize - readPos);
    if (reader->start(fd, spare + 2 + aheadGap, n, readPos)) aheadAt = readPos;
}

// The stretch read ahead becomes the data, the unfinished stretch from `from` to the end of
// the data copied before it; false when there is none to take, or the unfinished stretch does
// not fit before it (the stretch is dropped then). `from` and `scanFrom` follow the move.
bool bufreader::takeAhead(char*& from, char*& scanFrom, intptr_t& moved) {
    if (aheadAt < 0) return false;
    const int64_t got = reader->wait();
    aheadAt = -1;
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

void bufreader::dropAhead() {
    if (aheadAt < 0) return;
    // A failure of the dropped read is left to the read of the same bytes that comes instead.
    reader->wait();
    aheadAt = -1;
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
    uintptr_t ends = reinterpret_cast<uintptr_t>(lineEnd) - markFrom;
    if (lineEnd != nullptr && ends < blocks * 64) {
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
        from = lineEnd + 1;
    }
    char* nl = nextNewline(from);
    if (nl == nullptr) {
        intptr_t moved = 0;
        lineEnd = nullptr; // the data moves: no stale line end may be marked
        nl = findLineEnd(from, from, moved);
        from = shifted(from, moved);
        if (nl == nullptr) {
            if (from == dataEnd) {
                line = lineEnd = nullptr;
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
    *lineEnd = '\n';
    char* from = lineEnd + 1;
    char* nl = nextNewline(from);
    intptr_t moved = 0;
    if (nl == nullptr) {
        lineEnd = nullptr;
        nl = findLineEnd(line, from, moved);
        line = shifted(line, moved);
        from = shifted(from, moved);
        if (nl == nullptr) {
            if (from == dataEnd) {
                lineEnd = from - 1;
                *lineEnd = 0;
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
