// The event filter's stages, its copies, and the bit vector.
#include <gtest/gtest.h>

#include "events_fixtures.hpp"
#include "kxbitvec.hpp"

namespace {

using namespace eventstest;

// What a cursor offers: "C3", "R3", "U", "S2" (switch), "N2" (create),
// each counted event with its number, e.g. "C3#5".
std::vector<std::string> offered(kxTraceEventCursor& c) {
    std::vector<std::string> out;
    // Walks from setToFirst through setToNext until either returns false. Switches and creates are
    // written without an event number.
    for (bool ok = c.setToFirst(); ok; ok = c.setToNext()) {
        kxTraceEvent* e = c.event();
        const std::string n = "#" + std::to_string(c.eventNumber());
        switch (e->eventType()) {
            case kxTraceEvent::FunctionCall:
                out.push_back("C" + std::to_string(static_cast<kxFunctionCallEvent*>(e)->functionId()) + n);
                break;
            case kxTraceEvent::FunctionReturn:
                out.push_back("R" + std::to_string(static_cast<kxFunctionReturnEvent*>(e)->functionId()) + n);
                break;
            case kxTraceEvent::UserEvent: out.push_back("U" + n); break;
            case kxTraceEvent::ThreadSwitch:
                out.push_back("S" + std::to_string(static_cast<kxThreadSwitchEvent*>(e)->threadNumber()));
                break;
            case kxTraceEvent::ThreadCreate:
                out.push_back("N" + std::to_string(static_cast<kxThreadCreateEvent*>(e)->threadNumber()));
                break;
            default: out.push_back("?");
        }
    }
    return out;
}

using Shown = std::vector<std::string>;

// Thread 1 calls 1, 2, 3 (event 3 at depth 3), inside 3 calls 4 and raises
// a user event; thread 2 calls and returns 5 while 3 is open.
TraceDescription collapseTrace() {
    TraceDescription d = withFunctions(5);
    d.userEvents = {"mark"};
    // Event numbers count only calls, returns and user events. The call of 4 is event 4 and the
    // user event is 5. Thread 2's call and return of 5 are 6 and 7, and the four returns on thread
    // 1 are 8 to 11.
    d.script = {TraceStep::create(2),  TraceStep::call(1, 1),  TraceStep::call(2, 1),  TraceStep::call(3, 1),
                TraceStep::call(4, 1), TraceStep::user(1, 1),  TraceStep::switchTo(2), TraceStep::call(5, 1),
                TraceStep::ret(1),     TraceStep::switchTo(1), TraceStep::ret(1),      TraceStep::ret(1),
                TraceStep::ret(1),     TraceStep::ret(1)};
    return d;
}

// A fresh base filter hides nothing: 11 numbered events, one creation and two switches make 14 in
// all.
TEST(EventFilter, NewFilterAcceptsEverything) {
    OpenTrace t("newfilter", collapseTrace());
    std::unique_ptr<kxEventFilter> f(t.trace().createBaseEventFilter());
    kxTraceEventCursor c(t.trace(), *f);
    EXPECT_EQ(offered(c), (Shown{"N2", "C1#1", "C2#2", "C3#3", "C4#4", "U#5", "S2", "C5#6", "R5#7", "S1", "R4#8",
                                 "R3#9", "R2#10", "R1#11"}));
}

// Collapsing the call of 3 hides everything up to its return R3#9. That covers the call and return
// of 4, the user event, and thread 2's call and return of 5, which fall inside in time. The
// switches, the creation and the collapsed call's own return stay.
TEST(EventFilter, CollapsedCallHidesWhatHappensInside) {
    OpenTrace t("collapse", collapseTrace());
    std::unique_ptr<kxEventFilter> f(t.trace().createBaseEventFilter());
    kxTraceEventCursor c(t.trace(), *f);
    f->updateCollapsedCallFlags(kxBitFlags());
    EXPECT_EQ(offered(c).size(), 14u) << "an empty collapse set hides nothing";
    kxBitFlags collapsed;
    collapsed.setBit(2);  // event 3: the call of 3 at depth 3
    f->updateCollapsedCallFlags(collapsed);
    EXPECT_TRUE(f->collapsedCallFilterIsActive());
    EXPECT_EQ(offered(c), (Shown{"N2", "C1#1", "C2#2", "C3#3", "U#5", "S2", "S1", "R3#9", "R2#10", "R1#11"}));
}

// The collapsed call of 2 never returns, so the first walk also hides thread 2's call of 3 and
// thread 1's later call of 4. A new walk from setToFirst no longer carries that open collapse.
TEST(EventFilter, RestartForgetsAnOpenCollapse) {
    TraceDescription d = withFunctions(4);
    d.script = {TraceStep::call(1, 1), TraceStep::create(2),   TraceStep::switchTo(2), TraceStep::call(2, 1),
                TraceStep::call(3, 1), TraceStep::switchTo(1), TraceStep::call(4, 1)};
    OpenTrace t("collapserestart", d);
    std::unique_ptr<kxEventFilter> f(t.trace().createBaseEventFilter());
    kxBitFlags collapsed;
    collapsed.setBit(1);  // event 2 on thread 2 stays open
    f->updateCollapsedCallFlags(collapsed);
    kxTraceEventCursor c(t.trace(), *f);
    EXPECT_EQ(offered(c), (Shown{"C1#1", "N2", "S2", "C2#2", "S1"}));
    ASSERT_TRUE(c.setToFirst());
    EXPECT_EQ(c.eventNumber(), 1u) << "thread 1's first call is not hidden by the collapse of the last walk";
}

// Function flags are indexed by function id - 1, so clearing bit 3 hides events 4 and 8. Thread
// flags are indexed by thread - 1, so clearing bit 1 hides thread 2's creation, the switch to it
// and its events, while the switch back to 1 stays.
TEST(EventFilter, FunctionAndThreadStages) {
    OpenTrace t("stages", collapseTrace());
    std::unique_ptr<kxEventFilter> f(t.trace().createBaseEventFilter());
    kxTraceEventCursor c(t.trace(), *f);
    kxBitFlags functions(5, true);
    functions.setBit(3, false);  // function 4
    f->updateFunctionFlags(functions);
    EXPECT_TRUE(f->functionFilterIsActive());
    EXPECT_EQ(offered(c),
              (Shown{"N2", "C1#1", "C2#2", "C3#3", "U#5", "S2", "C5#6", "R5#7", "S1", "R3#9", "R2#10", "R1#11"}));
    f->clearFunctionFlags();
    EXPECT_FALSE(f->functionFilterIsActive());
    EXPECT_EQ(offered(c).size(), 14u);

    kxBitFlags threads(2, true);
    threads.setBit(1, false);
    f->updateThreadFlags(threads);
    EXPECT_EQ(offered(c), (Shown{"C1#1", "C2#2", "C3#3", "C4#4", "U#5", "S1", "R4#8", "R3#9", "R2#10", "R1#11"}));
    // Clear bits beyond the trace's two threads do not make the stage active.
    kxBitFlags allShown(64, false);
    allShown.setBit(0).setBit(1);
    f->updateThreadFlags(allShown);
    EXPECT_FALSE(f->threadFilterIsActive()) << "bits beyond the thread count do not count";
}

// With thread 2 hidden, the switches 1, 2, 1, 3 pass as 1 and 3. The switch to 2 is hidden, and
// the second switch to 1 would repeat the last switch shown, so it is dropped too.
TEST(EventFilter, NoTwoSwitchesToTheSameThread) {
    kxEventFilter f(3, 1, 0, nullptr);
    kxBitFlags threads(3, true);
    threads.setBit(1, false);
    f.updateThreadFlags(threads);
    std::vector<int32_t> shown;
    for (int32_t thread : {1, 2, 1, 3}) {
        kxThreadSwitchEvent e(thread);
        if (f.processFilter(&e, {}, 0)) shown.push_back(thread);
    }
    EXPECT_EQ(shown, (std::vector<int32_t>{1, 3}));
    f.restart();
    kxThreadSwitchEvent again(3);
    EXPECT_TRUE(f.processFilter(&again, {}, 0)) << "a restart forgets the last switch";
}

// Threads 1 and 4 have events, yet the filter sizes its flags by the highest thread number, 4, so
// bit 3 stands for thread 4. Hiding it leaves C1#1, the switch back to 1 and R1#4; thread 4's call
// and return were events 2 and 3.
TEST(EventFilter, ThreadFlagsReachTheHighestThreadNumber) {
    TraceDescription d = withFunctions(2);
    d.script = {TraceStep::call(1, 1), TraceStep::create(4),   TraceStep::switchTo(4), TraceStep::call(2, 1),
                TraceStep::ret(1),     TraceStep::switchTo(1), TraceStep::ret(1)};
    OpenTrace t("thread4", d);
    ASSERT_EQ(t.trace().getInfoSection().getNumberOfThreadsWithEvents(), 2);
    std::unique_ptr<kxEventFilter> f(t.trace().createBaseEventFilter());
    EXPECT_EQ(f->numberOfThreads(), 4);
    kxBitFlags threads(4, true);
    threads.setBit(3, false);
    f->updateThreadFlags(threads);
    EXPECT_TRUE(f->threadFilterIsActive());
    kxTraceEventCursor c(t.trace(), *f);
    EXPECT_EQ(offered(c), (Shown{"C1#1", "S1", "R1#4"})) << "thread 4, its creation and the switch to it are hidden";
}

// Changing the original's flags after the copy leaves the copy's flags as they were. Assignment
// takes over the copy's thread count of 3 as well as its flags.
TEST(EventFilter, CopiesAreDeep) {
    kxEventFilter original(3, 4, 10, nullptr);
    kxBitFlags threads(3, true);
    threads.setBit(2, false);
    original.updateThreadFlags(threads);
    kxEventFilter copy(original);
    EXPECT_TRUE(copy.threadFilterIsActive());
    EXPECT_EQ(copy.getThreadFlags(), original.getThreadFlags());
    original.updateThreadFlags(kxBitFlags(3, true));
    EXPECT_TRUE(copy.threadFilterIsActive());
    EXPECT_FALSE(copy.getThreadFlags()[2]);
    kxEventFilter assigned(1, 1, 1, nullptr);
    assigned = copy;
    EXPECT_EQ(assigned.numberOfThreads(), 3);
    EXPECT_TRUE(assigned.threadFilterIsActive());
    EXPECT_FALSE(assigned.getThreadFlags()[2]);
}

// Missing results are -1. BVcount and BVsetN take both ends inclusive: setting 30 to 33 adds four
// bits to the two, giving 6, and setting 5 to 900 sets 896. BVnextNth counts from 0: on bits 5 to
// 900, count 500 from start 0 gives 505, and on bits 3 and 35, count 1 gives 35.
TEST(BitVec, SearchesCountsAndRanges) {
    kxBitVec empty(0);
    EXPECT_EQ(empty.BVnext(0), -1);
    EXPECT_EQ(empty.BVprev(0), -1);
    EXPECT_EQ(empty.getNBits(), 0u);

    kxBitVec v(40);
    v.BVset(3);
    v.BVset(35);
    v.BVset(40);  // beyond the size: nothing
    EXPECT_EQ(v.BVnext(4), 35);
    EXPECT_EQ(v.BVprev(34), 3);
    EXPECT_EQ(v.BVnextNth(0, 1), 35);
    EXPECT_EQ(v.BVnextNth(0, 2), -1);
    EXPECT_EQ(v.BVcount(0, 39), 2u);
    EXPECT_EQ(v.BVcount(4, 34), 0u);
    // BVprev from 40, one past the last bit, still finds 35; from 41 it finds nothing.
    EXPECT_EQ(v.BVprev(41), -1);
    EXPECT_EQ(v.BVprev(40), 35);
    EXPECT_EQ(v.BVbit(3), 1);
    EXPECT_EQ(v.BVbit(4), 0);
    v.BVsetN(30, 33);
    EXPECT_EQ(v.BVcount(0, 39), 6u);
    EXPECT_EQ(v.BVnext(4), 30);
    v.BVresetN(0, 39);
    EXPECT_EQ(v.BVnext(0), -1);

    kxBitVec big(1000);
    big.BVsetN(5, 900);
    EXPECT_EQ(big.BVcount(0, 999), 896u);
    EXPECT_EQ(big.BVnextNth(0, 500), 505);
    EXPECT_EQ(big.BVprev(999), 900);
    // A copy keeps its own bits: resetting bit 6 of the original leaves the copy's bit set.
    kxBitVec copy(big);
    big.BVreset(6);
    EXPECT_EQ(copy.BVbit(6), 1);
}

}  // namespace
