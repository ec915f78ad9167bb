// Node labels of the query tree, declared once, and their names for tree dumps.
#pragma once

#include "base/codes.h"

// Node labels, 0 to 30 in order; 31 marks an alias command and has no name.
#define VELMARIN_NODES(N)                                                                          \
    N(N_QUERY) N(N_PRESELECT) N(N_WITH) N(N_VARS) N(N_SELECT) N(N_SELECTIONS) N(N_FROM)           \
    N(N_AFTERFROM) N(N_JOINCHAIN) N(N_JOIN) N(N_WHERE) N(N_HAVING) N(N_ORDER) N(N_EXPRADD)        \
    N(N_EXPRMULT) N(N_EXPRNEG) N(N_EXPRCASE) N(N_CPREDLIST) N(N_CPRED) N(N_CWEXPRLIST)            \
    N(N_CWEXPR) N(N_PREDICATES) N(N_PREDCOMP) N(N_VALUE) N(N_FUNCTION) N(N_GROUPBY)               \
    N(N_EXPRESSIONS) N(N_DEXPRESSIONS) N(N_TYPECONV) N(N_FILE) N(N_SETLIST)

enum nodeLabel : int {
#define VELMARIN_NODE_ENUM(name) name,
    VELMARIN_NODES(VELMARIN_NODE_ENUM)
#undef VELMARIN_NODE_ENUM
    N_ALIASCMD, // 31: an alias command (add, drop, show)
};
static_assert(N_SETLIST == 30 && N_ALIASCMD == 31, "node labels are numbered 0 to 31");


extern const flatmap<int, std::string> treeMap; // node label -> name
