/*
 * Stands in for the platform's debugging port. It replays scripted debug events, hands out and
 * tracks handles, injects failures on chosen calls, and gives tests direct access to the
 * shared-memory block a traced process writes. A test queues one Script per process with
 * nextProcess. createProcess takes the oldest script, opens a process handle and a thread handle,
 * and appends the script's steps to one queue shared by all processes. waitForEvent delivers the
 * front step, and continueEvent must answer it before the next wait. A continue can skip ahead
 * through a branch, and terminate replaces a process's remaining steps with its exit. Every call
 * is logged in calls, and misuse goes into failures instead of being thrown.
 */
#include "testsupport/fake_debuggee.hpp"

#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/shared_memory.hpp"
#include "tgbuflayout.h"

namespace testsupport {
namespace {

// Formats a status as eight upper-case hex digits, so 255 becomes 0x000000FF and messages compare
// exactly.
std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

platform::DebugEvent eventOf(uint32_t code, uint32_t processId, uint32_t threadId) {
    platform::DebugEvent event;
    event.code = code;
    event.processId = processId;
    event.threadId = threadId;
    return event;
}

// The traced process's view of the block: opened and mapped per access.
struct OpenedBlock {
    // If the block cannot be opened the constructor returns at once, and a failed map leaves
    // address null, so callers test address alone.
    OpenedBlock() {
        uint32_t error = 0;
        auto& memory = platform::namedSharedMemory();
        if (!memory.open(TGBUF_SHARED_MEMORY_NAME, handle, error)) return;
        if (!memory.map(handle, address, size, error)) address = nullptr;
    }
    // Unmaps first when mapped, then closes the handle when it is not 0.
    ~OpenedBlock() {
        uint32_t error = 0;
        auto& memory = platform::namedSharedMemory();
        if (address) memory.unmap(address, error);
        if (handle) memory.close(handle, error);
    }
    platform::SharedMemoryHandle handle = 0;
    void* address = nullptr;
    size_t size = 0;
};

}  // namespace

// ---- the block ----

uint8_t* FakeDebuggeeBlock::bytes() const {
    // The heap double keeps a block while a view holds it, and the monitor
    // holds one for as long as the block exists, so the address stays.
    OpenedBlock opened;
    return static_cast<uint8_t*>(opened.address);
}

size_t FakeDebuggeeBlock::size() const {
    OpenedBlock opened;
    // 0 when the block is missing or cannot be mapped.
    return opened.address ? opened.size : 0;
}

uint32_t FakeDebuggeeBlock::word(uint32_t offset) const {
    OpenedBlock opened;
    uint32_t value = 0;
    // Reads with no block, or past the mapped size, give 0 rather than failing.
    if (opened.address && offset + 4 <= opened.size)
        std::memcpy(&value, static_cast<uint8_t*>(opened.address) + offset, 4);
    return value;
}

void FakeDebuggeeBlock::setWord(uint32_t offset, uint32_t value) {
    OpenedBlock opened;
    // A write that cannot land is reported in the debuggee's failures list, whereas word() stays
    // silent.
    if (opened.address && offset + 4 <= opened.size)
        std::memcpy(static_cast<uint8_t*>(opened.address) + offset, &value, 4);
    else
        _debuggee.failures.push_back("no block to write at offset " + std::to_string(offset));
}

void FakeDebuggeeBlock::appendRecord(uint32_t eventId, const std::vector<uint32_t>& parameters) {
    OpenedBlock opened;
    if (!opened.address) {
        _debuggee.failures.push_back("no block for record " + std::to_string(eventId));
        return;
    }
    auto* block = static_cast<uint8_t*>(opened.address);
    auto word = [&](uint32_t offset) {
        uint32_t value;
        std::memcpy(&value, block + offset, 4);
        return value;
    };
    // A record is the event id, then its parameters, then the 64-bit clock as low word then high
    // word when the block's flags ask for timestamps.
    std::vector<uint32_t> words{eventId};
    words.insert(words.end(), parameters.begin(), parameters.end());
    if (word(TGBUF_FLAGS) & TGBUF_FLAG_TIMESTAMP_EVENTS) {
        // Each timestamped record advances the fake clock by 10 ticks first, so successive records
        // carry rising times.
        _debuggee.clock.ticks += 10;
        const uint64_t ticks = uint64_t(_debuggee.clock.ticks);
        words.push_back(uint32_t(ticks));
        words.push_back(uint32_t(ticks >> 32));
    }
    // Header addresses are the monitor's (low 32 bits): offsets from its base.
    const uint32_t offset = word(TGBUF_TRACE_EVENT_NEXT) - word(TGBUF_MONITOR_TRACE_BUFFER);
    // Worked case: next at 0x1040 and a monitor base of 0x1000 give offset 0x40. An untimed record
    // with two parameters is 3 words, 12 bytes, so next becomes 0x104C.
    const uint32_t length = uint32_t(words.size() * 4);
    // Widened to 64 bits so offset plus length cannot wrap. A record that does not fit is
    // reported, nothing is written, and next stays unchanged.
    if (uint64_t(offset) + length > opened.size) {
        _debuggee.failures.push_back("record " + std::to_string(eventId) + " does not fit the block");
        return;
    }
    std::memcpy(block + offset, words.data(), length);
    const uint32_t next = word(TGBUF_TRACE_EVENT_NEXT) + length;
    std::memcpy(block + TGBUF_TRACE_EVENT_NEXT, &next, 4);
}

void FakeDebuggeeBlock::postCommand(uint32_t commandId, uint32_t p1, uint32_t p2, uint32_t p3) {
    // The id goes in first and the three parameters after it. Each word is a separate setWord, so
    // with no block this adds four failures.
    setWord(TGBUF_MONITOR_COMMAND + TGBUF_COMMAND_ID, commandId);
    setWord(TGBUF_MONITOR_COMMAND + TGBUF_COMMAND_PARAMETER1, p1);
    setWord(TGBUF_MONITOR_COMMAND + TGBUF_COMMAND_PARAMETER2, p2);
    setWord(TGBUF_MONITOR_COMMAND + TGBUF_COMMAND_PARAMETER3, p3);
}

// ---- scripts ----

FakeDebuggee::Step& FakeDebuggee::Script::event(const platform::DebugEvent& event) {
    Step step;
    step.event = event;
    // Every step carries the script's process id, and a thread id of 0 means the script's main
    // thread.
    step.event.processId = processId;
    if (step.event.threadId == 0) step.event.threadId = threadId;
    steps.push_back(std::move(step));
    return steps.back();
}

FakeDebuggee::Step& FakeDebuggee::Script::processCreate(uint64_t base, platform::DebugHandle file) {
    auto e = eventOf(platform::DebugEvent::kProcessCreate, processId, threadId);
    e.baseAddress = base;
    e.fileHandle = file;
    return event(e);
}

FakeDebuggee::Step& FakeDebuggee::Script::moduleLoad(uint64_t base, platform::DebugHandle file) {
    auto e = eventOf(platform::DebugEvent::kModuleLoad, processId, threadId);
    e.baseAddress = base;
    e.fileHandle = file;
    return event(e);
}

FakeDebuggee::Step& FakeDebuggee::Script::moduleUnload(uint64_t base) {
    auto e = eventOf(platform::DebugEvent::kModuleUnload, processId, threadId);
    e.baseAddress = base;
    return event(e);
}

FakeDebuggee::Step& FakeDebuggee::Script::threadCreate(uint32_t thread) {
    return event(eventOf(platform::DebugEvent::kThreadCreate, processId, thread));
}

FakeDebuggee::Step& FakeDebuggee::Script::threadExit(uint32_t thread, uint32_t exitCode) {
    auto e = eventOf(platform::DebugEvent::kThreadExit, processId, thread);
    e.exitCode = exitCode;
    return event(e);
}

FakeDebuggee::Step& FakeDebuggee::Script::exception(uint32_t code, uint64_t address, bool firstChance,
                                                    std::vector<uint64_t> parameters) {
    auto e = eventOf(platform::DebugEvent::kException, processId, threadId);
    e.exception.code = code;
    e.exception.address = address;
    e.firstChance = firstChance ? 1 : 0;
    // Parameters beyond the event's fixed capacity are dropped, and numberOfParameters counts only
    // the ones kept.
    e.exception.numberOfParameters = uint32_t(std::min<size_t>(parameters.size(), e.exception.parameters.size()));
    for (uint32_t i = 0; i < e.exception.numberOfParameters; ++i) e.exception.parameters[i] = parameters[i];
    return event(e);
}

FakeDebuggee::Step& FakeDebuggee::Script::processExit(uint32_t exitCode) {
    auto e = eventOf(platform::DebugEvent::kProcessExit, processId, threadId);
    e.exitCode = exitCode;
    return event(e);
}

FakeDebuggee::Step& FakeDebuggee::Script::outputDebugString() {
    return event(eventOf(platform::DebugEvent::kOutputDebugString, processId, threadId));
}

FakeDebuggee::Step& FakeDebuggee::Script::systemError(uint32_t error) {
    auto e = eventOf(platform::DebugEvent::kError, processId, threadId);
    e.error = error;
    return event(e);
}

FakeDebuggee::Script& FakeDebuggee::nextProcess(uint32_t processId, uint32_t threadId) {
    // Scripts are used in the order they are added, one per createProcess.
    _scripts.emplace_back(processId, threadId);
    return _scripts.back();
}

platform::DebugHandle FakeDebuggee::fileHandle(const std::string& path) {
    // File handles come from the same counter as process and thread handles, so no two handles are
    // equal. They count as open until closed.
    const platform::DebugHandle handle = _nextHandle++;
    _files[handle] = path;
    _openHandles.insert(handle);
    return handle;
}

// nth 0 makes every call of that name fail. Otherwise only the nth call fails, counted from 1 over
// all calls of that name so far.
void FakeDebuggee::failCall(const std::string& name, uint32_t error, uint32_t nth) { _failures[name] = {nth, error}; }

bool FakeDebuggee::failing(const std::string& name, uint32_t& systemError) {
    // The count rises on every call, failing or not. After failCall("wait", 5, 2), the first wait
    // succeeds, the second fails with 5 and the third succeeds.
    const uint32_t count = ++_callCounts[name];
    auto found = _failures.find(name);
    if (found == _failures.end()) return false;
    const auto [nth, error] = found->second;
    if (nth != 0 && nth != count) return false;
    systemError = error;
    calls.push_back(name + " failed " + std::to_string(error));
    return true;
}

FakeDebuggee::Live* FakeDebuggee::liveByHandle(platform::DebugHandle handle) {
    for (Live& live : _processes)
        if (live.processHandle == handle) return &live;
    return nullptr;
}

// ---- the port ----

bool FakeDebuggee::createProcess(const std::string& applicationName, const std::string& commandLine,
                                 platform::DebuggeeConsole console, platform::DebuggeeProcess& process,
                                 uint32_t& systemError) {
    calls.push_back("create " + commandLine);
    lastApplicationName = applicationName;
    lastCommandLine = commandLine;
    lastConsole = console;
    if (failing("create", systemError)) return false;
    // Without a script the call fails with system error 2, checked after the injected failure.
    if (_scripts.empty()) {
        systemError = 2;  // no such program
        return false;
    }
    Script script = std::move(_scripts.front());
    _scripts.pop_front();
    process.processId = script.processId;
    process.threadId = script.threadId;
    // The process handle and thread handle are consecutive values from the shared counter.
    process.processHandle = _nextHandle++;
    process.threadHandle = _nextHandle++;
    _openHandles.insert(process.processHandle);
    _openHandles.insert(process.threadHandle);
    _processes.push_back(Live{script.processId, process.processHandle});
    // Steps join the end of the one queue, so events of processes created earlier come before
    // those of later ones.
    for (Step& step : script.steps) _queue.push_back(Queued{std::move(step), script.processId});
    return true;
}

bool FakeDebuggee::waitForEvent(platform::DebugEvent& event, uint32_t, uint32_t& systemError) {
    calls.push_back("wait");
    if (failing("wait", systemError)) return false;
    // A wait while an event is still unanswered is recorded as a failure, but the wait still goes
    // ahead.
    if (_current) failures.push_back("wait before the last event was continued");
    if (_queue.empty()) {
        systemError = kNoMoreEvents;
        return false;
    }
    Queued next = std::move(_queue.front());
    _queue.pop_front();
    // Actions run before adjust and before the event is copied out. So they can change state, such
    // as the block or memory, that the caller sees along with this event.
    for (Action& action : next.step.actions) action(*this);
    if (next.step.adjust) next.step.adjust(next.step.event);
    // The fake clock advances by ticksPerWait for each delivered event.
    clock.ticks += ticksPerWait;
    event = next.step.event;
    // The event's code, process and thread are appended to this call's own wait entry.
    calls.back() +=
        " " + std::to_string(event.code) + " " + std::to_string(event.processId) + " " + std::to_string(event.threadId);
    // A process exit marks the process as exited, which exitCode and terminate then rely on.
    if (event.code == platform::DebugEvent::kProcessExit) {
        for (Live& live : _processes)
            if (live.processId == event.processId) {
                live.exited = true;
                live.exitCode = event.exitCode;
            }
    }
    _current = std::move(next);
    return true;
}

bool FakeDebuggee::continueEvent(uint32_t processId, uint32_t threadId, uint32_t continueStatus,
                                 uint32_t& systemError) {
    calls.push_back("continue " + std::to_string(processId) + " " + std::to_string(threadId) + " " +
                    hex(continueStatus));
    if (failing("continue", systemError)) return false;
    // Continuing with no delivered event fails with system error 87.
    if (!_current) {
        failures.push_back("continue without an event: " + calls.back());
        systemError = 87;
        return false;
    }
    const Step& step = _current->step;
    const std::string what = " for step " + (step.label.empty() ? std::to_string(step.event.code) : step.label);
    // Mismatches are recorded in failures, but the continue still succeeds.
    if (processId != step.event.processId || threadId != step.event.threadId)
        failures.push_back("continue of " + std::to_string(processId) + "/" + std::to_string(threadId) + what);
    if (step.expectedStatus && *step.expectedStatus != continueStatus)
        failures.push_back("status " + hex(continueStatus) + " instead of " + hex(*step.expectedStatus) + what);
    _continueStatuses.push_back(continueStatus);
    // A branch keyed by the status given here skips ahead within this process only.
    auto branch = step.branches.find(continueStatus);
    if (branch != step.branches.end()) {
        // Skip this process's steps up to the labelled one.
        auto it = _queue.begin();
        while (it != _queue.end() && !(it->processId == _current->processId && it->step.label == branch->second)) ++it;
        if (it == _queue.end()) {
            failures.push_back("no step " + branch->second);
        } else {
            // Steps of other processes before the target keep their order, and only this process's
            // earlier steps are dropped. With no matching label the queue stays as it was.
            std::deque<Queued> kept;
            for (auto j = _queue.begin(); j != it; ++j)
                if (j->processId != _current->processId) kept.push_back(std::move(*j));
            for (; it != _queue.end(); ++it) kept.push_back(std::move(*it));
            _queue = std::move(kept);
        }
    }
    // Clearing the current event lets the next wait go ahead without a failure.
    _current.reset();
    return true;
}

bool FakeDebuggee::exitCode(platform::DebugHandle process, uint32_t& code, uint32_t& systemError) {
    calls.push_back("exitCode");
    if (failing("exitCode", systemError)) return false;
    Live* live = liveByHandle(process);
    // Error 6 is returned for a handle no process owns, or for one already closed.
    if (!live || !_openHandles.count(process)) {
        systemError = 6;
        return false;
    }
    // A real exit code is reported only after an exit event was delivered or terminate succeeded;
    // before that the result is kStillActive.
    code = (live->exited || live->terminated) ? live->exitCode : kStillActive;
    return true;
}

bool FakeDebuggee::terminate(platform::DebugHandle process, uint32_t exitCode, uint32_t& systemError) {
    calls.push_back("terminate " + std::to_string(exitCode));
    if (failing("terminate", systemError)) return false;
    Live* live = liveByHandle(process);
    if (!live || !_openHandles.count(process)) {
        systemError = 6;
        return false;
    }
    // A process that already ended cannot be terminated again, so this returns error 5.
    if (live->exited || live->terminated) {
        systemError = 5;
        return false;
    }
    // The process ends by itself a moment before the call, which then finds
    // it ended, as the system's does.
    const std::optional<uint32_t> endedByItself = std::exchange(processEndsBeforeTerminate, std::nullopt);
    live->terminated = true;
    live->exitCode = endedByItself.value_or(exitCode);
    // The rest of its script is gone; its exit event comes next.
    std::deque<Queued> kept;
    // All steps the process still had queued are discarded, and other processes' steps keep their
    // order.
    for (Queued& q : _queue)
        if (q.processId != live->processId) kept.push_back(std::move(q));
    Step exit;
    exit.event = eventOf(platform::DebugEvent::kProcessExit, live->processId, 0);
    exit.event.exitCode = live->exitCode;
    exit.label = "exit after terminate";
    // The exit comes from the thread of the process's last event.
    for (const Queued& q : _queue)
        if (q.processId == live->processId && exit.event.threadId == 0) exit.event.threadId = q.step.event.threadId;
    if (_current && _current->processId == live->processId) exit.event.threadId = _current->step.event.threadId;
    // The exit goes to the front, so the next wait delivers it before any other process's event.
    kept.push_front(Queued{std::move(exit), live->processId});
    _queue = std::move(kept);
    // Even when the process ended by itself, the state and the queued exit stay as set; only the
    // result reports error 5.
    if (endedByItself) {
        systemError = 5;
        return false;
    }
    return true;
}

bool FakeDebuggee::closeHandle(platform::DebugHandle handle, uint32_t& systemError) {
    calls.push_back("close " + std::to_string(handle));
    if (failing("close", systemError)) return false;
    // Closing a handle that is not open, including a second close of the same handle, is recorded
    // as a failure and returns error 6.
    if (!_openHandles.erase(handle)) {
        failures.push_back("close of handle " + std::to_string(handle) + " that is not open");
        systemError = 6;
        return false;
    }
    return true;
}

bool FakeDebuggee::filePath(platform::DebugHandle file, std::string& path, uint32_t& systemError) {
    calls.push_back("filePath " + std::to_string(file));
    if (failing("filePath", systemError)) return false;
    auto found = _files.find(file);
    // Only handles from fileHandle that are still open have a path.
    if (found == _files.end() || !_openHandles.count(file)) {
        systemError = 6;
        return false;
    }
    path = found->second;
    return true;
}

namespace {
// Forwards to the debuggee's memory without owning it, so the FakeDebuggee must outlive what
// processMemory returns.
class ForwardedMemory : public platform::ProcessMemory {
public:
    explicit ForwardedMemory(FakeProcessMemory& memory) : _memory(memory) {}
    bool read(uint32_t address, void* buffer, uint32_t length, uint32_t& systemError) override {
        return _memory.read(address, buffer, length, systemError);
    }
    bool write(uint32_t address, const void* data, uint32_t length, uint32_t& systemError) override {
        return _memory.write(address, data, length, systemError);
    }

private:
    FakeProcessMemory& _memory;
};
}  // namespace

std::unique_ptr<platform::ProcessMemory> FakeDebuggee::processMemory(platform::DebugHandle) {
    // The handle is ignored, so every process reads and writes the same fake memory.
    return std::make_unique<ForwardedMemory>(memory);
}

}  // namespace testsupport
