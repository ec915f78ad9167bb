// The virtual machine: runs the opcode program of one compiled query over its input files,
// evaluating values on a small stack, and sends the result rows to one output. The dispatch is
// in vm/dispatch.cpp, the handlers in one fragment per family of opcodes (vm/ops_*.inc).
#pragma once

#include <atomic>
#include <cstdint>
#include <forward_list>
#include <memory>
#include <string>
#include <vector>

#include "query/query.h"
#include "values/comparers.h"
#include "vm/messager.h"
#include "vm/ops_functions.h"
#include "vm/ops_group.h"
#include "vm/ops_join.h"
#include "vm/ops_sets.h"
#include "vm/ops_sort.h"
#include "vm/output.h"

// Raw access to the boolean of a value: byte 0 of the payload, 0 false and nonzero true.
// Comparisons write only that byte and jumps read only that byte.
inline bool boolOf(const dat& d) { return reinterpret_cast<const unsigned char*>(&d.u)[0] != 0; }
inline void setBool(dat& d, bool v) { reinterpret_cast<unsigned char*>(&d.u)[0] = v ? 1 : 0; }

// One machine serves one run of one query. The query must outlive it.
class vmachine : public valueComparers {
public:
    explicit vmachine(querySpecs& q);
    ~vmachine();
    vmachine(const vmachine&) = delete;
    vmachine& operator=(const vmachine&) = delete;

    // Runs the program once from instruction 0 to ENDRUN; failures leave by exception.
    void run();
    // From another thread: every jump of the program is pointed at the last instruction, so
    // the run ends, with its output so far, at the next jump it takes.
    void endQuery();
    // The JSON result, completed with the column types, names and the query text.
    std::shared_ptr<singleQueryResult> getJsonResult();
    // Runs the machines of the query's `in` subqueries before the program starts (vm/ops_sets.cpp).
    void startSubqueries();

    // Numbers the machines of the process; each takes the next.
    static std::atomic<int32_t> idCounter;

    opcode* program;                          // the query's own program, not copied (endQuery rewrites it)
    dat* targetRow;                           // the row PUT and the load-and-put opcodes write, print opcodes read
    dat* stackTop;                            // topmost value of the stack
    dat* varBase;                             // slot of variable 0
    int32_t resultColumns;                    // result columns of the query
    int32_t rowLimit;                         // the query's row limit; 0 for none
    progressCounter resultRows{0};            // rows output so far; the progress thread reads it
    int64_t storedJsonRows = 0;               // rows stored in the JSON result
    progressCounter linesRead{0};             // rows read; the progress thread reads it
    int64_t nowLocal = 0;                     // local wall-clock time as a date, read once per run
    int64_t nowUTC = 0;                       // UTC time as a date, read once per run
    std::vector<dat> outputRow;               // one value per result column
    // Variables, then the value stack; a push steps up before it writes, so slot 0 is the floor
    // of the empty stack and the values the generator allows occupy slots 1 to valueSlotCount.
    dat slots[valueSlotCount + 1] = {};
    std::vector<std::shared_ptr<fileReader>> files; // by file number, taken over from the query
    std::forward_list<char*> heldTexts;       // texts HOLDVAR keeps until the machine goes, each freed
    std::shared_ptr<singleQueryResult> jsonResult; // made when the query asked for JSON
    std::string csvBuffer;                    // whole CSV rows not yet written
    int outFd = -1;                           // standard output, the save file, or none (-1)
    int saveFd = -1;                          // the save file, opened for appending; closed with the machine
    messager progress;                        // progress texts of this run
    boxprinter box;                           // the framed table; active only when the query prints one
    int64_t sessionId;                        // the query's page session
    int32_t id;                               // this machine's number, from idCounter
    // The state of each family of opcodes (vm/ops_<family>.h), beside the scalar state above.
    functionData functions;
    sortData sorts;
    groupData groups;
    joinData joins;
    setsData sets;
    querySpecs* query;                        // the compiled query; not owned
    std::atomic<bool> stopped{false};         // endQuery was called: the output may be cut short

    // Writes the CSV buffer, whole rows only, to the output; fails the query when it cannot.
    void writeCsv();
    // At the end of the run: the rest of the CSV rows and the table's last block, written and
    // checked.
    void finishOutput();

private:
    void releaseOwnedTexts();
    void printCsv();
    void printCsvHeader();
    void printJson(int count);
    void startMessage(int text);
};
