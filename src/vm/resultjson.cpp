// The JSON text of one query's result, as the command line prints it and the local service
// sends it: members in a fixed order, written by hand with no blank outside the texts.
#include <charconv>

#include "values/escape.h"
#include "vm/output.h"

namespace {

void appendNumber(std::string& out, int64_t v) {
    char buf[numberTextMax];
    out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

} // namespace

singleQueryResult& singleQueryResult::tojson() {
    size_t size = 128 + query.size();
    for (const std::string& v : vals) size += v.size() + 1;
    for (const std::string& c : colnames) size += c.size() + 3;
    std::string out;
    out.reserve(size);

    out += "{\"numrows\":";
    appendNumber(out, numrows);
    out += ",\"rowlimit\":";
    appendNumber(out, rowlimit);
    out += ",\"numcols\":";
    appendNumber(out, numcols);
    out += ",\"types\":[";
    for (size_t i = 0; i < types.size(); ++i) {
        if (i > 0) out += ',';
        appendNumber(out, types[i]);
    }
    out += "],\"colnames\":[";
    for (size_t i = 0; i < colnames.size(); ++i) {
        if (i > 0) out += ',';
        out += '"';
        out += chopAndEscapeJson(colnames[i]);
        out += '"';
    }
    // Each stored row is already a JSON array.
    out += "],\"vals\":[";
    for (size_t i = 0; i < vals.size(); ++i) {
        if (i > 0) out += ',';
        out += vals[i];
    }
    out += "],\"status\":";
    appendNumber(out, status);
    out += ",\"query\":\"";
    addEscapedJSON(query, out);
    out += "\"}";

    json.write(out.data(), std::streamsize(out.size()));
    return *this;
}
