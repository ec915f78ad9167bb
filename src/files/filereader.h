// One open input file of a query: its buffer, options, column names and types, and the
// rows it hands out, split in place, either streamed from the file or held in memory.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "files/bufreader.h"
#include "files/pendingread.h"
#include "files/rowstore.h"
#include "files/savedrows.h"
#include "platform/pages.h"
#include "platform/pipes.h"
#include "platform/worker.h"

// Fails on a path holding a NUL byte: the system would take only the part before it, and a
// different file would be opened.
void refuseNulPath(const std::string& path);

// What a query's `order by` asks of the files it reads, which bounds what they may hold.
enum class sortUse {
    none,    // no sort
    keys,    // the keys of sorted groups, or of rows under a row limit, take room of their own
    rereads, // every row saved is read back in rank order: held in memory, the first file's
             // rows are read back from there instead of from the file at random
};

// A reader hands out its rows in one of three ways, in this order over its life (it may stay in
// the first, or skip the second):
enum class rowSource : uint8_t {
    streamed, // split from the file as they are read; a row's position is its byte offset
    holding,  // split from the file by the first pass, each copied into memory as it comes; a
              // row's position is its number among the rows held
    held,     // served from the rows held in memory, each split once; a row's position is its number
};

class fileReader {
public:
    // Opens the file as file `number` of its query and sizes its buffer; no row is read yet.
    // `cap` bounds the buffer (0: chosen from the file number, how the query sorts, and the
    // memory size). A pipe is copied whole first, waiting for its writer and its bytes until
    // `stop` (none when null) is raised, which fails the query.
    fileReader(const std::string& path, int number = 0, sortUse sorting = sortUse::none, int64_t cap = 0,
               termos::stopLatch* stop = nullptr);
    // A reader over no file, file `number` of its query, whose columns are named and typed by the
    // caller: for tests of the layers above, which need a file's columns and no rows.
    fileReader(int number, std::vector<std::string> names, std::vector<int> columnTypes);
    ~fileReader();
    fileReader(const fileReader&) = delete;
    fileReader& operator=(const fileReader&) = delete;

    // The file and its columns. ------------------------------------------------------------------
    // The path as opened.
    const std::string& path() const { return filename; }
    // The number of the file in its query: 0 for the first file it opens, then 1, 2, ...
    int number() const { return fileno; }
    // "_f" followed by the file number: the name the query knows the file by.
    const std::string& id() const { return idName; }
    // The first row is data, and the columns are named col1, col2, ...
    bool headerless() const { return noheader; }
    // Fields in the first row read; 0 before.
    int columnCount() const { return numcols; }
    // One name per column; one data type code per column.
    const std::vector<std::string>& columnNames() const { return colnames; }
    const std::vector<int>& columnTypes() const { return types; }

    // How the file is read, set by the opener before inferTypes: the delimiter (a comma unless an
    // option says a blank, a vertical bar or a tab); whether the first row is data; whether to
    // decide that from the first row instead (the header question, settled by inferTypes).
    void setDelimiter(char c) { delim = c; }
    void setHeaderless(bool none) { noheader = none; }
    void setGuessHeader(bool guess) { guessHeader = guess; }
    // The fields the query reads, ascending and each once, before holdRows or holdWhileReading:
    // rows are cut only up to the last of them (the first field alone when none is read), the
    // later ones only counted for the check of the field count, and rows held keep only them.
    // Without it every field is cut and kept.
    void limitFields(std::vector<int> read) {
        fieldLimit = read.empty() ? 1 : read.back() + 1;
        fieldsRead = std::move(read);
    }

    // The current row: its fields, valid until the next read, and how many were found.
    const csvEntry* row() const { return work; }
    int fieldCount() const { return fieldsFound; }

    // Reads the header and a sample, names the columns and settles their types, and leaves
    // the reader before the first data row.
    void inferTypes();
    // Once the fields read are settled (limitFields), after inferTypes: a file that fits is read
    // whole, each row split once, and its rows are served from memory from then on (held). A row
    // whose field count differs from the first row's fails the query here.
    void holdRows();
    // holdRows for a file read once from start to end before any other read (a joined file, whose
    // keys are saved first): its rows are held as that pass reads them (holding), each split once,
    // and only the fields numbered in `kept` (ascending) are kept; the pass reads every field. A
    // read by position before the pass ends holds the rest first.
    void holdWhileReading(std::vector<int> kept);
    // A joined file whose traversed rows the query never reads: a traversal, and the pass of a
    // sort, move to a row with moveTo instead of reading it.
    void leaveRowsUnread() { rowsUnread = true; }
    bool leavesRowsUnread() const { return rowsUnread; }

    // 0 with the next row current; nonzero at the end of the data. A row whose field count
    // differs from the first row's fails the query.
    int readline();
    // As readline, for the row at a position readline reported; a negative position gives
    // the empty row.
    int readlineat(int64_t position);
    // readlineat for a position saved earlier in the same query, where the row must still be:
    // a file that changed while the query ran fails it, naming the file. A row read back from
    // elsewhere (a blank line now stands at the position) is as lost as one past the end.
    void rereadAt(int64_t position) {
        if (readlineat(position) != 0 || rowPosition != position) lostRow(position);
    }
    // The row at `position` (a negative one: the empty row) is current in name only, its fields
    // not read: for a query that reads none of them once joined. Its span is not known.
    void moveTo(int64_t position) {
        rowPosition = position;
        rowSpan = 0;
    }
    // rereadAt(saved().position(rank)) in the pass that re-reads the first `count` saved rows in
    // their order: the rows of a stretch of ranks are read ahead together, in file order, so
    // that the pass does not read the file once per row.
    void rereadRanked(size_t rank, size_t count);
    // The current row's position, as readlineat takes it back: -1 for the empty row; else its
    // byte offset in the file or, once rows are held or being held, its number among them.
    int64_t position() const { return rowPosition; }
    // The line of the file on which the current row begins (rows split from the file only).
    int64_t lineOfRow() const { return rowLine; }
    // Saves the current row's position for re-reading, with the bytes the row spans, which the
    // read-ahead of rereadRanked stages.
    void savePosition() {
        // Once rows are held, or being held, a position is a row number.
        assert(mode == rowSource::streamed || rowPosition < heldCount);
        rowsSaved.add(rowPosition, rowSpan);
    }
    // The rows saved, which the sort puts in the order of its ranks and the pass of rereadRanked
    // reads back in that order.
    savedRows& saved() { return rowsSaved; }
    const savedRows& saved() const { return rowsSaved; }

    // How the rows are handed out now.
    rowSource source() const { return mode; }
    // Rows held in memory so far (none while streamed).
    int64_t heldRows() const { return mode == rowSource::streamed ? 0 : heldCount; }
    // The memory where the texts of the rows held, or being held, stay in place and unchanged for
    // as long as the reader lives (a value that points there may be kept without a copy), from
    // heldFrom up to heldLimit: empty while streamed.
    const char* heldFrom() const { return mode == rowSource::streamed ? nullptr : held; }
    const char* heldLimit() const { return mode == rowSource::streamed ? nullptr : held + heldRoom; }
    // The text at p lies in the rows held, or being held: see heldFrom.
    bool keepsText(const char* p) const { return mode != rowSource::streamed && p >= held && p < heldEnd; }
    // How far the pass of readline has come, and how far it goes: bytes of the file while
    // streamed, rows once held.
    int64_t passDone() const { return mode == rowSource::held ? nextRow : nextOffset; }
    int64_t passLength() const { return mode == rowSource::held ? heldCount : br.fileSize(); }
    // Start fetching into the caches what reading the held row at `position` will read: the
    // row's entry, then (once the entry has come) its texts. Nothing for the empty row.
    void prefetchRow(int64_t position) const {
        if (position >= 0) storedRows.prefetch(position);
    }
    void prefetchRowText(int64_t position) const {
        if (position >= 0) storedRows.prefetchText(position);
    }
    // A look at the lines after the current row, for work prepared ahead of the rows (fetches
    // into the caches) without reading them: each line's field `field`, found and trimmed as the
    // splitter finds and trims an unquoted field, from the bytes already in the buffer. Nothing it
    // gives may decide anything: a line the splitter reads otherwise (a quoted field before the
    // field, a line inside a quoted field or of a record of several lines) gives a wrong field.
    // scoutFrom starts a scout, or keeps it going: false when there is nothing to look at (rows
    // not streamed, no current line, the last one, blanks as the delimiter, which runs of blanks
    // are). A scout behind the current row, or in data moved or read over since, starts again
    // after the current row.
    bool scoutFrom(lineScout& scout) const;
    enum class scouted : uint8_t {
        incomplete, // the line at the scout does not lie whole in the buffer yet: the scout stays
        none,       // the line has no such field, or a quoted one there
        field,      // the field is from start to end
    };
    // The field `field` of the line at the scout, which moves on to the next line.
    scouted scoutField(lineScout& scout, int field, const char*& start, const char*& end) const;

    // Index of the column whose header name equals `name` exactly; -1 when none, or when
    // the file has no header.
    int getColIdx(const std::string& name) const;

    // The largest buffer for a file: small for the first file, which is read once from start
    // to end unless a sort reads all its rows back; a share of the memory for the others, which
    // are then held whole when they fit, a smaller share when the sort needs room too.
    static int64_t bufferCap(int fileno, sortUse sorting, int64_t ramMiB);

    // Data rows whose texts settle the column types.
    static constexpr int64_t sampleRows = 10000;

private:
    // What the tests look at inside the reader, which no other layer reads (test/unit/readerprobe.h).
    friend struct readerProbe;

    template <class T>
    using bigVector = savedRows::bigVector<T>;

    // The rows read ahead for rereadRanked: ranks staged.from to staged.to - 1. The vectors keep
    // their storage from one stretch to the next, so that their pages are taken in only once.
    struct stagedRows {
        size_t from = 0, to = 0;
        bigVector<char> bytes;                   // the rows' bytes, each a row once
        struct slot {
            uint32_t offset; // where the row's bytes begin in `bytes`
            uint32_t length; // how many there are: at most the row
        };
        bigVector<slot> at;                      // by rank - from
        bigVector<char> span;                    // one read of the file covering rows near each other
        bigVector<uint64_t> order, orderScratch; // the stretch's positions, put in file order
        bigVector<uint32_t> ranks;               // by file order: the rank - from of each position
        bigVector<uint32_t> length;              // by file order: the bytes to read for each row; the ranks' scratch before
    };

    int openInput(const std::string& path, termos::stopLatch* stop);
    int split();
    void stageRows(stagedRows& into, size_t rank, size_t count, int64_t rowCap, int64_t fileSize) const;
    void readAhead(size_t count, int64_t rowCap);
    void storedRow(int64_t index);
    bool splitFields(char* p);
    int fieldsFrom(char* p);
    char* quotedField(char* p);
    void append(char* start, char* end);
    void growWork();
    void moveRow(intptr_t by);
    void fillEmptyRow();
    bool startHolding(std::vector<int> kept);
    void holdRow();
    void endHolding(int64_t cursor);
    void holdRest();
    [[noreturn]] void raggedRow() const;
    [[noreturn]] void lostRow(int64_t position) const;
    [[noreturn]] void unclosedQuote(int64_t line) const;

    static char blank[1]; // the one empty text every field of the empty row points at

    // The file and its columns, each beside the call that reads or sets it. The options are
    // settled before the query runs, the columns by inferTypes.
    std::string filename;             // path()
    std::shared_ptr<void> pipeSource; // a pipe: the copy of its bytes that `br` reads, shared by its readers
    std::string idName;               // id()
    int fileno = 0;                   // number()
    bool noheader = false;            // headerless()
    bool guessHeader = true;          // setGuessHeader()
    char delim = ',';                 // setDelimiter()
    int numcols = 0;                  // columnCount()
    std::vector<std::string> colnames; // columnNames()
    std::vector<int> types;           // columnTypes()
    // Fields a row is cut into, from the first: the query reads no later one. 0 cuts every field.
    int fieldLimit = 0;
    // With a fieldLimit, the fields the query reads, ascending: the only ones rows held keep.
    std::vector<int> fieldsRead;

    bufreader br;                    // the buffer over the open file
    bool whitespace[256] = {};       // bytes skipped around unquoted fields
    uint32_t workCap = 0;            // entries allocated in the work array
    // The row the splitter fills (malloc'd); once held, the row last fetched: the current row
    // after each read.
    csvEntry* work = nullptr;
    int fieldsFound = 0;             // fields in the current row

    rowSource mode = rowSource::streamed;
    bool fits = false;               // the file is small enough to be held in memory: holdRows and holdWhileReading hold it
    bool rowsUnread = false;         // see leaveRowsUnread()
    int64_t rowPosition = 0;         // the current row's position: see position()
    int64_t rowSpan = 0;             // the bytes of the file the current row spans; 0 when not known
    int64_t rowOffset = 0;           // the byte offset in the file of the row split last
    int64_t nextOffset = 0;          // the byte offset in the file where the next row to split begins
    int64_t rowLine = 0;             // the line on which the row split last begins

    // The rows held in memory (holding and held).
    rowStore storedRows;             // every row held, where its fields lie in `held`
    char* held = nullptr;            // the texts of the fields kept of every row (malloc'd)
    char* heldEnd = nullptr;         // one past the last of them: where the next row's texts go
    int64_t heldRoom = 0;            // bytes at `held`: held + heldRoom is heldLimit()
    int64_t heldCount = 0;           // rows held so far
    int64_t nextRow = 0;             // held: the number of the row readline hands out next
    std::vector<int> heldFields;     // holding: the fields kept, ascending
    std::vector<csvEntry> heldCopies; // holding: where the current row's kept fields went

    savedRows rowsSaved;             // see saved()
    stagedRows staged;               // the stretch the pass takes its rows from
    // The next stretch, read by `stageRead` while the pass writes the rows of `staged`. The read
    // reads only the rows saved, the descriptor and the file's name, none of which change
    // during a pass, and is handed the file's size as it stood when it was started.
    stagedRows ahead;
    pendingRead stageRead;           // stages `ahead` from its first rank; its failure waits until the pass reaches it
};
