// The console's control events, passed to a handler of the program's:
// Ctrl-C and Ctrl-Break (an interrupt), and the console's close, the user's
// logoff and the system's shutdown (a close, after which the system ends
// the process within a few seconds).
//
// Windows: SetConsoleCtrlHandler; the handler runs on a thread of its own
// (under Wine also for a SIGINT sent to the process).  Elsewhere no event is
// passed and the system's own handling stays.
#pragma once

#include <functional>

namespace platform {

enum class ConsoleControlEvent { kInterrupt, kClose };

// True: the event is handled (the program goes on); false: the system's
// handling follows (for an interrupt, the end of the process).
using ConsoleControlCallback = std::function<bool(ConsoleControlEvent)>;

// Puts the handler in place; an empty one gives the events back to the
// system.  A handler that is running when it is replaced is waited for.
void setConsoleControlHandler(ConsoleControlCallback handler);

}  // namespace platform
