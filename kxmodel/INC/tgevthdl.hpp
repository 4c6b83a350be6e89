// tgTraceEventHandler: the flush's translation of the buffered events into
// trace-file records.  For each event it finds the trace units it names
// (through the loaded program's lookups and the trace-unit tables) and calls
// the trace-file writer.  Across flushes it keeps the file handles with their
// names, the COBOL program and paragraph nesting of every thread, and the
// number of calls still open on every thread.
//
// After the buffer has wrapped, its oldest events are lost and some returns
// have no call: generateMissingFunctionCallEvents writes calls of the
// unknown function first, as many per thread as the thread's returns would
// otherwise find no open call for, so that no return meets an empty stack.
//
// A program can end with calls open (exit(), abort(), ExitProcess or a
// fault inside traced functions, a thread ended by the process's end, an
// exception caught in untraced code with nothing traced after it):
// closeOpenCalls writes their returns at the end.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kxclock.hpp"
#include "tgaddr.hpp"
#include "tgtrcevt.hpp"

class tgFunction;
class tgProgramLookups;
class tgSharedTraceBuffer;
class tgTraceFileGenerator;
class tgTraceUnitTables;

// File handle -> file name.  The first name given to a handle stays.
class tgFileHandleTable {
public:
    // False (and nothing stored) when the handle is in the table already.
    bool add(uint32_t theFileHandle, const std::string& theFileName);
    // The stored name; for an unknown handle the text of message 25460, or
    // of 25470 when the handle is 0.
    std::string fileName(uint32_t theFileHandle) const;
    size_t numberOfEntries() const { return _table.size(); }

private:
    std::map<uint32_t, std::string> _table;
};

// One thread's nesting: a level per active COBOL program holding that
// program's paragraph depth.  The first level (outside every program) is
// never removed.
class tgParagraphNestingStack {
public:
    tgParagraphNestingStack();

    void pushProgram() { _nestingStack.push_back(0); }
    // Removes the top level and its paragraphs from the total; on the first
    // level only its paragraphs are dropped.
    void popProgram();
    uint32_t paragraphNestingDepth() const { return _nestingStack.back(); }
    uint32_t programNestingDepth() const { return static_cast<uint32_t>(_nestingStack.size() - 1); }
    uint32_t totalNestingDepth() const { return programNestingDepth() + _totalParagraphNestingDepth; }
    void incrementParagraphNestingDepth();
    // Nothing when the top level has no paragraph open.
    void decrementParagraphNestingDepth();

private:
    std::vector<uint32_t> _nestingStack;
    uint32_t _totalParagraphNestingDepth = 0;
};

// Reads the NUL-terminated user-event text at an address of the traced
// process, 4 bytes at a time, at most 256 characters.  A piece that cannot
// be read is read again byte by byte up to its first unreadable byte.
// False when not even the first byte can be read.
bool readUserEventString(const tgProgramLookups& theProgram, tgAddress theAddress, std::string& theText);

class tgTraceEventHandler {
public:
    static constexpr uint32_t kInitialNumberOfThreads = 20;
    // The longest user-event text.
    static constexpr uint32_t kMaxUserEventLength = 256;

    tgTraceEventHandler(tgSharedTraceBuffer& theSharedTraceBuffer, tgTraceFileGenerator& theTraceFileGenerator,
                        tgTraceUnitTables& theTraceUnitTables, tgProgramLookups& theLoadedProgram);
    tgTraceEventHandler(const tgTraceEventHandler&) = delete;
    tgTraceEventHandler& operator=(const tgTraceEventHandler&) = delete;

    // Before each trace: nothing pending, no nesting, no open calls.  The
    // file-handle table stays.
    void initializeForNewTrace();

    // Translates one buffered event; an identifier outside 0 to 13 throws
    // the IException of message 33000.
    bool dispatchHandlerEvent(const tgTraceEvent& theEvent);

    // The calls of the unknown function that the returns of the sequence
    // need after a wrap (the buffer must have wrapped).  The writer's
    // current thread is the same afterwards.
    void generateMissingFunctionCallEvents(const tgSequenceOfTraceEvents& theSequence);

    // At the process's end: every call still open on a thread returns, the
    // latest first, at theEndTime; those that the hooks marked as passed by
    // an exception's unwind (tgSharedTraceBuffer::unwoundFramesOnTop) at the
    // time of the thread's last event, the last time the thread was seen in
    // traced code, so that no function is charged the rest of the run.
    // Paragraphs still open end with them.  Threads in numerical order, each
    // after a switch to it.
    void closeOpenCalls(const TTickCount& theEndTime);
    // Calls or paragraphs are open on some thread.
    bool hasOpenCalls() const;

    const tgFileHandleTable& fileHandleTable() const { return _fileHandleTable; }
    bool monitorCallEventIsPending() const { return _monitorCallEventIsPending; }
    // The calls open on a thread (0-based): calls met in the buffer and
    // synthesized ones, less the returns.
    uint32_t numberOfOpenCalls(uint32_t theThreadNumber) const;

private:
    // The time of an event: its first timestamp, 0 when it carries none.
    static TTickCount eventTime(const tgTraceEvent& theEvent);
    uint32_t currentThread() const;
    tgParagraphNestingStack& nestingStack();
    uint32_t& openCalls(uint32_t theThreadNumber);
    // The threads that the per-thread vectors hold; calls or paragraphs are
    // open on a thread.
    uint32_t numberOfThreadsSeen() const;
    bool threadHasOpenCalls(uint32_t theThreadNumber) const;
    bool depthAllows();
    // The id a call of the function is written with: the unknown function's
    // when the function has no trace-file id (none left in the tables).
    uint32_t functionIdForCall(const tgFunction* theFunction);
    uint32_t unknownFunctionId();

    // A call met in the buffer (or synthesized) and a return.
    void handleCall(uint32_t theFunctionId, const TTickCount& theTime);
    void handleReturn(const TTickCount& theTime);
    bool handleCobolProgramEntry();
    bool handleCobolProgramExit(const TTickCount& theTime);
    void handleParagraphExit(const TTickCount& theTime);
    void handleUserEventText(const std::string& theText, const TTickCount& theTime);
    // The events of dispatchHandlerEvent that take more than a step.
    void handleFunctionCallEvent(const tgTraceEvent& theEvent);
    void handleUseHandleEvent(const tgTraceEvent& theEvent);
    void handleMultipleReturnEvent(const tgTraceEvent& theEvent);
    void handleParagraphEntryEvent(const tgTraceEvent& theEvent);
    void handleUserTraceEvent(const tgTraceEvent& theEvent);
    // kMonitorCall, kMonitorEvent and kMonitorReturn.
    void handleMonitorEvent(const tgTraceEvent& theEvent);
    // The calls that the lowest balance of calls and returns on the thread
    // shows missing, written after a switch to the thread; false when none
    // is missing (and nothing was written).
    bool generateMissingCallsOfThread(uint32_t theThreadNumber, int64_t theLowestBalance, const TTickCount& theTime);

    tgFileHandleTable _fileHandleTable;
    bool _monitorCallEventIsPending = false;
    std::vector<tgParagraphNestingStack> _paragraphNestingStacks;
    std::vector<uint32_t> _openCalls;
    // Per thread the time of its last timed event (0: none).
    std::vector<TTickCount> _lastEventTimes;
    tgSharedTraceBuffer& _sharedTraceBuffer;
    tgTraceFileGenerator& _traceFileGenerator;
    tgTraceUnitTables& _traceUnitTables;
    tgProgramLookups& _loadedProgram;
};
