// A scripted debuggee behind the debug port: each process that the
// debugger creates takes the next script, and its steps come out of
// waitForEvent in order.  A step is a debug event with actions that run
// before it is received (the process "running": records and commands
// written into the shared trace block, bytes of its memory changed), the
// continue status the debugger is expected to answer with, and branches on
// the status it did answer with.  Mismatches are collected in failures;
// every call is logged.  An exhausted script makes the wait fail (error
// 121), never block.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/debug_port.hpp"
#include "testsupport/fake_process_memory.hpp"
#include "testsupport/foundation_doubles.hpp"
#include "testsupport/platform_doubles.hpp"

namespace testsupport {

class FakeDebuggee;

// The shared trace block as the traced process sees it: opened by its name
// through platform::namedSharedMemory() (the heap double in tests).
class FakeDebuggeeBlock {
public:
    explicit FakeDebuggeeBlock(FakeDebuggee& debuggee) : _debuggee(debuggee) {}
    // The block's bytes; null when there is no block.
    uint8_t* bytes() const;
    size_t size() const;
    uint32_t word(uint32_t offset) const;
    void setWord(uint32_t offset, uint32_t value);
    // Appends one record at the header's next position: the id, the
    // parameters and, when the block says so, one timestamp from the clock.
    void appendRecord(uint32_t eventId, const std::vector<uint32_t>& parameters);
    // Writes a command into the slot.
    void postCommand(uint32_t commandId, uint32_t p1 = 0, uint32_t p2 = 0, uint32_t p3 = 0);

private:
    FakeDebuggee& _debuggee;
};

class FakeDebuggee : public platform::DebugPort {
public:
    static constexpr uint32_t kContinue = 0x00010002;
    static constexpr uint32_t kNotHandled = 0x80010001;
    static constexpr uint32_t kNoMoreEvents = 121;  // the wait's error once the script is done

    using Action = std::function<void(FakeDebuggee&)>;

    struct Step {
        platform::DebugEvent event;
        std::string label;
        std::vector<Action> actions;
        std::optional<uint32_t> expectedStatus;
        std::map<uint32_t, std::string> branches;  // continue status -> label of the next step
        // Changes the event right before it is received (addresses known
        // only once the process has loaded).
        std::function<void(platform::DebugEvent&)> adjust;

        Step& then(Action action) {
            actions.push_back(std::move(action));
            return *this;
        }
        Step& expect(uint32_t status) {
            expectedStatus = status;
            return *this;
        }
        Step& onStatus(uint32_t status, std::string nextLabel) {
            branches[status] = std::move(nextLabel);
            return *this;
        }
        Step& adjusted(std::function<void(platform::DebugEvent&)> change) {
            adjust = std::move(change);
            return *this;
        }
        Step& named(std::string name) {
            label = std::move(name);
            return *this;
        }
    };

    // The script of one process.  Events get the process's id and, unless
    // given, its main thread's id.
    class Script {
    public:
        Script(uint32_t processId, uint32_t threadId) : processId(processId), threadId(threadId) {}

        Step& processCreate(uint64_t base, platform::DebugHandle file = 0);
        Step& moduleLoad(uint64_t base, platform::DebugHandle file);
        Step& moduleUnload(uint64_t base);
        Step& threadCreate(uint32_t thread);
        Step& threadExit(uint32_t thread, uint32_t exitCode = 0);
        Step& exception(uint32_t code, uint64_t address, bool firstChance, std::vector<uint64_t> parameters = {});
        Step& breakpoint(uint64_t address, bool firstChance = true) {
            return exception(0x80000003u, address, firstChance);
        }
        Step& processExit(uint32_t exitCode);
        Step& outputDebugString();
        Step& systemError(uint32_t error);
        Step& event(const platform::DebugEvent& event);

        uint32_t processId, threadId;
        std::deque<Step> steps;
    };

    FakeDebuggee() = default;

    // Adds the script of the next process that createProcess starts.
    Script& nextProcess(uint32_t processId = 100, uint32_t threadId = 200);
    // A file handle that the debuggee's file path resolves.
    platform::DebugHandle fileHandle(const std::string& path);

    // Makes the nth call (1-based) of that name fail with the error; every
    // call from then on when nth is 0.  Names: create, wait, continue,
    // exitCode, terminate, close, filePath.
    void failCall(const std::string& name, uint32_t error, uint32_t nth = 0);

    // platform::DebugPort
    bool createProcess(const std::string& applicationName, const std::string& commandLine,
                       platform::DebuggeeConsole console, platform::DebuggeeProcess& process,
                       uint32_t& systemError) override;
    bool waitForEvent(platform::DebugEvent& event, uint32_t milliseconds, uint32_t& systemError) override;
    bool continueEvent(uint32_t processId, uint32_t threadId, uint32_t continueStatus, uint32_t& systemError) override;
    bool exitCode(platform::DebugHandle process, uint32_t& code, uint32_t& systemError) override;
    bool terminate(platform::DebugHandle process, uint32_t exitCode, uint32_t& systemError) override;
    bool closeHandle(platform::DebugHandle handle, uint32_t& systemError) override;
    bool filePath(platform::DebugHandle file, std::string& path, uint32_t& systemError) override;
    std::unique_ptr<platform::ProcessMemory> processMemory(platform::DebugHandle process) override;

    // Handles given out and not closed yet.
    const std::set<platform::DebugHandle>& openHandles() const { return _openHandles; }
    FakeDebuggeeBlock block() { return FakeDebuggeeBlock(*this); }
    // The continue statuses answered, one per received event, in order.
    const std::vector<uint32_t>& continueStatuses() const { return _continueStatuses; }
    bool scriptDone() const { return _queue.empty(); }

    FakeProcessMemory memory;
    FakeClock clock;                    // the debugger's performance counter
    int64_t ticksPerWait = 1000;        // the clock advances by this much per received event
    std::vector<std::string> calls;     // "create <command line>", "wait", "continue 100 200 0x00010002", ...
    std::vector<std::string> failures;  // what the debugger did that the script did not expect
    std::string lastApplicationName, lastCommandLine;
    std::optional<platform::DebuggeeConsole> lastConsole;
    // Set: the next terminate finds the process ended by itself with this
    // exit code a moment before (its exit event follows) and fails with
    // error 5, as the system's call does.
    std::optional<uint32_t> processEndsBeforeTerminate;

private:
    struct Live {
        uint32_t processId;
        platform::DebugHandle processHandle;
        bool exited = false;
        bool terminated = false;
        uint32_t exitCode = 0;
    };
    struct Queued {
        Step step;
        uint32_t processId;
    };
    bool failing(const std::string& name, uint32_t& systemError);
    Live* liveByHandle(platform::DebugHandle handle);

    std::deque<Script> _scripts;
    std::deque<Queued> _queue;
    std::optional<Queued> _current;  // received and not yet continued
    std::vector<Live> _processes;
    std::map<platform::DebugHandle, std::string> _files;
    std::set<platform::DebugHandle> _openHandles;
    std::map<std::string, std::pair<uint32_t, uint32_t>> _failures;  // name -> (nth, error)
    std::map<std::string, uint32_t> _callCounts;
    std::vector<uint32_t> _continueStatuses;
    platform::DebugHandle _nextHandle = 0x1000;
};

using ScopedDebugPort = ScopedService<platform::DebugPort, &platform::setDebugPort>;

}  // namespace testsupport
