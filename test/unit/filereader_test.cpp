#include "files/filereader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "front/lists.h"
#include "query/query.h"
#include "readerprobe.h"
#include "tempfiles.h"

namespace {
std::vector<std::string> current(const fileReader& f) {
    std::vector<std::string> fields;
    for (int i = 0; i < f.columnCount(); ++i) fields.emplace_back(f.row()[i].start, f.row()[i].end);
    return fields;
}

std::string openError(const std::string& path) {
    try {
        fileReader f(path);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "(opened)";
}

std::string inferError(const std::string& path) {
    try {
        fileReader f(path);
        f.inferTypes();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "(no error)";
}

// A file of `n` rows: an int column, then a column of words except for row `wordAt`.
std::string intColumn(int n, int wordAt) {
    std::string text = "n,v\n";
    for (int i = 1; i <= n; ++i) text += std::to_string(i) + "," + (i == wordAt ? "word" : std::to_string(i * 7)) + "\n";
    return text;
}

constexpr int64_t unit = 2072576;
} // namespace

TEST(fileReader, BufferCapFollowsFileNumberSortingAndMemory) {
    struct row {
        int fileno;
        sortUse sorting;
        int64_t ram, cap;
    };
    constexpr sortUse none = sortUse::none, keys = sortUse::keys, rereads = sortUse::rereads;
    const row cases[] = {
        {0, none, 64000, 3145728}, {0, keys, 100, 3145728},
        {1, none, 16000, 800 * unit}, {1, keys, 16000, 400 * unit}, {1, rereads, 16000, 400 * unit},
        {1, none, 2019, 100 * unit}, {2, none, 2020, 101 * unit},
        {1, keys, 4039, 100 * unit}, {1, keys, 4040, 101 * unit},
        // The first file of a sort that reads every row back may be held like a later one.
        {0, rereads, 16000, 400 * unit}, {0, rereads, 100, 100 * unit}, {0, rereads, 4040, 101 * unit},
    };
    for (const row& c : cases)
        EXPECT_EQ(fileReader::bufferCap(c.fileno, c.sorting, c.ram), c.cap)
            << c.fileno << " " << int(c.sorting) << " " << c.ram;
}

// What is neither a regular file nor a pipe is refused for what it is; what is missing or
// locked cannot be opened, for the system's reason.
TEST(fileReader, OnlyRegularFilesAndPipesOpen) {
    tempDir dir;
    std::filesystem::create_directory(dir.path / "folder.csv");
    const std::string socketPath = (dir.path / "socket.csv").string();
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    socketPath.copy(address.sun_path, socketPath.size());
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const std::string locked = dir.write("locked.csv", "a\n1\n");
    chmod(locked.c_str(), 0);
    const std::string notReadable = ": only a regular file or a pipe can be read";
    struct row {
        std::string path, after; // the message is "Could not open file " + path + after
    };
    std::vector<row> cases = {
        {(dir.path / "folder.csv").string(), notReadable},
        {"/dev/null", notReadable},
        {socketPath, notReadable},
        {(dir.path / "missing.csv").string(), ": no such file or directory"},
    };
    if (geteuid() != 0) cases.push_back({locked, ": permission denied"}); // root reads any file
    for (const row& c : cases) EXPECT_EQ(openError(c.path), "Could not open file " + c.path + c.after);
    close(listener);
}

// Every row of a reader, from its first data row, each row's fields joined by "|".
std::vector<std::string> allRows(fileReader& f) {
    std::vector<std::string> rows;
    while (f.readline() == 0) {
        std::string row;
        for (const std::string& field : current(f)) row += (row.empty() ? "" : "|") + field;
        rows.push_back(row);
    }
    return rows;
}

namespace {

// A pipe that gives `text` and ends, named as a query names one: a named pipe in a folder of its
// own, whose writer comes once a reader has opened it (and gives up after ten seconds without
// one); or standard input fed by a pipe, as /dev/stdin (its text must fit the pipe's buffer).
class pipeSource {
public:
    enum kind { named, standardInput };

    pipeSource(kind k, const std::string& text) {
        if (k == standardInput) {
            int ends[2];
            if (pipe(ends) != 0 || write(ends[1], text.data(), text.size()) != ssize_t(text.size()))
                throw std::runtime_error("no pipe for standard input");
            close(ends[1]);
            savedInput = dup(0);
            dup2(ends[0], 0);
            close(ends[0]);
            path = "/dev/stdin";
            return;
        }
        path = (dir.path / "pipe.csv").string();
        if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("no named pipe");
        writer = std::thread([this, text] {
            int fd = -1;
            for (int tries = 0; fd < 0 && tries < 1000; ++tries) {
                fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); // fails while no reader has it open
                if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (fd < 0) return;
            fcntl(fd, F_SETFL, 0);
            for (size_t done = 0; done < text.size();) {
                const ssize_t put = write(fd, text.data() + done, text.size() - done);
                if (put <= 0) break;
                done += size_t(put);
            }
            close(fd);
        });
    }
    ~pipeSource() {
        if (writer.joinable()) writer.join();
        if (savedInput >= 0) {
            dup2(savedInput, 0);
            close(savedInput);
        }
    }
    pipeSource(const pipeSource&) = delete;
    pipeSource& operator=(const pipeSource&) = delete;

    std::string path;

private:
    tempDir dir;
    std::thread writer;
    int savedInput = -1;
};

} // namespace

// A pipe, named or standard input fed by one, reads as the file it carries would: every row, or
// the message of such a file (never that of a file that cannot be opened).
TEST(fileReader, APipeReadsAsTheFileItCarries) {
    struct row {
        pipeSource::kind kind;
        std::string text;
        std::vector<std::string> rows;
        std::string failure; // the message begins so, the path follows
    };
    using enum pipeSource::kind;
    const row cases[] = {
        {named, "a,b\n1,x\n2,y\n", {"1|x", "2|y"}, ""},
        {standardInput, "a,b\r\n1,x\r\n2,y", {"1|x", "2|y"}, ""},
        {named, "", {}, "Error reading first line from "},
        {standardInput, "", {}, "Error reading first line from "},
        {named, "a,b\n", {}, "Error reading first line of data from "},
        {standardInput, "a,b\n", {}, "Error reading first line of data from "},
    };
    for (const row& c : cases) {
        pipeSource source(c.kind, c.text);
        const std::string what = source.path + " holding " + testing::PrintToString(c.text);
        try {
            fileReader f(source.path);
            f.inferTypes();
            EXPECT_EQ(c.failure, "") << what;
            EXPECT_EQ(allRows(f), c.rows) << what;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(e.what(), c.failure + source.path) << what;
        }
    }
}

// A pipe is read once: its rows come from a copy, read by position like a file's. The writer
// comes after the reader has opened a named pipe, and writes more than the buffer of the first
// file holds.
TEST(fileReader, APipeIsReadWhole) {
    tempDir dir;
    const std::string path = (dir.path / "pipe.csv").string();
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    const std::string text = intColumn(300000, 250000);
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::ofstream(path) << text;
    });
    fileReader f(path);
    writer.join();
    EXPECT_EQ(readerProbe::buffer(f).fileSize(), int64_t(text.size()));
    f.inferTypes();
    EXPECT_EQ(f.columnTypes(), (std::vector<int>{T_INT, T_INT})); // the word comes after the sample
    int64_t rows = 0, wordAt = -1;
    while (f.readline() == 0) {
        ++rows;
        if (current(f)[1] == "word") wordAt = f.position();
    }
    EXPECT_EQ(rows, 300000);
    EXPECT_EQ(current(f), (std::vector<std::string>{"300000", "2100000"}));
    ASSERT_EQ(f.readlineat(wordAt), 0);
    EXPECT_EQ(current(f), (std::vector<std::string>{"250000", "word"}));
}

// Standard input fed by a pipe reads as one, under the name of its descriptor; a second reader of
// the same pipe while the first lives reads the same copy (a query naming it twice), and a pipe
// whose writer is gone gives what it holds.
TEST(fileReader, APipeNamedTwiceGivesItsRowsToBoth) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const std::string text = "a,b\n1,x\n2,y\n";
    ASSERT_EQ(write(ends[1], text.data(), text.size()), ssize_t(text.size()));
    close(ends[1]);
    const std::string path = "/proc/self/fd/" + std::to_string(ends[0]);
    {
        fileReader first(path), second(path);
        first.inferTypes();
        second.inferTypes();
        EXPECT_EQ(allRows(first), (std::vector<std::string>{"1|x", "2|y"}));
        EXPECT_EQ(allRows(second), (std::vector<std::string>{"1|x", "2|y"}));
    }
    // Once no reader holds the copy, the pipe is read anew: it has nothing more to give.
    EXPECT_EQ(inferError(path), "Error reading first line from " + path);
    close(ends[0]);
}

// Readers of one named pipe opened at once on threads of their own (subqueries compile so) read
// one copy: the first to come copies the pipe, the others wait for it, and each gets every row,
// reading at its own pace.
TEST(fileReader, ReadersOfOnePipeOnThreadsShareItsCopy) {
    const std::string text = intColumn(20000, 0);
    pipeSource source(pipeSource::named, text);
    constexpr int readers = 3;
    std::latch allOpen(readers);
    std::vector<int64_t> rows(readers, -1), sizes(readers, -1);
    std::vector<std::string> failures(readers);
    std::vector<std::thread> threads;
    for (int i = 0; i < readers; ++i)
        threads.emplace_back([&, i] {
            bool arrived = false;
            try {
                fileReader f(source.path);
                allOpen.arrive_and_wait(); // each copy alive while the others open
                arrived = true;
                sizes[size_t(i)] = readerProbe::buffer(f).fileSize();
                f.inferTypes();
                rows[size_t(i)] = int64_t(allRows(f).size());
            } catch (const std::exception& e) {
                failures[size_t(i)] = e.what();
                if (!arrived) allOpen.count_down();
            }
        });
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < readers; ++i) {
        EXPECT_EQ(failures[size_t(i)], "") << i;
        EXPECT_EQ(sizes[size_t(i)], int64_t(text.size())) << i;
        EXPECT_EQ(rows[size_t(i)], 20000) << i;
    }
}

namespace {

// A writer of the named pipe at `path`, opened once a reader has it open (ten seconds at most;
// -1 when none came). Writes block from then on.
int writerOf(const std::string& path) {
    for (int tries = 0; tries < 1000; ++tries) {
        const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            fcntl(fd, F_SETFL, 0);
            return fd;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

void writeAll(int fd, const std::string& text) {
    for (size_t done = 0; done < text.size();) {
        const ssize_t put = write(fd, text.data() + done, text.size() - done);
        if (put <= 0) throw std::runtime_error("the pipe took no more");
        done += size_t(put);
    }
}

// A reader of `path` opened on a thread of its own, heeding `stop`: its data rows, or its failure.
std::future<std::string> readOnThread(const std::string& path, termos::stopLatch& stop) {
    return std::async(std::launch::async, [path, &stop] {
        try {
            fileReader f(path, 0, sortUse::none, 0, &stop);
            f.inferTypes();
            return std::to_string(allRows(f).size()) + " rows";
        } catch (const std::invalid_argument& e) {
            return std::string(e.what());
        }
    });
}

constexpr auto settles = std::chrono::milliseconds(200); // long enough for a reader to be waiting
constexpr auto promptly = std::chrono::seconds(10);      // a stopped wait ends far sooner

} // namespace

// A stop ends a wait on a named pipe at once: for its first writer, for the bytes of a writer that
// has it open and writes nothing, and a wait that begins after the stop.
TEST(fileReader, AStopEndsAWaitOnAPipe) {
    enum class before { noWriter, silentWriter, raisedFirst };
    for (before c : {before::noWriter, before::silentWriter, before::raisedFirst}) {
        tempDir dir;
        const std::string path = (dir.path / "pipe.csv").string();
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        termos::stopLatch stop;
        if (c == before::raisedFirst) stop.raise();
        std::future<std::string> read = readOnThread(path, stop);
        const int writer = c == before::silentWriter ? writerOf(path) : -1;
        if (c != before::raisedFirst) {
            EXPECT_EQ(read.wait_for(settles), std::future_status::timeout) << int(c);
            stop.raise();
        }
        ASSERT_EQ(read.wait_for(promptly), std::future_status::ready) << int(c);
        EXPECT_EQ(read.get(), "Stopped while waiting for the pipe " + path) << int(c);
        if (writer >= 0) close(writer);
    }
}

// One reader copies a pipe while others wait for its copy: a waiting reader's stop ends that
// reader alone, and the copying reader's stop leaves the copy, as far as it came, to the next
// reader, which carries it on to the pipe's end: every row, those read before the stop too.
TEST(fileReader, AStoppedCopyIsCarriedOnByTheNextReader) {
    tempDir dir;
    const std::string path = (dir.path / "pipe.csv").string();
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    termos::stopLatch first, next, waiting;
    std::future<std::string> copying = readOnThread(path, first);
    const int writer = writerOf(path);
    ASSERT_GE(writer, 0);
    const std::string text = intColumn(3000, 0);
    const size_t half = text.find('\n', text.size() / 2) + 1;
    writeAll(writer, text.substr(0, half));
    std::future<std::string> carrying = readOnThread(path, next);
    std::future<std::string> leaving = readOnThread(path, waiting);
    std::this_thread::sleep_for(settles);
    waiting.raise();
    ASSERT_EQ(leaving.wait_for(promptly), std::future_status::ready);
    EXPECT_EQ(leaving.get(), "Stopped while waiting for the pipe " + path);
    first.raise();
    ASSERT_EQ(copying.wait_for(promptly), std::future_status::ready);
    EXPECT_EQ(copying.get(), "Stopped while waiting for the pipe " + path);
    EXPECT_EQ(carrying.wait_for(settles), std::future_status::timeout) << "the rest is still to come";
    writeAll(writer, text.substr(half));
    close(writer);
    EXPECT_EQ(carrying.get(), "3000 rows");
}

// A pipe ends when its last writer goes: a second writer that opened it before the first went
// keeps it going, and its rows follow the first one's.
TEST(fileReader, APipeEndsWithItsLastWriter) {
    tempDir dir;
    const std::string path = (dir.path / "pipe.csv").string();
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    termos::stopLatch stop;
    std::future<std::string> read = readOnThread(path, stop);
    const int one = writerOf(path), two = writerOf(path);
    ASSERT_GE(one, 0);
    ASSERT_GE(two, 0);
    writeAll(one, "a,b\n1,x\n");
    close(one);
    EXPECT_EQ(read.wait_for(settles), std::future_status::timeout) << "a writer still has it open";
    writeAll(two, "2,y\n");
    close(two);
    EXPECT_EQ(read.get(), "2 rows");
}

// The copy of a pipe that cannot be made names the temporary folder and the system's reason.
TEST(fileReader, ACopyWithoutATemporaryFileSaysWhereAndWhy) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_EQ(write(ends[1], "a\n1\n", 4), 4);
    close(ends[1]);
    const std::string path = "/proc/self/fd/" + std::to_string(ends[0]);
    tempDir dir;
    const std::string missing = (dir.path / "gone").string();
    const char* saved = std::getenv("TMPDIR");
    const std::string savedValue = saved != nullptr ? saved : "";
    setenv("TMPDIR", missing.c_str(), 1);
    const std::string failure = openError(path);
    if (saved != nullptr)
        setenv("TMPDIR", savedValue.c_str(), 1);
    else
        unsetenv("TMPDIR");
    close(ends[0]);
    EXPECT_EQ(failure, "Could not read the pipe " + path + ": no temporary file to hold it in " + missing +
                           ": no such file or directory");
}

TEST(fileReader, FirstFileKeepsASmallBuffer) {
    tempDir dir;
    std::string path = dir.write("t.csv", intColumn(10, 0));
    querySpecs q;
    fileReader first(path, q.numfiles, sortUse::none);
    EXPECT_EQ(first.number(), 0);
    EXPECT_EQ(readerProbe::bufferSize(first), int64_t(std::filesystem::file_size(path)));
    EXPECT_TRUE(readerProbe::fits(first));
    q.numfiles = 1;
    fileReader second(path, q.numfiles, sortUse::none);
    EXPECT_EQ(second.number(), 1);
    EXPECT_TRUE(readerProbe::fits(second));
    fileReader capped(path, q.numfiles, sortUse::none, 8);
    EXPECT_FALSE(readerProbe::fits(capped));
}

TEST(fileReader, EmptyFileAndHeaderOnlyFail) {
    tempDir dir;
    std::string empty = dir.write("empty.csv", "");
    std::string blanks = dir.write("blanks.csv", "\xEF\xBB\xBF");
    std::string header = dir.write("header.csv", "a,b\n\n");
    EXPECT_EQ(inferError(empty), "Error reading first line from " + empty);
    EXPECT_EQ(inferError(blanks), "Error reading first line from " + blanks);
    EXPECT_EQ(inferError(header), "Error reading first line of data from " + header);
}

TEST(fileReader, HeaderGuessNamesAndTypes) {
    struct row {
        const char* what;
        std::string text;
        bool guess, noheader;
        std::vector<std::string> names;
        std::vector<int> types;
        std::vector<std::string> firstRow;
    };
    const row cases[] = {
        {"guess: a number makes the row data", "a,1\nb,2\n", true, false, {"col1", "col2"}, {T_STRING, T_INT}, {"a", "1"}},
        {"guess: a decimal too", "x,-.5\n", true, false, {"col1", "col2"}, {T_STRING, T_FLOAT}, {"x", "-.5"}},
        {"guess: words are a header", "a,b\n1,2.5\n", true, false, {"a", "b"}, {T_INT, T_FLOAT}, {"1", "2.5"}},
        {"no guess: numbers are a header", "1,2\n3,4\n", false, false, {"1", "2"}, {T_INT, T_INT}, {"3", "4"}},
        {"no header", "a,b\n1,2\n", false, true, {"col1", "col2"}, {T_STRING, T_STRING}, {"a", "b"}},
        {"null markers are text", "a,b,c\n,null,1\nNA,NULL,\n", false, false, {"a", "b", "c"},
         {T_STRING, T_STRING, T_INT}, {"", "null", "1"}},
        {"byte order mark is not in the name", "\xEF\xBB\xBFid,v\n1,2\n", false, false, {"id", "v"},
         {T_INT, T_INT}, {"1", "2"}},
    };
    for (const row& c : cases) {
        tempDir dir;
        std::string path = dir.write("t.csv", c.text);
        for (int64_t cap : {int64_t(0), int64_t(4)}) { // memory mode, then streaming
            fileReader f(path, 0, sortUse::none, cap);
            f.setGuessHeader(c.guess);
            f.setHeaderless(c.noheader);
            f.inferTypes();
            f.holdRows();
            EXPECT_EQ(f.source() == rowSource::held, cap == 0) << c.what;
            EXPECT_EQ(f.columnNames(), c.names) << c.what;
            EXPECT_EQ(f.columnTypes(), c.types) << c.what;
            ASSERT_EQ(f.readline(), 0) << c.what;
            EXPECT_EQ(current(f), c.firstRow) << c.what << ", cap " << cap;
        }
    }
}

TEST(fileReader, ColumnLookupIsExactAndNeedsAHeader) {
    tempDir dir;
    std::string path = dir.write("t.csv", "Name,age\nann,3\n");
    fileReader f(path);
    f.inferTypes();
    EXPECT_EQ(f.getColIdx("age"), 1);
    EXPECT_EQ(f.getColIdx("Name"), 0);
    EXPECT_EQ(f.getColIdx("name"), -1);
    EXPECT_EQ(f.getColIdx("x"), -1);
    fileReader bare(path);
    bare.setHeaderless(true);
    bare.inferTypes();
    EXPECT_EQ(bare.columnNames()[0], "col1");
    EXPECT_EQ(bare.getColIdx("col1"), -1);
}

// Types come from the first 10000 data rows: a word after them leaves an int column int,
// and every row, sampled or not, is still read.
TEST(fileReader, SampleCoversTheFirstTenThousandRows) {
    tempDir dir;
    std::string late = dir.write("late.csv", intColumn(10050, 10001));
    std::string early = dir.write("early.csv", intColumn(10050, 10000));
    for (int64_t cap : {int64_t(0), int64_t(4096)}) {
        fileReader f(late, 0, sortUse::none, cap);
        f.inferTypes();
        f.holdRows();
        EXPECT_EQ(f.columnTypes(), (std::vector<int>{T_INT, T_INT})) << cap;
        int64_t n = 0;
        while (f.readline() == 0) ++n;
        EXPECT_EQ(n, 10050) << cap;
        EXPECT_EQ(f.source() == rowSource::held ? f.heldRows() : n, 10050);

        fileReader g(early, 0, sortUse::none, cap);
        g.inferTypes();
        EXPECT_EQ(g.columnTypes(), (std::vector<int>{T_INT, T_STRING})) << cap;
    }
}

TEST(fileReader, MemoryModeServesStoredRows) {
    tempDir dir;
    std::string path = dir.write("t.csv", "k,v\na,1\n\nb,\"x\ny\"\nc,3");
    fileReader f(path);
    f.inferTypes();
    f.holdRows();
    ASSERT_TRUE(f.source() == rowSource::held);
    EXPECT_EQ(f.heldRows(), 3);
    std::vector<std::vector<std::string>> seen;
    std::vector<int64_t> positions;
    while (f.readline() == 0) {
        seen.push_back(current(f));
        positions.push_back(f.position());
    }
    EXPECT_EQ(seen, (std::vector<std::vector<std::string>>{{"a", "1"}, {"b", "x\ny"}, {"c", "3"}}));
    EXPECT_EQ(positions, (std::vector<int64_t>{0, 1, 2}));
    ASSERT_EQ(f.readlineat(1), 0);
    EXPECT_EQ(f.position(), 1);
    EXPECT_EQ(current(f), (std::vector<std::string>{"b", "x\ny"}));
    ASSERT_EQ(f.readlineat(-1), 0);
    EXPECT_EQ(f.position(), -1);
    EXPECT_EQ(current(f), (std::vector<std::string>{"", ""}));
    EXPECT_EQ(f.row()[1].start, readerProbe::blank());
}

// A file held in memory keeps of each row only the fields the query reads, the others empty; the
// kept ones read as the same file read row by row gives them, whichever fields they are. The
// rows have blanks around fields and inside quotes, quoted delimiters, doubled quotes and line
// breaks, a CR LF, a blank line, a row long enough for two-byte offsets and no last line end.
TEST(fileReader, MemoryModeKeepsOnlyTheFieldsRead) {
    tempDir dir;
    std::string text = "a,b,c,d,e\n 1 ,\"x, y\" ,2,\"say \"\"hi\"\"\",z\r\n\n3,,\"two\nlines\",4, w \n";
    text += "5," + std::string(300, 'l') + ",6,7,8\n";
    for (int i = 0; i < 50; ++i) text += std::to_string(i) + ",b" + std::to_string(i) + ",c,d" + std::to_string(i) + ",e\n";
    text += "9,\"last\",,\"\",end";
    std::string path = dir.write("t.csv", text);
    fileReader streamed(path, 0, sortUse::none, 64);
    streamed.inferTypes();
    std::vector<std::vector<std::string>> whole;
    while (streamed.readline() == 0) whole.push_back(current(streamed));
    ASSERT_EQ(whole.size(), 54u);
    const std::vector<std::vector<int>> keptSets = {{}, {0}, {4}, {1, 3}, {0, 1, 2}, {2, 3, 4}, {0, 2, 4}};
    for (const std::vector<int>& kept : keptSets) {
        fileReader f(path);
        f.inferTypes();
        f.limitFields(kept);
        f.holdRows();
        ASSERT_TRUE(f.source() == rowSource::held);
        EXPECT_LT(readerProbe::heldBytes(f), int64_t(text.size())) << kept.size();
        std::vector<std::vector<std::string>> seen;
        while (f.readline() == 0) {
            seen.push_back(current(f));
            for (int i : kept) EXPECT_TRUE(f.keepsText(f.row()[i].start)) << i;
        }
        std::vector<std::vector<std::string>> expected = whole;
        for (auto& row : expected)
            for (int i = 0; i < 5; ++i)
                if (std::find(kept.begin(), kept.end(), i) == kept.end()) row[size_t(i)].clear();
        EXPECT_EQ(seen, expected) << "fields kept: " << kept.size() << (kept.empty() ? -1 : kept[0]);
    }
    fileReader all(path); // no limit: every field
    all.inferTypes();
    all.holdRows();
    std::vector<std::vector<std::string>> seen;
    while (all.readline() == 0) seen.push_back(current(all));
    EXPECT_EQ(seen, whole);
}

// A held file larger than the buffer it is read through: rows with quoted line breaks, doubled
// quotes and CR LF fall across the buffer's refills and come back as the file streamed gives them.
TEST(fileReader, AHeldFileLargerThanItsBufferKeepsEveryRow) {
    tempDir dir;
    std::string text = "id,note,n,tail\r\n";
    for (int i = 0; text.size() < size_t(3 * fileReader::bufferCap(0, sortUse::none, 0)) / 2; ++i) {
        text += std::to_string(i) + ",";
        text += i % 7 == 0 ? "\"line\r\nbreak " + std::to_string(i) + "\"\"q\"\"\"" : "plain " + std::to_string(i);
        text += "," + std::to_string(i % 13) + "," + std::string(size_t(i % 97), 't') + "\r\n";
    }
    std::string path = dir.write("t.csv", text);
    fileReader streamed(path, 1, sortUse::none, 4096);
    streamed.inferTypes();
    std::vector<std::vector<std::string>> whole;
    while (streamed.readline() == 0) whole.push_back(current(streamed));
    for (const std::vector<int>& kept : std::vector<std::vector<int>>{{1, 2}, {0, 3}}) {
        fileReader f(path, 1, sortUse::none);
        ASSERT_TRUE(readerProbe::fits(f));
        ASSERT_LT(readerProbe::bufferSize(f), int64_t(text.size()));
        f.inferTypes();
        f.limitFields(kept);
        f.holdRows();
        ASSERT_TRUE(f.source() == rowSource::held);
        ASSERT_EQ(f.heldRows(), int64_t(whole.size()));
        for (int64_t r = 0; r < f.heldRows(); ++r) {
            ASSERT_EQ(f.readline(), 0);
            for (int i : kept) ASSERT_EQ(std::string(f.row()[i].start, f.row()[i].end), whole[size_t(r)][size_t(i)]) << r;
        }
    }
}

// A row past the sample with a field count of its own fails a held file as it reads the file,
// on the row's line, as it fails a streamed one.
TEST(fileReader, ARaggedRowPastTheSampleFailsTheHeldFile) {
    tempDir dir;
    std::string text = "k,v\n";
    for (int i = 0; i < 10005; ++i) text += "r,2\n";
    text += "bad\nr,3\n";
    std::string path = dir.write("t.csv", text);
    fileReader f(path);
    f.inferTypes();
    try {
        f.holdRows();
        FAIL() << "the ragged row must fail";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), "Line 10007 of " + path + " has 1 field, but the first row has 2");
    }
}

// After the sample, a streamed file starts again at its first data row, and the line numbers
// of its messages still count from the top of the file.
TEST(fileReader, StreamingRestartsAtTheFirstDataRow) {
    tempDir dir;
    std::string text = "k,v\n\na,1\n";
    for (int i = 0; i < 10005; ++i) text += "r,2\n";
    text += "bad\n";
    std::string path = dir.write("t.csv", text);
    fileReader f(path, 0, sortUse::none, 4096);
    f.inferTypes();
    ASSERT_FALSE(f.source() == rowSource::held);
    ASSERT_EQ(f.readline(), 0);
    EXPECT_EQ(f.position(), 5);
    EXPECT_EQ(current(f), (std::vector<std::string>{"a", "1"}));
    try {
        while (f.readline() == 0) {}
        FAIL() << "the ragged last row must fail";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), "Line 10009 of " + path + " has 1 field, but the first row has 2");
    }
}

TEST(fileReader, RaggedRowFailsTheSample) {
    tempDir dir;
    std::string path = dir.write("t.csv", "a,b\n1,2\n3\n4,5\n");
    EXPECT_EQ(inferError(path), "Line 3 of " + path + " has 1 field, but the first row has 2");
}

// A row saved by position must still be there when it is read again; a file cut short while the
// query ran, or one where a blank line now stands at the position (the row read would be the
// next one), fails it with the file's name instead of giving other rows or ending them early.
TEST(fileReader, ARowGoneFromItsPositionFailsTheQuery) {
    std::string text = "k,v\n";
    for (int i = 0; i < 200; ++i) text += "r" + std::to_string(i) + ",2\n";
    const size_t lastRow = text.rfind("r199");
    const std::string changes[] = {"k,v\nr0,2\n", text.substr(0, lastRow) + "\nr9,9\n"};
    for (const std::string& changed : changes) {
        tempDir dir;
        std::string path = dir.write("t.csv", text);
        fileReader f(path, 0, sortUse::none, 512);
        f.inferTypes();
        ASSERT_FALSE(f.source() == rowSource::held);
        int64_t last = 0;
        while (f.readline() == 0) last = f.position();
        ASSERT_EQ(last, int64_t(lastRow));
        f.rereadAt(last);
        EXPECT_EQ(current(f), (std::vector<std::string>{"r199", "2"}));
        dir.write("t.csv", changed);
        try {
            f.rereadAt(last);
            ADD_FAILURE() << "the row is gone: " << changed.size() << " bytes";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), "The row at byte " + std::to_string(last) + " of " + path +
                                                 " cannot be read again: the file changed while the query ran");
        }
    }
}

// Only a file held in memory keeps its texts in place for the whole run.
TEST(fileReader, OnlyMemoryModeKeepsItsTexts) {
    tempDir dir;
    std::string path = dir.write("t.csv", "k,v\na,1\nb,2\n");
    fileReader held(path);
    held.inferTypes();
    held.holdRows();
    ASSERT_TRUE(held.source() == rowSource::held && held.readline() == 0);
    EXPECT_TRUE(held.keepsText(held.row()[0].start));
    EXPECT_FALSE(held.keepsText("a"));
    fileReader streamed(path, 0, sortUse::none, 4);
    streamed.inferTypes();
    streamed.holdRows();
    ASSERT_TRUE(streamed.source() != rowSource::held && streamed.readline() == 0);
    EXPECT_FALSE(streamed.keepsText(streamed.row()[0].start));
}

// The re-reading pass of a sort reads rows ahead in stretches of ranks, in file order: every row
// comes back as a read by its own position gives it, in stretches long enough to need several
// (one long row makes them short when the rows' own lengths are not known), with rows repeated,
// the empty row, quoted line breaks, blank lines and a last line without its line end; and the
// same with the lengths the rows had when they were saved.
TEST(fileReader, RereadsInRankOrderMatchReadsByPosition) {
    std::string text = "k,v\r\n";
    for (int i = 0; i < 40000; ++i) {
        text += "r" + std::to_string(i) + "," + std::to_string(i * 3) + "\r\n";
        if (i % 997 == 0) text += "\r\n";
        if (i % 1499 == 0) text += "q" + std::to_string(i) + ",\"two\r\nlines, " + std::to_string(i) + "\"\r\n";
        if (i == 20000) text += "long," + std::string(4100, 'x') + "\r\n";
    }
    text += "end,last";
    tempDir dir;
    std::string path = dir.write("t.csv", text);
    fileReader f(path, 0, sortUse::rereads, 4096), byPosition(path, 0, sortUse::rereads, 4096);
    f.inferTypes();
    byPosition.inferTypes();
    ASSERT_FALSE(f.source() == rowSource::held);
    while (f.readline() == 0) f.savePosition();
    while (byPosition.readline() == 0) {}
    std::vector<int64_t> rows;
    std::vector<uint16_t> spans;
    for (size_t r = 0; r < f.saved().size(); ++r) {
        rows.push_back(f.saved().position(r));
        spans.push_back(uint16_t(f.saved().span(r)));
    }
    ASSERT_EQ(rows.size(), size_t(40000 + 27 + 2)); // the quoted rows, the long one, the last
    // Every row in a fixed shuffle, a third of them again elsewhere, and the empty row first and now
    // and then.
    std::vector<int64_t> order;
    std::vector<uint16_t> orderSpans;
    auto add = [&](size_t row) {
        order.push_back(rows[row]);
        orderSpans.push_back(spans[row]);
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        if (i % 5000 == 0) {
            order.push_back(-1);
            orderSpans.push_back(0);
        }
        add((i * 7919) % rows.size());
        if (i % 3 == 0) add((i * 104729) % rows.size());
    }
    for (bool spansKnown : {false, true}) {
        f.saved().truncate(0);
        for (size_t i = 0; i < order.size(); ++i) f.saved().add(order[i], spansKnown ? orderSpans[i] : 0);
        for (size_t rank = 0; rank < order.size(); ++rank) {
            f.rereadRanked(rank, order.size());
            byPosition.rereadAt(order[rank]);
            ASSERT_EQ(current(f), current(byPosition)) << "rank " << rank << ", position " << order[rank];
            ASSERT_EQ(f.position(), order[rank]);
        }
    }
}

namespace {
// A streamed file of 20,000 short rows, each saved four times in a fixed shuffle, every span
// taken as 4096 bytes: the re-reading pass of the 80,000 ranks needs about ten stretches.
struct shuffledPass {
    tempDir dir;
    std::string path = dir.write("t.csv", [] {
        std::string text = "k,v\n";
        for (int i = 0; i < 20000; ++i) text += "r" + std::to_string(i) + "," + std::string(60, 'x') + "\n";
        return text;
    }());
    fileReader f{path, 0, sortUse::rereads, 4096};
    std::vector<int64_t> order;

    shuffledPass() {
        f.inferTypes();
        EXPECT_FALSE(f.source() == rowSource::held);
        while (f.readline() == 0) f.savePosition();
        for (int round = 0; round < 4; ++round)
            for (size_t i = 0; i < f.saved().size(); ++i)
                order.push_back(f.saved().position((i * 7919 + round) % f.saved().size()));
        f.saved().truncate(0);
        for (int64_t position : order) f.saved().add(position, 4096);
    }
};
} // namespace

// The stretches after the first are read on a thread while the pass writes the rows at hand.
// Whatever befalls the file once the first stretch is read, the rows of that stretch come back
// and the pass fails at a later rank with the message a read in the pass's own thread gives:
// whether the stretch that fails was read before or after the change.
TEST(fileReader, RereadFailsAtTheRankWhoseStretchCannotBeRead) {
    struct change {
        const char* what;
        std::function<void(shuffledPass&)> apply;
        std::function<std::string(shuffledPass&, size_t rank)> message;
    };
    const change cases[] = {
        {"the file cut short", [](shuffledPass& p) { p.dir.write("t.csv", "k,v\n"); },
         [](shuffledPass& p, size_t rank) {
             return "The row at byte " + std::to_string(p.order[rank]) + " of " + p.path +
                    " cannot be read again: the file changed while the query ran";
         }},
        {"its descriptor no longer reads",
         [](shuffledPass& p) {
             const int writeOnly = open(p.path.c_str(), O_WRONLY);
             ASSERT_GE(writeOnly, 0);
             ASSERT_EQ(dup2(writeOnly, readerProbe::buffer(p.f).descriptor()), readerProbe::buffer(p.f).descriptor());
             close(writeOnly);
         },
         [](shuffledPass& p, size_t) { return "Could not read file " + p.path; }},
    };
    for (const change& c : cases) {
        SCOPED_TRACE(c.what);
        shuffledPass p;
        p.f.rereadRanked(0, p.order.size());
        const size_t firstStretch = readerProbe::stagedEnd(p.f);
        ASSERT_LT(firstStretch, p.order.size() / 3);
        c.apply(p);
        size_t rank = 1;
        try {
            for (; rank < p.order.size(); ++rank) p.f.rereadRanked(rank, p.order.size());
            ADD_FAILURE() << "every row was read again";
        } catch (const std::invalid_argument& e) {
            EXPECT_GE(rank, firstStretch);
            EXPECT_EQ(std::string(e.what()), c.message(p, rank));
        }
    }
}

// A pass left unfinished (a limit reached, a failure elsewhere) leaves a stretch being read: a
// rank reached out of turn or a new pass from rank 0 takes nothing of it, and the reader's end
// waits for it.
TEST(fileReader, UnfinishedRereadEndsWithItsReader) {
    shuffledPass p;
    fileReader byPosition(p.path, 0, sortUse::rereads, 4096);
    byPosition.inferTypes();
    for (size_t start : {size_t(0), size_t(0), size_t(30000)})
        for (size_t rank = start; rank < p.order.size(); rank += 9999) {
            p.f.rereadRanked(rank, p.order.size());
            byPosition.rereadAt(p.order[rank]);
            ASSERT_EQ(current(p.f), current(byPosition)) << "rank " << rank;
        }
    p.f.rereadRanked(0, p.order.size());
}

// The scout reads a field of the lines after the current row as the splitter cuts it: trimmed,
// empty, before a CR LF; a quoted field or a line short of the field gives none, and a line not yet
// whole in the buffer ends the look. A buffer read on since starts the scout again after the
// current row; a held file has nothing to scout.
TEST(fileReader, ScoutFindsTheFieldsTheSplitterCuts) {
    tempDir dir;
    constexpr int rows = 2000;
    std::string text = "k,v\n";
    for (int i = 0; i < rows; ++i) {
        switch (i % 4) {
        case 0: text += "a" + std::to_string(i) + ",  " + std::to_string(i) + " \n"; break;
        case 1: text += "b,\r\n"; break;
        case 2: text += "c,\"quoted " + std::to_string(i) + "\"\n"; break;
        default: text += "d,\tlast " + std::to_string(i) + "\t\r\n"; break;
        }
    }
    text += "e,unfinished";
    std::string path = dir.write("t.csv", text);
    const auto expected = [&](int i) -> std::string {
        if (i == rows) return "unfinished";
        switch (i % 4) {
        case 0: return std::to_string(i);
        case 1: return "";
        case 2: return "quoted " + std::to_string(i);
        default: return "last " + std::to_string(i);
        }
    };
    fileReader f(path, 0, sortUse::none, 4096);
    f.inferTypes();
    lineScout scout;
    EXPECT_FALSE(f.scoutFrom(scout)); // no current row yet
    int i = 0, restarts = 0, seen = 0, ends = 0;
    for (; f.readline() == 0; ++i) {
        ASSERT_EQ(std::string(f.row()[1].start, f.row()[1].end), expected(i)); // as the splitter cuts it
        const uint64_t before = scout.version;
        if (!f.scoutFrom(scout)) {
            EXPECT_EQ(i, rows) << "only the unfinished last line has none after it";
            continue;
        }
        if (scout.version != before) {
            ++restarts;
            EXPECT_EQ(scout.line, readerProbe::buffer(f).lineNumber() + 1);
            EXPECT_EQ(scout.next, readerProbe::buffer(f).lineEnd() + 1);
        }
        for (int ahead = 0; ahead < 3; ++ahead) {
            const int64_t line = scout.line;
            const int row = int(line - 2); // the data row of that line
            const char *start = nullptr, *end = nullptr;
            if (ahead == 0) {
                lineScout copy = scout;
                EXPECT_NE(f.scoutField(copy, 2, start, end), fileReader::scouted::field) << line;
            }
            const fileReader::scouted got = f.scoutField(scout, 1, start, end);
            if (got == fileReader::scouted::incomplete) {
                EXPECT_EQ(scout.line, line) << "the scout stays at a line not whole in the buffer";
                ++ends;
                break;
            }
            ++seen;
            EXPECT_EQ(scout.line, line + 1);
            if (row % 4 == 2) {
                EXPECT_EQ(got, fileReader::scouted::none) << line;
                continue;
            }
            ASSERT_EQ(got, fileReader::scouted::field) << line;
            EXPECT_EQ(std::string(start, end), expected(row)) << line;
        }
    }
    EXPECT_EQ(i, rows + 1);
    EXPECT_GT(seen, rows * 9 / 10);
    EXPECT_GT(ends, 2);
    EXPECT_GT(restarts, 2); // the buffer of 4 KiB was read on several times

    fileReader held(path);
    held.inferTypes();
    held.holdRows();
    ASSERT_EQ(held.source(), rowSource::held);
    ASSERT_EQ(held.readline(), 0);
    lineScout none;
    EXPECT_FALSE(held.scoutFrom(none));
}
