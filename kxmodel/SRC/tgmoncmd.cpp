/*
 * Interprets the command that the hooks leave in the shared trace buffer and carries it out for
 * the monitor. tgMonitorCommand is a view over the fixed-size command struct and reads its fields
 * as 32-bit words. dispatchMonitorCommand picks between a flush and a copy of a paragraph-name
 * table, then clears the command. A flush feeds the buffered trace events through the trace event
 * handler into the trace file generator, between begin-flush and end-flush events, and then
 * empties the event buffer; a final flush also closes calls still open at an end time.
 * _flushFailed, cleared by initializeForNewTrace, blocks every later flush once one has thrown.
 */
#include "tgmoncmd.hpp"

#include <vector>

#include "kxclock.hpp"
#include "kxdebug.hpp"
#include "kxintmath.hpp"
#include "kxmessage.hpp"
#include "platform/bytes.hpp"
#include "platform/exception.hpp"
#include "tgassert.hpp"
#include "tgdebug.hpp"
#include "tgevthdl.hpp"
#include "tghandler.hpp"
#include "tglookups.hpp"
#include "tgtrcgen.hpp"
#include "tgtrcunit.hpp"

// ---------------------------------------------------------------------------
// Command views

tgMonitorCommand::tgMonitorCommand(std::span<const uint8_t> theMonitorCommandStruct)
    : _monitorCommandStruct(theMonitorCommandStruct) {
    // The view keeps the span without copying, so the bytes must outlive it, and every field
    // offset below relies on this exact size.
    KX_ASSERT_PARAMETER(theMonitorCommandStruct.size() == TGBUF_MONITOR_COMMAND_SIZE);
}

// Only the low 8 bits of the word are the id: a loaded word of 0x1203 gives command 0x03.
uint32_t tgMonitorCommand::commandId() const {
    return platform::bytes::loadU32(_monitorCommandStruct.data() + TGBUF_COMMAND_ID) & 0xFFu;
}

// The three parameters are whole 32-bit words at their fixed offsets, read with no masking.
uint32_t tgMonitorCommand::parameter1() const {
    return platform::bytes::loadU32(_monitorCommandStruct.data() + TGBUF_COMMAND_PARAMETER1);
}

uint32_t tgMonitorCommand::parameter2() const {
    return platform::bytes::loadU32(_monitorCommandStruct.data() + TGBUF_COMMAND_PARAMETER2);
}

uint32_t tgMonitorCommand::parameter3() const {
    return platform::bytes::loadU32(_monitorCommandStruct.data() + TGBUF_COMMAND_PARAMETER3);
}

tgCopyCobolNameTableMonitorCommand::tgCopyCobolNameTableMonitorCommand(const tgMonitorCommand& theMonitorCommand)
    : tgMonitorCommand(theMonitorCommand) {
    // The narrower view is built only from a command whose id already selects it.
    KX_ASSERT_STATE(theMonitorCommand.commandId() == tgMonitorCommand::kCopyCobolNameTable);
}

// ---------------------------------------------------------------------------
// tgMonitorCommandHandler

tgMonitorCommandHandler::tgMonitorCommandHandler(tgSharedTraceBuffer& theSharedTraceBuffer,
                                                 tgTraceEventHandler& theTraceEventHandler,
                                                 tgTraceFileGenerator& theTraceFileGenerator,
                                                 const tgTraceMonitorEventHandler& theTraceMonitorEventHandler,
                                                 tgTraceUnitTables& theTraceUnitTables,
                                                 tgProgramLookups& theLoadedProgram,
                                                 std::function<void()> theTerminateProgram)
    : _sharedTraceBuffer(theSharedTraceBuffer),
      _traceEventHandler(theTraceEventHandler),
      _traceFileGenerator(theTraceFileGenerator),
      _traceMonitorEventHandler(theTraceMonitorEventHandler),
      _traceUnitTables(theTraceUnitTables),
      _loadedProgram(theLoadedProgram),
      _terminateProgram(std::move(theTerminateProgram)) {}

// A new trace may flush again even if the previous trace's flush threw.
void tgMonitorCommandHandler::initializeForNewTrace() { _flushFailed = false; }

// The command is cleared only after a handler returns, so an unknown id, which throws an
// unrecoverable exception, or a handler that throws leaves the command in the buffer.
bool tgMonitorCommandHandler::dispatchMonitorCommand() const {
    const tgMonitorCommand command(_sharedTraceBuffer.monitorCommand());
    bool result = false;
    switch (command.commandId()) {
        case tgMonitorCommand::kFlush: result = handleFlushCommand(); break;
        case tgMonitorCommand::kCopyCobolNameTable:
            result = handleCopyCobolNameTableCommand(tgCopyCobolNameTableMonitorCommand(command));
            break;
        default:
            KX_THROW(IException(kxMessage(kMessageInvalidParameter, "monitorCommandId",
                                          kxIntegerMath::asDecimalString(command.commandId()))
                                    .asString(),
                                0, IException::unrecoverable));
    }
    _sharedTraceBuffer.clearMonitorCommand();
    return result;
}

// Every outcome returns true: a missing function, a table already present, a refused size and a
// failed read all end quietly, and the last three leave the function without a table, so a later
// command for the same hook reads again.
bool tgMonitorCommandHandler::handleCopyCobolNameTableCommand(
    const tgCopyCobolNameTableMonitorCommand& theCommand) const {
    uint32_t moduleTempId = 0;
    uint32_t compileUnitTempId = 0;
    tgFunction* function = nullptr;
    _loadedProgram.locateOrAddFunctionContainingAddress(theCommand.addressOfHook(), moduleTempId, compileUnitTempId,
                                                        function);
    // A function that already has a table keeps it, so a repeated command costs no read.
    if (function == nullptr || function->hasParagraphNameTable()) return true;

    // The size comes from the traced process: a table that is empty or
    // larger than any program's is refused like a failed read, and a later
    // request tries again.
    const uint32_t size = theCommand.sizeOfParagraphNameTable();
    if (size == 0 || size > kMaxParagraphNameTableSize) {
        kxDebug::write("The paragraph-name table of " + function->asString() + " has the refused size " +
                       kxIntegerMath::asDecimalString(size) + "\n");
        return true;
    }
    std::vector<uint8_t> table(size);
    if (_loadedProgram.readProcessMemory(theCommand.addressOfParagraphNameTable(), table.data(), size)) {
        function->setParagraphNameTable(size, table.data());
    }
    return true;
}

bool tgMonitorCommandHandler::handleFlushCommand() const {
    flush(nullptr);
    return true;
}

void tgMonitorCommandHandler::handleFinalFlush(const TTickCount& theEndTime) const { flush(&theEndTime); }

// theEndTime is null for an ordinary flush and set only for the final one at the process's end.
void tgMonitorCommandHandler::flush(const TTickCount* theEndTime) const {
    // The monitor's events kept back while the hooks were writing go in
    // first (the hooks are stopped at their command, or gone).
    _sharedTraceBuffer.appendDeferredTraceEvents();
    const tgSequenceOfTraceEvents sequence = _sharedTraceBuffer.sequenceOfTraceEvents();

    if (tgDebug::dumpTraceEventsInHex()) sequence.dump(tgSequenceOfTraceEvents::kHex);
    if (tgDebug::dumpTraceEvents()) sequence.dump(tgSequenceOfTraceEvents::kStandard);
    if (tgDebug::pauseDuringFlush()) {
        // Long enough for a 32-bit tick counter to wrap, and 3 seconds more.
        TTickCount frequency = 0;
        kxClock::getFrequency(frequency);
        // For a frequency of 1000 ticks per second: 4294967295 / 1000 = 4294967, plus 3 gives a
        // 4294970-second pause; a frequency of zero gives just 3 seconds.
        const uint64_t seconds = (frequency > 0 ? 4294967295ull / static_cast<uint64_t>(frequency) : 0) + 3;
        kxDebug::write("Pausing for " + kxIntegerMath::asDecimalString(seconds) + " seconds during flush...\n");
        kxClock::my_sleep(static_cast<uint32_t>(seconds));
    }
    if (tgDebug::terminateDuringFlush() && _terminateProgram) _terminateProgram();
    if (tgDebug::timeBufferFlush()) kxClock::displayTime("RESET", "");

    // The debug steps above and the appending of deferred events still run, but the events stay in
    // the area and nothing is written.
    if (_flushFailed || !_traceFileGenerator.traceFileIsInitialized()) return;
    // An empty area is worth a flush only in the final flush, and only while calls are still open
    // and need closing.
    if (sequence.isEmpty() && (theEndTime == nullptr || !_traceEventHandler.hasOpenCalls())) return;

    _traceMonitorEventHandler.handleBeginFlush(tgBeginFlushEvent());
    try {
        _sharedTraceBuffer.adjustOverheadTimes();
        // After a wrap, the missing call events are made from the whole sequence before any record
        // of it is dispatched.
        if (_sharedTraceBuffer.bufferWrapOccurred()) _traceEventHandler.generateMissingFunctionCallEvents(sequence);
        // The walk of tgSequenceOfStructsCursor, each length computed once.
        const uint8_t* record = sequence.firstStruct();
        size_t left = sequence.length();
        // The assertion keeps the walk moving and inside the area: with 40 bytes left and records
        // of 16 and 24 bytes, two records are dispatched and left reaches 0.
        while (left > 0) {
            const size_t length = tgSequenceOfTraceEvents::computeLength(record, left, sequence.lengthFnData());
            TG_ASSERT_STATE(length > 0 && length <= left);
            _traceEventHandler.dispatchHandlerEvent(tgTraceEvent(record, length));
            record += length;
            left -= length;
        }
        // Open calls are closed after every buffered event is handled, so their returns come last,
        // before the pending records are written.
        if (theEndTime != nullptr) _traceEventHandler.closeOpenCalls(*theEndTime);
        _traceFileGenerator.writePendingRecords();
    } catch (...) {
        // The area keeps its events; writing them again would repeat the
        // records already written.
        _flushFailed = true;
        throw;
    }
    // The area is emptied only on success; after a throw, its events are kept.
    _sharedTraceBuffer.resetTraceEventBuffer();
    _traceMonitorEventHandler.handleEndFlush(
        tgEndFlushEvent(_traceFileGenerator.numberOfEvents(), _traceFileGenerator.traceFileSize()));
    if (tgDebug::timeBufferFlush()) kxClock::displayTime("ELAPSED", "Time to flush the trace event buffer");
}

// Returns false with an empty insert when the hook routines report neither id. A message id with a
// system error code gives the message with the system text, and a message id alone gives the plain
// message. A system error code alone returns true with the insert left empty.
bool tgMonitorCommandHandler::hookErrorDataText(tgAddress theAddress, std::string& theInsert) const {
    uint32_t messageId = 0;
    uint32_t systemErrorCode = 0;
    theInsert.clear();
    _loadedProgram.hookRoutinesContainErrorData(theAddress, messageId, systemErrorCode);
    if (messageId == 0 && systemErrorCode == 0) return false;
    if (messageId != 0 && systemErrorCode != 0) {
        theInsert =
            kxMessageWithSystemMessage(messageId, kxMessageWithSystemMessage::systemMessageText(systemErrorCode))
                .asString();
    } else if (messageId != 0) {
        theInsert = kxMessage(messageId).asString();
    }
    return true;
}
