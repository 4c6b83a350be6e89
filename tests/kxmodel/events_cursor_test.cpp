// The event cursor: walks, restarts from checkpoints by event number and by
// time, call stacks, and what ends a walk in a damaged trace.
#include <gtest/gtest.h>

#include "events_fixtures.hpp"

namespace {

using namespace eventstest;

// What the walk must show for one counted event, worked out from the script.
struct Seen {
    uint32_t number = 0;
    int32_t thread = 0;
    kxTraceEvent::EventType type = kxTraceEvent::NoType;
    uint16_t functionId = 0;
    // Snapshots of the call stacks of threads 1 to 3 after the event, each in call order.
    std::vector<std::vector<uint16_t>> stacks;  // threads 1..3 after the event
};

// More than 2 x 1024 counted events on three threads: nested calls, user
// events, flush-marker pairs and switches, the stacks deep at checkpoints.
struct BigTrace {
    TraceDescription description;
    std::vector<Seen> expected;
};

// With markers false the checkpoints' adjusted clocks, as the composer
// computes them, run on the decoder's clock: every delta is above the
// overheads and returns have the call overhead.
BigTrace bigTrace(bool withMarkers = true) {
    // The script interleaves thread switches, optional flush-marker pairs, user events, calls and
    // returns at random until 2600 counted events, which places at least two checkpoints after the
    // start. Marker pairs and switches are not counted.
    BigTrace b;
    TraceDescription& d = b.description;
    d = withFunctions(40);
    d.callOverhead = 3;
    d.returnOverhead = 3;
    d.userEventOverhead = 2;
    d.userEvents = {"tick", "tock"};
    std::vector<std::vector<uint16_t>> stacks(3);
    int32_t thread = 1;
    uint32_t number = 0;
    // The fixed seed makes the script, and so the expected events, repeatable.
    ScriptRandom rnd(12345);
    auto counted = [&](kxTraceEvent::EventType type, uint16_t id) {
        // counted runs after the stack has changed, so each snapshot shows the stacks after its
        // event.
        b.expected.push_back({++number, thread, type, id, stacks});
    };
    d.script.push_back(TraceStep::create(2));
    d.script.push_back(TraceStep::create(3));
    while (number < 2600) {
        const uint32_t r = rnd(100);
        auto& stack = stacks[static_cast<size_t>(thread - 1)];
        if (r < 6) {
            // A switch may pick the thread that is already current.
            thread = static_cast<int32_t>(rnd(3)) + 1;
            d.script.push_back(TraceStep::switchTo(static_cast<uint32_t>(thread)));
        } else if (r < 9) {
            if (withMarkers) d.script.push_back(TraceStep::markers(rnd(500), rnd(5000)));
        } else if (r < 14) {
            const uint16_t id = static_cast<uint16_t>(rnd(2) + 1);
            d.script.push_back(TraceStep::user(id, rnd(300) + 5));
            counted(kxTraceEvent::UserEvent, 0);
        } else if (r < 55 && stack.size() < 30) {
            const uint16_t id = static_cast<uint16_t>(rnd(40) + 1);
            d.script.push_back(TraceStep::call(id, rnd(1000) + 5));
            stack.push_back(id);
            counted(kxTraceEvent::FunctionCall, id);
        } else if (!stack.empty()) {
            const uint16_t id = stack.back();
            d.script.push_back(TraceStep::ret(rnd(70000) + 5));
            stack.pop_back();
            counted(kxTraceEvent::FunctionReturn, id);
        }
    }
    return b;
}

Seen seenAt(kxTraceEventCursor& c) {
    Seen s;
    s.number = c.eventNumber();
    kxTraceEvent* e = c.event();
    s.type = e->eventType();
    if (s.type == kxTraceEvent::FunctionCall) s.functionId = static_cast<kxFunctionCallEvent*>(e)->functionId();
    if (s.type == kxTraceEvent::FunctionReturn) s.functionId = static_cast<kxFunctionReturnEvent*>(e)->functionId();
    // Only the timed external events, with types up to UserEvent, carry a thread number, and the
    // casts depend on the type checked first.
    if (s.type <= kxTraceEvent::UserEvent) s.thread = static_cast<kxTimedExternalTraceEvent*>(e)->threadNumber();
    for (int32_t t = 1; t <= 3; ++t) s.stacks.push_back(c.callStack(t));
    return s;
}

void expectSame(const Seen& a, const Seen& b, const std::string& where) {
    EXPECT_EQ(a.number, b.number) << where;
    EXPECT_EQ(a.thread, b.thread) << where;
    EXPECT_EQ(a.type, b.type) << where;
    EXPECT_EQ(a.functionId, b.functionId) << where;
    EXPECT_EQ(a.stacks, b.stacks) << where;
}

// Walks from the first event and checks every counted event against the
// script, then setToEvent(n) against the walk.
void checkAgreement(kxTraceFile& trace, const std::vector<Seen>& expected) {
    std::unique_ptr<kxEventFilter> filter(trace.createBaseEventFilter());
    // The cursor is built on the filter, which stays alive in filter for as long as the cursor is
    // used.
    kxTraceEventCursor walk(trace, *filter);
    std::vector<Seen> walked;
    for (bool ok = walk.setToFirst(); ok; ok = walk.setToNext()) {
        // Only calls, returns and user events are compared. Switches and other records are
        // skipped.
        if (walk.event()->eventType() <= kxTraceEvent::UserEvent) walked.push_back(seenAt(walk));
    }
    // Once the walk ends, the cursor's event is the invalid-position placeholder.
    EXPECT_EQ(walk.event()->toString(), "ERROR: Invalid cursor position");
    ASSERT_EQ(walked.size(), expected.size());
    for (size_t i = 0; i < walked.size(); ++i) expectSame(walked[i], expected[i], "walk " + std::to_string(i + 1));

    const uint32_t last = static_cast<uint32_t>(expected.size());
    ASSERT_EQ(trace.getNumberOfEvents(), last);
    ASSERT_GE(trace.getCheckpointSection().getCheckpointTable().size(), 3u);
    kxTraceEventCursor jump(trace, *filter);
    // The numbers straddle the 1024 and 2048 checkpoints. A number past the end lands on the last
    // event, and setToNext after a jump must continue as the walk did, walked[n] being event n+1.
    for (uint32_t n : {1u, 1023u, 1024u, 1025u, 2048u, last, last + 5}) {
        ASSERT_TRUE(jump.setToEvent(n)) << n;
        expectSame(seenAt(jump), walked[std::min(n, last) - 1], "setToEvent " + std::to_string(n));
        if (n < last) {
            ASSERT_TRUE(jump.setToNext());
            expectSame(seenAt(jump), walked[n], "next after " + std::to_string(n));
        }
    }
    // setToEvent(0) reports success but leaves the cursor invalid.
    EXPECT_TRUE(jump.setToEvent(0));
    EXPECT_FALSE(jump.isValid());
}

TEST(EventCursor, SetToEventAgreesWithTheWalk) {
    const BigTrace b = bigTrace();
    OpenTrace t("agree", b.description);
    checkAgreement(t.trace(), b.expected);
}

TEST(EventCursor, SetToEventAgreesInTheSecondLogicalFile) {
    const BigTrace b = bigTrace();
    TraceDescription small = withFunctions(2);
    small.script = {TraceStep::call(1, 4), TraceStep::call(2, 4), TraceStep::ret(1), TraceStep::ret(1)};
    // Two composed traces are joined, and the second one is opened. Its events are numbered from 1
    // again, because the same expected list is used.
    const std::vector<uint8_t> bytes =
        testsupport::concatenate({testsupport::composeTrace(small), testsupport::composeTrace(b.description)});
    OpenTrace t("logical2", bytes, 2);
    ASSERT_GT(t.trace().getLogicalStart(), 0u);
    checkAgreement(t.trace(), b.expected);
}

TEST(EventCursor, SetToTimeCountsUserEventTime) {
    const BigTrace b = bigTrace(false);
    OpenTrace t("time", b.description);
    std::unique_ptr<kxEventFilter> filter(t.trace().createBaseEventFilter());
    kxTraceEventCursor c(t.trace(), *filter);
    // Clock after each counted event, overheads removed, user events included.
    std::vector<int64_t> clock;
    int64_t now = 0;
    for (bool ok = c.setToFirst(); ok; ok = c.setToNext()) {
        if (c.event()->eventType() > kxTraceEvent::UserEvent) continue;
        now += static_cast<int64_t>(deltaOf(*c.event()));
        clock.push_back(now);
    }
    ASSERT_EQ(clock.size(), b.expected.size());
    // The checkpoints' adjusted clocks run on the same clock.
    const auto& table = t.trace().getCheckpointSection().getCheckpointTable();
    for (size_t k = 1; k < table.size(); ++k) {
        // Checkpoint k holds the clock after event k*1024, at index k*1024-1. Entry 0 is skipped.
        EXPECT_EQ(table[k].getData()._checkpointData._adjustedClock, clock[k * 1024 - 1]) << k;
    }
    // Returns the 1-based number of the first event whose clock is at or after time.
    auto firstAtOrAfter = [&clock](int64_t time) {
        return static_cast<uint32_t>(std::lower_bound(clock.begin(), clock.end(), time) - clock.begin()) + 1;
    };
    for (uint32_t n : {1u, 500u, 1024u, 1025u, 2047u, 2500u}) {
        const int64_t time = clock[n - 1];
        ASSERT_TRUE(c.setToTime(time)) << n;
        EXPECT_EQ(c.eventNumber(), firstAtOrAfter(time)) << n;
    }
    const int64_t traceTime = t.trace().getSummaryData()->getTraceTime();
    ASSERT_TRUE(c.setToTime(traceTime));
    EXPECT_EQ(c.eventNumber(), firstAtOrAfter(traceTime));
    // A time past the end of the trace lands where the trace time does.
    ASSERT_TRUE(c.setToTime(traceTime + 1000000));
    EXPECT_EQ(c.eventNumber(), firstAtOrAfter(traceTime));
}

TEST(EventCursor, CallStackOfAnotherThreadThroughTheFilter) {
    TraceDescription d = withFunctions(5);
    // The counted events are calls 1, 2, 3, 4 and 5, so event 5 is the call to 5 back on thread 1.
    // From there, thread 2 still holds 2, 3, 4.
    d.script = {TraceStep::call(1, 1), TraceStep::create(2),  TraceStep::switchTo(2), TraceStep::call(2, 1),
                TraceStep::call(3, 1), TraceStep::call(4, 1), TraceStep::switchTo(1), TraceStep::call(5, 1)};
    OpenTrace t("stacks", d);
    std::unique_ptr<kxEventFilter> filter(t.trace().createBaseEventFilter());
    kxTraceEventCursor c(t.trace(), *filter);
    ASSERT_TRUE(c.setToEvent(5));
    EXPECT_EQ(c.threadNumber(), 1);
    EXPECT_EQ(c.callStack(1), (kxFunctionIdStack{1, 5}));
    EXPECT_EQ(c.callStack(2), (kxFunctionIdStack{2, 3, 4}));
    kxBitFlags functions(5, true);
    // Function flags are indexed from 0. Clearing a function's flag drops it from the stack shown,
    // without a new cursor position.
    functions.setBit(2, false);  // function 3
    filter->updateFunctionFlags(functions);
    EXPECT_EQ(c.callStack(2), (kxFunctionIdStack{2, 4}));
    kxBitFlags threads(2, true);
    threads.setBit(1, false);
    filter->updateThreadFlags(threads);
    // With thread 2 filtered out, its stack is empty. Thread numbers outside the flags give empty
    // stacks as well.
    EXPECT_TRUE(c.callStack(2).empty());
    EXPECT_TRUE(c.callStack(3).empty());
    EXPECT_TRUE(c.callStack(0).empty());
}

TEST(EventCursor, FirstCallWithoutSwitchIsOnThreadOneAndEmptyTraces) {
    TraceDescription d = withFunctions(1);
    d.script = {TraceStep::call(1, 2)};
    OpenTrace t("first", d);
    std::unique_ptr<kxEventFilter> filter(t.trace().createBaseEventFilter());
    kxTraceEventCursor c(t.trace(), *filter);
    EXPECT_FALSE(c.isValid());
    ASSERT_TRUE(c.setToFirst());
    EXPECT_EQ(static_cast<kxTimedExternalTraceEvent*>(c.event())->threadNumber(), 1);
    // After the end, setToNext keeps answering false.
    EXPECT_FALSE(c.setToNext());
    EXPECT_FALSE(c.setToNext());
    EXPECT_EQ(c.event()->toString(), "ERROR: Invalid cursor position");

    TraceDescription none = withFunctions(1);
    none.script = {TraceStep::create(2)};
    OpenTrace e("empty", none);
    std::unique_ptr<kxEventFilter> f2(e.trace().createBaseEventFilter());
    kxTraceEventCursor c2(e.trace(), *f2);
    // A script with only a thread creation has no counted events. No event record is even read.
    EXPECT_FALSE(c2.setToFirst());
    EXPECT_EQ(e.trace().getNextEventOffset(), 0u) << "no record read";
}

TEST(EventCursor, RestartForgetsCarriedFlushTime) {
    TraceDescription d = withFunctions(1);
    d.script = {TraceStep::call(1, 5), TraceStep::markers(100, 900), TraceStep::switchTo(2), TraceStep::call(1, 30)};
    OpenTrace t("flushrestart", d);
    std::unique_ptr<kxEventFilter> filter(t.trace().createBaseEventFilter());
    kxTraceEventCursor c(t.trace(), *filter);
    ASSERT_TRUE(c.setToFirst());
    ASSERT_TRUE(c.setToNext());
    ASSERT_EQ(c.event()->eventType(), kxTraceEvent::ThreadSwitch);  // the pair's time is now carried
    ASSERT_TRUE(c.setToFirst());
    // Restarting from the first event must not keep the time carried over from the marker pair.
    EXPECT_EQ(deltaOf(*c.event()), 5u);
    ASSERT_TRUE(c.setToEvent(2));
    // Reaching event 2 again re-accumulates the carried time: 130 instead of the scripted 30.
    EXPECT_EQ(deltaOf(*c.event()), 130u);
}

TEST(EventCursor, DamagedTracesEndTheWalk) {
    struct Case {
        const char* what;
        std::vector<TraceStep> script;
        uint32_t shown;           // counted events offered before the walk ends
        uint32_t eventCount = 0;  // TINFO's event count, when not the script's
    };
    const std::vector<Case> cases = {
        {"switch above the highest thread",
         {TraceStep::call(1, 1), TraceStep::rawBytes({0xE0, 0x08}), TraceStep::call(1, 1)},
         1},
        {"return on an empty stack",
         {TraceStep::call(1, 1), TraceStep::ret(1), TraceStep::rawBytes({0xF0, 0x01}), TraceStep::call(1, 1)},
         2},
        {"event count beyond the records", {TraceStep::call(1, 1), TraceStep::rawBytes({0x80, 0x00, 0x01})}, 1, 5},
    };
    for (const Case& k : cases) {
        TraceDescription d = withFunctions(1);
        d.script = k.script;
        testsupport::ComposedTrace composed = testsupport::composeTrace(d);
        // Overwrites TINFO's event count at offset 36 so that it claims more events than the
        // records hold.
        if (k.eventCount != 0) composed.patchU32("TINFO", 36, k.eventCount);
        OpenTrace t("damaged", composed);
        std::unique_ptr<kxEventFilter> filter(t.trace().createBaseEventFilter());
        kxTraceEventCursor c(t.trace(), *filter);
        uint32_t shown = 0;
        for (bool ok = c.setToFirst(); ok; ok = c.setToNext()) {
            if (c.event()->eventType() <= kxTraceEvent::UserEvent) ++shown;
            // Guards against a walk that never ends on damaged data.
            ASSERT_LT(shown, 10u) << k.what;
        }
        EXPECT_EQ(shown, k.shown) << k.what;
        // However the walk ends, the cursor is left invalid.
        EXPECT_FALSE(c.isValid());
    }
}

}  // namespace
