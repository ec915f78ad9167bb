// Fuzz target: the scanner and the parser over any query text. A text either fails with a
// user-facing message (std::invalid_argument) or gives a token list that ends in the end token
// and a tree; scanText (which masks passwords on the console) reads the same tokens as the
// parser gets, each at a place of its own further on (a quoted text from quote to quote);
// anything else, and every sanitizer report, is a finding. The words "people.csv" and "data" name files, so the file-first form is reached
// without the file system.
#include <iostream>
#include <stdexcept>
#include <string>

#include "base/codes.h"
#include "base/utils.h"
#include "front/parser.h"
#include "front/scanner.h"
#include "fuzzhelp.h"
#include "query/query.h"

using fuzzhelp::require;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::cerr.rdbuf(fuzzhelp::discard().rdbuf()); // the parser's trace lines
    globalSettings.stderrTerminal = false;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One text in three is also read with the trace on, which builds its own lines.
    globalSettings.show_debug_info = size % 3 == 0;
    querySpecs q("", std::string(reinterpret_cast<const char*>(data), size));
    const fileNameTest isFile = [](const std::string& word) { return word == "people.csv" || word == "data"; };
    const scannedText placed = scanText(q.querystring);
    for (size_t i = 0; i < placed.tokens.size(); ++i) {
        const auto& t = placed.tokens[i];
        require(t.begin < t.end && t.end <= size && (i == 0 || placed.tokens[i - 1].end <= t.begin),
                "each placed token to lie inside the text, after the one before");
        require(!t.tok.quoted || (t.end - t.begin == t.tok.val.size() + 2 && data[t.begin] == data[t.end - 1]),
                "a quoted token to span its text and its two quotes");
    }
    try {
        scanTokens(q);
    } catch (const std::invalid_argument&) {
        require(placed.stoppedAt != std::string::npos, "scanText to stop where the scan fails");
        return 0;
    }
    require(!q.tokArray.empty() && q.tokArray.back().id == END, "a scan to end in the end token");
    for (size_t i = 0; i + 1 < q.tokArray.size(); ++i)
        require(q.tokArray[i].id != END && q.tokArray[i].id != TOK_ERROR, "one end token, and no error token");
    require(placed.stoppedAt == std::string::npos && placed.tokens.size() + 1 == q.tokArray.size(),
            "scanText to read the tokens the parser gets");
    for (size_t i = 0; i < placed.tokens.size(); ++i)
        require(placed.tokens[i].tok.id == q.tokArray[i].id && placed.tokens[i].tok.val == q.tokArray[i].val &&
                    placed.tokens[i].tok.quoted == q.tokArray[i].quoted,
                "scanText to read the tokens the parser gets");
    try {
        parseQuery(q, isFile);
    } catch (const std::invalid_argument&) {
        return 0;
    }
    require(q.tree != nullptr, "a parsed query to have a tree");
    if (globalSettings.show_debug_info) printTree(q.tree, 0);
    return 0;
}
