// Analysis of a parsed query tree: alias commands, query-wide flags, result columns, variable
// filters and phases, aggregates, group-row slots, and the preparation of join conditions.
#pragma once

#include <filesystem>
#include <set>
#include <unordered_set>

#include "query/query.h"

// Codes returned by the alias commands (and passed on by the compile pipeline).
enum : int {
    CMD_ADD = 513,  // an alias was added
    CMD_SHOW = 514, // the caller lists the saved aliases
    CMD_DROP = 515, // an alias was dropped
};

// Node attribute keys set by analysis and typing, read by code generation.
enum : int {
    A_JOININDEX = 2,  // join comparison outside an and-chain: its join index on the joined file
    A_CHAIN = 3,      // and-chain member: 1 on its N_PREDICATES; on its N_PREDCOMP 1 first, 2 later
    A_MIDROW = 4,     // aggregate, or carried column, of a grouping query: its slot in the group row
    A_CHAINLEN = 5,   // first N_PREDICATES of an and-chain: number of comparisons
    A_CHAINIDX = 6,   // first N_PREDICATES of an and-chain: index of its andchain on the joined file
    A_CHAINFILE = 7,  // first N_PREDICATES of an and-chain: file number of the joined file
    A_JOINSIDE = 8,   // join comparison: 1 joined file on the first side, 2 on the second (mirrored)
    A_ARGTYPE = 9,    // function: the argument's own type, converted before the call
    A_FUNCTYPE = 10,  // function: its own result type
    A_CARRIED = 11,   // select item computed per row, or column read per row, carried into the group row
};

// Variable clause bits: where each `with` variable is used.
enum : int {
    V_WHERE = 1, V_ORDER = 4, V_GROUP = 8, V_HAVING = 16, V_JOINOTHER = 32, V_JOINED = 64, V_SELECT = 128,
};

// Contexts of the variable phase pass, for its checks.
enum phaseClause : int {
    C_NONE, C_VARLIST, C_SELECT, C_JOIN, C_HAVING, C_WHERE, C_ORDER, C_GROUP,
};

class analyzer {
public:
    explicit analyzer(querySpecs& q);

    int addAlias(nodeptr& root);
    void setAttributes(nodeptr& n);
    void selectAllSubquery();
    void varUsedInFilter(nodeptr& n);
    void recordResultColumns(nodeptr& n);
    void setSubtreeVarFilter(nodeptr& n, int bits);
    bool findAgrregates(nodeptr& n);
    void setVarPhase(nodeptr& n, int phase, int clause);
    void setNodePhase(nodeptr& n, int phase);
    int phaser(nodeptr& n);
    void findMidrowTargets(nodeptr& n);

    // Join analysis.
    void findJoinAndChains(nodeptr& n, int fileNumber);
    bool ischain(nodeptr& n, int& count);
    std::set<int> whichFilesReferenced(nodeptr& n);
    void findIndexableJoinValues(nodeptr& n, int joinedFile);

private:
    querySpecs& q;
    std::unordered_set<const node*> distinctSeen; // distinct aggregates already given a value set

    void shouldPrintHeader();  // the unguarded header rule
    void selectAll();
    void scanClause(nodeptr& n, int clause);
    void expandSelectAll(nodeptr& first, node*& last);
    void refuseNestedAggregates(nodeptr& n);
};

// Creates the file of alias `name` at `path` with `content`, failing if anything of that name
// exists, also one that appeared after the command looked. The file is written completely or
// removed again.
void writeAliasFile(const std::string& name, const std::filesystem::path& path, const std::string& content);

// Mirror of a comparison operator when its sides are swapped.
int flipOp(int operatorCode);

int earlyAnalyze(querySpecs& q);
void midAnalyze(querySpecs& q);
void lateAnalyze(querySpecs& q);
