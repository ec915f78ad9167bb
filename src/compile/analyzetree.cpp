// Tree analysis: the passes that record in the query, its variables and its nodes what typing
// and code generation need (flags, result columns, variable filters and phases, group-row slots).
#include "compile/analyzetree.h"

#include <algorithm>

#include "base/utils.h"
#include "compile/prepare.h"
#include "files/filereader.h"

namespace {

bool isAggregate(const node& n) { return n.label == N_FUNCTION && (n.tok1.id & TOK_AGGREGATE) != 0; }

// tok2.id 2 on an N_VALUE names a `with` variable; 1, as expandSelectAll sets, marks a file
// column.
bool refersToVariable(const node& n) { return n.label == N_VALUE && n.tok2.id == 2; }

bool isCrypto(const node& n) {
    return n.label == N_FUNCTION && (n.tok1.id == FN_ENCRYPT || n.tok1.id == FN_DECRYPT);
}

// The chain of labels built for one column when a subquery's `*` is expanded.
constexpr int branch[] = {N_EXPRADD, N_EXPRMULT, N_EXPRNEG, N_EXPRCASE, N_VALUE};

// Only the subquery error of scanClause names a clause; any other clause gives an empty name.
const char* clauseName(int clause) {
    switch (clause) {
    case C_JOIN: return "join";
    case C_ORDER: return "order by";
    case C_GROUP: return "group by";
    default: return "";
    }
}

} // namespace

// The header flag is touched only when an option asks for it; with both options given, O_OH wins
// and the header is printed.
analyzer::analyzer(querySpecs& query) : q(query) {
    if (q.options & (O_OH | O_NOH)) q.printHeader = (q.options & O_OH) != 0;
}

// True with O_OH, or with neither option; false only for O_NOH alone.
void analyzer::shouldPrintHeader() { q.printHeader = (q.options & O_OH) != 0 || (q.options & O_NOH) == 0; }

// Preorder walk: the node, its first three children, then on through the fourth.
void analyzer::setAttributes(nodeptr& start) {
    // Following the fourth child in the loop, not by recursion, keeps list chains from deepening
    // the stack.
    for (nodeptr* p = &start; *p;) {
        node& n = **p;
        switch (n.label) {
        case N_PRESELECT: q.options = n.tok3.id; break;
        case N_SELECT:
            // A subquery's `distinct` is its own: its rows are made distinct before its row
            // limit counts them, as a query of the same text alone would print them.
            if (n.tok2.id == KW_DISTINCT) q.distinctFiltering = true;
            [[fallthrough]];
        case N_AFTERFROM:
            if (n.tok1.id != 0) q.quantityLimit = n.tok1.id;
            break;
        // The join node and everything below it, its fourth child too, are left to scanClause, so
        // the attribute walk stops here.
        case N_JOIN:
            q.joining = true;
            scanClause(*p, C_JOIN);
            return;
        case N_WHERE: q.whereFiltering = true; break;
        case N_HAVING: q.havingFiltering = true; break;
        case N_ORDER:
            q.sorting = 1;
            scanClause(n.node1, C_ORDER);
            return;
        case N_GROUPBY:
            // 2 marks an explicit group by and 1 aggregates alone; taking the maximum keeps group
            // by from being lowered by a later aggregate.
            q.grouping = std::max(q.grouping, 2);
            scanClause(n.node1, C_GROUP);
            return;
        case N_FUNCTION:
            if (isAggregate(n)) q.grouping = std::max(q.grouping, 1);
            if (isCrypto(n)) {
                q.needPass = true;
                // With several cipher calls, the last one walked gives the password.
                q.password = n.tok4.val;
            }
            break;
        case N_SETLIST:
            // A nonzero tok1.id marks a subquery: its number is kept in tok2.id and its subtree is
            // left to its own analysis.
            if (n.tok1.id != 0) {
                n.tok2.id = addSubquery(q, n.node1, 1);
                return;
            }
            break;
        default: break;
        }
        setAttributes(n.node1);
        setAttributes(n.node2);
        setAttributes(n.node3);
        p = &n.node4;
    }
}

// Join conditions, sort keys and `group by` are not part of the attribute walk, but what they
// hold still counts: a cipher call needs its password, an aggregate in a sort key makes the
// query aggregate, and an aggregate in a join condition or a subquery in any of them has no
// meaning there.
void analyzer::scanClause(nodeptr& n, int clause) {
    if (!n) return;
    node& x = *n;
    if (x.label == N_FUNCTION) {
        if (isAggregate(x)) {
            if (clause == C_JOIN) error("cannot have aggregates in 'join' clause");
            // An aggregate in a group by is left here and refused by the later passes.
            if (clause == C_ORDER) q.grouping = std::max(q.grouping, 1);
        }
        if (isCrypto(x)) {
            q.needPass = true;
            q.password = x.tok4.val;
        }
    }
    // The check runs on every node, so a subquery at any depth of the clause is refused.
    if (x.label == N_SETLIST && x.tok1.id != 0) error("cannot have subquery in '", clauseName(clause), "' clause");
    scanClause(x.node1, clause);
    scanClause(x.node2, clause);
    scanClause(x.node3, clause);
    scanClause(x.node4, clause);
}

// One selection item per column of every file, each a five-node chain down node1; with files of 3
// and 2 columns, five items named _f0.c1 to _f0.c3, _f1.c1 and _f1.c2, linked through node2.
// `last` is the final item, or null when no file has columns.
void analyzer::expandSelectAll(nodeptr& first, node*& last) {
    nodeptr* link = &first;
    last = nullptr;
    for (size_t i = 0; i < q.files.size(); ++i) {
        const fileReader& fr = *q.files[i];
        for (size_t j = 1; j <= fr.columnTypes().size(); ++j) {
            auto item = std::make_unique<node>(N_SELECTIONS);
            std::string text = st("_f", i, ".c", j);
            nodeptr* slot = &item->node1;
            for (int label : branch) {
                *slot = std::make_unique<node>(label);
                node& b = **slot;
                if (label == N_EXPRCASE) b.tok1 = token{WORD, text, 0, 0, false};
                if (label == N_VALUE) {
                    // Resolved here by position: a header that happens to read like "c2" must
                    // not capture the column.
                    b.tok1 = token{int(j - 1), text, 0, 0, false};
                    b.tok2.id = 1;
                    b.tok3.val = fr.id();
                    b.datatype = fr.columnTypes()[j - 1];
                }
                slot = &b.node1;
            }
            last = item.get();
            *link = std::move(item);
            // The next item hangs off this one, so the chain keeps file and column order.
            link = &last->node2;
        }
    }
}

void analyzer::selectAllSubquery() {
    if (q.isSubquery == 0 || !q.tree) return;
    nodeptr& select = findFirstNode(q.tree, N_SELECT);
    // With an explicit selection list, each `*` item is replaced in place and the other items stay
    // where they are.
    if (select && findFirstNode(select, N_SELECTIONS)) {
        nodeptr* link = &select->node2;
        while (*link && (*link)->label == N_SELECTIONS) {
            if ((*link)->tok1.id != SP_STAR) {
                link = &(*link)->node2;
                continue;
            }
            nodeptr rest = std::move((*link)->node2);
            nodeptr chain;
            node* last = nullptr;
            expandSelectAll(chain, last);
            // No columns: the star is dropped and the loop looks again at the same link, which now
            // holds the item after it.
            if (last == nullptr) {
                *link = std::move(rest);
                continue;
            }
            last->node2 = std::move(rest);
            *link = std::move(chain);
            // Skipping to the end of the inserted items keeps them from being examined as stars
            // again.
            link = &last->node2;
        }
        return;
    }
    nodeptr chain;
    node* last = nullptr;
    expandSelectAll(chain, last);
    if (select) {
        select->node2 = std::move(chain);
        return;
    }
    // No select node at all: one is made to hold the expanded columns.
    q.tree->node2 = std::make_unique<node>(N_SELECT);
    q.tree->node2->node2 = std::move(chain);
}

void analyzer::selectAll() {
    for (const auto& fr : q.files) {
        for (int t : fr->columnTypes()) {
            ++q.colspec;
            q.coltypes.push_back(t);
            // Headerless columns are named by the running column count: after one earlier column,
            // a headerless file of two gives col2 and col3.
            if (fr->headerless()) q.colnames.push_back(st("col", q.colspec));
        }
        if (!fr->headerless()) {
            q.colnames.insert(q.colnames.end(), fr->columnNames().begin(), fr->columnNames().end());
            shouldPrintHeader();
        }
    }
}

void analyzer::recordResultColumns(nodeptr& n) {
    if (!n) return;
    node& x = *n;
    switch (x.label) {
    case N_FROM:
        // Reaching the file list with no column recorded means no selection list: all columns of
        // all files are taken.
        if (q.colspec == 0) selectAll();
        return;
    case N_EXPRESSIONS:
        // A marked expression gets the next sort slot; in a grouping query the slots follow the
        // result columns, so with three columns the first key gets slot 3.
        if (x.tok2.id != 0) x.tok3.id = q.sortcount++ + (q.grouping != 0 ? q.colspec : 0);
        break;
    case N_SELECTIONS: {
        if (x.tok1.lower() == "*") {
            selectAll();
        } else {
            const node* e = x.node1.get();
            x.tok4.id = q.colspec++;
            std::string name = x.tok2.val;
            // Unnamed trivial columns and aliases keep their own name; otherwise colN with N
            // counted from 1, as colspec was already raised.
            if (name.empty() && (isTrivialColumn(e) || isTrivialAlias(e))) name = nodeName(e, q);
            if (name.empty()) name = st("col", q.colspec);
            else shouldPrintHeader();
            q.colnames.push_back(std::move(name));
            q.coltypes.push_back(isTrivialColumn(e) ? q.trivialColumnType(e) : x.datatype);
        }
        recordResultColumns(x.node2);
        return;
    }
    default: break;
    }
    recordResultColumns(x.node1);
    recordResultColumns(x.node2);
    recordResultColumns(x.node3);
    recordResultColumns(x.node4);
}

void analyzer::varUsedInFilter(nodeptr& n) {
    if (!n) return;
    node& x = *n;
    switch (x.label) {
    case N_VARS: {
        variable& v = q.var(x.tok1.val);
        v.mrs = whichFilesReferenced(x.node1);
        // maxfile is the highest file the definition reads, 0 when it reads none.
        v.maxfile = v.mrs.empty() ? 0 : *v.mrs.rbegin();
        varUsedInFilter(x.node2);
        return;
    }
    case N_SELECTIONS:
        setSubtreeVarFilter(x.node1, V_SELECT);
        varUsedInFilter(x.node2);
        return;
    case N_WHERE: setSubtreeVarFilter(x.node1, V_WHERE); return;
    case N_HAVING: setSubtreeVarFilter(x.node1, V_HAVING); return;
    case N_ORDER: setSubtreeVarFilter(x.node1, V_ORDER); return;
    case N_GROUPBY: setSubtreeVarFilter(x.node1, V_GROUP); return;
    default: break;
    }
    varUsedInFilter(x.node1);
    varUsedInFilter(x.node2);
    varUsedInFilter(x.node3);
    varUsedInFilter(x.node4);
}

void analyzer::setSubtreeVarFilter(nodeptr& start, int bits) {
    for (nodeptr* p = &start; *p;) {
        node& x = **p;
        if (refersToVariable(x)) {
            variable& v = q.var(x.tok1.val);
            // A variable that already has these bits had its own expression marked with them
            // then; walking it again would only repeat work (exponentially, for variables
            // that reuse each other).
            if ((v.filter & bits) == bits) return;
            // Bits accumulate: a variable used in both where and select ends with 1 | 128.
            v.filter |= bits;
            // The definition is found by name in the list of `with` variables, so its own
            // expression carries the same clause bits.
            for (node* def = findFirstNode(q.tree, N_VARS).get(); def != nullptr; def = def->node2.get()) {
                if (def->tok1.val == x.tok1.val) {
                    setSubtreeVarFilter(def->node1, bits);
                    break;
                }
            }
            return;
        }
        // A value that is not a variable reference is followed only down its first child.
        if (x.label == N_VALUE) {
            p = &x.node1;
            continue;
        }
        setSubtreeVarFilter(x.node1, bits);
        setSubtreeVarFilter(x.node2, bits);
        setSubtreeVarFilter(x.node3, bits);
        p = &x.node4;
    }
}

bool analyzer::findAgrregates(nodeptr& n) {
    if (!n) return false;
    node& x = *n;
    switch (x.label) {
    case N_VALUE:
        // A variable is an aggregate when its expression is, wherever else it is used.
        if (refersToVariable(x)) return q.var(x.tok1.val).aggregate;
        return findAgrregates(x.node1);
    case N_VARS: return findAgrregates(x.node1);
    case N_FUNCTION:
        if (isAggregate(x)) {
            // This pass runs on the same nodes many times; distinctSeen gives each distinct
            // aggregate a single value set, recorded as 1 for a string argument, otherwise 0.
            if (x.tok3.lower() == "distinct" && distinctSeen.insert(&x).second) {
                x.tok4.id = int(q.settypes.size());
                q.settypes.push_back(x.node1 && x.node1->datatype == T_STRING ? 1 : 0);
                q.distinctSetAggregates = true;
            }
            return true;
        }
        // Any other function: an aggregate may stand in any of its arguments, not only the
        // first (pow's second is its node2).
        [[fallthrough]];
    default: {
        // All four children are visited even after a find, so every distinct aggregate among them
        // is registered.
        bool found = findAgrregates(x.node1);
        found = findAgrregates(x.node2) || found;
        found = findAgrregates(x.node3) || found;
        found = findAgrregates(x.node4) || found;
        return found;
    }
    }
}

void analyzer::setVarPhase(nodeptr& n, int phase, int clause) {
    if (!n) return;
    node& x = *n;
    switch (x.label) {
    case N_VARS: {
        refuseNestedAggregates(x.node1);
        variable& v = q.var(x.tok1.val);
        v.aggregate = findAgrregates(x.node1);
        // Phase bits: 1 for a variable computed per row, 2 for one computed per group.
        v.phase |= v.aggregate ? 2 : 1;
        setVarPhase(x.node2, 1, C_NONE);
        return;
    }
    case N_SELECTIONS:
        // A selection is phase 2 when it holds an aggregate, else 3 (both phases).
        setVarPhase(x.node1, findAgrregates(x.node1) ? 2 : 3, C_SELECT);
        setVarPhase(x.node2, phase, clause);
        return;
    case N_JOIN:
        // Chained joins follow through node3; each condition is checked on its own.
        for (node* j = &x; j != nullptr; j = j->node3.get()) {
            if (findAgrregates(j->node2)) error("cannot have aggregates in 'join' clause");
            setVarPhase(j->node2, 1, C_JOIN);
        }
        return;
    case N_WHERE:
        if (findAgrregates(x.node1)) error("cannot have aggregates in 'where' clause");
        setVarPhase(x.node1, 1, C_WHERE);
        return;
    case N_HAVING:
        if (!findAgrregates(x.node1)) error("values in 'having' clause must be aggregates");
        setVarPhase(x.node1, 2, C_HAVING);
        return;
    case N_ORDER:
        // Only grouping queries reach this pass, so every sort key must hold an aggregate.
        for (node* key = x.node1.get(); key != nullptr; key = key->node2.get())
            if (!findAgrregates(key->node1)) error("cannot sort aggregate query by non-aggregate value");
        setVarPhase(x.node1, 2, C_ORDER);
        return;
    case N_GROUPBY:
        if (findAgrregates(x.node1)) error("cannot have aggregate in group by clause");
        setVarPhase(x.node1, 1, C_GROUP);
        return;
    case N_FUNCTION:
        if (isAggregate(x)) {
            refuseNestedAggregates(n);
            // An aggregate's arguments are read per row, so everything inside it is phase 1.
            phase = 1;
        }
        break;
    case N_VALUE:
        if (!refersToVariable(x)) {
            setVarPhase(x.node1, phase, clause);
            return;
        }
        // A variable reached outside every clause, with no context from the walk, is refused.
        if (clause == C_NONE) error("invalid variable found");
        q.var(x.tok1.val).phase |= phase;
        return;
    default: break;
    }
    setVarPhase(x.node1, phase, clause);
    setVarPhase(x.node2, phase, clause);
    setVarPhase(x.node3, phase, clause);
    setVarPhase(x.node4, phase, clause);
}

// Every aggregate accumulates over the rows of its group; an aggregate of aggregates has no
// rows to accumulate over (and no cell of the group row to accumulate into).
void analyzer::refuseNestedAggregates(nodeptr& n) {
    if (!n) return;
    if (isAggregate(*n)) {
        if (findAgrregates(n->node1)) error("cannot have aggregates inside an aggregate");
        return;
    }
    refuseNestedAggregates(n->node1);
    refuseNestedAggregates(n->node2);
    refuseNestedAggregates(n->node3);
    refuseNestedAggregates(n->node4);
}

int analyzer::phaser(nodeptr& n) {
    if (!n || q.grouping == 0) return 0;
    node& x = *n;
    // A per-group selection whose expression is only computed per row, such as phase 3 over a
    // phase 1 expression, is marked to be carried into the group row.
    if (x.label == N_SELECTIONS && x.phase > 1 && phaser(x.node1) < x.phase) x.attributes[A_CARRIED] = 1;
    return x.phase;
}

void analyzer::setNodePhase(nodeptr& n, int phase) {
    if (!n) return;
    node& x = *n;
    switch (x.label) {
    case N_VARS: {
        variable& v = q.var(x.tok1.val);
        if (findAgrregates(x.node1)) {
            // A variable holding an aggregate is a group value; otherwise it keeps the phases its
            // uses gave it, and its expression is computed per row.
            x.phase = 2;
            setNodePhase(x.node1, 2);
        } else {
            x.phase = v.phase;
            setNodePhase(x.node1, 1);
        }
        v.phase |= x.phase;
        setNodePhase(x.node2, 0);
        return;
    }
    case N_SELECTIONS:
        if (findAgrregates(x.node1)) {
            x.phase = 2;
            setNodePhase(x.node1, 2);
        } else {
            x.phase = 3;
            setNodePhase(x.node1, 1);
        }
        // The next selection sets its own phase, so the value passed on is not used there.
        setNodePhase(x.node2, 2);
        phaser(n);
        return;
    case N_WHERE:
    case N_GROUPBY:
        x.phase = 1;
        setNodePhase(x.node1, 1);
        return;
    case N_HAVING:
    case N_ORDER:
        x.phase = 2;
        setNodePhase(x.node1, 2);
        return;
    case N_FUNCTION:
        x.phase = phase;
        if (isAggregate(x)) phase = 1;
        break;
    case N_VALUE:
        x.phase = phase;
        // A column read per group outside an aggregate reads its group's value, as a bare
        // column does: its first non-empty field, kept per row in a cell of the group row.
        if (x.tok2.id == 1 && phase == 2) {
            x.phase = 3;
            x.attributes[A_CARRIED] = 1;
            x.attributes[A_MIDROW] = q.midcount++;
        }
        break;
    default: x.phase = phase; break;
    }
    setNodePhase(x.node1, phase);
    setNodePhase(x.node2, phase);
    setNodePhase(x.node3, phase);
    setNodePhase(x.node4, phase);
}

void analyzer::findMidrowTargets(nodeptr& n) {
    if (!n) return;
    node& x = *n;
    switch (x.label) {
    case N_VARS:
    case N_SELECTIONS:
        // A selection or variable without an aggregate takes one group-row cell of its own in
        // tok3.id.
        if (findAgrregates(x.node1)) findMidrowTargets(x.node1);
        else x.tok3.id = q.midcount++;
        findMidrowTargets(x.node2);
        return;
    case N_FUNCTION:
        if (isAggregate(x)) {
            // An aggregate takes as many consecutive cells as its accumulator needs: at midcount 2
            // with two cells it gets slot 2 and midcount becomes 4.
            x.attributes[A_MIDROW] = q.midcount;
            q.midcount += accumulatorCells(x.tok1.id);
            return;
        }
        break;
    case N_GROUPBY:
        if (findAgrregates(x.node1)) error("Cannot have aggregate function in groupby clause");
        return;
    default: break;
    }
    findMidrowTargets(x.node1);
    findMidrowTargets(x.node2);
    findMidrowTargets(x.node3);
    findMidrowTargets(x.node4);
}

int earlyAnalyze(querySpecs& q) {
    analyzer a(q);
    // A nonzero code is an alias command, which ends analysis before the attribute walk.
    if (int code = a.addAlias(q.tree)) return code;
    a.setAttributes(q.tree);
    return 0;
}

void midAnalyze(querySpecs& q) {
    analyzer a(q);
    a.selectAllSubquery();
}

void lateAnalyze(querySpecs& q) {
    analyzer a(q);
    a.varUsedInFilter(q.tree);
    a.recordResultColumns(q.tree);
    // The order matters: the phase pass records which variables are aggregates, which the slot
    // pass and node phases then read; carried column slots come after those of selections and
    // aggregates.
    if (q.grouping != 0) {
        a.setVarPhase(q.tree, 1, C_NONE);
        a.findMidrowTargets(q.tree);
        a.setNodePhase(q.tree, 1);
    }
    if (q.joining) {
        nodeptr& from = findFirstNode(q.tree, N_FROM);
        if (from) {
            // Join conditions hang off the file list; the first joined file is number 1.
            a.findJoinAndChains(from->node2, 1);
            a.findIndexableJoinValues(from->node2, 0);
        }
    }
}
