/*
 * Checks the word and symbol tables: synonyms map to one code, plain words are not functions, and
 * names and date formats are looked up by code.
 */
#include "front/lists.h"

#include <gtest/gtest.h>

// The aggregate flag is a bit within a function's code, tested with &.
TEST(lists, SynonymsShareCodes) {
    EXPECT_EQ(keywordMap.at("not"), specialMap.at("!"));
    EXPECT_EQ(keywordMap.at("is"), specialMap.at("="));
    EXPECT_EQ(functionMap.at("day"), functionMap.at("dayofweek"));
    EXPECT_EQ(functionCode.at(functionMap.at("day")), 133);
    EXPECT_EQ(functionMap.at("now"), functionMap.at("nowlocal"));
    EXPECT_EQ(functionMap.at("stddevp"), 0x450001f);
    EXPECT_TRUE(functionMap.at("count") & TOK_AGGREGATE);
    EXPECT_FALSE(functionMap.at("abs") & TOK_AGGREGATE);
}

// Keywords used as query words must not be taken for function calls.
TEST(lists, PlainWordsAreNotFunctions) {
    for (const char* w : {"top", "asc", "with", "join"}) EXPECT_EQ(functionMap.count(w), 0u) << w;
}

// nameOf gives an empty string for a code with no name, while dateFmtCodes.at throws for a missing
// number.
TEST(lists, NamesForDiagnostics) {
    EXPECT_EQ(nameOf(treeMap, N_QUERY), "N_QUERY");
    EXPECT_EQ(nameOf(treeMap, N_SETLIST), "N_SETLIST");
    EXPECT_EQ(nameOf(treeMap, N_ALIASCMD), "");
    EXPECT_EQ(nameOf(typeNames, T_STRING), "text");
    EXPECT_EQ(dateFmtCodes.at(109), "%b %d %Y %I:%M:%S:mmmm%p");
    EXPECT_THROW(dateFmtCodes.at(16), std::out_of_range);
}
