// Work that a step of a query hands off to run beside it, then waits for or drops: the worker
// (one thread, one task at a time), the crew (the parts of one round at once, on workers) and the
// prefaulter (pages backed ahead of a writer, on a worker).
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace termos {

// A thread of its own that runs the tasks handed to it one at a time, beside the caller: the home
// of the work that a reader or an operation of a running query hands off and comes back for, or
// drops (the next stretch of a file read ahead, the next stretch of a re-reading pass, fresh pages
// backed ahead of a writer, the parts of a radix sort through a crew). A thread that runs a whole
// job of its own is started where that job is: the service's threads, each query's and each
// subquery's (termos::thread), the repeating progress line's, the ending signals' catcher's
// (endSignals) and Boost's parallel sort's. The thread starts with the first task and ends with
// the worker. Where no thread can be started, post says so, and the caller does the work itself or
// goes without it; none is tried again.
class worker {
public:
    worker() = default;
    ~worker() { stop(); }
    worker(const worker&) = delete;
    worker& operator=(const worker&) = delete;

    // Hands `task` to the thread. A task handed earlier and not yet begun is dropped for this one
    // (its caller has moved on). False, the task not run, when there is no thread: none could be
    // started, or the worker was stopped.
    bool post(std::function<void()> task);
    // Waits until the thread has no task in hand or waiting, then rethrows what the last task
    // threw (once).
    void wait();
    // As wait, for work no one will take: a task not yet begun is dropped, and what the last one
    // threw is forgotten.
    void cancel();
    // cancel, then ends the thread: post refuses every task after it. What a task used may be
    // freed after.
    void stop();

private:
    void run();
    std::mutex lock;
    std::condition_variable wake; // the thread's: a task is waiting, or the thread is to end
    std::condition_variable idle; // the callers': the thread finished a task
    std::thread thread;
    std::function<void()> next;   // the task waiting; empty when none
    bool busy = false;            // the thread is running a task
    std::exception_ptr failure;   // what the last task threw, until wait takes it
    bool stopping = false;
    bool failed = false;          // no thread could be started
};

// Runs the parts of one round of work at once: part 0 on the calling thread, each other part on a
// worker of its own, and returns when every part is done. The workers live as long as the crew, so
// that one crew serves the many rounds of one large task (the passes of a sort) without starting
// threads for each. A part whose worker has no thread runs on the calling thread.
class crew {
public:
    // Room for rounds of up to `parts` parts.
    explicit crew(unsigned parts) : helpers(parts > 1 ? parts - 1 : 0), workers(helpers > 0 ? std::make_unique<worker[]>(helpers) : nullptr) {}

    // work(part) for parts 0 to parts - 1; parts beyond the crew's room run on the calling thread
    // too. What a part throws is thrown once every part is done (the first, when several throw).
    template <class Work>
    void run(unsigned parts, const Work& work) {
        const unsigned others = std::min(parts > 0 ? parts - 1 : 0, helpers);
        std::exception_ptr thrown;
        const auto attempt = [&thrown](const auto& step) {
            try {
                step();
            } catch (...) {
                if (!thrown) thrown = std::current_exception();
            }
        };
        for (unsigned t = 1; t <= others; ++t)
            if (!workers[t - 1].post([&work, t] { work(t); })) attempt([&] { work(t); });
        if (parts > 0) attempt([&] { work(0); });
        for (unsigned t = others + 1; t < parts; ++t) attempt([&] { work(t); });
        for (unsigned t = 1; t <= others; ++t) attempt([&] { workers[t - 1].wait(); });
        if (thrown) std::rethrow_exception(thrown);
    }

private:
    unsigned helpers;                   // workers: one fewer than the parts of a round
    std::unique_ptr<worker[]> workers;
};

// Backs memory with pages a little ahead of a writer, on a worker, so that the system's work on
// fresh pages (finding them, clearing them) runs beside the writer instead of inside its first
// write to each. The writer asks for a range shortly before it reaches it.
class prefaulter {
public:
    // Backs the n bytes from p on the worker. A range asked while the worker is busy waits; a
    // later one takes its place, the writer having moved on.
    void ask(void* p, size_t n);
    // A writer that fills memory upward, as far as `end`, has reached p: asks for the large page
    // after the next one (up to `end`) and returns the start of the next large page, where the
    // writer comes again.
    uintptr_t ahead(const void* p, const void* end);
    // Ends the worker once it is done with the range in hand; the memory may be freed after.
    void stop() { pages.stop(); }

private:
    worker pages;
};

} // namespace termos
