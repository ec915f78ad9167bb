// The machine on hand-built programs: scalar opcodes, their null rules, wrapping and
// conversions, the output forms, row reads, stopping a run, and output files.
#include "vm/vmachine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "base/utils.h"
#include "tempfiles.h"
#include "files/filereader.h"
#include "values/comparers.h"
#include "vmprogram.h"

namespace {

// A literal written as a short text: "n" null, "i:5", "f:0.5", "s:text", "d:2020-02-29",
// "r:1 year". Returns its pool index.
int literal(programBuilder& p, const std::string& form) {
    if (form == "n") return p.null();
    // Every form other than "n" carries a one-letter tag and a colon, so the value starts at
    // offset 2. A tag outside the switch falls through to the throw, so a mistyped case fails
    // loudly instead of loading a wrong literal.
    std::string v = form.substr(2);
    switch (form[0]) {
    // std::stoll and std::stod throw on text they cannot read, so a malformed case stops the test
    // instead of loading a zero.
    case 'i': return p.integer(std::stoll(v));
    case 'f': return p.real(std::stod(v));
    case 's': return p.text(v);
    case 'd': return p.date(v.c_str());
    case 'r': return p.duration(v.c_str());
    }
    throw std::invalid_argument(form);
}

// Runs the program of a one-column query and returns what it printed.
std::string runProgram(programBuilder& p) {
    // The capture is made before the machine and read after the inner scope closes, so output the
    // machine writes only when it is destroyed, such as the table box, is still caught.
    stdoutCapture out;
    {
        // Scoped so the machine's destructor runs, and finishes its output, before the captured
        // text is read.
        vmachine m(p.q);
        m.run();
    }
    return out.text();
}

// The value left by `code` on the operands, printed as one CSV field.
std::string evaluate(const std::vector<std::string>& operands, int code) {
    // Operands are loaded in list order, so the first one ends up deepest and is the left operand.
    // The opcode leaves one value, PUT stores it in column x and PRINTCSV writes it as a single
    // line.
    programBuilder p;
    p.q.outputcsv = true;
    p.columns({"x"});
    for (const auto& o : operands) p.op(LDLIT, literal(p, o));
    p.op(code);
    p.op(PUT, 0);
    p.op(PRINTCSV);
    p.op(ENDRUN);
    std::string text = runProgram(p);
    // Drops the newline PRINTCSV ends the row with; "-5\n" gives "-5", and a null result gives "",
    // which is how the tables below spell null.
    return text.substr(0, text.size() - 1);
}

// One table row: the literal forms in stack order, the opcode, and the CSV field the result must
// print as.
struct opCase {
    std::vector<std::string> operands;
    int code;
    std::string expected;
};

void checkAll(const std::vector<opCase>& cases) {
    for (const opCase& c : cases) {
        std::string shown;
        for (const auto& o : c.operands) shown += o + " ";
        // The message lists the operands and the opcode's name from opMap. EXPECT_EQ does not stop
        // the loop, so every failing row is reported.
        EXPECT_EQ(evaluate(c.operands, c.code), c.expected) << shown << nameOf(opMap, c.code);
    }
}

} // namespace

TEST(vmachine, IntegerArithmeticWrapsAndDividesByZeroToNull) {
    // Expected results trace the rules: INT64_MAX+1 wraps to INT64_MIN, and 2^62*4 = 2^64 wraps to
    // 0. INT64_MIN/-1 gives INT64_MIN and its remainder 0. Division truncates toward zero (-7/2 =
    // -3), and a remainder takes the dividend's sign (7 mod -2 = 1, -7 mod 2 = -1). 2^-1 gives 0,
    // while 2^64 and 0^-1 give null. A null operand makes the result null.
    checkAll({
        {{"i:9223372036854775807", "i:1"}, IADD, "-9223372036854775808"},
        {{"i:-9223372036854775808", "i:1"}, ISUB, "9223372036854775807"},
        {{"i:4611686018427387904", "i:4"}, IMULT, "0"},
        {{"i:-9223372036854775808", "i:-1"}, IDIV, "-9223372036854775808"},
        {{"i:-9223372036854775808", "i:-1"}, IMOD, "0"},
        {{"i:-9223372036854775808"}, INEG, "-9223372036854775808"},
        {{"i:5"}, INEG, "-5"},
        {{"i:7", "i:0"}, IDIV, ""},
        {{"i:7", "i:0"}, IMOD, ""},
        {{"i:-7", "i:2"}, IDIV, "-3"},
        {{"i:7", "i:-2"}, IMOD, "1"},
        {{"i:-7", "i:2"}, IMOD, "-1"},
        {{"i:2", "i:-1"}, IPOW, "0"},
        {{"i:2", "i:10"}, IPOW, "1024"},
        {{"i:2", "i:64"}, IPOW, ""}, // beyond 64 bits: no integer
        {{"i:0", "i:-1"}, IPOW, ""}, // an infinity
        {{"n", "i:1"}, IADD, ""},
        {{"i:1", "n"}, IMULT, ""},
    });
}

TEST(vmachine, FloatsPrintNanAndInfinitiesAlike) {
    // Float division by zero gives null for either sign of zero, but FMOD by zero and inf*0 print
    // "nan", and overflow prints "inf" or "-inf". Negating 0 prints "0", not "-0". CVFS writes
    // 12345678901234 in exponent form with nine significant digits.
    checkAll({
        {{"f:0.1", "f:0.2"}, FADD, "0.3"},
        {{"f:1", "f:0"}, FADD, "1"},
        {{"f:7", "f:0"}, FDIV, ""},
        {{"f:-7", "f:-0"}, FDIV, ""},
        {{"f:1", "f:0"}, FMOD, "nan"},
        {{"f:inf", "f:0"}, FMULT, "nan"}, // the hardware's NaN has its sign bit set
        {{"f:10", "f:400"}, FPOW, "inf"},
        {{"f:-1e308", "f:10"}, FMULT, "-inf"},
        {{"f:2", "f:0.5"}, FSUB, "1.5"},
        {{"f:1.5"}, FNEG, "-1.5"},
        {{"f:0"}, FNEG, "0"},
        {{"n", "f:1"}, FADD, ""},
        {{"f:12345678901234"}, CVFS, "1.23456789e+13"},
        {{"f:inf"}, CVFS, "inf"},
        {{"f:-inf"}, CVFS, "-inf"},
    });
    // A standalone check that the sign-bit NaN from inf*0 prints as plain "nan", with no minus.
    EXPECT_EQ(evaluate({"f:inf", "f:0"}, FMULT), "nan");
}

TEST(vmachine, ConversionsGiveNullForWhatTheyCannotRead) {
    // CVFI truncates toward zero (-2.7 gives -2) and gives null for NaN or 1e19, yet converts
    // exactly -2^63. CVSI skips leading spaces and reads a leading number, ignoring what follows.
    // It gives null with no digits and caps at INT64_MAX. CVSF instead rejects trailing text but
    // reads an empty text as 0. Parsed dates with no time print 00:00:00.
    checkAll({
        {{"i:3"}, CVIF, "3"},
        {{"i:-12"}, CVIS, "-12"},
        {{"f:-2.7"}, CVFI, "-2"},
        {{"f:nan"}, CVFI, ""},
        {{"f:1e19"}, CVFI, ""},
        {{"f:-9223372036854775808"}, CVFI, "-9223372036854775808"},
        {{"r:1 day"}, CVDRS, "1d"},
        {{"d:2020-02-29 10:11:12"}, CVDTS, "2020-02-29 10:11:12"},
        {{"s:12abc"}, CVSI, "12"},
        {{"s: -7x"}, CVSI, "-7"},
        {{"s:abc"}, CVSI, ""},
        {{"s:"}, CVSI, ""},
        {{"s:99999999999999999999"}, CVSI, "9223372036854775807"},
        {{"s:12abc"}, CVSF, ""},
        {{"s:"}, CVSF, "0"},
        {{"s:1.5"}, CVSF, "1.5"},
        {{"s:1 day"}, CVSDR, "1d"},
        {{"s:xyz"}, CVSDR, ""},
        {{"s:2021-03-01"}, CVSDT, "2021-03-01 00:00:00"},
        {{"s:nope"}, CVSDT, ""},
        {{"n"}, CVSI, ""},
        {{"n"}, CVIS, ""},
    });
}

TEST(vmachine, DatesAndDurationsMoveByCalendarYears) {
    // Adding a year to 2020-02-29 gives 2021-03-01 in either operand order. Dates before 1970 work
    // too. Two dates subtract to a duration. A year stays a year when combined with years (1y+1y =
    // 2y), but mixed with days it counts 365, so 1y+1d is 366d and 1y*2.5 is 912.5 days, printed
    // 912d12h. Dividing by integer or float zero of either sign gives null.
    checkAll({
        {{"d:2020-02-29", "r:1 year"}, DTADD, "2021-03-01 00:00:00"},
        {{"r:1 year", "d:2020-02-29"}, DTADD, "2021-03-01 00:00:00"},
        {{"d:2021-03-31", "r:1 year"}, DTSUB, "2020-03-31 00:00:00"},
        {{"d:1969-07-20 20:17:40", "r:2 years"}, DTADD, "1971-07-20 20:17:40"},
        {{"d:2020-01-01", "r:36 hours"}, DTADD, "2020-01-02 12:00:00"},
        {{"d:2020-01-02", "d:2020-01-01"}, DTSUB, "1d"},
        {{"r:1 year", "r:1 day"}, DRADD, "366d"},
        {{"r:1 year", "r:1 year"}, DRADD, "2y"},
        {{"r:2 years", "r:1 year"}, DRSUB, "1y"},
        {{"r:1 year", "f:2.5"}, DRMULT, "912d12h"},
        {{"r:1 year", "i:2"}, DRMULT, "2y"},
        {{"i:2", "r:1 year"}, DRMULT, "2y"},
        {{"r:1 day", "i:2"}, DRDIV, "12h"},
        {{"r:1 day", "f:4"}, DRDIV, "6h"},
        {{"r:1 day", "i:0"}, DRDIV, ""},
        {{"r:1 day", "f:0"}, DRDIV, ""},
        {{"r:1 day", "f:-0"}, DRDIV, ""},
        {{"r:1 year"}, INEG, "-1y"},
        {{"n", "r:1 day"}, DTADD, ""},
    });
}

TEST(vmachine, TextsJoinAndTheirOwnershipMovesOnce) {
    // Unlike the arithmetic opcodes, TADD treats a null side as empty text, so joining with null
    // keeps the other side.
    checkAll({
        {{"s:ab", "s:cd"}, TADD, "abcd"},
        {{"n", "s:cd"}, TADD, "cd"},
        {{"s:ab", "n"}, TADD, "ab"},
    });
    // Pool texts are owned by the query: a load that copied the ownership would free them twice.
    programBuilder p;
    p.q.outputcsv = true;
    p.columns({"a", "b"});
    // One pool entry loaded three times: CVSI reads it, and TADD joins two loads of it.
    int t = p.text("12");
    p.op(LDLIT, t);
    p.op(CVSI);
    p.op(PUT, 0);
    p.op(LDLIT, t);
    p.op(LDLIT, t);
    p.op(TADD);
    p.op(PUT, 1);
    p.op(PRINTCSV);
    p.op(ENDRUN);
    // Column a gets "12" read as the integer 12; column b gets "12" joined with itself.
    EXPECT_EQ(runProgram(p), "12,1212\n");
    // Read after the machine is gone, the pool entry must still hold its text, showing that each
    // load only borrowed it.
    EXPECT_STREQ(p.q.dataholder[size_t(t)].u.s, "12");
}

namespace {

// Runs a program of one result column that prints t or f for the boolean `body` leaves on the stack.
std::string truthOf(const std::function<void(programBuilder&)>& body) {
    programBuilder p;
    p.q.outputcsv = true;
    p.columns({"r"});
    int tt = p.text("t"), ff = p.text("f");
    // The body must leave exactly one boolean on top for the jump that follows.
    body(p);
    // The target is a placeholder, patched below to the first instruction of the f branch once its
    // index is known.
    int jf = p.op(JMPFALSE, 0, 1);
    p.op(LDLIT, tt);
    p.op(PUT, 0);
    // Skips the f branch after t is stored; patched to land on PRINTCSV.
    int jp = p.op(JMP);
    p.patch(jf, p.here());
    p.op(LDLIT, ff);
    p.op(PUT, 0);
    p.patch(jp, p.here());
    p.op(PRINTCSV);
    p.op(ENDRUN);
    return runProgram(p);
}

// Prints t or f for the boolean the comparison `code` leaves on a and b.
std::string compare(const std::string& a, const std::string& b, int code, int negate) {
    return truthOf([&](programBuilder& p) {
        p.op(LDLIT, literal(p, a));
        p.op(LDLIT, literal(p, b));
        // The opcode gets p1 1 and the negate flag as p2; the in-list test passes p1 0 instead, to
        // keep the tested value below the result.
        p.op(code, 1, negate);
    });
}

} // namespace

// Ordering against null is false both ways, yet its negation is true, so "null >= 1", spelled as a
// negated ILT, prints t. Greater-than forms are written as negated ILT or ILEQ. NaN equals
// nothing, not even NaN, and orders with nothing. TLT puts "B" before "a", and "ab" is at most
// "abc". Dates and durations compare with the integer opcodes, so 1 day equals 24 hours.
TEST(vmachine, ComparisonsTreatNullAsEqualOnlyToNull) {
    struct cmpCase {
        const char *a, *b;
        int code, negate;
        const char* expected;
    } cases[] = {
        {"n", "n", IEQ, 0, "t\n"},   {"n", "n", IEQ, 1, "f\n"},    // null = null, null <> null
        {"n", "i:1", IEQ, 0, "f\n"}, {"n", "i:1", IEQ, 1, "t\n"},  // null = 1, null <> 1
        {"n", "i:1", ILT, 0, "f\n"}, {"i:1", "n", ILT, 0, "f\n"},  // null < 1, 1 < null
        {"n", "i:1", ILEQ, 1, "t\n"}, {"i:1", "n", ILEQ, 1, "t\n"}, // null > 1, 1 > null
        {"n", "i:1", ILT, 1, "t\n"},                                // null >= 1
        {"i:1", "i:2", ILT, 0, "t\n"}, {"i:2", "i:2", ILEQ, 0, "t\n"}, {"i:3", "i:2", ILEQ, 0, "f\n"},
        {"d:2020-01-02", "d:2020-01-01", ILT, 1, "t\n"},
        {"r:1 day", "r:24 hours", IEQ, 0, "t\n"},
        {"f:nan", "f:nan", FEQ, 0, "f\n"}, {"f:nan", "f:nan", FEQ, 1, "t\n"},
        {"f:nan", "f:1", FLT, 0, "f\n"}, {"f:nan", "f:1", FLEQ, 0, "f\n"},
        {"f:1.2", "f:1.5", FLT, 0, "t\n"}, {"n", "f:1", FLEQ, 0, "f\n"},
        {"s:abc", "s:abc", TEQ, 0, "t\n"}, {"s:B", "s:a", TLT, 0, "t\n"},
        {"s:ab", "s:abc", TLEQ, 0, "t\n"}, {"s:abc", "s:ab", TLEQ, 0, "f\n"},
        {"n", "s:x", TEQ, 0, "f\n"}, {"n", "n", TEQ, 0, "t\n"}, {"s:x", "n", TLT, 0, "f\n"},
    };
    // Each failure names the left operand, the opcode and the right operand.
    for (const auto& c : cases)
        EXPECT_EQ(compare(c.a, c.b, c.code, c.negate), c.expected) << c.a << " " << nameOf(opMap, c.code) << " " << c.b;
}

TEST(vmachine, LikeMatchesTheWholeTextIgnoringCase) {
    // The pattern is anchored at both ends, so "xbc" fails on its first letter; PAT_ICASE lets
    // "ABCdef" match. A null text gives false.
    for (auto [text, expected] : {std::pair{"s:ABCdef", "t\n"}, {"s:xbc", "f\n"}, {"n", "f\n"}}) {
        // The init-capture copies the structured binding into the lambda.
        std::string got = truthOf([text = text](programBuilder& p) {
            int pat = p.likePattern("^a.c.*$");
            p.op(LDLIT, literal(p, text));
            // LIKE takes the pattern's pool index as p1 and tests the text on top of the stack.
            p.op(LIKE, pat);
        });
        EXPECT_EQ(got, expected) << text;
    }
}

TEST(vmachine, InListComparisonsKeepTheTestedValue) {
    // 5 in (4, 5): each list value replaces itself with the result, x stays below it.
    programBuilder p;
    p.q.outputcsv = true;
    p.columns({"r"});
    int tt = p.text("t"), ff = p.text("f");
    // Trace: 5 is loaded, then 4. IEQ leaves false above the 5, so the first JMPTRUE falls
    // through. The second list value, 5, matches, so the second jump goes to the t branch. Both
    // jumps are patched to the same place, so any match lands there.
    p.op(LDLIT, p.integer(5));
    p.op(LDLIT, p.integer(4));
    p.op(IEQ, 0, 0);
    int j1 = p.op(JMPTRUE, 0, 1);
    p.op(LDLIT, p.integer(5));
    p.op(IEQ, 0, 0);
    int j2 = p.op(JMPTRUE, 0, 1);
    p.op(LDLIT, ff);
    p.op(PUT, 0);
    int jp = p.op(JMP);
    p.patch(j1, p.here());
    p.patch(j2, p.here());
    p.op(LDLIT, tt);
    p.op(PUT, 0);
    p.patch(jp, p.here());
    p.op(PRINTCSV);
    p.op(ENDRUN);
    EXPECT_EQ(runProgram(p), "t\n");
}

// Bounds are inclusive and may come in either order (2.5 lies between 3 and 2). A NaN bound with
// negate set prints t, unlike a null operand: its NULFALSE jumps past BETWEEN, so negation never
// applies to it.
TEST(vmachine, BetweenTakesItsBoundsInEitherOrderAndNullsAreFalse) {
    struct betweenCase {
        const char *x, *lo, *hi;
        int cls, negate;
        const char* expected;
    } cases[] = {
        {"i:5", "i:1", "i:10", CMP_INT, 0, "t\n"},  {"i:5", "i:10", "i:1", CMP_INT, 0, "t\n"},
        {"i:11", "i:1", "i:10", CMP_INT, 0, "f\n"}, {"i:0", "i:10", "i:1", CMP_INT, 0, "f\n"},
        {"i:1", "i:1", "i:10", CMP_INT, 0, "t\n"},  {"i:10", "i:1", "i:10", CMP_INT, 0, "t\n"},
        {"n", "i:1", "i:10", CMP_INT, 0, "f\n"},    {"i:5", "n", "i:10", CMP_INT, 0, "f\n"},
        {"i:5", "i:1", "n", CMP_INT, 0, "f\n"},     {"s:b", "s:a", "s:c", CMP_TEXT, 0, "t\n"},
        {"s:d", "s:a", "s:c", CMP_TEXT, 0, "f\n"},  {"f:2.5", "f:3", "f:2", CMP_FLOAT, 0, "t\n"},
        // a NaN lies between nothing and bounds nothing, as it compares with nothing
        {"f:nan", "f:1", "f:2", CMP_FLOAT, 0, "f\n"}, {"f:nan", "f:1", "f:nan", CMP_FLOAT, 0, "f\n"},
        {"f:5", "f:nan", "f:1", CMP_FLOAT, 0, "f\n"}, {"f:5", "f:1", "f:nan", CMP_FLOAT, 0, "f\n"},
        {"f:nan", "f:nan", "f:nan", CMP_FLOAT, 0, "f\n"}, {"f:5", "f:nan", "f:1", CMP_FLOAT, 1, "t\n"},
        // written with `not`: the answer is negated, but a null stays false
        {"i:5", "i:1", "i:10", CMP_INT, 1, "f\n"},  {"i:11", "i:1", "i:10", CMP_INT, 1, "t\n"},
        {"n", "i:1", "i:10", CMP_INT, 1, "f\n"},
    };
    for (const auto& c : cases) {
        std::string got = truthOf([&c](programBuilder& p) {
            // Records each NULFALSE so that all of them can be patched after BETWEEN is emitted.
            std::vector<int> nulfalse;
            p.op(LDLIT, literal(p, c.x));
            // p2 counts 0, 1, 2 as each operand sits above those loaded before it.
            nulfalse.push_back(p.op(NULFALSE, 0, 0));
            p.op(LDLIT, literal(p, c.lo));
            nulfalse.push_back(p.op(NULFALSE, 0, 1));
            p.op(LDLIT, literal(p, c.hi));
            nulfalse.push_back(p.op(NULFALSE, 0, 2));
            // p1 is the comparison class picked by each case's value type, and p2 is the negate
            // flag.
            p.op(BETWEEN, c.cls, c.negate);
            // Every NULFALSE lands just past BETWEEN, so a null operand skips the comparison and
            // the truthOf wrapper prints f.
            for (int at : nulfalse) p.patch(at, p.here());
        });
        EXPECT_EQ(got, c.expected) << c.x << (c.negate ? " not" : "") << " between " << c.lo << " and " << c.hi;
    }
}

TEST(vmachine, StackAndVariableOpcodes) {
    // with v = 'ab' || 'cd': the variable owns its text, LDVAR lends it, HOLDVAR keeps it alive
    // after the variable is overwritten; POPCPY moves a value down; PNEG toggles a boolean.
    programBuilder p;
    p.q.outputcsv = true;
    p.columns({"a", "b", "c", "d", "e"});
    // Balanced by the POP before ENDRUN.
    p.op(PUSH);
    p.op(LDLIT, p.text("ab"));
    p.op(LDLIT, p.text("cd"));
    p.op(TADD);
    p.op(PUTVAR, 0);
    p.op(LDVAR, 0);
    // Column a gets the text "abcd" lent by the variable. It still prints after the variable is
    // overwritten with 1 only because HOLDVAR ran first.
    p.op(PUT, 0);
    p.op(HOLDVAR, 0);
    p.op(LDLIT, p.integer(1));
    p.op(PUTVAR, 0);
    p.op(LDVAR, 0);
    p.op(PUT, 1);
    p.op(PUSH_N, 7);
    p.op(LDLIT, p.integer(9));
    p.op(POPCPY);
    // Column c gets 9, moved down over the 7 that PUSH_N left.
    p.op(PUT, 2);
    p.op(LDLIT, p.integer(1));
    p.op(LDLIT, p.integer(2));
    p.op(ILT, 1, 0);
    p.op(PNEG); // 1 < 2, negated: false
    // The negated comparison is false, so this falls through and column d gets "taken".
    int jt = p.op(JMPTRUE, 0, 1);
    p.op(LDLIT, p.text("taken"));
    p.op(PUT, 3);
    p.patch(jt, p.here());
    p.op(PUSH);
    int jnull = p.op(JMPNOTNULL_ELSEPOP); // null: popped, on to the next
    p.op(LDLIT, p.text("x"));
    int jx = p.op(JMPNOTNULL_ELSEPOP); // not null: jumps with x kept
    p.patch(jnull, p.here());
    p.op(LDLIT, p.text("bad"));
    p.patch(jx, p.here());
    // Column e receives "x": the null was popped, and the non-null text jumped here still on the
    // stack, skipping "bad".
    p.op(PUT, 4);
    p.op(PRINTCSV);
    p.op(POP);
    p.op(ENDRUN);
    EXPECT_EQ(runProgram(p), "abcd,1,9,taken,x\n");
}

TEST(vmachine, PutVar2FillsAnEmptyFieldWithItsOwnCopy) {
    programBuilder p;
    p.q.outputcsv = true;
    p.columns({"a", "b"});
    // Reserves the variable slot, balanced by the POP before ENDRUN.
    p.op(PUSH);
    p.op(LDLIT, p.text("first"));
    p.op(CVSI);            // null: the field stays empty
    p.op(PUTVAR2, 0, 0);
    p.op(LDLIT, p.text("x"));
    p.op(LDLIT, p.text("y"));
    p.op(TADD);            // an owned text: the field takes it over
    p.op(PUTVAR2, 0, 0);
    p.op(LDLIT, p.text("z"));
    p.op(PUTVAR2, 0, 0);   // the field is set: unchanged
    // The variable holds the last value given, "z", while column a kept "xy", the first non-null
    // one. So the output is "xy,z".
    p.op(LDVAR, 0);
    p.op(PUT, 1);
    p.op(PRINTCSV);
    p.op(POP);
    p.op(ENDRUN);
    EXPECT_EQ(runProgram(p), "xy,z\n");
}

TEST(vmachine, PutGrpKeepsTheFirstValueThatIsNotNull) {
    programBuilder p;
    p.q.outputcsv = true;
    // Unlike PUTVAR2, no variable slot is reserved; PUTGRP writes only the result field.
    p.columns({"a"});
    p.op(LDLIT, p.text("first"));
    p.op(CVSI);            // null: the field stays empty
    p.op(PUTGRP, 0);
    p.op(LDLIT, p.text("x"));
    p.op(LDLIT, p.text("y"));
    p.op(TADD);            // an owned text: the field takes it over
    p.op(PUTGRP, 0);
    p.op(LDLIT, p.text("z"));
    p.op(LDLIT, p.text("w"));
    p.op(TADD);            // the field is set: the text stays with its stack slot
    p.op(PUTGRP, 0);
    p.op(LDLIT, p.text("v")); // reuses that slot, which releases the text once
    // Drops "v", leaving the stack as it was at the start.
    p.op(POP);
    p.op(PRINTCSV);
    p.op(ENDRUN);
    EXPECT_EQ(runProgram(p), "xy\n");
}

TEST(vmachine, InvalidOpcodesAndSortKeysFail) {
    // Both opcodes must make run throw std::invalid_argument("Invalid opcode"). If run returns,
    // ADD_FAILURE records it.
    for (int code : {CVER, CVNO}) {
        programBuilder p;
        p.columns({"x"});
        p.op(LDLIT, p.integer(1));
        p.op(code);
        p.op(ENDRUN);
        vmachine m(p.q);
        try {
            m.run();
            ADD_FAILURE() << "no error";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Invalid opcode");
        }
    }
    // A sort key of no sortable type (typing gives every key one) stops the sort.
    programBuilder p;
    p.columns({"x"});
    // Sorting on, one key: column 0 with type T_NULL.
    p.q.sorting = 1;
    p.q.sortcount = 1;
    p.q.sortInfo = {{0, T_NULL}};
    p.op(SORT);
    p.op(ENDRUN);
    vmachine m(p.q);
    try {
        m.run();
        ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& e) {
        // SORT rejects the T_NULL key with this message.
        EXPECT_STREQ(e.what(), "invalid sort function");
    }
}

// ---- output forms

TEST(vmachine, CsvQuotesCommasLineBreaksAndDoubleQuotesOnly) {
    programBuilder p;
    p.q.outputcsv = true;
    // Only the comma, the double quote, the CR and the LF force quoting, with inner quotes
    // doubled. Tab and backslash print bare, and the empty text is an empty field.
    const std::vector<std::string> texts = {"a,b", "say \"hi\"", "tab\there", "cr\rhere", "", "back\\slash", "line\nfeed"};
    std::vector<std::string> names;
    // One name more than there are texts: the last column is never put, so it prints empty and the
    // line ends with a comma.
    for (size_t i = 0; i <= texts.size(); ++i) names.push_back(st("c", i));
    p.columns(names);
    for (size_t i = 0; i < texts.size(); ++i) {
        p.op(LDLIT, p.text(texts[i]));
        p.op(PUT, int(i));
    }
    p.op(PRINTCSV);
    p.op(ENDRUN);
    EXPECT_EQ(runProgram(p), "\"a,b\",\"say \"\"hi\"\"\",tab\there,\"cr\rhere\",,back\\slash,\"line\nfeed\",\n");
}

TEST(vmachine, HeaderNamesAreQuotedLikeValuesAndRowsOfNullsAreCommas) {
    programBuilder p;
    p.q.outputcsv = true;
    p.columns({"a,b", "say \"x\"", "c"});
    p.op(PRINTCSV_HEADER);
    p.op(PRINTCSV);
    p.op(ENDRUN);
    // The header row quotes names as it would values. A row with nothing put prints two commas for
    // three columns.
    EXPECT_EQ(runProgram(p), "\"a,b\",\"say \"\"x\"\"\",c\n,,\n");
}

TEST(vmachine, CsvBufferReachesTheStreamWhole) {
    programBuilder p;
    p.q.outputcsv = true;
    // 3000 rows, each with a number, a null and a quoted text, checked to reach the capture
    // complete and in order.
    countingLoop(p, 3000, PRINTCSV);
    std::string expected;
    for (int i = 1; i <= 3000; ++i) expected += st(i, ",,\"say \"\"hi\"\"\"\n");
    EXPECT_EQ(runProgram(p), expected);
}

TEST(vmachine, JsonRowsStopAtTheRowLimitButAreAllCounted) {
    programBuilder p;
    p.q.outputjson = true;
    p.q.querystring = "select n -- the number\nfrom x -- a file\n";
    // PRINTJSON gets operand 1 here; the both-outputs test passes 0.
    countingLoop(p, 6700, PRINTJSON, 1);
    vmachine m(p.q);
    m.run();
    auto res = m.getJsonResult();
    ASSERT_TRUE(res);
    // Only the first 6666 rows are kept as values, and clipped is 6666; numrows and resultRows
    // count all 6700.
    EXPECT_EQ(res->rowlimit, 6666);
    EXPECT_EQ(res->numrows, 6700);
    EXPECT_EQ(res->vals.size(), 6666u);
    EXPECT_EQ(res->clipped, 6666);
    EXPECT_EQ(m.resultRows.load(), 6700);
    // A null shows as "", and the inner double quotes are escaped with a backslash.
    EXPECT_EQ(res->vals[0], R"(["1","","say \"hi\""])");
    EXPECT_EQ(res->vals.back(), R"(["6666","","say \"hi\""])");
    EXPECT_EQ(res->types, (std::vector<int>{T_INT, T_NULL, T_STRING}));
    EXPECT_EQ(res->colnames, (std::vector<std::string>{"n", "nothing", "quote"}));
    // Each "--" comment through its line break is dropped, leaving the space before it: "select n
    // " + "from x " gives "select n from x ".
    EXPECT_EQ(res->query, "select n from x ");
}

TEST(vmachine, JsonRowsShareTheCountWithCsvOutput) {
    programBuilder p;
    p.q.outputjson = true;
    p.q.outputcsv = true;
    p.columns({"a"});
    p.op(LDLIT, p.integer(5));
    p.op(PUT, 0);
    p.op(PRINTJSON, 0);
    p.op(PRINTCSV);
    p.op(ENDRUN);
    stdoutCapture out;
    vmachine m(p.q);
    m.run();
    // Standard output gets only the CSV line. The JSON row and the CSV row count once together, so
    // resultRows and numrows are both 1.
    EXPECT_EQ(out.text(), "5\n");
    EXPECT_EQ(m.resultRows.load(), 1);
    EXPECT_EQ(m.getJsonResult()->numrows, 1);
}

TEST(vmachine, TableOutputGoesToTheBoxAndIsPrintedWhenTheMachineGoes) {
    // Global settings, turned off again after the run so later tests print plain CSV.
    globalSettings.tableOutput = true;
    globalSettings.use_colors = false;
    programBuilder p;
    p.q.outputcsv = true;
    p.columns({"id", "name"}, {T_INT, T_STRING});
    p.op(LDLIT, p.integer(7));
    p.op(PUT, 0);
    p.op(LDLIT, p.text("a,b"));
    p.op(PUT, 1);
    p.op(PRINTBOX);
    p.op(ENDRUN);
    std::string text = runProgram(p);
    globalSettings.tableOutput = false;
    globalSettings.use_colors = true;
    // Each column is as wide as its widest cell: 2 for id; 5 for name, since "a,b" is printed
    // quoted. Cells and names are right-aligned, and the top rule spans 2+1+5 plus both edges, 10
    // characters.
    EXPECT_EQ(text,
              "+--------+\n"
              "|id| name|\n"
              "+--+-----+\n"
              "| 7|\"a,b\"|\n");
}

// ---- stopping, reading files, saving

TEST(vmachine, EndQueryStopsARunningLoopWithItsRowsSoFar) {
    programBuilder p;
    p.q.outputcsv = true;
    p.columns({"n"});
    p.op(PRINTCSV_HEADER);
    int loop = p.op(LDLIT, p.integer(1));
    p.op(PUT, 0);
    p.op(PRINTCSV);
    p.op(JMP, loop);
    p.op(ENDRUN);
    stdoutCapture out;
    int64_t rows = 0;
    {
        vmachine m(p.q);
        // The machine runs on its own thread while this thread waits for 1000 rows, then calls
        // endQuery.
        std::thread runner([&m] { m.run(); });
        while (m.resultRows.load() < 1000) std::this_thread::yield();
        m.endQuery();
        runner.join();
        rows = m.resultRows.load();
    }
    std::string expected = "n\n";
    for (int64_t i = 0; i < rows; ++i) expected += "1\n";
    // The output must be exactly the header and one line per counted row, so a stop never leaves a
    // counted row unprinted.
    EXPECT_EQ(out.text(), expected);
    // loop+3 is the JMP back to the loop head. After endQuery, its target must be the last
    // instruction, ENDRUN.
    EXPECT_EQ(p.q.bytecode[size_t(loop + 3)].p1, int(p.q.bytecode.size()) - 1);
}

TEST(vmachine, EndQueryBeforeTheFirstRowLeavesOnlyTheHeader) {
    programBuilder p;
    p.q.outputcsv = true;
    p.columns({"n"});
    p.op(PRINTCSV_HEADER);
    int j = p.op(JMP);
    p.op(PRINTCSV);
    // The JMP at index 1 targets PRINTCSV at index 2. Without the stop, a row would follow the
    // header.
    p.patch(j, 2);
    p.op(ENDRUN);
    vmachine m(p.q);
    m.endQuery();
    stdoutCapture out;
    m.run();
    // The header still prints, but the earlier endQuery keeps the jump from reaching PRINTCSV.
    EXPECT_EQ(out.text(), "n\n");
}

TEST(vmachine, IdsKeepIncreasing) {
    programBuilder a, b;
    vmachine first(a.q), second(b.q);
    // Each machine gets a larger id than one constructed before it.
    EXPECT_GT(second.id, first.id);
}

TEST(vmachine, RowsAreReadAndFieldsLoadedInPlace) {
    tempDir dir;
    // Read with inferred types: row 1 mixes readable and unreadable values, row 2 is all empty,
    // and row 3 has a bad date.
    std::string path = dir.write("data.csv", "i,f,t,d,r\n12abc,12abc,x,2020-02-29,1 day\n,,,,\n3,0.5,hello,nope,2 hours\n");
    programBuilder p;
    p.q.outputcsv = true;
    // sorting is 0, so the reader is made with sortUse::none.
    p.q.files.push_back(std::make_shared<fileReader>(path, p.q.numfiles, p.q.sorting != 0 ? sortUse::rereads : sortUse::none));
    p.q.files[0]->inferTypes();
    p.columns({"i", "f", "t", "d", "r", "raw", "a1", "a2", "a3", "a4", "a5"});
    // RDLINE is patched below to just past the loop's JMP, so when no line is left the run goes to
    // ENDRUN.
    int top = p.op(RDLINE, 0, 0);
    int c = 0;
    for (int code : {LDINT, LDFLOAT, LDTEXT, LDDATE, LDDUR}) {
        p.op(code, 0, c);
        p.op(PUT, c++);
    }
    // Puts field 2, the t column, into result column 5 as text; row 1 shows "x" there.
    p.op(LDPUT, 5, 2, 0);
    // Puts the raw fields into result columns 6 onward, unconverted: "12abc" and "nope" print as
    // read.
    p.op(LDPUTALL, 6);
    p.op(PRINTCSV);
    p.op(JMP, top);
    p.patch(top, p.here());
    p.op(ENDRUN);
    stdoutCapture out;
    vmachine m(p.q);
    m.run();
    EXPECT_EQ(out.text(),
              "12,,x,2020-02-29 00:00:00,1d,x,12abc,12abc,x,2020-02-29,1 day\n"
              ",,,,,,,,,,\n"
              "3,0.5,hello,,2h,hello,3,0.5,hello,nope,2 hours\n");
    // Three data lines; the header line does not count.
    EXPECT_EQ(m.linesRead.load(), 3);
    EXPECT_TRUE(p.q.files.empty()); // the machine took the readers over
}

TEST(vmachine, SaveFilesAreAppendedToAndFailuresNameTheFile) {
    tempDir dir;
    std::string path = (dir.path / "out.csv").string();
    auto build = [](programBuilder& p) {
        p.q.outputcsv = true;
        p.columns({"n"});
        p.op(PRINTCSV_HEADER);
        p.op(LDLIT, p.integer(1));
        p.op(PUT, 0);
        p.op(PRINTCSV);
        p.op(ENDRUN);
    };
    // Two machines saving to one path: the second appends, so the file holds the header and row
    // twice.
    for (int i = 0; i < 2; ++i) {
        programBuilder p;
        build(p);
        p.q.savepath = path;
        vmachine m(p.q);
        m.run();
    }
    std::ifstream in(path);
    std::stringstream saved;
    saved << in.rdbuf();
    EXPECT_EQ(saved.str(), "n\n1\nn\n1\n");

    programBuilder unopenable;
    build(unopenable);
    unopenable.q.savepath = (dir.path / "missing" / "out.csv").string();
    try {
        // Opening fails in the constructor, and the message names the path and the system error.
        vmachine m(unopenable.q);
        ADD_FAILURE() << "opened";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), "Could not open " + unopenable.q.savepath + " for writing: no such file or directory");
    }

    programBuilder full;
    build(full);
    full.q.savepath = "/dev/full";
    // Here construction succeeds; the failure comes from writing during run, with a message naming
    // the file.
    vmachine m(full.q);
    try {
        m.run();
        ADD_FAILURE() << "written";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Could not write to /dev/full: No space left on device");
    }
}
