/*
 * Unit tests for the query's value, cursor, lookup and tree types, each built by hand without
 * parsing. The text tests check how heap() treats ownership of a string dat. The cursor tests
 * check how it stops at the END token. The tree tests cover pre-order search, column naming
 * through the file map, copying, depth counting and releasing very deep trees. The remaining tests
 * check that destroying a subquery record joins its thread and breaks its unset future, and that
 * destroying querySpecs frees the texts and compiled patterns in its data pool.
 */
#include "query/query.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/utils.h"
#include "files/filereader.h"
#include "values/pattern.h"

namespace {
// Wraps s in a string dat without copying it: z is strlen(s), and own adds MAL to the type bits,
// marking s as owned by the dat, so the tests pass strdup results when own is true.
dat textValue(char* s, bool own) {
    dat d{};
    d.u.s = s;
    d.b = uint32_t(T_STRING) | (own ? uint32_t(MAL) : 0u);
    d.z = uint32_t(strlen(s));
    return d;
}
} // namespace

// Each heap() call on a text the dat does not own makes a fresh owned copy, so two calls give two
// distinct buffers holding "hello" with z still 5. The source stays unowned, and both copies are
// cleared so the leak checker sees nothing left.
TEST(dat, HeapCopiesATextItDoesNotOwn) {
    char text[] = "hello";
    dat src = textValue(text, false);
    dat a = src.heap();
    dat b = src.heap();
    EXPECT_TRUE(a.owned());
    EXPECT_TRUE(b.owned());
    EXPECT_NE(a.u.s, text);
    EXPECT_NE(a.u.s, b.u.s);
    EXPECT_STREQ(a.u.s, "hello");
    EXPECT_EQ(a.z, 5u);
    EXPECT_FALSE(src.owned());
    a.clear();
    b.clear();
}

// On an owned text, heap() hands the same pointer to the result and drops ownership from src while
// src.u.s still points at it.
TEST(dat, HeapMovesOwnershipOfAnOwnedText) {
    dat src = textValue(strdup("owned"), true);
    char* before = src.u.s;
    dat moved = src.heap();
    EXPECT_EQ(moved.u.s, before);
    EXPECT_TRUE(moved.owned());
    EXPECT_FALSE(src.owned());
    EXPECT_EQ(src.u.s, before);
    moved.clear(); // exactly one free: the sanitizer build catches a double one
    // src no longer owns the text, so this clear must not free it again; afterwards src reads as
    // null.
    src.clear();
    EXPECT_TRUE(src.isnull());
}

// Non-text types such as T_DURATION come through heap() with u, b and z unchanged.
TEST(dat, HeapCopiesOtherTypesBitForBit) {
    dat d{};
    d.u.i = -42;
    d.b = T_DURATION;
    d.z = 3;
    dat c = d.heap();
    EXPECT_EQ(c.u.i, -42);
    EXPECT_EQ(c.b, uint32_t(T_DURATION));
    EXPECT_EQ(c.z, 3u);
}

// With only the END token the cursor cannot move, so tokIdx stays 0. lastTok at index 0 yields a
// default token (id 0, empty val, not quoted) instead of reading before the array.
TEST(querySpecs, CursorOnEndTokenOnly) {
    querySpecs q;
    q.tokArray.push_back(token{END, "END Of INPUT", 1, 2, false});
    EXPECT_EQ(q.tok().id, END);
    EXPECT_EQ(q.nextTok().id, END);
    EXPECT_EQ(q.peekTok().id, END);
    EXPECT_EQ(q.tokIdx, 0);
    token last = q.lastTok();
    EXPECT_EQ(last.id, 0);
    EXPECT_EQ(last.val, "");
    EXPECT_FALSE(last.quoted);
}

// peekTok looks one ahead without moving and nextTok moves. Once the cursor is on END, more
// nextTok calls leave tokIdx at 2 for these three tokens.
TEST(querySpecs, CursorWalksAndStopsAtEnd) {
    querySpecs q;
    q.tokArray = {token{KW_SELECT, "select", 1, 7, false}, token{WORD, "c1", 1, 10, false},
                  token{END, "END Of INPUT", 1, 11, false}};
    EXPECT_EQ(q.peekTok().val, "c1");
    EXPECT_EQ(q.nextTok().val, "c1");
    EXPECT_EQ(q.lastTok().val, "select");
    EXPECT_EQ(q.nextTok().id, END);
    EXPECT_EQ(q.nextTok().id, END);
    EXPECT_EQ(q.tokIdx, 2);
}

// addVar appends in order, so "x" is index 0 and the empty name, found like any other, is index 1.
// Each failed lookup throws with its own message, matched exactly. With no readers added, both -1
// and 0 are out of range.
TEST(querySpecs, Lookups) {
    querySpecs q;
    q.addVar("x");
    q.addVar("");
    q.vars[0].type = T_FLOAT;
    EXPECT_EQ(q.getVarIdx("x"), 0);
    EXPECT_EQ(q.getVarType("x"), T_FLOAT);
    EXPECT_EQ(&q.var(""), &q.vars[1]);
    try {
        q.var("y");
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Variable not found");
    }
    try {
        q.getVarType("y");
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "variable not found");
    }
    try {
        q.getFileNo("people");
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "file number not founde");
    }
    EXPECT_THROW(q.getFileReader(-1), std::out_of_range);
    EXPECT_THROW(q.getFileReader(0), std::out_of_range);
}

namespace {
// Builds an N_VALUE node whose tok1.id is the column number and tok2.id the kind. tok3 names the
// file alias only when file is non-empty.
nodeptr valueNode(int col, const std::string& file, int kind = 1) {
    auto v = std::make_unique<node>(N_VALUE);
    v->tok1 = token{col, "c", 0, 0, false};
    v->tok2 = token{kind, "", 0, 0, false};
    if (!file.empty()) v->tok3 = token{WORD, file, 0, 0, false};
    return v;
}
} // namespace

// The search is pre-order, so the value under node2 is found before the one in node3. A miss
// yields a null pointer, and a null root comes back as a reference to itself.
TEST(tree, FindFirstNodeIsPreOrder) {
    nodeptr root = std::make_unique<node>(N_QUERY);
    root->node2 = std::make_unique<node>(N_SELECT);
    root->node2->node1 = std::make_unique<node>(N_VALUE);
    root->node2->node1->tok1.val = "first";
    root->node3 = std::make_unique<node>(N_VALUE);
    root->node3->tok1.val = "second";
    EXPECT_EQ(findFirstNode(root, N_VALUE)->tok1.val, "first");
    EXPECT_FALSE(findFirstNode(root, N_HAVING));
    nodeptr empty;
    EXPECT_EQ(&findFirstNode(empty, N_QUERY), &empty);
}

// Column 1 of the reader under "_f0" resolves to the second header, "age", of type T_INT. Once the
// reader is headerless, the same expression has no name.
TEST(tree, ColumnNamesAndTypesThroughTheFileMap) {
    querySpecs q;
    auto reader = std::make_shared<fileReader>(0, std::vector<std::string>{"name", "age"}, std::vector<int>{T_STRING, T_INT});
    q.filemap["_f0"] = reader;
    nodeptr expr = std::make_unique<node>(N_EXPRADD);
    expr->node1 = valueNode(1, "_f0");
    EXPECT_TRUE(isTrivialColumn(expr.get()));
    EXPECT_FALSE(isTrivialAlias(expr.get()));
    EXPECT_EQ(q.trivialColumnType(expr.get()), T_INT);
    EXPECT_EQ(nodeName(expr.get(), q), "age");
    reader->setHeaderless(true);
    EXPECT_EQ(nodeName(expr.get(), q), "");

    nodeptr var = std::make_unique<node>(N_EXPRADD);
    // A kind-2 node with no file is named by its own tok1.val and has no column type (0); a null
    // node has an empty name.
    var->node1 = valueNode(0, "", 2);
    var->node1->tok1.val = "total";
    EXPECT_EQ(nodeName(var.get(), q), "total");
    EXPECT_EQ(nodeName(nullptr, q), "");
    EXPECT_EQ(q.trivialColumnType(var.get()), 0);
}

// Assignment takes label, tokens and datatype from a, yet b keeps its own node1 and attributes.
TEST(tree, CopyAssignmentKeepsChildren) {
    node a(N_VALUE), b(N_FUNCTION);
    a.tok1.val = "x";
    a.datatype = T_INT;
    b.node1 = std::make_unique<node>(N_VALUE);
    b.attributes[1] = 2;
    b = a;
    EXPECT_EQ(b.label, N_VALUE);
    EXPECT_EQ(b.tok1.val, "x");
    EXPECT_TRUE(b.node1);
    EXPECT_EQ(b.attributes.at(1), 2);
}

// A chain of a million node2 links: reset must release it without one nested call per level, which
// would overflow the stack.
TEST(tree, LongChainsAreDestroyedWithoutDeepRecursion) {
    nodeptr root = std::make_unique<node>(N_SETLIST);
    node* tail = root.get();
    for (int i = 0; i < 1000000; ++i) {
        tail->node2 = std::make_unique<node>(N_SETLIST);
        tail = tail->node2.get();
    }
    EXPECT_FALSE(findFirstNode(root, N_QUERY));
    EXPECT_EQ(treeDepth(root.get()), 1000001);
    root.reset();
}

// The long chain may run through any slot, with the other slots holding subtrees of their own:
// the tree is released in a loop that allocates nothing (it may run as a failed allocation
// unwinds).
TEST(tree, TreesDeepInEverySlotAreDestroyedWithoutDeepRecursion) {
    // Each level fills all four slots, hangs a leaf under slot (i+1)%4 and descends through slot
    // i%4. The chain therefore rotates through every slot with side subtrees beside it: root plus
    // 200000 levels plus the last leaf gives 200002.
    nodeptr root = std::make_unique<node>(N_SETLIST);
    node* at = root.get();
    for (int i = 0; i < 200000; ++i) {
        nodeptr* slots[] = {&at->node1, &at->node2, &at->node3, &at->node4};
        for (nodeptr* s : slots) *s = std::make_unique<node>(N_SETLIST);
        (*slots[(i + 1) % 4])->node1 = std::make_unique<node>(N_VALUE);
        at = slots[i % 4]->get();
    }
    EXPECT_EQ(treeDepth(root.get()), 200002); // the leaves beside the last level add one
    root.reset();
}

// Depth counts nodes on the longest path: null is 0 and a lone node 1. node4 then node3 gives 3,
// while the shallower node1 adds nothing.
TEST(tree, DepthFollowsTheDeepestChild) {
    EXPECT_EQ(treeDepth(nullptr), 0);
    node root(N_QUERY);
    EXPECT_EQ(treeDepth(&root), 1);
    root.node4 = std::make_unique<node>(N_SELECT);
    root.node4->node3 = std::make_unique<node>(N_SELECTIONS);
    root.node1 = std::make_unique<node>(N_WHERE);
    EXPECT_EQ(treeDepth(&root), 3);
}

// The list stays alive until its scope closes, so the record's thread still sleeps when it is
// destroyed. ran can only be true afterwards because destruction waits for the thread.
TEST(subquery, DestroyingARecordWithARunningThreadJoinsIt) {
    std::atomic<bool> ran{false};
    {
        std::list<subquery> records;
        records.emplace_back(std::make_unique<querySpecs>());
        subquery& s = records.back();
        EXPECT_EQ(s.child->parent, &s);
        s.thread = termos::thread(size_t(1) << 20, [&ran] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ran = true;
        });
    }
    EXPECT_TRUE(ran);
}

// A record destroyed before firstTypes is set leaves its shared future with a broken promise, so
// get throws future_error.
TEST(subquery, UnsetChannelIsBrokenOnDestruction) {
    std::shared_future<subquery::colTypes> f;
    {
        subquery s(std::make_unique<querySpecs>());
        f = s.firstTypes;
    }
    EXPECT_THROW(f.get(), std::future_error);
}

// The pool holds an owned text and a compiled pattern tagged PATTERN; resetting q must free both.
TEST(querySpecs, DestructionFreesPoolTextsAndPatterns) {
    auto q = std::make_unique<querySpecs>();
    char* text = strdup("literal");
    dat owned = textValue(text, true);
    q->dataholder.push_back(owned);
    dat pat{};
    pat.u.p = compilePattern("^a.*b$", PAT_NOSUB);
    ASSERT_NE(pat.u.p, nullptr);
    pat.b = PATTERN;
    q->dataholder.push_back(pat);
    q.reset(); // the leak checker of the sanitizer build reports anything left behind
}
