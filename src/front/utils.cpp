// Messages, debug output, tree dumps and the start-up state shared by every stage.
#include "front/utils.h"

#include <boost/format.hpp>
#include <chrono>
#include <iostream>
#include <thread>
#include <unordered_map>

#include "app/termos.h"
#include "front/lists.h"
#include "front/query.h"
#include "values/classify.h"

const std::string version = "1.60";

// Matches a "c" followed only by digits, such as "c12"; posInt matches digits alone.
const std::regex cInt("^c\\d+$");
const std::regex posInt("^\\d+$");
const std::regex csvPat(".*\\.csv$", std::regex::icase);
const std::regex tsvPat(".*\\.tsv$", std::regex::icase);
const std::regex hidPat(".*/\\.[^/]+$");
// Matches any text that holds a slash, a backslash or a dot anywhere.
const std::regex filelike(".*[/\\\\\\.].*");

// Seeded from the system clock, so each run draws a different sequence.
std::mt19937 rng(static_cast<uint32_t>(std::chrono::system_clock::now().time_since_epoch().count()));
std::mutex rngLock;

// The config file is always config.txt inside the folder that termos::configDir reports.
settings globalSettings = [] {
    settings s;
    s.configdir = termos::configDir();
    s.configfile = s.configdir / "config.txt";
    return s;
}();

// 1 makes querySpecs::promptPassword wait for a page's answer instead of asking on the console.
int runmode = 0;

// Only exceptions derived from std::exception yield a message here; any other kind is rethrown out
// of this function.
std::string handle_err(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return x.what();
    }
}

namespace {
const char* const dbcolors[] = {
    "\033[38;5;82m", "\033[38;5;205m", "\033[38;5;87m",
    "\033[38;5;196m", "\033[38;5;208m", "\033[38;5;82m",
};
std::mutex dbmtx;
std::unordered_map<std::thread::id, const char*> threadcolors;
std::atomic<unsigned> colorCounter{0};
} // namespace

void perr(std::string&& text) {
    if (!globalSettings.show_debug_info) return;
    std::lock_guard<std::mutex> guard(dbmtx);
    auto [it, fresh] = threadcolors.try_emplace(std::this_thread::get_id(), nullptr);
    // Each thread takes a colour on its first message, in turn over the six, so a seventh thread
    // gets the first colour again.
    if (fresh) it->second = dbcolors[colorCounter++ % 6];
    std::cerr << it->second << text << "\033[0m\n" << std::flush;
}

// After a reset the next thread to print starts again from the first colour.
void resetDebugColors() {
    std::lock_guard<std::mutex> guard(dbmtx);
    threadcolors.clear();
    colorCounter = 0;
}

// Whether debugging is on is read once here, so an exit line is printed only when its entry line
// was; each level indents four spaces, e.g. depth 2 gives eight.
traceScope::traceScope(int& depth, std::string entryText, exitText exit)
    : depth(depth), entry(std::move(entryText)), onExit(exit), active(debugging()) {
    if (active) perr(std::string(4 * depth, ' ') + entry);
    ++depth;
}

traceScope::~traceScope() {
    --depth;
    if (active) perr(std::string(4 * depth, ' ') + onExit(entry));
}

namespace {
// The two dump lines of one node.
std::string nodeLines(const node& n, int depth) {
    // Two spaces per level, one level deeper than the node itself: depth 0 gives two spaces.
    std::string indent(2 * (depth + 1), ' ');
    // A password written in an encrypt or decrypt call never reaches a debug dump.
    bool secret = n.label == N_FUNCTION && (n.tok1.id == FN_ENCRYPT || n.tok1.id == FN_DECRYPT) &&
                  !n.tok4.val.empty();
    auto line = boost::format("[%1% %2% %3% %4%] t:%5% p:%6% k:%7%") % n.tok1.val % n.tok2.val % n.tok3.val %
                (secret ? std::string("***") : n.tok4.val) % n.datatype % n.phase % (n.keep ? 1 : 0);
    return indent + nameOf(treeMap, n.label) + "\n" + indent + line.str();
}


// Visits a tree in pre-order with an explicit stack: long chains such as a huge `in` list
// must not exhaust the call stack.
template <class F>
void walkTree(const nodeptr& root, int depth, F&& visit) {
    std::vector<std::pair<const node*, int>> pending;
    if (root) pending.emplace_back(root.get(), depth);
    while (!pending.empty()) {
        auto [n, d] = pending.back();
        pending.pop_back();
        visit(*n, d);
        // Children are pushed in reverse so that node1 is popped first, giving the order node1 to
        // node4.
        for (const nodeptr* c : {&n->node4, &n->node3, &n->node2, &n->node1})
            if (*c) pending.emplace_back(c->get(), d + 1);
    }
}
} // namespace

std::string treeLines(const nodeptr& n, int depth) {
    std::string out;
    walkTree(n, depth, [&](const node& x, int d) { out += nodeLines(x, d) + "\n"; });
    return out;
}

void printTree(const nodeptr& n, int depth) {
    if (!debugging()) return;
    walkTree(n, depth, [](const node& x, int d) { perr(nodeLines(x, d)); });
}

std::string gethome() { return termos::homeDir(); }

const char* dateFormatCode(const std::string& text) {
    // The returned pointer points into text or into the table entry, so it stays valid only as
    // long as they do.
    if (!isInt(text.c_str())) return text.c_str();
    // Style numbers are small: anything that does not fit an int matches no format either.
    if (text.size() > 9) error(text, " does not match any date formats");
    auto it = dateFmtCodes.find(std::stoi(text));
    if (it == dateFmtCodes.end()) error(text, " does not match any date formats");
    return it->second.c_str();
}
