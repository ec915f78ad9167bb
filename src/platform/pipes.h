// Waits on something outside the process that a stop ends: the stop latch of a piece of work, and
// the reads of a pipe that openRead opened, which wait for a writer and its bytes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace termos {

// A stop for the waits of one piece of work (a query and the queries inside it) on something
// outside the process: raised once, from any thread, it stays raised, and each wait that heeds it
// (readPipe, waitFor) ends at once, a wait begun after the raise too. The descriptor that waits
// poll is made at the first wait, so a latch that no wait heeds costs no descriptor.
class stopLatch {
public:
    stopLatch() = default;
    ~stopLatch();
    stopLatch(const stopLatch&) = delete;
    stopLatch& operator=(const stopLatch&) = delete;

    void raise();
    bool raised() const { return up.load(); }
    // Waits at most `limit` for the raise: true once raised.
    bool waitFor(std::chrono::milliseconds limit);
    // A descriptor that polls readable once the latch is raised; -1 when none can be made (a wait
    // then looks at raised() every tenth of a second).
    int descriptor();

private:
    std::mutex lock;             // orders the making of the descriptor against a raise
    int fd = -1;                 // an event counter, counted up by the raise
    std::atomic<bool> up{false}; // raised
};

// What readPipe came to.
enum class pipeRead : uint8_t {
    bytes,   // bytes were read
    end,     // the pipe has ended: a writer came and every writer has gone
    stopped, // the stop was raised
    failed,  // the system refused the read: errno says why
};

// Reads the next bytes of a pipe that openRead opened, at most n into p (`got` of them), waiting as
// long as it takes, unless `stop` (may be null: no stop) is raised: for a writer, while none has
// opened a named pipe since openRead, and for the writer's bytes. A writer that goes without
// writing leaves an empty pipe, which ends; a second writer that has the pipe open when the first
// goes keeps it going.
pipeRead readPipe(int fd, char* p, size_t n, size_t& got, stopLatch* stop);

} // namespace termos
