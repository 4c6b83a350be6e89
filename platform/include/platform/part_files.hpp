// The part files of this process: outputs being written under a name of
// their own (platform::partFileName) before they take theirs.  A registered
// part file is removed when the process is ended before it could take its
// name:
//
// - POSIX: SIGINT, SIGTERM and SIGHUP.  The handlers, put in place with the
//   first part file where the signal's action is still the default, only
//   unlink the registered names (async-signal-safe calls), then give the
//   signal its default action back and raise it again, so that the process
//   ends with the signal's usual status.
// - Windows: Ctrl-C, Ctrl-Break and the console's close that the program's
//   own handler leaves to the system (console_control.hpp; under Wine a
//   SIGINT is a Ctrl-C).  The handler deletes the registered files, also
//   those still open (through the handle they were created with, which it
//   closes: they are gone before the process is), and ends the process
//   with the event's status (130 for Ctrl-C, 131 for Ctrl-Break, 129 for
//   the close).
// - Both: at exit, when a registered name is still there (exit() while a
//   part file is written).
#pragma once

#include <cstdio>
#include <string>

namespace platform {

// Registers the name and creates the file for writing
// (PathServices::openForWrite: a file of that name must not exist; the name
// is the run's own, platform::partFileName).  Null when it cannot be created, with
// lastSystemError() set; the name is then not registered.  At most
// kMaxPartFiles are registered at once (more are refused with
// ERROR_TOO_MANY_OPEN_FILES / EMFILE).
constexpr int kMaxPartFiles = 32;
std::FILE* createPartFile(const std::string& name, bool text);

// Creates the part file of the output `name` (platform::partFileName) as
// createPartFile does, and sets `partName` to its name.  A file that holds
// the name (one that a run ended by force left behind, or another run's
// with the same id and token) is left alone and the next name is tried
// (platform::otherPartFileName), up to kPartFileNameTries names.  Null when
// none can be created, with lastSystemError() set and `partName` the last
// name tried.
constexpr int kPartFileNameTries = 8;
std::FILE* createPartFileFor(const std::string& name, const std::string& tool, bool text, std::string& partName);

// Forgets a registered name: the file took its name or was removed.
void forgetPartFile(const std::string& name);

// While one lives, the removal of the part files waits: the signals are held
// back (POSIX) or the console handler waits (Windows), so that a set of
// renames is never cut in half.  Held signals arrive when the last one ends.
class PartFileCommitHold {
public:
    PartFileCommitHold();
    ~PartFileCommitHold();
    PartFileCommitHold(const PartFileCommitHold&) = delete;
    PartFileCommitHold& operator=(const PartFileCommitHold&) = delete;
};

// A line that the program rewrites on standard error (a progress line) is
// open, or no longer.  While one is, the termination by a signal or console
// event above ends it with a line end first, so that what follows (the
// shell's prompt) starts on a line of its own.  Puts the handlers in place.
void setStandardErrorLineOpen(bool open);

// What the termination does: removes every registered part file, also an
// open one, and forgets them all.
void removeAllPartFiles();

}  // namespace platform
