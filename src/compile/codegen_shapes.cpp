// The program shapes of queries without joins: a plain scan, a scan sorted before a second
// pass over its rows, and a scan that builds groups followed by a walk over the groups.
#include "compile/analyzetree.h"
#include "compile/codegen.h"

namespace {

// The clauses after `from`; any of them may be missing.
nodeptr& afterFrom(nodeptr& root) { return root->node4; }
nodeptr& groupBy(nodeptr& root) { return afterFromClause(root, &node::node2); }
nodeptr& having(nodeptr& root) { return afterFromClause(root, &node::node3); }
nodeptr& orderBy(nodeptr& root) { return afterFromClause(root, &node::node4); }

} // namespace

void cgen::genNormalQuery(nodeptr& root) {
    traceScope t = genTrace("normal");
    const int end = newLabel();
    pushVars();
    genHeader();
    addop(START_MESSAGE, query.whereFiltering || query.distinctFiltering ? 4 : 3);
    loopHead = whereTarget = int(program.size());
    addop(RDLINE, end);
    genWhere(afterFrom(root));
    scoper.setscope(V_SELECT, 0);
    genVars(root->node1);
    genSelect(root->node2);
    genDistinct(loopHead);
    genPrint();
    closeLoop(loopHead);
    placeLabel(end);
    addop(STOP_MESSAGE);
    popVars();
    genEndrun();
}

void cgen::genNormalOrderedQuery(nodeptr& root) {
    const int end1 = newLabel(), reread = newLabel(), end2 = newLabel();
    pushVars();
    addop(START_MESSAGE);
    loopHead = whereTarget = int(program.size());
    addop(RDLINE, end1);
    genWhere(afterFrom(root));
    genNormalSortList(afterFrom(root));
    addop(SAVEPOS);
    addop(JMP, loopHead);
    placeLabel(end1);
    genSortedPass(root, reread, end2, true);
    popVars();
    genEndrun();
}

void cgen::genSortedPass(nodeptr& root, int reread, int end, bool announce) {
    if (announce) addop(START_MESSAGE, 2);
    addop(SORT);
    addop(PREP_REREAD);
    if (announce) {
        addop(START_MESSAGE, 1);
        genHeader();
    }
    placeLabel(reread);
    addop(RDLINE_ORDERED, end);
    scoper.setscope(V_SELECT, 1);
    genVars(root->node1);
    genSelect(root->node2);
    genDistinct(reread);
    genPrint();
    closeLoop(reread);
    placeLabel(end);
    if (announce) addop(STOP_MESSAGE);
    addop(POP); // the rank and the count PREP_REREAD pushed
    addop(POP);
}

void cgen::genNormalSortList(nodeptr& after) {
    std::optional<traceScope> t;
    genTraceIf(t, after, "normal sort list");
    scoper.setscope(V_ORDER, 0);
    genVars(query.tree->node1);
    if (!after || !after->node4) return;
    int k = 0;
    for (node* key = after->node4->node1.get(); key != nullptr; key = key->node2.get(), ++k) {
        genExprAll(key->node1);
        if (key->datatype == T_STRING) addop(NUL_TO_STR);
        addop(typedOperation(OPR_SAVESORT, key->datatype), k);
        query.sortInfo.emplace_back(key->tok1.id, key->datatype);
    }
}

void cgen::genGroupingQuery(nodeptr& root) {
    traceScope t = genTrace("grouping");
    phaseFilter = 1;
    const int end = newLabel();
    pushVars();
    addop(START_MESSAGE);
    genHeader();
    loopHead = whereTarget = int(program.size());
    addop(RDLINE, end);
    genWhere(afterFrom(root));
    genGetGroup(groupBy(root));
    scoper.setscope(groupRowClauses, 0);
    genVars(root->node1);
    // Only the aggregates of the having test belong to this pass; its comparisons are per group.
    if (nodeptr& h = having(root)) genPredicates(h->node1);
    genSelect(root->node2);
    genAggSortList(root);
    addop(JMP, loopHead);
    placeLabel(end);
    phaseFilter = 2;
    addop(STOP_MESSAGE);
    genIterateGroups(groupBy(root));
    popVars();
    genEndrun();
}

void cgen::genGetGroup(nodeptr& groupby) {
    std::optional<traceScope> t;
    genTraceIf(t, groupby, "get group");
    scoper.setscope(V_GROUP, 0);
    genVars(query.tree->node1);
    if (!groupby) return;
    int keys = 0;
    for (node* key = groupby->node1.get(); key != nullptr; key = key->node2.get(), ++keys) genExprAll(key->node1);
    addopIn(*groupby, GETGROUP, keys - 1);
}

void cgen::genAggSortList(nodeptr& np) {
    if (!np) return;
    traceScope t = genTrace("agg sort list");
    node& n = *np;
    switch (n.label) {
    case N_QUERY:
    case N_AFTERFROM:
        genAggSortList(n.node4);
        break;
    case N_ORDER:
        genAggSortList(n.node1);
        break;
    case N_EXPRESSIONS:
        genExprAdd(n.node1);
        genAggSortList(n.node2);
        break;
    default:
        break;
    }
}

void cgen::havingTest(nodeptr& root, int falseTarget) {
    scoper.setscope(V_HAVING, 2);
    genVars(root->node1);
    nodeptr& h = having(root);
    if (!h) return;
    genPredicates(h->node1);
    addopIn(*h, JMPFALSE, falseTarget, 1);
}

void cgen::genIterateGroups(nodeptr& groupby) {
    std::optional<traceScope> t;
    genTraceIf(t, groupby, "iterate groups");
    nodeptr& root = query.tree;
    if (!groupby) {
        // Aggregates only: one row, no loop, no distinct test, no row limit.
        addop(ONEGROUP);
        const int skip = newLabel();
        havingTest(root, skip);
        scoper.setscope(V_SELECT, 2);
        genVars(root->node1);
        genSelect(root->node2);
        genPrint();
        placeLabel(skip);
        return;
    }
    const int done = newLabel();
    addop(ROOTMAP);
    // Each level but the last walks a map of the level below; an exhausted level goes back to
    // the one above it, the topmost to the end of the walk.
    int depth = 0, back = done;
    for (node* key = groupby->node1.get(); key != nullptr; key = key->node2.get()) {
        if (key->node2) {
            depth += 2;
            back = addop(NEXTMAP, back, depth);
            continue;
        }
        const int next = addop(NEXTVEC, back, depth);
        if (query.sorting != 0) genSortedGroupRow(groupby, next);
        else genUnsortedGroupRow(groupby, next, done);
    }
    placeLabel(done);
    if (query.sorting == 0) return;
    const int end = newLabel();
    nodeptr& order = orderBy(root);
    addop(GSORT, order && order->node1 ? order->node1->tok3.id : 0);
    addop(PUSH_N);
    const int head = int(program.size());
    addop(READ_NEXT_GROUP, end);
    genDistinct(head);
    genPrint();
    closeLoop(head);
    placeLabel(end);
    addop(POP);
}

void cgen::genUnsortedGroupRow(nodeptr& groupby, int next, int done) {
    std::optional<traceScope> t;
    genTraceIf(t, groupby, "gen unsorted group row");
    nodeptr& root = query.tree;
    havingTest(root, next);
    scoper.setscope(V_SELECT, 2);
    genVars(root->node1);
    genSelect(root->node2);
    genDistinct(next);
    genPrint();
    closeLoop(next);
    addop(JMP, done); // reached only when the row limit ends the walk
}

void cgen::genSortedGroupRow(nodeptr& groupby, int next) {
    std::optional<traceScope> t;
    genTraceIf(t, groupby, "gen sorted group row");
    nodeptr& root = query.tree;
    havingTest(root, next);
    addop(ADD_GROUPSORT_ROW);
    // The sort keys read their variables per group as the select list does.
    scoper.setscope(V_SELECT | V_ORDER, 2);
    genVars(root->node1);
    genSelect(root->node2);
    if (nodeptr& order = orderBy(root)) {
        for (node* key = order->node1.get(); key != nullptr; key = key->node2.get()) {
            genExprAll(key->node1);
            if (key->datatype == T_STRING) addop(NUL_TO_STR);
            addop(PUT, key->tok3.id);
            query.sortInfo.emplace_back(key->tok1.id, key->datatype);
        }
    }
    addop(FREEMIDROW);
    addop(JMP, next);
}
