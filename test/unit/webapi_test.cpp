/*
 * Unit tests of the web API helpers. They cover splitting a request's text into queries, naming
 * saved CSV files, masking encrypt and decrypt passwords in console lines and in error messages,
 * refusing JSON nested too deep, and the order and UTF-8 validity of reply JSON. Most tests loop
 * over a table of rows, and each expectation streams its input into the failure message so that a
 * failing row names itself.
 */
#include "app/webapi.h"

#include <gtest/gtest.h>

#include <vector>

#include <nlohmann/json.hpp>

// The whole text loses trailing whitespace and at most one final semicolon, so "a;;" gives whole
// "a;" and queries {"a", ""}. The queries keep their leading spaces and keep empty pieces.
TEST(webapi, QueriesSplitOnlyAtSemicolonsBetweenTokens) {
    struct row {
        const char* text;
        const char* whole;
        std::vector<std::string> queries;
    };
    // A semicolon splits only where the scanner reads it as a token. One inside a single- or
    // double-quoted text, a line comment or a block comment does not split.
    const row rows[] = {
        {"select 1", "select 1", {"select 1"}},
        {"select 1;  \n", "select 1", {"select 1"}},
        {"a; b;", "a; b", {"a", " b"}},
        {"a;;b", "a;;b", {"a", "", "b"}},
        {"a;;", "a;", {"a", ""}},
        {";", "", {""}},
        {"", "", {""}},
        {"select 'x;y' from f; select 2", "select 'x;y' from f; select 2", {"select 'x;y' from f", " select 2"}},
        {"select \"a;b\" from f", "select \"a;b\" from f", {"select \"a;b\" from f"}},
        {"select 1 -- no; split\n; select 2", "select 1 -- no; split\n; select 2", {"select 1 -- no; split\n", " select 2"}},
        {"select /* ; */ 1; select 2", "select /* ; */ 1; select 2", {"select /* ; */ 1", " select 2"}},
        {"select a<;b", "select a<;b", {"select a<", "b"}},
        // A quoted text that begins like a comment is a text: the ";" after it splits.
        {"select '--a'; select '/*'; select 2", "select '--a'; select '/*'; select 2",
         {"select '--a'", " select '/*'", " select 2"}},
        // An unclosed quote or comment ends the splitting: the rest is one query, which reports it.
        {"select 'open; select 2", "select 'open; select 2", {"select 'open; select 2"}},
        {"a; select /* open; b", "a; select /* open; b", {"a", " select /* open; b"}},
        // After a scanner error nothing is split: that query fails with the error.
        {"a; sel#ect; b", "a; sel#ect; b", {"a", " sel#ect; b"}},
        {"a; b; -- done", "a; b; -- done", {"a", " b", " -- done"}},
    };
    for (const row& r : rows) {
        // The function is called once per row, and both fields of its result are checked.
        splitText s = splitQueries(r.text);
        EXPECT_EQ(s.whole, r.whole) << r.text;
        EXPECT_EQ(s.queries, r.queries) << r.text;
    }
}

// A single file keeps a path that already ends in ".csv" in any case ("Out.CSV" stays as it is).
// Any other path gets ".csv" appended, so "a.tsv" becomes "a.tsv.csv" and "" becomes ".csv".
TEST(webapi, SavedFilesAreNamedByTheirPlaceAmongSeveral) {
    struct row {
        const char* path;
        // i is the zero-based place and n the number of files. When n is above 1, the suffix is
        // -(i+1) before a lowercase ".csv": with i=2 and n=3, "dir/a.csv" becomes "dir/a-3.csv".
        size_t i, n;
        const char* file;
    };
    const row rows[] = {
        {"out", 0, 1, "out.csv"},          {"out", 0, 2, "out-1.csv"},        {"out", 1, 2, "out-2.csv"},
        {"Out.CSV", 0, 1, "Out.CSV"},      {"Out.CSV", 0, 2, "Out-1.csv"},    {"Out.CSV", 1, 2, "Out-2.csv"},
        {"dir/a.csv", 2, 3, "dir/a-3.csv"}, {"a.tsv", 0, 1, "a.tsv.csv"},     {"", 0, 1, ".csv"},
    };
    for (const row& r : rows) EXPECT_EQ(savePathFor(r.path, r.i, r.n), r.file) << r.path << ' ' << r.i << '/' << r.n;
}

// The second argument of encrypt or decrypt becomes ***. The name is matched in any case and may
// be followed by spaces or comments before its parenthesis. Calls inside quotes or comments, a
// name like myencrypt and a call with a single argument are left alone.
TEST(webapi, PasswordsOfEncryptAndDecryptAreMasked) {
    struct row {
        const char* text;
        const char* shown;
    };
    const row rows[] = {
        {"select encrypt(name, 'hunter2') from f", "select encrypt(name, ***) from f"},
        {"select ENCRYPT (name,secret) from f", "select ENCRYPT (name,***) from f"},
        {"select decrypt(c1, \"p)w\") from f", "select decrypt(c1, ***) from f"},
        {"select encrypt(upper(a), 'pw'), decrypt(b, 'pw2') from f", "select encrypt(upper(a), ***), decrypt(b, ***) from f"},
        {"select encrypt(decrypt(a, 'in'), 'out') from f", "select encrypt(decrypt(a, ***), ***) from f"},
        {"select encrypt(name) from f", "select encrypt(name) from f"},
        {"select encrypt(name, 'never closed", "select encrypt(name, ***"},
        {"select 'encrypt(a, b)', x from f", "select 'encrypt(a, b)', x from f"},
        {"select myencrypt(a, b) from f -- encrypt(x, y)", "select myencrypt(a, b) from f -- encrypt(x, y)"},
        {"select encrypt(a, /* note */ 'pw') from f", "select encrypt(a, ***) from f"},
        // The scanner skips a comment between the name and its parenthesis: so does the mask.
        {"select encrypt/**/(name, 'secretA') from f", "select encrypt/**/(name, ***) from f"},
        {"select encrypt--c\n(name, 'secretB') from f", "select encrypt--c\n(name, ***) from f"},
        // A quoted text that begins like a comment is a text: the call after it is real.
        {"select '--' as a, '/*', encrypt(name, 'secretC') from f", "select '--' as a, '/*', encrypt(name, ***) from f"},
        {"select encrypt(a, \"p'w\") from f", "select encrypt(a, ***) from f"},
        {"select 'encrypt'(a, 'pw') from f", "select 'encrypt'(a, 'pw') from f"},
        // What the scanner does not read is not shown: after a refused character, an open comment.
        {"select a # encrypt(b, 'pw') from f", "select a ***"},
        {"select a /* encrypt(b, 'pw') from f", "select a***"},
        {"select a; encrypt(b, 'pw')", "select a; encrypt(b, ***)"},
        // A call that does not parse: every quoted text inside its parentheses is masked.
        {"select encrypt(a 'S6') from 'x.csv'", "select encrypt(a ***) from 'x.csv'"},
        {"select decrypt('S7' a) from f", "select decrypt(*** a) from f"},
        {"select decrypt(\"S8\") from f", "select decrypt(***) from f"},
        {"select encrypt(concat('x', a) 'pw') from f", "select encrypt(concat(***, a) ***) from f"},
        {"select encrypt(a, 'k' 'extra') from f", "select encrypt(a, ***) from f"},
        {"select encrypt(a 'pw' from f", "select encrypt(a *** from f"},
        {"select encrypt('pw'", "select encrypt(***"},
        {"select encrypt(a) 'b' from f", "select encrypt(a) 'b' from f"},
    };
    // Only the shown text is compared here; the passwords found are checked in the next test.
    for (const row& r : rows) EXPECT_EQ(maskPasswords(r.text).shown, r.shown) << r.text;
}

// An error message may quote what the console line masked: the console shows it masked too.
TEST(webapi, WhatTheConsoleLineMasksIsMaskedInItsErrorMessages) {
    // masked replaces every occurrence of a hidden password in a message, even inside a longer
    // word: "secrets" becomes "***s".
    struct row {
        const char* text;
        const char* message;
        const char* shown;
    };
    // 'secret1' becomes '***' rather than '***1', even though "secret" is hidden too. A query with
    // nothing to hide leaves the message unchanged.
    const row rows[] = {
        {"select encrypt(a 'S6') from f", "Expect closing parenthesis or comma after expression in crypto function. Found: 'S6'",
         "Expect closing parenthesis or comma after expression in crypto function. Found: '***'"},
        {"select encrypt(a, 'secret1'), decrypt(b 'secret') from f", "Found: 'secret1' and 'secret' and secrets",
         "Found: '***' and '***' and ***s"},
        {"select a from f", "Could not find file f", "Could not find file f"},
        {"select encrypt(name) from f", "Could not find file f", "Could not find file f"},
    };
    for (const row& r : rows) EXPECT_EQ(maskPasswords(r.text).masked(r.message), r.shown) << r.text;
    // hidden holds the raw passwords without their quotes, in the order they appear in the query,
    // including one from a call that does not parse.
    EXPECT_EQ(maskPasswords("select encrypt(a, 'secret1'), decrypt(b 'secret') from f").hidden,
              (std::vector<std::string>{"secret1", "secret"}));
}

// Exactly maxJsonDepth levels parse and dump back unchanged, and one more throws jsonTooDeep. An
// input 200000 levels deep throws the same error.
TEST(webapi, RequestJsonNestedTooDeepIsRefusedWhileParsing) {
    auto nested = [](int levels) { return std::string(size_t(levels), '[') + std::string(size_t(levels), ']'); };
    EXPECT_EQ(parseRequestJson(nested(maxJsonDepth)).dump(), nested(maxJsonDepth));
    EXPECT_THROW(parseRequestJson(nested(maxJsonDepth + 1)), jsonTooDeep);
    EXPECT_THROW(parseRequestJson(nested(200000)), jsonTooDeep);
    std::string objects;
    // The loop opens maxJsonDepth+1 objects, one more than allowed, so objects count toward the
    // depth just as arrays do.
    for (int i = 0; i <= maxJsonDepth; ++i) objects += "{\"a\":";
    objects += "1" + std::string(size_t(maxJsonDepth) + 1, '}');
    EXPECT_THROW(parseRequestJson(objects), jsonTooDeep);
    // Truncated input throws the library's parse_error, not jsonTooDeep.
    EXPECT_THROW(parseRequestJson("{\"a\":"), nlohmann::json::parse_error);
    EXPECT_EQ(parseRequestJson(R"({"history":[{"query":"a"}]})")["history"][0]["query"], "a");
}

// The reply members are written in a fixed order: entries, status, originalQuery, clipped,
// message, note. Quotes and newlines in strings are escaped, and status is written as a number.
TEST(webapi, ReplyJsonKeepsItsMembersInOrder) {
    returnData empty;
    empty.status = DAT_ERROR;
    empty.message = "bad \"x\"";
    empty.originalQuery = "select\n1";
    empty.note = "Saved to \"a\".csv";
    EXPECT_EQ(empty.tojson().json.str(),
              R"({"entries":[],"status":1,"originalQuery":"select\n1","clipped":false,"message":"bad \"x\"",)"
              R"("note":"Saved to \"a\".csv"})");
    // Each call makes a new shared result, so the two entries are separate objects with the same
    // content.
    auto result = [] {
        auto res = std::make_shared<singleQueryResult>();
        res->numrows = 1;
        res->rowlimit = 20000;
        res->numcols = 1;
        res->types = {1};
        res->colnames = {"c1"};
        // Each element of vals is already JSON text and is copied into the reply unquoted:
        // "[\"1\"]" comes out as ["1"].
        res->vals = {"[\"1\"]"};
        res->query = "select 1";
        return res;
    };
    returnData one;
    one.entries = {result(), result()};
    one.status = DAT_GOOD;
    // An entry's status is written as 0 although the test never sets it.
    EXPECT_EQ(one.tojson().json.str(),
              R"({"entries":[{"numrows":1,"rowlimit":20000,"numcols":1,"types":[1],"colnames":["c1"],"vals":[["1"]],"status":0,"query":"select 1"},)"
              R"({"numrows":1,"rowlimit":20000,"numcols":1,"types":[1],"colnames":["c1"],"vals":[["1"]],"status":0,"query":"select 1"}],)"
              R"("status":2,"originalQuery":"","clipped":false,"message":"","note":""})");
}

// A message may quote a single byte of a query (the scanner names the byte it stopped at, here
// the first of "É"): the reply stays valid JSON, with that byte as U+FFFD.
TEST(webapi, ReplyJsonIsValidUtf8) {
    // queryRoute takes the request JSON and returns a reply whose body is parsed here.
    nlohmann::json reply = nlohmann::json::parse(queryRoute(R"({"query":"select Émile","sessionId":0})").body);
    EXPECT_EQ(reply["status"], DAT_ERROR);
    // "select " takes 7 columns, so the scanner stops at column 8 on the first byte of the
    // two-byte "É". That lone byte comes out as U+FFFD.
    EXPECT_EQ(reply["message"], "scanner error: line: 1 col: 8 char: \xef\xbf\xbd");
    // The original query keeps the whole character, unchanged.
    EXPECT_EQ(reply["originalQuery"], "select Émile");
}
