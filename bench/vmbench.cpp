// Measures the machine on hand-built programs over the benchmark's fact file, in one thread,
// next to a plain read of every row: what the interpreter adds to reading. The programs are
// those the generator makes for two filtering queries; rows go to /dev/null as CSV.
//
//     vmbench FACT_FILE [RUNS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "front/lists.h"
#include "query/query.h"
#include "files/filereader.h"
#include "vm/vmachine.h"

namespace {
using clk = std::chrono::steady_clock;

double seconds(clk::time_point from) { return std::chrono::duration<double>(clk::now() - from).count(); }

double timeRead(const std::string& path) {
    auto start = clk::now();
    fileReader f(path);
    f.inferTypes();
    int64_t rows = 0;
    while (f.readline() == 0) ++rows;
    return seconds(start);
}

struct job {
    const char* name;
    // Fills the program: file 0 is the fact file (id, cat, qty, price, day, note).
    void (*build)(querySpecs& q);
};

void emit(querySpecs& q, int code, int p1 = 0, int p2 = 0, int p3 = 0) { q.bytecode.push_back({code, p1, p2, p3}); }

// select id, price from FACT where cat = 'kestrel'
void textFilter(querySpecs& q) {
    dat lit{};
    static char kestrel[] = "kestrel";
    lit.u.s = kestrel;
    lit.b = T_STRING;
    lit.z = 7;
    q.dataholder.push_back(lit);
    q.colspec = 2;
    q.colnames = {"id", "price"};
    q.coltypes = {T_INT, T_FLOAT};
    emit(q, START_MESSAGE, 3);
    emit(q, RDLINE, 10, 0);  // 1
    emit(q, LDTEXT, 0, 1);
    emit(q, LDLIT, 0);
    emit(q, TEQ, 1, 0);
    emit(q, JMPFALSE, 1, 1);
    emit(q, LDPUT, 0, 0, 0);
    emit(q, LDPUT, 1, 3, 0);
    emit(q, PRINTCSV);
    emit(q, JMP, 1);
    emit(q, STOP_MESSAGE);   // 10
    emit(q, ENDRUN);
}

// select id, qty * price from FACT where qty > 50
void numericFilter(querySpecs& q) {
    dat fifty{};
    fifty.u.i = 50;
    fifty.b = T_INT;
    q.dataholder.push_back(fifty);
    q.colspec = 2;
    q.colnames = {"id", "total"};
    q.coltypes = {T_INT, T_FLOAT};
    emit(q, START_MESSAGE, 3);
    emit(q, RDLINE, 15, 0);  // 1
    emit(q, LDINT, 0, 2);
    emit(q, LDLIT, 0);
    emit(q, ILEQ, 1, 1);
    emit(q, JMPFALSE, 1, 1);
    emit(q, LDINT, 0, 0);
    emit(q, PUT, 0);
    emit(q, LDINT, 0, 2);
    emit(q, CVIF);
    emit(q, LDFLOAT, 0, 3);
    emit(q, FMULT);
    emit(q, PUT, 1);
    emit(q, PRINTCSV);
    emit(q, JMP, 1);
    emit(q, STOP_MESSAGE);   // 15
    emit(q, ENDRUN);
}

double timeJob(const job& j, const std::string& path, int64_t& rows) {
    querySpecs q("/dev/null", "");
    q.outputcsv = true;
    auto start = clk::now();
    auto reader = std::make_shared<fileReader>(path, q.numfiles);
    reader->inferTypes();
    q.files.push_back(reader);
    j.build(q);
    vmachine m(q);
    m.run();
    rows = m.resultRows.load();
    return seconds(start);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: vmbench FACT_FILE [RUNS]\n");
        return 2;
    }
    std::string path = argv[1];
    int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    double best = 1e300;
    for (int i = 0; i < runs; ++i) best = std::min(best, timeRead(path));
    std::printf("%-16s %8.3f s\n", "read rows", best);
    const job jobs[] = {{"text filter", textFilter}, {"numeric filter", numericFilter}};
    for (const job& j : jobs) {
        double t = 1e300;
        int64_t rows = 0;
        for (int i = 0; i < runs; ++i) t = std::min(t, timeJob(j, path, rows));
        std::printf("%-16s %8.3f s  %lld rows out\n", j.name, t, static_cast<long long>(rows));
    }
    return 0;
}
