// The listing of one directory for the page's file browser: its sub-directories, then its data
// files, then its other files, as the HTTP API keeps it in the page state and sends it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

struct directory {
    nlohmann::json json;            // the form tojson built last
    std::string path;               // the listed directory, absolute, without a trailing separator
    std::string parent;             // path without its last element; "/" for a top-level directory and for "/"
    std::string mode;               // "open" or "save", set by the caller; empty when none is set
    std::vector<std::string> files; // full paths: those ending in .csv or .tsv (any case) first, then the rest
    std::vector<std::string> dirs;  // full paths of the sub-directories

    // {"dirs":[...],"files":[...],"mode":...,"parent":...,"path":...}, kept in `json`.
    nlohmann::json& tojson();
};

// Lists `path` (not recursive), each group in byte order; hidden entries (a name that starts with
// a dot) are left out, and so is every entry that is neither a directory nor a regular file or
// that cannot be examined. A relative path is taken from the current directory, and a ".." in
// it leads where opening a file under it would (links followed), not to the level written before
// it. Fails with `path` + " is not a directory" when it names no directory, with the system's
// message when the directory cannot be read, and at once on a path holding a NUL.
std::shared_ptr<directory> filebrowse(const std::string& path);
