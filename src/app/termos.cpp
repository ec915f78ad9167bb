// Linux implementations of the platform layer.
#include "app/termos.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <iterator>
#include <string.h>
#include <sys/random.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>

#include "front/utils.h"

namespace termos {

namespace {
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v == nullptr ? std::string() : std::string(v);
}
} // namespace

std::filesystem::path configDir() {
    std::string xdg = env("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is invalid and ignored.
    if (!xdg.empty() && xdg[0] == '/') return std::filesystem::path(xdg) / "velmarin";
    std::string home = env("HOME");
    if (!home.empty()) return std::filesystem::path(home) / ".config" / "velmarin";
    return {};
}

std::filesystem::path aliasPath(const std::string& name) {
    return globalSettings.configdir / ("alias-" + name + ".txt");
}

std::string homeDir() { return env("HOME"); }

void randomBytes(void* out, size_t n) {
    auto* p = static_cast<char*>(out);
    while (n > 0) {
        ssize_t got = getrandom(p, n, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        p += got;
        n -= size_t(got);
    }
}

void wipe(void* p, size_t n) { explicit_bzero(p, n); }

namespace {
// State shared with the signal handler, which may only touch plain data.
std::mutex hiddenTurn;
struct termios savedMode;                 // the terminal mode to put back
volatile sig_atomic_t modeSaved = 0;      // savedMode holds a mode not yet put back
constexpr int restoringSignals[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM};
struct sigaction earlierActions[std::size(restoringSignals)];

void putModeBack() {
    if (modeSaved) tcsetattr(STDIN_FILENO, TCSANOW, &savedMode);
}

// Puts the terminal mode back, then lets the signal do what it did before the prompt.
void restoreThenResignal(int sig) {
    putModeBack();
    modeSaved = 0;
    for (size_t i = 0; i < std::size(restoringSignals); ++i)
        if (restoringSignals[i] == sig) sigaction(sig, &earlierActions[i], nullptr);
    raise(sig);
}
} // namespace

hiddenInput::hiddenInput() : turn(hiddenTurn) {
    struct termios mode;
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &mode) != 0) return;
    savedMode = mode;
    modeSaved = 1;
    struct sigaction action {};
    action.sa_handler = restoreThenResignal;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(restoringSignals); ++i)
        sigaction(restoringSignals[i], &action, &earlierActions[i]);
    mode.c_lflag &= ~tcflag_t(ECHO);
    if (tcsetattr(STDIN_FILENO, TCSANOW, &mode) == 0) hidden = true;
}

hiddenInput::~hiddenInput() {
    if (!modeSaved) return;
    putModeBack();
    for (size_t i = 0; i < std::size(restoringSignals); ++i)
        sigaction(restoringSignals[i], &earlierActions[i], nullptr);
    modeSaved = 0;
}

} // namespace termos
