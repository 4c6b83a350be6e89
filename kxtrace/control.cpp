// Ending the traced program from other threads: the time limit and the
// console's Ctrl-C.  The monitor runs on the main thread; terminate (the
// monitor's terminateProgram) only reads the process handle, which stays
// put while the run lasts, and the lock keeps every call inside the run.
#include "kxtrace.hpp"
#include "platform/console_control.hpp"

namespace kxtrace {

bool RunControl::startLoading() {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_interrupts > 0) return false;
    _phase = Phase::kLoading;
    return true;
}

bool RunControl::startRun(std::chrono::milliseconds timeLimit, uint32_t seconds) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_interrupts > 0) {
        _phase = Phase::kDone;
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
        _phase = Phase::kDone;
    }
    _changed.notify_all();
    if (_timer.joinable()) _timer.join();
}

bool RunControl::interrupt() {
    std::lock_guard<std::mutex> lock(_mutex);
    switch (_phase) {
        case Phase::kBefore: ++_interrupts; return true;
        case Phase::kLoading:
            // The second one is the way out of a load that hangs.
            if (++_interruptsWhileLoading > 1) return false;
            ++_interrupts;
            _note("Ctrl-C: the program is ended once it has loaded; no trace is written.");
            return true;
        case Phase::kRunning:
            ++_interrupts;
            if (_endedBy == EndedBy::kItself)
                endProgram(EndedBy::kInterrupt, "Ctrl-C: ending the program; the trace file is being finished.");
            else
                _note("Ctrl-C: the trace file is being finished; please wait.");
            return true;
        case Phase::kDone:
            // The trace is finished, or none is made: kxtrace is about to
            // end by itself.
            return true;
    }
    return false;
}

void RunControl::close(std::chrono::milliseconds wait) {
    if (!interrupt()) return;
    std::unique_lock<std::mutex> lock(_mutex);
    _changed.wait_for(lock, wait, [this] { return _phase != Phase::kRunning; });
}

bool RunControl::interrupted() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _interrupts > 0;
}

EndedBy RunControl::endedBy() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _endedBy;
}

void RunControl::endProgram(EndedBy by, const std::string& note) {
    if (_phase != Phase::kRunning || _endedBy != EndedBy::kItself) return;
    _endedBy = by;
    _note(note);
    _terminate();
}

// ---------------------------------------------------------------------------
// The console's control events

ConsoleControlHandler::ConsoleControlHandler(RunControl& control) {
    platform::setConsoleControlHandler([&control](platform::ConsoleControlEvent event) {
        if (event == platform::ConsoleControlEvent::kInterrupt) return control.interrupt();
        // The system ends the process when the handler returns, or after
        // five seconds: the trace file is finished first.
        control.close(std::chrono::milliseconds(4500));
        return false;
    });
}

// kxtrace ends right after: a Ctrl-C then changes nothing, so that kxtrace
// ends with the status of its run (otherwise the platform's handling would
// end it with 130 after a trace that is complete).
ConsoleControlHandler::~ConsoleControlHandler() {
    platform::setConsoleControlHandler([](platform::ConsoleControlEvent) { return true; });
}

}  // namespace kxtrace
