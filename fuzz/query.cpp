// Fuzz target: whole queries, as text, over the small fixture files of the query cases (see
// queryrun.h). The text's length chooses the output form (JSON, CSV, the framed table) and
// whether the debug lines are built, so every form meets every query shape over a run.
#include <string>

#include "fuzzhelp.h"
#include "queryrun.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    queryrun::setUp(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    queryrun::run(std::string(reinterpret_cast<const char*>(data), size), queryrun::form(size % 3), size % 7 == 0);
    return 0;
}
