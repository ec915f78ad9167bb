// For this folder alone: what endBySignal waits for and puts back before the process ends, shared
// with the whole writes (writeWhole) and the hidden console input (hiddenInput) that set them up.
#pragma once

#include <mutex>

namespace termos::ending {

// Whole writes and the end of the process take turns: a write holds the turn while it writes,
// and the end takes it and never gives it back.
extern std::timed_mutex writeTurn;

// Puts back the terminal mode that a hiddenInput switched echo off in, if it has not been put
// back; only async-signal-safe calls, for a signal handler calls it too.
void putModeBack();

} // namespace termos::ending
