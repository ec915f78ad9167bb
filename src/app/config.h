// The per-user configuration file: key=value lines read into globalSettings at start-up and
// written back when missing or recorded by an older version.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

// Reads and writes "name=value" lines. Static members only.
class CFG {
public:
    static const std::string DEF_CH; // the separator between name and value
    static int debug_level;          // at 1 or more, lines without the separator are reported

    // Reads the stream to its end and assigns the value of names[i] to the i-th variable
    // (a bool or a string); a name missing from the stream leaves its variable unchanged.
    // Returns the pairs whose key matched no name.
    template <class... V>
    static std::map<std::string, std::string> ReadFile(std::istream& in,
                                                       const std::vector<std::string>& names,
                                                       V&... vars) {
        std::map<std::string, std::string> pairs = ReadPairs(in);
        size_t i = 0;
        auto next = [&]() -> const std::string* { return i < names.size() ? &names[i++] : nullptr; };
        (take(pairs, next(), vars), ...);
        return pairs;
    }

    // Writes "name=value" and a line break, and flushes.
    static void WriteLine(std::ostream& out, const std::string& name, bool value);
    static void WriteLine(std::ostream& out, const std::string& name, const std::string& value);

    // A bool is true when the text, lower-cased, is "true"; a string takes the text.
    static void Assign(bool& var, const std::string& value);
    static void Assign(std::string& var, const std::string& value);

    // The line without any space character (tabs stay).
    static std::string EraseBlanks(const std::string& line);

private:
    // Every key=value line of the stream, a later key replacing an earlier one.
    static std::map<std::string, std::string> ReadPairs(std::istream& in);

    template <class T>
    static void take(std::map<std::string, std::string>& pairs, const std::string* name, T& var) {
        if (name == nullptr) return;
        auto it = pairs.find(*name);
        if (it == pairs.end()) return;
        Assign(var, it->second);
        pairs.erase(it);
    }
};

// Names the configuration folder in globalSettings, and config.txt inside it. An empty folder
// means there is none (neither XDG_CONFIG_HOME nor HOME is set).
void useConfigFolder(const std::filesystem::path& folder);

// Fills globalSettings from the configuration file, creating the folder and (re)writing the
// file when needed. Never fails: a folder or file that cannot be used leaves the settings
// as they were and prints one warning on standard error.
void loadconfig();
