// Parser, expression level: conditions and comparisons, `in` lists and subqueries, arithmetic,
// `case`, values and function calls. Long chains are read in loops, never by recursion.
#include "front/lists.h"
#include "front/parser.h"

namespace {

nodeptr make(int label) { return std::make_unique<node>(label); }

// Joins a finished left operand to the next one. A left operand without an operator takes
// the operator itself, so `a - b` keeps the shape node1 a, tok1 "-", node2 b; a left operand
// that already has one becomes node1 of a new node, which makes the chain left-associative.
nodeptr joinLeft(nodeptr left, int label, token op, nodeptr right) {
    if (left->tok1.id != 0) {
        nodeptr outer = make(label);
        outer->node1 = std::move(left);
        left = std::move(outer);
    }
    left->tok1 = std::move(op);
    left->node2 = std::move(right);
    return left;
}

// An operand at the product level is an N_EXPRMULT: a power already is one.
nodeptr multOperand(nodeptr operand) {
    if (operand->label == N_EXPRMULT) return operand;
    nodeptr n = make(N_EXPRMULT);
    n->node1 = std::move(operand);
    return n;
}

// Links a condition to the rest of its chain through a logical operator. node1 of an
// N_PREDICATES must be a single comparison: a condition that is itself a chain, or is
// negated, goes in as a parenthesised group, the same shape that written parentheses give.
nodeptr linkCondition(nodeptr left, token op, nodeptr rest) {
    if (left->tok1.id != 0 || left->tok2.id != 0) {
        nodeptr group = make(N_PREDCOMP);
        group->tok1.id = SP_LPAREN;
        group->node1 = std::move(left);
        left = make(N_PREDICATES);
        left->node1 = std::move(group);
    }
    left->tok1 = std::move(op);
    left->node2 = std::move(rest);
    return left;
}

// Builds the right-nested chain of conditions joined by one operator and empties the lists.
nodeptr chainConditions(std::vector<nodeptr>& items, std::vector<token>& ops) {
    nodeptr chain = std::move(items.back());
    for (size_t i = items.size() - 1; i-- > 0;) chain = linkCondition(std::move(items[i]), std::move(ops[i]), std::move(chain));
    items.clear();
    ops.clear();
    return chain;
}

} // namespace

// predicates -> term { (and | xor | or) term }     and binds tighter than xor, xor than or
// term       -> [not] predcompare
nodeptr parser::parsePredicates() {
    nestGuard nest(*this);
    traceSteps steps;
    std::vector<nodeptr> ands, xors, ors;
    std::vector<token> andOps, xorOps, orOps;
    for (;;) {
        refresh();
        step(steps, "parse predicates");
        nodeptr term = make(N_PREDICATES);
        if (current.id == SP_NEGATE) {
            term->tok2 = current;
            advance();
            refresh();
        }
        term->node1 = parsePredCompare();
        ands.push_back(std::move(term));
        refresh();
        if ((current.id & TOK_LOGICAL) == 0) break;
        token op = current;
        advance();
        if (op.id == KW_AND) {
            andOps.push_back(std::move(op));
            continue;
        }
        xors.push_back(chainConditions(ands, andOps));
        if (op.id == KW_XOR) {
            xorOps.push_back(std::move(op));
            continue;
        }
        ors.push_back(chainConditions(xors, xorOps));
        orOps.push_back(std::move(op));
    }
    xors.push_back(chainConditions(ands, andOps));
    ors.push_back(chainConditions(xors, xorOps));
    return chainConditions(ors, orOps);
}

// predcompare -> [not] ( "(" predicates ")"
//                      | expradd [not] relop [not] ( expradd [and expradd] | like-pattern | "(" setlist ")" ) )
nodeptr parser::parsePredCompare() {
    refresh();
    traceScope t = trace("parse predcompare");
    nodeptr n = make(N_PREDCOMP);
    int negated = 0;
    if (current.id == SP_NEGATE) {
        advance();
        refresh();
        negated ^= 1;
    }
    // A "(" may open a condition or an expression, as in (c1 + 1) > 2: try the condition
    // first, once per position, and read an expression when that fails.
    if (current.id == SP_LPAREN && failedGroups.count(q.tokIdx) == 0) {
        const int start = q.tokIdx;
        try {
            advance();
            refresh();
            n->node1 = parsePredicates();
            refresh();
            if (current.id != SP_RPAREN) error("Expected cosing parenthesis. Found: '", current.val, "'");
            advance();
            n->tok1.id = SP_LPAREN;
            return n;
        } catch (const nestingTooDeep&) {
            throw;
        } catch (const std::invalid_argument&) {
            failedGroups.insert(start);
            n->node1.reset();
            q.tokIdx = start;
            refresh();
        }
    }
    const bool nullFirst = current.lower() == "null";
    n->node1 = parseExprAdd();
    refresh();
    if (current.id == SP_NEGATE) {
        advance();
        refresh();
        negated ^= 1;
    }
    if ((current.id & TOK_RELATIONAL) == 0) error("Expected relational operator. Found: '", current.val, "'");
    n->tok1 = current;
    advance();
    refresh();
    if (current.id == SP_NEGATE) {
        advance();
        refresh();
        negated ^= 1;
    }
    switch (n->tok1.id) {
    case KW_LIKE:
        n->tok3 = current;
        advance();
        refresh();
        break;
    case KW_IN:
        if (current.id != SP_LPAREN) error("Expected opening parenthesis for expression list. Found: '", current.val, "'");
        advance();
        n->node2 = parseSetList(!nullFirst);
        refresh();
        if (current.id != SP_RPAREN) error("Expected closing parenthesis after expression list. Found: '", current.val, "'");
        advance();
        break;
    default:
        n->node2 = parseExprAdd();
        break;
    }
    if (n->tok1.id == KW_BETWEEN) {
        advance(); // the "and" between the bounds, not checked
        n->node3 = parseExprAdd();
    }
    n->tok2.id = negated;
    return n;
}

// setlist -> query | expressions       a subquery when the tokens read as one
nodeptr parser::parseSetList(bool dlist) {
    refresh();
    traceScope t = trace("parse setlist");
    nodeptr n = make(N_SETLIST);
    const int start = q.tokIdx;
    try {
        n->node1 = parseQuery();
        n->tok1.id = 1;
    } catch (const nestingTooDeep&) {
        throw;
    } catch (const std::exception&) {
        q.tokIdx = start;
        // A list of plain words is held flat; a debug run traces every rule, so it reads the
        // list the long way.
        if (dlist && !debugging()) n->words = parsePlainWords();
        if (!n->words) n->node1 = parseExpressionList(dlist, false);
    }
    return n;
}

// plainwords -> [-] word { , [-] word }      followed by ")"; nothing is read when the list is
//   anything else (an operator, a call, parentheses, a missing comma), and null comes back
std::unique_ptr<wordList> parser::parsePlainWords() {
    const tokenList& toks = q.tokArray;
    // The first pass only reads the shape, so that a list of another shape costs nothing and
    // a plain one is copied once, into room of its own size.
    size_t count = 0, bytes = 0, i = size_t(q.tokIdx);
    for (;; ++i) {
        if (i < toks.size() && toks[i].id == SP_MINUS) ++i;
        if (i + 1 >= toks.size() || toks[i].id != WORD) return nullptr;
        ++count;
        bytes += toks[i].val.size();
        if (toks[++i].id == SP_RPAREN) break;
        if (toks[i].id != SP_COMMA) return nullptr;
    }
    auto words = std::make_unique<wordList>();
    words->reserve(count, bytes);
    for (size_t at = size_t(q.tokIdx); at < i; at += 2) { // a word and the comma (or ")") after it
        const bool negated = toks[at].id == SP_MINUS;
        if (negated) ++at;
        words->add(toks[at].val, toks[at].quoted, negated);
    }
    q.tokIdx = int(i);
    return words;
}

// expressions -> expradd [asc | desc] { [,] expradd [asc | desc] }
//   a comma may be left out before an item that starts with a word, "case" or "("
nodeptr parser::parseExpressionList(bool dlist, bool sortList) {
    traceSteps steps;
    nodeptr head;
    nodeptr* tail = &head;
    for (;;) {
        refresh();
        step(steps, "parse expressionlist");
        nodeptr n = make(dlist ? N_DEXPRESSIONS : N_EXPRESSIONS);
        n->node1 = parseExprAdd();
        refresh();
        if (sortList) {
            const std::string word = current.lower();
            if (word == "asc" || word == "desc") {
                n->tok1.id = word == "desc" ? 1 : 0;
                advance();
                refresh();
            }
        }
        n->tok2.id = sortList ? 1 : 0;
        *tail = std::move(n);
        tail = &(*tail)->node2;
        if (current.id == SP_COMMA) {
            advance();
            continue;
        }
        if (current.id != KW_CASE && current.id != SP_LPAREN && current.id != WORD) return head;
    }
}

// expradd -> exprmult { (+ | -) exprmult }       left-associative
nodeptr parser::parseExprAdd() {
    nestGuard nest(*this);
    refresh();
    traceScope t = trace("parse expradd");
    nodeptr left = make(N_EXPRADD);
    left->node1 = parseExprMult();
    for (;;) {
        refresh();
        if (current.id != SP_PLUS && current.id != SP_MINUS) return left;
        token op = current;
        advance();
        nodeptr right = make(N_EXPRADD);
        right->node1 = parseExprMult();
        left = joinLeft(std::move(left), N_EXPRADD, std::move(op), std::move(right));
    }
}

// exprmult -> power { (* | / | %) power }         left-associative; "*" before "from" ends it
nodeptr parser::parseExprMult() {
    refresh();
    traceScope t = trace("parse exprmult");
    nodeptr left = multOperand(parsePower());
    for (;;) {
        refresh();
        if (current.id == SP_STAR && q.peekTok().lower() == "from") return left; // m select c1 * from f
        if (current.id != SP_STAR && current.id != SP_DIV && current.id != SP_MOD) return left;
        token op = current;
        advance();
        left = joinLeft(std::move(left), N_EXPRMULT, std::move(op), multOperand(parsePower()));
    }
}

// power -> exprneg [^ power]      right-associative, binds tighter than * / %
// Without "^" the operand itself comes back; with it, an N_EXPRMULT holding "^".
nodeptr parser::parsePower() {
    nodeptr base = parseExprNeg();
    refresh();
    if (current.id != SP_CARROT) return base;
    std::vector<nodeptr> bases;
    std::vector<token> ops;
    bases.push_back(std::move(base));
    while (current.id == SP_CARROT) {
        ops.push_back(current);
        advance();
        bases.push_back(parseExprNeg());
        refresh();
    }
    nodeptr chain = std::move(bases.back());
    for (size_t i = bases.size() - 1; i-- > 0;) {
        nodeptr n = make(N_EXPRMULT);
        n->node1 = std::move(bases[i]);
        n->tok1 = std::move(ops[i]);
        n->node2 = multOperand(std::move(chain));
        chain = std::move(n);
    }
    return chain;
}

// exprneg -> [-] exprcase
nodeptr parser::parseExprNeg() {
    refresh();
    traceScope t = trace("parse exprneg");
    nodeptr n = make(N_EXPRNEG);
    if (current.id == SP_MINUS) {
        n->tok1 = current;
        advance();
    }
    n->node1 = parseExprCase();
    return n;
}

// exprcase -> "(" expradd ")" | value
//           | case when-branches [else expradd] end
//           | case expradd value-branches [else expradd] end
nodeptr parser::parseExprCase() {
    refresh();
    traceScope t = trace("parse exprcase");
    nodeptr n = make(N_EXPRCASE);
    if (current.id == SP_LPAREN) {
        n->tok1 = current;
        advance();
        n->node1 = parseExprAdd();
        refresh();
        if (current.id != SP_RPAREN) error("Expected closing parenthesis. Found '", current.val, "'");
        advance();
        return n;
    }
    if (current.id == WORD) {
        n->tok1 = current;
        n->node1 = parseValue();
        return n;
    }
    if (current.id != KW_CASE) error("Expected case, value, or expression. Found ", current.val);
    n->tok1 = current;
    advance();
    token subject = q.tok();
    if (subject.id == KW_WHEN) {
        n->tok2 = subject;
        n->node1 = parseCaseWhenPredList();
    } else if (subject.id == SP_LPAREN || subject.id == WORD) {
        n->tok2 = subject;
        n->node1 = parseExprAdd();
        refresh();
        if (current.lower() != "when") error("Expected 'when' after case expression. Found '", current.val, "'");
        n->node2 = parseCaseWhenExprList();
    } else {
        error("Expected expression or 'when'. Found ", subject.val);
    }
    refresh();
    if (current.id == KW_ELSE) {
        advance();
        refresh();
        n->node3 = parseExprAdd();
        refresh();
        if (current.lower() != "end") error("Expected 'end' after 'else' expression. Found '", current.val, "'");
        advance();
    } else {
        if (current.id != KW_END) error("Expected 'end' or 'else' after case expression. Found '", current.val, "'");
        advance();
    }
    return n;
}

// when-branches -> casepredicate { casepredicate }
nodeptr parser::parseCaseWhenPredList() { return parseBranches(N_CPREDLIST, "parse casewhenpredlist", &parser::parseCasePredicate); }

// casepredicate -> when predicates then expradd
nodeptr parser::parseCasePredicate() {
    refresh();
    traceScope t = trace("parse casepredicate");
    nodeptr n = make(N_CPRED);
    advance();
    n->node1 = parsePredicates();
    refresh();
    if (current.lower() != "then") error("Expected 'then' after predicate. Found: '", current.val, "'");
    advance();
    n->node2 = parseExprAdd();
    return n;
}

// value-branches -> casewhenexpr { casewhenexpr }
nodeptr parser::parseCaseWhenExprList() { return parseBranches(N_CWEXPRLIST, "parse casewhenexprlist", &parser::parseCaseWhenExpr); }

// The branches of a case, each starting with when, chained through node2.
nodeptr parser::parseBranches(int label, const char* traceName, nodeptr (parser::*branch)()) {
    traceSteps steps;
    nodeptr head;
    nodeptr* tail = &head;
    for (;;) {
        refresh();
        step(steps, traceName);
        nodeptr n = make(label);
        n->node1 = (this->*branch)();
        *tail = std::move(n);
        tail = &(*tail)->node2;
        refresh();
        if (current.lower() != "when") return head;
    }
}

// casewhenexpr -> when expradd then expradd        the word after the value is not checked
nodeptr parser::parseCaseWhenExpr() {
    refresh();
    traceScope t = trace("parse casewhenexpr");
    nodeptr n = make(N_CWEXPR);
    advance();
    n->node1 = parseExprAdd();
    advance();
    n->node2 = parseExprAdd();
    return n;
}

// value -> word | function-name "(" function ")"
nodeptr parser::parseValue() {
    refresh();
    traceScope t = trace("parse value");
    nodeptr n = make(N_VALUE);
    n->tok1 = current;
    if (!current.quoted && functionMap.count(current.lower()) != 0 && q.peekTok().id == SP_LPAREN) {
        n->tok2.id = 3;
        n->node1 = parseFunction();
    } else {
        advance();
    }
    return n;
}

// function -> name "(" [distinct] arguments ")"      arguments depend on the function
nodeptr parser::parseFunction() {
    refresh();
    traceScope t = trace("parse function");
    nodeptr n = make(N_FUNCTION);
    n->tok1 = current;
    n->tok1.id = functionMap.at(current.lower());
    const int fn = n->tok1.id;
    advance();
    advance();
    refresh();
    if (current.id == SP_STAR && fn == FN_COUNT) {
        n->tok2 = current;
        advance();
    } else {
        if (current.lower() == "distinct") {
            n->tok3 = current;
            advance();
            refresh();
        }
        switch (fn) {
        case FN_FORMAT:
            n->node1 = parseExprAdd();
            refresh();
            if (current.id != SP_COMMA)
                error("FORMAT function expected comma before date format parameter. Found: '", current.val, "'");
            advance();
            n->tok2 = q.tok();
            advance();
            break;
        case FN_COALESCE:
            n->node1 = parseExpressionList(true, false);
            break;
        case FN_ENCRYPT:
        case FN_DECRYPT:
            n->node1 = parseExprAdd();
            refresh();
            if (current.id == SP_COMMA) {
                advance();
                n->tok4.val = q.tok().val; // the password; its code stays 0
                advance();
            } else if (current.id != SP_RPAREN) {
                error("Expect closing parenthesis or comma after expression in crypto function. Found: '", current.val, "'");
            }
            break;
        case FN_INC:
        case FN_RAND:
        case FN_NOW:
        case FN_NOWGM:
            break;
        case FN_CEIL:
        case FN_FLOOR:
        case FN_ROUND:
            n->node1 = parseExprAdd();
            refresh();
            if (current.id == SP_COMMA) {
                advance();
                refresh();
                if (current.id == SP_MINUS) {
                    n->tok3 = current;
                    advance();
                    refresh();
                }
                n->tok2 = current;
                advance();
            }
            break;
        case FN_SUBSTR:
            n->node1 = parseExprAdd();
            refresh();
            if (current.id != SP_COMMA) error("SUBSTR function expected comma before second parameter. Found: '", current.val, "'");
            advance();
            n->tok2 = q.tok();
            advance();
            refresh();
            if (current.id == SP_COMMA) {
                advance();
                n->tok3 = q.tok();
                advance();
            }
            break;
        case FN_POW:
            n->node1 = parseExprAdd();
            refresh();
            if (current.id != SP_COMMA) error("POW function expected comma before second expression. Found: '", current.val, "'");
            advance();
            n->node2 = parseExprAdd();
            break;
        default:
            n->node1 = parseExprAdd();
            break;
        }
    }
    refresh();
    if (current.id != SP_RPAREN) error("Expected closing parenthesis after function. Found: '", current.val, "'");
    advance();
    return n;
}
