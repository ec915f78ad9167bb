// Opening an input file, splitting its lines into fields in place, fetching rows in order
// or by position, and the header and type sample taken before a query runs.
#include "files/filereader.h"

#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>

#include "base/codes.h"
#include "base/utils.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/machine.h"
#include "platform/pages.h"
#include "platform/pipes.h"
#include "platform/prefetch.h"
#include "values/classify.h"
#include "values/escape.h"
#include "values/radixsort.h"

char fileReader::blank[1] = {0};

void refuseNulPath(const std::string& path) {
    if (path.find('\0') == std::string::npos) return;
    std::string shown;
    addShownText(path, shown);
    error("A file path cannot hold a NUL character: ", shown);
}

int64_t fileReader::bufferCap(int fileno, sortUse sorting, int64_t ramMiB) {
    constexpr int64_t unit = 2072576;
    constexpr int64_t floor = 100 * unit;
    if (fileno == 0 && sorting != sortUse::rereads) return 3145728;
    if (ramMiB <= 2019) return floor;
    if (sorting != sortUse::none) return ramMiB <= 4039 ? floor : (ramMiB / 40) * unit;
    return (ramMiB / 20) * unit;
}

namespace {

// The copy of a pipe that readers alive now read, by the pipe's device and inode. A pipe named
// twice (a join with itself, a subquery compiled on its own thread at the same time, another
// query) gives its bytes once: one reader at a time copies them, the others wait for the copy and
// read it. A reader that is stopped leaves the copy as far as it came, the pipe still open, and
// the next reader carries it on. The copy goes with the last of its readers; a later query reads
// the pipe anew.
struct pipeCopy {
    std::mutex lock;    // held by the reader that copies, and to look at the fields
    int pipe = -1;      // the pipe, open until its end has been copied
    int fd = -1;        // the copy, made before the first byte is read
    bool whole = false; // the copy holds every byte the pipe gave
    std::string broken; // why the copy can never be whole (bytes were read and lost); empty while it can
    ~pipeCopy() {
        if (pipe >= 0) close(pipe);
        if (fd >= 0) close(fd);
    }
};

std::shared_ptr<pipeCopy> copyOf(const termos::fileIdentity& pipe) {
    static std::mutex lock;
    static std::map<termos::fileIdentity, std::weak_ptr<pipeCopy>> copies;
    std::lock_guard<std::mutex> hold(lock);
    std::weak_ptr<pipeCopy>& entry = copies[pipe];
    std::shared_ptr<pipeCopy> copy = entry.lock();
    if (!copy) {
        copy = std::make_shared<pipeCopy>();
        entry = copy;
    }
    std::erase_if(copies, [](const auto& e) { return e.second.expired(); });
    return copy;
}

[[noreturn]] void pipeStopped(const std::string& path) { error("Stopped while waiting for the pipe ", path); }

// Fails the copy for good, with the system's reason for the call that failed last.
[[noreturn]] void breakCopy(pipeCopy& copy, const std::string& path, const char* what) {
    copy.broken = st("Could not read the pipe ", path, ": ", what, termos::reasonOf(errno));
    error(copy.broken);
}

// Copies what the pipe gives, to its end, on from where the copy stands. A failure after a byte
// was read breaks the copy for every reader: the bytes read are gone from the pipe.
void copyPipe(pipeCopy& copy, const std::string& path, termos::stopLatch* stop) {
    if (copy.fd < 0) {
        std::string why;
        copy.fd = termos::unnamedTempFile(why);
        if (copy.fd < 0)
            error("Could not read the pipe ", path, ": no temporary file to hold it in ", termos::tempFolder().string(),
                  ": ", why);
    }
    constexpr size_t chunkBytes = size_t(1) << 20;
    std::unique_ptr<char[]> chunk(new char[chunkBytes]);
    for (;;) {
        size_t got = 0;
        switch (termos::readPipe(copy.pipe, chunk.get(), chunkBytes, got, stop)) {
        case termos::pipeRead::bytes:
            for (size_t done = 0; done < got;) {
                const ssize_t put = write(copy.fd, chunk.get() + done, got - done);
                if (put < 0 && errno != EINTR) breakCopy(copy, path, "its temporary copy could not be written: ");
                if (put > 0) done += size_t(put);
            }
            break;
        case termos::pipeRead::end:
            close(copy.pipe);
            copy.pipe = -1;
            copy.whole = true;
            return;
        case termos::pipeRead::stopped:
            pipeStopped(path);
        case termos::pipeRead::failed:
            breakCopy(copy, path, "");
        }
    }
}

} // namespace

// The descriptor of the file to read. A pipe can be read only once, and a file is read more than
// once (its sample, then its rows, and by position for sorts and joins): its bytes are read from
// a copy, made once (pipeCopy). Nothing waits to open; a named pipe is waited on, for a writer
// and its bytes, while it is copied, until `stop` is raised.
int fileReader::openInput(const std::string& path, termos::stopLatch* stop) {
    termos::inputKind kind{};
    termos::fileIdentity identity;
    std::string why;
    const int fd = termos::openRead(path, kind, identity, why);
    if (fd < 0) error("Could not open file ", path, ": ", why);
    if (kind == termos::inputKind::regular) return fd;
    pipeSource = copyOf(identity);
    auto& copy = *std::static_pointer_cast<pipeCopy>(pipeSource);
    std::unique_lock<std::mutex> hold(copy.lock, std::defer_lock);
    // Another reader may be copying: a stop of its own does not end this wait, this one's does.
    constexpr std::chrono::milliseconds lookAgain{20};
    if (stop == nullptr)
        hold.lock();
    else
        while (!hold.try_lock())
            if (stop->waitFor(lookAgain)) {
                close(fd);
                pipeStopped(path);
            }
    // The copy's reader reads through the descriptor opened first; this one is not needed.
    if (copy.pipe < 0 && !copy.whole && copy.broken.empty())
        copy.pipe = fd;
    else
        close(fd);
    if (!copy.broken.empty()) error(copy.broken);
    if (!copy.whole) copyPipe(copy, path, stop);
    const int mine = dup(copy.fd);
    if (mine < 0) error("Could not read the pipe ", path, ": ", termos::reasonOf(errno));
    return mine;
}

fileReader::fileReader(const std::string& path, int number, sortUse sorting, int64_t cap, termos::stopLatch* stop)
    : filename(path), idName(st("_f", number)), fileno(number) {
    refuseNulPath(path);
    for (unsigned char c : {'\n', '\v', '\f', '\r', ' '}) whitespace[c] = true;
    if (cap <= 0) cap = bufferCap(fileno, sorting, termos::totalram());
    int fd = openInput(path, stop);
    std::string why;
    const int64_t size = termos::sizeOf(fd, why);
    if (size < 0) {
        close(fd);
        error("Could not open file ", path, ": ", why);
    }
    // A byte order mark is no part of the first column's name: reading starts after it.
    int64_t start = 0;
    unsigned char head[3];
    if (size >= 3 && pread(fd, head, 3, 0) == 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF)
        start = 3;
    // A file that fits is held in memory, but read through a buffer of the first file's size:
    // only the fields the query reads are kept of its rows.
    fits = size <= cap;
    br.open(fd, size, std::min({cap, size, fits ? bufferCap(0, sortUse::none, 0) : cap}), start, path);
    nextOffset = start;
}

fileReader::fileReader(int number, std::vector<std::string> names, std::vector<int> columnTypes)
    : idName(st("_f", number)), fileno(number), colnames(std::move(names)), types(std::move(columnTypes)) {}

fileReader::~fileReader() {
    stageRead.stop();
    free(work);
    free(held);
}

void fileReader::growWork() {
    uint32_t cap = workCap * 2 + 1;
    auto* bigger = static_cast<csvEntry*>(realloc(work, cap * sizeof(csvEntry)));
    if (bigger == nullptr) error("Not enough memory to read ", filename);
    work = bigger;
    workCap = cap;
}

inline void fileReader::append(char* start, char* end) {
    if (uint32_t(fieldsFound) == workCap) growWork();
    work[fieldsFound++] = csvEntry{start, end};
}

void fileReader::moveRow(intptr_t by) {
    for (int i = 0; i < fieldsFound; ++i) {
        work[i].start = shifted(work[i].start, by);
        work[i].end = shifted(work[i].end, by);
    }
}

void fileReader::fillEmptyRow() {
    while (workCap < uint32_t(numcols)) growWork();
    for (int i = 0; i < numcols; ++i) work[i] = csvEntry{blank, blank};
    fieldsFound = numcols;
}

void fileReader::raggedRow() const {
    const char* unit = fieldsFound == 1 ? " field" : " fields";
    // A read by position does not know its line number.
    if (br.readByPosition())
        error("The row at byte ", rowOffset, " of ", filename, " has ", fieldsFound, unit,
              ", but the first row has ", numcols);
    error("Line ", rowLine, " of ", filename, " has ", fieldsFound, unit, ", but the first row has ", numcols);
}

void fileReader::lostRow(int64_t position) const {
    error("The row at byte ", position, " of ", filename, " cannot be read again: the file changed while the query ran");
}

void fileReader::unclosedQuote(int64_t line) const {
    if (br.readByPosition()) error("The quoted field in the row at byte ", rowOffset, " of ", filename, " is never closed");
    error("The quoted field opened on line ", line, " of ", filename, " is never closed");
}

namespace {
// A NUL byte is data: only the NUL written where the line's newline stood ends the line.
inline bool endOfLine(const char* p, const char* lineEnd) { return p == lineEnd || *p == '\n' || *p == '\r'; }
} // namespace

// p stands on the opening quote. Returns where the next field begins, or null when the
// row ends with this field. Doubled quotes and backslash-quotes drop one character each;
// the text after a dropped character is closed up lazily, one move per drop, so a field
// without them is never moved.
char* fileReader::quotedField(char* p) {
    const char d = delim;
    const int64_t openLine = br.lineNumber();
    char* start = ++p;
    char* squeeze = start; // bytes from here on still stand `dropped` places right of their place
    int dropped = 0;
    auto drop = [&](char* x) {
        if (dropped != 0) memmove(squeeze - dropped, squeeze, size_t(x - squeeze));
        ++dropped;
        squeeze = x + 1;
    };
    for (;;) {
        p = br.nextQuoteStop(p);
        if (*p != '"') {
            if (p != br.lineEnd()) { // a line break joined into the record earlier
                ++p;
                continue;
            }
            intptr_t by = br.addline();
            if (br.ended()) unclosedQuote(openLine);
            if (by != 0) {
                moveRow(by);
                start = shifted(start, by);
                p = shifted(p, by);
                squeeze = shifted(squeeze, by);
            }
            continue;
        }
        char* after = p + 1;
        const char* lineEnd = br.lineEnd();
        if (p[-1] == '\\') {
            while (*after == ' ') ++after;
            if (*after != d && !endOfLine(after, lineEnd)) {
                drop(p - 1);
                ++p;
                continue;
            }
        } else if (*after == '"') {
            drop(p);
            p += 2;
            continue;
        } else if (*after != d && !endOfLine(after, lineEnd)) {
            while (*after == ' ') ++after;
            if (*after != d && !endOfLine(after, lineEnd)) {
                ++p;
                continue;
            }
        }
        // p closes the field; `after` stands on the delimiter or the end of the line.
        if (dropped != 0) memmove(squeeze - dropped, squeeze, size_t(p - squeeze));
        char* end = p - dropped;
        while (end > start && whitespace[uint8_t(end[-1])]) --end;
        const bool more = *after == d;
        *end = 0;
        append(start, end);
        return more ? after + 1 : nullptr;
    }
}

// Cuts the line at p into fields. False for a blank line in a file of several columns,
// which holds no row.
bool fileReader::splitFields(char* p) {
    // The field stops among the 64 bytes from `base` not yet used: the end of each field is
    // the lowest of them, taken and cleared without a search.
    char* base = p;
    uint64_t stops = br.stopsFrom(p);
    auto restartAt = [&](char* from) {
        base = from;
        stops = br.stopsFrom(from);
    };
    // The row is kept in locals: every NUL written into the buffer could alias the members,
    // and reloading the count after each would chain the fields one after another.
    csvEntry* entries = work;
    uint32_t n = 0, cap = workCap;
    const char* lineEnd = br.lineEnd(); // moves only when a quoted field joins lines
    // A run of blanks is one separator when the blank is the delimiter: counting marks would
    // see several, so such files are cut whole.
    const uint32_t limit = fieldLimit > 0 && delim != ' ' ? uint32_t(fieldLimit) : 0;
    auto add = [&](char* start, char* end) {
        if (n == cap) {
            fieldsFound = int(n);
            growWork();
            entries = work;
            cap = workCap;
        }
        entries[n++] = csvEntry{start, end};
    };
    for (;;) {
        if (n == limit && n != 0) { // p starts a field no one reads: count it and those after it
            int rest = fieldsFrom(p);
            if (rest >= 0) {
                fieldsFound = int(n) + rest;
                return true;
            }
        }
        if (whitespace[uint8_t(*p)]) {
            do ++p;
            while (whitespace[uint8_t(*p)]);
            restartAt(p); // a blank delimiter is whitespace too: drop the stops skipped over
        }
        if (*p == '"') {
            // Most quoted fields hold no quote of their own: the next quote closes them.
            char* q = br.nextQuoteStop(p + 1);
            const char after = q[1];
            if (*q == '"' && q[-1] != '\\' && (after == delim || endOfLine(q + 1, lineEnd))) {
                char* end = q;
                while (end > p + 1 && whitespace[uint8_t(end[-1])]) --end;
                *end = 0;
                add(p + 1, end);
                if (after != delim) break;
                p = q + 2;
                uintptr_t off = uintptr_t(p - base);
                if (off < 64) stops &= ~uint64_t(0) << off; // the delimiters quoted in the text
                else restartAt(p);
                continue;
            }
            fieldsFound = int(n);
            p = quotedField(p);
            n = uint32_t(fieldsFound);
            entries = work;
            cap = workCap;
            lineEnd = br.lineEnd();
            if (p == nullptr) break;
            restartAt(p);
            continue;
        }
        if (p == lineEnd) { // an empty last field, or a blank line
            // Blank lines are no rows, but in a one-column file, where they are empty values
            // (before the first row the count is unknown: such lines are skipped).
            if (n == 0 && numcols != 1) return false;
            add(p, p);
            break;
        }
        while (stops == 0) { // a field running past the 64 bytes; the line's end stops it
            base += 64;
            stops = br.stopsFrom(base);
        }
        char* stop = base + __builtin_ctzll(stops);
        stops &= stops - 1;
        char* end = stop;
        // For an empty field end[-1] is the byte before p; the trim never passes p.
        if (whitespace[uint8_t(end[-1])])
            while (end > p && whitespace[uint8_t(end[-1])]) --end;
        *end = 0;
        add(p, end);
        if (stop == lineEnd) break;
        p = stop + 1;
    }
    fieldsFound = int(n);
    return true;
}

namespace {

// The marked bytes among 64. The build targets processors without a count instruction, where
// the compiler's own count is a library call; this is a few instructions inline.
int marksIn(uint64_t m) {
    m -= (m >> 1) & 0x5555555555555555;
    m = (m & 0x3333333333333333) + ((m >> 2) & 0x3333333333333333);
    m = (m + (m >> 4)) & 0x0f0f0f0f0f0f0f0f;
    return int((m * 0x0101010101010101) >> 56);
}

} // namespace

// The fields from p, where a field begins, to the end of the line, counted by the delimiters
// among them; -1 when a double quote or a line break joined into the record lies there, which
// only cutting the fields reads right.
int fileReader::fieldsFrom(char* p) {
    char* const lineEnd = br.lineEnd();
    if (br.nextQuoteStop(p) != lineEnd) return -1;
    // The line's end is a field stop too: the stops up to it and with it are the fields.
    int count = 0;
    for (char* base = p;; base += 64) {
        uint64_t stops = br.stopsFrom(base);
        uintptr_t left = uintptr_t(lineEnd - base);
        if (left < 64) return count + marksIn(stops & (~uint64_t(0) >> (63 - left)));
        count += marksIn(stops);
    }
}

bool fileReader::scoutFrom(lineScout& scout) const {
    return mode == rowSource::streamed && delim != ' ' && br.startScout(scout);
}

fileReader::scouted fileReader::scoutField(lineScout& scout, int field, const char*& start, const char*& end) const {
    const char* nl = nullptr;
    const char* p = br.scoutLine(scout, nl);
    if (p == nullptr) return scouted::incomplete;
    for (int i = 0; i < field; ++i) {
        p = static_cast<const char*>(memchr(p, delim, size_t(nl - p)));
        if (p == nullptr) return scouted::none;
        ++p;
    }
    const auto* stop = static_cast<const char*>(memchr(p, delim, size_t(nl - p)));
    const char* e = stop != nullptr ? stop : nl;
    while (p < e && whitespace[uint8_t(*p)]) ++p;
    while (e > p && whitespace[uint8_t(e[-1])]) --e;
    if (p < e && *p == '"') return scouted::none;
    start = p;
    end = e;
    return scouted::field;
}

int fileReader::split() {
    // The delimiter may have been set since the last row (by option, before the first one). A
    // tab is white space around fields, unless it separates them.
    br.setDelimiter(delim);
    whitespace[uint8_t('\t')] = delim != '\t';
    for (;;) {
        rowOffset = nextOffset;
        char* p = br.getline();
        if (p == nullptr) return 1;
        rowLine = br.lineNumber();
        fieldsFound = 0;
        if (splitFields(p)) break;
        nextOffset += br.lineLength();
    }
    nextOffset += br.lineLength();
    if (mode == rowSource::streamed) {
        rowPosition = rowOffset;
        rowSpan = nextOffset - rowOffset;
    }
    if (numcols == 0) numcols = fieldsFound;
    if (fieldsFound != numcols) raggedRow();
    return 0;
}

void fileReader::storedRow(int64_t index) {
    assert(mode == rowSource::held && index >= 0 && index < heldCount);
    // Only the fields the query reads are kept; the row keeps its whole count.
    storedRows.get(index, work);
    fieldsFound = numcols;
}

int fileReader::readline() {
    switch (mode) {
    case rowSource::streamed:
        return split();
    case rowSource::holding:
        // The first pass reads the file as a streamed one, holding each row as it goes.
        if (split() != 0) {
            endHolding(heldCount);
            return 1;
        }
        holdRow();
        // The kept fields are read from their held copies, which stay put: a value taken from
        // one may be kept without a copy of its own.
        for (size_t k = 0; k < heldFields.size(); ++k) work[heldFields[k]] = heldCopies[k];
        rowPosition = heldCount - 1;
        rowSpan = 0;
        return 0;
    case rowSource::held:
        if (nextRow >= heldCount) return 1;
        storedRow(nextRow);
        rowPosition = nextRow++;
        rowSpan = 0;
        return 0;
    }
    return 1;
}

int fileReader::readlineat(int64_t position) {
    if (mode == rowSource::holding) holdRest();
    if (position < 0) {
        fillEmptyRow();
        moveTo(position);
        return 0;
    }
    if (mode == rowSource::held) {
        storedRow(position);
        moveTo(position);
        return 0;
    }
    br.reset(position);
    nextOffset = position;
    const int got = split();
    // A position of a row gone (past the end of a file that shrank) is current in name, for the
    // caller to find lost.
    if (got != 0) moveTo(position);
    return got;
}

namespace {

// The read-ahead of a pass that re-reads rows in sorted order. Copying the bytes between two
// rows costs less than a system call up to tens of KiB apart, so rows that close are read in
// one read; the rows of a stretch of ranks take at most stageBudget bytes, each at most
// stageRowCap (the rest of a longer row is read as it is split). Each stretch reads about the
// whole file once when the rows are spread over it, but the next stretch is read on a thread
// while the pass writes the current one's rows: two stretches are held, each of half the
// memory one alone took.
constexpr int64_t stageBudget = int64_t(32) << 20;
constexpr int64_t stageRowCap = 4096;
constexpr int64_t stageSpan = int64_t(4) << 20; // the largest single read
constexpr int64_t stageGap = 32768;

// Sizes an array of the read-ahead for n elements, their values unset. Storage once taken is
// kept for the later stretches, which are of about the same size: a little to spare keeps them
// from growing it (doubling it, as growing a vector does) for a few elements more.
template <class V>
void stageSize(V& v, size_t n) {
    if (v.capacity() < n) {
        V().swap(v);
        v.reserve(n + n / 16);
    }
    v.resize(n);
}

} // namespace

void fileReader::rereadRanked(size_t rank, size_t count) {
    if (rowsUnread) {
        moveTo(rowsSaved.position(rank));
        return;
    }
    // A pass starts at rank 0: rows read ahead for an earlier pass are never taken.
    if (rank == 0) {
        stageRead.drop();
        staged.from = staged.to = 0;
    }
    const int64_t position = rowsSaved.position(rank);
    count = std::min(count, rowsSaved.size());
    if (mode == rowSource::held) {
        // The rows lie at random in the store: their entries and texts are fetched ahead.
        termos::fetchAhead(
            rank, count, [&](size_t r) { prefetchRow(rowsSaved.position(r)); },
            [&](size_t r) { prefetchRowText(rowsSaved.position(r)); });
        rereadAt(position);
        return;
    }
    // A stretch is staged from the first rank the pass reaches outside the one at hand, even one
    // of the empty row: the read-ahead's stretch begins at that rank.
    if (rank < staged.from || rank >= staged.to) {
        // A row whose span was not saved takes the bytes of the longest line seen so far.
        const int64_t rowCap = std::clamp(br.longestLine(), int64_t(1), stageRowCap);
        if (stageRead.take(int64_t(rank))) { // a failed read fails the query here, in the pass's order
            std::swap(staged, ahead);
        } else {
            stageRead.drop();
            stageRows(staged, rank, count, rowCap, br.fileSize());
        }
        readAhead(count, rowCap);
    }
    if (position < 0) {
        rereadAt(position);
        return;
    }
    // A re-reading pass over the rows held, or being held, takes the branch above: a position
    // here is a byte offset.
    assert(mode == rowSource::streamed);
    const auto [at, length] = staged.at[rank - staged.from];
    br.resetWith(position, staged.bytes.data() + at, length);
    nextOffset = position;
    if (split() != 0 || rowPosition != position) lostRow(position);
}

// Reads the stretch after `staged` on a thread, so that the file's bytes are read and copied
// while the pass writes the rows already at hand. Without a thread the stretch is read when the
// pass reaches it.
void fileReader::readAhead(size_t count, int64_t rowCap) {
    if (staged.to >= count) return;
    const size_t from = staged.to;
    stageRead.post(int64_t(from), [this, from, count, rowCap, size = br.fileSize()] {
        stageRows(ahead, from, count, rowCap, size);
    });
}

void fileReader::stageRows(stagedRows& into, size_t rank, size_t count, int64_t rowCap, int64_t fileSize) const {
    // A row takes the bytes it spanned when it was saved, or rowCap when that is not known; at
    // most stageRowCap.
    auto want = [&](size_t r) {
        const int64_t spanned = r < rowsSaved.size() ? rowsSaved.span(r) : 0;
        return spanned != 0 ? std::min(spanned, stageRowCap) : rowCap;
    };
    // The stretch's positions in file order; a position saved at several ranks (as joins save
    // them) keeps them in rank order.
    size_t end = rank, staging = 0;
    for (int64_t budget = stageBudget; end < count && (end == rank || budget >= want(end)); ++end)
        if (rowsSaved.position(end) >= 0) {
            budget -= want(end);
            ++staging;
        }
    auto& order = into.order;
    auto& ranks = into.ranks;
    auto& length = into.length;
    stageSize(order, staging);
    stageSize(ranks, staging);
    stageSize(into.orderScratch, staging);
    stageSize(length, staging);
    for (size_t r = rank, i = 0; r < end; ++r)
        if (rowsSaved.position(r) >= 0) {
            order[i] = uint64_t(rowsSaved.position(r));
            ranks[i++] = uint32_t(r - rank);
        }
    radixSortPairs(order, ranks, into.orderScratch, length);
    auto pos = [&](size_t i) { return int64_t(order[i]); };
    // A row's bytes end where the next row begins (rows never overlap). The rows are laid out
    // in rank order, so that the pass takes them from one stretch of memory in turn; a row
    // saved again takes no room of its own.
    length.resize(order.size());
    stageSize(into.at, end - rank);
    std::fill(into.at.begin(), into.at.end(), fileReader::stagedRows::slot{0, 0});
    int64_t next = fileSize;
    for (size_t i = order.size(); i-- > 0;) {
        const int64_t p = pos(i);
        if (i + 1 < order.size() && pos(i + 1) != p) next = pos(i + 1);
        length[i] = uint32_t(std::max(std::min(next - p, want(rank + ranks[i])), int64_t(0)));
        into.at[ranks[i]].length = i > 0 && pos(i - 1) == p ? 0 : length[i];
    }
    size_t total = 0;
    for (auto& [offset, room] : into.at) {
        offset = uint32_t(total);
        total += room;
    }
    into.from = rank;
    into.to = end;
    stageSize(into.bytes, total);
    for (size_t i = 0; i < order.size();) {
        const int64_t start = pos(i);
        int64_t stop = start + length[i];
        size_t j = i + 1;
        for (; j < order.size(); ++j) {
            const int64_t p = pos(j);
            if (p - stop > stageGap || p + length[j] - start > stageSpan) break;
            stop = std::max(stop, p + length[j]);
        }
        // Fewer bytes than asked when the file has shrunk: the rows past them are read (and
        // found lost) as they are split.
        if (into.span.size() < size_t(stop - start)) stageSize(into.span, size_t(stop - start));
        const int64_t got = readFully(br.descriptor(), into.span.data(), stop - start, start);
        if (got < 0) error("Could not read file ", filename);
        for (size_t k = i; k < j; ++k) {
            const int64_t p = pos(k);
            auto& slot = into.at[ranks[k]];
            if (k > 0 && p == pos(k - 1)) {
                slot = into.at[ranks[k - 1]]; // the same row again, as joins save it
                continue;
            }
            slot.length = uint32_t(std::clamp(got - (p - start), int64_t(0), int64_t(length[k])));
            memcpy(into.bytes.data() + slot.offset, into.span.data() + (p - start), slot.length);
        }
        i = j;
    }
}

void fileReader::inferTypes() {
    assert(mode == rowSource::streamed);
    if (readline() != 0) error("Error reading first line from ", filename);
    if (guessHeader)
        for (int i = 0; i < fieldsFound; ++i)
            if (isInt(work[i].start) || isFloat(work[i].start)) {
                noheader = true;
                break;
            }
    int64_t firstOffset = rowOffset;
    int64_t firstLine = rowLine;
    colnames.clear();
    types.assign(size_t(numcols), 0);
    for (int i = 0; i < numcols; ++i)
        colnames.push_back(noheader ? st("col", i + 1) : std::string(work[i].start, work[i].end));
    if (!noheader) {
        if (readline() != 0) error("Error reading first line of data from ", filename);
        firstOffset = rowOffset;
        firstLine = rowLine;
    }
    auto widen = [this] {
        for (int i = 0; i < numcols; ++i) {
            const csvEntry& e = work[i];
            // The classifiers read a field up to its first NUL: a field that holds one is text.
            bool nul = memchr(e.start, 0, size_t(e.end - e.start)) != nullptr;
            types[size_t(i)] = nul ? int(T_STRING) : getNarrowestType(e.start, types[size_t(i)]);
        }
    };
    int64_t n = 0;
    do widen();
    while (++n < sampleRows && readline() == 0);
    for (int& t : types)
        if (t == T_NULL) t = T_STRING; // only empty or null-marker texts in the sample
    nextOffset = firstOffset;
    br.rewind(firstOffset, firstLine);
}

void fileReader::holdRows() {
    std::vector<int> kept;
    if (fieldLimit == 0) {
        kept.resize(size_t(numcols));
        std::iota(kept.begin(), kept.end(), 0);
    } else {
        for (int i : fieldsRead)
            if (i < numcols) kept.push_back(i);
    }
    // Every row is split once, here; later scans and re-reads only look its fields up.
    if (startHolding(std::move(kept))) holdRest();
}

void fileReader::holdWhileReading(std::vector<int> kept) {
    if (fieldLimit == 0) {
        kept.resize(size_t(numcols));
        std::iota(kept.begin(), kept.end(), 0);
    }
    std::erase_if(kept, [&](int i) { return i >= numcols; });
    startHolding(std::move(kept));
}

bool fileReader::startHolding(std::vector<int> kept) {
    if (!fits || mode != rowSource::streamed) return false;
    // The texts of a row's kept fields are copied in runs of neighbouring fields, each from the
    // first one's start to the NUL after the last one's end: at most the row's bytes in the
    // file, and one more for a last line without its line end.
    heldRoom = br.fileSize() - nextOffset + 64;
    held = static_cast<char*>(malloc(size_t(heldRoom)));
    if (held == nullptr) error("Not enough memory to read ", filename);
    termos::preferLargePages(held, size_t(heldRoom));
    heldEnd = held;
    storedRows.reset(held, kept);
    rowsSaved.numberRows();
    heldFields = std::move(kept);
    heldCopies.assign(heldFields.size(), csvEntry{});
    heldCount = 0;
    mode = rowSource::holding;
    return true;
}

void fileReader::holdRow() {
    assert(mode == rowSource::holding);
    const std::vector<int>& kept = heldFields;
    char* start = heldEnd;
    for (size_t k = 0; k < kept.size();) {
        size_t last = k;
        while (last + 1 < kept.size() && kept[last + 1] == kept[last] + 1) ++last;
        const char* from = work[kept[k]].start;
        const auto bytes = size_t(work[kept[last]].end + 1 - from);
        if (int64_t(bytes) > held + heldRoom - heldEnd) error("Not enough memory to read ", filename);
        memcpy(heldEnd, from, bytes);
        for (; k <= last; ++k)
            heldCopies[k] = csvEntry{heldEnd + (work[kept[k]].start - from), heldEnd + (work[kept[k]].end - from)};
        heldEnd += bytes;
    }
    storedRows.add(start, heldCopies.data());
    ++heldCount;
}

void fileReader::endHolding(int64_t cursor) {
    mode = rowSource::held;
    nextRow = cursor;
    // The fields not kept stay empty texts: the query never reads them.
    fillEmptyRow();
}

void fileReader::holdRest() {
    const int64_t read = heldCount;
    while (split() == 0) holdRow();
    endHolding(read);
}

int fileReader::getColIdx(const std::string& name) const {
    if (noheader) return -1;
    for (size_t i = 0; i < colnames.size(); ++i)
        if (colnames[i] == name) return int(i);
    return -1;
}
