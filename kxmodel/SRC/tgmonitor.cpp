#include "tgmonitor.hpp"

#include <set>

#include "kxbinstrm.hpp"
#include "kxdebug.hpp"
#include "kxfilenm.hpp"
#include "kxintmath.hpp"
#include "kxmessage.hpp"
#include "platform/exception.hpp"
#include "tgdebug.hpp"
#include "tgexcept.hpp"
#include "tghandler.hpp"
#include "tgoptions.hpp"
#include "tgshmem.hpp"
#include "tgtrcevt.hpp"

// ---------------------------------------------------------------------------
// Parts
// ---------------------------------------------------------------------------

bool tgTraceMonitor::CurrentProcessMemory::read(uint32_t address, void* buffer, uint32_t length,
                                                uint32_t& systemError) {
    if (!memory) {
        systemError = 6;  // no process: an invalid handle
        return false;
    }
    return memory->read(address, buffer, length, systemError);
}

bool tgTraceMonitor::CurrentProcessMemory::write(uint32_t address, const void* data, uint32_t length,
                                                 uint32_t& systemError) {
    if (!memory) {
        systemError = 6;
        return false;
    }
    return memory->write(address, data, length, systemError);
}

bool tgTraceMonitor::PortHandleCloser::close(TModuleHandle theHandle, uint32_t& theSystemError) const {
    return _port.closeHandle(reinterpret_cast<platform::DebugHandle>(theHandle), theSystemError);
}

tgTraceMonitor::tgTraceMonitor(const tgTraceMonitorEventHandler& theTraceMonitorEventHandler)
    : _traceMonitorEventHandler(theTraceMonitorEventHandler),
      _debugPort(platform::debugPort()),
      _handleCloser(_debugPort),
      _debugEventHandler(*this),
      _loadedProgram(theTraceMonitorEventHandler, _traceUnitTables, _processMemory, &_handleCloser),
      _pipeline(theTraceMonitorEventHandler, _traceUnitTables, _loadedProgram, [this] { terminateProgram(); }) {}

tgTraceMonitor::~tgTraceMonitor() {
    // The module handles go before the process handle.
    try {
        _loadedProgram.initializeForNewTrace();
    } catch (...) {}
    closeProcessHandle();
}

platform::ProcessMemory& tgTraceMonitor::processMemory() const { return _processMemory; }

std::string tgTraceMonitor::programDriveAndDirectory() const {
    return kxFileName(_fullyQualifiedProgramName).driveAndDirectory();
}

void tgTraceMonitor::setExceptionCommandId(TExceptionCommandId theCommandId) {
    _continueStatus = theCommandId;
    _exceptionEventWasReceived = true;
}

void tgTraceMonitor::addOrMarkModuleAsLoaded(const tgModuleLoadEventBase& theEvent) {
    _loadedProgram.addOrMarkModuleAsLoaded(theEvent);
}

void tgTraceMonitor::markModuleAsUnloaded(const tgModuleUnloadEvent& theEvent) {
    _loadedProgram.markModuleAsUnloaded(theEvent);
}

bool tgTraceMonitor::hookErrorDataText(tgAddress theAddress, std::string& theInsert) const {
    return _pipeline.commandHandler.hookErrorDataText(theAddress, theInsert);
}

bool tgTraceMonitor::containsMonitorCommand() const { return _pipeline.sharedTraceBuffer.containsMonitorCommand(); }

bool tgTraceMonitor::dispatchMonitorCommand() {
    // The program waits while the command runs (a flush writes the whole
    // area meanwhile): the stop is bracketed as every other, its call added
    // before the flush translates the area and its return, into the emptied
    // area, before the program goes on.  The hooks wait at their command
    // with no record half written, so both go in at once, in time order.
    // Hooks that bracket the stop themselves (from their own timestamps,
    // the way through the debugger included) get no second pair.
    if (!_pipeline.sharedTraceBuffer.hooksBracketTheirStops()) {
        _pipeline.sharedTraceBuffer.hooksWaitAtTheirCommand(true);
        testAndLogMonitorCall();
    }
    return _pipeline.commandHandler.dispatchMonitorCommand();
}

// ---------------------------------------------------------------------------
// Names and arguments
// ---------------------------------------------------------------------------

std::string tgTraceMonitor::defaultTraceFileName(const std::string& theProgramName) {
    return kxFileName(theProgramName).driveDirectoryAndName() + ".trc";
}

std::string tgTraceMonitor::joinArguments(uint32_t theNumberOfArguments, const char* const* theArguments) {
    std::string text;
    for (uint32_t i = 0; i < theNumberOfArguments; ++i) {
        if (i != 0) text += ' ';
        text += platform::quotedArgument(theArguments && theArguments[i] ? theArguments[i] : "");
    }
    return text;
}

// ---------------------------------------------------------------------------
// Loading
// ---------------------------------------------------------------------------

bool tgTraceMonitor::loadProgram(const std::string& theProgramName, uint32_t theNumberOfArguments,
                                 const char* const* theArguments, const CUL_Environment* theEnvironment) {
    return loadProgram(theProgramName, joinArguments(theNumberOfArguments, theArguments), theEnvironment);
}

bool tgTraceMonitor::loadProgram(const std::string& theProgramName, const std::string& theArguments,
                                 const CUL_Environment*) {
    try {
        _programIsLoaded = _loadProgram(theProgramName, theArguments);
        return _programIsLoaded;
    } catch (...) {
        reportFailure(kMessageLoadingFailed, kMessageLoadingFailedUnexpectedly, nullptr);
    }
    cleanUpAfterKXException();
    _programIsLoaded = false;
    return false;
}

void tgTraceMonitor::reportFailure(uint32_t theExceptionMessageId, uint32_t theOtherMessageId,
                                   const std::string* theTraceFileName) noexcept {
    try {
        try {
            throw;
        } catch (const tgSharedMemoryInUse& exception) {
            // Its text is the name of the block that another trace holds.
            _traceMonitorEventHandler.handleErrorCondition(
                tgErrorConditionEvent(kxMessage(kMessageTraceBufferInUse, exception.text(0))));
        } catch (const kxFileStreamException& exception) {
            if (!theTraceFileName) {
                tgException::handleException(theExceptionMessageId, exception, _traceMonitorEventHandler);
                return;
            }
            uint32_t id = kMessageTraceFileNotAccessed;
            if (exception.fileOperation() == kxFileStreamException::kOpen) id = kMessageTraceFileNotOpened;
            if (exception.fileOperation() == kxFileStreamException::kWrite) id = kMessageTraceFileNotWritten;
            if (exception.fileOperation() == kxFileStreamException::kClose) id = kMessageTraceFileNotClosed;
            const char* text = exception.textCount() > 0 ? exception.text(0) : "";
            _traceMonitorEventHandler.handleErrorCondition(
                tgErrorConditionEvent(kxMessageWithSystemMessage(id, text ? text : "", *theTraceFileName)));
        } catch (const IException& exception) {
            tgException::handleException(theExceptionMessageId, exception, _traceMonitorEventHandler);
        } catch (...) {
            _traceMonitorEventHandler.handleErrorCondition(tgErrorConditionEvent(kxMessage(theOtherMessageId)));
        }
    } catch (...) {}
}

bool tgTraceMonitor::_loadProgram(const std::string& theProgramName, const std::string& theArguments) {
    _fullyQualifiedProgramName = kxFileName(theProgramName).fullyQualifiedName();
    initializeForNewTrace();
    bool result = createProcess(theArguments);
    if (result) {
        waitForDebugEvent();
        prepareAndDispatchDebugEvent();
        processDebugEventsWhile(_programIsLoading);
        if (_programIsRunning && !_loadedProgram.isTraceable())
            _traceMonitorEventHandler.handleWarningCondition(
                tgWarningConditionEvent(kxMessage(kMessageProgramWithoutHooks, _fullyQualifiedProgramName)));
    }
    if (tgDebug::dumpDebugEvents())
        kxDebug::write("=======================> Program has completed loading <=======================\n");
    dumpState("After Loading Program");
    return result;
}

void tgTraceMonitor::dumpState(const std::string& theTitle) const {
    if (tgDebug::dumpTraceBuffer()) _pipeline.sharedTraceBuffer.dump(theTitle);
    if (tgDebug::dumpTraceUnitTables()) _traceUnitTables.dump(theTitle);
    if (tgDebug::dumpLoadedTraceUnitTables()) _loadedProgram.dump(theTitle);
}

void tgTraceMonitor::initializeForNewTrace() {
    // A process of the previous trace that is still stopped (terminated
    // while loaded) is let go first, so that its exit can arrive.
    continuePendingEvent();
    _debugEvent = platform::DebugEvent();
    _programExitCode.reset();
    _callsPastTheDepthLimit.reset();
    _exceptionEventWasReceived = false;
    _loadedProgram.initializeForNewTrace();
    _monitorCallEventIsPending = false;
    _pipeline.commandHandler.initializeForNewTrace();
    _programIsLoading = false;
    _programIsRunning = false;
    _programIsLoaded = false;
    _threads.clear();
    _runBlockIsInPlace = false;
    _pipeline.sharedTraceBuffer.allocate();
    _timestampAtEntryToMonitor = TSystemTickCount{};
    _pipeline.traceEventHandler.initializeForNewTrace();
    _pipeline.traceFileGenerator.initializeForNewTrace();
    _traceUnitTables.initializeForNewTrace();
    _continueStatus = kContinue;
    // The previous trace's process handle is closed now.
    closeProcessHandle();
}

void tgTraceMonitor::closeProcessHandle() {
    _processMemory.memory.reset();
    if (_processHandle != 0) {
        uint32_t error = 0;
        if (!_debugPort.closeHandle(_processHandle, error))
            kxDebug::handleUnexpectedResult("success", error, __PRETTY_FUNCTION__, __FILE__, __LINE__, true);
    }
    _processHandle = 0;
    _processId = 0;
}

bool tgTraceMonitor::createProcess(const std::string& theArguments) {
    _programIsLoading = true;
    _programIsRunning = true;
    // The name in quotes and as the application name, so that a name with
    // blanks cannot start another program.
    std::string commandLine = platform::quotedArgument(_fullyQualifiedProgramName);
    if (!theArguments.empty()) commandLine += " " + theArguments;
    platform::DebuggeeProcess process;
    uint32_t error = 0;
    if (!_debugPort.createProcess(_fullyQualifiedProgramName, commandLine, _debuggeeConsole, process, error)) {
        _programIsLoading = false;
        _programIsRunning = false;
        _traceMonitorEventHandler.handleErrorCondition(tgErrorConditionEvent(
            kxMessageWithSystemMessage(kMessageProgramNotStarted, kxMessageWithSystemMessage::systemMessageText(error),
                                       _fullyQualifiedProgramName)));
        return false;
    }
    _debugEvent.processId = process.processId;
    _debugEvent.threadId = process.threadId;
    _processId = process.processId;
    _processHandle = process.processHandle;
    _processMemory.memory = _debugPort.processMemory(process.processHandle);
    // The thread handle is not needed.
    if (process.threadHandle != 0 && !_debugPort.closeHandle(process.threadHandle, error))
        kxDebug::handleUnexpectedResult("success", error, __PRETTY_FUNCTION__, __FILE__, __LINE__, true);
    tgDebugEvent::dumpTableHeading();
    return true;
}

// ---------------------------------------------------------------------------
// The debug-event loop
// ---------------------------------------------------------------------------

void tgTraceMonitor::waitForDebugEvent() {
    uint32_t error = 0;
    const bool received = KX_WaitForDebugEvent(_debugPort, _debugEvent, platform::DebugPort::kInfinite, error);
    _eventIsPending = received;
    kxClock::getTimeAsSystemTickCount(_timestampAtEntryToMonitor);
    if (!received) kxDebug::handleUnexpectedResult("success", error, __PRETTY_FUNCTION__, __FILE__, __LINE__, false);
}

void tgTraceMonitor::prepareAndDispatchDebugEvent() {
    // Events of other processes (a process of an earlier trace that was
    // terminated and whose exit event is still queued) are only continued.
    if (_debugEvent.processId != _processId) {
        if (_debugEvent.code == platform::DebugEvent::kException) setExceptionCommandId(kExceptionNotHandled);
        return;
    }
    _debugEventHandler.dispatchHandlerEvent(tgDebugEvent(_debugEvent, _processHandle));
}

void tgTraceMonitor::continueAndWaitForDebugEvent() {
    if (_exceptionEventWasReceived)
        _exceptionEventWasReceived = false;
    else
        _continueStatus = kContinue;
    testAndLogMonitorReturn();
    _pipeline.sharedTraceBuffer.hooksWaitAtTheirCommand(false);
    uint32_t error = 0;
    _eventIsPending = false;
    if (!KX_ContinueDebugEvent(_debugPort, _debugEvent.processId, _debugEvent.threadId, _continueStatus, error))
        kxDebug::handleUnexpectedResult("success", error, __PRETTY_FUNCTION__, __FILE__, __LINE__, false);
    waitForDebugEvent();
}

void tgTraceMonitor::processDebugEventsWhile(const bool& theFlag) {
    while (theFlag) {
        continueAndWaitForDebugEvent();
        prepareAndDispatchDebugEvent();
    }
}

TTickCount tgTraceMonitor::timeAtEntryToMonitor() const {
    TTickCount time = 0;
    kxClock::systemTickCountToTickCount(_timestampAtEntryToMonitor, time);
    return time;
}

void tgTraceMonitor::testAndLogMonitorCall() {
    if (!_pipeline.sharedTraceBuffer.timedTraceEventHasBeenLogged()) return;
    KX_ASSERT_PARAMETER(timeAtEntryToMonitor() > TTickCount(0));
    TLargestTraceEvent record;
    const size_t length = tgMonitorCallTraceEvent::initialize(record, _timestampAtEntryToMonitor,
                                                              _pipeline.sharedTraceBuffer.numberOfTimestamps());
    _pipeline.sharedTraceBuffer.addTraceEvent(tgTraceEvent(record.bytes, length));
    _monitorCallEventIsPending = true;
}

void tgTraceMonitor::testAndLogMonitorReturn() {
    if (!_monitorCallEventIsPending) return;
    _monitorCallEventIsPending = false;
    // A call logged while loading, in a block that the run replaced with an
    // untimed one, went with the other timing records.
    if (_pipeline.sharedTraceBuffer.numberOfTimestamps() == 0) return;
    TLargestTraceEvent record;
    const size_t length =
        tgMonitorReturnTraceEvent::initialize(record, _pipeline.sharedTraceBuffer.numberOfTimestamps());
    _pipeline.sharedTraceBuffer.addTraceEvent(tgTraceEvent(record.bytes, length));
}

// ---------------------------------------------------------------------------
// Running
// ---------------------------------------------------------------------------

void tgTraceMonitor::runProgram(const tgTraceOptions& theOptions, const std::string& theTraceFileName,
                                const std::string& theComment) {
    const std::string name =
        theTraceFileName.empty() ? defaultTraceFileName(_fullyQualifiedProgramName) : theTraceFileName;
    try {
        _runProgram(theOptions, name, theComment);
        return;
    } catch (...) {
        reportFailure(kMessageTracingFailed, kMessageTracingFailedUnexpectedly, &name);
    }
    cleanUpAfterKXException();
}

void tgTraceMonitor::_runProgram(const tgTraceOptions& theOptions, const std::string& theTraceFileName,
                                 const std::string& theComment) {
    // Only a process that loadProgram created and no trace has run yet.
    KX_ASSERT_STATE(_programIsLoaded);
    _programIsLoaded = false;
    if (tgDebug::dumpTraceOptions()) theOptions.dump();
    if (tgDebug::simulateTraceError())
        KX_THROW(IException("Simulated internel error during tracing.", 0, IException::unrecoverable));
    _pipeline.sharedTraceBuffer.reallocate(theOptions, _loadedProgram.hasTriggerFunction(), _processId);
    _runBlockIsInPlace = true;
    _pipeline.traceFileGenerator.startTraceFileGeneration(theOptions, theTraceFileName, theComment);
    processDebugEventsWhile(_programIsRunning);
    if (tgDebug::dumpDebugEvents())
        kxDebug::write("=======================> Program has completed running <=======================\n");
    dumpState("After Running Program");
    _pipeline.traceFileGenerator.finishTraceFileGeneration(timeAtEntryToMonitor());
    warnOfUntracedThreads();
    _callsPastTheDepthLimit = _pipeline.sharedTraceBuffer.callsPastTheDepthLimit();
    _pipeline.sharedTraceBuffer.freeMem();
    _traceMonitorEventHandler.handleEndTrace(tgEndTraceEvent());
}

void tgTraceMonitor::threadStarted(uint32_t theThreadId) { _threads.threadStarted(theThreadId); }

void tgTraceMonitor::threadEnded(uint32_t theThreadId) {
    // Threads that end while the program loads never meet the run's block.
    const tgSharedTraceBuffer& buffer = _pipeline.sharedTraceBuffer;
    _threads.threadEnded(theThreadId,
                         _runBlockIsInPlace && buffer.traceBuffer() != nullptr && buffer.everyThreadNumberIsTaken());
}

bool tgTraceMonitor::isWarningOfUntracedThreads(uint32_t theMessageId) {
    for (const uint32_t id : {kMessageThreadsNotTraced, kMessageThreadNotTraced, kMessageThreadsMayBeUntraced,
                              kMessageThreadMayBeUntraced, kMessageSomeThreadsNotTraced})
        if (theMessageId == id) return true;
    return false;
}

// While a thread number is free, every thread that runs hooked code gets
// one.  Once the last is taken, a thread without one was refused it if it
// ran hooked code, and needed none if it did not (a thread of the system,
// such as a loader's worker): the debugger knows the threads, not what they
// ran.  Hooks that count the threads they refused past the last number give
// the least number; hooks that say they count every one exactly (the
// block's hook features) give the number itself.
void tgTraceMonitor::warnOfUntracedThreads() const {
    const tgSharedTraceBuffer& buffer = _pipeline.sharedTraceBuffer;
    if (!buffer.everyThreadNumberIsTaken()) return;
    std::set<uint32_t> numbered;
    for (uint32_t n = 0; n < buffer.numberOfNumberedThreads(); ++n) numbered.insert(buffer.threadId(n));
    const tgDebuggeeThreads::Untraced untraced =
        _threads.untraced(numbered, buffer.threadsCountedPastTheLastNumber(), buffer.hooksCountRefusedThreadsExactly());
    if (untraced.upTo == 0) return;
    const std::string least = kxIntegerMath::asDecimalString(untraced.atLeast);
    const std::string most = kxIntegerMath::asDecimalString(untraced.upTo);
    const std::string limit = kxIntegerMath::asDecimalString(buffer.maxThreadNumber());
    auto warn = [this](const kxMessage& message) {
        _traceMonitorEventHandler.handleWarningCondition(tgWarningConditionEvent(message));
    };
    if (untraced.atLeast == untraced.upTo && untraced.upTo == 1)
        warn(kxMessage(kMessageThreadNotTraced, limit));
    else if (untraced.atLeast == untraced.upTo)
        warn(kxMessage(kMessageThreadsNotTraced, most, limit));
    else if (untraced.atLeast == 0 && untraced.upTo == 1)
        warn(kxMessage(kMessageThreadMayBeUntraced, limit));
    else if (untraced.atLeast == 0)
        warn(kxMessage(kMessageThreadsMayBeUntraced, most, limit));
    else
        warn(kxMessage(kMessageSomeThreadsNotTraced, least, most, limit));
}

void tgTraceMonitor::handleExitProcess() {
    if (_debugEvent.code == platform::DebugEvent::kProcessExit && _debugEvent.processId == _processId)
        _programExitCode = _debugEvent.exitCode;
    // Calls still open return at the process's end (a trace whose calls all
    // returned gets the plain flush).
    _pipeline.commandHandler.handleFinalFlush(timeAtEntryToMonitor());
    allowProcessToComplete();
    _programIsRunning = false;
    _programIsLoading = false;
}

void tgTraceMonitor::allowProcessToComplete() {
    _continueStatus = kContinue;
    _eventIsPending = false;
    uint32_t error = 0;
    if (!KX_ContinueDebugEvent(_debugPort, _debugEvent.processId, _debugEvent.threadId, _continueStatus, error))
        kxDebug::handleUnexpectedResult("success", error, __PRETTY_FUNCTION__, __FILE__, __LINE__, true);
}

void tgTraceMonitor::continuePendingEvent() {
    if (_eventIsPending) allowProcessToComplete();
}

void tgTraceMonitor::terminateProgram() {
    if (tgDebug::dumpDebugEvents())
        kxDebug::write("==================> Entered tgTraceMonitor::terminateProgram <=================\n");
    uint32_t code = 0, error = 0;
    if (!_debugPort.exitCode(_processHandle, code, error)) {
        kxDebug::handleUnexpectedResult("success", error, __PRETTY_FUNCTION__, __FILE__, __LINE__, true);
    } else if (code == platform::DebugPort::kStillActive && !_debugPort.terminate(_processHandle, 0, error)) {
        // A process that ended by itself between the two calls (called from
        // another thread, the program may end at any moment) is no failure.
        uint32_t again = 0, ignored = 0;
        if (!_debugPort.exitCode(_processHandle, again, ignored) || again == platform::DebugPort::kStillActive)
            kxDebug::handleUnexpectedResult("success", error, __PRETTY_FUNCTION__, __FILE__, __LINE__, true);
    }
    if (tgDebug::dumpDebugEvents())
        kxDebug::write("=================> Completed tgTraceMonitor::terminateProgram <================\n");
}

void tgTraceMonitor::cleanUpAfterKXException() {
    // The clean-up runs on its own: a failure in it is logged and the rest
    // goes on.  A flush that failed is not tried again (its records would
    // be written twice and its exception raised again), and there is none
    // without a buffer (its allocation failed: another trace holds it).
    auto guarded = [](const char* step, auto&& work) {
        try {
            work();
        } catch (const IException& exception) {
            kxDebug::write(std::string("The clean-up step '") + step +
                           "' failed: " + (exception.textCount() > 0 ? exception.text(0) : "") + "\n");
        } catch (...) {
            kxDebug::write(std::string("The clean-up step '") + step + "' failed.\n");
        }
    };
    if (_processHandle != 0) guarded("terminate", [this] { terminateProgram(); });
    if (!_pipeline.commandHandler.flushFailed() && _pipeline.sharedTraceBuffer.traceBuffer() != nullptr)
        guarded("flush", [this] { _pipeline.commandHandler.handleFlushCommand(); });
    guarded("continue", [this] { continuePendingEvent(); });
    // The unfinished trace file is closed: the host may remove it, and the
    // next run opens its own.
    guarded("close", [this] { _pipeline.traceFileGenerator.initializeForNewTrace(); });
    _programIsRunning = false;
    _programIsLoading = false;
    _monitorCallEventIsPending = false;
}
