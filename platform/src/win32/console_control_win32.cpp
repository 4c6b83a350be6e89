// The console's control events through SetConsoleCtrlHandler: one handler
// for the process, which asks the program's handler first and otherwise
// removes the part files and ends the process with the event's status.
#include <windows.h>

#include <mutex>
#include <string>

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

// The signals of the package's launcher under Wine (scripts/package/
// wine-launcher).  A signal that reaches the process before Wine and this
// handler are in place is lost, so the launcher keeps what it received in
// a folder named by KX_LAUNCHER_SIGNALS (a Windows name): once the handler
// is in place the program writes "ready" there; a signal that the launcher
// received before that is a file "pending", which the program takes (a
// rename: of the launcher and the program, only one takes it) and ends as
// a Ctrl-C.  After "ready" the launcher passes a signal on as a SIGINT,
// which Wine makes a Ctrl-C.  The variable is removed from the environment,
// so that the programs this one starts (a traced program) do not see it.
void takeLauncherSignals() {
    const char* const variable = "KX_LAUNCHER_SIGNALS";
    char folder[MAX_PATH];
    const DWORD length = GetEnvironmentVariableA(variable, folder, sizeof folder);
    if (length == 0 || length >= sizeof folder) return;
    SetEnvironmentVariableA(variable, nullptr);
    const std::string base(folder, length);
    HANDLE ready = CreateFileA((base + "\\ready").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (ready != INVALID_HANDLE_VALUE) CloseHandle(ready);
    if (MoveFileExA((base + "\\pending").c_str(), (base + "\\taken").c_str(), MOVEFILE_REPLACE_EXISTING))
        consoleControl(CTRL_C_EVENT);
}

// In place from the start, for every program that loads this library: a
// Ctrl-C before the first part file ends the program with its status too.
const bool gInstalledAtLoad = (installConsoleControl(), true);

}  // namespace

void installConsoleControl() {
    static const bool installed = SetConsoleCtrlHandler(consoleControl, TRUE) != 0;
    (void)installed;
    (void)gInstalledAtLoad;
    static const bool launcherHeard = (takeLauncherSignals(), true);
    (void)launcherHeard;
}

void setConsoleControlHandler(ConsoleControlCallback callback) {
    installConsoleControl();
    std::lock_guard<std::mutex> lock(handlerLock());
    handler() = std::move(callback);
}

}  // namespace platform
