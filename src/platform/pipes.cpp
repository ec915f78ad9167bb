// Linux: the latch is an eventfd, and a wait polls it beside the pipe.
#include "platform/pipes.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace termos {

stopLatch::~stopLatch() {
    if (fd >= 0) close(fd);
}

void stopLatch::raise() {
    std::lock_guard<std::mutex> hold(lock);
    if (up.exchange(true) || fd < 0) return;
    uint64_t one = 1;
    while (write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

int stopLatch::descriptor() {
    std::lock_guard<std::mutex> hold(lock);
    // Made raised when the raise came first: a wait never misses it.
    if (fd < 0) fd = eventfd(up.load() ? 1 : 0, EFD_CLOEXEC);
    return fd;
}

bool stopLatch::waitFor(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    pollfd stopped{descriptor(), POLLIN, 0};
    while (!raised()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        // Without a descriptor the poll only sleeps, a tenth of a second at most.
        int ms = int(std::min<int64_t>(left.count(), stopped.fd < 0 ? 100 : INT_MAX));
        poll(&stopped, 1, ms);
    }
    return raised();
}

pipeRead readPipe(int fd, char* p, size_t n, size_t& got, stopLatch* stop) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop != nullptr ? stop->descriptor() : -1, POLLIN, 0}};
    // A stop without a descriptor is looked at every tenth of a second.
    const int limit = stop != nullptr && fds[1].fd < 0 ? 100 : -1;
    for (;;) {
        if (stop != nullptr && stop->raised()) return pipeRead::stopped;
        // A named pipe opened without waiting polls as having nothing to read, not as ended, until
        // a writer has come: so the poll waits for the first writer, then for its bytes, and polls
        // the end once every writer has gone.
        if (poll(fds, 2, limit) < 0) {
            if (errno == EINTR) continue;
            return pipeRead::failed;
        }
        if (fds[0].revents == 0) continue;
        const ssize_t r = read(fd, p, n);
        if (r > 0) {
            got = size_t(r);
            return pipeRead::bytes;
        }
        if (r == 0) return pipeRead::end;
        if (errno != EAGAIN && errno != EINTR) return pipeRead::failed;
    }
}

} // namespace termos
