// Fuzz target: whole queries made by a generator of the language, so that the search spends
// its time on queries that pass the scanner and the parser and reach typing, code generation
// and the machine. The input is a stream of choices (fuzzhelp::choices): the first picks the
// output form and the debug lines, the rest walk the grammar below, over the columns of the
// fixture files (queryrun.h). Every function of the vocabulary is called with the arguments
// its own rule reads. With VELMARIN_FUZZ_SHOW set, each query is printed on standard error.
//
//   query      -> [options] [with vars] select [distinct] [top n] items from files [where]
//                 [group by] [having] [order by] [limit]  |  file [where ...]   |  show
//   files      -> file [alias] {[left|inner] join file alias on predicates}
//   predicates -> [not] comparison {and|or|xor [not] comparison}
//   comparison -> expr relop expr | expr [not] like pattern | expr [not] between expr and expr
//               | expr [not] in (list | subquery) | expr is [not] null | (predicates)
//   expr       -> term {+ - * / % ^ term} ; term -> [-] (value | (expr) | case | call)
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "front/lists.h"
#include "fuzzhelp.h"
#include "queryrun.h"

namespace {

struct table {
    const char* file;
    std::vector<const char*> columns;
};

// The fixtures and their header names (nohead.csv has none: its columns are c1, c2).
const std::vector<table> tables = {
    {"people.csv", {"name", "age", "city", "born"}},
    {"scores.csv", {"name", "score", "ratio", "seen", "wait"}},
    {"stamps.csv", {"id", "written", "noted"}},
    {"emp.csv", {"id", "name", "dept", "salary", "hired", "shift"}},
    {"dept.csv", {"dept", "floor", "boss"}},
    {"cities.csv", {"city", "country"}},
    {"nohead.csv", {"c1", "c2"}},
    {"people", {"name", "age", "city", "born"}},
};

const char* const literals[] = {
    "0", "1", "-1", "34", "2.5", "-.5", "0.0", "1e5", "2147483647", "9223372036854775807",
    "-9223372036854775808", "99999999999999999999", "'Alice'", "''", "'Lisbon'", "'a b'", "'%'",
    "'2006-01-02'", "'1991-03-14 10:30:00'", "'Jan 2, 2006'", "'9999-12-31'", "'0001-01-01'",
    "'2 January 2006'", "'1 day'", "'90m'", "'1y'", "'4 years'", "'250ms'", "'1.5 hours'", "null",
    "'NA'", "'007'", "\"dq\"", "'x,y'", "'\"'",
};

const char* const relops[] = {"=", "<>", "<", "<=", ">", ">=", "!=", "is"};
const char* const arith[] = {" + ", " - ", " * ", " / ", " % ", " ^ "};
const char* const logic[] = {" and ", " or ", " xor "};
const char* const options[] = {"c", "nh", "h", "s", "p", "t", "oh", "noh", "nan", "ah", "m"};
const char* const formats[] = {"'%Y-%m-%d'", "101", "120", "'%H:%M:%S.mmm'", "'%j %a mmmmmmm'", "126", "999", "'x'"};
const char* const likeBits[] = {"%", "_", "a", "A", "li", ".", "*", "(", ")", "[a-z]", "\\", "{2}", "^", "$", "|", "+", "?"};

// Every choice is read in one statement after another, never inside two operands of one
// expression: the order in which a compiler evaluates those is its own, and an input must give
// the same query under every compiler.
class generator {
public:
    explicit generator(fuzzhelp::choices& c) : c(c) {
        for (const auto& [name, code] : functionMap) functions.push_back(name);
    }

    std::string query() {
        if (c.chance(40)) return "show";
        if (c.chance(12)) return fileFirst();
        std::string q;
        while (c.chance(4)) q += std::string(pick(options)) + " ";
        if (c.chance(4)) q += withVars();
        q += select(0);
        return q;
    }

private:
    struct source {
        const table* t;
        std::string alias; // empty when the query gives the file none
    };

    template <class T, size_t N>
    const T& pick(const T (&items)[N]) {
        return items[c.below(N)];
    }

    const table& anyTable() { return tables[c.below(unsigned(tables.size()))]; }

    std::string quoteFile(const table& t) { return c.chance(3) ? std::string(t.file) : "'" + std::string(t.file) + "'"; }

    std::string fileFirst() {
        const table& t = anyTable();
        from.assign(1, source{&t, ""});
        std::string q = quoteFile(t);
        if (c.chance(2)) {
            q += " where ";
            q += predicates(0);
        }
        return q;
    }

    std::string withVars() {
        std::string q = "with ";
        int n = 1 + int(c.below(3));
        for (int i = 0; i < n; ++i) {
            if (i) q += c.chance(2) ? " and " : ", ";
            // A variable may use the ones before it only.
            q += expr(2);
            q += " as v" + std::to_string(i);
            vars = i + 1;
        }
        return q + " ";
    }

    std::string select(int level) {
        std::vector<source> outer = from;
        from.clear();
        const table& first = anyTable();
        std::string firstName = quoteFile(first);
        from.push_back(source{&first, c.chance(2) ? "a" + std::to_string(level) : ""});
        std::string joins;
        int njoins = c.chance(3) ? 1 + int(c.below(2)) : 0;
        for (int j = 0; j < njoins; ++j) {
            static const char* const kinds[] = {"join", "left join", "inner join"};
            const table& t = anyTable();
            std::string alias = "j" + std::to_string(level) + std::to_string(j);
            if (from[0].alias.empty()) from[0].alias = "a" + std::to_string(level);
            from.push_back(source{&t, alias});
            joins += std::string(" ") + pick(kinds) + " ";
            joins += quoteFile(t);
            joins += " " + alias + " on ";
            joins += predicates(1);
        }

        std::string q = "select ";
        if (c.chance(6)) q += "distinct ";
        if (c.chance(8)) q += "top " + std::to_string(c.below(5)) + " ";
        if (level == 0 && c.chance(6)) {
            q += "*";
        } else {
            int n = level > 0 ? 1 : 1 + int(c.below(4));
            for (int i = 0; i < n; ++i) {
                if (i) q += ", ";
                q += expr(0);
                if (c.chance(4)) q += " as r" + std::to_string(i);
            }
        }
        q += " from " + firstName + (from[0].alias.empty() ? "" : " " + from[0].alias) + joins;
        if (c.chance(2)) {
            q += " where ";
            q += predicates(0);
        }
        if (c.chance(3)) {
            q += " group by ";
            q += exprList(false);
            if (c.chance(2)) {
                q += " having ";
                q += predicates(0);
            }
        }
        if (c.chance(3)) {
            q += " order by ";
            q += exprList(true);
        }
        if (c.chance(5)) q += " limit " + std::to_string(c.below(6));
        from = outer;
        return q;
    }

    std::string exprList(bool sorted) {
        std::string out;
        int n = 1 + int(c.below(3));
        for (int i = 0; i < n; ++i) {
            if (i) out += ", ";
            out += expr(1);
            if (sorted && c.chance(2)) out += c.chance(2) ? " desc" : " asc";
        }
        return out;
    }

    std::string predicates(int depth) {
        std::string out = c.chance(6) ? "not " : "";
        out += comparison(depth);
        while (depth < 4 && c.chance(3)) {
            out += pick(logic);
            if (c.chance(8)) out += "not ";
            out += comparison(depth + 1);
        }
        return out;
    }

    std::string comparison(int depth) {
        const unsigned kind = depth > 4 ? 0 : c.below(7);
        if (kind == 5) return "(" + predicates(depth + 1) + ")";
        std::string out = expr(depth + 1);
        const char* neg = c.chance(6) ? " not" : "";
        switch (kind) {
        case 1:
            out += neg + std::string(" like ");
            out += likePattern();
            break;
        case 2:
            out += neg + std::string(" between ");
            out += expr(depth + 1);
            out += " and ";
            out += expr(depth + 1);
            break;
        case 3:
            out += neg + std::string(" in (");
            out += inList(depth);
            out += ")";
            break;
        case 4:
            out += " is" + std::string(neg) + " null";
            break;
        default:
            out += " " + std::string(pick(relops)) + " ";
            out += expr(depth + 1);
        }
        return out;
    }

    std::string inList(int depth) {
        if (depth < 2 && c.chance(3)) return select(depth + 1);
        std::string out = expr(depth + 1);
        while (c.chance(2)) {
            out += c.chance(4) ? " " : ", ";
            out += expr(depth + 1);
        }
        return out;
    }

    std::string likePattern() {
        if (c.chance(6)) return column();
        std::string p = "'";
        int n = int(c.below(6));
        for (int i = 0; i < n; ++i) p += pick(likeBits);
        return p + "'";
    }

    std::string expr(int depth) {
        std::string out = term(depth);
        while (depth < 5 && c.chance(4)) {
            out += pick(arith);
            out += term(depth + 1);
        }
        return out;
    }

    std::string term(int depth) {
        std::string out = c.chance(10) ? "-" : "";
        --budget;
        switch (depth > 5 || budget < 0 ? c.below(2) : c.below(9)) {
        case 0: out += column(); break;
        case 1: out += pick(literals); break;
        case 2:
            if (vars > 0) out += "v" + std::to_string(c.below(unsigned(vars)));
            else out += column();
            break;
        case 3: out += "(" + expr(depth + 1) + ")"; break;
        case 4: out += caseExpr(depth + 1); break;
        default: out += call(depth + 1);
        }
        return out;
    }

    std::string caseExpr(int depth) {
        std::string out = "case";
        const bool simple = c.chance(2);
        if (simple) out += " " + expr(depth);
        int n = 1 + int(c.below(2));
        for (int i = 0; i < n; ++i) {
            out += " when ";
            out += simple ? expr(depth) : predicates(depth);
            out += " then ";
            out += expr(depth);
        }
        if (c.chance(2)) out += " else " + expr(depth);
        return out + " end";
    }

    std::string call(int depth) {
        const std::string& name = functions[c.below(unsigned(functions.size()))];
        std::string out = name + "(";
        if (name == "format") {
            out += expr(depth);
            out += std::string(", ") + pick(formats);
        } else if (name == "coalesce") {
            out += expr(depth);
            out += ", " + expr(depth);
            if (c.chance(2)) out += std::string(", ") + pick(literals);
        } else if (name == "encrypt" || name == "decrypt") {
            out += expr(depth);
            if (c.chance(2)) out += ", 'secret'";
        } else if (name == "inc" || name == "rand" || name == "now" || name == "nowlocal" || name == "nowgm") {
        } else if (name == "ceil" || name == "floor" || name == "round") {
            out += expr(depth);
            if (c.chance(2)) {
                out += c.chance(3) ? ", -" : ", ";
                out += std::to_string(c.below(12));
            }
        } else if (name == "substr") {
            out += expr(depth);
            out += c.chance(4) ? ", '[a-z]+'" : ", " + std::to_string(int(c.below(6)) - 1);
            if (c.chance(2)) out += ", " + std::to_string(c.below(5));
        } else if (name == "pow") {
            out += expr(depth);
            out += ", " + expr(depth);
        } else if (name == "count" && c.chance(2)) {
            out += "*";
        } else {
            if (c.chance(8)) out += "distinct ";
            out += expr(depth);
        }
        return out + ")";
    }

    std::string column() {
        if (from.empty() || c.chance(10)) return "c" + std::to_string(1 + c.below(5));
        const source& s = from[c.below(unsigned(from.size()))];
        std::string name = s.t->columns[c.below(unsigned(s.t->columns.size()))];
        if (s.alias.empty() || c.chance(4)) return name;
        return s.alias + "." + name;
    }

    fuzzhelp::choices& c;
    std::vector<std::string> functions; // every name of the function vocabulary
    std::vector<source> from;           // the files of the query level being written
    int vars = 0;                       // `with` variables defined so far
    int budget = 400;                   // terms left before only columns and literals are written
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    queryrun::setUp(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzhelp::choices c(data, size);
    const uint8_t how = c.byte();
    const std::string text = generator(c).query();
    static const bool show = std::getenv("VELMARIN_FUZZ_SHOW") != nullptr;
    if (show) std::fprintf(stderr, "%s\n", text.c_str());
    queryrun::run(text, queryrun::form(how % 3), how / 3 % 8 == 0);
    return 0;
}
