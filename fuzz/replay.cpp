// The main of a fuzz target outside a libFuzzer build: runs every input named on the command
// line (files, or every file of a folder, in name order; a folder that does not exist holds
// none) through the target once. A broken
// promise or a sanitizer report ends the run as it would end a fuzzing run.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fuzzhelp.h"

namespace fs = std::filesystem;

// Targets that need no setting-up leave this out.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

int runOne(const fs::path& file) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    std::ifstream in(file, std::ios::binary);
    // Exactly as many bytes as the input has, so that reading past its end is caught; never a
    // null pointer, not even for an empty input, as libFuzzer hands over.
    const size_t length = ec ? 0 : size_t(size);
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[length]);
    if (ec || !in.read(reinterpret_cast<char*>(bytes.get()), std::streamsize(length))) {
        std::fprintf(stderr, "cannot read %s\n", file.c_str());
        return 1;
    }
    LLVMFuzzerTestOneInput(bytes.get(), length);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s INPUT-OR-FOLDER...\n", argv[0]);
        return 2;
    }
    int failed = 0, count = 0;
    for (int i = 1; i < argc; ++i) {
        std::vector<fs::path> files;
        if (!fs::exists(argv[i])) continue;
        if (fs::is_directory(argv[i])) {
            for (const auto& entry : fs::directory_iterator(argv[i]))
                if (entry.is_regular_file()) files.push_back(entry.path());
            std::sort(files.begin(), files.end());
        } else {
            files.emplace_back(argv[i]);
        }
        for (const fs::path& f : files) {
            failed += runOne(f);
            ++count;
        }
    }
    std::fprintf(stderr, "%d inputs run\n", count);
    return failed == 0 ? 0 : 1;
}
