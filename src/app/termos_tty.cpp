// Linux implementation of the platform layer's terminal test, kept apart from the folder and
// console code of termos.cpp.
#include <unistd.h>

#include "app/termos.h"

namespace termos {

bool stderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

} // namespace termos
