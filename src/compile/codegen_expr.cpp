// Code of expressions: literals, columns, variables, conversions, arithmetic, `case`,
// conditions and comparisons, `like`, `between`, `in`, functions and aggregates. Each
// expression leaves one value on the machine's stack.
#include <cassert>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>

#include "compile/analyzetree.h"
#include "compile/codegen.h"
#include "front/lists.h"
#include "values/classify.h"
#include "values/comparers.h"
#include "values/dateparse.h"
#include "values/pattern.h"

namespace {

dat patternDat(const pattern* p) {
    dat d{};
    d.u.p = p;
    d.b = PATTERN;
    return d;
}

// An operand of an instruction is 32 bits wide: a literal that does not fit is refused, not cut.
int operand(const token& t) {
    int64_t v = parseIntDat(t.val.c_str()).u.i;
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        error("Could not parse ", t.val, " as a number.");
    return int(v);
}

int typed(int row, int type) {
    assert(type >= T_NULL && type <= T_STRING);
    return typedOperation(row, type);
}

int conversion(int from, int to) {
    assert(from >= T_NULL && from <= T_STRING && to >= T_NULL && to <= T_STRING);
    return typeConversion(from, to);
}

bool isAggregate(int code) { return (code & TOK_AGGREGATE) != 0; }

// The opcode of a function; 0 for a function without one of its own.
int functionOp(int code) {
    auto it = functionCode.find(code);
    return it == functionCode.end() ? 0 : it->second;
}

} // namespace

void cgen::genExprAll(nodeptr& n) {
    if (!n) return;
    switch (n->label) {
    case N_EXPRADD: genExprAdd(n); break;
    case N_EXPRMULT: genExprMult(n); break;
    case N_EXPRNEG: genExprNeg(n); break;
    case N_EXPRCASE: genExprCase(n); break;
    case N_PREDICATES: genPredicates(n); break;
    case N_PREDCOMP: genPredCompare(n); break;
    case N_VALUE: genValue(n); break;
    case N_FUNCTION: genFunction(n); break;
    case N_TYPECONV: genTypeConv(n); break;
    default: break;
    }
}

namespace {

// The word null, in any case of its letters.
bool isNullText(std::string_view text) {
    constexpr std::string_view null = "null";
    if (text.size() != null.size()) return false;
    for (size_t i = 0; i < null.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != null[i]) return false;
    return true;
}

bool isNullWord(const node& literal) { return isNullText(literal.tok1.val); }

// The value of a literal's text (a C string) in a type; the word null, and any literal typed
// null, is null.
dat literalDat(std::string_view word, const char* text, int type) {
    if (isNullText(word)) return dat{};
    switch (type) {
    case T_INT: return parseIntDat(text);
    case T_FLOAT: return parseFloatDat(text);
    case T_DATE: return parseDateDat(text);
    case T_DURATION: return parseDurationDat(text);
    case T_STRING: return parseStringDat(text);
    default: return dat{};
    }
}

dat literalDat(const node& literal) { return literalDat(literal.tok1.val, literal.tok1.val.c_str(), literal.datatype); }

// The literal an expression comes down to through the nodes that only pass a value on, and
// whether a minus sign stands in front of it; null when the expression computes anything else.
const node* literalOf(const node* n, bool& negated) {
    negated = false;
    for (; n != nullptr; n = n->node1.get()) {
        switch (n->label) {
        case N_EXPRADD:
        case N_EXPRMULT:
            if (n->tok1.id != 0) return nullptr;
            break;
        case N_EXPRNEG:
            if (n->tok1.id == 0) break;
            // One sign, on a number or a duration, negated as INEG and FNEG negate it.
            if (negated || (n->datatype != T_INT && n->datatype != T_FLOAT && n->datatype != T_DURATION)) return nullptr;
            negated = true;
            break;
        case N_EXPRCASE:
            if (n->tok1.id == KW_CASE) return nullptr;
            break;
        case N_VALUE: return n->tok2.id == 0 ? n : nullptr;
        default: return nullptr;
        }
    }
    return nullptr;
}

// A literal's value with a minus sign applied, as the machine applies it: an int wraps, the
// smallest duration has no negation and becomes null, a float (but a zero) changes its sign.
dat negatedDat(dat v) {
    if (v.isnull()) return v;
    if (v.type() == T_FLOAT) {
        if (v.u.i != 0) v.u.i = int64_t(uint64_t(v.u.i) ^ (uint64_t(1) << 63));
        return v;
    }
    if (v.type() == T_DURATION && v.u.i == std::numeric_limits<int64_t>::min()) return dat{};
    if (v.u.i != 0) {
        v.u.i = int64_t(0 - uint64_t(v.u.i));
        v.z = 0 - v.z;
    }
    return v;
}

// A literal's value with the minus sign written before it, if any. Digits read with their sign
// make the int they spell, the smallest one included, whose digits alone are out of range.
dat signedLiteralDat(std::string_view word, const char* text, int type, bool negated) {
    if (negated && type == T_INT && is_number(std::string(word))) return parseIntDat(text, true);
    dat value = literalDat(word, text, type);
    return negated ? negatedDat(value) : value;
}

dat signedLiteralDat(const node& literal, bool negated) {
    return signedLiteralDat(literal.tok1.val, literal.tok1.val.c_str(), literal.datatype, negated);
}

} // namespace

void cgen::genValue(nodeptr& np) {
    if (!np) return;
    node& n = *np;
    traceScope t = valueTrace(n);
    switch (n.tok2.id) {
    case 0: { // literal
        if (isNullWord(n)) {
            addopIn(n, PUSH);
            return;
        }
        dat value = literalDat(n);
        addopIn(n, LDLIT, int(query.dataholder.size()));
        poolAdd(value);
        return;
    }
    case 1: { // column
        const int file = query.getFileNo(n.tok3.val);
        if (attr(n, A_CARRIED) == 0) {
            addopIn(n, typed(OPR_LOAD, n.datatype), file, n.tok1.id);
            return;
        }
        // Read per group: the group's first non-empty field, kept as a text as a bare column
        // keeps it, then read as the column's type.
        const int slot = attr(n, A_MIDROW);
        if (phaseFilter == 1) {
            addop(LDPUTGRP, slot, n.tok1.id, file);
        } else if (phaseFilter == 2) {
            addop(LDMID, slot);
            int c = conversion(T_STRING, n.datatype);
            if (c != CVNO && c != CVER) addop(c);
        }
        return;
    }
    case 2: { // variable
        const std::string& name = n.tok1.val;
        int idx = query.getVarIdx(name);
        addopIn(n, LDVAR, idx);
        int from = query.vars[size_t(idx)].type;
        int c = conversion(from, n.datatype);
        if (c == CVER)
            error("Cannot use alias '", name, "' of type ", gettypename(from), " with incompatible type ",
                  gettypename(n.datatype));
        if (c != CVNO) addopIn(n, c);
        return;
    }
    case 3: // function call
        genExprAll(n.node1);
        return;
    default:
        return;
    }
}

void cgen::genTypeConv(nodeptr& np) {
    if (!np) return;
    node& n = *np;
    traceScope t = genTrace("type convert");
    genExprAll(n.node1);
    int c = conversion(n.tok1.id, n.datatype);
    if (c == CVER)
        error("Cannot use type ", gettypename(n.tok1.id), " with incompatible type ", gettypename(n.datatype));
    if (c != CVNO) addopIn(n, c);
}

void cgen::genExprAdd(nodeptr& np) {
    if (!np) return;
    node& n = *np;
    traceScope t = genTrace("gen add");
    genExprAll(n.node1);
    if (n.tok1.id == 0) return;
    genExprAll(n.node2);
    addopIn(n, typed(n.tok1.id == SP_PLUS ? OPR_ADD : OPR_SUB, n.datatype));
}

void cgen::genExprMult(nodeptr& np) {
    if (!np) return;
    node& n = *np;
    traceScope t = genTrace("gen mult");
    genExprAll(n.node1);
    if (n.tok1.id == 0) return;
    // A duration over a duration is their ratio: the float division gets both microsecond
    // counts as floats.
    const bool ratio = n.tok1.id == SP_DIV && n.node1->datatype == T_DURATION && n.node2->datatype == T_DURATION;
    if (ratio) addopIn(n, CVIF);
    genExprAll(n.node2);
    if (ratio) addopIn(n, CVIF);
    int row = OPR_MULT;
    switch (n.tok1.id) {
    case SP_DIV: row = OPR_DIV; break;
    case SP_MOD: row = OPR_MOD; break;
    case SP_CARROT: row = OPR_POW; break;
    default: break;
    }
    addopIn(n, typed(row, n.datatype));
}

void cgen::genExprNeg(nodeptr& np) {
    if (!np) return;
    node& n = *np;
    traceScope t = genTrace("gen neg");
    // A minus sign on a literal is part of it: the literal is loaded with its sign.
    bool negated = false;
    const node* literal = n.tok1.id != 0 ? literalOf(&n, negated) : nullptr;
    if (literal != nullptr && negated && literal->datatype == n.datatype && !isNullWord(*literal)) {
        addopIn(n, LDLIT, int(query.dataholder.size()));
        poolAdd(signedLiteralDat(*literal, true));
        return;
    }
    genExprAll(n.node1);
    if (n.tok1.id != 0) addopIn(n, typed(OPR_NEG, n.datatype));
}

void cgen::genExprCase(nodeptr& np) {
    if (!np) return;
    node& n = *np;
    traceScope t = genTrace("gen case");
    int end = newLabel();
    if (n.tok1.id != KW_CASE) { // a parenthesised expression or a plain value
        genExprAll(n.node1);
        return;
    }
    if (n.tok2.id == KW_WHEN) {
        genCPredList(n.node1, end);
    } else {
        genExprAll(n.node1);
        genCWExprList(n.node2, end);
        addopIn(n, POP); // no `when` matched: the tested value goes
    }
    genExprAll(n.node3);
    if (!n.node3) addopIn(n, PUSH);
    placeLabel(end);
}

void cgen::genCPredList(nodeptr& np, int endLabel) {
    if (!np) return;
    traceScope t = genTrace("gen case p list");
    genCPred(np->node1, endLabel);
    genCPredList(np->node2, endLabel);
}

void cgen::genCPred(nodeptr& np, int endLabel) {
    if (!np) return;
    node& n = *np;
    traceScope t = genTrace("gen case p");
    int next = newLabel();
    genPredicates(n.node1);
    addopIn(n, JMPFALSE, next, 1);
    genExprAll(n.node2);
    addopIn(n, JMP, endLabel);
    placeLabel(next);
}

void cgen::genCWExprList(nodeptr& np, int endLabel) {
    if (!np) return;
    traceScope t = genTrace("gen case w list");
    genCWExpr(np->node1, endLabel);
    genCWExprList(np->node2, endLabel);
}

void cgen::genCWExpr(nodeptr& np, int endLabel) {
    if (!np) return;
    node& n = *np;
    traceScope t = genTrace("gen case w expr");
    int next = newLabel();
    genExprAll(n.node1);
    // The tested value stays below for the next `when`; a match drops it.
    addopIn(n, typed(OPR_EQ, n.tok1.id), 0, 0);
    addopIn(n, JMPFALSE, next, 1);
    addopIn(n, POP);
    genExprAll(n.node2);
    addopIn(n, JMP, endLabel);
    placeLabel(next);
}

void cgen::genPredicates(nodeptr& np) {
    if (!np) return;
    node& n = *np;
    traceScope t = genTrace("gen preds");
    genPredCompare(n.node1);
    int done = newLabel();
    // The first true (or) or false (and) value short-cuts the rest and is the answer.
    switch (n.tok1.id) {
    case KW_OR:
    case KW_AND:
        addopIn(n, n.tok1.id == KW_OR ? JMPTRUE : JMPFALSE, done, 0);
        addopIn(n, POP);
        genPredicates(n.node2);
        break;
    case KW_XOR: {
        int flip = newLabel();
        genPredicates(n.node2);
        addopIn(n, JMPTRUE, flip, 0);
        addopIn(n, POP);
        addopIn(n, JMP, done);
        placeLabel(flip);
        addopIn(n, POP);
        addopIn(n, PNEG);
        break;
    }
    default:
        break;
    }
    placeLabel(done);
    if (n.tok2.id == SP_NEGATE) addopIn(n, PNEG);
}

void cgen::genPredCompare(nodeptr& np) {
    if (!np) return;
    node& n = *np;
    traceScope t = genTrace("gen pred compare");
    const int neg = n.tok2.id;
    const int op = n.tok1.id;
    // ">" and ">=" are "<" and "<=" with the sides swapped, so that a null side makes them
    // false like every other ordering comparison.
    if (op == SP_GREAT || op == SP_GREATEQ) {
        genExprAll(n.node2);
        genExprAll(n.node1);
        addopIn(n, typed(op == SP_GREAT ? OPR_LT : OPR_LEQ, n.datatype), 1, neg);
        return;
    }
    genExprAll(n.node1);
    switch (op) {
    case SP_EQ:
    case SP_NOEQ:
        genExprAll(n.node2);
        addopIn(n, typed(OPR_EQ, n.datatype), 1, op == SP_NOEQ ? neg ^ 1 : neg);
        break;
    case SP_LESS:
    case SP_LESSEQ:
        genExprAll(n.node2);
        addopIn(n, typed(op == SP_LESS ? OPR_LT : OPR_LEQ, n.datatype), 1, neg);
        break;
    case KW_LIKE:
        addopIn(n, LIKE, int(query.dataholder.size()), neg);
        poolAdd(prepareLike(n));
        break;
    case KW_BETWEEN: {
        // A null among the three values makes the test false, written with not or without.
        int past = newLabel();
        newLabel();
        addopIn(n, NULFALSE, past, 0);
        genExprAll(n.node2);
        addopIn(n, NULFALSE, past, 1);
        genExprAll(n.node3);
        addopIn(n, NULFALSE, past, 2);
        addopIn(n, BETWEEN, funcTypes[n.datatype], neg);
        placeLabel(past);
        break;
    }
    case KW_IN: {
        node& set = *n.node2;
        if (set.tok1.id != 0) {
            addopIn(n, INSUBQUERY, set.tok2.id, 0);
            if (neg) addopIn(n, PNEG);
            break;
        }
        if (int list = literalList(set, n.node1->datatype); list >= 0) {
            addopIn(n, INLIST, list, neg);
            break;
        }
        int found = newLabel();
        const int eq = typed(OPR_EQ, n.node1->datatype);
        for (node* item = set.node1.get(); item != nullptr; item = item->node2.get()) {
            genExprAll(item->node1);
            addopIn(n, eq, 0, 0);
            addopIn(n, JMPTRUE, found, 0);
            if (item->node2) addopIn(n, POP);
        }
        placeLabel(found);
        if (neg) addopIn(n, PNEG);
        addopIn(n, POPCPY); // the answer replaces the tested value
        break;
    }
    default:
        break;
    }
}

int cgen::literalList(const node& list, int type) {
    literalSet set;
    set.values = makeValueSet(type == T_STRING ? 1 : 0);
    // A list typed int holds ints and nulls only (each literal is read as the list's type). Its
    // ints are kept aside: close together they need only the bit map, and go into the value set
    // only when they are not.
    std::vector<int64_t> ints;
    auto take = [&](dat value) {
        if (value.isnull()) set.hasNull = true;
        else if (type == T_INT) ints.push_back(value.u.i);
        else if (value.type() != T_FLOAT || !std::isnan(value.u.f)) set.values->insert(value);
    };
    if (list.words) {
        // Typing left a list held as words only when each word is a literal of the tested
        // value's type, its minus sign (if any) one that type can take.
        const wordList& words = *list.words;
        if (type == T_INT) ints.reserve(words.size());
        for (size_t i = 0; i < words.size(); ++i) {
            const wordList::word w = words[i];
            take(signedLiteralDat(w.text, w.text.data(), type, w.negated));
        }
    } else {
        // Each literal is compared under the tested value's type: a list holding any other is
        // left to the comparisons one by one.
        for (const node* item = list.node1.get(); item != nullptr; item = item->node2.get()) {
            bool negated;
            const node* literal = literalOf(item->node1.get(), negated);
            if (literal == nullptr || (literal->datatype != type && !isNullWord(*literal))) return -1;
            if (negated && item->node1->datatype != type) return -1;
            take(signedLiteralDat(*literal, negated));
        }
    }
    if (!set.dense.build(ints)) {
        for (int64_t i : ints) {
            dat value = intValue(i);
            set.values->insert(value);
        }
    }
    query.inLists.push_back(std::move(set));
    return int(query.inLists.size() - 1);
}

void cgen::genFunction(nodeptr& np) {
    if (!np) return;
    node& n = *np;
    traceScope t = genTrace("gen function");
    const int after = newLabel();
    const int code = n.tok1.id;
    const int type = n.datatype;
    if (isAggregate(code)) {
        genExprAll(n.node1);
        if (phaseFilter == 1 && n.tok3.lower() == "distinct") {
            int set = 0, perGroup = 1;
            if (query.grouping == 1) {
                set = addBtree(n.node1 ? n.node1->datatype : T_NULL, &query);
                perGroup = 0;
            } else {
                set = n.tok4.id;
            }
            addop(DIST_ARG, after, set, perGroup);
            addop(LDDIST);
        }
        const int m = attr(n, A_MIDROW);
        if (phaseFilter == 1) {
            switch (code) {
            case FN_SUM: addop(typed(OPR_SUM, type), m); break;
            case FN_AVG: addop(typed(OPR_AVG, type), m); break;
            case FN_STDEV:
            case FN_STDEVP: addop(typed(OPR_STDV, type), m); break;
            case FN_MIN: addop(typed(OPR_MIN, type), m); break;
            case FN_MAX: addop(typed(OPR_MAX, type), m); break;
            case FN_COUNT: addop(COUNT, m, n.tok2.id == SP_STAR ? 1 : 0); break;
            default: break;
            }
        } else if (phaseFilter == 2) {
            switch (code) {
            case FN_SUM:
            case FN_MIN:
            case FN_MAX: addop(LDMID, m); break;
            case FN_AVG: addop(typed(OPR_LDAVG, type), m); break;
            case FN_STDEV: addop(typed(OPR_LDSTDV, type), m, 1); break;
            case FN_STDEVP: addop(typed(OPR_LDSTDV, type), m, 0); break;
            case FN_COUNT: addop(LDCOUNT, m); break;
            default: break;
            }
        }
    } else {
        switch (code) {
        case FN_ABS:
            genExprAll(n.node1);
            addopIn(n, typed(OPR_ABS, type));
            break;
        case FN_FORMAT: {
            genExprAll(n.node1);
            addopIn(n, FUNC_FORMAT, int(query.dataholder.size()));
            const char* fmt = dateFormatCode(n.tok2.val);
            poolAdd(ownedText(fmt, std::strlen(fmt)));
            break;
        }
        case FN_COALESCE:
            for (node* arg = n.node1.get(); arg != nullptr; arg = arg->node2.get()) {
                genExprAll(arg->node1);
                addopIn(n, JMPNOTNULL_ELSEPOP, after);
            }
            addopIn(n, PUSH); // every argument was null
            break;
        case FN_ENCRYPT:
        case FN_DECRYPT: {
            genExprAll(n.node1);
            if (n.tok4.val.empty()) n.tok4.val = query.password;
            int idx = query.crypt.newChacha(n.tok4.val);
            addopIn(n, code == FN_ENCRYPT ? ENCCHA : DECCHA, idx);
            break;
        }
        case FN_INC: {
            addopIn(n, FINC, int(query.dataholder.size()));
            dat counter{};
            counter.u.f = 0.0;
            counter.b = T_FLOAT;
            poolAdd(counter);
            break;
        }
        case FN_LEN:
        case FN_SIP: {
            genExprAll(n.node1);
            int from = n.node1 ? n.node1->datatype : T_NULL;
            int c = conversion(from, T_STRING);
            if (c != CVER && c != CVNO) addopIn(n, c);
            addopIn(n, functionOp(code));
            break;
        }
        case FN_SUBSTR:
            genExprAll(n.node1);
            if (!n.tok2.quoted) {
                int start = operand(n.tok2);
                int length = operand(n.tok3);
                addopIn(n, FUNC_SUBSTR, start, length);
            } else {
                const pattern* p = compilePattern(n.tok2.val, 0);
                if (p == nullptr) error("Could not parse 'substr' pattern");
                int idx = poolAdd(patternDat(p));
                addopIn(n, FUNC_SUBSTR, idx, 0, 1);
            }
            break;
        case FN_STRING:
        case FN_INT:
        case FN_FLOAT:
        case FN_DATE:
        case FN_DURATION:
            genExprAll(n.node1); // typing put the conversion above the call
            break;
        case FN_POW:
            genExprAll(n.node1);
            genExprAll(n.node2);
            addopIn(n, typed(OPR_POW, type));
            break;
        default: {
            genExprAll(n.node1);
            int op = functionOp(code);
            if (op != 0) addopIn(n, op, n.tok2.id, (query.options & O_NAN) != 0 ? 0 : 1);
            break;
        }
        }
    }
    if (phaseFilter == 1) ++colCount;
    placeLabel(after);
}

int addBtree(int type, querySpecs* q) {
    switch (type) {
    case T_INT:
    case T_FLOAT:
    case T_DATE:
    case T_DURATION: q->settypes.push_back(0); break;
    case T_STRING: q->settypes.push_back(1); break;
    default: error("invalid btree type");
    }
    return int(q->settypes.size()) - 1;
}

dat prepareLike(const node& n) {
    std::string body;
    char last = 0;
    for (char c : n.tok3.val) {
        if (c == '_') body += '.';
        else if (c != '%') body += c;
        else if (last != '%') body += ".*"; // a run of % matches what one does, and costs far less
        last = c;
    }
    const pattern* p = compilePattern("^" + body + "$", PAT_ICASE);
    if (p == nullptr) error("Could not parse 'like' pattern");
    return patternDat(p);
}

dat parseIntDat(const char* text, bool negative) {
    // Up to eighteen plain digits, the numbers of a long list, need no library call.
    int64_t plain = 0;
    int digits = 0;
    for (; digits < 18 && text[digits] >= '0' && text[digits] <= '9'; ++digits)
        plain = plain * 10 + (text[digits] - '0');
    if (digits > 0 && text[digits] == '\0') return intValue(negative ? -plain : plain);
    const std::string spelled = negative ? st("-", text) : std::string(text);
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(spelled.c_str(), &end, 10);
    if (end == spelled.c_str() || *end != '\0' || errno == ERANGE) error("Could not parse ", spelled, " as a number.");
    return intValue(v);
}

dat parseFloatDat(const char* text) {
    char* end = nullptr;
    double v = std::strtod(text, &end);
    if (end == text || *end != '\0') error("Could not parse ", text, " as a number.");
    dat d{};
    d.u.f = v;
    d.b = T_FLOAT;
    return d;
}

dat parseDateDat(const char* text) {
    int64_t v = 0;
    int zone = 0;
    if (dateparse(text, v, &zone) != 0) error("Could not parse ", text, " as date.");
    dat d{};
    d.u.i = v;
    d.b = T_DATE;
    d.z = uint32_t(zone);
    return d;
}

dat parseDurationDat(const char* text) {
    dat d{};
    if (parseDuration(text, d) != 0) error("Could not parse ", text, " as duration.");
    return d;
}

dat parseStringDat(const char* text) {
    dat d{};
    d.u.s = const_cast<char*>(text);
    d.b = T_STRING;
    d.z = uint32_t(std::strlen(text));
    return d;
}
