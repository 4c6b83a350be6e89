#include "tgevthdl.hpp"

#include <algorithm>
#include <limits>

#include "kxintmath.hpp"
#include "kxmessage.hpp"
#include "platform/exception.hpp"
#include "tglookups.hpp"
#include "tgtables.hpp"
#include "tgtrcbuf.hpp"
#include "tgtrcgen.hpp"
#include "tgtrcunit.hpp"

namespace {
constexpr uint32_t kPieceSize = 4;

// A thread's entry of a per-thread vector, which grows to hold it.
template <typename T>
T& entryOfThread(std::vector<T>& thePerThread, uint32_t theThreadNumber) {
    if (theThreadNumber >= thePerThread.size()) thePerThread.resize(static_cast<size_t>(theThreadNumber) + 1);
    return thePerThread[theThreadNumber];
}
}  // namespace

// ---------------------------------------------------------------------------
// tgFileHandleTable

bool tgFileHandleTable::add(uint32_t theFileHandle, const std::string& theFileName) {
    return _table.emplace(theFileHandle, theFileName).second;
}

std::string tgFileHandleTable::fileName(uint32_t theFileHandle) const {
    const auto entry = _table.find(theFileHandle);
    if (entry != _table.end()) return entry->second;
    return kxMessage(theFileHandle == 0 ? kMessageNullFileHandle : kMessageUndefinedFileHandle).asString();
}

// ---------------------------------------------------------------------------
// tgParagraphNestingStack

tgParagraphNestingStack::tgParagraphNestingStack() {
    _nestingStack.reserve(100);
    _nestingStack.push_back(0);
}

void tgParagraphNestingStack::popProgram() {
    _totalParagraphNestingDepth -= _nestingStack.back();
    if (_nestingStack.size() > 1) {
        _nestingStack.pop_back();
    } else {
        _nestingStack.back() = 0;
    }
}

void tgParagraphNestingStack::incrementParagraphNestingDepth() {
    ++_nestingStack.back();
    ++_totalParagraphNestingDepth;
}

void tgParagraphNestingStack::decrementParagraphNestingDepth() {
    if (_nestingStack.back() == 0) return;
    --_nestingStack.back();
    --_totalParagraphNestingDepth;
}

// ---------------------------------------------------------------------------
// User-event texts

namespace {
constexpr uint32_t kPageSize = 4096;
// Most texts are short: a first read of this many bytes, then the rest.
constexpr uint32_t kFirstReadLength = 32;

// Appends the bytes up to the first NUL; true when a NUL ended them.
bool appendUpToNul(const uint8_t* bytes, uint32_t length, std::string& text) {
    for (uint32_t i = 0; i < length; ++i) {
        if (bytes[i] == 0) return true;
        text.push_back(static_cast<char>(bytes[i]));
    }
    return false;
}

enum class TextPart { kGoesOn, kEnded, kUnreadable };

// The bytes [from, to) of the text read kPieceSize at a time, a piece that
// cannot be read byte by byte; at says where the text ended or became
// unreadable.
TextPart readInPieces(const tgProgramLookups& program, tgAddress address, uint32_t from, uint32_t to, std::string& text,
                      uint32_t& at) {
    for (uint32_t offset = from; offset < to; offset += kPieceSize) {
        const uint32_t length = std::min(kPieceSize, to - offset);
        uint8_t piece[kPieceSize] = {};
        if (program.readProcessMemory(address + offset, piece, length)) {
            if (appendUpToNul(piece, length, text)) return TextPart::kEnded;
            continue;
        }
        for (uint32_t i = 0; i < length; ++i) {
            uint8_t byte = 0;
            at = offset + i;
            if (!program.readProcessMemory(address + at, &byte, 1)) return TextPart::kUnreadable;
            if (appendUpToNul(&byte, 1, text)) return TextPart::kEnded;
        }
    }
    return TextPart::kGoesOn;
}
}  // namespace

bool readUserEventString(const tgProgramLookups& theProgram, tgAddress theAddress, std::string& theText) {
    // Each read stays within one page of the traced process; a read that
    // fails is made again in small pieces, so that the text is the same as
    // read 4 bytes at a time, with one read of the process for most texts.
    const uint32_t limit = tgTraceEventHandler::kMaxUserEventLength;
    uint32_t offset = 0;
    while (offset < limit) {
        const uint32_t toPageEnd = kPageSize - ((theAddress + offset).asUnsigned() % kPageSize);
        const uint32_t length = std::min({offset == 0 ? kFirstReadLength : limit, limit - offset, toPageEnd});
        uint8_t bytes[tgTraceEventHandler::kMaxUserEventLength];
        if (theProgram.readProcessMemory(theAddress + offset, bytes, length)) {
            if (appendUpToNul(bytes, length, theText)) return true;
        } else {
            uint32_t at = offset;
            const TextPart part = readInPieces(theProgram, theAddress, offset, offset + length, theText, at);
            if (part == TextPart::kEnded) return true;
            if (part == TextPart::kUnreadable) return at > 0;
        }
        offset += length;
    }
    return true;
}

// ---------------------------------------------------------------------------
// tgTraceEventHandler

tgTraceEventHandler::tgTraceEventHandler(tgSharedTraceBuffer& theSharedTraceBuffer,
                                         tgTraceFileGenerator& theTraceFileGenerator,
                                         tgTraceUnitTables& theTraceUnitTables, tgProgramLookups& theLoadedProgram)
    : _paragraphNestingStacks(kInitialNumberOfThreads),
      _openCalls(kInitialNumberOfThreads, 0),
      _lastEventTimes(kInitialNumberOfThreads, 0),
      _sharedTraceBuffer(theSharedTraceBuffer),
      _traceFileGenerator(theTraceFileGenerator),
      _traceUnitTables(theTraceUnitTables),
      _loadedProgram(theLoadedProgram) {}

void tgTraceEventHandler::initializeForNewTrace() {
    _monitorCallEventIsPending = false;
    _paragraphNestingStacks.clear();
    _openCalls.assign(kInitialNumberOfThreads, 0);
    _lastEventTimes.assign(kInitialNumberOfThreads, 0);
}

uint32_t tgTraceEventHandler::numberOfOpenCalls(uint32_t theThreadNumber) const {
    return theThreadNumber < _openCalls.size() ? _openCalls[theThreadNumber] : 0;
}

inline TTickCount tgTraceEventHandler::eventTime(const tgTraceEvent& theEvent) {
    return theEvent.firstTimestampOrZero();
}

inline uint32_t tgTraceEventHandler::currentThread() const {
    return static_cast<uint32_t>(_traceFileGenerator.currentThreadNumber());
}

tgParagraphNestingStack& tgTraceEventHandler::nestingStack() {
    // The writer's current thread is below the buffer's thread count.
    return entryOfThread(_paragraphNestingStacks, currentThread());
}

inline uint32_t& tgTraceEventHandler::openCalls(uint32_t theThreadNumber) {
    return entryOfThread(_openCalls, theThreadNumber);
}

bool tgTraceEventHandler::depthAllows() {
    return nestingStack().totalNestingDepth() <= _sharedTraceBuffer.maxCallDepth(tgThreadNumber0Based(currentThread()));
}

uint32_t tgTraceEventHandler::unknownFunctionId() {
    tgFunction* unknown = nullptr;
    _traceUnitTables.locateOrAddUnknownFunction(unknown);
    return unknown->traceFileId();
}

uint32_t tgTraceEventHandler::functionIdForCall(const tgFunction* theFunction) {
    if (theFunction != nullptr && theFunction->hasTraceFileId()) return theFunction->traceFileId();
    return unknownFunctionId();
}

bool tgTraceEventHandler::handleCobolProgramEntry() {
    nestingStack().pushProgram();
    return depthAllows();
}

bool tgTraceEventHandler::handleCobolProgramExit(const TTickCount& theTime) {
    // Paragraphs still open when their program returns end first, innermost
    // first, all at the return's time.
    while (nestingStack().paragraphNestingDepth() > 0) handleParagraphExit(theTime);
    const bool allows = depthAllows();
    nestingStack().popProgram();
    return allows;
}

void tgTraceEventHandler::handleParagraphExit(const TTickCount& theTime) {
    if (nestingStack().paragraphNestingDepth() == 0) return;
    if (depthAllows()) _traceFileGenerator.generateFunctionReturnEvent(theTime);
    nestingStack().decrementParagraphNestingDepth();
}

inline void tgTraceEventHandler::handleCall(uint32_t theFunctionId, const TTickCount& theTime) {
    _traceFileGenerator.generateFunctionCallEvent(theFunctionId, theTime);
}

void tgTraceEventHandler::handleReturn(const TTickCount& theTime) {
    uint32_t& open = openCalls(currentThread());
    if (open > 0) --open;
    if (_sharedTraceBuffer.traceCobolParagraphs() && !handleCobolProgramExit(theTime)) return;
    _traceFileGenerator.generateFunctionReturnEvent(theTime);
}

void tgTraceEventHandler::handleUserEventText(const std::string& theText, const TTickCount& theTime) {
    tgUserEvent* userEvent = nullptr;
    _traceUnitTables.locateOrAddUserEvent(tgUserEvent(theText), userEvent);
    // A text that found no room in the table (its refusal is logged) is left out.
    if (userEvent == nullptr || !userEvent->hasTraceFileId()) return;
    _traceFileGenerator.generateUserEvent(userEvent->traceFileId(), theTime);
}

void tgTraceEventHandler::handleFunctionCallEvent(const tgTraceEvent& theEvent) {
    const tgFunctionCallTraceEvent call(theEvent);
    ++openCalls(currentThread());
    if (_sharedTraceBuffer.traceCobolParagraphs() && !handleCobolProgramEntry()) return;
    const uint32_t functionId = _loadedProgram.locateOrAddFunctionIdAtAddress(call.callHookAddress());
    handleCall(functionId != 0 ? functionId : unknownFunctionId(), eventTime(theEvent));
}

void tgTraceEventHandler::handleUseHandleEvent(const tgTraceEvent& theEvent) {
    const tgUseHandleTraceEvent use(theEvent);
    ++openCalls(currentThread());
    if (_sharedTraceBuffer.traceCobolParagraphs() && !handleCobolProgramEntry()) return;
    const tgFunction* function = nullptr;
    if (_sharedTraceBuffer.traceFileAccess()) {
        _loadedProgram.locateOrAddFunctionUsingFile(use.callHookAddress(), _fileHandleTable.fileName(use.fileHandle()),
                                                    function);
    } else {
        _loadedProgram.locateOrAddFunctionAtAddress(use.callHookAddress(), function);
    }
    handleCall(functionIdForCall(function), eventTime(theEvent));
}

void tgTraceEventHandler::handleMultipleReturnEvent(const tgTraceEvent& theEvent) {
    const tgMultipleReturnTraceEvent returns(theEvent);
    const TTickCount time = eventTime(theEvent);
    // Each return ends a call of its own (with paragraph tracing, its
    // program's paragraphs first); a return without an open call ends the
    // loop with the summary data's assertion.  The count comes from the
    // traced process: with the summary data skipped no assertion stops it,
    // so no more returns are written than the open calls and the one that
    // finds none.
    const uint64_t mostReturns = uint64_t(numberOfOpenCalls(currentThread())) + 1;
    const uint64_t count = std::min<uint64_t>(returns.numberOfReturns(), mostReturns);
    for (uint64_t i = 0; i < count; ++i) handleReturn(time);
}

void tgTraceEventHandler::handleParagraphEntryEvent(const tgTraceEvent& theEvent) {
    const tgParagraphEntryTraceEvent entry(theEvent);
    nestingStack().incrementParagraphNestingDepth();
    if (!depthAllows()) return;
    const tgFunction* function = nullptr;
    _loadedProgram.locateOrAddParagraph(entry.paragraphAddress(), static_cast<int32_t>(entry.paragraphNameOffset()),
                                        function);
    handleCall(functionIdForCall(function), eventTime(theEvent));
}

void tgTraceEventHandler::handleUserTraceEvent(const tgTraceEvent& theEvent) {
    const tgUserTraceEvent userEvent(theEvent);
    std::string text;
    if (!readUserEventString(_loadedProgram, userEvent.stringAddress(), text)) {
        text = kxMessage(kMessageUnreadableUserEvent).asString();
    }
    handleUserEventText(text, eventTime(theEvent));
}

void tgTraceEventHandler::handleMonitorEvent(const tgTraceEvent& theEvent) {
    switch (theEvent.eventId()) {
        case tgTraceEvent::kMonitorCall:
            // A wrap lost the return of the stop before (the flush of a
            // stop writes its call, and the return comes into the emptied
            // area): that pair closes here with no time, so that the
            // readers do not take this call for its return.
            if (_monitorCallEventIsPending)
                _traceFileGenerator.generateMonitorReturnEvent(_traceFileGenerator.previousTimestamp());
            _traceFileGenerator.generateMonitorCallEvent(eventTime(theEvent));
            _monitorCallEventIsPending = true;
            break;
        case tgTraceEvent::kMonitorEvent: {
            const tgMonitorTraceEvent monitorEvent(theEvent);
            handleUserEventText(kxMessage(monitorEvent.messageId()).asString(), eventTime(theEvent));
            break;
        }
        default:  // kMonitorReturn
            if (_monitorCallEventIsPending) {
                _traceFileGenerator.generateMonitorReturnEvent(eventTime(theEvent));
                _monitorCallEventIsPending = false;
            }
            break;
    }
}

bool tgTraceEventHandler::dispatchHandlerEvent(const tgTraceEvent& theEvent) {
    const tgTraceEvent::TEventId id = theEvent.eventId();
    // The monitor's own events belong to no thread; an unknown identifier
    // is refused below.
    if (id <= tgTraceEvent::kHighestTraceEventId && id != tgTraceEvent::kMonitorCall &&
        id != tgTraceEvent::kMonitorReturn && theEvent.numberOfTimestamps() > 0)
        entryOfThread(_lastEventTimes, currentThread()) = eventTime(theEvent);
    switch (id) {
        case tgTraceEvent::kFunctionCall: handleFunctionCallEvent(theEvent); break;
        case tgTraceEvent::kFunctionReturn: handleReturn(eventTime(theEvent)); break;
        case tgTraceEvent::kDefineHandle: {
            const tgDefineHandleTraceEvent define(theEvent);
            _fileHandleTable.add(define.fileHandle(), _sharedTraceBuffer.fileNameAtOffset(define.fileNameOffset()));
            break;
        }
        case tgTraceEvent::kDuplicateHandle: break;
        case tgTraceEvent::kUseHandle: handleUseHandleEvent(theEvent); break;
        case tgTraceEvent::kMonitorCall:
        case tgTraceEvent::kMonitorEvent:
        case tgTraceEvent::kMonitorReturn: handleMonitorEvent(theEvent); break;
        case tgTraceEvent::kMultipleReturn: handleMultipleReturnEvent(theEvent); break;
        case tgTraceEvent::kParagraphEntry: handleParagraphEntryEvent(theEvent); break;
        case tgTraceEvent::kParagraphExit: handleParagraphExit(eventTime(theEvent)); break;
        case tgTraceEvent::kThreadCreate: {
            const tgThreadCreateTraceEvent create(theEvent);
            _traceFileGenerator.generateThreadCreateEvent(create.threadNumber(), create.stackPointer(),
                                                          create.stackSize());
            break;
        }
        case tgTraceEvent::kThreadSwitch:
            _traceFileGenerator.generateThreadSwitchEvent(tgThreadSwitchTraceEvent(theEvent).threadNumber());
            break;
        case tgTraceEvent::kUserEvent: handleUserTraceEvent(theEvent); break;
        default:
            KX_THROW(IException(
                kxMessage(kMessageInvalidParameter, "traceEventId", kxIntegerMath::asDecimalString(id)).asString(), 0,
                IException::unrecoverable));
    }
    return true;
}

uint32_t tgTraceEventHandler::numberOfThreadsSeen() const {
    return static_cast<uint32_t>(std::max(_openCalls.size(), _paragraphNestingStacks.size()));
}

bool tgTraceEventHandler::threadHasOpenCalls(uint32_t theThreadNumber) const {
    return numberOfOpenCalls(theThreadNumber) > 0 || (theThreadNumber < _paragraphNestingStacks.size() &&
                                                      _paragraphNestingStacks[theThreadNumber].totalNestingDepth() > 0);
}

bool tgTraceEventHandler::hasOpenCalls() const {
    for (uint32_t thread = 0; thread < numberOfThreadsSeen(); ++thread)
        if (threadHasOpenCalls(thread)) return true;
    return false;
}

void tgTraceEventHandler::closeOpenCalls(const TTickCount& theEndTime) {
    for (uint32_t thread = 0; thread < numberOfThreadsSeen(); ++thread) {
        if (!threadHasOpenCalls(thread)) continue;
        const uint32_t open = numberOfOpenCalls(thread);
        _traceFileGenerator.generateThreadSwitchEvent(thread);
        const uint32_t unwound = _sharedTraceBuffer.unwoundFramesOnTop(tgThreadNumber0Based(thread), open);
        const TTickCount lastTime = thread < _lastEventTimes.size() ? _lastEventTimes[thread] : 0;
        for (uint32_t i = 0; i < open; ++i) handleReturn(i < unwound ? lastTime : theEndTime);
        // Paragraphs entered outside any program (each program's own ended
        // with its return).
        while (nestingStack().paragraphNestingDepth() > 0) handleParagraphExit(theEndTime);
    }
}

namespace {

// Per thread the running balance of calls and returns and its lowest value.
struct CallBalance {
    int64_t running = 0;
    int64_t lowest = 0;
};

// The balances of the threads over the sequence, and the time of its first
// timed record (0: none).  Records before the first switch belong to the
// writer's current thread.
std::map<uint32_t, CallBalance> callBalances(const tgSequenceOfTraceEvents& theSequence, uint32_t theStartThread,
                                             TTickCount& theFirstTime) {
    std::map<uint32_t, CallBalance> balances;
    uint32_t thread = theStartThread;
    bool timeFound = false;
    tgSequenceOfStructsCursor cursor(theSequence);
    for (cursor.setToFirst(); cursor.isValid(); cursor.setToNext()) {
        const tgTraceEvent event = tgSequenceOfTraceEvents::eventAt(cursor);
        if (!timeFound && event.numberOfTimestamps() > 0) {
            theFirstTime = event.timestampAsTickCount();
            timeFound = true;
        }
        CallBalance& balance = balances[thread];
        switch (event.eventId()) {
            case tgTraceEvent::kFunctionCall:
            case tgTraceEvent::kUseHandle: ++balance.running; break;
            case tgTraceEvent::kFunctionReturn: --balance.running; break;
            case tgTraceEvent::kMultipleReturn:
                balance.running -= tgMultipleReturnTraceEvent(event).numberOfReturns();
                break;
            case tgTraceEvent::kThreadSwitch: thread = tgThreadSwitchTraceEvent(event).threadNumber(); break;
            default: break;
        }
        balance.lowest = std::min(balance.lowest, balance.running);
    }
    return balances;
}

}  // namespace

bool tgTraceEventHandler::generateMissingCallsOfThread(uint32_t theThreadNumber, int64_t theLowestBalance,
                                                       const TTickCount& theTime) {
    // Returns that the calls still open on the thread do not match.
    int64_t missing = -theLowestBalance - static_cast<int64_t>(numberOfOpenCalls(theThreadNumber));
    if (missing <= 0) return false;
    // The hooks keep no more frames than the thread's depth allows; a
    // larger count comes from a damaged record.
    const int64_t mostFrames =
        static_cast<int64_t>(_sharedTraceBuffer.maxCallDepth(tgThreadNumber0Based(theThreadNumber))) + 1;
    missing = std::min(missing, mostFrames);

    _traceFileGenerator.generateThreadSwitchEvent(theThreadNumber);
    for (int64_t i = 0; i < missing; ++i) {
        ++openCalls(theThreadNumber);
        if (_sharedTraceBuffer.traceCobolParagraphs() && !handleCobolProgramEntry()) continue;
        // The unknown function gets its trace-file id with its first call.
        handleCall(unknownFunctionId(), theTime);
    }
    return true;
}

void tgTraceEventHandler::generateMissingFunctionCallEvents(const tgSequenceOfTraceEvents& theSequence) {
    KX_ASSERT_STATE(_sharedTraceBuffer.bufferWrapOccurred());
    const uint32_t startThread = currentThread();
    TTickCount time = 0;
    const std::map<uint32_t, CallBalance> balances = callBalances(theSequence, startThread, time);
    bool switched = false;
    for (const auto& [threadNumber, balance] : balances)
        switched = generateMissingCallsOfThread(threadNumber, balance.lowest, time) || switched;
    if (switched && currentThread() != startThread) _traceFileGenerator.generateThreadSwitchEvent(startThread);
}
