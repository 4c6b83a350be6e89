// Standard error on a terminal: isatty.  Standard output writes bytes as
// they are already.
#include <unistd.h>

#include "platform/terminal.hpp"

namespace platform {

bool standardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

void rawStandardOutput() {}

}  // namespace platform
