// The console's control events, passed to a handler of the program's:
// Ctrl-C and Ctrl-Break (an interrupt), and the console's close, the user's
// logoff and the system's shutdown (a close, after which the system ends
// the process within a few seconds).
//
// Windows: SetConsoleCtrlHandler; the handler runs on a thread of its own
// (under Wine also for a SIGINT sent to the process, as a Ctrl-C).  An event
// that no handler of the program's takes removes the process's part files
// (part_files.hpp) and ends the process with the event's status below, not
// with the system's (STATUS_CONTROL_C_EXIT on Windows, 0 under Wine for a
// Ctrl-C).  Elsewhere no event is passed: the POSIX signals' handling stays
// (part_files.hpp).
#pragma once

#include <functional>

namespace platform {

enum class ConsoleControlEvent { kInterrupt, kClose };

// The status of a process that a console event ended: 128 plus the number
// of the signal that a POSIX terminal sends for the same (SIGINT for Ctrl-C,
// SIGQUIT for Ctrl-Break, the terminal's other interrupt key, SIGHUP for a
// console that goes away: its close, the user's logoff, the shutdown).
constexpr int kStatusCtrlC = 130;
constexpr int kStatusCtrlBreak = 131;
constexpr int kStatusConsoleClosed = 129;

// True: the event is handled (the program goes on); false: the system's
// handling follows (for an interrupt, the end of the process).
using ConsoleControlCallback = std::function<bool(ConsoleControlEvent)>;

// Puts the handler in place; an empty one gives the events back to the
// system.  A handler that is running when it is replaced is waited for.
void setConsoleControlHandler(ConsoleControlCallback handler);

}  // namespace platform
