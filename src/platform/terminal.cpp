// Linux: isatty, and the termios mode of standard input, put back by signal handlers too.
#include "platform/terminal.h"

#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <iterator>

#include "platform/ending.h"

namespace termos {

bool stderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

bool stdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

namespace {
// State shared with the signal handler, which may only touch plain data.
std::mutex hiddenTurn;
struct termios savedMode;                 // the terminal mode to put back
volatile sig_atomic_t modeSaved = 0;      // savedMode holds a mode not yet put back
constexpr int restoringSignals[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM};
struct sigaction earlierActions[std::size(restoringSignals)];

// Puts the terminal mode back, then lets the signal do what it did before the prompt.
void restoreThenResignal(int sig) {
    ending::putModeBack();
    modeSaved = 0;
    for (size_t i = 0; i < std::size(restoringSignals); ++i)
        if (restoringSignals[i] == sig) sigaction(sig, &earlierActions[i], nullptr);
    raise(sig);
}
} // namespace

void ending::putModeBack() {
    if (modeSaved) tcsetattr(STDIN_FILENO, TCSANOW, &savedMode);
}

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
    ending::putModeBack();
    for (size_t i = 0; i < std::size(restoringSignals); ++i)
        sigaction(restoringSignals[i], &earlierActions[i], nullptr);
    modeSaved = 0;
}

} // namespace termos
