// Progress lines of a running machine: a text repeated every half second on the terminal, each
// replacing the last, and in server mode sent to the page of the query's session.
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

class messager {
public:
    explicit messager(int64_t sessionId) : session(sessionId) {}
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
    std::atomic<bool> quiet{true};      // nothing reaches the terminal until the first repetition
    int64_t session;                    // the page the texts also go to in server mode
};
