// One open input file of a query: its options, column names and types, and the current row.
#pragma once

#include <string>
#include <vector>

#include "compile/andchain.h"
#include "vm/valpos.h"

class fileReader {
public:
    std::string filename;               // the path as opened
    std::string id;                     // "_f" followed by the file number
    int fileno = 0;                     // 0 for the first file a query opens, then 1, 2, ...
    bool noheader = false;              // the first row is data; columns are col1, col2, ...
    std::vector<std::string> colnames;  // one per column
    std::vector<int> types;             // data type code per column
    std::vector<std::vector<valpos>> joinindexes; // one per join comparison outside an and-chain
    std::vector<andchain> andchains;    // join conditions matched against this file as one unit

    // Index of the column whose header name is exactly `name`; -1 when none or no header.
    int getColIdx(const std::string& name) const {
        if (noheader) return -1;
        for (size_t i = 0; i < colnames.size(); ++i)
            if (colnames[i] == name) return int(i);
        return -1;
    }
};
