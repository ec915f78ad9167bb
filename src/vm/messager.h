// Progress lines of a running machine: a text repeated every half second, each replacing the
// last, written to a sink the program chooses (the terminal, or also the query's page).
#pragma once

#include <atomic>
#include <cstdint>
#include <future>
#include <thread>

// The progress texts by START_MESSAGE operand. Counters are 64-bit, hence "%lld".
inline constexpr const char* progressTexts[8] = {
    "Scanned %lld lines",                                // 0: lines read
    "Found %lld results",                                // 1: result rows
    "Sorting",                                           // 2: shown once
    "Read %lld lines",                                   // 3: lines read
    "Read %lld lines, Found %lld results",               // 4: lines read, result rows
    "Scanned %lld lines from join file",                 // 5: lines read
    "Processing indexes",                                // 6: shown once
    "Read %lld lines from file1, found %lld join results", // 7: lines read, result rows
};

using progressCounter = std::atomic<int64_t>;

// Where the progress lines of running queries go. The program chooses the sink when it starts:
// standard error on the command line (terminalProgress); the local service sets one that also
// sends each line, as a note, to the page of the query's session (pageProgress, app/sessions.h).
// Called from the machine's thread and from its progress thread, never both at once.
class progressSink {
public:
    virtual ~progressSink() = default;
    // The query of `session` shows this line now, in place of the one before it.
    virtual void show(int64_t session, const char* line) = 0;
    // The query's progress is over: its line goes away. `shown` is false when no line was
    // shown since the last clear (a run too short for the first repetition).
    virtual void clear(int64_t session, bool shown) = 0;
};

// The command line's sink: each line replaces the last on standard error, only when standard
// error is a terminal (the lines are cursor controls).
progressSink& terminalProgress();

// Sets the sink of the machines built from now on; null restores terminalProgress. Set before
// queries run.
void setProgressSink(progressSink* sink);

class messager {
public:
    // Writes to the sink set when it is made, for the query of the given session.
    explicit messager(int64_t sessionId);
    // Ends a repetition without writing or sending anything.
    ~messager();
    messager(const messager&) = delete;
    messager& operator=(const messager&) = delete;

    // Shows the text now (unless quiet) and again every 500 ms, with the counters read anew
    // each time, until stop or the next start or say. A null counter reads as 0.
    void start(const char* format, const progressCounter* a, const progressCounter* b);
    // Stops any repetition, then shows the text once unless quiet.
    void say(const char* format, const progressCounter* a, const progressCounter* b);
    // Stops any repetition and leaves the terminal line empty; the page's note is emptied too.
    void stop();

    bool isQuiet() const { return quiet.load(std::memory_order_relaxed); }

private:
    void halt();
    void show(const char* format, const progressCounter* a, const progressCounter* b);

    char buffer[200] = {};              // the last text shown
    std::promise<void> stopPromise;     // fulfilled to end the repeating thread
    std::thread thread;                 // the repeating thread, if any
    progressCounter zero{0};            // stands in for a counter a text does not use
    std::atomic<bool> quiet{true};      // nothing is shown until the first repetition
    int64_t session;                    // the query's page session, for the sink
    progressSink& sink;                 // where the texts go
};
