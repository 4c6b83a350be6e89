// The trace monitor: the debugger of the trace generator and the one object
// through which a host traces a program.  It starts the program as a
// debuggee, runs the debug-event loop on the caller's thread until the
// loader has finished (loadProgram) and again until the process has ended
// (runProgram), and reports progress and failures through the host's
// event handler.  Between the two calls the process stays stopped in its
// last event; the host then switches tracing of the loaded units on and off
// through loadedProgram().
//
// Every failure inside loadProgram and runProgram is caught there and
// reported; nothing escapes to the host.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "kxclock.hpp"
#include "platform/debug_port.hpp"
#include "tgdbgevt.hpp"
#include "tgevthdl.hpp"
#include "tgflushpipe.hpp"
#include "tgldprog.hpp"
#include "tgmoncmd.hpp"
#include "tgtables.hpp"
#include "tgtrcbuf.hpp"
#include "tgtrcgen.hpp"

class CUL_Environment;
class tgTraceOptions;

class tgTraceMonitor : private tgDebugEventTarget {
public:
    using TExceptionCommandId = uint32_t;
    static constexpr uint32_t kContinue = tgExceptionEvent::kContinue;
    static constexpr uint32_t kExceptionNotHandled = tgExceptionEvent::kExceptionNotHandled;

    // The handler must outlive the monitor.  The monitor talks to debuggees
    // through the platform's debug port (tests put a scripted one in place
    // before they construct the monitor).
    explicit tgTraceMonitor(const tgTraceMonitorEventHandler& theTraceMonitorEventHandler);
    ~tgTraceMonitor() override;
    tgTraceMonitor(const tgTraceMonitor&) = delete;
    tgTraceMonitor& operator=(const tgTraceMonitor&) = delete;

    // Joins the arguments and starts the program (below).
    bool loadProgram(const std::string& theProgramName, uint32_t theNumberOfArguments, const char* const* theArguments,
                     const CUL_Environment* theEnvironment = nullptr);
    // Starts the program with this argument text and runs it to the end of
    // loading; true when the process was created.  The environment is not
    // used: the process inherits the monitor's.
    bool loadProgram(const std::string& theProgramName, const std::string& theArguments,
                     const CUL_Environment* theEnvironment = nullptr);
    // Runs the loaded program to its end while writing the trace file (an
    // empty name: defaultTraceFileName).
    void runProgram(const tgTraceOptions& theOptions, const std::string& theTraceFileName,
                    const std::string& theComment);
    // Ends the traced process when it is still alive (the monitor does not
    // wait for its exit event).  It may be called from another thread while
    // runProgram runs (a time limit, a console's Ctrl-C): it only reads the
    // process handle, which stays the same from loadProgram to the next
    // loadProgram or the monitor's end.
    void terminateProgram();

    // The console of the programs that loadProgram starts: a new one (the
    // default), or the host's, whose standard input, output and error the
    // program then shares.
    void setDebuggeeConsole(platform::DebuggeeConsole theConsole) { _debuggeeConsole = theConsole; }
    platform::DebuggeeConsole debuggeeConsole() const { return _debuggeeConsole; }
    // The exit code of the traced process from its exit event (the code of
    // the exception that ended it, for an unhandled one); none before the
    // event arrived, and none again once the next loadProgram starts.
    std::optional<uint32_t> programExitCode() const { return _programExitCode; }
    // The calls of the last run that the depth limits kept out of its trace,
    // as the hooks counted them; none when they did not count them, or
    // before a run ended.
    std::optional<uint64_t> callsPastTheDepthLimit() const { return _callsPastTheDepthLimit; }

    // The program's drive, directory and name with the extension ".trc".
    static std::string defaultTraceFileName(const std::string& theProgramName);
    // The warning at the end of a trace whose thread limit left threads of
    // the program untraced, in any of its forms (a host may add to it).
    static bool isWarningOfUntracedThreads(uint32_t theMessageId);
    // Each argument by the Windows quoting rules, one blank between them.
    static std::string joinArguments(uint32_t theNumberOfArguments, const char* const* theArguments);

    tgLoadedProgram& loadedProgram() { return _loadedProgram; }
    tgMonitorCommandHandler& monitorCommandHandler() { return _pipeline.commandHandler; }
    tgSharedTraceBuffer& sharedTraceBuffer() { return _pipeline.sharedTraceBuffer; }
    tgTraceEventHandler& traceEventHandler() { return _pipeline.traceEventHandler; }
    tgTraceFileGenerator& traceFileGenerator() { return _pipeline.traceFileGenerator; }
    tgTraceUnitTables& traceUnitTables() { return _traceUnitTables; }
    const tgTraceMonitorEventHandler& traceMonitorEventHandler() const override { return _traceMonitorEventHandler; }

    std::string fullyQualifiedProgramName() const override { return _fullyQualifiedProgramName; }
    std::string programDriveAndDirectory() const override;
    // The traced process: its id and handle.
    uint32_t processId() const { return _processId; }
    platform::DebugHandle processToken() const { return _processHandle; }
    bool programIsLoading() const override { return _programIsLoading; }
    bool programIsRunning() const { return _programIsRunning; }
    void signalProgramIsDoneLoading() override { _programIsLoading = false; }
    void threadStarted(uint32_t theThreadId) override;
    void threadEnded(uint32_t theThreadId) override;
    void setExceptionCommandId(TExceptionCommandId theCommandId) override;
    void testAndLogMonitorCall() override;
    void testAndLogMonitorReturn();
    void handleExitProcess() override;

private:
    // A failed flush, a failed continue and the like inside the clean-up
    // are logged; nothing leaves it.
    void cleanUpAfterKXException();
    // Called inside a handler: tells the host of the exception being handled
    // that ended loadProgram or runProgram.  A file failure names its
    // operation and the trace file (when theTraceFileName is given), an
    // exception of the class library its message theExceptionMessageId with
    // where it was raised, anything else is message theOtherMessageId.
    // Whatever the host's handler throws is dropped.
    void reportFailure(uint32_t theExceptionMessageId, uint32_t theOtherMessageId,
                       const std::string* theTraceFileName) noexcept;
    bool _loadProgram(const std::string& theProgramName, const std::string& theArguments);
    void _runProgram(const tgTraceOptions& theOptions, const std::string& theTraceFileName,
                     const std::string& theComment);
    void initializeForNewTrace();
    bool createProcess(const std::string& theArguments);
    void closeProcessHandle();
    void waitForDebugEvent();
    void prepareAndDispatchDebugEvent();
    void continueAndWaitForDebugEvent();
    void processDebugEventsWhile(const bool& theFlag);
    // The time the current debug event reached the monitor.
    TTickCount timeAtEntryToMonitor() const;
    void allowProcessToComplete();
    // Continues the event that a process is stopped in, if any (its failure
    // is logged).
    void continuePendingEvent();
    void dumpState(const std::string& theTitle) const;
    // At the end of a trace: a warning when the thread limit left threads
    // of the program untraced, or may have.
    void warnOfUntracedThreads() const;

    // tgDebugEventTarget
    platform::DebugPort& debugPort() const override { return _debugPort; }
    platform::ProcessMemory& processMemory() const override;
    void addOrMarkModuleAsLoaded(const tgModuleLoadEventBase& theEvent) override;
    void markModuleAsUnloaded(const tgModuleUnloadEvent& theEvent) override;
    bool hookErrorDataText(tgAddress theAddress, std::string& theInsert) const override;
    bool containsMonitorCommand() const override;
    bool dispatchMonitorCommand() override;

    // The memory of whichever process is traced now.
    class CurrentProcessMemory : public platform::ProcessMemory {
    public:
        bool read(uint32_t address, void* buffer, uint32_t length, uint32_t& systemError) override;
        bool write(uint32_t address, const void* data, uint32_t length, uint32_t& systemError) override;
        std::unique_ptr<platform::ProcessMemory> memory;
    };
    // Image-file handles of load events are closed through the debug port.
    class PortHandleCloser : public tgModuleHandleCloser {
    public:
        explicit PortHandleCloser(platform::DebugPort& thePort) : _port(thePort) {}
        bool close(TModuleHandle theHandle, uint32_t& theSystemError) const override;

    private:
        platform::DebugPort& _port;
    };

    const tgTraceMonitorEventHandler& _traceMonitorEventHandler;
    platform::DebugPort& _debugPort;
    mutable CurrentProcessMemory _processMemory;
    PortHandleCloser _handleCloser;
    tgDebugEventHandler _debugEventHandler;
    bool _exceptionEventWasReceived = false;
    std::string _fullyQualifiedProgramName;
    tgTraceUnitTables _traceUnitTables;
    tgLoadedProgram _loadedProgram;
    bool _monitorCallEventIsPending = false;
    bool _programIsLoading = false;
    bool _programIsRunning = false;
    // loadProgram created a process that runProgram has not traced yet.
    bool _programIsLoaded = false;
    // The threads of the traced process, and whether the run's block (whose
    // thread numbers the trace holds) is in place.
    tgDebuggeeThreads _threads;
    bool _runBlockIsInPlace = false;
    tgFlushPipeline _pipeline;
    TSystemTickCount _timestampAtEntryToMonitor{};
    uint32_t _continueStatus = kContinue;
    platform::DebugEvent _debugEvent;
    platform::DebugHandle _processHandle = 0;
    uint32_t _processId = 0;
    platform::DebuggeeConsole _debuggeeConsole = platform::DebuggeeConsole::kNew;
    std::optional<uint32_t> _programExitCode;
    std::optional<uint64_t> _callsPastTheDepthLimit;
    // An event was received and not continued yet.
    bool _eventIsPending = false;
};
