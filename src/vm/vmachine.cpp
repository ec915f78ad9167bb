// The machine's life outside the interpreter loop: construction and the choice of output,
// stopping from another thread, row output, the JSON result, and destruction.
#include "vm/vmachine.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "base/utils.h"
#include "files/filereader.h"
#include "platform/files.h"
#include "query/opcode.h"
#include "values/valueset.h"

std::atomic<int32_t> vmachine::idCounter{0};

namespace {
// CSV rows are written once the buffer holds more than this many bytes, each write ending with
// a whole row.
constexpr size_t csvChunk = 64 * 1024;

// What an opcode reads of the current rows of the files: nothing, one field (`file`, `field`),
// or every field of every file. Every opcode that reads a field of a row must be listed here.
enum class rowRead { none, field, everything };
rowRead readOf(const opcode& op, int& file, int& field) {
    switch (op.code) {
    case LDINT:
    case LDINT_INLIST_JMPFALSE:
    case LDFLOAT:
    case LDTEXT:
    case LDDATE:
    case LDDUR:
        file = op.p1, field = op.p2;
        return rowRead::field;
    case LDPUT:
    case LDPUTGRP:
        file = op.p3, field = op.p2;
        return rowRead::field;
    case LDPUTALL:
        return rowRead::everything;
    default:
        return rowRead::none;
    }
}

// Rows are cut only up to the last field the program reads of their file: one past the last
// field a load names, or every field when a load takes them all; rows held in memory keep only
// the fields loads name.
void limitSplits(const std::vector<opcode>& program, const std::vector<std::shared_ptr<fileReader>>& files) {
    std::vector<std::vector<int>> used(files.size());
    for (const opcode& op : program) {
        int file = -1, field = -1;
        const rowRead r = readOf(op, file, field);
        if (r == rowRead::everything) return;
        if (r == rowRead::field && file >= 0 && size_t(file) < used.size() && field >= 0) used[size_t(file)].push_back(field);
    }
    for (size_t f = 0; f < files.size(); ++f) {
        std::vector<int>& read = used[f];
        std::sort(read.begin(), read.end());
        read.erase(std::unique(read.begin(), read.end()), read.end());
        files[f]->limitFields(std::move(read));
    }
}
// Loads of a joined file follow its first traversal in the program, except those of the scan
// that saves its keys, which comes before and reads the file once from start to end. A joined
// file that fits is held as that scan reads it, keeping only the fields loaded after the
// traversal; one none of whose fields is loaded then (only its matches are counted, say) is not
// read again at each match: the traversal only moves to the row.
void holdJoinedFiles(const std::vector<opcode>& program, const std::vector<std::shared_ptr<fileReader>>& files) {
    std::vector<size_t> firstTraversal(files.size(), program.size());
    for (size_t ip = 0; ip < program.size(); ++ip) {
        const opcode& op = program[ip];
        if (op.code == JOINSET_TRAV && op.p3 >= 0 && size_t(op.p3) < files.size())
            firstTraversal[size_t(op.p3)] = std::min(firstTraversal[size_t(op.p3)], ip);
    }
    std::vector<std::vector<int>> after(files.size());
    std::vector<bool> everything(files.size(), false);
    for (size_t ip = 0; ip < program.size(); ++ip) {
        int file = -1, field = -1;
        const rowRead r = readOf(program[ip], file, field);
        for (size_t f = 0; f < files.size(); ++f) {
            if (ip <= firstTraversal[f]) continue;
            if (r == rowRead::everything) everything[f] = true;
            else if (r == rowRead::field && size_t(file) == f && field >= 0) after[f].push_back(field);
        }
    }
    for (size_t f = 0; f < files.size(); ++f) {
        fileReader& reader = *files[f];
        if (firstTraversal[f] == program.size()) {
            reader.holdRows();
            continue;
        }
        std::vector<int>& fields = after[f];
        std::sort(fields.begin(), fields.end());
        fields.erase(std::unique(fields.begin(), fields.end()), fields.end());
        if (fields.empty() && !everything[f]) reader.leaveRowsUnread();
        reader.holdWhileReading(std::move(fields));
    }
}
// An int field tested against a list of literals and left when the answer is false, the filter
// of most `in` lists, becomes one instruction. The three it stands for stay behind it, so a
// jump to either of the others still finds them.
void fuseListTests(std::vector<opcode>& program) {
    for (size_t i = 0; i + 2 < program.size(); ++i) {
        opcode& load = program[i];
        if (load.code == LDINT && program[i + 1].code == INLIST && program[i + 2].code == JMPFALSE &&
            program[i + 2].p2 == 1)
            load.code = LDINT_INLIST_JMPFALSE;
    }
}
} // namespace

vmachine::vmachine(querySpecs& q)
    : program(q.bytecode.data()), stackTop(slots), varBase(slots), resultColumns(q.colspec),
      rowLimit(q.quantityLimit), files(std::move(q.files)), progress(q.sessionId), sessionId(q.sessionId),
      id(idCounter.fetch_add(1)), query(&q) {
    q.files.clear();
    limitSplits(q.bytecode, files);
    holdJoinedFiles(q.bytecode, files);
    fuseListTests(q.bytecode);
    for (const auto& f : files) {
        // The texts of held rows stay where they are, those of rows still to be held too.
        if (f->heldFrom() != nullptr) groups.keepsTextsIn(f->heldFrom(), f->heldLimit());
    }
    joins.setUp(q.joinPlans, files.size(), q.bytecode);
    outputRow.assign(size_t(std::max(resultColumns, 0)), dat{});
    targetRow = outputRow.data();
    if (q.grouping == 1) {
        groups.singleGroupRow.assign(size_t(std::max(q.midcount, 0)), dat{});
        targetRow = groups.singleGroupRow.data();
    }
    if (q.sorting != 0) {
        if (q.grouping != 0) groups.groupSortWidth = q.sortcount + resultColumns;
        else sorts.prepare(q, rowLimit);
    }
    sets.build(q);
    groups.setRowWidth(q.midcount, int(sets.groupSetKinds.size()));
    if (q.outputjson) {
        jsonResult = std::make_shared<singleQueryResult>();
        jsonResult->numcols = resultColumns;
        jsonResult->rowlimit = resultColumns > 0 ? jsonValueLimit / resultColumns : jsonValueLimit;
    }
    if (q.config.tableOutput && q.isSubquery == 0) {
        box.activate(q.coltypes, q.colnames);
    } else if (q.outputcsv && !q.savepath.empty()) {
        refuseNulPath(q.savepath);
        std::string why;
        saveFd = termos::openAppend(q.savepath, q.saveRegularOnly, why);
        if (saveFd < 0) error("Could not open ", q.savepath, " for writing: ", why);
        outFd = saveFd;
    } else if (q.outputcsv) {
        outFd = standardOutputFd;
    }
}

vmachine::~vmachine() {
    releaseOwnedTexts();
    for (char* t : heldTexts) free(t);
    if (saveFd >= 0) close(saveFd);
}

void vmachine::releaseOwnedTexts() {
    sets.distinctArg.clear();
    for (dat& d : slots) d.clear();
    for (dat& d : outputRow) d.clear();
    sorts.releaseTexts();
}

void vmachine::endQuery() {
    stopped.store(true);
    auto last = int32_t(query->bytecode.size()) - 1;
    for (opcode& op : query->bytecode)
        if (opDoesJump(op.code)) std::atomic_ref<int32_t>(op.p1).store(last, std::memory_order_relaxed);
}

std::shared_ptr<singleQueryResult> vmachine::getJsonResult() {
    if (jsonResult) {
        jsonResult->types = query->coltypes;
        jsonResult->colnames = query->colnames;
        jsonResult->query = removeComments(query->querystring);
        jsonResult->stopped = stopped.load();
    }
    return jsonResult;
}

void vmachine::writeCsv() {
    if (outFd >= 0 && !csvBuffer.empty()) writeOutput(outFd, csvBuffer, outFd == saveFd ? query->savepath : standardOutput);
    csvBuffer.clear();
}

void vmachine::finishOutput() {
    writeCsv();
    box.finish();
}

void vmachine::printCsv() {
    for (int32_t i = 0; i < resultColumns; ++i) {
        if (i > 0) csvBuffer += ',';
        appendToCsvBuffer(targetRow[i], csvBuffer);
    }
    csvBuffer += '\n';
    if (csvBuffer.size() > csvChunk) writeCsv();
    resultRows.store(resultRows.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

void vmachine::printCsvHeader() {
    const auto& names = query->colnames;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) csvBuffer += ',';
        appendCsvText(names[i].data(), names[i].size(), csvBuffer);
    }
    csvBuffer += '\n';
}

void vmachine::printJson(int count) {
    singleQueryResult& res = *jsonResult;
    if (storedJsonRows < res.rowlimit) {
        std::string row = "[";
        for (int32_t i = 0; i < resultColumns; ++i) {
            if (i > 0) row += ',';
            appendToJsonBuffer(targetRow[i], row);
        }
        row += ']';
        res.vals.push_back(std::move(row));
        ++storedJsonRows;
    } else {
        res.clipped = res.rowlimit;
    }
    ++res.numrows;
    resultRows.store(resultRows.load(std::memory_order_relaxed) + count, std::memory_order_relaxed);
}
