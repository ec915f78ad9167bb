// The query records: the token cursor, lookups, tree searches and the debug dump of a tree.
#include "query/query.h"

#include <boost/format.hpp>

#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "base/utils.h"
#include "files/filereader.h"
#include "values/pattern.h"
#include "values/valueset.h"

std::string token::lower() const {
    std::string s = val;
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

namespace {

// The node pool: blocks of one large page, each aligned to its size, so that a node finds its
// block from its own address. A block hands out its slots in order, then those freed; a block
// whose nodes are all freed goes back to the system, except one kept for the next query. Under
// the address sanitizer a slot not handed out is poisoned, as freed heap memory would be.
struct nodeBlock {
    nodeBlock* prev = nullptr; // in the pool's list of blocks with a slot to hand out
    nodeBlock* next = nullptr;
    void* freed = nullptr;     // slots given back, linked through their first bytes
    size_t live = 0;           // nodes handed out and not given back
    size_t fresh = 0;          // slots from this index on were never handed out
};

constexpr size_t blockBytes = size_t(2) << 20;
constexpr size_t slotBytes = (sizeof(node) + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
constexpr size_t firstSlot = (sizeof(nodeBlock) + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
constexpr size_t slotsPerBlock = (blockBytes - firstSlot) / slotBytes;

class nodePool {
public:
    void* take() {
        std::lock_guard<std::mutex> hold(mtx);
        nodeBlock* b = open != nullptr ? open : addBlock();
        void* p;
        if (b->freed != nullptr) {
            p = b->freed;
            ASAN_UNPOISON_MEMORY_REGION(p, slotBytes);
            b->freed = *static_cast<void**>(p);
        } else {
            p = reinterpret_cast<char*>(b) + firstSlot + b->fresh++ * slotBytes;
            ASAN_UNPOISON_MEMORY_REGION(p, slotBytes);
        }
        ++b->live;
        if (full(*b)) unlink(*b);
        return p;
    }

    void give(void* p) noexcept {
        std::lock_guard<std::mutex> hold(mtx);
        auto* b = reinterpret_cast<nodeBlock*>(reinterpret_cast<uintptr_t>(p) & ~uintptr_t(blockBytes - 1));
        if (full(*b)) link(*b);
        *static_cast<void**>(p) = b->freed;
        b->freed = p;
        ASAN_POISON_MEMORY_REGION(p, slotBytes);
        if (--b->live != 0) return;
        unlink(*b);
        if (spare == nullptr) {
            b->freed = nullptr;
            b->fresh = 0;
            spare = b;
            return;
        }
        ASAN_UNPOISON_MEMORY_REGION(b, blockBytes);
        std::free(b);
        --blocks;
    }

private:
    static bool full(const nodeBlock& b) { return b.freed == nullptr && b.fresh == slotsPerBlock; }

    nodeBlock* addBlock() {
        nodeBlock* b = spare;
        spare = nullptr;
        if (b == nullptr) {
            void* raw = std::aligned_alloc(blockBytes, blockBytes);
            if (raw == nullptr) throw std::bad_alloc();
            // A query of a few nodes touches a few small pages of the first block; one that
            // fills it is large, and its later blocks take large pages, a fault each.
            if (blocks > 0) termos::preferLargePages(raw, blockBytes);
            b = new (raw) nodeBlock();
            ASAN_POISON_MEMORY_REGION(static_cast<char*>(raw) + firstSlot, blockBytes - firstSlot);
            ++blocks;
        }
        link(*b);
        return b;
    }
    void link(nodeBlock& b) {
        b.prev = nullptr;
        b.next = open;
        if (open != nullptr) open->prev = &b;
        open = &b;
    }
    void unlink(nodeBlock& b) {
        if (b.prev != nullptr) b.prev->next = b.next;
        else if (open == &b) open = b.next;
        if (b.next != nullptr) b.next->prev = b.prev;
        b.prev = b.next = nullptr;
    }

    std::mutex mtx;
    nodeBlock* open = nullptr;  // blocks with a slot to hand out, the newest first
    nodeBlock* spare = nullptr; // an empty block kept for the next nodes
    size_t blocks = 0;          // blocks taken from the system, the spare included
};

// Never destroyed: a node may be freed by a thread that outlives the static destructors.
nodePool& pool() {
    static nodePool* p = new nodePool();
    return *p;
}

} // namespace

void* node::operator new(size_t size) {
    if (size != sizeof(node)) return ::operator new(size);
    return pool().take();
}

void node::operator delete(void* p, size_t size) noexcept {
    if (p == nullptr) return;
    if (size != sizeof(node)) ::operator delete(p);
    else pool().give(p);
}

node::~node() {
    // The subtree is released in a loop, without recursion and without allocating (this may
    // run while a failed allocation unwinds): every descendant is threaded onto one chain
    // through node1, and the chain's head is freed once its other children have been moved
    // to the chain's end. `tail` only moves forward, so each node is walked once.
    nodeptr head;
    node* tail = nullptr;
    auto append = [&head, &tail](nodeptr& sub) {
        if (!sub) return;
        nodeptr& end = tail != nullptr ? tail->node1 : head;
        end = std::move(sub);
        for (tail = end.get(); tail->node1; tail = tail->node1.get()) {
        }
    };
    append(node1);
    append(node2);
    append(node3);
    append(node4);
    while (head) {
        append(head->node2);
        append(head->node3);
        append(head->node4);
        head = std::move(head->node1); // the old head, now without children, is freed here
    }
}

node& node::operator=(const node& other) {
    if (this == &other) return *this;
    label = other.label;
    datatype = other.datatype;
    phase = other.phase;
    keep = other.keep;
    tok1 = other.tok1;
    tok2 = other.tok2;
    tok3 = other.tok3;
    tok4 = other.tok4;
    return *this;
}

subquery::subquery(std::unique_ptr<querySpecs> q)
    : firstTypes(firstTypesPromise.get_future()), finalTypes(finalTypesPromise.get_future()),
      child(std::move(q)) {
    child->parent = this;
}

subquery::~subquery() {
    // The owner joins the compile thread; should it still be running here, wait for it
    // rather than end the process.
    if (thread.joinable()) thread.join();
}

void subquery::setException(std::exception_ptr e) {
    std::lock_guard<std::mutex> guard(exmtx);
    exception = std::move(e);
}

std::exception_ptr subquery::getException() {
    std::lock_guard<std::mutex> guard(exmtx);
    return exception;
}

querySpecs::~querySpecs() {
    for (dat& d : dataholder) {
        if (d.b == PATTERN) freePattern(static_cast<const pattern*>(d.u.p));
        d.clear();
    }
}

token querySpecs::tok() const { return tokArray.empty() ? token{} : tokArray[tokIdx]; }

token querySpecs::nextTok() {
    if (tokIdx + 1 < int(tokArray.size())) ++tokIdx;
    return tok();
}

token querySpecs::peekTok() const {
    if (tokArray.empty()) return token{};
    return tokIdx + 1 < int(tokArray.size()) ? tokArray[tokIdx + 1] : tokArray[tokIdx];
}

token querySpecs::lastTok() const { return tokIdx > 0 ? tokArray[tokIdx - 1] : token{}; }

std::shared_ptr<fileReader>& querySpecs::getFileReader(int n) { return files.at(size_t(n)); }

joinPlan& querySpecs::joinPlanOf(int n) {
    if (size_t(n) >= joinPlans.size()) joinPlans.resize(size_t(n) + 1);
    return joinPlans[size_t(n)];
}

variable& querySpecs::var(const std::string& name) {
    for (variable& v : vars)
        if (v.name == name) return v;
    error("Variable not found");
}

int querySpecs::getVarIdx(const std::string& name) const {
    for (size_t i = 0; i < vars.size(); ++i)
        if (vars[i].name == name) return int(i);
    error("variable not found");
}

int querySpecs::getVarType(const std::string& name) const { return vars[size_t(getVarIdx(name))].type; }

void querySpecs::addVar(const std::string& name) {
    variable v;
    v.name = name;
    vars.push_back(std::move(v));
}

int querySpecs::getFileNo(const std::string& name) const {
    auto it = filemap.find(name);
    if (it == filemap.end() || !it->second) error("file number not founde");
    return it->second->number();
}

namespace {
// The first N_VALUE down the node1 chain whose given token names something (id nonzero).
const node* valueDownChain(const node* n, token node::*slot) {
    for (; n != nullptr; n = n->node1.get())
        if (n->label == N_VALUE && (n->*slot).id != 0) return n;
    return nullptr;
}
} // namespace

int querySpecs::trivialColumnType(const node* n) const {
    const node* v = valueDownChain(n, &node::tok3);
    if (v == nullptr) return 0;
    auto it = filemap.find(v->tok3.val);
    if (it == filemap.end() || !it->second) return 0;
    const auto& types = it->second->columnTypes();
    return size_t(v->tok1.id) < types.size() ? types[size_t(v->tok1.id)] : 0;
}

nodeptr& findFirstNode(nodeptr& n, int label) {
    static thread_local nodeptr none;
    if (!n) return n;
    // Pre-order with an explicit stack: the tree may hold long chains.
    std::vector<nodeptr*> pending{&n};
    while (!pending.empty()) {
        nodeptr* p = pending.back();
        pending.pop_back();
        if ((*p)->label == label) return *p;
        for (nodeptr* c : {&(*p)->node4, &(*p)->node3, &(*p)->node2, &(*p)->node1})
            if (*c) pending.push_back(c);
    }
    none.reset();
    return none;
}

int treeDepth(const node* n) {
    int deepest = 0;
    std::vector<std::pair<const node*, int>> pending;
    if (n) pending.emplace_back(n, 1);
    while (!pending.empty()) {
        auto [p, depth] = pending.back();
        pending.pop_back();
        deepest = std::max(deepest, depth);
        // The chain of n words reaches n + 5 levels below its list: each item's node one level
        // below the one before, its value five below that.
        if (p->words) deepest = std::max(deepest, depth + int(p->words->size()) + 5);
        for (const nodeptr* c : {&p->node1, &p->node2, &p->node3, &p->node4})
            if (*c) pending.emplace_back(c->get(), depth + 1);
    }
    return deepest;
}

void wordList::reserve(size_t words, size_t textBytes) {
    marks.reserve(words);
    texts.reserve(textBytes + words);
}

void wordList::add(const std::string& text, bool quoted, bool negated) {
    // A query's word is far shorter than 4 GiB: the text of a whole query is.
    marks.push_back({texts.size(), uint32_t(text.size()), quoted, negated});
    texts += text;
    texts += '\0';
}

nodeptr wordChain(const wordList& words) {
    nodeptr chain;
    for (size_t i = words.size(); i-- > 0;) {
        const wordList::word w = words[i];
        const token written{WORD, std::string(w.text), 0, 0, w.quoted};
        auto value = std::make_unique<node>(N_VALUE);
        value->tok1 = written;
        auto operand = std::make_unique<node>(N_EXPRCASE);
        operand->tok1 = written;
        operand->node1 = std::move(value);
        auto negation = std::make_unique<node>(N_EXPRNEG);
        if (w.negated) negation->tok1 = token{SP_MINUS, "-", 0, 0, false};
        negation->node1 = std::move(operand);
        auto product = std::make_unique<node>(N_EXPRMULT);
        product->node1 = std::move(negation);
        auto sum = std::make_unique<node>(N_EXPRADD);
        sum->node1 = std::move(product);
        auto item = std::make_unique<node>(N_DEXPRESSIONS);
        item->node1 = std::move(sum);
        item->node2 = std::move(chain);
        chain = std::move(item);
    }
    return chain;
}

bool isTrivialColumn(const node* n) { return valueDownChain(n, &node::tok3) != nullptr; }

bool isTrivialAlias(const node* n) { return valueDownChain(n, &node::tok4) != nullptr; }

std::string nodeName(const node* n, const querySpecs& q) {
    for (; n != nullptr; n = n->node1.get()) {
        if (n->label != N_VALUE) continue;
        if (n->tok2.id == 2) return n->tok1.val;
        if (n->tok2.id != 1 || n->tok3.id == 0) return {};
        auto it = q.filemap.find(n->tok3.val);
        if (it == q.filemap.end() || !it->second || it->second->headerless()) return {};
        const auto& names = it->second->columnNames();
        return size_t(n->tok1.id) < names.size() ? names[size_t(n->tok1.id)] : std::string();
    }
    return {};
}

const flatmap<int, std::string> treeMap = {
#define VELMARIN_NODE_NAME(name) {name, #name},
    VELMARIN_NODES(VELMARIN_NODE_NAME)
#undef VELMARIN_NODE_NAME
};

namespace {
// The two dump lines of one node.
std::string nodeLines(const node& n, int depth) {
    std::string indent(2 * (depth + 1), ' ');
    // A password written in an encrypt or decrypt call never reaches a debug dump.
    bool secret = n.label == N_FUNCTION && (n.tok1.id == FN_ENCRYPT || n.tok1.id == FN_DECRYPT) &&
                  !n.tok4.val.empty();
    auto line = boost::format("[%1% %2% %3% %4%] t:%5% p:%6% k:%7%") % n.tok1.val % n.tok2.val % n.tok3.val %
                (secret ? std::string("***") : n.tok4.val) % n.datatype % n.phase % (n.keep ? 1 : 0);
    return indent + nameOf(treeMap, n.label) + "\n" + indent + line.str();
}


// Visits a tree in pre-order with an explicit stack: long chains such as a huge `in` list
// must not exhaust the call stack. A list held as words shows the chain it stands for.
template <class F>
void walkTree(const nodeptr& root, int depth, F&& visit) {
    std::vector<std::pair<const node*, int>> pending;
    std::vector<nodeptr> chains;
    if (root) pending.emplace_back(root.get(), depth);
    while (!pending.empty()) {
        auto [n, d] = pending.back();
        pending.pop_back();
        visit(*n, d);
        for (const nodeptr* c : {&n->node4, &n->node3, &n->node2, &n->node1})
            if (*c) pending.emplace_back(c->get(), d + 1);
        if (n->words) {
            chains.push_back(wordChain(*n->words));
            if (chains.back()) pending.emplace_back(chains.back().get(), d + 1);
        }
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
