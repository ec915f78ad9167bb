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
    // DEL and UTF-8 characters stay as they are.
    EXPECT_EQ(escapeJSON("\x7f\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"), "\x7f\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
}

// A JSON text must be valid UTF-8: each byte that is not part of a valid character becomes
// U+FFFD, one for one, and the valid characters around it stay.
TEST(addEscapedJSON, BytesOutsideValidUtf8BecomeReplacementCharacters) {
    const std::string r = "\xef\xbf\xbd";
    struct row {
        std::string text, json;
    };
    const row rows[] = {
        {"\xff", r},
        {"a\xc3", "a" + r},                         // a character cut short at the end
        {"\xe2\x82z", r + r + "z"},                  // cut short before another byte
        {"\x80\xbf", r + r},                        // stray continuation bytes
        {"\xc0\xaf", r + r},                        // an overlong form
        {"\xed\xa0\x80", r + r + r},                 // a surrogate
        {"\xf4\x90\x80\x80", r + r + r + r},          // past U+10FFFF
        {"\xc3\xa9\xc3\"\xc3\xa9", "\xc3\xa9" + r + "\\\"\xc3\xa9"}, // escapes still apply after it
    };
    for (const row& x : rows) EXPECT_EQ(escapeJSON(x.text), x.json) << x.text;
    // Long texts broken into lines get the same treatment.
    std::string cut = std::string(120, 'x') + " \xc3";
    EXPECT_EQ(chopAndEscapeJson(cut), std::string(120, 'x') + "\\n" + r);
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

TEST(addShownText, ControlCharactersBecomeHexBytes) {
    struct row {
        std::string text, shown;
    };
    const row rows[] = {
        {"plain text", "plain text"},
        {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"tab\there\r\n", "tab\\x09here\\x0d\\x0a"},
        {"del\x7f", "del\\x7f"},
        {"csi\xc2\x9b" "2J", "csi\\xc2\\x9b2J"},        // U+009B, the one-character CSI
        {"\xc2\xa0\xc3\xbc", "\xc2\xa0\xc3\xbc"},       // U+00A0 and u-umlaut are no controls
        {"\x9b\xff", "\x9b\xff"},                       // bytes that are no UTF-8 stay as they are
        {"end\xc2", "end\xc2"},
    };
    for (const row& r : rows) {
        std::string out = "[";
        addShownText(r.text, out);
        EXPECT_EQ(out, "[" + r.shown) << r.shown;
        EXPECT_EQ(needsShowing(r.text), r.shown != r.text) << r.shown;
    }
}

TEST(utf8Length, CountsCharactersAndEachStrayByteAsOne) {
    struct row {
        std::string text;
        size_t chars;
    };
    const row rows[] = {
        {"", 0},
        {"Zurich", 6},
        {"Z\xc3\xbcrich", 6},                 // two-byte u-umlaut
        {"\xe2\x82\xac" "5", 2},              // three-byte euro sign
        {"\xf0\x9f\x98\x80", 1},              // four-byte emoji
        {"Caf\xe9", 4},                       // a Latin-1 byte
        {"\x80\xbf", 2},                      // stray continuation bytes
        {"\xc0\xaf", 2},                      // overlong slash
        {"\xe0\x80\xaf", 3},                  // overlong in three bytes
        {"\xed\xa0\x80", 3},                  // a surrogate
        {"\xf4\x90\x80\x80", 4},              // past U+10FFFF
        {"\xe2\x82", 2},                      // cut short at the end
        {"\xe2\x82x", 3},                     // cut short by an ASCII byte
    };
    for (const row& r : rows) EXPECT_EQ(utf8Length(r.text), r.chars) << testing::PrintToString(r.text);
}
