// Ending the traced program from other threads: the time limit and the
// console's Ctrl-C.  The monitor runs on the main thread; terminate (the
// monitor's terminateProgram) only reads the process handle, which stays
// put while the run lasts, and the lock keeps every call inside the run.
#ifdef _WIN32
#include <windows.h>
#endif

#include "kxtrace.hpp"

namespace kxtrace {

void RunControl::startLoading() {
    std::lock_guard<std::mutex> lock(_mutex);
    _phase = Phase::kLoading;
}

bool RunControl::startRun(std::chrono::milliseconds timeLimit, uint32_t seconds) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_interruptsWhileLoading > 0) {
        _phase = Phase::kIdle;
        return false;
    }
    _phase = Phase::kRunning;
    if (timeLimit.count() <= 0) return true;
    _timer = std::thread([this, timeLimit, seconds] {
        std::unique_lock<std::mutex> lock(_mutex);
        if (_changed.wait_for(lock, timeLimit, [this] { return _phase != Phase::kRunning; })) return;
        endProgram(EndedBy::kTimeLimit,
                   "The time limit of " + std::to_string(seconds) + " s is reached: ending the program.");
    });
    return true;
}

void RunControl::endRun() {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _phase = Phase::kIdle;
    }
    _changed.notify_all();
    if (_timer.joinable()) _timer.join();
}

bool RunControl::interrupt() {
    std::lock_guard<std::mutex> lock(_mutex);
    switch (_phase) {
        case Phase::kIdle:
            return false;
        case Phase::kLoading:
            if (++_interruptsWhileLoading > 1) return false;
            _note("Ctrl-C: the program is ended once it has loaded; no trace is written.");
            return true;
        case Phase::kRunning:
            if (_endedBy == EndedBy::kItself)
                endProgram(EndedBy::kInterrupt, "Ctrl-C: ending the program; the trace file is being finished.");
            else
                _note("Ctrl-C: the trace file is being finished; please wait.");
            return true;
    }
    return false;
}

void RunControl::close(std::chrono::milliseconds wait) {
    if (!interrupt()) return;
    std::unique_lock<std::mutex> lock(_mutex);
    _changed.wait_for(lock, wait, [this] { return _phase != Phase::kRunning; });
}

bool RunControl::interruptedWhileLoading() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _interruptsWhileLoading > 0;
}

EndedBy RunControl::endedBy() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _endedBy;
}

void RunControl::endProgram(EndedBy by, const std::string& note) {
    if (_phase != Phase::kRunning || _endedBy != EndedBy::kItself) return;
    _endedBy = by;
    if (!note.empty()) _note(note);
    _terminate();
}

// ---------------------------------------------------------------------------
// The console's control events

namespace {

// The control that the handler serves, and the lock that keeps it alive
// while a handler uses it; both outlive every handler (never destroyed).
std::mutex& handlerLock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}
RunControl* gControl = nullptr;

#ifdef _WIN32
BOOL WINAPI consoleControl(DWORD event) {
    std::lock_guard<std::mutex> lock(handlerLock());
    if (gControl == nullptr) return FALSE;
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            return gControl->interrupt() ? TRUE : FALSE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            // The system ends the process when the handler returns (or
            // after five seconds): the trace file is finished first.
            gControl->close(std::chrono::milliseconds(4500));
            return FALSE;
        default:
            return FALSE;
    }
}
#endif

}  // namespace

ConsoleControlHandler::ConsoleControlHandler(RunControl& control) {
    std::lock_guard<std::mutex> lock(handlerLock());
    gControl = &control;
#ifdef _WIN32
    static const bool installed = SetConsoleCtrlHandler(consoleControl, TRUE) != 0;
    (void)installed;
#endif
}

ConsoleControlHandler::~ConsoleControlHandler() {
    std::lock_guard<std::mutex> lock(handlerLock());
    gControl = nullptr;
}

}  // namespace kxtrace
