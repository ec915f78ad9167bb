// Typing: bare words become variables, columns or literals; an inner pass types every node
// bottom-up; a final pass pushes the chosen types down, inserts conversions and checks
// operators and functions. An `in` subquery settles its column types with its parent here.
#include "compile/datatyping.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>

#include "compile/analyzetree.h"
#include "compile/prepare.h"
#include "base/utils.h"
#include "values/classify.h"
#include "files/filereader.h"

// rows: left operand, columns: right operand; index = 2 x type + literal flag
//                               null     int      float    date     duration text
const int typeChart[12][12] = {/*null      */ {5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5},
                               /*null lit  */ {5, 5, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5},
                               /*int       */ {5, 1, 1, 1, 2, 2, 3, 1, 4, 4, 5, 1},
                               /*int lit   */ {5, 1, 1, 1, 2, 2, 3, 1, 4, 4, 5, 5},
                               /*float     */ {5, 2, 2, 2, 2, 2, 3, 2, 4, 2, 5, 2},
                               /*float lit */ {5, 2, 2, 2, 2, 2, 3, 2, 4, 4, 5, 5},
                               /*date      */ {5, 3, 3, 3, 3, 3, 3, 3, 3, 3, 5, 3},
                               /*date lit  */ {5, 3, 1, 1, 2, 2, 3, 3, 3, 3, 5, 5},
                               /*dur       */ {5, 4, 4, 4, 4, 4, 3, 3, 4, 4, 5, 4},
                               /*dur lit   */ {5, 4, 4, 4, 2, 4, 3, 3, 4, 4, 5, 5},
                               /*text      */ {5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5},
                               /*text lit  */ {5, 5, 1, 5, 2, 5, 3, 5, 4, 5, 5, 5}};

const std::string& getnodename(int label) { return nameOf(treeMap, label); }

namespace {

const std::string& typeName(int code) { return nameOf(typeNames, code); }

// Null gives way to the other side; otherwise the chart decides and literal flags are ANDed.
typeRes combine(typeRes a, typeRes b) {
    if (b.type == T_NULL) return a;
    if (a.type == T_NULL) return b;
    return {typeChart[2 * a.type + a.lit][2 * b.type + b.lit], a.lit & b.lit};
}

bool isNumber(int t) { return t == T_INT || t == T_FLOAT; }

bool anyNegated(const wordList& words) {
    for (size_t i = 0; i < words.size(); ++i)
        if (words[i].negated) return true;
    return false;
}

// How a function is typed: its result, the attributes it gets and how its arguments are typed.
enum funcKind {
    FK_DATETEXT, // date in, text out, operands keep their types
    FK_DATEPART, // date in, int out
    FK_TEXT,     // text out; an argument that cannot be text is converted first
    FK_FLOAT,    // float out; a date, duration or text argument is converted first
    FK_LEN,      // float out, reads texts or numbers
    FK_SIP,      // int out, reads texts or numbers
    FK_CAST,     // converts its argument to the type the function names
    FK_NOW,      // date out, no argument
    FK_POW,      // the combination of both arguments
    FK_AVG,      // the argument's type, int widened to float
    FK_COUNT,    // float out, operands keep their types
    FK_SAME,     // the argument's type
};

funcKind kindOf(int code, int& castType) {
    switch (code) {
    case FN_FORMAT: case FN_MONTHNAME: case FN_WDAYNAME: return FK_DATETEXT;
    case FN_YEAR: case FN_MONTH: case FN_WEEK: case FN_WDAY: case FN_YDAY: case FN_MDAY:
    case FN_HOUR: case FN_MINUTE: case FN_SECOND: return FK_DATEPART;
    case FN_ENCRYPT: case FN_DECRYPT: case FN_UPPER: case FN_LOWER: case FN_BASE64_ENCODE:
    case FN_BASE64_DECODE: case FN_HEX_ENCODE: case FN_HEX_DECODE: case FN_SUBSTR: case FN_MD5:
    case FN_SHA1: case FN_SHA256: case FN_STRING: return FK_TEXT;
    case FN_INC: case FN_CEIL: case FN_FLOOR: case FN_ACOS: case FN_ASIN: case FN_ATAN: case FN_COS:
    case FN_SIN: case FN_TAN: case FN_EXP: case FN_LOG: case FN_LOG2: case FN_LOG10: case FN_SQRT:
    case FN_RAND: case FN_ROUND: case FN_CBRT: return FK_FLOAT;
    case FN_LEN: return FK_LEN;
    case FN_SIP: return FK_SIP;
    case FN_INT: castType = T_INT; return FK_CAST;
    case FN_FLOAT: castType = T_FLOAT; return FK_CAST;
    case FN_DATE: castType = T_DATE; return FK_CAST;
    case FN_DURATION: castType = T_DURATION; return FK_CAST;
    case FN_NOW: case FN_NOWGM: return FK_NOW;
    case FN_POW: return FK_POW;
    case FN_AVG: case FN_STDEV: case FN_STDEVP: return FK_AVG;
    case FN_COUNT: return FK_COUNT;
    case FN_SUM: case FN_MIN: case FN_MAX: case FN_ABS: case FN_COALESCE: return FK_SAME;
    default: error("missed a node type: ", getnodename(N_FUNCTION));
    }
}

funcKind kindOf(int code) {
    int unused = 0;
    return kindOf(code, unused);
}

// Puts a conversion of the node's value from type `from` to type `to` above the node.
void convertAbove(nodeptr& n, int from, int to) {
    auto conv = std::make_unique<node>(N_TYPECONV);
    conv->tok1.id = from;
    conv->datatype = to;
    conv->keep = true;
    conv->node1 = std::move(n);
    n = std::move(conv);
}

int ownType(const nodeptr& n) { return n ? n->datatype : T_NULL; }

// The column a numbered reference (cN, or N with option c) names in a file; -1 when the text
// is no such reference or the number is outside 1 to the file's column count.
// Every word of a long list of literals is asked: a plain check, not a pattern match.
int numberedColumn(const std::string& text, const fileReader& fr, bool numIsCol) {
    const char* digits = text.c_str();
    const char* end = digits + text.size();
    if (text.size() > 1 && text[0] == 'c') ++digits;
    else if (!numIsCol) return -1;
    if (digits == end || !std::all_of(digits, end, [](char c) { return c >= '0' && c <= '9'; })) return -1;
    unsigned long long n = 0;
    auto [ptr, ec] = std::from_chars(digits, end, n);
    if (ec != std::errc() || ptr != end || n < 1 || n > fr.columnTypes().size()) return -1;
    return int(n - 1);
}

} // namespace

// ---- bare words ----

dataTyper::wordTarget dataTyper::targetOf(const std::string& text, bool quoted) const {
    wordTarget t;
    for (const variable& var : q.vars) {
        if (var.name == text) {
            t.variable = true;
            return t;
        }
    }
    if (auto dot = text.find('.'); dot != std::string::npos) {
        std::string a = text.substr(0, dot), c = text.substr(dot + 1);
        auto it = q.filemap.find(a);
        if (it != q.filemap.end() && it->second) {
            t.col = it->second->getColIdx(c);
            if (t.col < 0 && !quoted) t.col = numberedColumn(c, *it->second, q.numIsCol());
            if (t.col >= 0) {
                t.file = it->second.get();
                t.key = a;
            }
        }
    }
    for (size_t i = 0; t.col < 0 && i < q.files.size(); ++i) {
        t.col = q.files[i]->getColIdx(text);
        if (t.col >= 0) {
            t.file = q.files[i].get();
            t.key = t.file->id();
        }
    }
    if (t.col < 0 && !quoted && !q.files.empty()) {
        t.col = numberedColumn(text, *q.files[0], q.numIsCol());
        if (t.col >= 0) {
            t.file = q.files[0].get();
            t.key = t.file->id();
        }
    }
    return t;
}

void dataTyper::resolveValue(node& v, bool trivial) {
    // Already a column: the items of an expanded `*`, resolved by position.
    if (v.tok2.id == 1) return;
    wordTarget t = targetOf(v.tok1.val, v.tok1.quoted);
    if (t.variable) {
        v.tok2.id = 2;
        if (trivial) v.tok4.id = 1;
        return;
    }
    if (t.col < 0) {
        v.tok2.id = 0;
        v.datatype = getNarrowestType(v.tok1.val.c_str(), T_NULL);
        return;
    }
    v.tok2.id = 1;
    v.tok1.id = t.col;
    v.tok3.val = std::move(t.key);
    v.datatype = t.file->columnTypes()[size_t(t.col)];
    if (trivial) {
        // A bare column of the top-level select list is printed as its raw field.
        v.datatype = T_STRING;
        v.tok3.id = 1;
    }
}

bool dataTyper::namesAnything(const wordList& words) const {
    for (size_t i = 0; i < words.size(); ++i) {
        const wordList::word w = words[i];
        const wordTarget t = targetOf(std::string(w.text), w.quoted);
        if (t.variable || t.col >= 0) return true;
    }
    return false;
}

void dataTyper::spellOutWords(node& list) {
    list.node1 = wordChain(*list.words);
    list.words.reset();
    // Typed as the initial pass types a value that names nothing: a literal.
    for (node* item = list.node1.get(); item != nullptr; item = item->node2.get()) {
        node* value = item->node1.get();
        while (value->label != N_VALUE) value = value->node1.get();
        value->datatype = getNarrowestType(value->tok1.val.c_str(), T_NULL);
    }
}

void dataTyper::typeInitialValue(nodeptr& n, bool trivial) {
    if (!n) return;
    node& x = *n;
    bool below = trivial;
    switch (x.label) {
    case N_VARS:
        // An expression sees only the variables defined before it.
        typeInitialValue(x.node1, trivial);
        q.addVar(x.tok1.val);
        typeInitialValue(x.node2, trivial);
        typeInitialValue(x.node3, trivial);
        typeInitialValue(x.node4, trivial);
        return;
    case N_SELECTIONS:
        typeInitialValue(x.node1, q.isSubquery == 0);
        typeInitialValue(x.node2, false);
        typeInitialValue(x.node3, false);
        typeInitialValue(x.node4, false);
        return;
    case N_EXPRADD:
    case N_EXPRMULT:
    case N_EXPRNEG: below = trivial && x.tok1.id == 0; break;
    case N_EXPRCASE: below = trivial && x.tok1.id == WORD; break;
    case N_VALUE:
        if (x.tok2.id != 3) resolveValue(x, trivial);
        below = false;
        break;
    case N_SETLIST:
        // A list held as words stays so while every word is a literal; one that names a
        // variable or a column is spelled out as the chain of values it stands for.
        if (x.words && namesAnything(*x.words)) spellOutWords(x);
        break;
    default: break;
    }
    typeInitialValue(x.node1, below);
    typeInitialValue(x.node2, below);
    typeInitialValue(x.node3, below);
    typeInitialValue(x.node4, below);
}

// ---- inner pass ----

typeRes dataTyper::typeInnerNodes(nodeptr& n) {
    if (!n) return {};
    node& x = *n;
    typeRes r;
    switch (x.label) {
    case N_JOINCHAIN:
    case N_TYPECONV: error("missed a node type: ", getnodename(x.label));
    case N_VARS: {
        r = typeInnerNodes(x.node1);
        variable& v = q.var(x.tok1.val);
        v.type = r.type;
        v.lit = r.lit;
        typeInnerNodes(x.node2);
        break;
    }
    case N_ORDER:
        r = typeInnerNodes(x.node1);
        if (q.sorting != 0) q.sorting = r.type;
        break;
    case N_SETLIST:
        if (x.tok1.id != 0) {
            r = typeSubqueryInnerNodes(x);
            break;
        }
        if (x.words) {
            // Each word a literal of its narrowest type, combined from the last one back as
            // the chain's items combine.
            for (size_t i = x.words->size(); i-- > 0;)
                r = combine({getNarrowestType((*x.words)[i].text.data(), T_NULL), 1}, r);
            break;
        }
        [[fallthrough]];
    case N_SELECTIONS:
    case N_GROUPBY:
    case N_EXPRESSIONS:
        r = typeInnerNodes(x.node1);
        typeInnerNodes(x.node2);
        break;
    case N_EXPRADD:
    case N_EXPRMULT:
    case N_EXPRNEG: {
        typeRes left = typeInnerNodes(x.node1);
        typeRes right = typeInnerNodes(x.node2);
        r = combine(left, right);
        if (right.type == T_NULL || left.type == T_NULL) break;
        // Date and duration arithmetic: the operands keep their own types.
        int l = left.type, rt = right.type, op = x.tok1.id, over = -1;
        if (op == SP_MINUS && l == T_DATE && rt == T_DATE) over = T_DURATION;
        else if (op == SP_MINUS && l == T_DATE && rt == T_DURATION) over = T_DATE;
        else if (op == SP_PLUS && l == T_DATE && rt == T_DURATION) over = T_DATE;
        else if (op == SP_PLUS && l == T_DURATION && rt == T_DATE) over = T_DATE;
        else if (op == SP_STAR || op == SP_DIV) {
            if (l == T_DURATION && isNumber(rt)) over = T_DURATION;
            else if (isNumber(l) && rt == T_DURATION) over = T_DURATION;
            else if (l == T_DURATION && rt == T_DURATION) over = T_FLOAT;
        }
        if (over >= 0) {
            r.type = over;
            x.keep = true;
        }
        break;
    }
    case N_CPREDLIST:
    case N_CWEXPRLIST:
    case N_DEXPRESSIONS: {
        typeRes first = typeInnerNodes(x.node1);
        r = combine(first, typeInnerNodes(x.node2));
        break;
    }
    case N_CPRED:
    case N_CWEXPR:
        typeInnerNodes(x.node1);
        r = typeInnerNodes(x.node2);
        break;
    case N_PREDICATES:
        typeInnerNodes(x.node1);
        typeInnerNodes(x.node2);
        break;
    case N_VALUE: r = typeValueInnerNodes(x); break;
    case N_EXPRCASE: r = typeCaseInnerNodes(x); break;
    case N_PREDCOMP: r = typePredCompareInnerNodes(x); break;
    case N_FUNCTION: r = typeFunctionInnerNodes(x); break;
    default:
        if (x.label > N_SETLIST) error("missed a node type: ", getnodename(x.label));
        typeInnerNodes(x.node1);
        typeInnerNodes(x.node2);
        typeInnerNodes(x.node3);
        typeInnerNodes(x.node4);
        break;
    }
    x.datatype = r.type;
    return r;
}

typeRes dataTyper::typeValueInnerNodes(node& x) {
    switch (x.tok2.id) {
    case 1: return {x.datatype, 0};
    case 2: {
        const variable& v = q.var(x.tok1.val);
        return {v.type, v.lit};
    }
    case 3: return typeInnerNodes(x.node1);
    default: return {x.datatype, 1};
    }
}

typeRes dataTyper::typeWhenList(nodeptr& n, std::vector<typeRes>& whens) {
    if (!n) return {};
    node& list = *n;
    typeRes item;
    if (list.node1) {
        node& when = *list.node1;
        whens.push_back(typeInnerNodes(when.node1));
        item = typeInnerNodes(when.node2);
        when.datatype = item.type;
    }
    typeRes r = combine(item, typeWhenList(list.node2, whens));
    list.datatype = r.type;
    return r;
}

typeRes dataTyper::typeCaseInnerNodes(node& x) {
    if (x.tok1.id == KW_CASE) {
        if (x.tok2.id == KW_WHEN) {
            typeRes whens = typeInnerNodes(x.node1);
            return combine(whens, typeInnerNodes(x.node3));
        }
        if (x.tok2.id == SP_LPAREN || x.tok2.id == WORD) {
            typeRes subject = typeInnerNodes(x.node1);
            std::vector<typeRes> whenValues;
            typeRes results = typeWhenList(x.node2, whenValues);
            typeRes r = combine(results, typeInnerNodes(x.node3));
            typeRes cmp = subject;
            for (typeRes w : whenValues) cmp = combine(cmp, w);
            x.tok3.id = cmp.type;
            return r;
        }
        error("bad case node");
    }
    if (x.tok1.id == SP_LPAREN || x.tok1.id == WORD) return typeInnerNodes(x.node1);
    error("bad case node");
}

typeRes dataTyper::typePredCompareInnerNodes(node& x) {
    if (x.tok1.id == SP_LPAREN) {
        typeInnerNodes(x.node1);
        return {};
    }
    if ((x.tok1.id & TOK_RELATIONAL) == 0) error("bad comparision node");
    typeRes r = typeInnerNodes(x.node1);
    r = combine(r, typeInnerNodes(x.node2));
    r = combine(r, typeInnerNodes(x.node3));
    if (x.tok1.id == KW_LIKE) r.type = T_STRING;
    return r;
}

const subquery::colTypes& dataTyper::subqueryTypes(node& setlist) {
    // A failure of the child arrives here and becomes this query's failure, message unchanged.
    return getSubquery(q, setlist.tok2.id).firstTypes.get();
}

typeRes dataTyper::typeSubqueryInnerNodes(node& x) {
    const subquery::colTypes& pairs = subqueryTypes(x);
    if (pairs.empty()) error("Subquery has no datatypes");
    int folded = T_NULL;
    for (const auto& p : pairs) {
        if (p.first == T_NULL) continue;
        folded = folded == T_NULL ? p.first : typeChart[2 * p.first][2 * folded];
    }
    return {folded, 0};
}

typeRes dataTyper::typeFunctionInnerNodes(node& x) {
    int castType = 0;
    funcKind kind = kindOf(x.tok1.id, castType);
    typeRes a = typeInnerNodes(x.node1);
    if (kind == FK_POW) a = combine(a, typeInnerNodes(x.node2));
    switch (kind) {
    case FK_DATETEXT:
        x.keep = true;
        x.attributes[A_FUNCTYPE] = T_STRING;
        return {T_STRING, 0};
    case FK_DATEPART: x.attributes[A_FUNCTYPE] = T_INT; return {T_INT, 1};
    case FK_TEXT:
        x.attributes[A_FUNCTYPE] = T_STRING;
        if (!canBeString(x.node1)) x.attributes[A_ARGTYPE] = a.type;
        return {T_STRING, 0};
    case FK_FLOAT:
        x.attributes[A_FUNCTYPE] = T_FLOAT;
        if (a.type == T_DATE || a.type == T_DURATION || a.type == T_STRING) x.attributes[A_ARGTYPE] = a.type;
        return {T_FLOAT, 0};
    case FK_LEN:
    case FK_SIP: {
        int own = kind == FK_LEN ? T_FLOAT : T_INT;
        x.attributes[A_FUNCTYPE] = own;
        x.tok2.id = canBeString(x.node1) ? T_STRING : a.type;
        return {own, 0};
    }
    case FK_CAST:
        x.attributes[A_ARGTYPE] = a.type;
        x.attributes[A_FUNCTYPE] = castType;
        return {castType, 0};
    case FK_NOW: x.attributes[A_FUNCTYPE] = T_DATE; return {T_DATE, 0};
    case FK_POW: x.attributes[A_FUNCTYPE] = a.type; return a;
    case FK_AVG:
        if (a.type == T_INT) a.type = T_FLOAT;
        return a;
    case FK_COUNT:
        // A count is a float whatever its parent wants: the value is converted above it.
        x.keep = true;
        x.attributes[A_FUNCTYPE] = T_FLOAT;
        return {T_FLOAT, 0};
    case FK_SAME: return a;
    }
    return a;
}

// ---- text test ----

bool dataTyper::canBeString(nodeptr& n) {
    if (!n) return true;
    node& x = *n;
    switch (x.label) {
    case N_EXPRADD:
    case N_EXPRMULT:
    case N_EXPRNEG: return x.tok1.id == 0 && canBeString(x.node1);
    case N_EXPRCASE:
        if (x.tok1.id == KW_CASE) return canBeString(x.node2) && canBeString(x.node3);
        return canBeString(x.node1);
    case N_CPRED:
    case N_CWEXPR: return canBeString(x.node2);
    case N_SETLIST:
        if (x.tok1.id != 0) {
            const subquery::colTypes& pairs = subqueryTypes(x);
            if (pairs.empty()) error("Subquery has no datatypes");
            for (const auto& p : pairs)
                if (!p.second) return false;
            return true;
        }
        [[fallthrough]];
    case N_CPREDLIST:
    case N_CWEXPRLIST:
    case N_EXPRESSIONS:
    case N_DEXPRESSIONS: return canBeString(x.node1) && canBeString(x.node2);
    case N_VALUE: return x.tok2.id == 3 ? canBeString(x.node1) : true;
    case N_FUNCTION:
        switch (x.tok1.id) {
        case FN_COALESCE: case FN_MIN: case FN_MAX: return canBeString(x.node1);
        case FN_FORMAT: case FN_MONTHNAME: case FN_WDAYNAME: case FN_ENCRYPT: case FN_DECRYPT:
        case FN_UPPER: case FN_LOWER: case FN_BASE64_ENCODE: case FN_BASE64_DECODE: case FN_SUBSTR:
        case FN_MD5: case FN_SHA1: case FN_SHA256: case FN_STRING: return true;
        default: return false;
        }
    default: error("canBeString() function malfunctioned at node ", getnodename(x.label));
    }
}

// ---- subquery side of the type exchange ----

void dataTyper::getToptypes() {
    topTypes.clear();
    nodeptr& select = findFirstNode(q.tree, N_SELECT);
    if (select)
        for (node* item = select->node2.get(); item != nullptr && item->label == N_SELECTIONS; item = item->node2.get())
            topTypes.emplace_back(item->datatype, canBeString(item->node1));
    subquery& record = *q.parent;
    record.firstTypesPromise.set_value(topTypes);
    record.firstSent = true;
}

void dataTyper::setToptypes() {
    // A failure of the parent arrives here and ends this subquery with the parent's message.
    finalTypes = q.parent->finalTypes.get();
    nodeptr& select = findFirstNode(q.tree, N_SELECT);
    if (!select) return;
    size_t i = 0;
    for (node* item = select->node2.get(); item != nullptr && item->label == N_SELECTIONS && i < finalTypes.size();
         item = item->node2.get()) {
        int t = finalTypes[i++];
        if (t == T_NULL) error("Subquery has null datatype");
        item->datatype = t;
    }
}

// ---- final pass ----

void dataTyper::typeBoth(node& x, int type) {
    typeFinalValues(x.node1, type);
    typeFinalValues(x.node2, type);
}

void dataTyper::typeFinalValues(nodeptr& n, int type) {
    if (!n) return;
    node& x = *n;
    if (x.keep && (x.label == N_EXPRADD || x.label == N_EXPRMULT) && type != -1 && type != x.datatype) {
        // Date and duration arithmetic has a result type of its own, which its operands do not
        // share: a parent that asks for another type gets the result converted.
        const int own = x.datatype;
        typeFinalValues(n, -1);
        convertAbove(n, own, type);
        return;
    }
    const int inner = x.datatype; // the node's own type, from the first pass
    if (type == -1) type = x.datatype;
    else x.datatype = type;
    switch (x.label) {
    case N_VARS:
        q.var(x.tok1.val).type = type;
        typeFinalValues(x.node1, type);
        typeFinalValues(x.node2, -1);
        return;
    case N_SELECTIONS:
    case N_ORDER:
    case N_GROUPBY:
    case N_EXPRESSIONS:
        typeFinalValues(x.node1, type);
        typeFinalValues(x.node2, -1);
        return;
    case N_JOINCHAIN:
    case N_TYPECONV: return;
    case N_EXPRNEG:
        if (x.tok1.id != 0 && (type == T_DATE || type == T_STRING))
            error("Minus sign does not work with type ", typeName(type));
        [[fallthrough]];
    case N_EXPRADD:
    case N_EXPRMULT: {
        // The check reads the operands' own types, not those they are converted to here.
        const int left = ownType(x.node1), right = ownType(x.node2);
        typeBoth(x, x.keep ? -1 : type);
        checkMathSemantics(x, left, right);
        return;
    }
    case N_EXPRCASE: typeCaseFinalNodes(x, type); return;
    case N_CPREDLIST:
    case N_CWEXPRLIST:
    case N_DEXPRESSIONS:
        typeBoth(x, type);
        return;
    case N_CPRED:
        typeFinalValues(x.node1, -1);
        typeFinalValues(x.node2, type);
        return;
    case N_CWEXPR: typeFinalValues(x.node2, type); return;
    case N_PREDCOMP:
        if (x.tok1.id == SP_LPAREN) {
            typeFinalValues(x.node1, -1);
        } else if (x.tok1.id & TOK_RELATIONAL) {
            typeBoth(x, type);
            typeFinalValues(x.node3, type);
        }
        return;
    case N_VALUE:
        if (x.tok2.id == 3) typeFinalValues(x.node1, type);
        return;
    case N_FUNCTION: typeFunctionFinalNodes(n, type, inner); return;
    case N_SETLIST:
        if (x.tok1.id != 0) {
            subquery& record = getSubquery(q, x.tok2.id);
            const subquery::colTypes& pairs = record.firstTypes.get();
            record.elemType = type;
            if (!record.finalSent) {
                record.finalTypesPromise.set_value(std::vector<int>(pairs.size(), type));
                record.finalSent = true;
            }
        } else {
            // Every word is a literal of the list's type, which code generation reads from the
            // tested value. A minus sign is checked against that type as its node would check
            // it: where it has no number to negate, the list is spelled out and typed as such.
            const bool negatable = type == T_INT || type == T_FLOAT || type == T_DURATION;
            if (x.words && !negatable && anyNegated(*x.words)) {
                spellOutWords(x);
                typeInnerNodes(x.node1);
            }
            typeFinalValues(x.node1, type);
        }
        return;
    default:
        if (x.label > N_SETLIST) return;
        typeBoth(x, -1);
        typeFinalValues(x.node3, -1);
        typeFinalValues(x.node4, -1);
        return;
    }
}

void dataTyper::typeCaseFinalNodes(node& x, int type) {
    if (x.tok1.id == KW_CASE && x.tok2.id == KW_WHEN) {
        typeFinalValues(x.node1, type);
        typeFinalValues(x.node3, type);
        return;
    }
    if (x.tok1.id == KW_CASE) {
        int cmp = x.tok3.id;
        typeFinalValues(x.node1, cmp);
        for (node* list = x.node2.get(); list != nullptr; list = list->node2.get()) {
            if (!list->node1) continue;
            list->node1->tok1.id = cmp;
            typeFinalValues(list->node1->node1, cmp);
        }
        typeFinalValues(x.node2, type);
        typeFinalValues(x.node3, type);
        return;
    }
    typeFinalValues(x.node1, type);
}

void dataTyper::typeFunctionFinalNodes(nodeptr& n, int type, int inner) {
    node& x = *n;
    int own = attr(x, A_FUNCTYPE);
    // An aggregate accumulates its argument in the argument's own type (numbers compared as
    // texts would give another minimum): a text wanted of it is its result, converted.
    if (own == 0 && (x.tok1.id & TOK_AGGREGATE) != 0 && type == T_STRING && inner != T_STRING && inner != T_NULL)
        own = inner;
    int requested = x.keep ? -1 : type;
    bool convertResult = false;
    if (own > 0 && requested != own) {
        x.datatype = own;
        requested = own;
        convertResult = true;
    }
    // Arguments typed by the argument attribute: in their own type, then converted.
    auto byArgType = [&] {
        auto it = x.attributes.find(A_ARGTYPE);
        if (it == x.attributes.end()) {
            typeBoth(x, requested);
            return;
        }
        typeBoth(x, it->second);
        if (x.node1) convertAbove(x.node1, it->second, requested);
    };
    switch (kindOf(x.tok1.id)) {
    case FK_DATETEXT:
    case FK_DATEPART: typeFinalValues(x.node1, T_DATE); break;
    case FK_LEN:
    case FK_SIP:
        // A value that is no text keeps its own type; the generator converts it to text.
        typeFinalValues(x.node1, x.tok2.id == T_STRING ? T_STRING : -1);
        break;
    case FK_TEXT:
    case FK_FLOAT:
    case FK_CAST:
    case FK_NOW: byArgType(); break;
    case FK_POW:
    case FK_AVG:
    case FK_SAME:
        typeBoth(x, requested);
        break;
    case FK_COUNT:
        typeBoth(x, -1);
        break;
    }
    checkFuncSemantics(x);
    if (convertResult) convertAbove(n, own, type);
}

// ---- checks ----

void dataTyper::checkMathSemantics(const node& x, int l, int r) {
    const int t = x.datatype;
    const std::string& name = typeName(t);
    // Two nulls make a null of any operation.
    const bool numeric = isNumber(t) || t == T_NULL;
    const bool durationAndNumber = (l == T_DURATION && isNumber(r)) || (isNumber(l) && r == T_DURATION);
    const bool dateAndNumber = (l == T_DATE && isNumber(r)) || (isNumber(l) && r == T_DATE);
    switch (x.tok1.id) {
    case SP_STAR:
        if (t == T_DATE || t == T_STRING) error("Cannot multiply type ", name);
        if (l == T_DURATION && r == T_DURATION) error("cannot multiply 2 durations");
        break;
    case SP_DIV:
        if (t == T_DATE || t == T_STRING) error("Cannot divide type ", name);
        if (r == T_DURATION && l != T_DURATION) error("Cannot divide number by duration");
        break;
    case SP_MOD:
        if (!numeric) error("Cannot modulus type ", name);
        break;
    case SP_CARROT:
        if (!numeric) error("Cannot exponentiate type ", name);
        break;
    case SP_MINUS:
        if (l == T_DURATION && r == T_DATE) error("Cannot subtract date from duration");
        if (t == T_STRING) error("Cannot subtract text");
        if (durationAndNumber) error("Cannot subtract duration and number");
        if (dateAndNumber) error("Cannot subtract date and number");
        break;
    case SP_PLUS:
        if (durationAndNumber) error("Cannot add duration and number");
        if (dateAndNumber) error("Cannot add date and number");
        if (l == T_DATE && r == T_DATE) error("Cannot add 2 dates");
        break;
    default: break;
    }
}

void dataTyper::checkFuncSemantics(node& x) {
    const std::string& w = x.tok1.val;
    const std::string& name = typeName(x.datatype);
    int arg = x.node1 ? x.node1->datatype : T_NULL;
    switch (x.tok1.id) {
    case FN_ABS:
        if (arg == T_DATE || arg == T_STRING) error("Cannot use ", w, " function with type ", name);
        break;
    case FN_SUM:
    case FN_AVG:
    case FN_STDEV:
    case FN_STDEVP:
        if (arg == T_DATE || arg == T_DURATION || arg == T_STRING) error("Cannot use ", w, " function with type ", name);
        break;
    case FN_POW:
        if (x.datatype != T_NULL && !isNumber(x.datatype)) error("Cannot exponentiate type ", name);
        break;
    case FN_SUBSTR: {
        bool third = x.tok3.id != 0 || !x.tok3.val.empty();
        bool ok = x.tok2.quoted ? !third : isInt(x.tok2.val.c_str()) && isInt(x.tok3.val.c_str());
        if (!ok) error("SUBSTR function requires 2 numbers or 1 pattern");
        break;
    }
    case FN_CEIL:
    case FN_FLOOR:
    case FN_ROUND: {
        if (x.tok2.id == 0) break;
        const char* text = x.tok2.val.c_str();
        char* end = nullptr;
        errno = 0;
        long digits = std::strtol(text, &end, 10);
        if (end == text || *end != 0 || digits > 9) error(w, " function 2nd value must be integer from -9 to 9");
        if (x.tok3.id == SP_MINUS) digits = -digits;
        x.tok2.id = int(digits);
        break;
    }
    default: break;
    }
}

void applyTypes(querySpecs& q) {
    dataTyper typer(q);
    typer.typeInitialValue(q.tree, false);
    typer.typeInnerNodes(q.tree);
    if (q.isSubquery != 0) {
        typer.getToptypes();
        typer.setToptypes();
    }
    typer.typeFinalValues(q.tree, -1);
}
