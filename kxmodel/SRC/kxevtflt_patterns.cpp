// Pattern recognition of the event filter: the filter's fourth stage and the
// pattern queries.  Until the pattern code lands the stage keeps every event
// and initializePatterns is refused.
#include "kxevtflt.hpp"
#include "platform/exception.hpp"

class kxPatternRecognition {};

void kxEventFilter::PatternRecognitionDeleter::operator()(kxPatternRecognition* thePatterns) const {
    delete thePatterns;
}

kxEventFilter::PatternRecognitionPtr kxEventFilter::copyPatterns(const kxPatternRecognition& thePatterns) {
    return PatternRecognitionPtr(new kxPatternRecognition(thePatterns));
}

bool kxEventFilter::patternStageAccepts(const kxTraceEvent&, uint32_t) const { return true; }

kxPatternEvent* kxEventFilter::currentPatternEvent() const { return nullptr; }
uint32_t kxEventFilter::getMaxPatternNesting() const { return 0; }
uint32_t kxEventFilter::getMaxRepetitions() const { return 0; }

void kxEventFilter::initializePatterns() {
    KX_THROW(IInvalidRequest("Pattern recognition is not yet available.", 0, IException::recoverable));
}

kxPatternEvent* kxEventFilter::patternSeekFor(unsigned long, unsigned long) { return nullptr; }
kxPatternEvent* kxEventFilter::nextPattern() { return nullptr; }
