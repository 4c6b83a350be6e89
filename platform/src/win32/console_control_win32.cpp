// The console's control events through SetConsoleCtrlHandler.
#include <windows.h>

#include <mutex>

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

BOOL WINAPI consoleControl(DWORD event) {
    std::lock_guard<std::mutex> lock(handlerLock());
    if (!handler()) return FALSE;
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            return handler()(ConsoleControlEvent::kInterrupt) ? TRUE : FALSE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            return handler()(ConsoleControlEvent::kClose) ? TRUE : FALSE;
        default:
            return FALSE;
    }
}

}  // namespace

void setConsoleControlHandler(ConsoleControlCallback callback) {
    std::lock_guard<std::mutex> lock(handlerLock());
    static const bool installed = SetConsoleCtrlHandler(consoleControl, TRUE) != 0;
    (void)installed;
    handler() = std::move(callback);
}

}  // namespace platform
