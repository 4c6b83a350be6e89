// The summary data's clock on the events a cursor hands out: worked out
// here record by record from the script, and checked against the clocks the
// composer writes into the checkpoints.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "events_fixtures.hpp"

namespace {

using namespace eventstest;

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

uint64_t plus(uint64_t a, uint64_t b) { return a > kMax - b ? kMax : a + b; }

// One step of a script, in terms the reference below follows.
struct Step {
    enum Kind { kCall, kReturn, kUser, kPair, kMarker, kSwitch, kCreate };
    Kind kind = kCall;
    uint64_t delta = 0;   // the record's raw ticks; a pair's first marker
    uint64_t second = 0;  // a pair's second marker
    uint32_t thread = 0;  // switches and creations

    static Step call(uint64_t d) { return {kCall, d}; }
    static Step ret(uint64_t d) { return {kReturn, d}; }
    static Step user(uint64_t d) { return {kUser, d}; }
    static Step pair(uint64_t first, uint64_t second) { return {kPair, first, second}; }
    // One flush marker by itself: a user-event record of id 0 with one delta byte.
    static Step marker(uint8_t d) { return {kMarker, d}; }
    static Step switchTo(uint32_t t) { return {kSwitch, 0, 0, t}; }
    static Step create(uint32_t t) { return {kCreate, 0, 0, t}; }
};

struct Overheads {
    uint16_t call = 0;
    uint16_t ret = 0;
    uint16_t user = 0;
};

std::vector<TraceStep> scriptOf(const std::vector<Step>& steps) {
    std::vector<TraceStep> script;
    for (const Step& s : steps) {
        switch (s.kind) {
            case Step::kCall: script.push_back(TraceStep::call(1, s.delta)); break;
            case Step::kReturn: script.push_back(TraceStep::ret(s.delta)); break;
            case Step::kUser: script.push_back(TraceStep::user(1, s.delta)); break;
            case Step::kPair: script.push_back(TraceStep::markers(s.delta, s.second)); break;
            case Step::kMarker:
                script.push_back(TraceStep::rawBytes({0x80, 0x00, static_cast<uint8_t>(s.delta)}));
                break;
            case Step::kSwitch: script.push_back(TraceStep::switchTo(s.thread)); break;
            case Step::kCreate: script.push_back(TraceStep::create(s.thread)); break;
        }
    }
    return script;
}

TraceDescription traceOf(const std::vector<Step>& steps, Overheads o, bool timed = true) {
    TraceDescription d = withFunctions(1, timed);
    d.callOverhead = o.call;
    d.returnOverhead = o.ret;
    d.userEventOverhead = o.user;
    d.userEvents = {"one"};
    d.script = scriptOf(steps);
    return d;
}

// The writer's clock record by record: a call, return or user event brings
// its raw ticks less its kind's overhead (0 at least) and the ticks of the
// markers before it; of each pair of markers the first counts; any other
// record starts the pairs again.  One value per event the base filter
// hands out: 0 for switches and creations.
std::vector<uint64_t> reference(const std::vector<Step>& steps, Overheads o) {
    std::vector<uint64_t> out;
    uint64_t pending = 0;
    bool pairOpen = false;
    auto marker = [&](uint64_t d) {
        if (!pairOpen) pending = plus(pending, d);
        pairOpen = !pairOpen;
    };
    auto counted = [&](uint64_t d, uint16_t overhead) {
        out.push_back(plus(pending, d - std::min<uint64_t>(d, overhead)));
        pending = 0;
        pairOpen = false;
    };
    for (const Step& s : steps) {
        switch (s.kind) {
            case Step::kCall: counted(s.delta, o.call); break;
            case Step::kReturn: counted(s.delta, o.ret); break;
            case Step::kUser: counted(s.delta, o.user); break;
            case Step::kPair:
                marker(s.delta);
                marker(s.second);
                break;
            case Step::kMarker: marker(s.delta); break;
            case Step::kSwitch:
            case Step::kCreate:
                out.push_back(0);
                pairOpen = false;
                break;
        }
    }
    return out;
}

// summaryTicks() of every event a walk from the first hands out.
std::vector<uint64_t> walked(kxTraceFile& trace, kxEventFilter& filter) {
    kxTraceEventCursor c(trace, filter);
    std::vector<uint64_t> ticks;
    for (bool ok = c.setToFirst(); ok; ok = c.setToNext()) ticks.push_back(c.summaryTicks());
    EXPECT_EQ(c.summaryTicks(), 0u) << "a cursor that is not valid";
    return ticks;
}

std::vector<uint64_t> walked(kxTraceFile& trace) {
    std::unique_ptr<kxEventFilter> filter(trace.createBaseEventFilter());
    return walked(trace, *filter);
}

struct ClockCase {
    const char* what;
    Overheads overheads;
    std::vector<Step> steps;
};

const std::vector<ClockCase>& clockCases() {
    using S = Step;
    static const std::vector<ClockCase> cases = {
        {"each kind its own overhead, deltas below it give 0",
         {3, 7, 2},
         {S::call(10), S::call(2), S::user(9), S::ret(5), S::user(1), S::ret(100)}},
        {"deltas of 0", {3, 7, 2}, {S::call(0), S::user(0), S::ret(0)}},
        {"a pair between two events", {3, 7, 2}, {S::call(10), S::pair(100, 900), S::ret(20)}},
        {"pairs back to back", {3, 7, 2}, {S::call(5), S::pair(100, 900), S::pair(50, 7), S::ret(20)}},
        {"a delta of 0 after a pair", {3, 7, 2}, {S::call(5), S::pair(100, 900), S::ret(0)}},
        {"the markers' ticks go across switches to the next event",
         {3, 7, 2},
         {S::call(5), S::pair(100, 900), S::create(2), S::switchTo(2), S::call(30), S::ret(4), S::switchTo(1),
          S::ret(6)}},
        {"marker, switch, marker: each opens a pair",
         {3, 7, 2},
         {S::call(5), S::marker(40), S::switchTo(2), S::marker(60), S::call(30), S::ret(9), S::switchTo(1), S::ret(1)}},
        {"three markers: the third opens a pair again",
         {3, 7, 2},
         {S::call(5), S::marker(1), S::marker(2), S::marker(4), S::ret(8)}},
        {"sums saturate",
         {3, 7, 2},
         {S::call(kMax - 1), S::pair(kMax, 5), S::ret(kMax), S::user(kMax - 2), S::pair(kMax - 3, 0), S::user(2)}},
        {"overheads above 0x7FFF are unsigned 16-bit numbers",
         {0x9000, 0xFFFF, 0x8001},
         {S::call(0x10000), S::user(0x8000), S::ret(0x1FFFF), S::call(0x8FFF), S::ret(1)}},
    };
    return cases;
}

TEST(SummaryClock, FollowsTheWritersClockRecordByRecord) {
    for (const ClockCase& c : clockCases()) {
        OpenTrace t("summaryclock", traceOf(c.steps, c.overheads));
        EXPECT_EQ(walked(t.trace()), reference(c.steps, c.overheads)) << c.what;
    }
}

TEST(SummaryClock, ZeroWithoutTimestamps) {
    const ClockCase& c = clockCases()[5];
    OpenTrace t("summaryuntimed", traceOf(c.steps, c.overheads, false));
    const std::vector<uint64_t> ticks = walked(t.trace());
    EXPECT_EQ(ticks, std::vector<uint64_t>(reference(c.steps, c.overheads).size(), 0));
}

TEST(SummaryClock, EachLogicalFileHasItsOwnClock) {
    // The first file ends with a pair whose ticks no event of its own takes:
    // they must not reach the second file.
    const Overheads o{3, 7, 2};
    const std::vector<Step> first = {Step::call(10), Step::ret(20), Step::pair(500, 5)};
    const std::vector<Step>& second = clockCases()[6].steps;
    const std::vector<uint8_t> bytes = testsupport::concatenate(
        {testsupport::composeTrace(traceOf(first, o)), testsupport::composeTrace(traceOf(second, o))});
    for (uint32_t index : {1u, 2u}) {
        OpenTrace t("summarylogical" + std::to_string(index), bytes, index);
        EXPECT_EQ(walked(t.trace()), reference(index == 1 ? first : second, o)) << index;
    }
}

TEST(SummaryClock, ARestartForgetsCarriedMarkers) {
    const Overheads o{3, 7, 2};
    const std::vector<Step> steps = {Step::call(5), Step::pair(100, 900), Step::switchTo(2), Step::call(30)};
    OpenTrace t("summaryrestart", traceOf(steps, o));
    std::unique_ptr<kxEventFilter> filter(t.trace().createBaseEventFilter());
    kxTraceEventCursor c(t.trace(), *filter);
    ASSERT_TRUE(c.setToFirst());
    ASSERT_TRUE(c.setToNext());
    ASSERT_EQ(c.event()->eventType(), kxTraceEvent::ThreadSwitch);  // the pair's ticks are carried now
    EXPECT_EQ(c.summaryTicks(), 0u);
    ASSERT_TRUE(c.setToFirst());
    EXPECT_EQ(c.summaryTicks(), 2u);
    ASSERT_TRUE(c.setToEvent(2));
    EXPECT_EQ(c.summaryTicks(), 100u + 27u);
}

// The summary clock after each counted event, the sum of summaryTicks()
// over a walk with the base filter (entry n for event n, entry 0 is 0).
std::vector<uint64_t> clockAtEvents(kxTraceFile& trace) {
    std::vector<uint64_t> clock{0};
    uint64_t sum = 0;
    std::unique_ptr<kxEventFilter> filter(trace.createBaseEventFilter());
    kxTraceEventCursor c(trace, *filter);
    for (bool ok = c.setToFirst(); ok; ok = c.setToNext()) {
        sum += c.summaryTicks();
        if (c.event()->eventType() <= kxTraceEvent::UserEvent) clock.push_back(sum);
    }
    return clock;
}

// The summary section's exclusive times stand on this clock: with a call
// open on the thread of each event but the last, they add up to the ticks
// of every event after the first.
TEST(SummaryClock, CarriesTheSummarySectionsTimes) {
    const Overheads o{3, 7, 2};
    const std::vector<Step> steps = {Step::call(4),      Step::call(10), Step::pair(100, 900), Step::user(5),
                                     Step::create(2),    Step::ret(9),   Step::pair(20, 50),   Step::switchTo(2),
                                     Step::pair(30, 60), Step::call(40), Step::switchTo(1),    Step::user(1),
                                     Step::switchTo(2),  Step::ret(8)};
    OpenTrace t("summarytimes", traceOf(steps, o));
    const std::vector<uint64_t> clock = clockAtEvents(t.trace());
    int64_t charged = 0;
    for (const auto& [moduleId, module] : t.trace().getSummarySection().getModuleSummaryTable()) {
        for (const auto& [functionId, function] : module.getFunctionSummaryTable()) {
            for (const auto& [thread, record] : function.getThreadSummaryTable()) charged += record.getExecutionTime();
        }
    }
    ASSERT_EQ(clock.size(), 8u);  // 7 events
    EXPECT_EQ(static_cast<uint64_t>(charged), clock.back() - clock[1]);
}

// Over 3 x 1024 counted events on three threads with pairs, lone markers,
// switches and creations.
std::vector<Step> longScript() {
    std::vector<Step> steps = {Step::create(2), Step::create(3)};
    std::vector<uint32_t> depth(4, 0);
    uint32_t thread = 1;
    uint32_t counted = 0;
    ScriptRandom rnd(777);
    while (counted < 3300) {
        const uint32_t r = rnd(100);
        if (r < 6) {
            thread = rnd(3) + 1;
            steps.push_back(Step::switchTo(thread));
        } else if (r < 9) {
            steps.push_back(Step::pair(rnd(500), rnd(5000)));
        } else if (r < 11) {
            steps.push_back(Step::marker(static_cast<uint8_t>(rnd(256))));
        } else if (r < 16) {
            steps.push_back(Step::user(rnd(20)));
            ++counted;
        } else if (r < 55 && depth[thread] < 30) {
            steps.push_back(Step::call(rnd(1000)));
            ++depth[thread];
            ++counted;
        } else if (depth[thread] > 0) {
            steps.push_back(Step::ret(rnd(70000)));
            --depth[thread];
            ++counted;
        }
    }
    return steps;
}

// Without lone markers the composer's checkpoints carry the same clock: its
// adjusted clock counts each pair's first marker and takes each kind's
// overhead off.
TEST(SummaryClock, AgreesWithTheComposersCheckpointsAndRestarts) {
    const Overheads o{3, 5, 2};
    std::vector<Step> steps = longScript();
    std::erase_if(steps, [](const Step& s) { return s.kind == Step::kMarker; });
    OpenTrace t("summarylong", traceOf(steps, o));
    ASSERT_EQ(walked(t.trace()), reference(steps, o));

    const std::vector<uint64_t> clock = clockAtEvents(t.trace());
    const auto& checkpoints = t.trace().getCheckpointSection().getCheckpointTable();
    ASSERT_GE(checkpoints.size(), 4u);
    for (size_t k = 1; k < checkpoints.size(); ++k) {
        EXPECT_EQ(static_cast<uint64_t>(checkpoints[k].getData()._checkpointData._adjustedClock), clock[k * 1024]) << k;
    }

    // Positioned at event n, from a checkpoint or from the start, the event
    // brings the ticks it brought in the walk.
    std::unique_ptr<kxEventFilter> filter(t.trace().createBaseEventFilter());
    kxTraceEventCursor jump(t.trace(), *filter);
    const uint32_t last = t.trace().getNumberOfEvents();
    for (uint32_t n : {1u, 1023u, 1024u, 1025u, 2049u, 3000u, last}) {
        ASSERT_TRUE(jump.setToEvent(n)) << n;
        EXPECT_EQ(jump.summaryTicks(), clock[n] - clock[n - 1]) << n;
    }
}

// Events a filter hides pass their ticks on to the next one shown, so the
// shown events still sum to the clock.
TEST(SummaryClock, HiddenEventsPassTheirTicksOn) {
    const Overheads o{3, 5, 2};
    OpenTrace t("summaryhidden", traceOf(longScript(), o));
    const std::vector<uint64_t> clock = clockAtEvents(t.trace());
    ASSERT_EQ(clock.size(), size_t{t.trace().getNumberOfEvents()} + 1);

    std::unique_ptr<kxEventFilter> filter(t.trace().createBaseEventFilter());
    kxBitFlags threads(3, true);
    threads.setBit(1, false);  // thread 2 hidden
    filter->updateThreadFlags(threads);
    kxTraceEventCursor c(t.trace(), *filter);
    uint64_t sum = 0;
    uint32_t shown = 0;
    for (bool ok = c.setToFirst(); ok; ok = c.setToNext()) {
        sum += c.summaryTicks();
        if (c.event()->eventType() > kxTraceEvent::UserEvent) continue;
        ++shown;
        ASSERT_EQ(sum, clock[c.eventNumber()]) << "event " << c.eventNumber();
    }
    EXPECT_GT(shown, 1000u);
    EXPECT_LT(shown, t.trace().getNumberOfEvents());
}

}  // namespace
