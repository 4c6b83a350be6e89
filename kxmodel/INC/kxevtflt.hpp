// kxEventFilter: decides for every event that an event cursor decodes
// whether the cursor offers it.  Four stages run in this order, each while
// the event is still accepted and only when switched on: collapsed calls,
// the function filter, the thread filter and pattern recognition.
//
// Thread flags: bit t - 1 is thread t, made with one bit per thread number
// up to the highest thread number of the trace (threads without events
// leave gaps).  Function flags: bit id - 1 is function id.  Collapsed-call
// flags: bit n - 1 is the call with event number n.  Bits beyond a set read
// as its default: shown, shown, not collapsed.
//
// The filter's memory between events (an open collapse, the thread of the
// last switch shown) assumes the events arrive in trace order; a cursor
// clears it with restart() whenever it starts decoding somewhere else.
//
// Copies are deep: every flag set, stage switch and the pattern state.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "kxbitflg.hpp"
#include "kxtrcfmt.hpp"

class kxTraceEvent;
class kxTraceFile;
class kxPatternEvent;
class kxPatternRecognition;

// The call stack of one thread: function ids, outermost call first.
using kxFunctionIdStack = std::vector<kxTraceFileFormat::TShortFunctionId>;

class kxEventFilter {
public:
    kxEventFilter(int32_t numberOfThreads, int32_t numberOfFunctions, int32_t numberOfEvents, kxTraceFile* traceFile);
    ~kxEventFilter();
    kxEventFilter(const kxEventFilter& other);
    kxEventFilter& operator=(const kxEventFilter& other);

    kxBitFlags& getThreadFlags() { return _threadFlags; }
    const kxBitFlags& getThreadFlags() const { return _threadFlags; }
    kxBitFlags& getFunctionFlags() { return _functionFlags; }
    const kxBitFlags& getFunctionFlags() const { return _functionFlags; }
    kxBitFlags& getCollapsedCallFlags() { return _collapsedCallFlags; }
    const kxBitFlags& getCollapsedCallFlags() const { return _collapsedCallFlags; }
    kxTraceFile* getTraceFile() const { return _traceFile; }

    // The thread stage is on exactly when fewer than all of the first
    // numberOfThreads bits are on.
    void updateThreadFlags(const kxBitFlags& newThreadFlags);
    // The same for the functions.
    void updateFunctionFlags(const kxBitFlags& newFunctionFlags);
    // The function stage off; the flags stay.
    void clearFunctionFlags();
    // The collapse stage on, also when no bit is on.
    void updateCollapsedCallFlags(const kxBitFlags& newCollapsedCallFlags);

    bool threadFilterIsActive() const { return threadFilterActive; }
    bool functionFilterIsActive() const { return functionFilterActive; }
    bool collapsedCallFilterIsActive() const { return collapsedCallFilterActive; }
    int32_t numberOfThreads() const { return _numberOfThreads; }
    int32_t numberOfFunctions() const { return _numberOfFunctions; }

    // True to offer the event.  callStack is the stack of the event's thread
    // with the event applied (a call pushed, a return popped); eventNumber
    // is the number of the last counted event.  The event stays the
    // caller's.
    bool processFilter(kxTraceEvent* currentEvent, const kxFunctionIdStack& callStack, uint32_t eventNumber);

    // Forgets the memory between events (open collapse, last switch shown).
    void restart();

    // ---- pattern recognition (kxevtflt_patterns.cpp) ------------------------
    kxPatternEvent* currentPatternEvent() const;
    bool patternRecognition() const { return patternRecognitionFilterActive; }
    void setPatternRecognition(int32_t on) { patternRecognitionFilterActive = on != 0; }
    uint32_t getMaxPatternNesting() const;
    uint32_t getMaxRepetitions() const;
    // Analyses the trace once (kxpattern.hpp): 0 when done or when there was
    // nothing to do, -1 when the definition table overflowed.
    int32_t initializePatterns();
    // The first repetition overlapping the visible events low ... high, and
    // the next one of the same search; null when there is none.  The filter
    // keeps the pattern event and reuses it.
    kxPatternEvent* patternSeekFor(unsigned long low, unsigned long high);
    kxPatternEvent* nextPattern();

private:
    // The pattern state: owned, deep-copied, released by the pattern code.
    struct PatternRecognitionDeleter {
        void operator()(kxPatternRecognition* thePatterns) const;
    };
    using PatternRecognitionPtr = std::unique_ptr<kxPatternRecognition, PatternRecognitionDeleter>;
    static PatternRecognitionPtr copyPatterns(const kxPatternRecognition& thePatterns);

    // Fourth stage, for calls and returns only, while patternRecognition():
    // true to keep the call or return with that event number.
    bool patternStageAccepts(const kxTraceEvent& currentEvent, uint32_t eventNumber) const;

    kxBitFlags _threadFlags;
    kxBitFlags _functionFlags;
    kxBitFlags _collapsedCallFlags;
    bool threadFilterActive = false;
    bool functionFilterActive = false;
    bool collapsedCallFilterActive = false;
    bool patternRecognitionFilterActive = false;
    bool collapseInProgress = false;
    int32_t _numberOfThreads = 0;
    int32_t _numberOfFunctions = 0;
    int32_t _lastThread = 0;
    kxTraceFile* _traceFile = nullptr;
    uint32_t collapsedCallStackTarget = 0;
    int32_t collapsedThread = 0;
    PatternRecognitionPtr _patterns;
};
