// Code of one result row: the select list, the `with` variables a clause needs, the `where`
// test, the `distinct` filter with its row comparers, and the output of the row.
#include <cstring>

#include "compile/analyzetree.h"
#include "compile/codegen.h"
#include "values/comparers.h"

namespace {

// The value a trivial select item shows: the N_VALUE at the end of its first-child chain.
const node& trivialValue(const node* n) {
    while (n->label != N_VALUE) n = n->node1.get();
    return *n;
}

const datunion& payload(const datunion& cell) { return cell; }
const datunion& payload(const dat& cell) { return cell.u; }

// Rows are equal when every column is; texts compare by their bytes, a missing text first;
// floats as every set and group compares them (-0.0 is 0.0, a NaN is every NaN); every other
// column by its 64-bit payload.
template <class Cell>
bool rowLess(const std::vector<int>& types, const Cell* a, const Cell* b) {
    for (size_t i = 0; i < types.size(); ++i) {
        const datunion& x = payload(a[i]);
        const datunion& y = payload(b[i]);
        if (types[i] == T_STRING) {
            if (x.s == nullptr || y.s == nullptr) {
                if (x.s != y.s) return x.s == nullptr;
                continue;
            }
            int c = textOrder(x.s, y.s);
            if (c != 0) return c < 0;
        } else if (types[i] == T_FLOAT) {
            if (!floatEqual(x.f, y.f)) return floatLess(x.f, y.f);
        } else if (x.i != y.i) {
            return x.i < y.i;
        }
    }
    return false;
}

} // namespace

void cgen::genSelections(nodeptr& np) {
    if (!np) return;
    traceScope t = genTrace("gen selections");
    if (np->label != N_SELECTIONS) error("selections generator error");
    for (node* item = np.get(); item != nullptr; item = item->node2.get()) {
        const int column = item->tok4.id;
        const int slot = item->tok3.id; // in the group row
        if (item->tok1.val == "*") {
            genSelectAll();
        } else if (isTrivialColumn(item->node1.get())) {
            const node& v = trivialValue(item->node1.get());
            const int file = query.getFileNo(v.tok3.val);
            if (phaseFilter == 0 && item->phase == 0) {
                addop(LDPUT, column, v.tok1.id, file);
                ++colCount;
            } else if (phaseFilter == 1 && (item->phase & 1) != 0) {
                addop(LDPUTGRP, slot, v.tok1.id, file);
                ++colCount;
            } else if (phaseFilter == 2 && (item->phase & 2) != 0) {
                addop(LDPUTMID, column, slot);
                ++colCount;
            }
        } else if (phaseFilter == 2 && attr(*item, A_CARRIED) != 0) {
            addopIn(*item, LDPUTMID, column, slot);
        } else {
            genExprAll(item->node1);
            // The per-row pass of a grouping query keeps the group's value (its first that is
            // not null, as a bare column keeps its first field) in the item's own slot of the
            // group row, where the group pass reads it back.
            if (phaseFilter == 1) addopIn(*item, PUTGRP, slot);
            else addopIn(*item, PUT, column);
            ++colCount;
        }
    }
    if (colCount == 0) genSelectAll();
}

void cgen::genSelect(nodeptr& n) {
    if (n && n->node2) genSelections(n->node2);
    else genSelectAll();
}

void cgen::genSelectAll() {
    // A group row holds one value per select item, not the columns of the files.
    if (query.grouping != 0) error("cannot select all columns in a query with aggregates");
    addop(LDPUTALL, colCount);
    colCount += fileColumns();
}

void cgen::genVars(nodeptr& np) {
    if (!np) return;
    node& n = *np;
    traceScope t = genTrace("gen vars");
    if (n.label == N_PRESELECT || n.label == N_WITH) {
        genVars(n.node1);
        return;
    }
    if (n.label != N_VARS) return;
    const int i = query.getVarIdx(n.tok1.val);
    const variable& v = query.vars[size_t(i)];
    if (scoper.neededHere(i, v.filter, v.maxfile)) {
        genExprAll(n.node1);
        const int slot = n.tok3.id; // in the group row
        if (n.phase == 3 && phaseFilter == 1) {
            addop(PUTVAR2, i, slot);
        } else {
            if (n.phase == 3 && phaseFilter == 2) addop(LDMID, slot);
            addopIn(n, PUTVAR, i);
            // The sort rows of the groups may lend the variable's text until they are printed,
            // after the next group has put its own value in the variable.
            if (phaseFilter == 2 && query.sorting != 0 && v.type == T_STRING && (n.phase & 2) != 0)
                addop(HOLDVAR, i);
        }
    }
    genVars(n.node2);
}

void cgen::genWhere(nodeptr& n) {
    nodeptr& where = findFirstNode(n, N_WHERE);
    if (!where) return;
    traceScope t = genTrace("gen where");
    scoper.setscope(V_WHERE, 0);
    genVars(query.tree->node1);
    genPredicates(where->node1);
    addopIn(*where, JMPFALSE, whereTarget, 1);
}

void cgen::genDistinct(int target) {
    if (!query.distinctFiltering) return;
    traceScope t = genTrace("gen distinct");
    std::vector<int>& types = query.distinctTypes;
    const node* select = query.tree->node2.get();
    const node* items = select != nullptr ? select->node2.get() : nullptr;
    if (items == nullptr) types.insert(types.end(), size_t(fileColumns()), T_STRING);
    for (const node* item = items; item != nullptr; item = item->node2.get()) {
        if (item->tok1.val == "*") types.insert(types.end(), size_t(fileColumns()), T_STRING);
        else types.push_back(item->datatype);
    }
    if (query.grouping != 0 && query.sorting != 0) {
        addop(DIST_NOALLOC, target);
        query.datComparer = [types = types](const dat* a, const dat* b) {
            return rowLess(types, a, b);
        };
    } else {
        addop(DIST_NORM, target);
        query.rawComparer = [types = types](const datunion* a, const datunion* b) {
            return rowLess(types, a, b);
        };
    }
}

void cgen::genPrint() {
    if (query.outputjson) addop(PRINTJSON, query.outputcsv ? 0 : 1);
    if (query.outputcsv) addop(query.config.tableOutput ? PRINTBOX : PRINTCSV);
    if (query.isSubquery == 1 && query.parent != nullptr) {
        subquery& record = *query.parent;
        record.setIdx = addBtree(record.elemType, &query);
        addop(PRINTBTREE, record.setIdx);
    }
}
