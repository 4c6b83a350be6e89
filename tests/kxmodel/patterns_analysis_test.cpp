// Pattern recognition: the analysis pass, its limits and the queries.
#include <gtest/gtest.h>

#include <cstring>

#include "patterns_fixtures.hpp"
#include "platform/exception.hpp"

using namespace patterns_test;

namespace {

// Runs one analysis in its constructor and keeps the return code in result. It offers the
// definitions and the hidden event numbers as vectors that tests compare whole. A zero event count
// is replaced by the number of the last event in the list.
struct Analysed {
    explicit Analysed(const Events& theEvents, uint32_t theNumberOfEvents = 0, int32_t theThreads = 1)
        : source(theEvents.list) {
        result = recognizer.initializePatterns(source, theNumberOfEvents ? theNumberOfEvents : theEvents.lastNumber(),
                                               theThreads);
    }
    std::vector<kxPatternRecognition::Definition> definitions() const {
        std::vector<kxPatternRecognition::Definition> all;
        for (uint32_t i = 0; i < recognizer.numberOfDefinitions(); ++i) all.push_back(recognizer.definition(i));
        return all;
    }
    // Returns every number from 0 up to and including theLast that isVisible rejects, in ascending
    // order.
    std::vector<uint32_t> hidden(uint32_t theLast) const {
        std::vector<uint32_t> numbers;
        for (uint32_t n = 0; n <= theLast; ++n)
            if (!recognizer.isVisible(n)) numbers.push_back(n);
        return numbers;
    }
    Source source;
    kxPatternRecognition recognizer;
    // Holds what initializePatterns returned: 0 after a full analysis, or -1 when the definition
    // table filled up, as the limit tests show.
    int result = 0;
};

using Defs = std::vector<kxPatternRecognition::Definition>;
using Numbers = std::vector<uint32_t>;

// ---- definition packing ------------------------------------------------------------

TEST(PatternPacking, FieldsLieInTheirBits) {
    // SetRepTab packs the first event, the nth event and the repetition count into 8 bytes. The
    // test values span 20, 20 and 24 bits, which together fill the 64 bits, and GetRepTab must
    // return each one unchanged.
    uint8_t p[8];
    kxRepDef::SetRepTab(p, 0xABCDE, 0x12345, 0x876543);
    const uint8_t expected[8] = {0x76, 0x58, 0x34, 0x12, 0xDE, 0xBC, 0x3A, 0x54};
    EXPECT_EQ(0, std::memcmp(p, expected, 8));
    uint32_t n1st = 0, nNth = 0, nReps = 0;
    kxRepDef::GetRepTab(p, &n1st, &nNth, &nReps);
    EXPECT_EQ(n1st, 0xABCDEu);
    EXPECT_EQ(nNth, 0x12345u);
    EXPECT_EQ(nReps, 0x876543u);
}

// IncRepTab adds one to the repetition count in place. The counts around 0xFFF and 0x1FFF check
// that the carry crosses into the count's higher bits. The all-ones event fields beside it would
// show any bit that spills into them.
TEST(PatternPacking, IncrementCarriesIntoTheHighHalfAtFFF) {
    struct Case {
        uint32_t before, after;
    };
    for (Case c :
         {Case{2, 3}, Case{0xFFE, 0xFFF}, Case{0xFFF, 0x1000}, Case{0x1FFF, 0x2000}, Case{0xFFFFFE, 0xFFFFFF}}) {
        uint8_t p[8];
        kxRepDef::SetRepTab(p, 0xFFFFF, 0xFFFFF, c.before);
        kxRepDef::IncRepTab(p);
        uint32_t n1st = 0, nNth = 0, nReps = 0;
        kxRepDef::GetRepTab(p, &n1st, &nNth, &nReps);
        EXPECT_EQ(nReps, c.after) << c.before;
        EXPECT_EQ(n1st, 0xFFFFFu) << c.before;
        EXPECT_EQ(nNth, 0xFFFFFu) << c.before;
    }
}

// ---- the worked examples -------------------------------------------------------------

TEST(PatternAnalysis, ThreeCopiesOfOneCall) {
    // Events are numbered from 1 in the order written, and a leaf takes two numbers, entry and
    // exit: the call is 1, the leaves 2-3, 4-5 and 6-7, and the return 8. The second and third
    // copies are hidden, and return 8, which comes straight after return 7, is merged as a
    // coalesced exit.
    Events ev;
    ev.call(1).leaf(2).leaf(2).leaf(2).ret();
    Analysed run(ev);
    EXPECT_EQ(run.result, 0);
    EXPECT_TRUE(run.recognizer.isActive());
    EXPECT_EQ(run.definitions(), (Defs{{2, 3, 3}}));
    EXPECT_EQ(run.hidden(8), (Numbers{4, 5, 6, 7, 8}));
    EXPECT_EQ(run.recognizer.coalescedExits(), (Numbers{8}));
    // accepts differs from isVisible: it takes the coalesced exit 8 even though that event is
    // hidden, and refuses 7, the end of a hidden copy.
    EXPECT_TRUE(run.recognizer.accepts(8));
    EXPECT_FALSE(run.recognizer.accepts(7));
    EXPECT_TRUE(run.recognizer.accepts(3));
    // The count of 4 matches events 0 to 3, none of which is hidden.
    EXPECT_EQ(run.recognizer.numberOfVisibleEvents(), 4);
    EXPECT_EQ(run.recognizer.getMaxPatternNesting(), 1u);
    EXPECT_EQ(run.recognizer.getMaxRepetitions(), 3u);

    // The search finds definitions that overlap the range. After the only one, nextPattern returns
    // null and leaves no current event, and asking again still gives null.
    kxPatternEvent* p = run.recognizer.patternSeekFor(1, 3);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(found(*p), (Found{2, 3, 2, 3, 3, 0}));
    EXPECT_EQ(p->getMaxNumOfRepetitions(), 0u);
    EXPECT_EQ(p->getNumOfEventsInPattern(), 0u);
    EXPECT_EQ(run.recognizer.nextPattern(), nullptr);
    EXPECT_EQ(run.recognizer.currentPatternEvent(), nullptr);
    EXPECT_EQ(run.recognizer.nextPattern(), nullptr);
}

// The unit is the pair of leaves, events 2 to 5, so the second pair, 6 to 9, and the closing
// return 10 are hidden.
TEST(PatternAnalysis, UnitOfTwoCallsFoundAtTheSecondPair) {
    Events ev;
    ev.call(1).leaf(2).leaf(3).leaf(2).leaf(3).ret();
    Analysed run(ev);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.definitions(), (Defs{{2, 5, 2}}));
    EXPECT_EQ(run.hidden(10), (Numbers{6, 7, 8, 9, 10}));
    EXPECT_EQ(run.recognizer.coalescedExits(), (Numbers{10}));
    EXPECT_EQ(run.recognizer.numberOfVisibleEvents(), 6);
    EXPECT_EQ(run.recognizer.getMaxPatternNesting(), 1u);
    EXPECT_EQ(run.recognizer.getMaxRepetitions(), 2u);

    kxPatternEvent* p = run.recognizer.patternSeekFor(0, 100);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(found(*p), (Found{2, 5, 2, 5, 2, 0}));
}

// The first example found one entry at a time: the second pair only matches
// when all of it (event 9) is there.
TEST(PatternAnalysis, NoDefinitionBeforeTheWholeSecondCopy) {
    // The events are call 1, leaves 2-3, 4-5 and 6-7, then call 8 with no return.
    Events ev;
    ev.call(1).leaf(2).leaf(3).leaf(2).call(3);
    Analysed run(ev);
    EXPECT_TRUE(run.definitions().empty());
    EXPECT_TRUE(run.hidden(8).empty());
    EXPECT_EQ(run.recognizer.getMaxPatternNesting(), 0u);
    EXPECT_EQ(run.recognizer.patternSeekFor(0, 100), nullptr);
}

// The events are call 1, then each B as a call, two leaves and a return (2-7, 8-13 and 14-19), and
// the final return 20. Definitions hold positions that leave out hidden events, so the outer unit
// ends at 4: within its first copy, the inner second copy 5-6 is hidden and 7 is a coalesced exit.
TEST(PatternAnalysis, NestedLoop) {
    // A { 3 x B { 2 x C } }
    Events ev;
    ev.call(1);
    for (int i = 0; i < 3; ++i) ev.call(2).leaf(3).leaf(3).ret();
    ev.ret();
    Analysed run(ev);
    EXPECT_EQ(run.result, 0);
    // The inner loops of the hidden copies are dropped with them.
    EXPECT_EQ(run.definitions(), (Defs{{2, 4, 3}, {3, 4, 2}}));
    EXPECT_EQ(run.hidden(20), (Numbers{5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}));
    EXPECT_EQ(run.recognizer.coalescedExits(), (Numbers{7, 13, 19, 20}));
    EXPECT_EQ(run.recognizer.numberOfVisibleEvents(), 5);
    EXPECT_EQ(run.recognizer.getMaxPatternNesting(), 2u);
    EXPECT_EQ(run.recognizer.getMaxRepetitions(), 3u);

    // The outer definition is found first, and nextPattern walks on from it to the nested one.
    kxPatternEvent* p = run.recognizer.patternSeekFor(1, 4);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(found(*p), (Found{2, 4, 2, 4, 3, 1}));
    EXPECT_EQ(p->getMaxNumOfRepetitions(), 2u);
    p = run.recognizer.nextPattern();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(found(*p), (Found{3, 4, 3, 4, 2, 0}));
    EXPECT_EQ(run.recognizer.nextPattern(), nullptr);

    // A range after the first copy finds nothing; one reaching into it
    // finds the definitions that end there.
    EXPECT_EQ(run.recognizer.patternSeekFor(5, 9), nullptr);
    p = run.recognizer.patternSeekFor(4, 4);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->getVirtualFirstEvent(), 2u);
}

// The events are call A 1, call B 2, leaf C 3-4, B's return 5, the second B as 6-9, and A's return
// 10. The definition ends at 4 because 5 follows return 4 and is coalesced. calculateRealLastEvent
// maps 4 back to 5, and a number that matches no definition gives 0xFFFFFFFF.
TEST(PatternAnalysis, RepeatedUnitEndingInReturnsExtendsTheRealLastEvent) {
    // A { 2 x B { C } }: B's return is merged into C's.
    Events ev;
    ev.call(1).call(2).leaf(3).ret().call(2).leaf(3).ret().ret();
    Analysed run(ev);
    EXPECT_EQ(run.definitions(), (Defs{{2, 4, 2}}));
    EXPECT_EQ(run.recognizer.coalescedExits(), (Numbers{5, 9, 10}));
    kxPatternEvent* p = run.recognizer.patternSeekFor(0, 10);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->getRealFirstEvent(), 2u);
    EXPECT_EQ(p->getRealLastEvent(), 5u);
    EXPECT_EQ(run.recognizer.calculateRealLastEvent(4), 5u);
    EXPECT_EQ(run.recognizer.calculateRealLastEvent(99), 0xFFFFFFFFu);
}

// Without the user event, the two leaves form a pattern. With it between them (leaf 2-3, user 4,
// leaf 5-6), nothing matches, and only the final return 7, which follows return 6, is hidden.
TEST(PatternAnalysis, UserEventBlocksAMatch) {
    Events plain;
    plain.call(1).leaf(2).leaf(2).ret();
    EXPECT_EQ(Analysed(plain).definitions(), (Defs{{2, 3, 2}}));

    Events blocked;
    blocked.call(1).leaf(2).user().leaf(2).ret();
    Analysed run(blocked);
    EXPECT_TRUE(run.definitions().empty());
    EXPECT_EQ(run.hidden(7), (Numbers{7}));

    // Two copies that each hold a user event differ in it too.
    Events twice;
    twice.call(1).call(2).user().ret().call(2).user().ret().ret();
    EXPECT_TRUE(Analysed(twice).definitions().empty());
}

// The switch between the two returns keeps the second from merging into the first, so no return is
// coalesced.
TEST(PatternAnalysis, ThreadSwitchBreaksARunOfReturns) {
    Events ev;
    ev.call(1).call(2).ret().threadSwitch(1).ret();
    Analysed run(ev);
    EXPECT_TRUE(run.recognizer.coalescedExits().empty());
    EXPECT_TRUE(run.hidden(4).empty());
}

// Skipped events still take numbers: call 1, skipped 2-4, leaf 5-6, skipped 7, return 8. The skips
// count as hidden, and return 8 is coalesced across 7, which leaves 0, 1, 5 and 6 as the four
// visible events.
TEST(PatternAnalysis, EventsTheSourceSkipsAreHidden) {
    Events ev;
    ev.call(1).skip(3).leaf(2).skip(1).ret();
    Analysed run(ev);
    // The return after the skipped event still follows a return.
    EXPECT_EQ(run.hidden(ev.lastNumber()), (Numbers{2, 3, 4, 7, 8}));
    EXPECT_EQ(run.recognizer.coalescedExits(), (Numbers{8}));
    EXPECT_EQ(run.recognizer.numberOfVisibleEvents(), 4);
}

// With two threads shown, no analysis runs: 0 is returned, the source is never read, every event
// is accepted and no pattern is found. Because nothing was analysed, a later call for one thread
// is not refused as a second analysis.
TEST(PatternAnalysis, TwoThreadsShownLeaveTheStageOff) {
    Events ev;
    ev.call(1).leaf(2).leaf(2).ret();
    Source source(ev.list);
    kxPatternRecognition recognizer;
    EXPECT_EQ(recognizer.initializePatterns(source, ev.lastNumber(), 2), 0);
    EXPECT_FALSE(recognizer.isActive());
    EXPECT_EQ(source.passes, 0);
    EXPECT_TRUE(recognizer.accepts(4));
    EXPECT_EQ(recognizer.patternSeekFor(0, 10), nullptr);
    EXPECT_EQ(recognizer.getMaxPatternNesting(), 0u);

    // Nothing was analysed, so one thread can still be chosen.
    EXPECT_EQ(recognizer.initializePatterns(source, ev.lastNumber(), 1), 0);
    EXPECT_TRUE(recognizer.isActive());
    EXPECT_EQ(recognizer.numberOfDefinitions(), 1u);
}

// No events means no pass over the source and an inactive stage, still with result 0.
TEST(PatternAnalysis, EmptyTraceLeavesTheStageOff) {
    Events ev;
    Source source(ev.list);
    kxPatternRecognition recognizer;
    EXPECT_EQ(recognizer.initializePatterns(source, 0, 1), 0);
    EXPECT_FALSE(recognizer.isActive());
    EXPECT_EQ(source.passes, 0);
}

// A repeated call throws IInvalidRequest and keeps the first analysis's definitions and visible
// count.
TEST(PatternAnalysis, ASecondAnalysisIsRefused) {
    Events ev;
    ev.call(1).leaf(2).leaf(2).ret();
    Analysed run(ev);
    EXPECT_THROW(run.recognizer.initializePatterns(run.source, ev.lastNumber(), 1), IInvalidRequest);
    EXPECT_EQ(run.definitions(), (Defs{{2, 3, 2}}));
    EXPECT_EQ(run.recognizer.numberOfVisibleEvents(), 4);
}

// Returns 1 and 2 come before any call. The second still merges into the first, and neither breaks
// the loop of leaves 3-4, 5-6 and 7-8 that follows.
TEST(PatternAnalysis, ReturnAtLevelZeroIsIgnored) {
    // Returns whose calls another stage hid, before the loop.
    Events ev;
    ev.ret().ret().leaf(2).leaf(2).leaf(2);
    Analysed run(ev);
    EXPECT_EQ(run.recognizer.coalescedExits(), (Numbers{2}));
    ASSERT_EQ(run.recognizer.numberOfDefinitions(), 1u);
    EXPECT_EQ(run.hidden(ev.lastNumber()), (Numbers{2, 5, 6, 7, 8}));
    kxPatternEvent* p = run.recognizer.patternSeekFor(0, 100);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->getRealFirstEvent(), 3u);
    EXPECT_EQ(p->getRealLastEvent(), 4u);
    EXPECT_EQ(p->getNumOfRepetitions(), 3u);
}

// Each call nests one level deeper. With 30 calls the leaves lie at level 31 and form a
// definition; with 31 they lie at level 32 and do not.
TEST(PatternAnalysis, LevelsFrom32OnAreNotAnalysed) {
    for (int depth : {30, 31}) {
        Events ev;
        for (int i = 0; i < depth; ++i) ev.call(uint16_t(100 + i));
        ev.leaf(2).leaf(2);  // at level depth + 1
        for (int i = 0; i < depth; ++i) ev.ret();
        Analysed run(ev);
        EXPECT_EQ(run.recognizer.numberOfDefinitions(), depth == 30 ? 1u : 0u) << depth;
    }
    // Deep calls are hidden inside a hidden copy found higher up.
    Events ev;
    // Each copy is call 7 wrapping 35 nested calls: 1 is call 7, 2-36 are the calls, 37-71 their
    // returns and 72 the return of 7, and the second copy runs from 73 to 144. The definition ends
    // at 37, the first return, because 38 to 72 are coalesced exits.
    for (int copy = 0; copy < 2; ++copy) {
        ev.call(7);
        for (int i = 0; i < 35; ++i) ev.call(uint16_t(100 + i));
        for (int i = 0; i < 35; ++i) ev.ret();
        ev.ret();
    }
    Analysed run(ev);
    EXPECT_EQ(run.definitions(), (Defs{{1, 37, 2}}));
    EXPECT_TRUE(run.recognizer.isVisible(30));
    EXPECT_FALSE(run.recognizer.isVisible(105));  // the second copy's call at level 33
    EXPECT_FALSE(run.recognizer.isVisible(ev.lastNumber()));
}

// A user event whose token is 0x8000 and a function with that id are no
// repetition markers.
TEST(PatternAnalysis, TokenOf0x8000IsNoMarker) {
    // Numbering starts at 32766, so the leaves are 32766-32767 and 32769-32770 with the user event
    // 32768 between them, and no event is hidden.
    Events ev(32766);
    ev.leaf(2).user().leaf(2);
    Analysed run(ev);
    EXPECT_EQ(run.result, 0);
    EXPECT_TRUE(run.definitions().empty());
    for (uint32_t n = 32766; n <= ev.lastNumber(); ++n) EXPECT_TRUE(run.recognizer.isVisible(n)) << n;

    Events calls;
    // The leaves calling 0x8000 at 1-2 and 3-4 repeat and are found. Leaf 3 at 5-6 ends the run,
    // so the later call at 7-8 stays visible.
    calls.leaf(0x8000).leaf(0x8000).leaf(3).leaf(0x8000);
    Analysed second(calls);
    EXPECT_EQ(second.definitions(), (Defs{{1, 2, 2}}));
    EXPECT_TRUE(second.recognizer.isVisible(7));
}

TEST(PatternAnalysis, CopiesAreDeepAndKeepTheSearch) {
    Events ev;
    ev.call(1);
    for (int i = 0; i < 3; ++i) ev.call(2).leaf(3).leaf(3).ret();
    ev.ret();
    Analysed run(ev);
    ASSERT_NE(run.recognizer.patternSeekFor(1, 4), nullptr);
    // The copy is made while the search stands on the first match, and from then on the original
    // moves ahead alone.
    kxPatternRecognition copy(run.recognizer);
    EXPECT_EQ(run.recognizer.nextPattern()->getVirtualFirstEvent(), 3u);
    EXPECT_EQ(run.recognizer.nextPattern(), nullptr);
    // The copy goes on from where the original stood when it was made.
    ASSERT_NE(copy.currentPatternEvent(), nullptr);
    EXPECT_EQ(copy.currentPatternEvent()->getVirtualFirstEvent(), 2u);
    kxPatternEvent* p = copy.nextPattern();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->getVirtualFirstEvent(), 3u);
    EXPECT_EQ(p->getRealLastEvent(), 4u);
    EXPECT_EQ(copy.numberOfVisibleEvents(), 5);
    EXPECT_FALSE(copy.accepts(8));
    EXPECT_TRUE(copy.accepts(7));
    EXPECT_THROW(copy.initializePatterns(run.source, ev.lastNumber(), 1), IInvalidRequest);

    kxPatternRecognition assigned;
    // Assignment copies the definitions and the search position too, yet its current event is a
    // separate object from the one in copy.
    assigned = copy;
    EXPECT_EQ(assigned.numberOfDefinitions(), 2u);
    EXPECT_EQ(assigned.currentPatternEvent()->getVirtualFirstEvent(), 3u);
    EXPECT_NE(assigned.currentPatternEvent(), copy.currentPatternEvent());
}

// ---- limits ----------------------------------------------------------------------------

TEST(PatternLimits, CopyCountCarriesPast0xFFF) {
    // 4,097 leaves make 8,194 events. The count passes 0xFFF without wrapping, and only events 0
    // to 2 stay visible.
    Events ev;
    for (int i = 0; i < 4097; ++i) ev.leaf(2);
    Analysed run(ev);
    EXPECT_EQ(run.definitions(), (Defs{{1, 2, 4097}}));
    EXPECT_EQ(run.recognizer.getMaxRepetitions(), 4097u);
    EXPECT_EQ(run.recognizer.numberOfVisibleEvents(), 3);
}

TEST(PatternLimits, TableOverflowAt8191GivesMinusOne) {
    // 8192 pairs of distinct calls: the last pair finds the table full.
    Events ev;
    for (uint32_t f = 1; f <= 8192; ++f) ev.leaf(uint16_t(f)).leaf(uint16_t(f));
    ASSERT_EQ(ev.lastNumber(), 32768u);
    Analysed run(ev);
    EXPECT_EQ(run.result, -1);
    EXPECT_TRUE(run.recognizer.isActive());
    ASSERT_EQ(run.recognizer.numberOfDefinitions(), 8191u);
    EXPECT_EQ(run.recognizer.definition(0), (kxPatternRecognition::Definition{1, 2, 2}));
    // Definition positions leave out earlier hidden events. Pair 8191 really starts at event
    // 32761, and each of the 8,190 earlier pairs hid two events, so it is stored at 32761 - 16380
    // = 16381.
    EXPECT_EQ(run.recognizer.definition(8190), (kxPatternRecognition::Definition{16381, 16382, 2}));
    // The pair that found no room stays visible.
    for (uint32_t n = 32765; n <= 32768; ++n) EXPECT_TRUE(run.recognizer.isVisible(n)) << n;
    EXPECT_FALSE(run.recognizer.isVisible(32763));
    // The count is event 0, plus the first copy of each of the 8,191 found pairs, plus all four
    // events of the last pair.
    EXPECT_EQ(run.recognizer.numberOfVisibleEvents(), 1 + 8191 * 2 + 4);
    // The whole trace was walked once more to merge returns.
    EXPECT_EQ(run.source.passes, 2);
}

TEST(PatternLimits, TokenBufferFullAfter32768Events) {
    // 20,000 leaves make 40,000 events, but analysis stops after event 32,768. So 16,384 copies
    // are found and hidden up to 32,768, and every event from 32,769 on stays visible.
    Events ev;
    for (int i = 0; i < 20000; ++i) ev.leaf(2);
    Analysed run(ev);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.definitions(), (Defs{{1, 2, 16384}}));
    EXPECT_FALSE(run.recognizer.isVisible(32768));
    EXPECT_TRUE(run.recognizer.isVisible(32769));
    EXPECT_TRUE(run.recognizer.isVisible(40000));
    EXPECT_EQ(run.recognizer.numberOfVisibleEvents(), 1 + 2 + (40000 - 32768));
}

TEST(PatternLimits, AnalysisEndsBeforeEventsPast20Bits) {
    // Numbering starts at 0xFFFFA, so the copies are 0xFFFFA-0xFFFFB, 0xFFFFC-0xFFFFD,
    // 0xFFFFE-0xFFFFF and 0x100000-0x100001. The fourth starts past 20 bits and is left out, which
    // gives 3 repetitions. The visible count is event 0, the first copy and the fourth.
    Events ev(0xFFFFA);
    ev.leaf(2).leaf(2).leaf(2).leaf(2);
    ASSERT_EQ(ev.lastNumber(), 0x100001u);
    Analysed run(ev);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.definitions(), (Defs{{1, 2, 3}}));
    EXPECT_FALSE(run.recognizer.isVisible(0xFFFFF));
    EXPECT_TRUE(run.recognizer.isVisible(0x100000));
    EXPECT_TRUE(run.recognizer.isVisible(0x100001));
    EXPECT_EQ(run.recognizer.numberOfVisibleEvents(), 5);
    kxPatternEvent* p = run.recognizer.patternSeekFor(0, 0xFFFFFFFFul);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->getRealFirstEvent(), 0xFFFFAu);
    EXPECT_EQ(p->getRealLastEvent(), 0xFFFFBu);
}

TEST(PatternLimits, ManySiblingsOverrunTheRing) {
    // 300 distinct siblings, then the last 100 of them again: the repeat lies
    // within the 256 newest entries and is found; one over 300 entries is not.
    Events ev;
    ev.call(1);
    for (uint16_t f = 0; f < 300; ++f) ev.leaf(uint16_t(1000 + f));
    for (uint16_t f = 200; f < 300; ++f) ev.leaf(uint16_t(1000 + f));
    ev.ret();
    Analysed run(ev);
    ASSERT_EQ(run.recognizer.numberOfDefinitions(), 1u);
    EXPECT_EQ(run.recognizer.definition(0).nReps, 2u);

    // Two copies of 200 siblings span 400 entries, more than the 256 newest, so no repeat is
    // found.
    Events far;
    far.call(1);
    for (int copy = 0; copy < 2; ++copy)
        for (uint16_t f = 0; f < 200; ++f) far.leaf(uint16_t(1000 + f));
    far.ret();
    Analysed farRun(far);
    EXPECT_EQ(farRun.recognizer.numberOfDefinitions(), 0u);
}

}  // namespace
