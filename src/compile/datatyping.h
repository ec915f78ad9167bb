// Typing: decides what each bare word of a query names, gives every node a data type, inserts
// conversions, refuses meaningless combinations, and settles an `in` subquery's column types
// with its parent.
#pragma once

#include <utility>
#include <vector>

#include "query/query.h"

// The type of a value and whether it is built from literals only (1) or not (0).
struct typeRes {
    int type = T_NULL;
    int lit = 0;
};

// Type of a binary operation or of a combination of alternatives, indexed by
// 2 x type + literal flag of the left (row) and the right (column) operand.
extern const int typeChart[12][12];

class dataTyper {
public:
    explicit dataTyper(querySpecs& q) : q(q) {}

    void typeInitialValue(nodeptr& n, bool trivial);
    typeRes typeInnerNodes(nodeptr& n);
    void typeFinalValues(nodeptr& n, int type);
    bool canBeString(nodeptr& n);
    void getToptypes();
    void setToptypes();

private:
    querySpecs& q;
    std::vector<std::pair<int, bool>> topTypes; // column pairs a subquery sends up
    std::vector<int> finalTypes;                // column types a subquery receives
    std::string varName;                        // the variable whose definition is being walked

    // What a word of a value names: a variable, a column (its file, its index, the file's key)
    // or, when neither, nothing: the word is a literal.
    struct wordTarget {
        bool variable = false;
        const fileReader* file = nullptr;
        int col = -1;
        std::string key;
    };
    wordTarget targetOf(const std::string& text, bool quoted) const;
    void resolveValue(node& v, bool trivial);
    // A list held as words: whether a word names a variable or a column; the list turned into
    // the chain of values it stands for, each typed as a literal.
    bool namesAnything(const wordList& words) const;
    void spellOutWords(node& list);
    typeRes typeValueInnerNodes(node& n);
    typeRes typeCaseInnerNodes(node& n);
    typeRes typeWhenList(nodeptr& n, std::vector<typeRes>& whens);
    typeRes typePredCompareInnerNodes(node& n);
    typeRes typeFunctionInnerNodes(node& n);
    typeRes typeSubqueryInnerNodes(node& n);
    void typeBoth(node& n, int type); // the first two children, with one type
    void typeCaseFinalNodes(node& n, int type);
    void typeFunctionFinalNodes(nodeptr& n, int type, int inner);
    void checkMathSemantics(const node& n, int left, int right); // operands' own types
    void checkFuncSemantics(node& n);
    const subquery::colTypes& subqueryTypes(node& setlist);
};

// The name of a node label; the empty text for a label without one.
const std::string& getnodename(int label);

void applyTypes(querySpecs& q);
