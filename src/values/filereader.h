// One open input file of a query: its options, column names and types, and the current row.
#pragma once

#include <string>
#include <vector>

class fileReader {
public:
    std::string filename;               // the path as opened
    std::string id;                     // "_f" followed by the file number
    int fileno = 0;                     // 0 for the first file a query opens, then 1, 2, ...
    bool noheader = false;              // the first row is data; columns are col1, col2, ...
    std::vector<std::string> colnames;  // one per column
    std::vector<int> types;             // data type code per column
};
