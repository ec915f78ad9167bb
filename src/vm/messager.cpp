// The progress messager: one repeating thread at a time, woken early by its stop promise.
#include "vm/messager.h"

#include <chrono>
#include <cstdio>

#include "platform/terminal.h"

namespace {
// Writes progress lines of formatted counters to a sink fixed when each messager is made: the one
// given to setProgressSink, else the terminal sink. start halts any repetition, then runs a thread
// that shows the line at once unless quiet, and again every 500 ms until its stop promise is
// fulfilled; the first repetition clears quiet. say and stop halt that thread first, so show never
// runs on two threads at once, and stop tells the sink whether a line was shown.
class terminalSink : public progressSink {
public:
    void show(int64_t, const char* line) override {
        if (termos::stderrIsTerminal()) fprintf(stderr, "\r\033[2K%s", line);
    }
    void clear(int64_t, bool shown) override {
        if (shown && termos::stderrIsTerminal()) fputs("\r\033[2K\r", stderr);
    }
};

std::atomic<progressSink*> chosenSink{nullptr};

progressSink& currentSink() {
    progressSink* sink = chosenSink.load();
    return sink != nullptr ? *sink : terminalProgress();
}
} // namespace

progressSink& terminalProgress() {
    static terminalSink terminal;
    return terminal;
}

void setProgressSink(progressSink* sink) { chosenSink.store(sink); }

messager::messager(int64_t sessionId) : session(sessionId), sink(currentSink()) {}

messager::~messager() { halt(); }

// Setting the promise wakes the thread's wait at once instead of after up to 500 ms; after the
// join the thread is no longer joinable, so a second halt returns early.
void messager::halt() {
    if (!thread.joinable()) return;
    stopPromise.set_value();
    thread.join();
}

// Both counters are always passed; a format that reads fewer ignores the rest, and snprintf cuts a
// longer line to fit the buffer.
void messager::show(const char* format, const progressCounter* a, const progressCounter* b) {
    snprintf(buffer, sizeof buffer, format, static_cast<long long>(a->load(std::memory_order_relaxed)),
             static_cast<long long>(b->load(std::memory_order_relaxed)));
    sink.show(session, buffer);
}

void messager::start(const char* format, const progressCounter* a, const progressCounter* b) {
    halt();
    if (a == nullptr) a = &zero;
    if (b == nullptr) b = &zero;
    // A promise can be fulfilled only once, so each repetition gets a fresh one, and its future
    // moves into the thread.
    stopPromise = std::promise<void>();
    thread = std::thread([this, format, a, b, stopped = stopPromise.get_future()] {
        if (!quiet.load()) show(format, a, b);
        while (stopped.wait_for(std::chrono::milliseconds(500)) != std::future_status::ready) {
            quiet.store(false);
            show(format, a, b);
        }
    });
}

void messager::say(const char* format, const progressCounter* a, const progressCounter* b) {
    halt();
    if (quiet.load()) return;
    show(format, a != nullptr ? a : &zero, b != nullptr ? b : &zero);
}

void messager::stop() {
    halt();
    sink.clear(session, !quiet.load());
}
