/*
 * Turns platform debug events into typed event objects, hands them to the monitored target and
 * logs them. new_tgDebugEvent picks a subclass by event id for the logging wrappers.
 * dispatchHandlerEvent builds its own typed event and forwards module, thread, process and
 * exception events to _target, also setting the exception continue status. All events and commands
 * share one table writer, which prints rows in the debugEventTableFormat layout when the
 * event-dump switch is on. tgDebuggeeThreads counts the threads that ran without a thread number.
 */
#include "tgdbgevt.hpp"

#include <algorithm>
#include <cstring>
#include <set>

#include "kxdebug.hpp"
#include "kxfilenm.hpp"
#include "kxintmath.hpp"
#include "kxmessage.hpp"
#include "kxtable.hpp"
#include "platform/bytes.hpp"
#include "platform/environment.hpp"
#include "platform/exception.hpp"
#include "platform/filesearch.hpp"
#include "tgdebug.hpp"
#include "tghandler.hpp"

#include "mirlib/nt_module.hpp"

namespace {

std::string dec(uint32_t value) { return kxIntegerMath::asDecimalString(value); }
std::string hex(uint32_t value) { return kxIntegerMath::asHexString(value, true); }

// The writer is a function-local static created on first use and shared by every event and
// command. The columns set by startRow and setColumn collect in its one pending row until writeRow
// is called.
kxTableWriter& tableWriter() {
    static kxTableWriter writer(tgDebugEvent::debugEventTableFormat());
    return writer;
}

// The longest name a search may give, as the search buffer allows.
constexpr size_t kSearchBufferLength = 260;

}  // namespace

// ---------------------------------------------------------------------------
// tgDebugEvent
// ---------------------------------------------------------------------------

tgDebugEvent::~tgDebugEvent() = default;

std::string tgDebugEvent::eventIdAsString() const {
    return kxEnumTable::kDebugEventIdTable.name(static_cast<int32_t>(eventId()));
}

tgAddress tgDebugEvent::address32(uint64_t theAddress) {
    // An address above 32 bits fails the parameter assertion and is not truncated: 0xFFFFFFFF
    // passes, 0x100000000 is refused.
    KX_ASSERT_PARAMETER(theAddress <= 0xFFFFFFFFu);
    return tgAddress(static_cast<uint32_t>(theAddress));
}

const kxTableFormat& tgDebugEvent::debugEventTableFormat() {
    // The format is built once, on first use. It has six columns: the event or command name, the
    // process and thread ids, then up to three event-specific parameters, with widths 28, 10, 10,
    // 40, 20 and 10.
    static const kxTableFormat format = [] {
        kxTableFormat f(1);
        f.add(kxColumnFormat("Debug Command/Event", 28,
                             kxColumnFormat::kJustLeft | kxColumnFormat::kFmtChar | kxColumnFormat::kTruncNone));
        f.add(kxColumnFormat("Pid", 10,
                             kxColumnFormat::kJustRight | kxColumnFormat::kFmtChar | kxColumnFormat::kTruncNone));
        f.add(kxColumnFormat("Tid", 10,
                             kxColumnFormat::kJustRight | kxColumnFormat::kFmtChar | kxColumnFormat::kTruncNone));
        f.add(kxColumnFormat("Parm 1", 40,
                             kxColumnFormat::kJustLeft | kxColumnFormat::kFmtChar | kxColumnFormat::kTruncNone));
        f.add(kxColumnFormat("Parm 2", 20,
                             kxColumnFormat::kJustLeft | kxColumnFormat::kFmtChar | kxColumnFormat::kTruncNone));
        f.add(kxColumnFormat("Parm 3", 10,
                             kxColumnFormat::kJustLeft | kxColumnFormat::kFmtChar | kxColumnFormat::kTruncNone));
        return f;
    }();
    return format;
}

void tgDebugEvent::dumpTableHeading() {
    // Nothing, not even the explanation of the DLL columns, is written unless the debug-event dump
    // switch is on.
    if (!tgDebug::dumpDebugEvents()) return;
    kxDebug::write("For DLL load:\n");
    kxDebug::write("  Parm 1: DLL name\n");
    kxDebug::write("  Parm 2: DLL address\n");
    tableWriter().writeHeading();
}

void tgDebugEvent::startRow() const {
    // Fills the first three columns only; each dumpAsTableRow adds its parameters with setColumn
    // after this call and ends with writeRow, and that order must hold because the columns go into
    // the shared writer in sequence.
    tableWriter().setNextColumn(eventIdAsString()).setNextColumn(dec(processId())).setNextColumn(dec(threadId()));
}

void tgDebugEvent::setColumn(const std::string& theText) { tableWriter().setNextColumn(theText); }

void tgDebugEvent::writeRow() { tableWriter().writeRow(); }

// The base row has just the name, process and thread columns; kinds with no override also print
// this row.
void tgDebugEvent::dumpAsTableRow() const {
    startRow();
    writeRow();
}

void tgDebugEvent::dump() const {
    kxDebug::writeBox(("Dump of Debug Event " + eventIdAsString()).c_str());
    kxDebug::write("Process ID: " + dec(processId()) + "\n");
    kxDebug::write("Thread ID:  " + dec(threadId()) + "\n");
}

tgDebugEvent* tgDebugEvent::new_tgDebugEvent(const platform::DebugEvent& theDebugEvent) {
    // A plain base view is built first only to read the event id; each kind is then copied from
    // it. Module loads here use the global debug port and an empty program directory, so their
    // names are searched only in "." and the system order. Process creation gets a placeholder
    // name. Exits and thread events stay plain base events.
    const tgDebugEvent plain(theDebugEvent);
    switch (plain.eventId()) {
        case kModuleLoad: return new tgModuleLoadEvent(plain, platform::debugPort(), "");
        case kModuleUnload: return new tgModuleUnloadDebugEvent(plain);
        case kException: return new tgExceptionEvent(plain);
        case kError: return new tgErrorDebugEvent(plain);
        case kProcessCreate: return new tgProcessCreateEvent(plain, "Module_Name_To_Be_Determined");
        case kOutputDebugString: return new tgOutputDebugStringEvent(plain);
        default: return new tgDebugEvent(plain);
    }
}

// ---------------------------------------------------------------------------
// The kinds
// ---------------------------------------------------------------------------

namespace {
// Returns its argument, so the event-id assertion can run inside a member initializer list before
// the base is copied.
const tgDebugEvent& checkedEvent(const tgDebugEvent& theEvent, uint32_t theEventId) {
    KX_ASSERT_STATE(theEvent.eventId() == theEventId);
    return theEvent;
}
}  // namespace

// computeModuleName may ask the port for the file's path and search the disk, once for each load
// event built this way.
tgModuleLoadEvent::tgModuleLoadEvent(const tgDebugEvent& theDebugEvent, platform::DebugPort& thePort,
                                     const std::string& theProgramDirectory)
    : tgDebugEvent(checkedEvent(theDebugEvent, kModuleLoad)),
      tgModuleLoadEventBase(computeModuleName(thePort, theDebugEvent.debugEvent().fileHandle, theProgramDirectory),
                            address32(theDebugEvent.debugEvent().baseAddress),
                            platform::handlePointer(theDebugEvent.debugEvent().fileHandle)) {}

// This constructor checks no event id; tgProcessCreateEvent uses it after making its own check for
// kProcessCreate.
tgModuleLoadEvent::tgModuleLoadEvent(const tgDebugEvent& theDebugEvent, const std::string& theModuleName)
    : tgDebugEvent(theDebugEvent),
      tgModuleLoadEventBase(theModuleName, address32(theDebugEvent.debugEvent().baseAddress),
                            platform::handlePointer(theDebugEvent.debugEvent().fileHandle)) {}

tgModuleLoadEvent::~tgModuleLoadEvent() = default;

// Parm 1 holds the module name and Parm 2 its address, as dumpTableHeading announces.
void tgModuleLoadEvent::dumpAsTableRow() const {
    startRow();
    setColumn(moduleName());
    setColumn(moduleAddress().asString());
    writeRow();
}

tgProcessCreateEvent::tgProcessCreateEvent(const tgDebugEvent& theDebugEvent, const std::string& theModuleName)
    : tgModuleLoadEvent(checkedEvent(theDebugEvent, kProcessCreate), theModuleName) {}

tgProcessCreateEvent::~tgProcessCreateEvent() = default;

tgModuleUnloadDebugEvent::tgModuleUnloadDebugEvent(const tgDebugEvent& theDebugEvent)
    : tgDebugEvent(checkedEvent(theDebugEvent, kModuleUnload)),
      tgModuleUnloadEvent(address32(theDebugEvent.debugEvent().baseAddress)) {}

tgModuleUnloadDebugEvent::~tgModuleUnloadDebugEvent() = default;

void tgModuleUnloadDebugEvent::dumpAsTableRow() const {
    startRow();
    // An empty Parm 1 keeps the unload address in the Parm 2 column, where load rows put theirs.
    setColumn("");
    setColumn(moduleAddress().asString());
    writeRow();
}

tgExceptionEvent::tgExceptionEvent(const tgDebugEvent& theDebugEvent) : tgDebugEvent(theDebugEvent) {
    KX_ASSERT_STATE(this->eventId() == kException);
}

tgExceptionEvent::~tgExceptionEvent() = default;

std::string tgExceptionEvent::exceptionCodeAsString() const {
    return kxEnumTable::kExceptionCodeTable.name(static_cast<int32_t>(exceptionCode()));
}

std::string tgExceptionEvent::exceptionChanceAsString() const {
    return kxEnumTable::kExceptionChanceTable.name(static_cast<int32_t>(exceptionChance()));
}

std::vector<platform::DebugExceptionRecord> tgExceptionEvent::exceptionRecords(
    platform::ProcessMemory* theMemory) const {
    // The first record comes from the event itself; later ones are read from the process by
    // following nextRecord links.
    std::vector<platform::DebugExceptionRecord> records{_debugEvent.exception};
    std::set<uint64_t> seen;
    uint64_t link = _debugEvent.exception.nextRecord;
    // A 32-bit EXCEPTION_RECORD: code, flags, link, address, count, 15 words.
    constexpr uint32_t kRecordSize = 20 + 4 * platform::DebugExceptionRecord::kMaximumParameters;
    // The walk stops when there is no memory to read, the link is zero or above 32 bits, the link
    // was met before (a cycle), or the chain is full. Because the test is size <=
    // kMaximumChainedRecords, the last pass can make kMaximumChainedRecords + 1 records.
    while (theMemory && link != 0 && link <= 0xFFFFFFFFu && records.size() <= kMaximumChainedRecords &&
           seen.insert(link).second) {
        uint8_t bytes[kRecordSize];
        uint32_t error = 0;
        // A failed read ends the chain quietly; the records gathered so far are returned.
        if (!theMemory->read(static_cast<uint32_t>(link), bytes, kRecordSize, error)) break;
        platform::DebugExceptionRecord record;
        record.code = platform::bytes::loadU32(bytes);
        record.flags = platform::bytes::loadU32(bytes + 4);
        record.nextRecord = platform::bytes::loadU32(bytes + 8);
        record.address = platform::bytes::loadU32(bytes + 12);
        record.numberOfParameters = platform::bytes::loadU32(bytes + 16);
        // The count comes from process memory; it is clamped so the parameter loop stays within
        // the fixed array. A stored count of 40, for example, is read as kMaximumParameters.
        if (record.numberOfParameters > platform::DebugExceptionRecord::kMaximumParameters)
            record.numberOfParameters = platform::DebugExceptionRecord::kMaximumParameters;
        for (uint32_t i = 0; i < record.numberOfParameters; ++i)
            record.parameters[i] = platform::bytes::loadU32(bytes + 20 + size_t{4} * i);
        records.push_back(record);
        link = record.nextRecord;
    }
    return records;
}

// With no process memory only the event's own record is dumped; the chain is not followed.
void tgExceptionEvent::dump() const { dump(nullptr); }

void tgExceptionEvent::dump(platform::ProcessMemory* theMemory) const {
    auto log = [](const kxMessage& message) { kxDebug::write(message.asString() + "\n"); };
    log(kxMessage(kMessageExceptionAddress, exceptionAddress().asString()));
    log(kxMessage(kMessageExceptionChance, exceptionChanceAsString()));
    const auto records = exceptionRecords(theMemory);
    log(kxMessage(kMessageExceptionRecordCount, dec(static_cast<uint32_t>(records.size()))));
    uint32_t n = 0;
    for (const platform::DebugExceptionRecord& record : records) {
        // Records are numbered from 1, the event's own record first.
        kxDebug::writeBox(kxMessage(kMessageExceptionRecord, dec(++n)).asString().c_str());
        log(kxMessage(kMessageExceptionCode, kxEnumTable::kExceptionCodeTable.name(static_cast<int32_t>(record.code))));
        log(kxMessage(kMessageExceptionFlags,
                      kxEnumTable::kExceptionFlagsTable.name(static_cast<int32_t>(record.flags))));
        log(kxMessage(kMessageExceptionAddress, hex(static_cast<uint32_t>(record.address))));
        log(kxMessage(kMessageExceptionParameterCount, dec(record.numberOfParameters)));
        for (uint32_t i = 0; i < record.numberOfParameters; ++i)
            log(kxMessage(kMessageExceptionParameter, dec(i), hex(static_cast<uint32_t>(record.parameters[i]))));
        // For an access violation, parameter 0 selects read (0) or write (1), and any other value
        // prints neither line. Parameter 1 is the address that was accessed; each line is printed
        // only when the record holds enough parameters.
        if (record.code == kAccessViolation) {
            log(kxMessage(kMessageAccessViolation));
            if (record.numberOfParameters >= 1 && record.parameters[0] == 0)
                log(kxMessage(kMessageAccessViolationRead));
            if (record.numberOfParameters >= 1 && record.parameters[0] == 1)
                log(kxMessage(kMessageAccessViolationWrite));
            if (record.numberOfParameters >= 2)
                log(kxMessage(kMessageAccessViolationAddress, hex(static_cast<uint32_t>(record.parameters[1]))));
        }
    }
}

void tgExceptionEvent::dumpAsTableRow() const {
    startRow();
    // Parm 1 is the exception code's name and Parm 2 its chance.
    setColumn(exceptionCodeAsString());
    setColumn(exceptionChanceAsString());
    writeRow();
}

tgErrorDebugEvent::tgErrorDebugEvent(const tgDebugEvent& theDebugEvent) : tgDebugEvent(theDebugEvent) {
    KX_ASSERT_STATE(this->eventId() == kError);
}

tgErrorDebugEvent::~tgErrorDebugEvent() = default;

void tgErrorDebugEvent::dumpAsTableRow() const {
    startRow();
    setColumn(dec(errorCode()));
    writeRow();
}

tgOutputDebugStringEvent::tgOutputDebugStringEvent(const tgDebugEvent& theDebugEvent) : tgDebugEvent(theDebugEvent) {
    KX_ASSERT_STATE(this->eventId() == kOutputDebugString);
}

tgOutputDebugStringEvent::~tgOutputDebugStringEvent() = default;

void tgOutputDebugStringEvent::dumpAsTableRow() const {
    startRow();
    setColumn(debugString());
    writeRow();
}

tgProcessExitEvent::tgProcessExitEvent(const tgDebugEvent& theDebugEvent) : tgDebugEvent(theDebugEvent) {
    KX_ASSERT_STATE(this->eventId() == kProcessExit);
}

tgProcessExitEvent::~tgProcessExitEvent() = default;

tgThreadCreateEvent::tgThreadCreateEvent(const tgDebugEvent& theDebugEvent) : tgDebugEvent(theDebugEvent) {
    KX_ASSERT_STATE(this->eventId() == kThreadCreate);
}

tgThreadCreateEvent::~tgThreadCreateEvent() = default;

tgThreadExitEvent::tgThreadExitEvent(const tgDebugEvent& theDebugEvent) : tgDebugEvent(theDebugEvent) {
    KX_ASSERT_STATE(this->eventId() == kThreadExit);
}

tgThreadExitEvent::~tgThreadExitEvent() = default;

std::string tgDebugCommand::commandIdAsString() const {
    // The name is looked up by the continue status, so the command table must be indexed by
    // continue-status values.
    return kxEnumTable::kDebugCommandIdTable.name(static_cast<int32_t>(_continueStatus));
}

void tgDebugCommand::dumpAsTableRow() const {
    // A command has no event id, so it fills the first three columns itself instead of calling
    // startRow.
    tableWriter().setNextColumn(commandIdAsString()).setNextColumn(dec(_processId)).setNextColumn(dec(_threadId));
    tableWriter().writeRow();
}

// ---------------------------------------------------------------------------
// tgDebuggeeThreads
// ---------------------------------------------------------------------------

void tgDebuggeeThreads::clear() {
    _running.clear();
    _endedAfterTheLastNumber.clear();
}

void tgDebuggeeThreads::threadStarted(uint32_t theThreadId) { _running.insert(theThreadId); }

void tgDebuggeeThreads::threadEnded(uint32_t theThreadId, bool everyThreadNumberWasTaken) {
    // A thread counts as ended only if it was running; a repeated or unknown exit is ignored. Ends
    // are counted per id, so a reused id can add more than one.
    if (_running.erase(theThreadId) != 0 && everyThreadNumberWasTaken) ++_endedAfterTheLastNumber[theThreadId];
}

tgDebuggeeThreads::Untraced tgDebuggeeThreads::untraced(const std::set<uint32_t>& theNumberedIds,
                                                        uint32_t theRefusedByTheHooks,
                                                        bool theHooksCountExactly) const {
    // upTo counts the running threads with no number plus the unnumbered threads that ended. With
    // running {5, 7}, numbered {5} and ended {9: 2}, upTo is 1 + 2 = 3.
    Untraced result;
    for (const uint32_t id : _running)
        if (theNumberedIds.count(id) == 0) ++result.upTo;
    for (const auto& [id, threads] : _endedAfterTheLastNumber)
        if (theNumberedIds.count(id) == 0) result.upTo += threads;
    // atLeast is never above upTo: in the example above, a refusal count of 4 gives atLeast 3, and
    // a count of 1 gives atLeast 1.
    result.atLeast = std::min(theRefusedByTheHooks, result.upTo);
    // When the hooks count exactly, the range closes to the refusal-based value, so upTo drops to
    // atLeast.
    if (theHooksCountExactly) result.upTo = result.atLeast;
    return result;
}

// ---------------------------------------------------------------------------
// Dispatch
// ---------------------------------------------------------------------------

bool tgDebugEventHandler::exceptionIsInteresting(uint32_t theExceptionCode) {
    // Room for a hundred codes; none is uninteresting.
    static const std::set<uint32_t> kUninterestingExceptionCodes;
    return kUninterestingExceptionCodes.count(theExceptionCode) == 0;
}

bool tgDebugEventHandler::dispatchHandlerEvent(const tgDebugEvent& theEvent) const {
    switch (theEvent.eventId()) {
        case tgDebugEvent::kModuleLoad: {
            // The load event is built with the target's own port and program directory, so the
            // module name is resolved against the program's folder first.
            const tgModuleLoadEvent event(theEvent, _target.debugPort(), _target.programDriveAndDirectory());
            _target.testAndLogMonitorCall();
            _target.addOrMarkModuleAsLoaded(event);
            return true;
        }
        case tgDebugEvent::kModuleUnload: {
            const tgModuleUnloadDebugEvent event(theEvent);
            _target.testAndLogMonitorCall();
            _target.markModuleAsUnloaded(event);
            return true;
        }
        case tgDebugEvent::kThreadCreate: {
            const tgThreadCreateEvent event(theEvent);
            _target.testAndLogMonitorCall();
            _target.threadStarted(event.threadId());
            return true;
        }
        case tgDebugEvent::kThreadExit: {
            const tgThreadExitEvent event(theEvent);
            _target.testAndLogMonitorCall();
            _target.threadEnded(event.threadId());
            return true;
        }
        case tgDebugEvent::kProcessCreate: {
            // The process is named by the target's fully qualified program name, not by its file
            // handle. Its first thread is counted as started from this event. Unlike the other
            // kinds, no monitor call is tested here.
            const tgProcessCreateEvent event(theEvent, _target.fullyQualifiedProgramName());
            _target.addOrMarkModuleAsLoaded(event);
            _target.threadStarted(event.threadId());
            return true;
        }
        case tgDebugEvent::kProcessExit: {
            // The event is built only for its event-id assertion; none of its data is used.
            const tgProcessExitEvent event(theEvent);
            _target.handleExitProcess();
            return true;
        }
        // Exceptions are the only kind whose return value comes from a handler;
        // handleExceptionEvent always returns true.
        case tgDebugEvent::kException: return handleExceptionEvent(tgExceptionEvent(theEvent));
        case tgDebugEvent::kOutputDebugString:
            // Nothing to do but go on; the program waited for that all the same.
            _target.testAndLogMonitorCall();
            return false;
        case tgDebugEvent::kError: {
            const tgErrorDebugEvent event(theEvent);
            // Three log lines are written: the failure, the error code in decimal, and the
            // system's text for that code.
            kxMessage(kMessageSystemDebuggingError).writeToLog();
            kxMessage(kMessageSystemErrorCode, kxIntegerMath::asDecimalString(event.errorCode())).writeToLog();
            kxMessageWithSystemMessage(kMessageSystemErrorText,
                                       kxMessageWithSystemMessage::systemMessageText(event.errorCode()))
                .writeToLog();
            return true;
        }
        // Unknown event ids are not handled and return false, as output-debug-string events do.
        default: return false;
    }
}

bool tgDebugEventHandler::handleExceptionEvent(const tgExceptionEvent& theEvent) const {
    // A Ctrl-C or Ctrl-Break that reaches the program (it shares the
    // console of the monitor's host, which receives it too) comes to the
    // debugger first.  It is the host's to answer (kxtrace ends the program
    // and finishes the trace): passed on, the program's default handling
    // would end the program at once, with status 0 under Wine, as if it had
    // ended by itself.
    constexpr uint32_t kControlC = 0x40010005, kControlBreak = 0x40010008;  // DBG_CONTROL_C, DBG_CONTROL_BREAK
    // Only a first-chance console break is absorbed here; a later chance falls through to the
    // not-handled path.
    if ((theEvent.exceptionCode() == kControlC || theEvent.exceptionCode() == kControlBreak) &&
        theEvent.exceptionChance() == tgExceptionEvent::kFirstChance) {
        _target.testAndLogMonitorCall();
        _target.setExceptionCommandId(tgExceptionEvent::kContinue);
        return true;
    }
    // Windows-specific breakpoint handling comes second; when it takes the event, the program also
    // continues.
    if (handleExceptionEventOnWindows(theEvent)) {
        _target.setExceptionCommandId(tgExceptionEvent::kContinue);
        return true;
    }
    // Any other exception goes back to the program unhandled. Only a last-chance exception whose
    // code is interesting is logged, dumped with its chained records from the process memory, and
    // raised as a warning.
    _target.setExceptionCommandId(tgExceptionEvent::kExceptionNotHandled);
    _target.testAndLogMonitorCall();
    if (theEvent.exceptionChance() == tgExceptionEvent::kLastChance &&
        exceptionIsInteresting(theEvent.exceptionCode())) {
        kxMessage(kMessageUnhandledException).writeToLog();
        theEvent.dump(&_target.processMemory());
        _target.traceMonitorEventHandler().handleWarningCondition(
            tgWarningConditionEvent(kxMessage(kMessageExceptionReachedLastChance, theEvent.exceptionCodeAsString())));
    }
    return true;
}

bool tgDebugEventHandler::handleExceptionEventOnWindows(const tgExceptionEvent& theEvent) const {
    // Only a first-chance breakpoint is considered here; anything else is left to the caller.
    if (theEvent.exceptionCode() != tgExceptionEvent::kBreakpoint ||
        theEvent.exceptionChance() != tgExceptionEvent::kFirstChance)
        return false;
    // A pending monitor command takes precedence over the hook-error and loading checks below.
    if (_target.containsMonitorCommand()) {
        _target.dispatchMonitorCommand();
        return true;
    }
    // An emulator reports an int3 one byte past the instruction: the module
    // holding either address is the one that stopped.
    const tgAddress address = theEvent.exceptionAddress();
    std::string insert;
    // For a reported address of 0x401001, 0x401001 is tried first and 0x401000 only if that fails;
    // insert receives the text for the warning.
    if (_target.hookErrorDataText(address, insert) || _target.hookErrorDataText(address - 1u, insert)) {
        _target.testAndLogMonitorCall();
        _target.traceMonitorEventHandler().handleWarningCondition(
            tgWarningConditionEvent(kxMessage(kMessageHooksReportedError, insert)));
        return true;
    }
    // A breakpoint that is neither a command nor a hook error, arriving while the program is
    // loading, ends the loading phase.
    if (_target.programIsLoading()) {
        _target.testAndLogMonitorCall();
        _target.signalProgramIsDoneLoading();
        return true;
    }
    // Returning false makes handleExceptionEvent pass the breakpoint back as not handled.
    return false;
}

// ---------------------------------------------------------------------------
// Module names
// ---------------------------------------------------------------------------

std::string fullyQualifiedModuleName(const std::string& theModuleName, const std::string& theProgramDirectory) {
    // An empty name is returned unchanged, without any search.
    if (theModuleName.empty()) return theModuleName;
    // The search appends ".dll" to a name without an extension.
    std::string name = theModuleName;
    const size_t slash = name.find_last_of("\\/");
    // Only the last path component is checked for a dot: "dir.v2\\mod" becomes "dir.v2\\mod.dll",
    // while "a\\b.exe" is left as it is.
    if (name.find('.', slash == std::string::npos ? 0 : slash + 1) == std::string::npos) name += ".dll";
    const platform::FileSearch& search = platform::fileSearch();
    auto found = [&](const std::optional<std::string>& path) -> bool {
        // A result counts only if it is non-empty and no longer than the search buffer allows.
        return path && !path->empty() && path->size() <= kSearchBufferLength;
    };
    // The program's directory is searched first, then the current directory; an empty program
    // directory is skipped.
    for (const std::string& directory : {theProgramDirectory, std::string(".")}) {
        if (directory.empty()) continue;
        const auto path = search.searchPath(directory, name);
        if (found(path)) return *path;
    }
    // Then the system's own order (its folders and PATH).
    const auto path = search.searchPath(std::nullopt, name);
    if (found(path)) return *path;
    // When nothing is found, the name is returned as given, without the ".dll" added for the
    // search.
    return theModuleName;
}

std::string computeModuleName(platform::DebugPort& thePort, platform::DebugHandle theFileHandle,
                              const std::string& theProgramDirectory) {
    std::string path;
    uint32_t error = 0;
    // The port's path for the handle is preferred. A zero handle skips both the port query and the
    // module-name lookup, which gives an empty name.
    if (theFileHandle != 0 && thePort.filePath(theFileHandle, path, error) && !path.empty()) return path;
    std::string name;
    if (theFileHandle != 0) NT_Module::get_module_name(platform::handlePointer(theFileHandle), name);
    // If get_module_name leaves the name empty, the result is empty too.
    return fullyQualifiedModuleName(name, theProgramDirectory);
}

// ---------------------------------------------------------------------------
// The logging wrappers
// ---------------------------------------------------------------------------

bool KX_WaitForDebugEvent(platform::DebugPort& thePort, platform::DebugEvent& theEvent, uint32_t theMilliseconds,
                          uint32_t& theSystemError) {
    const bool result = thePort.waitForEvent(theEvent, theMilliseconds, theSystemError);
    if (tgDebug::dumpDebugEvents()) {
        if (result) {
            // A view of the event is built only when dumping; it is owned and deleted here, once
            // its row is written.
            tgDebugEvent* view = tgDebugEvent::new_tgDebugEvent(theEvent);
            view->dumpAsTableRow();
            delete view;
        } else {
            // On failure theSystemError holds the code that is logged; the caller still receives
            // false.
            kxDebug::write("No event received, WaitForDebugEvent return code = " +
                           kxIntegerMath::asDecimalString(theSystemError) + "\n");
        }
    }
    return result;
}

bool KX_ContinueDebugEvent(platform::DebugPort& thePort, uint32_t theProcessId, uint32_t theThreadId,
                           uint32_t theContinueStatus, uint32_t& theSystemError) {
    if (tgDebug::dumpDebugEvents()) {
        // The command row is logged before the port is asked to continue, so it appears even when
        // the continue fails.
        tgDebugCommand(theProcessId, theThreadId, theContinueStatus).dumpAsTableRow();
        kxDebug::write("\n");
    }
    return thePort.continueEvent(theProcessId, theThreadId, theContinueStatus, theSystemError);
}
