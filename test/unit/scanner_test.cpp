#include "front/scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "front/lists.h"
#include "base/utils.h"

using namespace std::string_literals;

namespace {
struct scanned {
    std::vector<token> tokens;
    std::string error; // empty when the scan succeeded
    bool commented = false;
};

scanned scan(const std::string& text) {
    querySpecs q("", text);
    scanned out;
    try {
        scanTokens(q);
    } catch (const std::invalid_argument& e) {
        out.error = e.what();
    }
    out.tokens.assign(q.tokArray.begin(), q.tokArray.end());
    out.commented = q.isCommented;
    return out;
}

std::vector<std::string> texts(const scanned& s) {
    std::vector<std::string> out;
    for (const token& t : s.tokens) out.push_back(t.val);
    return out;
}
} // namespace

// Texts that a case file cannot hold: NUL, carriage returns and bytes that are not UTF-8.
TEST(scanTokens, NulSeparatesLikeABlank) {
    auto s = scan("sel\0ect\0c1\0from 'a\0b'"s);
    ASSERT_EQ(s.error, "");
    EXPECT_EQ(texts(s), (std::vector<std::string>{"sel", "ect", "c1", "from", "a\0b"s, "END Of INPUT"}));
    EXPECT_EQ(s.tokens[3].id, KW_FROM);
    EXPECT_EQ(scan("\0select"s).tokens.at(0).id, KW_SELECT);
}

TEST(scanTokens, ErrorCharactersOutsideQuotes) {
    struct row {
        std::string text, message;
    };
    const row rows[] = {
        {"select\r\nc1", "scanner error: line: 1 col: 7 char: \r"},
        {"select \xc3\x89mile", "scanner error: line: 1 col: 8 char: \xc3"},
        {"select '\xc3\x89mile'\xc3\x89", "scanner error: line: 1 col: 10 char: \xc3"},
        {"select a\x7f", "scanner error: line: 1 col: 9 char: \x7f"},
        // 0xff is data, not the end of the text: the scan fails on it instead of stopping
        {"select a\xff b", "scanner error: line: 1 col: 9 char: \xff"},
    };
    for (const row& r : rows) EXPECT_EQ(scan(r.text).error, r.message) << r.text;
}

TEST(scanTokens, AnyByteInsideQuotes) {
    auto s = scan("select '\xc3\x89mile', '\xff\x80\r\x01', \"\xe2\x82\xac\" from f");
    ASSERT_EQ(s.error, "");
    ASSERT_GE(s.tokens.size(), 6u);
    EXPECT_EQ(s.tokens[1].val, "\xc3\x89mile");
    EXPECT_TRUE(s.tokens[1].quoted);
    EXPECT_EQ(s.tokens[3].val, "\xff\x80\r\x01");
    EXPECT_EQ(s.tokens[5].val, "\xe2\x82\xac");
}

TEST(scanTokens, ErrorTokenStaysInTheList) {
    auto s = scan("select c1 # 2");
    ASSERT_EQ(s.tokens.size(), 3u);
    EXPECT_EQ(s.tokens[2].id, TOK_ERROR);
    EXPECT_EQ(s.tokens[2].val, "line: 1 col: 11 char: #");
}

// A word is a keyword in any case, and only as a whole: a longer word that begins as one, or a
// word of digits and letters, is a plain word. A line comment after a word ends it at its line
// break; a block comment is skipped where it stands, and a word it splits goes on after it.
TEST(scanTokens, WordsKeywordsAndSymbols) {
    struct row {
        std::string text;
        std::vector<std::string> texts;
        std::vector<int> ids;
    };
    const row rows[] = {
        {"SELECT Select fRoM", {"SELECT", "Select", "fRoM"}, {KW_SELECT, KW_SELECT, KW_FROM}},
        {"selected fromage from1 1from _and base64_decodes",
         {"selected", "fromage", "from1", "1from", "_and", "base64_decodes"},
         {WORD, WORD, WORD, WORD, WORD, WORD}},
        {"v in (12,345,6)", {"v", "in", "(", "12", ",", "345", ",", "6", ")"},
         {WORD, KW_IN, SP_LPAREN, WORD, SP_COMMA, WORD, SP_COMMA, WORD, SP_RPAREN}},
        {"a<=b<>c", {"a", "<=", "b", "<>", "c"}, {WORD, SP_LESSEQ, WORD, SP_NOEQ, WORD}},
        {"a--note\nb", {"a", "b"}, {WORD, WORD}},
        {"a/*note*/b c", {"ab", "c"}, {WORD, WORD}},
    };
    for (const row& r : rows) {
        scanned s = scan(r.text);
        ASSERT_EQ(s.error, "") << r.text;
        ASSERT_EQ(s.tokens.size(), r.texts.size() + 1) << r.text;
        for (size_t i = 0; i < r.texts.size(); ++i) {
            EXPECT_EQ(s.tokens[i].val, r.texts[i]) << r.text;
            EXPECT_EQ(s.tokens[i].id, r.ids[i]) << r.text << " " << r.texts[i];
        }
    }
    // The column counter counts every character read, and a block comment by the distance from
    // its opening slash to its closing star.
    EXPECT_EQ(scan("select abcdefgh").tokens.at(1).col, 16);
    EXPECT_EQ(scan("ab/* x */cdef gh").tokens.at(1).col, 15);
}

// A query long enough for its tokens to take whole large pages scans as a short one does.
TEST(scanTokens, ALongListScansWhole) {
    std::string text = "select c1 from f where c1 in (";
    for (int i = 0; i < 20000; ++i) text += (i == 0 ? "" : ",") + std::to_string(i * 7);
    text += ")";
    scanned s = scan(text);
    ASSERT_EQ(s.error, "");
    ASSERT_EQ(s.tokens.size(), 8u + 2 * 20000u + 1); // 20,000 numbers, a comma between each two, ")" and the end
    EXPECT_EQ(s.tokens[7].id, SP_LPAREN);
    EXPECT_EQ(s.tokens[8].val, "0");
    EXPECT_EQ(s.tokens[9].id, SP_COMMA);
    EXPECT_EQ(s.tokens[8 + 2 * 19999].val, "139993");
    EXPECT_EQ(s.tokens[8 + 2 * 19999].col, int(text.size()));
    EXPECT_EQ(s.tokens.back().id, END);
}

TEST(scanTokens, CommentFlag) {
    EXPECT_TRUE(scan("-- all gone").commented);
    EXPECT_TRUE(scan("select c1 /* note */ from f").commented);
    EXPECT_FALSE(scan("select c1 - 1 / 2 from f").commented);
}

// A quoted text begins with its first character, whatever that is: every byte, also those
// that fail outside quotes (controls, # $ & ? @ ` |, 0x7f and up) and the other quote, in
// either kind of quotes; and a text that begins like a comment is not read as one.
TEST(scanTokens, AnyFirstByteInsideQuotes) {
    for (char quote : {'\'', '"'}) {
        for (int b = 0; b < 256; ++b) {
            if (char(b) == quote) continue;
            std::string text = std::string(1, char(b)) + "x";
            auto s = scan("select " + std::string(1, quote) + text + std::string(1, quote) + " from f");
            ASSERT_EQ(s.error, "") << quote << b;
            ASSERT_EQ(s.tokens.size(), 5u) << quote << b;
            EXPECT_EQ(s.tokens[1].val, text) << quote << b;
            EXPECT_TRUE(s.tokens[1].quoted);
            EXPECT_EQ(s.tokens[2].id, KW_FROM) << quote << b;
        }
    }
    for (std::string text : {"--x\n", "/*x*/", "-- a\nb", "/*"}) {
        auto s = scan("select '" + text + "' from f");
        ASSERT_EQ(s.error, "") << text;
        EXPECT_FALSE(s.commented) << text;
        ASSERT_EQ(s.tokens.size(), 5u) << text;
        EXPECT_EQ(s.tokens[1].val, text);
    }
}

TEST(scanTokens, QuotedNewlinesCountLines) {
    auto s = scan("select 'a\nb'\n  c1");
    ASSERT_EQ(s.error, "");
    ASSERT_EQ(s.tokens.size(), 4u);
    EXPECT_EQ(s.tokens[1].line, 2);
    EXPECT_EQ(s.tokens[2].val, "c1");
    EXPECT_EQ(s.tokens[2].line, 3);
    EXPECT_EQ(s.tokens[2].col, 4);
}

TEST(scanTokens, SubqueryIsNotScanned) {
    querySpecs q("", "select c1 from f");
    q.isSubquery = 1;
    scanTokens(q);
    EXPECT_TRUE(q.tokArray.empty());
}

TEST(stringLookahead, PeekLeavesTheCharacterAndSkipsComments) {
    querySpecs q("", "a/* x */b");
    int col = 1;
    stringLookahead in(q, col);
    EXPECT_EQ(in.filderedGetc(), 'a');
    EXPECT_EQ(in.filderedPeek(), 'b');
    EXPECT_EQ(col, 6); // the distance from the opening slash to the closing star
    EXPECT_EQ(in.filderedGetc(), 'b');
    EXPECT_EQ(in.filderedGetc(), stringLookahead::endMark);
    EXPECT_EQ(in.filderedPeek(), stringLookahead::endMark);
}
