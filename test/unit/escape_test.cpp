#include "values/escape.h"

#include <gtest/gtest.h>

#include <string>

TEST(addEscapedJSON, EscapesAndAppends) {
    std::string out = "[";
    addEscapedJSON("say \"hi\"\tnow", out);
    EXPECT_EQ(out, "[say \\\"hi\\\"\\tnow");

    EXPECT_EQ(escapeJSON("\b\t\n\f\r\"\\"), "\\b\\t\\n\\f\\r\\\"\\\\");
    EXPECT_EQ(escapeJSON(""), "");
    EXPECT_EQ(escapeJSON("plain text"), "plain text");
}

TEST(addEscapedJSON, OtherControlBytesBecomeUnicodeEscapes) {
    // Left raw they would make the whole reply invalid JSON.
    EXPECT_EQ(escapeJSON(std::string("a\x01z", 3)), "a\\u0001z");
    EXPECT_EQ(escapeJSON(std::string("\0", 1)), "\\u0000");
    EXPECT_EQ(escapeJSON("\x0b\x1f"), "\\u000b\\u001f");
    // DEL and bytes above 127 (UTF-8 text) stay as they are.
    EXPECT_EQ(escapeJSON("\x7f\xc3\xa9\xff"), "\x7f\xc3\xa9\xff");
}

static std::string blanksAt(size_t length, std::initializer_list<size_t> blanks, char fill = 'x') {
    std::string s(length, fill);
    for (size_t b : blanks) s[b] = ' ';
    return s;
}

TEST(chopAndEscapeJson, BreaksLongLinesAtBlanks) {
    // 100 characters with blanks: only escaped.
    std::string hundred = blanksAt(100, {10, 50, 90});
    EXPECT_EQ(chopAndEscapeJson(hundred), hundred);
    EXPECT_EQ(chopAndEscapeJson("a\"b"), "a\\\"b");

    // 101 characters, a blank at index 50: two lines of 50.
    std::string text = blanksAt(101, {50});
    EXPECT_EQ(chopAndEscapeJson(text), std::string(50, 'x') + "\\n" + std::string(50, 'x'));

    // The last blank at or before index 100 decides; a blank at index 100 makes a full line.
    text = blanksAt(150, {20, 100, 120});
    EXPECT_EQ(chopAndEscapeJson(text), blanksAt(100, {20}) + "\\n" + blanksAt(49, {19}));

    // 150 characters without a blank stay one line.
    EXPECT_EQ(chopAndEscapeJson(std::string(150, 'x')), std::string(150, 'x'));

    // Only blank at the start: an empty first line, then the rest.
    EXPECT_EQ(chopAndEscapeJson(" " + std::string(120, 'x')), "\\n" + std::string(120, 'x'));

    // No blank within reach: the first blank further on; the rest is broken again.
    text = blanksAt(250, {130, 200});
    EXPECT_EQ(chopAndEscapeJson(text),
              std::string(130, 'x') + "\\n" + std::string(69, 'x') + "\\n" + std::string(49, 'x'));
}

TEST(chopAndEscapeJson, KeepsLineFeedsAndBreaksEachLine) {
    // Two lines of 99 and 100 characters joined by a line feed: nothing to break.
    std::string a = blanksAt(99, {40}), b = blanksAt(100, {60});
    EXPECT_EQ(chopAndEscapeJson(a + "\n" + b), a + "\\n" + b);

    // Two lines of 120 and 79 characters: the first breaks at its blank, the second stays.
    a = blanksAt(120, {30, 70});
    b = blanksAt(79, {5});
    EXPECT_EQ(chopAndEscapeJson(a + "\n" + b),
              blanksAt(70, {30}) + "\\n" + std::string(49, 'x') + "\\n" + b);

    // Escapes inside the pieces; a text ending in a line feed keeps it.
    std::string tail = blanksAt(110, {55}) + "\t\n";
    EXPECT_EQ(chopAndEscapeJson(tail), std::string(55, 'x') + "\\n" + std::string(54, 'x') + "\\t\\n");
}

TEST(shorten, AppendsToTheOutput) {
    std::string out = "head:";
    shorten(blanksAt(105, {3}), out);
    EXPECT_EQ(out, "head:xxx\\n" + std::string(101, 'x'));
}
