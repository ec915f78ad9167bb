// What the tests look at inside a file reader and its buffer that no other layer reads: a friend
// of both, so that the classes show the layers above only the calls they use.
#pragma once

#include <cstdint>

#include "files/bufreader.h"
#include "files/filereader.h"

struct readerProbe {
    // The file is small enough to be held in memory.
    static bool fits(const fileReader& f) { return f.fits; }
    // The bytes of the texts held so far.
    static int64_t heldBytes(const fileReader& f) { return f.heldEnd - f.held; }
    // The end of the stretch of ranks the re-reading pass has at hand.
    static size_t stagedEnd(const fileReader& f) { return f.staged.to; }
    // Whether byte c is white space, skipped around unquoted fields.
    static bool skipsAroundFields(const fileReader& f, char c) { return f.whitespace[uint8_t(c)]; }
    // The options the opener set.
    static char delimiter(const fileReader& f) { return f.delim; }
    static bool guessesHeader(const fileReader& f) { return f.guessHeader; }
    // The one empty text every field of the empty row points at.
    static const char* blank() { return fileReader::blank; }
    // The buffer over the open file, and the size of its data area.
    static const bufreader& buffer(const fileReader& f) { return f.br; }
    static int64_t bufferSize(const fileReader& f) { return f.br.bufSize; }
};
