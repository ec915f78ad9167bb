// Join analysis: checks and orients each join comparison towards its joined file, groups runs
// of comparisons linked by "and" into and-chains, and reserves their indexes on the joined file.
#include <map>

#include "compile/analyzetree.h"
#include "base/utils.h"
#include "files/filereader.h"

namespace {

// The operator that keeps a comparison true when its operands swap sides: a < b says the same as b
// > a.
const std::map<int, int> flipOperatorMap = {
    {SP_LESS, SP_GREAT}, {SP_GREAT, SP_LESS}, {SP_LESSEQ, SP_GREATEQ}, {SP_GREATEQ, SP_LESSEQ},
};

// A comparison whose first token is "(" is a parenthesized group of conditions, walked through its
// first child rather than checked as one comparison.
bool isGroup(const node& comparison) { return comparison.tok1.id == SP_LPAREN; }

// False for an empty set; otherwise compares only the highest file number, which std::set keeps
// last.
bool laterThan(const std::set<int>& files, int joined) { return !files.empty() && *files.rbegin() > joined; }

} // namespace

int flipOp(int operatorCode) {
    auto it = flipOperatorMap.find(operatorCode);
    // Operators without an entry, equality among them, come back unchanged.
    return it == flipOperatorMap.end() ? operatorCode : it->second;
}

// Counts the comparisons linked through node2 and succeeds only when no link is or/xor or a group
// and at least two were counted. Marks are set as the recursion returns, so a failed chain marks
// nothing. Example: three links joined by "and" give count 3 and true; a lone comparison gives 1
// and false.
bool analyzer::ischain(nodeptr& n, int& count) {
    if (!n) return count > 1;
    node& x = *n;
    if (x.tok1.id == KW_OR || x.tok1.id == KW_XOR || !x.node1 || isGroup(*x.node1)) return false;
    ++count;
    if (!ischain(x.node2, count)) return false;
    x.attributes[A_CHAIN] = 1;
    x.node1->attributes[A_CHAIN] = 1;
    return true;
}

// `a` is the number of the file whose conditions are walked; each join's conditions get it, then
// the walk moves on to the next join with a + 1.
void analyzer::findJoinAndChains(nodeptr& start, int a) {
    for (nodeptr* p = &start; *p;) {
        node& x = **p;
        if (x.label == N_JOIN) {
            findJoinAndChains(x.node2, a);
            p = &x.node3;
            ++a;
            continue;
        }
        if (x.label != N_PREDICATES) return;
        if (x.tok1.id == KW_AND) {
            int g = attr(x, A_CHAIN);
            int count = 0;
            // A node already marked 1 lies inside a chain reserved at its head, so each chain gets
            // one andchain record.
            if (ischain(*p, count) && g != 1) {
                x.attributes[A_CHAINLEN] = count;
                std::vector<andchain>& chains = q.joinPlanOf(a).chains;
                x.attributes[A_CHAINIDX] = int(chains.size());
                x.attributes[A_CHAINFILE] = a;
                chains.emplace_back(count);
            }
        }
        // Every comparison of a chain except the head's own is marked 2, so only the first keeps
        // 1.
        if (attr(x, A_CHAIN) != 0 && attr(x, A_CHAINLEN) == 0) x.node1->attributes[A_CHAIN] = 2;
        // A group's conditions are walked as a list of their own, for the same file.
        if (x.node1 && isGroup(*x.node1)) findJoinAndChains(x.node1->node1, a);
        p = &x.node2;
    }
}

std::set<int> analyzer::whichFilesReferenced(nodeptr& n) {
    std::set<int> files;
    if (!n) return files;
    node& x = *n;
    if (x.label == N_VALUE) {
        // Label 1 is a column, resolved to its file's number; label 2 a variable, standing for the
        // file set it recorded.
        if (x.tok2.id == 1) files.insert(q.getFileNo(x.tok3.val));
        else if (x.tok2.id == 2) files = q.var(x.tok1.val).mrs;
        else files = whichFilesReferenced(x.node1);
        return files;
    }
    for (nodeptr* c : {&x.node1, &x.node2, &x.node3, &x.node4}) {
        std::set<int> sub = whichFilesReferenced(*c);
        files.insert(sub.begin(), sub.end());
    }
    return files;
}

// Orients each comparison as joined-file side, then operator, then other side. Example: joined
// file 2 and "1.x < 2.y" give left {1} and right {2}, so A_JOINSIDE becomes 2 and the operator
// becomes ">", reading 2.y > 1.x.
void analyzer::findIndexableJoinValues(nodeptr& start, int joined) {
    for (nodeptr* p = &start; *p;) {
        node& x = **p;
        if (x.label == N_JOIN) {
            const node& file = *x.node1;
            const std::string& key = file.tok4.id != 0 ? file.tok4.val : file.tok1.val;
            auto it = q.filemap.find(key);
            if (it == q.filemap.end() || !it->second) error("Could not find file matching join alias ", key);
            joined = it->second->number();
        } else if (x.label == N_PREDCOMP && isGroup(x)) {
            p = &x.node1;
            continue;
        } else if (x.label == N_PREDCOMP) {
            std::set<int> left = whichFilesReferenced(x.node1);
            std::set<int> right = whichFilesReferenced(x.node2);
            for (int f : left)
                if (right.count(f)) error("Join condition cannot reference same file on both sides of '", x.tok1.val, "'");
            if (left.size() == 1 && *left.begin() == joined) {
                if (laterThan(right, joined))
                    error("Join condition cannot compare to a file that appears later in the query, only earlier");
                x.attributes[A_JOINSIDE] = 1;
                setSubtreeVarFilter(x.node2, V_JOINOTHER);
                setSubtreeVarFilter(x.node1, V_JOINED);
            } else {
                if (right.size() != 1 || *right.begin() != joined)
                    error("One side of join condition must be the joined file and only the joined file");
                if (laterThan(left, joined))
                    error("Join condition cannot compare to a file that appears later in the query, only earlier");
                x.attributes[A_JOINSIDE] = 2;
                x.tok1.id = flipOp(x.tok1.id);
                setSubtreeVarFilter(x.node2, V_JOINED);
                setSubtreeVarFilter(x.node1, V_JOINOTHER);
            }
            // A comparison outside any and-chain reserves its own index slot, numbered in
            // A_JOININDEX.
            if (attr(x, A_CHAIN) == 0) {
                // The index's type is known once code generation has typed its values.
                std::vector<int>& indexes = q.joinPlanOf(joined).indexTypes;
                x.attributes[A_JOININDEX] = int(indexes.size());
                indexes.push_back(T_NULL);
            }
            return;
        }
        // Other nodes have their first three children walked recursively and their fourth followed
        // by the loop.
        findIndexableJoinValues(x.node1, joined);
        findIndexableJoinValues(x.node2, joined);
        findIndexableJoinValues(x.node3, joined);
        p = &x.node4;
    }
}
