// The JSON text of one result: member order, separators, and which texts are broken into lines.
#include <gtest/gtest.h>

#include "vm/output.h"

TEST(resultjson, EmptyResultKeepsEveryMember) {
    singleQueryResult r;
    EXPECT_EQ(r.tojson().json.str(),
              R"({"numrows":0,"rowlimit":0,"numcols":0,"types":[],"colnames":[],"vals":[],"status":0,"query":""})");
}

TEST(resultjson, RowsGoInAsTheyAreAndTextsAreEscaped) {
    // A long column name is broken at a blank into lines; the query text never is.
    std::string longName = std::string(60, 'a') + " " + std::string(60, 'b');
    std::string longQuery = "select \"x\"\tfrom 'f.csv' -- " + std::string(120, 'q');
    singleQueryResult r;
    r.numrows = 7; // rows printed, more than were stored
    r.rowlimit = 2;
    r.numcols = 3;
    r.types = {1, 5, 3};
    r.colnames = {"id", "say \"hi\"", longName};
    r.vals = {R"(["1","a\"b","2024-01-02"])", R"(["2","",""])"};
    r.query = longQuery;
    EXPECT_EQ(r.tojson().json.str(),
              R"({"numrows":7,"rowlimit":2,"numcols":3,"types":[1,5,3],"colnames":["id","say \"hi\"",")" +
                  std::string(60, 'a') + R"(\n)" + std::string(60, 'b') +
                  R"("],"vals":[["1","a\"b","2024-01-02"],["2","",""]],"status":0,"query":"select \"x\"\tfrom 'f.csv' -- )" +
                  std::string(120, 'q') + R"("})");
}

// Column names and the query text may hold bytes of a file or a query that are not UTF-8:
// each such byte is written as U+FFFD, so the whole text stays readable as JSON.
TEST(resultjson, BytesOutsideUtf8BecomeReplacementCharacters) {
    singleQueryResult r;
    r.numcols = 1;
    r.types = {5};
    r.colnames = {"caf\xc3"};
    r.query = "select c1 as 'caf\xc3' from 'f.csv' where c2 = '\xff'";
    const std::string u = "\xef\xbf\xbd";
    EXPECT_EQ(r.tojson().json.str(),
              R"({"numrows":0,"rowlimit":0,"numcols":1,"types":[5],"colnames":["caf)" + u + R"("],"vals":[],)" +
                  R"("status":0,"query":"select c1 as 'caf)" + u + R"(' from 'f.csv' where c2 = ')" + u + R"('"})");
}
