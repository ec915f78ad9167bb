// The file opener: every file node of a query tree opened, registered and sampled.
#include "compile/fileopen.h"

#include <memory>
#include <optional>
#include <vector>

#include "base/utils.h"
#include "files/aliases.h"
#include "files/filereader.h"

namespace {
// The name a file is known by: its last path part less a four-character extension.
std::string baseName(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    return last.size() < 4 ? last : last.substr(0, last.size() - 4);
}

// Applies option bits in their fixed order: a later delimiter bit wins over an earlier one.
void applyOptions(fileReader& f, int bits) {
    if (bits & O_S) f.setDelimiter(' ');
    if (bits & O_P) f.setDelimiter('|');
    if (bits & O_T) f.setDelimiter('\t');
    if (bits & O_H) {
        f.setHeaderless(false);
        f.setGuessHeader(false);
    }
    if (bits & O_NH) f.setHeaderless(true);
    if (bits & O_AH) f.setGuessHeader(true);
}

// A sort without groups and without a row limit reads every row it saved back; one under a limit
// reads only the first rows of its order, and sorted groups none.
sortUse sortUseOf(const querySpecs& q) {
    if (q.sorting == 0) return sortUse::none;
    return q.grouping == 0 && q.quantityLimit == 0 ? sortUse::rereads : sortUse::keys;
}
} // namespace

void openfiles(querySpecs& q) {
    opener o(q);
    o.openfiles(q.tree);
}

void opener::openfiles(nodeptr& tree) {
    // Pre-order with an explicit stack: a tree may hold long chains.
    std::vector<nodeptr*> pending;
    if (tree) pending.push_back(&tree);
    while (!pending.empty()) {
        nodeptr& n = *pending.back();
        pending.pop_back();
        if (n->label == N_FILE) {
            openFile(n);
            continue;
        }
        for (nodeptr* c : {&n->node3, &n->node2, &n->node1})
            if (*c) pending.push_back(c);
    }
}

bool opener::checkAliases(nodeptr& fileNode) {
    token& word = fileNode->tok1;
    std::optional<aliasTarget> alias = readAlias(word.val);
    if (!alias) return false;
    fileNode->tok2 = word;
    word.val = alias->path;
    if (alias->options) fileNode->tok3.id = *alias->options;
    return true;
}

void opener::openFile(nodeptr& fileNode) {
    node& n = *fileNode;
    if (!checkAliases(fileNode)) findExtension(n.tok1.val);
    const std::string path = n.tok1.val;
    auto f = std::make_shared<fileReader>(path, q->numfiles, sortUseOf(*q), 0, q->stops.get());
    q->files.push_back(f);
    q->filemap[f->id()] = f;
    if (n.tok4.id != 0) q->filemap[n.tok4.val] = f;
    if (n.tok2.id != 0) q->filemap[n.tok2.val] = f;
    if (std::regex_match(path, tsvPat)) f->setDelimiter('\t');
    n.tok1.val = baseName(path);
    // A file is referred to by its alias, or without one by its name: two files under one
    // such name would leave the query reading one of them for both.
    const std::string& name = n.tok4.id != 0 ? n.tok4.val : n.tok1.val;
    if (!names.insert(name).second) error("Two files cannot have the same alias or name: ", name);
    // The name of a file that has an alias stands for it unless it is how an earlier file is
    // referred to.
    if (n.tok4.id == 0 || names.count(n.tok1.val) == 0) q->filemap[n.tok1.val] = f;
    f->setGuessHeader(q->config.guess_file_header);
    applyOptions(*f, q->options);
    applyOptions(*f, n.tok3.id);
    ++q->numfiles;
    f->inferTypes();
}
