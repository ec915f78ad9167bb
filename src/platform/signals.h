// How the process ends when asked to: the ending signals caught and handed to the program, and the
// end by a signal (or by a closed pipe) as a command-line tool ends, after the whole write under way.
#pragma once

#include <functional>
#include <thread>

namespace termos {

// Ends the process as a write to a pipe whose reader has gone ends a command-line tool: by the
// signal SIGPIPE with its default action, also when the process inherited it ignored or blocked.
[[noreturn]] void endByClosedPipe();

// Ends the process by the signal `sig` with its default action, also when it is blocked or
// ignored: so whatever started the process (a shell, a script's loop) learns that it ended by
// that signal, as it would have without a handler, and stops too where it stops on it. A whole
// write under way (writeWhole) ends first, a second at most (one that waits on a pipe nobody
// reads is cut), and none begins after; the terminal's echo comes back if a password prompt had
// switched it off. Flushes nothing: the caller writes out what it must first.
[[noreturn]] void endBySignal(int sig);

// Catches, for as long as it lives, the signals that ask a process to end (interrupt, termination
// and hang-up), so that the process can end in order and then by that signal (endBySignal). Each
// signal is handed to `onSignal` with its number, on a thread of the catcher's own, one at a time
// in the order they came. A signal that the process inherited ignored (hang-up under nohup, say)
// stays ignored. Make it before the process starts any other thread: the signals are blocked in
// the calling thread, and every thread started after inherits that mask, so none takes the signal
// with its default action. After it is gone the signals are unblocked in the calling thread and
// take their default course again. One at a time in the process.
class endSignals {
public:
    explicit endSignals(std::function<void(int)> onSignal);
    ~endSignals();
    endSignals(const endSignals&) = delete;
    endSignals& operator=(const endSignals&) = delete;

private:
    void watch();
    void release(); // closes the descriptors and unblocks the signals
    std::function<void(int)> onSignal;
    int signalFd = -1; // reads the caught signals
    int wakeFd = -1;   // written to end the watching thread
    std::thread watcher;
};

} // namespace termos
