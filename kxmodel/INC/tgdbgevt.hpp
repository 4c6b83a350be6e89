// Debug events as the trace monitor sees them: typed views of one event of
// the debug port, the dispatch of each kind to the loaded program, the
// monitor command handler and the monitor, the decision whether an
// exception is the monitor's own or the program's, the file of a loaded
// DLL, the threads that the events report, and the logging wrappers around
// waiting for and continuing events.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/debug_port.hpp"
#include "tgaddr.hpp"
#include "tgmodevt.hpp"

class kxTableFormat;
class tgTraceMonitorEventHandler;

// ---------------------------------------------------------------------------
// Views of one debug event.  A view refers to the event (it does not copy
// it); only the dispatcher and the logging factory build views, always of
// the matching code.
// ---------------------------------------------------------------------------

class tgDebugEvent {
public:
    // The codes of the platform's debug events.
    enum TDebugEventId : uint32_t {
        kException = platform::DebugEvent::kException,
        kThreadCreate = platform::DebugEvent::kThreadCreate,
        kProcessCreate = platform::DebugEvent::kProcessCreate,
        kThreadExit = platform::DebugEvent::kThreadExit,
        kProcessExit = platform::DebugEvent::kProcessExit,
        kModuleLoad = platform::DebugEvent::kModuleLoad,
        kModuleUnload = platform::DebugEvent::kModuleUnload,
        kOutputDebugString = platform::DebugEvent::kOutputDebugString,
        kError = platform::DebugEvent::kError
    };

    tgDebugEvent(const platform::DebugEvent& theDebugEvent, platform::DebugHandle theProcessHandle = 0)
        : _debugEvent(theDebugEvent), _processHandle(theProcessHandle) {}
    tgDebugEvent(const tgDebugEvent&) = default;
    virtual ~tgDebugEvent();

    // The low byte of the event code.
    uint32_t eventId() const { return _debugEvent.code & 0xFFu; }
    std::string eventIdAsString() const;
    uint32_t processId() const { return _debugEvent.processId; }
    uint32_t threadId() const { return _debugEvent.threadId; }
    const platform::DebugEvent& debugEvent() const { return _debugEvent; }
    platform::DebugHandle processHandle() const { return _processHandle; }

    virtual void dump() const;
    virtual void dumpAsTableRow() const;

    // The DLL legend and the column headings (with KX_DUMP_DEBUG_EVENTS on).
    static void dumpTableHeading();
    static const kxTableFormat& debugEventTableFormat();

    // A view of the right kind on the heap (for logging); the caller deletes it.
    static tgDebugEvent* new_tgDebugEvent(const platform::DebugEvent& theDebugEvent);

    // An address of the 32-bit debuggee; a value that does not fit 32 bits is
    // refused (parameter assertion).
    static tgAddress address32(uint64_t theAddress);

protected:
    // Writes the first three columns and returns for more.
    void startRow() const;
    static void writeRow();
    static void setColumn(const std::string& theText);

    const platform::DebugEvent& _debugEvent;
    platform::DebugHandle _processHandle;
};

// Module load and process create: the name of the image and where it lies.
// The name is the file behind the event's handle, or, when the handle names
// none, the module's export name searched along the DLL search order.
// The event's file handle goes with it to the loaded module, which closes it.
class tgModuleLoadEvent : public tgDebugEvent, public tgModuleLoadEventBase {
public:
    // A module load; the name is looked for starting in theProgramDirectory
    // (empty: the search starts at ".").
    tgModuleLoadEvent(const tgDebugEvent& theDebugEvent, platform::DebugPort& thePort,
                      const std::string& theProgramDirectory);
    ~tgModuleLoadEvent() override;

    void dumpAsTableRow() const override;

protected:
    // Process create: the name is given.
    tgModuleLoadEvent(const tgDebugEvent& theDebugEvent, const std::string& theModuleName);
};

class tgProcessCreateEvent : public tgModuleLoadEvent {
public:
    tgProcessCreateEvent(const tgDebugEvent& theDebugEvent, const std::string& theModuleName);
    ~tgProcessCreateEvent() override;
};

// Module unload: the base address that the module's load event reported.
class tgModuleUnloadDebugEvent : public tgDebugEvent, public tgModuleUnloadEvent {
public:
    explicit tgModuleUnloadDebugEvent(const tgDebugEvent& theDebugEvent);
    ~tgModuleUnloadDebugEvent() override;
    void dumpAsTableRow() const override;
};

class tgExceptionEvent : public tgDebugEvent {
public:
    enum TExceptionCommandId : uint32_t { kContinue = 0x00010002, kExceptionNotHandled = 0x80010001 };
    enum TExceptionChance : uint32_t { kLastChance = 0, kFirstChance = 1 };

    static constexpr uint32_t kBreakpoint = 0x80000003;
    static constexpr uint32_t kAccessViolation = 0xC0000005;
    // Records of the chain read beyond the first one.
    static constexpr uint32_t kMaximumChainedRecords = 8;

    explicit tgExceptionEvent(const tgDebugEvent& theDebugEvent);
    ~tgExceptionEvent() override;

    uint32_t exceptionCode() const { return _debugEvent.exception.code; }
    std::string exceptionCodeAsString() const;
    tgAddress exceptionAddress() const { return address32(_debugEvent.exception.address); }
    uint32_t exceptionChance() const { return _debugEvent.firstChance & 0xFFu; }
    std::string exceptionChanceAsString() const;

    // The record chain: the event's record, then at most eight more read
    // from the debuggee through theMemory (null: the first one only); the
    // walk stops at a null link, a failed read or a link seen before.
    std::vector<platform::DebugExceptionRecord> exceptionRecords(platform::ProcessMemory* theMemory) const;

    void dump() const override;
    // The dump with the records after the first read through theMemory.
    void dump(platform::ProcessMemory* theMemory) const;
    void dumpAsTableRow() const override;
};

class tgErrorDebugEvent : public tgDebugEvent {
public:
    explicit tgErrorDebugEvent(const tgDebugEvent& theDebugEvent);
    ~tgErrorDebugEvent() override;
    uint32_t errorCode() const { return _debugEvent.error; }
    void dumpAsTableRow() const override;
};

class tgOutputDebugStringEvent : public tgDebugEvent {
public:
    explicit tgOutputDebugStringEvent(const tgDebugEvent& theDebugEvent);
    ~tgOutputDebugStringEvent() override;
    std::string debugString() const { return "Reading of debug string is not yet implemented."; }
    void dumpAsTableRow() const override;
};

class tgProcessExitEvent : public tgDebugEvent {
public:
    explicit tgProcessExitEvent(const tgDebugEvent& theDebugEvent);
    ~tgProcessExitEvent() override;
};

class tgThreadCreateEvent : public tgDebugEvent {
public:
    explicit tgThreadCreateEvent(const tgDebugEvent& theDebugEvent);
    ~tgThreadCreateEvent() override;
};

class tgThreadExitEvent : public tgDebugEvent {
public:
    explicit tgThreadExitEvent(const tgDebugEvent& theDebugEvent);
    ~tgThreadExitEvent() override;
};

// One continue as logged.
class tgDebugCommand {
public:
    tgDebugCommand(uint32_t theProcessId, uint32_t theThreadId, uint32_t theContinueStatus)
        : _processId(theProcessId), _threadId(theThreadId), _continueStatus(theContinueStatus) {}
    std::string commandIdAsString() const;
    void dumpAsTableRow() const;

private:
    uint32_t _processId;
    uint32_t _threadId;
    uint32_t _continueStatus;
};

// ---------------------------------------------------------------------------
// The threads of the traced process as its debug events report them: the
// main thread with the process's creation, every other one with its own
// creation, and their exits.  A thread is one life: an id that the system
// gives again after the thread's exit is another thread.
// ---------------------------------------------------------------------------

class tgDebuggeeThreads {
public:
    // How many threads of the program went untraced: at least, and at most.
    struct Untraced {
        uint32_t atLeast = 0;
        uint32_t upTo = 0;
    };

    void clear();
    void threadStarted(uint32_t theThreadId);
    // A thread that ended before every thread number of the trace was taken
    // cannot have been refused one.
    void threadEnded(uint32_t theThreadId, bool everyThreadNumberWasTaken);
    // Once every thread number of the trace is taken: the threads that may
    // have been refused one are those running now or ended after the last
    // number was taken, except those whose id has a number (theNumberedIds:
    // hooks look a thread up by its id, so a thread with the id of a
    // numbered one is traced under that number).  theRefusedByTheHooks of
    // them, as hooks that count them report it, at least were; exactly as
    // many (no more than those) when theHooksCountExactly: the others ran no
    // hooked code.
    Untraced untraced(const std::set<uint32_t>& theNumberedIds, uint32_t theRefusedByTheHooks,
                      bool theHooksCountExactly) const;

private:
    std::set<uint32_t> _running;
    // Threads ended after the last number was taken, by id.
    std::map<uint32_t, uint32_t> _endedAfterTheLastNumber;
};

// ---------------------------------------------------------------------------
// What the handling of an event asks of the monitor and its parts.
// ---------------------------------------------------------------------------

class tgDebugEventTarget {
public:
    virtual ~tgDebugEventTarget() = default;

    virtual std::string fullyQualifiedProgramName() const = 0;
    virtual std::string programDriveAndDirectory() const = 0;
    virtual const tgTraceMonitorEventHandler& traceMonitorEventHandler() const = 0;
    virtual platform::DebugPort& debugPort() const = 0;
    // The memory of the traced process.
    virtual platform::ProcessMemory& processMemory() const = 0;

    virtual bool programIsLoading() const = 0;
    virtual void signalProgramIsDoneLoading() = 0;
    // A thread of the traced process began (the main thread with the
    // process) or ended.
    virtual void threadStarted(uint32_t theThreadId) = 0;
    virtual void threadEnded(uint32_t theThreadId) = 0;
    virtual void setExceptionCommandId(uint32_t theCommandId) = 0;
    virtual void testAndLogMonitorCall() = 0;
    virtual void handleExitProcess() = 0;

    // The loaded program.
    virtual void addOrMarkModuleAsLoaded(const tgModuleLoadEventBase& theEvent) = 0;
    virtual void markModuleAsUnloaded(const tgModuleUnloadEvent& theEvent) = 0;
    // The hooks' error report of the module holding the address: true when
    // there is one, with the text of warning 24131's insert.
    virtual bool hookErrorDataText(tgAddress theAddress, std::string& theInsert) const = 0;

    // The shared buffer's command slot and the command handler.
    virtual bool containsMonitorCommand() const = 0;
    virtual bool dispatchMonitorCommand() = 0;
};

class tgDebugEventHandler {
public:
    explicit tgDebugEventHandler(tgDebugEventTarget& theTarget) : _target(theTarget) {}

    void initializeForNewTrace() {}
    // Handles one event; false for the codes without a handler.
    bool dispatchHandlerEvent(const tgDebugEvent& theEvent) const;
    static bool exceptionIsInteresting(uint32_t theExceptionCode);

    bool handleExceptionEvent(const tgExceptionEvent& theEvent) const;
    // True when the exception is the monitor's own (a command, the hooks'
    // error report or the loader's breakpoint).
    bool handleExceptionEventOnWindows(const tgExceptionEvent& theEvent) const;

private:
    tgDebugEventTarget& _target;
};

// The name of the module behind a load event's file handle: the file's
// path when the handle gives one, else the module's own name searched in
// the program's directory, ".", and the system's search order (unqualified
// when it is nowhere).
std::string computeModuleName(platform::DebugPort& thePort, platform::DebugHandle theFileHandle,
                              const std::string& theProgramDirectory);
std::string fullyQualifiedModuleName(const std::string& theModuleName, const std::string& theProgramDirectory);

// The logging wrappers (a table row per event and per continue with
// KX_DUMP_DEBUG_EVENTS on).  The monitor waits and continues only through
// these two.
bool KX_WaitForDebugEvent(platform::DebugPort& thePort, platform::DebugEvent& theEvent, uint32_t theMilliseconds,
                          uint32_t& theSystemError);
bool KX_ContinueDebugEvent(platform::DebugPort& thePort, uint32_t theProcessId, uint32_t theThreadId,
                           uint32_t theContinueStatus, uint32_t& theSystemError);
