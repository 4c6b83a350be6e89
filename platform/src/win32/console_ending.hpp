// Between the console control handler and the part-file registry (Win32).
#pragma once

namespace platform {

// Puts the process's one console control handler in place (once; also done
// when the library is loaded).  It passes an event to the program's handler
// (setConsoleControlHandler) first; an event that the program leaves to the
// system removes the part files and ends the process with the event's
// status (consoleEventStatus).
void installConsoleControl();

// The handler's step before the end: deletes every registered part file
// and refuses new ones from then on.
void removePartFilesForTheEnd();

}  // namespace platform
