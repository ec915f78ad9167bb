// The program shape of a join: every joined file is scanned into sorted indexes first, then
// each row of the first file is matched through the join sets of the files joined to it.
#include <optional>
#include <vector>

#include "compile/analyzetree.h"
#include "compile/codegen.h"
#include "files/filereader.h"
#include "values/comparers.h"

namespace {

bool isGroup(const node& comparison) { return comparison.tok1.id == SP_LPAREN; }

fileReader& joinedReader(querySpecs& q, const node& join) {
    const node& file = *join.node1;
    const std::string& key = file.tok4.id != 0 ? file.tok4.val : file.tok1.val;
    auto it = q.filemap.find(key);
    if (it == q.filemap.end() || !it->second) error("Could not find file matching join alias ", key);
    return *it->second;
}

// Whether a function somewhere in the tree gives answers that depend on how often it is called
// (inc, rand) or may fail on the way (encrypt): testing a condition earlier calls such a function
// fewer or more times.
bool callsCountedFunction(const node* n) {
    if (n == nullptr) return false;
    if (n->label == N_FUNCTION && (n->tok1.id == FN_INC || n->tok1.id == FN_RAND || n->tok1.id == FN_ENCRYPT))
        return true;
    return callsCountedFunction(n->node1.get()) || callsCountedFunction(n->node2.get()) ||
           callsCountedFunction(n->node3.get()) || callsCountedFunction(n->node4.get());
}

// Whether a condition can be tested as soon as a row of the first file is read: it reads no
// other file and no variable (a variable may read any file, and is computed later).
bool readsFirstFileOnly(const querySpecs& q, const node* n) {
    if (n == nullptr) return true;
    if (n->label == N_VALUE) {
        if (n->tok2.id == 2) return false;
        if (n->tok2.id == 1) {
            auto it = q.filemap.find(n->tok3.val);
            if (it == q.filemap.end() || !it->second || it->second->number() != 0) return false;
        }
    }
    return readsFirstFileOnly(q, n->node1.get()) && readsFirstFileOnly(q, n->node2.get()) &&
           readsFirstFileOnly(q, n->node3.get()) && readsFirstFileOnly(q, n->node4.get());
}

// The conditions that a `where` chain holds together, in the chain's order: each comparison
// that "and" links to the rest, and then the rest of the chain as one condition from its first
// other link, or from a link negated as a whole. Testing them one after another is testing
// the chain: it also stops at the first false one.
std::vector<nodeptr*> whereConditions(nodeptr& chain) {
    std::vector<nodeptr*> out;
    for (nodeptr* link = &chain; *link; link = &(*link)->node2) {
        node& n = **link;
        if (n.tok2.id == SP_NEGATE || (n.tok1.id != KW_AND && n.node2)) {
            out.push_back(link);
            break;
        }
        out.push_back(&n.node1);
        if (n.tok1.id != KW_AND) break;
    }
    return out;
}

} // namespace

void cgen::genCondition(nodeptr& condition) {
    if (condition->label == N_PREDCOMP) genPredCompare(condition);
    else genPredicates(condition);
}

void cgen::genJoiningQuery(nodeptr& root) {
    traceScope t = genTrace("basic join");
    pushVars();
    joinCount = 0;
    if (query.grouping != 0) phaseFilter = 1;
    nodeptr& joins = root->node3->node2;
    genScanJoinFiles(joins);
    genHeader();
    joinCount = 0;
    addop(START_MESSAGE, 7);
    const int end = newLabel();
    loopHead = joinTravHead = int(program.size());
    addop(RDLINE, end);
    genJoinSets(joins);
    placeLabel(end);
    addop(STOP_MESSAGE);
    if (query.grouping != 0) {
        phaseFilter = 2;
        genIterateGroups(afterFromClause(root, &node::node2));
    } else if (query.sorting != 0) {
        const int reread = newLabel(), end2 = newLabel();
        genSortedPass(root, reread, end2, false);
    }
    popVars();
    genEndrun();
}

void cgen::genScanJoinFiles(nodeptr& n) {
    if (!n) return;
    traceScope t = genTrace("scan joins");
    for (node* join = findFirstNode(n, N_JOIN).get(); join != nullptr; join = join->node3.get()) {
        fileReader& reader = joinedReader(query, *join);
        const int file = reader.number();
        const int end = newLabel();
        addop(START_MESSAGE, 5);
        loopHead = int(program.size());
        addop(RDLINE, end, file);
        ++joinCount;
        joinValTypes.clear();
        scoper.setscope(V_JOINED, 3, file);
        genVars(query.tree->node1);
        genScannedJoinExprs(join->node2, file);
        joinPlan& plan = query.joinPlanOf(file);
        if (!joinValTypes.empty()) addop(SAVEVALPOS, file, int(plan.indexTypes.size()));
        addop(JMP, loopHead);
        placeLabel(end);
        addop(START_MESSAGE, 6);
        genSortAnds(join->node2);
        for (size_t i = 0; i < joinValTypes.size(); ++i)
            addop(SORTVALPOS, file, int(i), funcTypes[joinValTypes[i]]);
        plan.indexTypes = joinValTypes;
    }
}

void cgen::genScannedJoinExprs(nodeptr& np, int file) {
    if (!np) return;
    traceScope t = genTrace("join exprs");
    node& n = *np;
    if (n.label == N_PREDICATES && attr(n, A_CHAIN) != 0) {
        genScanAndChain(np, file);
        return;
    }
    if (n.label == N_PREDCOMP) {
        if (attr(n, A_CHAIN) != 0) return;
        if (isGroup(n)) {
            genScannedJoinExprs(n.node1, file);
            return;
        }
        switch (attr(n, A_JOINSIDE)) {
        case 1: genExprAll(n.node1); break;
        case 2: genExprAll(n.node2); break;
        default: error("invalid join comparision");
        }
        joinValTypes.push_back(n.datatype);
        if (n.datatype == T_STRING) addop(NUL_TO_STR);
        return;
    }
    genScannedJoinExprs(n.node1, file);
    genScannedJoinExprs(n.node2, file);
    genScannedJoinExprs(n.node3, file);
    genScannedJoinExprs(n.node4, file);
}

void cgen::checkAndChain(const node& first) {
    const int count = attr(first, A_CHAINLEN);
    const node* link = &first;
    for (int i = 0; i < count && link != nullptr; ++i, link = link->node2.get()) {
        const node& cmp = *link->node1;
        // The chain's comparers know only the plain relational operators.
        if (cmp.tok1.id == KW_BETWEEN || cmp.tok1.id == KW_IN)
            error("joins with '", cmp.tok1.val, "' operator in 'and' conditions not implemented");
        // The chain is searched by its first comparison, which cannot be turned around.
        if (i == 0 && (cmp.tok2.id != 0 || link->tok2.id == SP_NEGATE))
            error("joins with negated '", cmp.tok1.val, "' operator in first of 'and' conditions not implemented");
    }
}

void cgen::genScanAndChain(nodeptr& np, int file) {
    if (!np) return;
    traceScope t = genTrace("join ands");
    node& root = *np;
    checkAndChain(root);
    const int count = attr(root, A_CHAINLEN);
    node* link = &root;
    for (int i = 0; i < count && link != nullptr; ++i, link = link->node2.get()) {
        node& cmp = *link->node1;
        if (attr(cmp, A_JOINSIDE) == 1) genExprAll(cmp.node1);
        else if (attr(cmp, A_JOINSIDE) == 2) genExprAll(cmp.node2);
    }
    addop(SAVEANDCHAIN, attr(root, A_CHAINIDX), file);
}

void cgen::genSortAnds(nodeptr& np) {
    if (!np) return;
    traceScope t = genTrace("sort ands");
    node& n = *np;
    if (attr(n, A_CHAIN) == 1) {
        addop(SORT_ANDCHAIN, attr(n, A_CHAINFILE), attr(n, A_CHAINIDX));
        return;
    }
    genSortAnds(n.node2);
    if (n.node1 && isGroup(*n.node1)) genSortAnds(n.node1->node1);
}

void cgen::genJoinSets(nodeptr& first) {
    nodeptr& root = query.tree;
    nodeptr& after = root->node4;
    nodeptr& groupby = afterFromClause(root, &node::node2);
    // The conditions of `where` that read the first file alone are tested as soon as its row is
    // read: a row they reject gives no row whatever it matches, in an inner join and a left
    // join alike, so it need not pay for its probes. The others are tested after the probes.
    std::optional<std::vector<nodeptr*>> late;
    nodeptr& where = findFirstNode(after, N_WHERE);
    if (where && where->node1 && !callsCountedFunction(root.get())) {
        const std::vector<nodeptr*> conditions = whereConditions(where->node1);
        std::vector<nodeptr*> rest;
        const int colsBefore = colCount;
        for (nodeptr* condition : conditions) {
            if (!readsFirstFileOnly(query, condition->get())) {
                rest.push_back(condition);
                continue;
            }
            genCondition(*condition);
            addopIn(*where, JMPFALSE, joinTravHead, 1);
        }
        colCount = colsBefore;
        if (rest.size() < conditions.size()) late = std::move(rest);
    }
    int k = 0;
    for (node* join = first.get(); join != nullptr; join = join->node3.get()) {
        joinCount = ++k;
        scoper.setscope(V_JOINOTHER, 0, k - 1);
        genVars(root->node1);
        genJoinPredicates(join->node2);
        addop(JOINSET_INIT, 2 * k - 2, join->tok3.lower() == "left" ? 1 : 0);
        const int prev = joinTravHead;
        joinTravHead = whereTarget = int(program.size());
        addop(JOINSET_TRAV, prev, 2 * k - 2, k);
    }
    if (query.grouping != 0) {
        genJoinWhere(after, late);
        genGetGroup(groupby);
        scoper.setscope(groupRowClauses, 0);
        genVars(root->node1);
        genSelect(root->node2);
        genAggSortList(after);
        if (after && after->node3) genPredicates(after->node3->node1);
        addop(JMP, joinTravHead);
    } else if (query.sorting != 0) {
        genJoinWhere(after, late);
        genNormalSortList(after);
        addop(SAVEPOS);
        addop(JMP, joinTravHead);
    } else {
        genJoinWhere(after, late);
        scoper.setscope(V_SELECT, 0);
        genVars(root->node1);
        genSelect(root->node2);
        genDistinct(joinTravHead);
        genPrint();
        closeLoop(joinTravHead);
    }
}

void cgen::genJoinWhere(nodeptr& after, const std::optional<std::vector<nodeptr*>>& late) {
    if (!late) {
        genWhere(after);
        return;
    }
    nodeptr& where = findFirstNode(after, N_WHERE);
    traceScope t = genTrace("gen where");
    scoper.setscope(V_WHERE, 0);
    genVars(query.tree->node1);
    for (nodeptr* condition : *late) {
        genCondition(*condition);
        addopIn(*where, JMPFALSE, whereTarget, 1);
    }
}

void cgen::genJoinPredicates(nodeptr& np) {
    if (!np) return;
    node& n = *np;
    if (attr(n, A_CHAIN) != 0) {
        genAndChainSet(np);
        return;
    }
    // A join set holds the rows that match; the rows that do not are never listed.
    if (n.tok2.id == SP_NEGATE) error("joins with '", n.tok2.val, "' operator not implemented");
    genJoinPredicates(n.node2);
    genJoinCompare(n.node1);
    switch (n.tok1.id) {
    case KW_AND: addop(AND_SET); break;
    case KW_OR: addop(OR_SET); break;
    case KW_XOR: addop(JOINSET_XOR); break;
    default: break;
    }
}

void cgen::probeSide(node& cmp) {
    if (attr(cmp, A_JOINSIDE) == 1) genExprAll(cmp.node2);
    else if (attr(cmp, A_JOINSIDE) == 2) genExprAll(cmp.node1);
    if (cmp.datatype == T_STRING) addop(NUL_TO_STR);
}

void cgen::genJoinCompare(nodeptr& np) {
    if (!np) return;
    node& n = *np;
    if (isGroup(n)) {
        genJoinPredicates(n.node1);
        return;
    }
    if (n.tok2.id != 0) error("joins with negated '", n.tok1.val, "' operator not implemented");
    probeSide(n);
    const int idx = attr(n, A_JOININDEX);
    const std::vector<int>& types = query.joinPlanOf(joinCount).indexTypes;
    const int cls = size_t(idx) < types.size() ? funcTypes[types[size_t(idx)]] : CMP_INT;
    switch (n.tok1.id) {
    case SP_EQ:
        addop(JOINSET_EQ, joinCount, idx, cls);
        break;
    case SP_LESS:
    case SP_LESSEQ:
        addop(PUSH_N, n.tok1.id == SP_LESSEQ ? 1 : 0);
        addop(JOINSET_LESS, joinCount, idx, cls);
        break;
    case SP_GREAT:
    case SP_GREATEQ:
        addop(PUSH_N, n.tok1.id == SP_GREATEQ ? 1 : 0);
        addop(JOINSET_GRT, joinCount, idx, cls);
        break;
    default:
        error("joins with '", n.tok1.val, "' operator not implemented");
    }
}

void cgen::genAndChainSet(nodeptr& np) {
    node& root = *np;
    const int count = attr(root, A_CHAINLEN), chainIdx = attr(root, A_CHAINIDX), file = attr(root, A_CHAINFILE);
    andchain& chain = query.joinPlanOf(file).chains.at(size_t(chainIdx));
    node* link = &root;
    for (int i = 0; i < count && link != nullptr; ++i, link = link->node2.get()) {
        node& cmp = *link->node1;
        if (cmp.tok1.id == KW_LIKE) {
            addop(LDLIT, int(query.dataholder.size()));
            poolAdd(prepareLike(cmp));
        } else {
            probeSide(cmp);
        }
        auto relop = valueComparers::relopIdx.find(cmp.tok1.id);
        chain.cmpClass.push_back(funcTypes[cmp.datatype]);
        chain.relop.push_back(relop == valueComparers::relopIdx.end() ? 0 : relop->second);
        // A "not" written before a later comparison negates it like one written inside it.
        chain.negated.push_back((cmp.tok2.id != 0) != (link->tok2.id == SP_NEGATE));
    }
    chain.relop.at(0) = valueComparers::relopIdx.at(SP_EQ);
    const node& first = *root.node1;
    switch (first.tok1.id) {
    case SP_EQ:
        addop(JOINSET_EQ_AND, file, chainIdx);
        break;
    case SP_LESS:
    case SP_LESSEQ:
        addop(PUSH_N, first.tok1.id == SP_LESSEQ ? 1 : 0);
        addop(JOINSET_LESS_AND, file, chainIdx);
        break;
    case SP_GREAT:
    case SP_GREATEQ:
        addop(PUSH_N, first.tok1.id == SP_GREATEQ ? 1 : 0);
        addop(JOINSET_GRT_AND, file, chainIdx);
        break;
    default:
        error("joins with '", first.tok1.val, "' operator in first of 'and' conditions not implemented");
    }
}
