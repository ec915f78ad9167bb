// A thread whose stack size its starter chooses: each query, and each subquery compiled on its own,
// runs on one, as their stages walk trees recursively.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>

namespace termos {

// A thread with a stack of a size of its own choosing (address space only: pages are taken as
// they are touched), for the query stages that walk trees recursively. Every other thread of
// the process keeps the system's default stack. The owner joins it, or lets it run to its end
// on its own (detach); destroying or overwriting a thread that still runs joins it first.
class thread {
public:
    thread() = default;
    // Starts `body` on a new thread whose stack holds at least `stackBytes`. Throws
    // std::system_error when no thread can be started (for want of memory or address space,
    // std::errc::resource_unavailable_try_again).
    thread(size_t stackBytes, std::function<void()> body);
    ~thread();
    thread(thread&& other) noexcept;
    thread& operator=(thread&& other) noexcept;
    thread(const thread&) = delete;
    thread& operator=(const thread&) = delete;

    bool joinable() const { return running; }
    void join();
    void detach();

private:
    pthread_t handle{};   // valid while running
    bool running = false; // started and neither joined nor detached
};

} // namespace termos
