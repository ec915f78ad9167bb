// The alias store and the names a query gives its files. A saved alias is the file
// "alias-" + name + ".txt" in the configuration folder (its path is built here, once), holding
// a file path on its first line and that file's option bits on its second. Here too: the
// ".csv" completion of a path, and whether a word names a file or an alias at all.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The file that holds the saved alias `name`, in the configuration folder of the calling
// thread's settings.
std::filesystem::path aliasPath(const std::string& name);

// A name that can be an alias: it becomes part of a file name in the configuration folder, so
// a dot, slash, backslash or NUL, which could point anywhere else, is refused.
bool aliasNameAllowed(const std::string& name);

// What a saved alias stands for.
struct aliasTarget {
    std::string path; // line 1 of the alias file, without a carriage return before its end
    std::optional<int> options; // file-option bits: the number at the start of line 2, 0 when it
                                // starts with no number; none without a line 2
};

// The alias a file word names: none when the word looks like a path (it holds a dot, slash or
// backslash), holds a NUL, when there is no configuration folder, or when no such alias is saved.
std::optional<aliasTarget> readAlias(const std::string& word);

// One saved alias as the listing shows it.
struct aliasEntry {
    std::string name;
    std::string details; // line 1 of the alias file: the path it stands for
};

// Every alias saved in the configuration folder, sorted by name; only regular names
// ("alias-NAME.txt") count.
std::vector<aliasEntry> savedAliases();

// The path with its first "~/" replaced by the home folder and "/", as every file name a user
// gives (a query's files, a page's save path) is read.
void expandHome(std::string& path);

// Keeps a path that names an existing entry; else adds ".csv" (unless the path already
// ends so, in any case) when that exists; else fails naming the path tried last, or, when a path
// tried could not be looked up (a folder on its way that the user may not enter), that path with
// the system's reason. A path holding a NUL fails at once (refuseNulPath).
void findExtension(std::string& path);

// Whether a word names anything in the file system, or a saved alias: the question the parser
// asks of a query's first word, answered here so that the parser never reads the file system.
bool isFileOrAlias(const std::string& word);
