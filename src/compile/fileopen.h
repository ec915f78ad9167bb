// Resolves every file a query names (saved alias, path as written, or path with ".csv"),
// opens its reader, registers it under each name the query may use, and samples its types.
#pragma once

#include <set>
#include <string>

#include "files/aliases.h"
#include "query/query.h"

// Opens every file node of the query's tree, numbering the files in the order of the walk.
void openfiles(querySpecs& q);

// Walks a query tree and opens the files it names into one query.
class opener {
public:
    querySpecs* q; // the query the readers are registered into

    explicit opener(querySpecs& query) : q(&query) {}
    // Opens the file nodes of a subtree, in pre-order over the first three children.
    void openfiles(nodeptr& tree);
    // True when the node's word names a saved alias; then its tokens are rewritten from the
    // alias file: the path into the first, the word into the second, the options into the third.
    bool checkAliases(nodeptr& fileNode);

private:
    void openFile(nodeptr& fileNode);

    std::set<std::string> names; // the name each file opened so far is referred to by
};
