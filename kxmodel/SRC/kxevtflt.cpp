// Event filter: collapsed calls, function and thread stages; the pattern
// stage is called through patternStageAccepts.
#include "kxevtflt.hpp"

#include <algorithm>

#include "kxevent.hpp"

namespace {

// A negative count gives a set of 0 bits.
uint32_t bitsFor(int32_t theCount) { return static_cast<uint32_t>(std::max(theCount, 0)); }

// Bit n - 1 of the set, for numbers from 1; nothing below 1 is filtered.
bool flagFor(const kxBitFlags& theFlags, int64_t theNumber) {
    // Out-of-range numbers, such as 0, negatives or anything above the maximum, take the set's
    // default bit. Number 1 reads bit 0.
    if (theNumber < 1 || theNumber > kxBitFlags::_kMaxNumberOfBits) return theFlags.defaultBit();
    return theFlags[static_cast<uint32_t>(theNumber - 1)];
}

}  // namespace

// Threads and functions start with every bit on, so nothing is hidden, and collapsed calls start
// with every bit off. The counts are clamped to 0 from below.
kxEventFilter::kxEventFilter(int32_t numberOfThreads, int32_t numberOfFunctions, int32_t numberOfEvents,
                             kxTraceFile* traceFile)
    : _threadFlags(bitsFor(numberOfThreads), true),
      _functionFlags(bitsFor(numberOfFunctions), true),
      _collapsedCallFlags(bitsFor(numberOfEvents), false),
      _numberOfThreads(std::max(numberOfThreads, 0)),
      _numberOfFunctions(std::max(numberOfFunctions, 0)),
      _traceFile(traceFile) {}

kxEventFilter::~kxEventFilter() = default;

// The pattern analysis is copied deeply, so the two filters never share pattern state.
kxEventFilter::kxEventFilter(const kxEventFilter& other)
    : _threadFlags(other._threadFlags),
      _functionFlags(other._functionFlags),
      _collapsedCallFlags(other._collapsedCallFlags),
      threadFilterActive(other.threadFilterActive),
      functionFilterActive(other.functionFilterActive),
      collapsedCallFilterActive(other.collapsedCallFilterActive),
      patternRecognitionFilterActive(other.patternRecognitionFilterActive),
      collapseInProgress(other.collapseInProgress),
      _numberOfThreads(other._numberOfThreads),
      _numberOfFunctions(other._numberOfFunctions),
      _lastThread(other._lastThread),
      _traceFile(other._traceFile),
      collapsedCallStackTarget(other.collapsedCallStackTarget),
      collapsedThread(other.collapsedThread),
      _patterns(other._patterns ? copyPatterns(*other._patterns) : nullptr) {}

// The full copy is made before anything changes, so a throwing copy leaves this filter as it was.
// The swapped-out flags and patterns are freed with the copy.
kxEventFilter& kxEventFilter::operator=(const kxEventFilter& other) {
    if (this != &other) {
        kxEventFilter copy(other);
        std::swap(_threadFlags, copy._threadFlags);
        std::swap(_functionFlags, copy._functionFlags);
        std::swap(_collapsedCallFlags, copy._collapsedCallFlags);
        threadFilterActive = copy.threadFilterActive;
        functionFilterActive = copy.functionFilterActive;
        collapsedCallFilterActive = copy.collapsedCallFilterActive;
        patternRecognitionFilterActive = copy.patternRecognitionFilterActive;
        collapseInProgress = copy.collapseInProgress;
        _numberOfThreads = copy._numberOfThreads;
        _numberOfFunctions = copy._numberOfFunctions;
        _lastThread = copy._lastThread;
        _traceFile = copy._traceFile;
        collapsedCallStackTarget = copy.collapsedCallStackTarget;
        collapsedThread = copy.collapsedThread;
        std::swap(_patterns, copy._patterns);
    }
    return *this;
}

void kxEventFilter::updateThreadFlags(const kxBitFlags& newThreadFlags) {
    _threadFlags = newThreadFlags;
    // The stage is on only when fewer bits are on than there are threads; for example, 3 of 4
    // threads shown turns it on.
    threadFilterActive = _threadFlags.numberOfBitsSetOn(_numberOfThreads) != _numberOfThreads;
}

void kxEventFilter::updateFunctionFlags(const kxBitFlags& newFunctionFlags) {
    _functionFlags = newFunctionFlags;
    functionFilterActive = _functionFlags.numberOfBitsSetOn(_numberOfFunctions) != _numberOfFunctions;
}

// Only the stage is switched off; the stored function flags stay as they are.
void kxEventFilter::clearFunctionFlags() { functionFilterActive = false; }

void kxEventFilter::updateCollapsedCallFlags(const kxBitFlags& newCollapsedCallFlags) {
    _collapsedCallFlags = newCollapsedCallFlags;
    // Any update turns the stage on, even when no bit is set.
    collapsedCallFilterActive = true;
}

// Clears the state of a walk so that a new walk starts with no open collapse and no remembered
// thread. The flags and the active stages are kept.
void kxEventFilter::restart() {
    collapseInProgress = false;
    collapsedCallStackTarget = 0;
    collapsedThread = 0;
    _lastThread = 0;
}

// Runs the stages in order and returns false to hide the event. A null event is hidden, and the
// first stage that refuses decides the result.
bool kxEventFilter::processFilter(kxTraceEvent* currentEvent, const kxFunctionIdStack& callStack,
                                  uint32_t eventNumber) {
    if (currentEvent == nullptr) return false;
    const kxTraceEvent::EventType type = currentEvent->eventType();
    const bool callOrReturn = type == kxTraceEvent::FunctionCall || type == kxTraceEvent::FunctionReturn;
    // Events without a thread, such as errors, keep thread 0, which the thread stage then looks up
    // through flagFor's out-of-range rule.
    int32_t thread = 0;
    switch (type) {
        case kxTraceEvent::ThreadSwitch:
            thread = static_cast<kxThreadSwitchEvent*>(currentEvent)->threadNumber();
            break;
        case kxTraceEvent::ThreadCreate:
            thread = static_cast<kxThreadCreateEvent*>(currentEvent)->threadNumber();
            break;
        case kxTraceEvent::FunctionCall:
        case kxTraceEvent::FunctionReturn:
        case kxTraceEvent::UserEvent:
            thread = static_cast<kxTimedExternalTraceEvent*>(currentEvent)->threadNumber();
            break;
        default: break;
    }

    // 1. Collapsed calls: the collapsed call and its return are shown, what
    // happens inside is hidden, and so is every other thread's call or
    // return while it is open.
    if (collapsedCallFilterActive && callOrReturn) {
        const uint32_t depth = static_cast<uint32_t>(callStack.size());
        if (collapseInProgress) {
            // While a collapse is open, a call or return on another thread, or one deeper than the
            // target, is hidden. The first one on the collapsed thread at or above the target
            // depth is shown and closes the collapse.
            if (thread != collapsedThread || depth > collapsedCallStackTarget) return false;
            collapseInProgress = false;
        } else if (flagFor(_collapsedCallFlags, eventNumber)) {
            collapseInProgress = true;
            // A depth of 0 keeps the target at 0 instead of wrapping below zero. The call that
            // opens the collapse goes on to the later stages.
            collapsedCallStackTarget = depth == 0 ? 0 : depth - 1;
            collapsedThread = thread;
        }
    }

    // 2. Functions.
    if (functionFilterActive && callOrReturn) {
        const kxTraceFileFormat::TShortFunctionId id =
            type == kxTraceEvent::FunctionCall ? static_cast<kxFunctionCallEvent*>(currentEvent)->functionId()
                                               : static_cast<kxFunctionReturnEvent*>(currentEvent)->functionId();
        // Function id n reads bit n - 1 of the function flags.
        if (!flagFor(_functionFlags, id)) return false;
    }

    // 3. Threads; no two switches to the same thread follow one another.
    if (threadFilterActive) {
        if (!flagFor(_threadFlags, thread)) return false;
        if (type == kxTraceEvent::ThreadSwitch) {
            // With thread 3 hidden, switches to 1, 3, 1 would otherwise show thread 1 twice. The
            // hidden switch returns before _lastThread changes, so the second switch to 1 is
            // dropped.
            if (thread == _lastThread) return false;
            _lastThread = thread;
        }
    }

    // 4. Pattern recognition.
    if (patternRecognitionFilterActive && callOrReturn) {
        // The pattern stage's answer is final, and it applies only to calls and returns.
        return patternStageAccepts(*currentEvent, eventNumber);
    }
    return true;
}
