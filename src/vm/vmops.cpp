// The interpreter loop: threaded dispatch over the handlers of every opcode, and the scalar
// opcodes themselves (conversions, arithmetic, jumps, reads, loads, stores, comparisons,
// stack operations, output and progress).
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>

#include "front/utils.h"
#include "values/classify.h"
#include "values/dateparse.h"
#include "values/filereader.h"
#include "values/pattern.h"
#include "values/texthelp.h"
#include "vm/vmachine.h"

namespace {

constexpr int64_t usPerSecond = 1000000;

inline void release(dat& d) {
    if (d.owned()) free(d.u.s);
}

inline dat intValue(int64_t v) {
    dat d{};
    d.u.i = v;
    d.b = T_INT;
    return d;
}

inline dat ownedText(const char* s, size_t n) {
    auto* t = static_cast<char*>(malloc(n + 1));
    if (t == nullptr) throw std::bad_alloc();
    memcpy(t, s, n);
    t[n] = 0;
    dat d{};
    d.u.s = t;
    d.b = uint32_t(T_STRING) | MAL;
    d.z = uint32_t(n);
    return d;
}

// Integer arithmetic wraps: it goes through unsigned 64-bit numbers, where overflow is defined.
inline int64_t wrapAdd(int64_t a, int64_t b) { return int64_t(uint64_t(a) + uint64_t(b)); }
inline int64_t wrapSub(int64_t a, int64_t b) { return int64_t(uint64_t(a) - uint64_t(b)); }
inline int64_t wrapMul(int64_t a, int64_t b) { return int64_t(uint64_t(a) * uint64_t(b)); }
inline int64_t wrapNeg(int64_t a) { return int64_t(0 - uint64_t(a)); }
// Whole years live in the 32-bit extra word and wrap the same way.
inline uint32_t yearsOf(const dat& d) { return d.z; }

// Truncation toward zero; false for NaN and for doubles outside the 64-bit range.
inline bool truncated(double f, int64_t& out) {
    if (!(f >= -9223372036854775808.0 && f < 9223372036854775808.0)) return false;
    out = int64_t(f);
    return true;
}

// A decimal prefix read as strtoll reads it: white space, a sign, digits; saturating when out
// of range. False when there is no digit.
bool intPrefix(const char* s, int64_t& v) {
    while (*s == ' ' || (*s >= '\t' && *s <= '\r')) ++s;
    bool negative = false;
    if (*s == '-' || *s == '+') negative = *s++ == '-';
    if (*s < '0' || *s > '9') return false;
    uint64_t acc = 0;
    bool over = false;
    for (; *s >= '0' && *s <= '9'; ++s) {
        auto d = uint64_t(*s - '0');
        if (acc > (UINT64_MAX - d) / 10) over = true;
        else acc = acc * 10 + d;
    }
    const uint64_t limit = negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
    if (over || acc > limit) acc = limit;
    v = negative ? int64_t(0 - acc) : int64_t(acc);
    return true;
}

// A float that takes the whole text, read as strtod reads it.
bool wholeFloat(const char* s, const char* end, double& v) {
    auto r = std::from_chars(s, end, v);
    if (r.ec == std::errc() && r.ptr == end) return true;
    char* stop;
    v = strtod(s, &stop);
    return stop == end;
}

// A date moved by whole years in its calendar: an impossible day rolls over (29 February
// plus one year is 1 March). False when the year leaves the calendar's range.
bool shiftYears(int64_t us, int64_t years, int64_t& result) {
    int64_t secs = us / usPerSecond, rest = us % usPerSecond;
    if (rest < 0) {
        rest += usPerSecond;
        --secs;
    }
    struct tm f {};
    if (secs_to_tm(secs, f) != 0) return false;
    int64_t year = int64_t(f.tm_year) + years;
    if (year < INT_MIN || year > INT_MAX) return false;
    f.tm_year = int(year);
    result = wrapAdd(mktimegm(f), rest);
    return true;
}

// A date plus (sign 1) or minus (sign -1) a duration; false when there is no such date.
bool dateMove(const dat& date, const dat& dur, int sign, dat& result) {
    int64_t moved;
    if (dur.z == 0) moved = sign > 0 ? wrapAdd(date.u.i, dur.u.i) : wrapSub(date.u.i, dur.u.i);
    else if (!shiftYears(date.u.i, sign * int64_t(int32_t(dur.z)), moved)) return false;
    result = dat{};
    result.u.i = moved;
    result.b = T_DATE;
    result.z = date.z;
    return true;
}

inline dat durationValue(int64_t us, uint32_t years) {
    dat d{};
    d.u.i = us;
    d.b = T_DURATION;
    d.z = years;
    return d;
}

} // namespace

void vmachine::run() {
    // Every program ends in ENDRUN; one without instructions has nothing to dispatch to.
    if (query->bytecode.empty()) error("Internal error: the query has no program");
    nowUTC = nowgm();
    nowLocal = nowlocal();
    startSubqueries();

    // One entry per opcode, in number order: an opcode without a handler label cannot compile.
    static const void* const handlers[] = {
#define OP(num, name, named, jumps) &&op_##name,
#include "compile/opcodes.def"
#undef OP
    };
    static_assert(std::size(handlers) == size_t(opCount));

    opcode* const prog = program;
    opcode* op = prog;
    dat* top = stackTop;
    dat* const vars = varBase;
    const dat* const pool = query->dataholder.data();

// Each handler dispatches the next instruction itself: no central loop, no per-step check.
#define DISPATCH() goto* handlers[op->code]
#define NEXT()        \
    do {              \
        ++op;         \
        DISPATCH();   \
    } while (0)
// Jump targets are read as relaxed atomics: endQuery rewrites them while the program runs.
#define TARGET() std::atomic_ref<int32_t>(op->p1).load(std::memory_order_relaxed)
#define JUMP()                \
    do {                      \
        op = prog + TARGET(); \
        DISPATCH();           \
    } while (0)
// A push releases whatever text the slot it reuses still owns.
#define PUSH_SLOT() (release(*++top), top)
#define BUMP(counter) counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed)

    DISPATCH();

// ---- conversions of the top value in place; a null stays null
op_CVER:
op_CVNO:
    error("Invalid opcode");
op_CVIF:
    if (!top->isnull()) {
        top->u.f = double(top->u.i);
        top->b = T_FLOAT;
    }
    NEXT();
op_CVIS:
    if (!top->isnull()) {
        char buf[numberTextMax];
        *top = ownedText(buf, size_t(formatInt(top->u.i, buf) - buf));
    }
    NEXT();
op_CVFI:
    if (!top->isnull()) {
        int64_t v;
        *top = truncated(top->u.f, v) ? intValue(v) : dat{};
    }
    NEXT();
op_CVFS:
    if (!top->isnull()) {
        char buf[numberTextMax];
        *top = ownedText(buf, size_t(formatFloat(top->u.f, buf) - buf));
    }
    NEXT();
op_CVDRS:
    if (!top->isnull()) {
        // Room for the longest duration text: a sign, nine digits of days, every unit, the NUL.
        auto* t = static_cast<char*>(malloc(30));
        if (t == nullptr) throw std::bad_alloc();
        durstring(*top, t);
        top->u.s = t;
        top->b = uint32_t(T_STRING) | MAL;
        top->z = uint32_t(strlen(t));
    }
    NEXT();
op_CVDTS:
    if (!top->isnull()) {
        const char* s = datestring(top->u.i);
        *top = ownedText(s, strlen(s));
    }
    NEXT();
op_CVSI:
    if (!top->isnull()) {
        int64_t v;
        dat r = intPrefix(top->u.s, v) ? intValue(v) : dat{};
        release(*top);
        *top = r;
    }
    NEXT();
op_CVSF:
    if (!top->isnull()) {
        dat r{};
        if (wholeFloat(top->u.s, top->u.s + top->z, r.u.f)) r.b = T_FLOAT;
        else r.u.i = 0;
        release(*top);
        *top = r;
    }
    NEXT();
op_CVSDR:
    if (!top->isnull()) {
        dat r;
        if (parseDuration(top->u.s, r) != 0) r = dat{};
        release(*top);
        *top = r;
    }
    NEXT();
op_CVSDT:
    if (!top->isnull()) {
        dat r{};
        int zone = 0;
        if (dateparse(top->u.s, r.u.i, &zone, int(top->z)) == 0) {
            r.b = T_DATE;
            r.z = uint32_t(zone);
        } else {
            r = dat{};
        }
        release(*top);
        *top = r;
    }
    NEXT();

// ---- arithmetic: b is popped and the result left in a's slot; a null operand gives null
#define OPERANDS()                        \
    dat& b = *top--;                      \
    dat& a = *top;                        \
    if (a.isnull() || b.isnull()) {       \
        a.clear();                        \
        NEXT();                           \
    }
op_IADD: {
    OPERANDS();
    a.u.i = wrapAdd(a.u.i, b.u.i);
    NEXT();
}
op_FADD: {
    OPERANDS();
    a.u.f += b.u.f;
    NEXT();
}
op_TADD: {
    dat& b = *top--;
    strplus(*top, b);
    NEXT();
}
op_DTADD: {
    OPERANDS();
    bool dateFirst = a.type() == T_DATE;
    dat r;
    if (!dateMove(dateFirst ? a : b, dateFirst ? b : a, 1, r)) r = dat{};
    a = r;
    NEXT();
}
op_DRADD: {
    OPERANDS();
    a = durationValue(wrapAdd(a.u.i, b.u.i), a.z != 0 && b.z != 0 ? yearsOf(a) + yearsOf(b) : 0);
    NEXT();
}
op_ISUB: {
    OPERANDS();
    a.u.i = wrapSub(a.u.i, b.u.i);
    NEXT();
}
op_FSUB: {
    OPERANDS();
    a.u.f -= b.u.f;
    NEXT();
}
op_DTSUB: {
    OPERANDS();
    if (b.type() == T_DATE) {
        a = durationValue(wrapSub(a.u.i, b.u.i), 0);
    } else {
        dat r;
        if (!dateMove(a, b, -1, r)) r = dat{};
        a = r;
    }
    NEXT();
}
op_DRSUB: {
    OPERANDS();
    a = durationValue(wrapSub(a.u.i, b.u.i), a.z != 0 && b.z != 0 ? yearsOf(a) - yearsOf(b) : 0);
    NEXT();
}
op_IMULT: {
    OPERANDS();
    a.u.i = wrapMul(a.u.i, b.u.i);
    NEXT();
}
op_FMULT: {
    OPERANDS();
    a.u.f *= b.u.f;
    NEXT();
}
op_DRMULT: {
    OPERANDS();
    const dat& dur = a.type() == T_DURATION ? a : b;
    const dat& by = a.type() == T_DURATION ? b : a;
    if (by.type() == T_INT) {
        a = durationValue(wrapMul(dur.u.i, by.u.i), uint32_t(uint64_t(yearsOf(dur)) * uint64_t(by.u.i)));
    } else {
        int64_t us;
        a = truncated(double(dur.u.i) * by.u.f, us) ? durationValue(us, 0) : dat{};
    }
    NEXT();
}
op_IDIV: {
    OPERANDS();
    if (b.u.i == 0) a = dat{};
    else a.u.i = b.u.i == -1 ? wrapNeg(a.u.i) : a.u.i / b.u.i;
    NEXT();
}
op_FDIV: {
    OPERANDS();
    if (b.u.f == 0.0) a = dat{};
    else a.u.f /= b.u.f;
    NEXT();
}
op_DRDIV: {
    OPERANDS();
    // Only a zero payload counts as zero: a division by -0.0 gives an infinity, then null.
    if (b.u.i == 0) {
        a = dat{};
    } else if (b.type() == T_INT) {
        a = durationValue(b.u.i == -1 ? wrapNeg(a.u.i) : a.u.i / b.u.i, 0);
    } else {
        int64_t us;
        a = truncated(double(a.u.i) / b.u.f, us) ? durationValue(us, 0) : dat{};
    }
    NEXT();
}
op_INEG:
    if (!top->isnull() && top->u.i != 0) {
        top->u.i = wrapNeg(top->u.i);
        top->z = 0 - top->z;
    }
    NEXT();
op_FNEG:
    if (!top->isnull() && top->u.i != 0) top->u.i = int64_t(uint64_t(top->u.i) ^ (uint64_t(1) << 63));
    NEXT();
op_PNEG:
    setBool(*top, !boolOf(*top));
    NEXT();
op_IMOD: {
    OPERANDS();
    if (b.u.i == 0) a = dat{};
    else a.u.i = b.u.i == -1 ? 0 : a.u.i % b.u.i;
    NEXT();
}
op_FMOD: {
    OPERANDS();
    a.u.f = std::fmod(a.u.f, b.u.f);
    NEXT();
}
op_IPOW: {
    OPERANDS();
    int64_t v;
    a = truncated(std::pow(double(a.u.i), double(b.u.i)), v) ? intValue(v) : dat{};
    NEXT();
}
op_FPOW: {
    OPERANDS();
    a.u.f = std::pow(a.u.f, b.u.f);
    NEXT();
}
#undef OPERANDS

// ---- jumps and reads
op_JMP:
    JUMP();
op_JMPCNT:
    if (resultRows.load(std::memory_order_relaxed) < rowLimit) JUMP();
    NEXT();
op_JMPTRUE: {
    bool taken = boolOf(*top);
    if (op->p2 == 1) --top;
    if (taken) JUMP();
    NEXT();
}
op_JMPFALSE: {
    bool taken = !boolOf(*top);
    if (op->p2 == 1) --top;
    if (taken) JUMP();
    NEXT();
}
op_JMPNOTNULL_ELSEPOP:
    if (!top->isnull()) JUMP();
    --top;
    NEXT();
op_RDLINE:
    if (files[size_t(op->p2)]->readline() != 0) JUMP();
    BUMP(linesRead);
    NEXT();

// ---- stores
op_PUT: {
    dat& f = targetRow[op->p1];
    release(f);
    f = *top;
    top->b &= ~MAL;
    --top;
    NEXT();
}
op_LDPUT: {
    dat& f = targetRow[op->p1];
    release(f);
    const csvEntry& e = files[size_t(op->p3)]->row[op->p2];
    f.u.s = e.start;
    f.b = T_STRING;
    f.z = uint32_t(e.end - e.start);
    NEXT();
}
op_LDPUTALL: {
    dat* f = targetRow + op->p1;
    for (const auto& file : files) {
        const csvEntry* e = file->row;
        for (int i = 0; i < file->numcols; ++i, ++f, ++e) {
            release(*f);
            f->u.s = e->start;
            f->b = T_STRING;
            f->z = uint32_t(e->end - e->start);
        }
    }
    NEXT();
}
op_PUTVAR2: {
    dat& f = targetRow[op->p2];
    if (f.isnull() && !top->isnull()) f = top->heap();
}
    // and on as PUTVAR
op_PUTVAR: {
    dat& v = vars[op->p1];
    release(v);
    v = *top;
    top->b &= ~MAL;
    --top;
    NEXT();
}

// ---- loads of fields of the current row (p1 file, p2 field), literals and variables
#define FIELD() files[size_t(op->p1)]->row[op->p2]
op_LDINT: {
    const csvEntry& e = FIELD();
    int64_t v;
    *PUSH_SLOT() = intPrefix(e.start, v) ? intValue(v) : dat{};
    NEXT();
}
op_LDFLOAT: {
    const csvEntry& e = FIELD();
    dat* s = PUSH_SLOT();
    *s = dat{};
    if (e.start != e.end && wholeFloat(e.start, e.end, s->u.f)) s->b = T_FLOAT;
    else s->u.i = 0;
    NEXT();
}
op_LDTEXT: {
    const csvEntry& e = FIELD();
    dat* s = PUSH_SLOT();
    *s = dat{};
    if (e.start != e.end) {
        s->u.s = e.start;
        s->b = T_STRING;
        s->z = uint32_t(e.end - e.start);
    }
    NEXT();
}
op_LDDATE: {
    const csvEntry& e = FIELD();
    dat* s = PUSH_SLOT();
    *s = dat{};
    int zone = 0;
    if (e.start != e.end && dateparse(e.start, s->u.i, &zone, int(e.end - e.start)) == 0) {
        s->b = T_DATE;
        s->z = uint32_t(zone);
    } else {
        s->u.i = 0;
    }
    NEXT();
}
op_LDDUR: {
    const csvEntry& e = FIELD();
    dat* s = PUSH_SLOT();
    if (e.start == e.end || parseDuration(e.start, *s) != 0) *s = dat{};
    NEXT();
}
#undef FIELD
op_LDLIT: {
    dat* s = PUSH_SLOT();
    *s = pool[op->p1];
    s->b &= ~MAL; // the pool keeps its texts
    NEXT();
}
op_LDVAR: {
    dat* s = PUSH_SLOT();
    *s = vars[op->p1];
    s->b &= ~MAL;
    NEXT();
}
op_HOLDVAR: {
    dat& v = vars[op->p1];
    if (v.owned()) {
        heldTexts.push_front(v.u.s);
        v.b &= ~MAL;
    }
    NEXT();
}

// ---- comparisons: a below the top, b the top; the result goes p1 slots below the top,
// which becomes the new top; only byte 0 of it is written (text members clear it first)
#define EQUALITY(test)                                         \
    {                                                          \
        const dat& a = top[-1];                                \
        const dat& b = *top;                                   \
        bool an = a.isnull(), bn = b.isnull();                 \
        bool r = an || bn ? an && bn : (test);                 \
        top -= op->p1;                                         \
        RESULT(r != (op->p2 != 0));                            \
        NEXT();                                                \
    }
#define ORDERING(test)                                         \
    {                                                          \
        const dat& a = top[-1];                                \
        const dat& b = *top;                                   \
        bool r = !a.isnull() && !b.isnull() && (test);         \
        top -= op->p1;                                         \
        RESULT(r != (op->p2 != 0));                            \
        NEXT();                                                \
    }
#define RESULT(r) setBool(*top, r)
op_IEQ:
    EQUALITY(a.u.i == b.u.i)
op_FEQ:
    EQUALITY(a.u.f == b.u.f)
op_ILEQ:
    ORDERING(a.u.i <= b.u.i)
op_FLEQ:
    ORDERING(a.u.f <= b.u.f)
op_ILT:
    ORDERING(a.u.i < b.u.i)
op_FLT:
    ORDERING(a.u.f < b.u.f)
#undef RESULT
#define RESULT(r)       \
    do {                \
        bool r_ = (r);  \
        top->clear();   \
        setBool(*top, r_); \
    } while (0)
op_TEQ:
    EQUALITY(strcmp(a.u.s, b.u.s) == 0)
op_TLEQ:
    ORDERING(strcmp(a.u.s, b.u.s) <= 0)
op_TLT:
    ORDERING(strcmp(a.u.s, b.u.s) < 0)
#undef RESULT
#undef EQUALITY
#undef ORDERING
op_LIKE: {
    bool r = !top->isnull() && matchPattern(static_cast<const pattern*>(pool[op->p1].u.p), top->u.s);
    top->clear();
    setBool(*top, r != (op->p2 != 0));
    NEXT();
}
op_BETWEEN: {
    const diffComparer diff = datunionDiffs[op->p1];
    const datunion x = top[-2].u;
    long long c = diff(x, top[-1].u);
    bool r = c == 0 || (c > 0 ? diff(x, top->u) <= 0 : diff(x, top->u) >= 0);
    top -= 2;
    top->clear();
    setBool(*top, r != (op->p2 != 0)); // p2: written with `not`
    NEXT();
}
op_NULFALSE:
    if (!top->isnull()) NEXT();
    top -= op->p2;
    top->clear();
    setBool(*top, false);
    JUMP();

// ---- output
op_PRINTCSV:
    printCsv();
    NEXT();
op_PRINTCSV_HEADER:
    printCsvHeader();
    NEXT();
op_PRINTJSON:
    printJson(op->p1);
    NEXT();
op_PRINTBOX:
    box.addrow(targetRow);
    BUMP(resultRows);
    NEXT();

// ---- stack
op_PUSH:
    *PUSH_SLOT() = dat{};
    NEXT();
op_PUSH_N: {
    dat* s = PUSH_SLOT();
    *s = dat{};
    s->u.i = op->p1;
    NEXT();
}
op_POP:
    --top;
    NEXT();
op_POPCPY: {
    dat& a = top[-1];
    release(a);
    a = *top;
    top->b &= ~MAL;
    --top;
    NEXT();
}

// ---- progress
op_START_MESSAGE:
    startMessage(op->p1);
    NEXT();
op_STOP_MESSAGE:
    progress.stop();
    NEXT();

op_ENDRUN:
    stackTop = top;
    progress.stop();
    writeCsv();
    if (out != nullptr) {
        out->flush();
        if (out == &fileStream && !fileStream) error("Could not write to ", query->savepath);
    }
    return;

// ---- opcodes whose handlers come with sorting, grouping, joins, distinct rows, value sets
// and the function library
op_RDLINE_ORDERED:
op_PREP_REREAD:
op_DIST_NOALLOC:
op_DIST_NORM:
op_DIST_ARG:
op_LDDIST:
op_FINC:
op_ENCCHA:
op_DECCHA:
op_SAVESORTN:
op_SAVESORTS:
op_SAVEVALPOS:
op_SAVEPOS:
op_SORT:
op_GETGROUP:
op_ONEGROUP:
op_SUMI:
op_SUMF:
op_AVGI:
op_AVGF:
op_STDVI:
op_STDVF:
op_COUNT:
op_MINI:
op_MINF:
op_MINS:
op_MAXI:
op_MAXF:
op_MAXS:
op_NEXTMAP:
op_NEXTVEC:
op_ROOTMAP:
op_LDMID:
op_LDPUTMID:
op_LDPUTGRP:
op_LDSTDVI:
op_LDSTDVF:
op_LDAVGI:
op_LDAVGF:
op_ADD_GROUPSORT_ROW:
op_FREEMIDROW:
op_GSORT:
op_READ_NEXT_GROUP:
op_NUL_TO_STR:
op_SORTVALPOS:
op_JOINSET_EQ_AND:
op_JOINSET_EQ:
op_JOINSET_LESS:
op_JOINSET_GRT:
op_JOINSET_LESS_AND:
op_JOINSET_GRT_AND:
op_JOINSET_INIT:
op_JOINSET_TRAV:
op_AND_SET:
op_OR_SET:
op_SAVEANDCHAIN:
op_SORT_ANDCHAIN:
op_FUNCYEAR:
op_FUNCMONTH:
op_FUNCWEEK:
op_FUNCYDAY:
op_FUNCMDAY:
op_FUNCWDAY:
op_FUNCHOUR:
op_FUNCMINUTE:
op_FUNCSECOND:
op_FUNCWDAYNAME:
op_FUNCMONTHNAME:
op_FUNCABSF:
op_FUNCABSI:
op_FUNC_CIEL:
op_FUNC_FLOOR:
op_FUNC_ACOS:
op_FUNC_ASIN:
op_FUNC_ATAN:
op_FUNC_COS:
op_FUNC_SIN:
op_FUNC_TAN:
op_FUNC_EXP:
op_FUNC_LOG:
op_FUNC_LOG2:
op_FUNC_LOG10:
op_FUNC_SQRT:
op_FUNC_RAND:
op_FUNC_UPPER:
op_FUNC_LOWER:
op_FUNC_BASE64_ENCODE:
op_FUNC_BASE64_DECODE:
op_FUNC_HEX_ENCODE:
op_FUNC_HEX_DECODE:
op_FUNC_LEN:
op_FUNC_SUBSTR:
op_FUNC_MD5:
op_FUNC_SHA1:
op_FUNC_SHA256:
op_FUNC_ROUND:
op_FUNC_CBRT:
op_FUNC_NOW:
op_FUNC_NOWGM:
op_FUNC_FORMAT:
op_LDCOUNT:
op_PRINTBTREE:
op_INSUBQUERY:
op_FUNC_SIP:
op_JOINSET_XOR:
    stackTop = top;
    notBuilt(*op);

#undef DISPATCH
#undef NEXT
#undef TARGET
#undef JUMP
#undef PUSH_SLOT
#undef BUMP
}

void vmachine::startMessage(int text) {
    linesRead.store(0, std::memory_order_relaxed);
    switch (text) {
    case 0:
    case 3:
    case 5:
        progress.start(progressTexts[text], &linesRead, nullptr);
        break;
    case 1:
        progress.start(progressTexts[text], &resultRows, nullptr);
        break;
    case 4:
    case 7:
        progress.start(progressTexts[text], &linesRead, &resultRows);
        break;
    case 2:
    case 6:
        progress.say(progressTexts[text], nullptr, nullptr);
        break;
    default:
        break;
    }
}
