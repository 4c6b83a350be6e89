// Standard error on a terminal: isatty.
#include <unistd.h>

#include "platform/terminal.hpp"

namespace platform {

bool standardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

}  // namespace platform
