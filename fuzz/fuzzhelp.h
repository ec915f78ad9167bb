// What the fuzz targets share: a scratch folder of their own, the fixtures of the query targets,
// streams that swallow output, and the check that turns a broken promise into a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>

// libFuzzer's entry points; replay.cpp calls the same two.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fuzzhelp {

// A fresh folder of this process in /dev/shm, or else the temporary folder; removed when the
// process ends normally.
const std::filesystem::path& scratch();

// Writes the bytes as the whole content of the file.
void writeFile(const std::filesystem::path& file, std::string_view bytes);

// The folder scratch()/data, holding copies of the small files of the query cases (test/data)
// that whole queries read; copied on the first call.
const std::filesystem::path& fixtures();

// Works in fixtures() from now on, so that queries name the files plainly. The path arguments
// of the command line are made absolute first: libFuzzer reads them after LLVMFuzzerInitialize
// returns.
void workAmongFixtures(int* argc, char*** argv);

// A stream that drops what is written to it.
std::ostream& discard();

// Ends the run as a finding when `ok` is false: an abort, which libFuzzer reports with the
// input that caused it.
void require(bool ok, const char* what);

// The next choices of a generator, read from the input: a byte stream that reads as zeros
// once it runs out, so every input gives a complete result. A generator makes its first
// alternative the one that ends soonest: zeros then finish what is begun, and `chance` is
// false on them.
class choices {
public:
    choices(const uint8_t* data, size_t size) : at(data), end(data + size) {}
    uint8_t byte() { return at < end ? *at++ : 0; }
    // A number below n (n > 0).
    unsigned below(unsigned n) { return n <= 256 ? byte() % n : (unsigned(byte()) << 8 | byte()) % n; }
    // True once in `in` times.
    bool chance(unsigned in) { return below(in) == in - 1; }
    bool empty() const { return at >= end; }
    // What is left of the input, as bytes.
    std::string_view rest() {
        std::string_view r(reinterpret_cast<const char*>(at), size_t(end - at));
        at = end;
        return r;
    }

private:
    const uint8_t* at;
    const uint8_t* end;
};

} // namespace fuzzhelp
