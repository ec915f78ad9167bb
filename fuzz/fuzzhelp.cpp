// The scratch folder, the fixtures and the small helpers of the fuzz targets.
#include "fuzzhelp.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <streambuf>
#include <vector>

namespace fs = std::filesystem;

namespace fuzzhelp {

namespace {

fs::path makeScratch() {
    // Memory rather than a disk where the system offers it: targets write files on every run.
    std::error_code ec;
    fs::path base = "/dev/shm";
    if (!fs::is_directory(base, ec) || access(base.c_str(), W_OK) != 0) base = fs::temp_directory_path(ec);
    if (ec) base = "/tmp";
    // A name no other process holds: a folder left by a run that was killed may carry this
    // process's number and belong to another user, who alone could empty it.
    std::string folder = (base / "velmarin-fuzz-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr)
        throw fs::filesystem_error("cannot make a scratch folder", fs::path(folder),
                                   std::error_code(errno, std::generic_category()));
    return folder;
}

void removeScratch() {
    std::error_code ec;
    fs::remove_all(scratch(), ec);
}

// The files whole queries may name; small, so that joins of them stay quick.
const char* const fixtureFiles[] = {
    "people.csv", "scores.csv", "stamps.csv", "cities.csv", "controls.csv", "nul.csv", "nulrow.csv",
    "quotedheader.csv", "analyze/emp.csv", "analyze/dept.csv", "analyze/nohead.csv", "analyze/odd.csv",
};

// The libFuzzer flags whose value is a path (seed_inputs: a comma list, or @ and a file).
const char* const pathFlags[] = {
    "-artifact_prefix=", "-exact_artifact_path=", "-dict=", "-merge_control_file=", "-features_dir=",
    "-data_flow_trace=", "-seed_inputs=", "-stop_file=", "-mutation_graph_file=",
};

std::string absolute(const std::string& path) {
    if (path.empty() || path[0] == '/') return path;
    return (fs::current_path() / path).string();
}

std::string absoluteList(const std::string& list) {
    if (!list.empty() && list[0] == '@') return "@" + absolute(list.substr(1));
    std::string out;
    size_t from = 0;
    for (;;) {
        size_t comma = list.find(',', from);
        out += absolute(list.substr(from, comma - from));
        if (comma == std::string::npos) return out;
        out += ',';
        from = comma + 1;
    }
}

std::string absoluteArgument(const std::string& arg) {
    if (arg.empty()) return arg;
    if (arg[0] != '-') return absolute(arg);
    for (const char* flag : pathFlags) {
        std::string f = flag;
        if (arg.compare(0, f.size(), f) != 0) continue;
        std::string value = arg.substr(f.size());
        return f + (f == "-seed_inputs=" ? absoluteList(value) : absolute(value));
    }
    return arg;
}

class nullBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

} // namespace

const fs::path& scratch() {
    static const fs::path folder = makeScratch();
    // Registered once the folder is made, so that the removal runs before the path is destroyed.
    static const bool removedAtExit = std::atexit(removeScratch) == 0;
    (void)removedAtExit;
    return folder;
}

void writeFile(const fs::path& file, std::string_view bytes) {
    // A new file rather than the old one cut to nothing: the file system writes a truncated
    // file's data through to the disk when it is closed, and runs would wait on the disk.
    std::error_code ec;
    fs::remove(file, ec);
    std::ofstream out(file, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    out.close();
    require(bool(out), "the scratch folder takes a file");
}

void workAmongFixtures(int* argc, char*** argv) {
    // The new texts live as long as the process: libFuzzer keeps the pointers.
    static std::vector<std::string> args;
    static std::vector<char*> pointers;
    for (int i = 0; i < *argc; ++i) args.push_back(i == 0 ? (*argv)[0] : absoluteArgument((*argv)[i]));
    for (std::string& a : args) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    *argv = pointers.data();

    fs::current_path(fixtures());
}

const fs::path& fixtures() {
    static const fs::path folder = [] {
        fs::path data = scratch() / "data";
        fs::create_directories(data);
        for (const char* f : fixtureFiles) fs::copy_file(fs::path(TEST_DATA_DIR) / f, data / fs::path(f).filename());
        return data;
    }();
    return folder;
}

std::ostream& discard() {
    // Never destroyed: the standard streams that take its buffer are flushed after every static
    // object of the program is gone.
    static auto* buffer = new nullBuffer;
    static auto* stream = new std::ostream(buffer);
    return *stream;
}

void require(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz finding: expected %s\n", what);
    std::abort();
}

} // namespace fuzzhelp
