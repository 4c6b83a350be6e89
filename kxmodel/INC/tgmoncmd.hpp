// The monitor's side of the hook protocol: the command slot of the shared
// trace buffer as views, and tgMonitorCommandHandler, which carries out the
// commands that the hooks post before they stop at a breakpoint (flush the
// events, copy a COBOL program's paragraph-name table), answers for the
// error words that the hooks leave, and is the buffer's synchronous flush.
//
// A flush whose writing fails leaves the event area as it was and marks
// itself failed: until the next trace no flush writes again, so that no
// record is written twice (flushFailed tells the monitor's clean-up).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "tgaddr.hpp"
#include "tgtrcbuf.hpp"

class tgProgramLookups;
class tgTraceEventHandler;
class tgTraceFileGenerator;
class tgTraceMonitorEventHandler;
class tgTraceUnitTables;

// A view of the 16-byte command slot (never a copy).
class tgMonitorCommand {
public:
    enum TMonitorCommandId : uint32_t {
        kNull = TGBUF_COMMAND_NULL,
        kFlush = TGBUF_COMMAND_FLUSH,
        kHookError = TGBUF_COMMAND_HOOK_ERROR,
        kCopyCobolNameTable = TGBUF_COMMAND_COPY_COBOL_NAME_TABLE
    };

    // Asserts a slot of 16 bytes.
    explicit tgMonitorCommand(std::span<const uint8_t> theMonitorCommandStruct);

    // The low byte of the command id.
    uint32_t commandId() const;
    uint32_t parameter1() const;
    uint32_t parameter2() const;
    uint32_t parameter3() const;

private:
    std::span<const uint8_t> _monitorCommandStruct;
};

class tgCopyCobolNameTableMonitorCommand : public tgMonitorCommand {
public:
    // The command must be kCopyCobolNameTable (state assertion).
    explicit tgCopyCobolNameTableMonitorCommand(const tgMonitorCommand& theMonitorCommand);

    tgAddress addressOfHook() const { return tgAddress(parameter1()); }
    uint32_t sizeOfParagraphNameTable() const { return parameter2(); }
    tgAddress addressOfParagraphNameTable() const { return tgAddress(parameter3()); }
};

class tgMonitorCommandHandler : public tgTraceBufferFlush {
public:
    // The largest paragraph-name table copied from the traced process.
    static constexpr uint32_t kMaxParagraphNameTableSize = 1024 * 1024;

    // theTerminateProgram ends the traced process (the monitor's
    // terminateProgram); it is called during a flush only when the switch
    // KX_TERMINATE_DURING_FLUSH is on.
    tgMonitorCommandHandler(tgSharedTraceBuffer& theSharedTraceBuffer, tgTraceEventHandler& theTraceEventHandler,
                            tgTraceFileGenerator& theTraceFileGenerator,
                            const tgTraceMonitorEventHandler& theTraceMonitorEventHandler,
                            tgTraceUnitTables& theTraceUnitTables, tgProgramLookups& theLoadedProgram,
                            std::function<void()> theTerminateProgram);
    tgMonitorCommandHandler(const tgMonitorCommandHandler&) = delete;
    tgMonitorCommandHandler& operator=(const tgMonitorCommandHandler&) = delete;

    // Before each trace: clears the failed-flush mark.
    void initializeForNewTrace();

    // Carries out the command in the slot and clears the slot.  An unknown
    // command (kHookError included) throws the IException of message 33000
    // and leaves the slot as it is.
    bool dispatchMonitorCommand() const;
    // The flush: the buffered events become trace-file records and the
    // event area is emptied.  Nothing happens before the trace file is open,
    // for an empty area, or after a flush failed.  Always true.
    bool handleFlushCommand() const override;
    // The flush at the process's end, after which the calls still open
    // return at theEndTime (tgTraceEventHandler::closeOpenCalls); also with
    // an empty area when calls are open.  Nothing else changes: a trace
    // whose calls all returned gets the plain flush.
    void handleFinalFlush(const TTickCount& theEndTime) const;
    // Copies the paragraph-name table once per COBOL program.  Always true.
    bool handleCopyCobolNameTableCommand(const tgCopyCobolNameTableMonitorCommand& theCommand) const;

    // True when the hooks of the module holding the address left an error;
    // theInsert is then the insert of the warning: the message's text with
    // the system's text for the error code, the message's text alone, or
    // empty when only the error code is set.
    bool hookErrorDataText(tgAddress theAddress, std::string& theInsert) const;

    // A flush threw since the trace began: the area still holds its events.
    bool flushFailed() const { return _flushFailed; }

private:
    // The flush, and with theEndTime the open calls' returns.
    void flush(const TTickCount* theEndTime) const;

    tgSharedTraceBuffer& _sharedTraceBuffer;
    tgTraceEventHandler& _traceEventHandler;
    tgTraceFileGenerator& _traceFileGenerator;
    const tgTraceMonitorEventHandler& _traceMonitorEventHandler;
    tgTraceUnitTables& _traceUnitTables;
    tgProgramLookups& _loadedProgram;
    std::function<void()> _terminateProgram;
    mutable bool _flushFailed = false;
};
