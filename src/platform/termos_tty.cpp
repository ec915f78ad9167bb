// Linux implementation of the platform layer's terminal tests, kept apart from the folder and
// console code of termos.cpp.
#include <unistd.h>

#include "platform/termos.h"

namespace termos {

bool stderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

bool stdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

} // namespace termos
