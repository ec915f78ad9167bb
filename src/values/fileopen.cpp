// The file opener and the reading side of the alias files.
#include "values/fileopen.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "app/termos.h"
#include "front/lists.h"
#include "front/utils.h"
#include "values/filereader.h"

namespace fs = std::filesystem;

namespace {
bool exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// The name a file is known by: its last path part less a four-character extension.
std::string baseName(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    return last.size() < 4 ? last : last.substr(0, last.size() - 4);
}

// Applies option bits in their fixed order: a later delimiter bit wins over an earlier one.
void applyOptions(fileReader& f, int bits) {
    if (bits & O_S) f.delim = ' ';
    if (bits & O_P) f.delim = '|';
    if (bits & O_T) f.delim = '\t';
    if (bits & O_H) f.noheader = f.guessHeader = false;
    if (bits & O_NH) f.noheader = true;
    if (bits & O_AH) f.guessHeader = true;
}
} // namespace

void findExtension(std::string& path) {
    if (exists(path)) return;
    if (!std::regex_match(path, csvPat)) {
        path += ".csv";
        if (exists(path)) return;
    }
    error("Could not find file ", path);
}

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
    if (std::regex_match(word.val, filelike) || globalSettings.configdir.empty()) return false;
    fs::path file = termos::aliasPath(word.val);
    std::error_code ec;
    if (!fs::exists(file, ec)) return false;
    fileNode->tok2 = word;
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    // An alias file edited on another system may end its lines with CR LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    word.val = line;
    std::string bits;
    if (in >> bits) {
        // Digits at the start of the second line are the options; anything else means none.
        const char* from = bits.data() + (bits[0] == '+' ? 1 : 0);
        int value = 0;
        auto [end, err] = std::from_chars(from, bits.data() + bits.size(), value);
        fileNode->tok3.id = err == std::errc() && end != from ? value : 0;
    }
    return true;
}

void opener::openFile(nodeptr& fileNode) {
    node& n = *fileNode;
    if (!checkAliases(fileNode)) findExtension(n.tok1.val);
    const std::string path = n.tok1.val;
    auto f = std::make_shared<fileReader>(path, q);
    q->files.push_back(f);
    f->id = st("_f", q->numfiles);
    q->filemap[f->id] = f;
    if (n.tok4.id != 0) q->filemap[n.tok4.val] = f;
    if (n.tok2.id != 0) q->filemap[n.tok2.val] = f;
    if (std::regex_match(path, tsvPat)) f->delim = '\t';
    n.tok1.val = baseName(path);
    q->filemap[n.tok1.val] = f;
    f->guessHeader = globalSettings.guess_file_header;
    applyOptions(*f, q->options);
    applyOptions(*f, n.tok3.id);
    if (f->delim != '\t') f->whitespace[uint8_t('\t')] = true;
    ++q->numfiles;
    f->inferTypes();
}
