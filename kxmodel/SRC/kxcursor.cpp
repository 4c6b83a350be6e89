// Event cursor: decoding, per-thread call stacks, restarts from checkpoints.
#include "kxcursor.hpp"

#include <algorithm>

#include "kxevent.hpp"
#include "kxintmath.hpp"
#include "kxtrcfil.hpp"

namespace {

// Checkpoint k stands at event k * 1024, the spacing that loadCheckpoint and setToEvent rely on.
constexpr uint32_t kEventsPerCheckpoint = 1024;

// Saturates at INT64_MAX instead of overflowing: with theTime = INT64_MAX - 5 and a delta of 9,
// room is 5 and the result is INT64_MAX.
int64_t addTicks(int64_t theTime, uint64_t theDelta) {
    const uint64_t room = static_cast<uint64_t>(INT64_MAX - theTime);
    return theDelta >= room ? INT64_MAX : theTime + static_cast<int64_t>(theDelta);
}

}  // namespace

// There is one call stack per thread. Thread numbers are 1-based, so thread n uses slot n - 1.
kxTraceEventCursor::kxTraceEventCursor(kxTraceFile& theTraceFile, kxEventFilter& theFilter)
    : _traceFile(theTraceFile), _filter(theFilter), _traceFileStream(theTraceFile.getTraceFileStream()) {
    _numberOfEvents = theTraceFile.getSummaryData()->getNumberOfEvents();
    _maxThreads = kxEventSection::maxThread(theTraceFile.getInfoSection());
    _callStack.resize(static_cast<size_t>(_maxThreads));
}

kxTraceEventCursor::~kxTraceEventCursor() { deleteCurrentEvent(); }

void kxTraceEventCursor::deleteCurrentEvent() {
    delete _currentEvent;
    _currentEvent = nullptr;
}

// When the cursor is not on an accepted event, this returns a new error event owned by the cursor
// rather than a null pointer; the next move deletes it.
kxTraceEvent* kxTraceEventCursor::event() {
    if (!_valid) {
        deleteCurrentEvent();
        _currentEvent = new kxErrorEvent("Invalid cursor position");
    }
    return _currentEvent;
}

// Returns every piece of state to the start of the event section: the stacks, counters, decoder
// and filter. setToEvent and setToTime call it before loading a checkpoint, so checkpoint stacks
// are added to empty ones.
void kxTraceEventCursor::restart() {
    deleteCurrentEvent();
    for (TFunctionIdStack& stack : _callStack) stack.clear();
    _valid = false;
    _currentEventNumber = 0;
    _threadNumber = 1;
    _summaryTicks = 0;
    _pendingSummaryTicks = 0;
    // Nothing carried from where decoding stood before.
    _traceFile.resetEventDecoding();
    _filter.restart();
    _traceFileStream->seek(_traceFile.getLogicalStart() + _traceFile.getEventSectionOffset());
}

bool kxTraceEventCursor::stop() {
    deleteCurrentEvent();
    _valid = false;
    return false;
}

// Checks the checkpoint before changing any state: its thread must be in 1.._maxThreads, it may
// hold no more stacks than there are threads, and its offset must lie inside the event section.
// at() throws for an index past the table.
bool kxTraceEventCursor::loadCheckpoint(uint32_t theIndex) {
    const kxCheckpointElement& checkpoint = _traceFile.getCheckpointSection().getCheckpointTable().at(theIndex);
    const kxTraceFileFormat::TCheckpointData2& data = checkpoint.getData()._checkpointData;
    const kxCheckpointElement::StackDepthTable& stacks = checkpoint.getStackDepthTable();
    const uint64_t sectionStart = _traceFile.getEventSectionOffset();
    const uint64_t sectionEnd = sectionStart + _traceFile.getEventSectionLength();
    if (data._threadNumber < 1 || data._threadNumber > static_cast<uint32_t>(_maxThreads) ||
        stacks.size() > static_cast<size_t>(_maxThreads) || data._offset < sectionStart || data._offset > sectionEnd) {
        return false;
    }
    // For example, checkpoint 3 puts the event counter at 3072.
    _currentEventNumber = theIndex * kEventsPerCheckpoint;
    _threadNumber = static_cast<int32_t>(data._threadNumber);
    for (size_t t = 0; t < stacks.size(); ++t) {
        for (const kxCallStackElement& call : stacks[t].getCallStackTable()) {
            // The saved stacks are appended, which relies on restart having emptied them first.
            _callStack[t].push_back(call.getFunctionId());
        }
    }
    _traceFileStream->seek(_traceFile.getLogicalStart() + data._offset);
    return true;
}

// Decodes one event and updates the thread and stack state before the filter sees it. Summary
// ticks build up across rejected events. An error event, an out-of-range thread, or a return on an
// empty stack stops the cursor.
kxTraceEventCursor::Take kxTraceEventCursor::takeEvent(int64_t* theTime) {
    deleteCurrentEvent();
    if (_currentEventNumber >= _numberOfEvents) return Take::kStop;
    _currentEvent = _traceFile.nextEvent(*_traceFileStream);
    _pendingSummaryTicks = kxIntegerMath::saturatingAdd(_pendingSummaryTicks, _traceFile.getSummaryTicks());
    const kxTraceEvent::EventType type = _currentEvent->eventType();
    if (type == kxTraceEvent::Error) return Take::kStop;
    if (type == kxTraceEvent::ThreadSwitch) {
        const int32_t thread = static_cast<kxThreadSwitchEvent*>(_currentEvent)->threadNumber();
        if (thread < 1 || thread > _maxThreads) return Take::kStop;
        _threadNumber = thread;
    } else if (type == kxTraceEvent::FunctionCall || type == kxTraceEvent::FunctionReturn ||
               type == kxTraceEvent::UserEvent) {
        if (_threadNumber < 1 || _threadNumber > _maxThreads) return Take::kStop;
        TFunctionIdStack& stack = _callStack[static_cast<size_t>(_threadNumber - 1)];
        auto* timed = static_cast<kxTimedExternalTraceEvent*>(_currentEvent);
        if (type == kxTraceEvent::FunctionCall) {
            stack.push_back(static_cast<kxFunctionCallEvent*>(_currentEvent)->functionId());
        } else if (type == kxTraceEvent::FunctionReturn) {
            if (stack.empty()) return Take::kStop;
            // The return event is given the function id from the top of its thread's stack, and
            // that entry is then popped.
            static_cast<kxFunctionReturnEvent*>(_currentEvent)->setFunctionId(stack.back());
            stack.pop_back();
        }
        // Only call, return and user events advance the event number and add their delta time;
        // thread switches do neither.
        ++_currentEventNumber;
        timed->setThreadNumber(_threadNumber);
        if (theTime != nullptr) *theTime = addTicks(*theTime, timed->deltaTime());
    }
    // An empty stack is passed to the filter when the thread number is out of range.
    const TFunctionIdStack noStack;
    const TFunctionIdStack& stack = (_threadNumber >= 1 && _threadNumber <= _maxThreads)
                                        ? _callStack[static_cast<size_t>(_threadNumber - 1)]
                                        : noStack;
    return _filter.processFilter(_currentEvent, stack, _currentEventNumber) ? Take::kAccepted : Take::kRejected;
}

// Keeps decoding until an event is accepted or decoding stops. The ticks built up since the last
// accepted event are handed over only on acceptance.
bool kxTraceEventCursor::takeAcceptedEvent(int64_t* theTime) {
    for (;;) {
        switch (takeEvent(theTime)) {
            case Take::kAccepted:
                _valid = true;
                _summaryTicks = _pendingSummaryTicks;
                _pendingSummaryTicks = 0;
                return true;
            case Take::kRejected: break;
            case Take::kStop: return stop();
        }
    }
}

bool kxTraceEventCursor::setToFirst() {
    restart();
    return takeAcceptedEvent();
}

// Fails at once after a stop or before setToFirst, because an invalid cursor has no position to
// move on from.
bool kxTraceEventCursor::setToNext() {
    deleteCurrentEvent();
    if (!_valid) return false;
    return takeAcceptedEvent();
}

// n is clamped to the event count. For n = 2500 with 5 checkpoints, k = 2499 / 1024 = 2, so
// decoding resumes at event 2048 and takes accepted events until the counter reaches 2500.
bool kxTraceEventCursor::setToEvent(uint32_t n) {
    n = std::min(n, _numberOfEvents);
    restart();
    const uint32_t checkpoints = static_cast<uint32_t>(_traceFile.getCheckpointSection().getCheckpointTable().size());
    if (checkpoints > 0 && n >= 1) {
        // The checkpoint before event n, or the last one when the file has
        // fewer checkpoints than its events imply.
        const uint32_t k = std::min((n - 1) / kEventsPerCheckpoint, checkpoints - 1);
        if (!loadCheckpoint(k)) return stop();
    }
    while (_currentEventNumber < n) {
        if (!takeAcceptedEvent()) return false;
    }
    return true;
}

// t is clamped to the trace time. The running time adds the delta of every call, return and user
// event, rejected ones included, and the cursor stops on the first accepted event reached once the
// time is at least t.
bool kxTraceEventCursor::setToTime(int64_t t) {
    t = std::min(t, _traceFile.getSummaryData()->getTraceTime());
    restart();
    int64_t time = 0;
    const kxCheckpointSection::CheckpointTable& table = _traceFile.getCheckpointSection().getCheckpointTable();
    // The latest checkpoint before t: one standing exactly at t would skip
    // the event that ends at t.
    for (size_t k = table.size(); k-- > 0;) {
        const int64_t clock = table[k].getData()._checkpointData._adjustedClock;
        if (clock < t) {
            if (!loadCheckpoint(static_cast<uint32_t>(k))) return stop();
            time = clock;
            break;
        }
    }
    do {
        if (!takeAcceptedEvent(&time)) return false;
    } while (time < t);
    return true;
}

// Returns a filtered copy of the stack. It is empty for a thread that is out of range or flagged
// off; otherwise it holds id 0 and every id whose 1-based function flag is set.
kxTraceEventCursor::TFunctionIdStack kxTraceEventCursor::callStack(int32_t thread) const {
    TFunctionIdStack result;
    if (thread < 1 || thread > _maxThreads) return result;
    const kxEventFilter& filter = _filter;  // reading, never growing, the flag sets
    if (!filter.getThreadFlags()[static_cast<uint32_t>(thread - 1)]) return result;
    const kxBitFlags& functions = filter.getFunctionFlags();
    for (kxTraceFileFormat::TShortFunctionId id : _callStack[static_cast<size_t>(thread - 1)]) {
        if (id == 0 || functions[static_cast<uint32_t>(id - 1)]) result.push_back(id);
    }
    return result;
}
