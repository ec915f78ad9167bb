// Where result rows go: the CSV and JSON forms of a value, the JSON result of one query, the
// framed text table, and the listing of saved aliases.
#pragma once

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "query/query.h"

// One query's rows for JSON output, shared by the machine, the query registry and the caller
// that turns it into JSON text.
struct singleQueryResult {
    std::stringstream json;             // where the reply writer builds the result's JSON text
    int64_t numrows = 0;                // every row the program printed, stored or not
    int32_t rowlimit = 0;               // most rows stored
    int32_t numcols = 0;                // result columns
    int32_t status = 0;                 // always 0
    int32_t clipped = 0;                // 0, or rowlimit once a row was dropped for want of room
    std::vector<int> types;             // result column types
    std::vector<std::string> colnames;  // result column names
    std::vector<std::string> vals;      // stored rows in output order, each a JSON array text
    std::string query;                  // the query text without its comments
    bool stopped = false;               // a stop ended the run: the rows may be cut short (not in the JSON)

    // Appends the result's JSON text to `json` and returns the result; take the text once.
    singleQueryResult& tojson();
};

// Most values a JSON result stores: rows times columns.
constexpr int32_t jsonValueLimit = 20000;

// The framed text table on standard output, printed in blocks of rows that each repeat the
// top line, the header and the separator. Coloured only when standard output is a terminal.
class boxprinter {
public:
    bool active = false;                         // an inactive printer prints nothing
    int32_t blockSize = 100;                     // rows buffered before a block is printed
    int32_t columns = 0;
    int32_t buffered = 0;                        // rows in the current block
    std::vector<int> types;                      // per column: the colour of its cells
    std::vector<uint64_t> widths;                // per column: widest text so far in characters, name included; only grows
    std::vector<std::string> colnames;           // the header texts, control characters shown as \xHH
    std::vector<std::vector<std::string>> rows;  // the current block, each cell in its CSV form, shown as the names

    boxprinter() = default;
    ~boxprinter();
    boxprinter(const boxprinter&) = delete;
    boxprinter& operator=(const boxprinter&) = delete;

    // Starts printing with these columns; each width starts at its name's length.
    void activate(const std::vector<int>& colTypes, const std::vector<std::string>& names);
    // Takes one row of `columns` values; a full block is printed before the row starts the next.
    void addrow(const dat* row);
    // Prints the current block, even an empty one, and empties it.
    void print();
    // Prints the last block and stops printing: the end of a run that went well, where a
    // failure to write can still be reported.
    void finish();
};

// The output forms of one value, appended to a text buffer: CSV (a null adds nothing), and JSON
// (every value as a JSON string, a null as the empty one).
void appendToCsvBuffer(const dat& d, std::string& out);
void appendToJsonBuffer(const dat& d, std::string& out);
// Per byte: 1 comma, 5 line feed and carriage return, 6 double quote, 4 other escapable
// bytes; a text is quoted in CSV when its bytes together have a bit of 3.
extern const uint8_t abnormal[256];

// Writes `text` whole to the descriptor that results go to (standard output, a save file):
// callers hand it whole rows, so a file never ends inside one, however the run ends. A write
// that failed (a full disk, a device that takes nothing) fails the query: "Could not write to "
// `name` and the reason; a file it was extending is cut back to its last whole row first. On
// the command line a pipe whose reader has gone ends the process quietly instead, as it ends
// other command-line tools.
void writeOutput(int fd, std::string_view text, const std::string& name);
// The descriptor of standard output.
constexpr int standardOutputFd = 1;
// Set by a command-line run, the one kind whose results can go to a pipe.
extern bool closedPipeEndsProcess;
// The name of standard output in those messages.
constexpr const char* standardOutput = "standard output";

// Formatting of numbers as the output forms write them. Each writes at `out` and returns one
// past the last byte written; no NUL is added.
constexpr int numberTextMax = 32;      // room enough for either form
char* formatInt(int64_t v, char* out);  // "%lld"
char* formatFloat(double v, char* out); // "%.10g", with NaN as "nan" and infinities as "inf", "-inf"
// Appends a text in CSV form: between double quotes, its own doubled, when it holds a comma, a
// line feed, a carriage return or a double quote.
void appendCsvText(const char* s, size_t n, std::string& out);

// The query text with every "--" comment removed, each with the line break that ends it.
std::string removeComments(const std::string& text);

// The saved aliases, sorted by name: as a JSON result when the query asked for JSON, else
// printed as a table (and an empty pointer returned).
std::shared_ptr<singleQueryResult> showTables(querySpecs& q);
