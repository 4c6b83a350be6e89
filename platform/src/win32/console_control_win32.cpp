// The console's control events through SetConsoleCtrlHandler: one handler
// for the process, which asks the program's handler first and otherwise
// removes the part files and ends the process with the event's status.
#include <windows.h>

#include <mutex>

#include "console_ending.hpp"
#include "platform/console_control.hpp"

namespace platform {
namespace {

// The handler and the lock that keeps it while it runs; neither is ever
// destroyed, since an event may come while the process ends.
std::mutex& handlerLock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}
ConsoleControlCallback& handler() {
    static ConsoleControlCallback* callback = new ConsoleControlCallback;
    return *callback;
}

bool programTakes(ConsoleControlEvent event) {
    std::lock_guard<std::mutex> lock(handlerLock());
    return handler() && handler()(event);
}

// The status the event ends the process with; 0 for an event that is none
// of the console's.
int statusOf(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT: return kStatusCtrlC;
        case CTRL_BREAK_EVENT: return kStatusCtrlBreak;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT: return kStatusConsoleClosed;
        default: return 0;
    }
}

// The end without the process's own exit: the main thread may be anywhere
// (inside the C runtime's locks too), so nothing more of the program runs;
// the system closes the files, and a deleted part file still open goes then.
BOOL WINAPI consoleControl(DWORD event) {
    const int status = statusOf(event);
    if (status == 0) return FALSE;
    const bool interrupt = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
    if (programTakes(interrupt ? ConsoleControlEvent::kInterrupt : ConsoleControlEvent::kClose)) return TRUE;
    removePartFilesForTheEnd();
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    return TRUE;
}

// In place from the start, for every program that loads this library: a
// Ctrl-C before the first part file ends the program with its status too.
const bool gInstalledAtLoad = (installConsoleControl(), true);

}  // namespace

void installConsoleControl() {
    static const bool installed = SetConsoleCtrlHandler(consoleControl, TRUE) != 0;
    (void)installed;
    (void)gInstalledAtLoad;
}

void setConsoleControlHandler(ConsoleControlCallback callback) {
    installConsoleControl();
    std::lock_guard<std::mutex> lock(handlerLock());
    handler() = std::move(callback);
}

}  // namespace platform
