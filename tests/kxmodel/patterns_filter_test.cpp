// Pattern recognition as the event filter's fourth stage: composed traces
// walked by a cursor.
#include <gtest/gtest.h>

#include "events_fixtures.hpp"
#include "kxpattern.hpp"
#include "patterns_fixtures.hpp"

namespace {

using namespace eventstest;
using patterns_test::Found;
using patterns_test::found;

// The numbers of the calls, returns and user events that a cursor offers
// through the filter.
std::vector<uint32_t> offered(kxTraceFile& theTrace, kxEventFilter& theFilter) {
    std::vector<uint32_t> numbers;
    kxTraceEventCursor cursor(theTrace, theFilter);
    for (bool ok = cursor.setToFirst(); ok; ok = cursor.setToNext()) {
        kxTraceEvent::EventType type = cursor.event()->eventType();
        if (type != kxTraceEvent::ThreadSwitch && type != kxTraceEvent::ThreadCreate)
            numbers.push_back(cursor.eventNumber());
    }
    return numbers;
}

// A { B B B } on thread 1.
TraceDescription threeCopies() {
    TraceDescription d = withFunctions(2);
    d.script = {TraceStep::call(1, 10), TraceStep::call(2, 10), TraceStep::ret(10), TraceStep::call(2, 10),
                TraceStep::ret(10),     TraceStep::call(2, 10), TraceStep::ret(10), TraceStep::ret(10)};
    return d;
}

TEST(PatternFilter, FourthStageHidesTheLaterCopies) {
    OpenTrace t("patterns_three", threeCopies());
    std::unique_ptr<kxEventFilter> filter(t.trace().createBaseEventFilter());
    EXPECT_EQ(filter->patternSeekFor(1, 3), nullptr);  // the stage is still off

    EXPECT_EQ(filter->initializePatterns(), 0);
    EXPECT_TRUE(filter->patternRecognition());
    EXPECT_EQ(filter->getMaxPatternNesting(), 1u);
    EXPECT_EQ(filter->getMaxRepetitions(), 3u);
    // Event 8 is merged into the return before it, and still offered.
    EXPECT_EQ(offered(t.trace(), *filter), (std::vector<uint32_t>{1, 2, 3, 8}));

    kxPatternEvent* p = filter->patternSeekFor(1, 3);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p, filter->currentPatternEvent());
    EXPECT_EQ(found(*p), (Found{2, 3, 2, 3, 3, 0}));
    EXPECT_EQ(filter->nextPattern(), nullptr);
    EXPECT_EQ(filter->currentPatternEvent(), nullptr);

    // Switched off by the host, the stage hides nothing and searches nothing.
    filter->setPatternRecognition(0);
    EXPECT_EQ(offered(t.trace(), *filter).size(), 8u);
    EXPECT_EQ(filter->patternSeekFor(1, 3), nullptr);
    filter->setPatternRecognition(1);
    EXPECT_NE(filter->patternSeekFor(1, 3), nullptr);

    // A copy of the filter hides the same events.
    kxEventFilter copy(*filter);
    EXPECT_EQ(offered(t.trace(), copy), (std::vector<uint32_t>{1, 2, 3, 8}));
    EXPECT_THROW(filter->initializePatterns(), IInvalidRequest);
}

// Thread 1 loops while thread 2 runs in between.
TraceDescription twoThreads() {
    TraceDescription d = withFunctions(3);
    d.script = {TraceStep::create(2),   TraceStep::call(1, 10), TraceStep::call(2, 10), TraceStep::ret(10),
                TraceStep::switchTo(2), TraceStep::call(3, 10), TraceStep::ret(10),     TraceStep::switchTo(1),
                TraceStep::call(2, 10), TraceStep::ret(10),     TraceStep::ret(10)};
    return d;
}

TEST(PatternFilter, OneThreadAtATime) {
    OpenTrace t("patterns_threads", twoThreads());
    std::unique_ptr<kxEventFilter> filter(t.trace().createBaseEventFilter());
    ASSERT_EQ(filter->numberOfThreads(), 2);
    EXPECT_EQ(filter->initializePatterns(), 0);
    EXPECT_FALSE(filter->patternRecognition());
    EXPECT_EQ(offered(t.trace(), *filter).size(), 8u);

    // Thread 2 hidden: its call and return between the copies are skipped,
    // so the second call of function 2 repeats the first.
    kxBitFlags onlyFirst(2, true);
    onlyFirst.setBit(1, false);
    filter->updateThreadFlags(onlyFirst);
    EXPECT_EQ(filter->initializePatterns(), 0);
    EXPECT_TRUE(filter->patternRecognition());
    EXPECT_EQ(offered(t.trace(), *filter), (std::vector<uint32_t>{1, 2, 3, 8}));
    kxPatternEvent* p = filter->patternSeekFor(0, 100);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->getRealFirstEvent(), 2u);
    EXPECT_EQ(p->getRealLastEvent(), 3u);
    EXPECT_EQ(p->getNumOfRepetitions(), 2u);
}

TEST(PatternFilter, EmptyTraceLeavesTheStageOff) {
    OpenTrace t("patterns_empty", withFunctions(1));
    std::unique_ptr<kxEventFilter> filter(t.trace().createBaseEventFilter());
    EXPECT_EQ(filter->initializePatterns(), 0);
    EXPECT_FALSE(filter->patternRecognition());
    EXPECT_EQ(filter->patternSeekFor(0, 10), nullptr);
}

}  // namespace
