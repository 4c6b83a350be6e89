// The hooks' clock: the performance counter read through the time-stamp
// counter once two windows of paired readings agree on their rate.
#include <gtest/gtest.h>

#include <cstdint>

#include "tghookcore.h"

namespace {

// A machine whose counter runs at 10 MHz and whose time-stamp counter at
// 3 GHz (300 time-stamp ticks a counter tick), both from 0 at time 0.
constexpr uint64_t kFrequency = 10'000'000;
constexpr uint64_t kRate = 300;

struct Machine {
    tgHookClock clock{};
    uint64_t counter = 1'000'000;  // the counter at tsc 0
    Machine() { tgHookClockInit(&clock, kFrequency); }
    // A paired reading at this microsecond, the counter off by `skew` ticks.
    void sample(uint64_t us, int64_t skew = 0) {
        const uint64_t tsc = us * 10 * kRate;
        tgHookClockSample(&clock, counter + us * 10 + static_cast<uint64_t>(skew), tsc, tsc);
    }
    bool ticks(uint64_t tsc, uint64_t& out) { return tgHookClockTicks(&clock, tsc, &out) != 0; }
    // Learns over two windows of 50 ms.
    void learn() {
        sample(0);
        sample(50'000);
        sample(100'000);
    }
};

TEST(HooksClock, LearnsTheRateAndThenReadsTheCounterThroughTheTimeStampCounter) {
    Machine m;
    uint64_t t = 0;
    EXPECT_FALSE(m.ticks(0, t));  // nothing learned yet: the caller reads the counter
    m.sample(0);
    m.sample(20'000);  // inside the first window: not a middle yet
    EXPECT_EQ(m.clock.state, TGHOOK_CLOCK_LEARNING);
    m.sample(50'000);
    m.sample(100'000);
    ASSERT_EQ(m.clock.state, TGHOOK_CLOCK_READY);
    // At and after the anchor (100 ms), within the next window.
    for (uint64_t us : {100'000u, 100'001u, 120'000u, 149'999u}) {
        ASSERT_TRUE(m.ticks(us * 10 * kRate, t)) << us;
        EXPECT_NEAR(static_cast<double>(t), static_cast<double>(m.counter + us * 10), 1.0) << us;
    }
    // A processor a little behind the anchor's reads the anchor's counter.
    ASSERT_TRUE(m.ticks(100'000 * 10 * kRate - 5, t));
    EXPECT_EQ(t, m.counter + 1'000'000);
}

TEST(HooksClock, TakesANewAnchorEveryWindowAndGivesUpWhenTheRateChanged) {
    Machine m;
    m.learn();
    uint64_t t = 0;
    const uint64_t due = 150'001;  // a window after the anchor
    EXPECT_FALSE(m.ticks(due * 10 * kRate, t));
    m.sample(due, 3);  // off by 0.3 us: within the tolerance, the new anchor
    ASSERT_EQ(m.clock.state, TGHOOK_CLOCK_READY);
    ASSERT_TRUE(m.ticks(due * 10 * kRate, t));
    EXPECT_EQ(t, m.counter + due * 10 + 3);
    // A pair taken far apart (the thread stopped between them) is not used.
    const uint64_t next = 200'002;
    tgHookClockSample(&m.clock, m.counter + next * 10 + 100'000, next * 10 * kRate, (next + 1000) * 10 * kRate);
    EXPECT_EQ(m.clock.state, TGHOOK_CLOCK_READY);
    EXPECT_FALSE(m.ticks(next * 10 * kRate, t));
    // The counter now 1 ms away from what the rate says: the counter alone from now on.
    m.sample(next, 10'000);
    EXPECT_EQ(m.clock.state, TGHOOK_CLOCK_COUNTER);
    EXPECT_FALSE(m.ticks(next * 10 * kRate, t));
}

TEST(HooksClock, WindowsThatDisagreeStartTheLearningAgainAFewTimesOnly) {
    Machine m;
    for (uint32_t attempt = 0; attempt <= TGHOOK_CLOCK_RESTARTS; ++attempt) {
        ASSERT_EQ(m.clock.state, TGHOOK_CLOCK_LEARNING) << attempt;
        const uint64_t at = attempt * 200'000;
        m.sample(at);
        m.sample(at + 50'000, 5'000);  // the middle 0.5 ms late
        m.sample(at + 110'000);
    }
    EXPECT_EQ(m.clock.state, TGHOOK_CLOCK_COUNTER);

    Machine again;  // once agreeing after a restart, it is ready
    again.sample(0);
    again.sample(50'000, 5'000);
    again.sample(110'000);
    EXPECT_EQ(again.clock.restarts, 1u);
    again.sample(200'000);
    again.sample(250'000);
    again.sample(300'000);
    EXPECT_EQ(again.clock.state, TGHOOK_CLOCK_READY);
}

TEST(HooksClock, WithoutACounterFrequencyOrWithACounterFasterThanTheTscItKeepsToTheCounter) {
    tgHookClock none{};
    tgHookClockInit(&none, 0);
    tgHookClockSample(&none, 1, 1, 1);
    uint64_t t = 0;
    EXPECT_EQ(none.state, TGHOOK_CLOCK_COUNTER);
    EXPECT_EQ(tgHookClockTicks(&none, 5, &t), 0);

    tgHookClock fast{};
    tgHookClockInit(&fast, kFrequency);
    tgHookClockSample(&fast, 0, 0, 0);
    tgHookClockSample(&fast, 500'000, 100, 100);
    tgHookClockSample(&fast, 1'000'000, 200, 200);
    EXPECT_EQ(fast.state, TGHOOK_CLOCK_COUNTER);
}

}  // namespace
