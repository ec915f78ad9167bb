// The compile pipeline: every stage from query text to opcode program, and the nested `in`
// queries that compile on threads of their own beside their parent.
#pragma once

#include <cstddef>

#include "compile/analyzetree.h"
#include "query/query.h"

// Codes of prepareQuery besides those of the alias commands.
enum : int {
    CMD_RUN = 0,          // a program was generated; the caller builds a machine and runs it
    CMD_COMMENTED = 516,  // the query text held only comments
};

// The stages after the parser walk the tree recursively, one call per level: long lists and
// operator chains are as deep as they are long. Trees deeper than the bound are refused, and
// the threads that compile queries get stacks with room for the deepest accepted tree several
// times over, sanitizer builds included. A query's task cannot know its tree before it runs and
// takes the full size; a subquery's thread starts once its tree is known and takes the room
// that tree needs at the same allowance per level, with a floor for the calls below the walk.
constexpr int maxTreeDepth = 100000;
constexpr size_t queryStackBytes = size_t(512) << 20;
constexpr size_t stackFloorBytes = size_t(16) << 20;
size_t subqueryStackBytes(int treeDepth);

// Runs every compile stage on one query. Returns CMD_RUN or the code of a command. A top-level
// query reports failures by throwing, after every subquery thread has been joined; a subquery
// never throws: its failure goes to its parent through its record.
int prepareQuery(querySpecs& q);

// Releases and joins every subquery of a query, in the order they were added, after its
// compilation succeeded (held empty) or failed. Returns the failure that survives: that of the
// last subquery that recorded one, or else the query's own.
std::exception_ptr joinSubqueries(querySpecs& q, std::exception_ptr held);

// Starts compiling a nested query of q on its own thread, whose stack is sized for the subtree;
// the subtree moves into the child, which copies q's settings. Returns the index of the new
// record in q's subqueries.
int addSubquery(querySpecs& q, nodeptr& subtree, int kind);
// The record of q's subquery at an index addSubquery returned.
subquery& getSubquery(querySpecs& q, int idx);
// Parent side: records a failure and releases a child still waiting for its final types.
void terminate(subquery& sq, std::exception_ptr e);
// Child side: records a failure and releases a parent still waiting for column types.
void terminateOutter(subquery& sq, std::exception_ptr e);
