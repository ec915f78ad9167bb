// Linux: the ending signals are read from a signalfd on a thread of the catcher's own.
#include "platform/signals.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <system_error>

#include "platform/ending.h"

namespace termos {

void endByClosedPipe() { endBySignal(SIGPIPE); }

void endBySignal(int sig) {
    (void)ending::writeTurn.try_lock_for(std::chrono::seconds(1));
    ending::putModeBack();
    std::signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    // Raised at this thread, which no longer blocks it: the default action ends the process.
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(sig);
    _exit(128 + sig); // the status a shell shows for a process the signal ended
}

namespace {
constexpr int endingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The ending signals that the process does not ignore.
sigset_t caughtSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : endingSignals) {
        struct sigaction now {};
        if (sigaction(sig, nullptr, &now) == 0 && now.sa_handler != SIG_IGN) sigaddset(&set, sig);
    }
    return set;
}
} // namespace

endSignals::endSignals(std::function<void(int)> onSignal) : onSignal(std::move(onSignal)) {
    sigset_t set = caughtSignals();
    if (int e = pthread_sigmask(SIG_BLOCK, &set, nullptr); e != 0) throw std::system_error(e, std::generic_category());
    signalFd = signalfd(-1, &set, SFD_CLOEXEC);
    wakeFd = eventfd(0, EFD_CLOEXEC);
    if (signalFd < 0 || wakeFd < 0) {
        int e = errno;
        release();
        throw std::system_error(e, std::generic_category(), "signalfd");
    }
    try {
        watcher = std::thread([this] { watch(); });
    } catch (...) {
        release();
        throw;
    }
}

endSignals::~endSignals() {
    if (watcher.joinable()) {
        uint64_t one = 1;
        while (write(wakeFd, &one, sizeof one) < 0 && errno == EINTR) {
        }
        watcher.join();
    }
    release();
}

void endSignals::release() {
    if (signalFd >= 0) close(signalFd);
    if (wakeFd >= 0) close(wakeFd);
    signalFd = wakeFd = -1;
    // A signal that came after the watcher's last look is still pending: unblocked, it now takes
    // its default course.
    sigset_t set = caughtSignals();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void endSignals::watch() {
    pollfd fds[2] = {{signalFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    for (;;) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0) return;
        signalfd_siginfo info {};
        if (read(signalFd, &info, sizeof info) == ssize_t(sizeof info)) onSignal(int(info.ssi_signo));
    }
}

} // namespace termos
