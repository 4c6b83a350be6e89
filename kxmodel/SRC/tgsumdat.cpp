// Summary data: the updates per event and the summary-section records.
#include "tgsumdat.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include "kxdebug.hpp"
#include "kxintmath.hpp"
#include "kxtrcfmt.hpp"
#include "tgdebug.hpp"

namespace {

using Format = kxTraceFileFormat;

// A call time in its 32-bit field: values beyond the field stand at its limits.
int32_t storedCallTime(const TTickCount& theTime) {
    // Clamps rather than truncates: a time of 3,000,000,000 ticks is stored as 2,147,483,647, and
    // one below the int32 minimum as that minimum.
    constexpr TTickCount kMax = std::numeric_limits<int32_t>::max();
    constexpr TTickCount kMin = std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(std::clamp(theTime, kMin, kMax));
}

// One line of the diagnostic log (kxDebug::write adds no line end).
void writeLine(const std::string& theText) { kxDebug::write(theText + "\n"); }

}  // namespace

// ---- thread and function summaries ---------------------------------------------

void tgThreadSummaryData::updateForFunctionReturn(const TTickCount& theExecutionTime, const TTickCount& theStackTime) {
    // Execution and stack times accumulate, while min and max track single calls;
    // encodeModuleSummary treats a minimum above the maximum as a thread summary with no return
    // recorded.
    _executionTime += theExecutionTime;
    _stackTime += theStackTime;
    _minimumCallTime = std::min(_minimumCallTime, theExecutionTime);
    _maximumCallTime = std::max(_maximumCallTime, theExecutionTime);
}

// Creates the per-thread summary on first use, so callers always get a reference.
tgThreadSummaryData& tgFunctionSummaryData::thread(tgThreadNumber1Based theThread) {
    auto found = _threadSummaryTable.find(theThread);
    if (found == _threadSummaryTable.end()) {
        found = _threadSummaryTable.emplace(static_cast<uint32_t>(theThread), tgThreadSummaryData(theThread)).first;
    }
    return found->second;
}

// ---- updates -----------------------------------------------------------------------

tgSummaryData::tgSummaryData(const tgSummaryData& other)
    : _functionSummaryTable(other._functionSummaryTable),
      _callStackTable(other._callStackTable),
      _previousThreadNumber(other._previousThreadNumber) {
    // The indexes hold pointers into the tables, so they are rebuilt against this object's copies
    // rather than copied from other.
    rebuildIndexes();
}

tgSummaryData& tgSummaryData::operator=(const tgSummaryData& other) {
    if (this != &other) {
        _functionSummaryTable = other._functionSummaryTable;
        _callStackTable = other._callStackTable;
        _previousThreadNumber = other._previousThreadNumber;
        rebuildIndexes();
    }
    return *this;
}

// Thread numbers are the 1-based positions in the call stack table. Each open stack entry gets one
// openCalls slot so the two stay parallel, and an entry whose function has no summary gets
// nullptr. The shared callee hash table starts empty and refills through otherCalleeCounter.
void tgSummaryData::rebuildIndexes() {
    forgetPlace();
    _threadIndex.clear();
    _calleeCounters.clear();
    _numberOfCalleeCounters = 0;
    uint32_t thread = 0;
    for (const tgCallStack& stack : _callStackTable) {
        const tgThreadNumber1Based number(++thread);
        ThreadIndex& index = threadIndex(number);
        for (const tgCallStackEntry& entry : stack) {
            const auto found = _functionSummaryTable.find(entry.functionId());
            index.openCalls.push_back(found == _functionSummaryTable.end() ? nullptr : &found->second.thread(number));
        }
    }
}

tgThreadSummaryData& tgSummaryData::locateOrAddThreadSummary(ThreadIndex& theIndex, uint32_t theFunctionId,
                                                             tgThreadNumber1Based theThread) {
    auto found = _functionSummaryTable.find(theFunctionId);
    if (found == _functionSummaryTable.end()) {
        found = _functionSummaryTable.emplace(theFunctionId, tgFunctionSummaryData(theFunctionId)).first;
    }
    tgThreadSummaryData& summary = found->second.thread(theThread);
    if (theFunctionId < kIndexedFunctionIds) {
        std::vector<tgThreadSummaryData*>& byId = theIndex.byFunctionId;
        // Growth at least doubles: from 8 slots, id 9 grows the vector to 16 and id 40 grows it to
        // 41. Function ids at or above kIndexedFunctionIds are found only through the function
        // summary table.
        if (theFunctionId >= byId.size()) byId.resize(std::max<size_t>(size_t{theFunctionId} + 1, 2 * byId.size()));
        byId[theFunctionId] = &summary;
    }
    return summary;
}

namespace {
// In the machine's word: a 64-bit product is three multiplications on a 32-bit one.
size_t calleeSlot(const tgThreadSummaryData* caller, uint32_t callee, size_t mask) {
    // Mixes the caller's address with the callee id; mask is the table size minus one, and the
    // sizes used (1024 and its doublings) are powers of two, so the result is always a valid slot.
    const size_t key = (reinterpret_cast<uintptr_t>(caller) >> 4) ^ (size_t{callee} * 0x9E3779B1u);
    return (key * 0x9E3779B1u >> 8) & mask;
}
}  // namespace

void tgSummaryData::indexCallee(tgThreadSummaryData& theCaller, uint32_t theCalleeId, uint32_t* theCount) {
    // Callers with fewer than kIndexedCallees callees get no direct index and rely on the hash
    // table.
    const size_t callees = theCaller.calledFunctionTable().size();
    if (callees < kIndexedCallees) return;
    const size_t slots = kIndexSlotsPerCallee * callees;
    std::vector<uint32_t*>& byId = theCaller.calleesById();
    // First use fills the index from every callee known so far; the counter for theCalleeId
    // already exists by then, because otherCalleeCounter finds or creates it before calling here.
    if (byId.empty()) {
        // The callees so far, once (a copy starts again from here too).
        for (const auto& [calleeId, calls] : theCaller.calledFunctionTable()) {
            if (calleeId >= slots) continue;
            if (calleeId >= byId.size()) byId.resize(size_t{calleeId} + 1, nullptr);
            byId[calleeId] = &theCaller.calleeCounter(calleeId);
        }
        // Built, even when no id was small enough yet.
        if (byId.empty()) byId.push_back(nullptr);
        return;
    }
    // The slot limit grows with the number of callees, so an id skipped earlier is added when it
    // is next found through the hash path.
    if (theCalleeId >= slots) return;
    if (theCalleeId >= byId.size()) byId.resize(size_t{theCalleeId} + 1, nullptr);
    byId[theCalleeId] = theCount;
}

uint32_t& tgSummaryData::otherCalleeCounter(tgThreadSummaryData& theCaller, uint32_t theCalleeId) {
    // Three levels: the caller's direct index, then the shared open-addressing table keyed by
    // caller and callee, then a new counter. Each path records its result in the caller's
    // last-callee cache.
    tgThreadSummaryData::LastCallee& last = theCaller.lastCallee();
    const std::vector<uint32_t*>& byId = theCaller.calleesById();
    if (theCalleeId < byId.size() && byId[theCalleeId] != nullptr) {
        last.id = theCalleeId;
        last.count = byId[theCalleeId];
        return *last.count;
    }
    if (!_calleeCounters.empty()) {
        const size_t mask = _calleeCounters.size() - 1;
        // Linear probing stops at the first empty slot, which always exists because the table is
        // kept at most half full.
        for (size_t slot = calleeSlot(&theCaller, theCalleeId, mask);; slot = (slot + 1) & mask) {
            const CalleeCounter& counter = _calleeCounters[slot];
            if (counter.caller == &theCaller && counter.calleeId == theCalleeId) {
                last.id = theCalleeId;
                last.count = counter.count;
                indexCallee(theCaller, theCalleeId, counter.count);
                return *counter.count;
            }
            if (counter.caller == nullptr) break;
        }
    }
    uint32_t& count = theCaller.calleeCounter(theCalleeId);
    indexCallee(theCaller, theCalleeId, &count);
    // At most half the slots are used.
    if (2 * (_numberOfCalleeCounters + 1) > _calleeCounters.size()) {
        std::vector<CalleeCounter> old(std::max<size_t>(1024, 2 * _calleeCounters.size()));
        old.swap(_calleeCounters);
        for (const CalleeCounter& counter : old) {
            if (counter.caller == nullptr) continue;
            const size_t mask = _calleeCounters.size() - 1;
            size_t slot = calleeSlot(counter.caller, counter.calleeId, mask);
            while (_calleeCounters[slot].caller != nullptr) slot = (slot + 1) & mask;
            _calleeCounters[slot] = counter;
        }
    }
    const size_t mask = _calleeCounters.size() - 1;
    size_t slot = calleeSlot(&theCaller, theCalleeId, mask);
    while (_calleeCounters[slot].caller != nullptr) slot = (slot + 1) & mask;
    // The counter's address is stored, so later lookups return the same counter the caller holds.
    _calleeCounters[slot] = CalleeCounter{&theCaller, theCalleeId, &count};
    ++_numberOfCalleeCounters;
    last.id = theCalleeId;
    last.count = &count;
    return count;
}

void tgSummaryData::updateForFunctionCall(uint32_t theFunctionId, tgThreadNumber1Based theThread,
                                          const TTickCount& theTime) {
    if (tgDebug::skipSummaryData()) return;
    TG_ASSERT_PARAMETER(!theThread.isNull());
    auto [stack, index] = enter(theThread, theTime);
    // The caller counts the call.
    if (!stack.empty()) ++calleeCounter(activeSummary(stack, index), theFunctionId);
    stack.emplace_back(theFunctionId, theTime);
    tgThreadSummaryData& summary = threadSummary(index, theFunctionId, theThread);
    // openCalls is pushed along with the stack entry, so both keep the same depth.
    index.openCalls.push_back(&summary);
    summary.incrementNumberOfCalls();
    _previousThreadNumber = theThread;
}

void tgSummaryData::updateForFunctionReturn(tgThreadNumber1Based theThread, const TTickCount& theTime) {
    if (tgDebug::skipSummaryData()) return;
    // A thread beyond the table has an empty stack; the table does not grow for it.
    if (callDepth(theThread) == 0) {
        KX_THROW(IInvalidParameter(IException::assertionText("!_callStackTable[theThreadNumber].isEmpty()"), 0,
                                   IException::recoverable));
    }
    auto [stack, index] = enter(theThread, theTime);
    const tgCallStackEntry returning = stack.back();
    // The returning call's times go to its own thread summary before its entry is popped.
    activeSummary(stack, index).updateForFunctionReturn(returning.executionTime(), returning.stackTime());
    stack.pop_back();
    index.openCalls.pop_back();
    if (!stack.empty()) {
        // The caller resumes at theTime and absorbs the callee's stack time, so a caller's stack
        // time includes everything called beneath it.
        stack.back().setTicsAtLastEntry(theTime);
        stack.back().incrementStackTime(returning.stackTime());
    }
    _previousThreadNumber = theThread;
}

void tgSummaryData::updateForUserEvent(uint32_t theUserEventId, tgThreadNumber1Based theThread,
                                       const TTickCount& theTime) {
    if (tgDebug::skipSummaryData()) return;
    TG_ASSERT_PARAMETER(!theThread.isNull());
    auto [stack, index] = enter(theThread, theTime);
    // A user event on a thread with no open call is not counted anywhere, though that thread still
    // becomes the previous thread.
    if (!stack.empty()) {
        stack.back().setTicsAtLastEntry(theTime);
        activeSummary(stack, index).updateForUserEvent(theUserEventId);
    }
    _previousThreadNumber = theThread;
}

void tgSummaryData::updateForProgramEnd(const TTickCount& theTime) {
    if (tgDebug::skipSummaryData()) return;
    // Every open call on every thread is closed at theTime, innermost first, so each one gets a
    // return recorded.
    for (uint32_t thread = 1; thread <= _callStackTable.numberOfElements(); ++thread) {
        while (!_callStackTable[thread].empty()) updateForFunctionReturn(tgThreadNumber1Based(thread), theTime);
    }
}

void tgSummaryData::clearCallStacks() {
    // Keeps the summaries and callee counters; only the open calls and their parallel openCalls
    // entries are dropped.
    for (tgCallStack& stack : _callStackTable) stack.clear();
    for (ThreadIndex& index : _threadIndex) index.openCalls.clear();
}

void tgSummaryData::initializeForNewTrace() {
    // Unlike clearCallStacks, this also drops all summaries, indexes and the callee hash table.
    forgetPlace();
    _functionSummaryTable.clear();
    _callStackTable.removeAll();
    _previousThreadNumber.setToNull();
    _threadIndex.clear();
    _calleeCounters.clear();
    _numberOfCalleeCounters = 0;
}

// ---- the summary-section records ------------------------------------------------------

void tgSummaryData::encodeModuleSummary(platform::bytes::ByteWriter& theOut, uint32_t theModuleId,
                                        std::span<const uint32_t> theFunctionIds, bool check) const {
    // Layout: a module header, then for each function a header with its thread count, then for
    // each thread one record followed by its callee records and its user-event records.
    Format::TModuleSummaryHeader{theModuleId, static_cast<uint32_t>(theFunctionIds.size())}.write(theOut);
    for (const uint32_t functionId : theFunctionIds) {
        const auto found = _functionSummaryTable.find(functionId);
        // A function without summary data is allowed only when summary collection is skipped; it
        // is written with zero threads.
        if (found == _functionSummaryTable.end()) {
            const bool functionSummaryDataFound = tgDebug::skipSummaryData();
            KX_ASSERT_PARAMETER(functionSummaryDataFound);
            Format::TFunctionSummaryHeader{functionId, 0}.write(theOut);
            continue;
        }
        const auto& threads = found->second.threadSummaryTable();
        Format::TFunctionSummaryHeader{functionId, static_cast<uint32_t>(threads.size())}.write(theOut);
        for (const auto& [threadNumber, thread] : threads) {
            // A thread whose calls never returned has its minimum above its maximum and gets 0 for
            // both call times.
            const bool returned = thread.minimumCallTime() <= thread.maximumCallTime();
            Format::TThreadSummaryData threadSummaryData;
            // Stored 0-based in the file, while the tables use 1-based thread numbers.
            threadSummaryData._threadNumber = threadNumber - 1;
            threadSummaryData._executionTime = thread.executionTime();
            threadSummaryData._stackTime = thread.stackTime();
            threadSummaryData._numberOfCalls = thread.numberOfCalls();
            threadSummaryData._minCallTime = returned ? storedCallTime(thread.minimumCallTime()) : 0;
            threadSummaryData._maxCallTime = returned ? storedCallTime(thread.maximumCallTime()) : 0;
            threadSummaryData._numberOfFunctions = static_cast<uint32_t>(thread.calledFunctionTable().size());
            threadSummaryData._numberOfUserEvents = static_cast<uint32_t>(thread.userEventTable().size());
            threadSummaryData.write(theOut);
            // The checks run only when writing, not when measuring the size.
            if (check) {
                KX_ASSERT_PARAMETER(threadSummaryData._numberOfCalls > 0);
                if (threadSummaryData._minCallTime > threadSummaryData._maxCallTime) {
                    writeLine("Min call time exceeds max call time:");
                    writeLine("Min call time: " + kxIntegerMath::asFormattedString(threadSummaryData._minCallTime));
                    writeLine("Max call time: " + kxIntegerMath::asFormattedString(threadSummaryData._maxCallTime));
                    writeLine("Thread number: " + kxIntegerMath::asFormattedString(threadSummaryData._threadNumber));
                    writeLine("Execution time: " + kxIntegerMath::asFormattedString(threadSummaryData._executionTime));
                    writeLine("Stack time: " + kxIntegerMath::asFormattedString(threadSummaryData._stackTime));
                    KX_THROW(IException("Min call time exceeds max call time.", 0, IException::recoverable));
                }
                // A function that called nothing has no callee time, so its stack time must equal
                // its execution time.
                if (threadSummaryData._numberOfFunctions == 0) {
                    KX_ASSERT_PARAMETER(threadSummaryData._stackTime == threadSummaryData._executionTime);
                }
            }
            for (const auto& [calleeId, calls] : thread.calledFunctionTable()) {
                Format::TCalledFunctionSummaryData{calleeId, calls}.write(theOut);
            }
            for (const auto& [userEventId, count] : thread.userEventTable()) {
                Format::TUserEventSummaryData{userEventId, count}.write(theOut);
            }
        }
    }
}

namespace {
// The function ids of a module of the append tool's set, ascending.
std::vector<uint32_t> functionIdsOf(const kxModule& theModule) {
    std::vector<uint32_t> ids;
    ids.reserve(theModule.getFunctionsInModuleTable().size());
    for (const auto& entry : theModule.getFunctionsInModuleTable()) ids.push_back(entry.first);
    return ids;
}
}  // namespace

// Encodes everything into a scratch buffer just to measure it; writeToTraceFile uses the same
// encoding, so the two sizes agree.
uint32_t tgSummaryData::size(const kxModuleSet& theModules) const {
    platform::bytes::ByteWriter out;
    for (const auto& [id, module] : theModules) encodeModuleSummary(out, id, functionIdsOf(module), false);
    return static_cast<uint32_t>(out.size());
}

void tgSummaryData::writeToTraceFile(kxBinaryFileStream& theStream, const kxModuleSet& theModules) const {
    platform::bytes::ByteWriter out;
    for (const auto& [id, module] : theModules) encodeModuleSummary(out, id, functionIdsOf(module), true);
    // The whole summary section is written in one call after it has been encoded.
    theStream.write(out.bytes().data(), static_cast<uint32_t>(out.size()));
}

// ---- dump --------------------------------------------------------------------------------

void tgSummaryData::dump() const {
    kxDebug::writeBox("Begin Dump of Summary Data");
    for (const auto& [functionId, function] : _functionSummaryTable) {
        writeLine("Data for function ID " + kxIntegerMath::asDecimalString(functionId) + ":");
        for (const auto& [threadNumber, thread] : function.threadSummaryTable()) {
            writeLine("Data for thread number " + kxIntegerMath::asDecimalString(threadNumber) + ":");
            writeLine("Execution time: " + kxIntegerMath::asFormattedString(thread.executionTime()) + " ticks");
            writeLine("Stack time: " + kxIntegerMath::asFormattedString(thread.stackTime()) + " ticks");
            writeLine("Number of calls: " + kxIntegerMath::asDecimalString(thread.numberOfCalls()));
            // Raw values are shown: for a thread with no return these are whatever the untouched
            // minimum and maximum hold.
            writeLine("Min call time: " + kxIntegerMath::asFormattedString(thread.minimumCallTime()) + " ticks");
            writeLine("Max call time: " + kxIntegerMath::asFormattedString(thread.maximumCallTime()) + " ticks");
            writeLine("");
        }
    }
    kxDebug::writeBox("End Dump of Summary Data");
}
