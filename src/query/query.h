// The records that carry one query from its text to its run: tokens, the tree,
// `with` variables, nested `in` queries and `querySpecs`, the state every stage reads and fills.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/dat.h"
#include "base/utils.h"
#include "files/andchain.h"
#include "platform/pages.h"
#include "platform/pipes.h"
#include "platform/thread.h"
#include "query/labels.h"
#include "query/opcode.h"
#include "values/crypter.h"
#include "values/valueset.h"

class fileReader;
struct subquery;

// One scanned token. A default token has id 0, empty text, line 0, column 0, not quoted.
struct token {
    int id;           // token code with its class bits
    std::string val;  // the text as written; a quoted text without its quotes
    int line;         // line counter when the token was finished
    int col;          // column counter when the token was finished
    bool quoted;      // only for a text that stood in quotes

    std::string lower() const; // the text with ASCII letters lower-cased
};

// The tokens of a query. A long query's fill whole large pages: the system backs each with one
// fault instead of one for every small page.
using tokenList = std::vector<token, termos::largeAllocator<token>>;

// An `in` list of plain words, held flat (see node::words): their texts one after another, each
// ending in a NUL so that it also reads as a C string, and of each word where its text starts,
// whether it was quoted and whether a minus sign stood before it.
class wordList {
public:
    struct word {
        std::string_view text;
        bool quoted;
        bool negated;
    };
    void reserve(size_t words, size_t textBytes);
    void add(const std::string& text, bool quoted, bool negated);
    size_t size() const { return marks.size(); }
    word operator[](size_t i) const {
        const mark& m = marks[i];
        return {std::string_view(texts.data() + m.start, m.length), m.quoted, m.negated};
    }

private:
    struct mark {
        size_t start;
        uint32_t length;
        bool quoted;
        bool negated;
    };
    std::string texts;
    std::vector<mark> marks;
};

// One node of the query tree. Children are owned; destroying a node destroys its subtree
// without deep recursion, so long chains (a huge `in` list) are safe to drop.
struct node {
    int label = 0;                 // nodeLabel: N_QUERY .. N_SETLIST, or N_ALIASCMD
    int datatype = 0;              // data type code set by typing
    int phase = 0;                 // phase bits: 1 per input row, 2 per group
    bool keep = false;             // set by typing
    std::unique_ptr<node> node1, node2, node3, node4;
    token tok1{}, tok2{}, tok3{}, tok4{};
    std::map<int, int> attributes; // node attributes, set by join analysis
    // An N_SETLIST whose items are all plain words holds them here, flat, in place of the chain
    // of N_DEXPRESSIONS under node1 (wordChain gives that chain back). A long list of literals
    // then costs a few bytes a word through every pass instead of six nodes each.
    std::unique_ptr<wordList> words;

    node() = default;
    explicit node(int l) : label(l) {}
    ~node();
    node(const node&) = delete;
    // Copies the tokens, label, datatype, phase and keep flag; children and attributes stay.
    node& operator=(const node& other);

    // Nodes come from blocks of a few thousand (query.cpp): a long `in` list makes six nodes a
    // literal, which one by one from the heap would each take fresh pages of their own.
    static void* operator new(size_t size);
    static void operator delete(void* p, size_t size) noexcept;
};
using nodeptr = std::unique_ptr<node>;

// A node attribute, 0 when the node does not have it.
inline int attr(const node& n, int key) {
    auto it = n.attributes.find(key);
    return it == n.attributes.end() ? 0 : it->second;
}

// One variable introduced by `with`.
struct variable {
    std::string name;
    int type = 0;           // data type code set by typing
    int lit = 0;            // nonzero when the value is built from literals only
    int filter = 0;         // clause-filter bits ORed in by analysis
    int phase = 0;          // 1 used per row, 2 used per group
    bool aggregate = false; // its expression holds an aggregate (so it has a value per group only)
    std::set<int> mrs;      // numbers of the files its expression refers to
    int maxfile = 0;        // largest number in mrs, 0 when empty
};

class querySpecs;

// A nested `in` query. Its address must not change while it lives: the child and its
// compile thread point at it. Its thread is joined by its owner before destruction.
struct subquery {
    using colTypes = std::vector<std::pair<int, bool>>;

    int elemType = 0;                          // type of the values the child yields, set by the parent
    int setIdx = 0;                            // index of the child's value set in the child's machine
    termos::thread thread;                     // compiles the child, on a stack sized for its tree
    std::promise<colTypes> firstTypesPromise;  // child -> parent: the child's first column types
    std::shared_future<colTypes> firstTypes;   // shared: the parent reads it more than once
    std::promise<std::vector<int>> finalTypesPromise; // parent -> child: the settled types
    std::future<std::vector<int>> finalTypes;
    bool firstSent = false;                    // column types set (value or failure); child thread only
    bool finalSent = false;                    // final types set (value or failure); parent thread only
    std::unique_ptr<querySpecs> child;         // the nested query, owned
    std::unique_ptr<virtualSet> result;        // the values the child produced; empty until run
    std::mutex exmtx;                          // guards the exception slot
    std::exception_ptr exception;              // the last failure recorded for this subquery

    explicit subquery(std::unique_ptr<querySpecs> q);
    ~subquery();
    subquery(const subquery&) = delete;
    subquery& operator=(const subquery&) = delete;

    void setException(std::exception_ptr e);
    std::exception_ptr getException();
};

// What compilation decided about one joined file, for the machine's join opcodes: join analysis
// reserves the indexes and chains, code generation describes them. The machine keeps the values.
struct joinPlan {
    std::vector<int> indexTypes;  // per join comparison outside an and-chain: the data type of its values
    std::vector<andchain> chains; // per and-chain: how its comparisons compare (no values yet)
};

// The literals of an `in` list, compared as the list's tested value is typed: one set, probed
// once per row instead of one comparison per literal.
struct literalSet {
    std::unique_ptr<virtualSet> values; // the literals that can equal a value: not null, not NaN
    denseIntSet dense;                  // the same literals when they are ints close together; else empty
    bool hasNull = false;               // a null literal, which equals a null value alone

    // Whether `d`, typed as the list is, equals a literal of it.
    bool holds(dat& d) const {
        if (d.isnull()) return hasNull;
        return d.type() == T_INT && !dense.empty() ? dense.contains(d.u.i) : values->contains(d);
    }
};

using rawRowComparer = std::function<bool(const datunion*, const datunion*)>;
using valueRowComparer = std::function<bool(const dat*, const dat*)>;

// Query option bits.
enum : int {
    O_C = 1, O_NH = 2, O_H = 4, O_S = 8, O_P = 0x10, O_T = 0x20, O_OH = 0x40, O_NOH = 0x80,
    O_NAN = 0x100, O_AH = 0x200,
};

// The state of one query from text to run. Used by one thread at a time, except the password
// promise and the subquery channels.
class querySpecs {
public:
    settings config = currentSettings();         // the settings it runs under, copied when it is made
    std::string savepath;                         // CSV output file; empty for standard output
    std::string querystring;                      // the query text
    std::string password;                         // encryption password
    tokenList tokArray;                           // all tokens, the end token last
    std::vector<std::pair<int, int>> sortInfo;    // per order-by key: (descending, data type)
    std::vector<variable> vars;                   // `with` variables in order of appearance
    std::vector<dat> dataholder;                  // the literal pool; owned texts freed here
    std::vector<opcode> bytecode;                 // the compiled program
    std::vector<int> settypes;                    // per value set: 0 numeric, 1 text
    std::vector<int> distinctTypes;               // types of the `select distinct` columns
    nodeptr tree;                                 // the root N_QUERY node
    std::map<std::string, std::shared_ptr<fileReader>> filemap; // readers by id, alias and base name
    std::vector<joinPlan> joinPlans;              // by file number; the joined files' indexes and and-chains
    std::vector<literalSet> inLists;              // by INLIST operand: the `in` lists of literals
    std::vector<std::shared_ptr<fileReader>> files; // readers by file number
    std::promise<std::string> passPromise;        // one-shot hand-over of a typed password
    std::atomic<bool> passAnswered{false};        // setPassword was called: later answers are ignored
    std::atomic<int64_t> passAsk{0};              // names the prompt a page answers for this query; 0 before it asks
    // Raised by a stop of the query (the runner's): ends its waits on pipes, and those of its
    // subqueries, which share it.
    std::shared_ptr<termos::stopLatch> stops = std::make_shared<termos::stopLatch>();
    subquery* parent = nullptr;                   // this query's record in its parent
    std::list<subquery> subqueries;               // nested `in` queries; a list keeps addresses fixed
    int colspec = 0;                              // result column count
    std::vector<int> coltypes;                    // result column types
    std::vector<std::string> colnames;            // result column names
    crypter crypt;                                // cipher contexts, one per password
    int64_t sessionId = 0;                        // WebSocket session; 0 on the command line
    int midcount = 0;                             // values in a group row
    int stackNeed = 0;                            // deepest value-slot use of the program, variables included
    int groupSlotNeed = 0;                        // group iterator slots the program walks
    int numfiles = 0;                             // files opened so far
    int tokIdx = 0;                               // cursor into tokArray
    int options = 0;                              // query option bits O_*
    int quantityLimit = 0;                        // row limit; 0 for none
    int sorting = 0;                              // nonzero with order by; then the sort type
    int sortcount = 0;                            // number of sort keys
    int grouping = 0;                             // 0 none, 1 aggregates only, 2 group by
    int isSubquery = 0;                           // 1 for an `in` subquery
    bool distinctSetAggregates = false;           // some aggregate is distinct
    bool outputjson = false;                      // rows are collected for JSON
    bool outputcsv = false;                       // rows are written as CSV
    bool saveRegularOnly = false;                 // savepath must be a regular file or a new one, opened without waiting
    bool printHeader = false;
    bool joining = false;
    bool whereFiltering = false;
    bool havingFiltering = false;
    bool distinctFiltering = false;               // select distinct
    bool needPass = false;                        // the query encrypts or decrypts
    bool isCommented = false;                     // the scanner skipped a comment
    rawRowComparer rawComparer;                   // select distinct rows without owned texts
    valueRowComparer datComparer;                 // select distinct rows of values

    querySpecs() = default;
    querySpecs(std::string savepath, std::string query)
        : savepath(std::move(savepath)), querystring(std::move(query)) {}
    ~querySpecs();
    querySpecs(const querySpecs&) = delete;
    querySpecs& operator=(const querySpecs&) = delete;

    // Token cursor; each returns a copy.
    token tok() const;
    token nextTok();
    token peekTok() const;
    token lastTok() const;

    int numIsCol() const { return options & O_C; }
    std::shared_ptr<fileReader>& getFileReader(int n);
    // The join plan of file n, made on first use.
    joinPlan& joinPlanOf(int n);
    variable& var(const std::string& name);
    int getVarIdx(const std::string& name) const;
    int getVarType(const std::string& name) const;
    void addVar(const std::string& name);
    int getFileNo(const std::string& name) const;
    int trivialColumnType(const node* n) const;

    // The password hand-over (query/password.cpp). setPassword takes the first answer and
    // ignores later ones; promptPassword asks the password source when the query needs a
    // password and holds none, and fails when the answer is empty.
    void setPassword(std::string text);
    void promptPassword();
};

// Tree searches. A tree is passed as the owning pointer of its root.
nodeptr& findFirstNode(nodeptr& n, int label);
// Levels from the root to the deepest leaf, 0 for no tree; measured without recursion. A list
// held as words counts as the chain it stands for.
int treeDepth(const node* n);
// The chain of N_DEXPRESSIONS a list held as words stands for: the nodes the parser builds for
// the same words written in a list, untyped.
nodeptr wordChain(const wordList& words);
bool isTrivialColumn(const node* n);
bool isTrivialAlias(const node* n);
std::string nodeName(const node* n, const querySpecs& q);

// Debug dump of a tree through perr.
void printTree(const nodeptr& n, int depth);
std::string treeLines(const nodeptr& n, int depth); // the same text, for tests
