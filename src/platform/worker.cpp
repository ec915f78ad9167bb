// The worker's thread and its hand-over of tasks, and the prefaulter's requests. The standard
// library's threads, the same on every system; here, below the readers and sorts that use them.
#include "platform/worker.h"

#include <system_error>
#include <utility>

#include "platform/pages.h"

namespace termos {

bool worker::post(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> hold(lock);
        if (stopping || failed) return false;
        next = std::move(task);
    }
    if (!thread.joinable()) {
        try {
            thread = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            std::lock_guard<std::mutex> hold(lock);
            next = nullptr;
            failed = true;
            return false;
        }
    }
    wake.notify_one();
    return true;
}

void worker::run() {
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
        wake.wait(hold, [this] { return stopping || next != nullptr; });
        if (stopping) return;
        std::function<void()> task = std::exchange(next, nullptr);
        busy = true;
        hold.unlock();
        std::exception_ptr thrown;
        try {
            task();
        } catch (...) {
            thrown = std::current_exception();
        }
        task = nullptr; // what the task holds goes before the caller hears it is done
        hold.lock();
        failure = thrown;
        busy = false;
        idle.notify_all();
    }
}

void worker::wait() {
    std::unique_lock<std::mutex> hold(lock);
    idle.wait(hold, [this] { return !busy && next == nullptr; });
    if (failure) std::rethrow_exception(std::exchange(failure, nullptr));
}

void worker::cancel() {
    std::unique_lock<std::mutex> hold(lock);
    next = nullptr;
    idle.wait(hold, [this] { return !busy; });
    failure = nullptr;
}

void worker::stop() {
    cancel();
    {
        std::lock_guard<std::mutex> hold(lock);
        stopping = true;
    }
    wake.notify_one();
    if (thread.joinable()) thread.join();
}

void prefaulter::ask(void* p, size_t n) {
    // Without a thread every page comes at its first touch, as it would without a prefaulter.
    pages.post([p, n] { populate(p, n); });
}

uintptr_t prefaulter::ahead(const void* p, const void* end) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(p) & ~(largePageBytes - 1);
    const uintptr_t want = at + 2 * largePageBytes, stop = reinterpret_cast<uintptr_t>(end);
    if (want < stop) ask(reinterpret_cast<void*>(want), std::min(largePageBytes, stop - want));
    return at + largePageBytes;
}

} // namespace termos
