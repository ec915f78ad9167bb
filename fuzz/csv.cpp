// Fuzz target: the line buffer and the CSV splitter over any file content, delimiter and buffer
// size. The first byte of the input chooses the options, the second a small buffer size; the
// rest is the file. Besides the sanitizers, four readings of one file must agree:
//   - a buffer of 1 to 256 bytes (grown for longer lines) and one that holds the whole file
//     give the same rows and the same failure;
//   - every row read again by its position, in reverse order, gives the same fields;
//   - after the header and type sample (inferTypes), in memory or streamed, the data rows are
//     those rows again, and every row fetched by its index too.
#include <stdexcept>
#include <string>
#include <vector>

#include "files/filereader.h"
#include "fuzzhelp.h"
#include "values/classify.h"

using fuzzhelp::require;

namespace {

struct reading {
    std::vector<std::vector<std::string>> rows;
    std::vector<int64_t> positions;
    std::string failure; // the message that ended the reading, empty at the end of the data
};

enum : uint8_t {
    DELIM_BITS = 3,     // , blank | tab
    NO_HEADER = 4,
    GUESS_HEADER = 8,
    SAMPLE_IN_MEMORY = 16, // the sampled reader's buffer holds the whole file
};

constexpr int64_t wholeFile = int64_t(1) << 22;

std::vector<std::string> fieldsOf(const fileReader& f) {
    std::vector<std::string> fields;
    for (int i = 0; i < f.fieldCount(); ++i) {
        const csvEntry& e = f.row()[i];
        require(e.start <= e.end && *e.end == 0, "a field to end in a NUL after its start");
        fields.emplace_back(e.start, e.end);
    }
    return fields;
}

void setUp(fileReader& f, uint8_t options) {
    static const char delims[] = {',', ' ', '|', '\t'};
    f.setDelimiter(delims[options & DELIM_BITS]);
    f.setHeaderless((options & NO_HEADER) != 0);
    f.setGuessHeader((options & GUESS_HEADER) != 0);
}

void readAll(fileReader& f, reading& r) {
    try {
        while (f.readline() == 0) {
            r.rows.push_back(fieldsOf(f));
            r.positions.push_back(f.position());
        }
        require(f.readline() != 0, "the end of the data to stay the end");
    } catch (const std::invalid_argument& e) {
        r.failure = e.what();
    }
}

reading readWith(const std::string& path, uint8_t options, int64_t cap) {
    fileReader f(path, 1, sortUse::none, cap);
    setUp(f, options);
    reading r;
    readAll(f, r);
    return r;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    initregex();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzhelp::choices in(data, size);
    const uint8_t options = in.byte();
    const int64_t smallCap = 1 + in.byte();
    const std::string path = (fuzzhelp::scratch() / "input.csv").string();
    fuzzhelp::writeFile(path, in.rest());

    // Small buffer against the whole file; then every row again by its position.
    fileReader f(path, 1, sortUse::none, smallCap);
    setUp(f, options);
    reading small;
    readAll(f, small);
    const reading whole = readWith(path, options, wholeFile);
    require(small.rows == whole.rows, "the same rows whatever the buffer size");
    require(small.failure == whole.failure, "the same failure whatever the buffer size");
    for (size_t i = small.rows.size(); i-- > 0;) {
        require(f.readlineat(small.positions[i]) == 0, "a row to be read again by its position");
        require(fieldsOf(f) == small.rows[i], "a row read again to hold the same fields");
        require(f.position() == small.positions[i], "a row read again to keep its position");
    }
    if (!small.rows.empty()) {
        require(f.readlineat(-1) == 0 && f.fieldCount() == f.columnCount(), "the empty row to have every column");
        for (const std::string& field : fieldsOf(f)) require(field.empty(), "the empty row's fields to be empty");
    }

    // The header and type sample, then the data rows in memory or streamed.
    fileReader s(path, 1, sortUse::none, (options & SAMPLE_IN_MEMORY) ? wholeFile : smallCap);
    setUp(s, options);
    try {
        s.inferTypes();
    } catch (const std::invalid_argument&) {
        return 0;
    }
    require(!small.rows.empty(), "a sampled file to have a first row");
    require(int(s.columnNames().size()) == s.columnCount() && int(s.columnTypes().size()) == s.columnCount(),
            "a name and a type per column");
    for (int t : s.columnTypes()) require(t >= 1 && t <= 5, "every column typed int to text");
    reading sampled;
    readAll(s, sampled);
    const size_t skip = s.headerless() ? 0 : 1;
    require(sampled.rows.size() + skip == small.rows.size(), "the data rows to follow the header");
    for (size_t i = 0; i < sampled.rows.size(); ++i)
        require(sampled.rows[i] == small.rows[i + skip], "the data rows to be the rows read before");
    require(sampled.failure == small.failure, "the same failure after the sample");
    for (size_t i = sampled.rows.size(); i-- > 0;) {
        require(s.readlineat(sampled.positions[i]) == 0, "a data row to be read again");
        require(fieldsOf(s) == sampled.rows[i], "a data row read again to hold the same fields");
    }
    return 0;
}
