// The console: whether standard output and standard error are terminals, and input typed with
// the terminal's echo off (passwords).
#pragma once

#include <mutex>

namespace termos {

// True when standard error is a terminal, which progress lines (cursor controls) and colour
// codes need.
bool stderrIsTerminal();
// True when standard output is a terminal: only then is the framed table coloured.
bool stdoutIsTerminal();

// Switches echo off on the terminal that standard input reads from, for as long as it lives.
// The previous mode comes back on every way out: the end of the scope, an exception, and an
// interrupt, quit, hang-up or termination signal (the signal then takes its earlier course).
// Nothing changes when standard input is not a terminal. One at a time in the process.
class hiddenInput {
public:
    hiddenInput();
    ~hiddenInput();
    hiddenInput(const hiddenInput&) = delete;
    hiddenInput& operator=(const hiddenInput&) = delete;

    bool active() const { return hidden; } // echo was switched off

private:
    std::unique_lock<std::mutex> turn;
    bool hidden = false;
};

} // namespace termos
