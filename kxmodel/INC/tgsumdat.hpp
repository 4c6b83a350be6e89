// Summary data of a trace: per function and per thread the calls, the
// execution time (time in the function itself), the stack time (time in the
// function and everything it called), the shortest and longest execution
// time of one call, the functions it called and the user events that
// occurred while it was active.  One call stack per thread tells which call
// is active.
//
// Two clients feed it: the trace-file writer, once per call, return and user
// event on its adjusted clock, and the append tool, which replays the events
// of several trace files.  Both write the summary section through the one
// record writer here (encodeModuleSummary), so "TSUM" has one encoding.
//
// Times are TTickCount (signed 64-bit ticks).  The interval between two
// consecutive events is charged to the active call of the thread of the
// earlier event.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "kxbinstrm.hpp"
#include "kxclock.hpp"
#include "kxtrcunit.hpp"
#include "platform/bytes.hpp"
#include "tgassert.hpp"
#include "tgexparr.hpp"
#include "tgthrdno.hpp"

// One active call.
class tgCallStackEntry {
public:
    tgCallStackEntry() = default;
    explicit tgCallStackEntry(uint32_t theFunctionId) : _functionId(theFunctionId) {}
    tgCallStackEntry(uint32_t theFunctionId, const TTickCount& theTime)
        : _functionId(theFunctionId), _ticsAtLastEntry(theTime) {}

    void incrementExecutionAndStackTime(const TTickCount& t) {
        _executionTime += t;
        _stackTime += t;
    }
    void incrementStackTime(const TTickCount& t) { _stackTime += t; }
    void setTicsAtLastEntry(const TTickCount& t) { _ticsAtLastEntry = t; }

    uint32_t functionId() const { return _functionId; }
    const TTickCount& executionTime() const { return _executionTime; }
    const TTickCount& stackTime() const { return _stackTime; }
    const TTickCount& ticsAtLastEntry() const { return _ticsAtLastEntry; }

    friend bool operator==(const tgCallStackEntry&, const tgCallStackEntry&) = default;

private:
    uint32_t _functionId = 0;
    TTickCount _executionTime = 0;
    TTickCount _stackTime = 0;
    TTickCount _ticsAtLastEntry = 0;
};

// A thread's active calls, the first pushed first; the active call is back().
class tgCallStack : public std::vector<tgCallStackEntry> {
public:
    bool isEmpty() const { return empty(); }
};
// Position n holds the stack of thread n (1-based).
using tgCallStackTable = tgExpandableArray<tgCallStack>;

// One function on one thread.
class tgThreadSummaryData {
public:
    // Counters by function id (called functions) or user-event id, ascending.
    using TCounterTable = std::map<uint32_t, uint32_t>;

    explicit tgThreadSummaryData(tgThreadNumber1Based theThreadNumber = tgThreadNumber1Based())
        : _threadNumber(theThreadNumber) {}

    void incrementNumberOfCalls() { ++_numberOfCalls; }
    void updateForFunctionCall(uint32_t theCalleeId) { ++calleeCounter(theCalleeId); }
    // The counter of calls of the callee (0 when new; it never moves).
    uint32_t& calleeCounter(uint32_t theCalleeId) { return _calledFunctionTable[theCalleeId]; }
    void updateForFunctionReturn(const TTickCount& theExecutionTime, const TTickCount& theStackTime);
    void updateForUserEvent(uint32_t theUserEventId) { ++_userEventTable[theUserEventId]; }

    tgThreadNumber1Based threadNumber() const { return _threadNumber; }
    const TTickCount& executionTime() const { return _executionTime; }
    const TTickCount& stackTime() const { return _stackTime; }
    uint32_t numberOfCalls() const { return _numberOfCalls; }
    const TTickCount& minimumCallTime() const { return _minimumCallTime; }
    const TTickCount& maximumCallTime() const { return _maximumCallTime; }
    const TCounterTable& calledFunctionTable() const { return _calledFunctionTable; }
    const TCounterTable& userEventTable() const { return _userEventTable; }

    // The callee called last and its counter (in _calledFunctionTable, whose
    // elements never move): a function mostly calls what it called before.
    // The summary data keeps it; a copy starts without one.
    struct LastCallee {
        LastCallee() = default;
        LastCallee(const LastCallee&) {}
        LastCallee& operator=(const LastCallee& other) {
            if (&other != this) count = nullptr;
            return *this;
        }
        uint32_t id = 0;
        uint32_t* count = nullptr;
    };
    LastCallee& lastCallee() { return _lastCallee; }

    // The counters of the callees by callee id (null: not indexed), in
    // _calledFunctionTable: kept by the summary data for a caller of many
    // callees.  A copy starts without them.
    struct CalleesById {
        CalleesById() = default;
        CalleesById(const CalleesById&) {}
        CalleesById& operator=(const CalleesById& other) {
            if (&other != this) slots.clear();
            return *this;
        }
        std::vector<uint32_t*> slots;
    };
    std::vector<uint32_t*>& calleesById() { return _calleesById.slots; }

private:
    // What a call and its return touch come first, together (56 bytes): a
    // flush meets thousands of summaries in turn, each of them a cache miss
    // for every line it spreads over.
    tgThreadNumber1Based _threadNumber;
    uint32_t _numberOfCalls = 0;
    LastCallee _lastCallee;
    TTickCount _executionTime = 0;
    TTickCount _stackTime = 0;
    TTickCount _minimumCallTime = kxClock::kMaxTickCount;
    TTickCount _maximumCallTime = 0;
    TCounterTable _calledFunctionTable;
    TCounterTable _userEventTable;
    CalleesById _calleesById;
};

// One function on every thread where it ran.
class tgFunctionSummaryData {
public:
    using TThreadSummaryTable = std::map<uint32_t, tgThreadSummaryData>;  // by 1-based thread number

    explicit tgFunctionSummaryData(uint32_t theFunctionId = 0) : _functionId(theFunctionId) {}

    void incrementNumberOfCalls(tgThreadNumber1Based theThread) { thread(theThread).incrementNumberOfCalls(); }
    void updateForFunctionCall(uint32_t theCalleeId, tgThreadNumber1Based theThread) {
        thread(theThread).updateForFunctionCall(theCalleeId);
    }
    void updateForFunctionReturn(tgThreadNumber1Based theThread, const TTickCount& theExecutionTime,
                                 const TTickCount& theStackTime) {
        thread(theThread).updateForFunctionReturn(theExecutionTime, theStackTime);
    }
    void updateForUserEvent(uint32_t theUserEventId, tgThreadNumber1Based theThread) {
        thread(theThread).updateForUserEvent(theUserEventId);
    }
    // The summary of the thread, added when missing.
    tgThreadSummaryData& thread(tgThreadNumber1Based theThread);

    uint32_t functionId() const { return _functionId; }
    const TThreadSummaryTable& threadSummaryTable() const { return _threadSummaryTable; }

private:
    uint32_t _functionId;
    TThreadSummaryTable _threadSummaryTable;
};

class tgSummaryData {
public:
    using TFunctionSummaryTable = std::map<uint32_t, tgFunctionSummaryData>;

    // Stack capacity hint (stacks) and the append tool's module set.
    static constexpr uint32_t kInitialCapacity = 100;

    tgSummaryData() : _callStackTable(kInitialCapacity) {}
    tgSummaryData(const tgSummaryData& other);
    tgSummaryData& operator=(const tgSummaryData& other);

    // The updates do nothing while KX_SKIP_SUMMARY_DATA is on.
    void updateForFunctionCall(uint32_t theFunctionId, tgThreadNumber1Based theThread, const TTickCount& theTime);
    // The thread's stack must not be empty (parameter assertion; nothing changes).
    void updateForFunctionReturn(tgThreadNumber1Based theThread, const TTickCount& theTime);
    void updateForUserEvent(uint32_t theUserEventId, tgThreadNumber1Based theThread, const TTickCount& theTime);
    // Returns every open call at the time, threads 1, 2, ... in order.
    void updateForProgramEnd(const TTickCount& theTime);
    // Empties every stack; the function summaries and the previous thread stay.
    void clearCallStacks();
    void initializeForNewTrace();

    // The summary records of the modules (ascending id), without the
    // section's final count of file-access summaries, which the caller
    // writes.  Each module: INT4 id, INT4 number of functions (its function
    // set), then each function's summary.  size() is the byte count that
    // writeToTraceFile writes.
    uint32_t size(const kxModuleSet& theModules) const;
    void writeToTraceFile(kxBinaryFileStream& theStream, const kxModuleSet& theModules) const;

    // The one record writer of the summary section: appends the records of
    // one module with these function ids (written in the order given).
    // Every function must have a summary ("functionSummaryDataFound"), unless
    // KX_SKIP_SUMMARY_DATA is on: then a function without one is written
    // with no thread records.  With `check`, each thread record is checked
    // as the trace-file writer requires: calls above 0, the stored minimum
    // not above the stored maximum, equal times for a function that called
    // nothing.  Call times are stored in 32-bit fields saturated at
    // 0x7FFFFFFF; a thread none of whose calls has returned stores 0 and 0.
    void encodeModuleSummary(platform::bytes::ByteWriter& theOut, uint32_t theModuleId,
                             std::span<const uint32_t> theFunctionIds, bool check) const;

    // Writes the tables to the diagnostic log.
    void dump() const;

    const tgCallStackTable& callStackTable() const { return _callStackTable; }
    // A thread beyond the table is refused (parameter assertion).
    const tgCallStack& callStack(tgThreadNumber1Based theThread) const {
        return _callStackTable.elementAtPosition(theThread);
    }
    // 0 when the table keeps no stack for the thread.
    uint32_t callDepth(tgThreadNumber1Based theThread) const {
        if (_placedStack != nullptr && theThread == _placedThread) return static_cast<uint32_t>(_placedStack->size());
        if (theThread.isNull() || theThread > _callStackTable.numberOfElements()) return 0;
        return static_cast<uint32_t>(_callStackTable.elementAtPosition(theThread).size());
    }
    const TFunctionSummaryTable& functionSummaryTable() const { return _functionSummaryTable; }
    tgThreadNumber1Based previousThreadNumber() const { return _previousThreadNumber; }

private:
    // Function ids below this bound are indexed per thread (the trace file
    // has 16-bit ids); larger ones are searched in the tables.
    static constexpr uint32_t kIndexedFunctionIds = 0x10000;

    // What the updates would otherwise search for on every event, per
    // thread: the thread summary of every open call, in step with the call
    // stack, and the thread summaries by function id.  They point into the
    // tables, whose elements never move.
    struct ThreadIndex {
        std::vector<tgThreadSummaryData*> openCalls;
        std::vector<tgThreadSummaryData*> byFunctionId;
    };

    void incrementTimesForLastActiveFunction(const TTickCount& theTime) {
        if (_previousThreadNumber.isNull() || _previousThreadNumber > _callStackTable.numberOfElements()) return;
        tgCallStack& stack = _callStackTable[_previousThreadNumber];
        if (stack.empty()) return;
        stack.back().incrementExecutionAndStackTime(theTime - stack.back().ticsAtLastEntry());
    }
    ThreadIndex& threadIndex(tgThreadNumber1Based theThread) {
        const uint32_t index = static_cast<uint32_t>(theThread) - 1;
        if (index >= _threadIndex.size()) _threadIndex.resize(size_t{index} + 1);
        return _threadIndex[index];
    }
    // Where an update of the thread works: its stack and index (added for a
    // new thread), from the place of the last update when it is the same
    // thread (the tables grow for a new thread only, and the place is then
    // that thread's).  The interval since the previous event is charged to
    // the active call of that event's thread on the way.  Kept inline: it
    // runs at every call and return of a flush.
    struct Place {
        tgCallStack& stack;
        ThreadIndex& index;
    };
    [[gnu::always_inline]] Place enter(tgThreadNumber1Based theThread, const TTickCount& theTime) {
        if (_placedStack == nullptr || theThread != _placedThread) {
            _placedStack = &_callStackTable[theThread];
            _placedIndex = &threadIndex(theThread);
            _placedThread = theThread;
        }
        tgCallStack& stack = *_placedStack;
        if (theThread != _previousThreadNumber) {
            incrementTimesForLastActiveFunction(theTime);
        } else if (!stack.empty()) {
            stack.back().incrementExecutionAndStackTime(theTime - stack.back().ticsAtLastEntry());
        }
        return {stack, *_placedIndex};
    }
    void forgetPlace() { _placedStack = nullptr; }
    // The summary of the function on the thread, added when missing.
    tgThreadSummaryData& threadSummary(ThreadIndex& theIndex, uint32_t theFunctionId, tgThreadNumber1Based theThread) {
        if (theFunctionId < theIndex.byFunctionId.size() && theIndex.byFunctionId[theFunctionId] != nullptr)
            return *theIndex.byFunctionId[theFunctionId];
        return locateOrAddThreadSummary(theIndex, theFunctionId, theThread);
    }
    tgThreadSummaryData& locateOrAddThreadSummary(ThreadIndex& theIndex, uint32_t theFunctionId,
                                                  tgThreadNumber1Based theThread);
    // The summary of the open call on top of the thread's stack (the
    // caller's assertion "functionSummaryDataFound").
    tgThreadSummaryData& activeSummary(const tgCallStack& theStack, ThreadIndex& theIndex) {
        const bool functionSummaryDataFound =
            theIndex.openCalls.size() == theStack.size() && theIndex.openCalls.back() != nullptr;
        TG_ASSERT_PARAMETER(functionSummaryDataFound);
        return *theIndex.openCalls.back();
    }
    // The counter of calls from the caller's summary to the callee: the one
    // of the callee it called last, else found through _calleeCounters
    // (added to the caller's table when new).
    uint32_t& calleeCounter(tgThreadSummaryData& theCaller, uint32_t theCalleeId) {
        const tgThreadSummaryData::LastCallee& last = theCaller.lastCallee();
        if (last.count != nullptr && last.id == theCalleeId) return *last.count;
        return otherCalleeCounter(theCaller, theCalleeId);
    }
    uint32_t& otherCalleeCounter(tgThreadSummaryData& theCaller, uint32_t theCalleeId);
    // A caller with this many callees gets its counters indexed by callee
    // id (tgThreadSummaryData::calleesById), over ids below this many slots
    // a callee: an interpreter calls hundreds of functions in turn, and the
    // table of all callers' counters is too large to stay in the cache.
    // Larger ids stay in _calleeCounters alone.
    static constexpr size_t kIndexedCallees = 64;
    static constexpr size_t kIndexSlotsPerCallee = 16;
    static void indexCallee(tgThreadSummaryData& theCaller, uint32_t theCalleeId, uint32_t* theCount);
    // Made again from the tables and the stacks (after a copy).
    void rebuildIndexes();

    TFunctionSummaryTable _functionSummaryTable;
    tgCallStackTable _callStackTable;
    tgThreadNumber1Based _previousThreadNumber;
    std::vector<ThreadIndex> _threadIndex;  // by 0-based thread
    // The callee counters of the callers' tables by (caller, callee), open
    // addressing; a free slot has no caller.
    struct CalleeCounter {
        const tgThreadSummaryData* caller = nullptr;
        uint32_t calleeId = 0;
        uint32_t* count = nullptr;
    };
    std::vector<CalleeCounter> _calleeCounters;
    size_t _numberOfCalleeCounters = 0;
    // The place of the last update (enter()); a copy starts without one.
    tgThreadNumber1Based _placedThread;
    tgCallStack* _placedStack = nullptr;
    ThreadIndex* _placedIndex = nullptr;
};
