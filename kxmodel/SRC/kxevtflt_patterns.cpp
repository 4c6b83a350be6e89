// Pattern recognition of the event filter: the filter's fourth stage and the
// pattern queries, over the analysis of kxpattern.cpp.  The analysis reads
// the trace through a cursor with this filter while the stage is off, so it
// sees exactly what the collapse, function and thread stages let through.
#include <algorithm>

#include "kxcursor.hpp"
#include "kxevent.hpp"
#include "kxevtflt.hpp"
#include "kxpattern.hpp"
#include "kxtrcfil.hpp"

namespace {

class CursorSource : public kxPatternEventSource {
public:
    CursorSource(kxTraceFile& theTraceFile, kxEventFilter& theFilter) : _traceFile(theTraceFile), _filter(theFilter) {}

    bool first(kxPatternSourceEvent& theEvent) override {
        _cursor = std::make_unique<kxTraceEventCursor>(_traceFile, _filter);
        return take(_cursor->setToFirst(), theEvent);
    }
    bool next(kxPatternSourceEvent& theEvent) override { return _cursor && take(_cursor->setToNext(), theEvent); }

private:
    bool take(bool theCursorMoved, kxPatternSourceEvent& theEvent) {
        if (!theCursorMoved) {
            _cursor.reset();
            return false;
        }
        kxTraceEvent* event = _cursor->event();
        theEvent = kxPatternSourceEvent();
        theEvent._eventType = static_cast<kxPatternEventType>(event->eventType());
        theEvent._eventNumber = _cursor->eventNumber();
        switch (event->eventType()) {
            case kxTraceEvent::FunctionCall:
                theEvent._functionId = static_cast<kxFunctionCallEvent*>(event)->functionId();
                theEvent._threadNumber = static_cast<kxTimedExternalTraceEvent*>(event)->threadNumber();
                break;
            case kxTraceEvent::FunctionReturn:
            case kxTraceEvent::UserEvent:
                theEvent._threadNumber = static_cast<kxTimedExternalTraceEvent*>(event)->threadNumber();
                break;
            case kxTraceEvent::ThreadSwitch:
                theEvent._threadNumber = static_cast<kxThreadSwitchEvent*>(event)->threadNumber();
                break;
            case kxTraceEvent::ThreadCreate:
                theEvent._threadNumber = static_cast<kxThreadCreateEvent*>(event)->threadNumber();
                break;
            default: break;
        }
        return true;
    }

    kxTraceFile& _traceFile;
    kxEventFilter& _filter;
    std::unique_ptr<kxTraceEventCursor> _cursor;
};

// Keeps the stage off while the analysis walks the trace.
class StageOff {
public:
    StageOff(kxEventFilter& theFilter) : _filter(theFilter), _was(theFilter.patternRecognition()) {
        _filter.setPatternRecognition(0);
    }
    ~StageOff() { _filter.setPatternRecognition(_was); }
    void keep(bool theState) { _was = theState; }

private:
    kxEventFilter& _filter;
    bool _was;
};

}  // namespace

void kxEventFilter::PatternRecognitionDeleter::operator()(kxPatternRecognition* thePatterns) const {
    delete thePatterns;
}

kxEventFilter::PatternRecognitionPtr kxEventFilter::copyPatterns(const kxPatternRecognition& thePatterns) {
    return PatternRecognitionPtr(new kxPatternRecognition(thePatterns));
}

bool kxEventFilter::patternStageAccepts(const kxTraceEvent&, uint32_t eventNumber) const {
    return !_patterns || _patterns->accepts(eventNumber);
}

kxPatternEvent* kxEventFilter::currentPatternEvent() const {
    return _patterns ? _patterns->currentPatternEvent() : nullptr;
}

uint32_t kxEventFilter::getMaxPatternNesting() const { return _patterns ? _patterns->getMaxPatternNesting() : 0; }

uint32_t kxEventFilter::getMaxRepetitions() const { return _patterns ? _patterns->getMaxRepetitions() : 0; }

int32_t kxEventFilter::initializePatterns() {
    if (!_patterns) _patterns.reset(new kxPatternRecognition);
    if (_traceFile == nullptr) return 0;
    // Every counted event takes at least one byte of the event section, so
    // a count beyond it cannot be real and does not size the visible events.
    uint32_t events = std::min(_traceFile->getNumberOfEvents(), _traceFile->getEventSectionLength());
    events = std::min(events, 0xFFFFFFFEu);
    int32_t threadsShown = _threadFlags.numberOfBitsSetOn(_numberOfThreads);
    StageOff off(*this);
    CursorSource source(*_traceFile, *this);
    int32_t result = _patterns->initializePatterns(source, events, threadsShown);
    if (_patterns->isActive()) off.keep(true);
    return result;
}

kxPatternEvent* kxEventFilter::patternSeekFor(unsigned long low, unsigned long high) {
    if (!patternRecognitionFilterActive || !_patterns) return currentPatternEvent();
    return _patterns->patternSeekFor(low, high);
}

kxPatternEvent* kxEventFilter::nextPattern() { return _patterns ? _patterns->nextPattern() : nullptr; }
