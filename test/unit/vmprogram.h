// Hand-built machine programs for the tests: a query with its literal pool, result columns and
// opcodes, and a capture of what reaches standard output.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <sstream>
#include <string>
#include <vector>

#include "front/lists.h"
#include "query/query.h"
#include "testvalues.h"
#include "values/classify.h"
#include "values/dateparse.h"
#include "values/pattern.h"

class programBuilder {
    querySpecs own;

public:
    querySpecs& q; // the query the program is built into: its own, or one given

    programBuilder() : q(own) {}
    explicit programBuilder(querySpecs& target) : q(target) {}
    programBuilder(const programBuilder&) = delete;
    programBuilder& operator=(const programBuilder&) = delete;

    // Literal pool entries; each returns its index. Texts are owned by the pool.
    int lit(dat d) {
        q.dataholder.push_back(d);
        return int(q.dataholder.size()) - 1;
    }
    int null() { return lit(dat{}); }
    int integer(int64_t v) {
        dat d{};
        d.u.i = v;
        d.b = T_INT;
        return lit(d);
    }
    int real(double v) {
        dat d{};
        d.u.f = v;
        d.b = T_FLOAT;
        return lit(d);
    }
    int text(const std::string& s) { return lit(ownedText(s)); }
    int date(const char* s) {
        dat d{};
        if (dateparse(s, d.u.i) != 0) throw std::invalid_argument(s);
        d.b = T_DATE;
        return lit(d);
    }
    int duration(const char* s) {
        dat d{};
        if (parseDuration(s, d) != 0) throw std::invalid_argument(s);
        return lit(d);
    }
    // A `like` pattern as the generator leaves it: anchored, case-insensitive.
    int likePattern(const std::string& anchored) {
        dat d{};
        d.u.p = compilePattern(anchored, PAT_ICASE | PAT_NOSUB);
        d.b = PATTERN;
        return lit(d);
    }

    // Appends an instruction; returns its index.
    int op(int code, int p1 = 0, int p2 = 0, int p3 = 0) {
        q.bytecode.push_back(opcode{code, p1, p2, p3});
        return int(q.bytecode.size()) - 1;
    }
    int here() const { return int(q.bytecode.size()); }
    // Points the jump at `at` to the instruction index `target`.
    void patch(int at, int target) { q.bytecode[size_t(at)].p1 = target; }

    void columns(std::vector<std::string> names, std::vector<int> types = {}) {
        q.colspec = int(names.size());
        if (types.empty()) types.assign(names.size(), T_STRING);
        q.colnames = std::move(names);
        q.coltypes = std::move(types);
    }
};

// A loop printing `rows` rows: column 0 the row number, column 1 null, column 2 a text with a
// double quote; `print` is the output opcode with its operand.
inline void countingLoop(programBuilder& p, int64_t rows, int print, int operand = 0) {
    p.columns({"n", "nothing", "quote"}, {T_INT, T_NULL, T_STRING});
    p.op(PUSH);
    p.op(LDLIT, p.integer(0));
    p.op(PUTVAR, 0);
    int loop = p.here();
    p.op(LDVAR, 0);
    p.op(LDLIT, p.integer(1));
    p.op(IADD);
    p.op(PUTVAR, 0);
    p.op(LDVAR, 0);
    p.op(LDLIT, p.integer(rows));
    p.op(ILEQ, 1, 0);
    int done = p.op(JMPFALSE, 0, 1);
    p.op(LDVAR, 0);
    p.op(PUT, 0);
    p.op(LDLIT, p.text("say \"hi\""));
    p.op(PUT, 2);
    p.op(print, operand);
    p.op(JMP, loop);
    p.patch(done, p.here());
    p.op(POP);
    p.op(ENDRUN);
}

// How often `piece` occurs in `text`, overlaps included.
inline size_t occurrences(const std::string& text, const std::string& piece) {
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

// What the process writes to standard output goes to an unnamed file while this lives, caught
// at the descriptor, where results are written.
class stdoutCapture {
public:
    stdoutCapture() : file(std::tmpfile()) {
        if (file == nullptr) throw std::runtime_error("no temporary file for standard output");
        flushStreams();
        saved = dup(STDOUT_FILENO);
        if (saved < 0 || dup2(fileno(file), STDOUT_FILENO) < 0) throw std::runtime_error("standard output not caught");
    }
    ~stdoutCapture() {
        flushStreams();
        dup2(saved, STDOUT_FILENO);
        close(saved);
        std::fclose(file);
    }
    stdoutCapture(const stdoutCapture&) = delete;
    stdoutCapture& operator=(const stdoutCapture&) = delete;

    // Everything written so far.
    std::string text() const {
        flushStreams();
        std::string out;
        char chunk[65536];
        for (off_t at = 0;;) {
            ssize_t n = pread(fileno(file), chunk, sizeof chunk, at);
            if (n <= 0) return out;
            out.append(chunk, size_t(n));
            at += n;
        }
    }

private:
    static void flushStreams() {
        std::cout.flush();
        std::fflush(stdout);
    }
    std::FILE* file;
    int saved = -1; // the descriptor standard output had
};
