#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "hooks_fixture.hpp"

namespace {

using hookstest::HooksFixture;
using hookstest::Record;

tgTraceBufferSettings settings(uint32_t threads = 4, uint32_t depth = 8, uint32_t segments = 1) {
    tgTraceBufferSettings s;
    s.numberOfBufferSegments = segments;
    s.maxThreadNumber = threads;
    s.defaultMaxCallDepth = depth;
    s.timestampEvents = false;
    return s;
}

std::vector<uint32_t> ids(const std::vector<Record>& records) {
    std::vector<uint32_t> result;
    for (const Record& r : records) result.push_back(r.id);
    return result;
}

constexpr uint32_t kCall = TGBUF_EVENT_FUNCTION_CALL, kReturn = TGBUF_EVENT_FUNCTION_RETURN,
                   kCreate = TGBUF_EVENT_THREAD_CREATE, kSwitch = TGBUF_EVENT_THREAD_SWITCH,
                   kMultiple = TGBUF_EVENT_MULTIPLE_RETURN, kUser = TGBUF_EVENT_USER_EVENT;

// The frame counts of the multiple returns.
std::vector<uint32_t> multipleReturns(const std::vector<Record>& records) {
    std::vector<uint32_t> result;
    for (const Record& r : records)
        if (r.id == kMultiple) result.push_back(r.parameters[0]);
    return result;
}

TEST(HooksCore, CallAndReturnCarryTheHookAddressAndTheTimestampsOfTheTrace) {
    struct Case {
        bool timed, pentium;
        uint32_t stamps;
    };
    for (const Case c : {Case{false, false, 0}, Case{true, false, 1}, Case{true, true, 2}}) {
        HooksFixture f;
        tgTraceBufferSettings s = settings();
        s.timestampEvents = c.timed;
        f.allocate(s);
        if (c.pentium) f.setFlag(TGBUF_FLAG_PENTIUM_TSC_AVAILABLE, true);
        f.threadId = 77;
        ASSERT_TRUE(tgHookCall(&f.state, 0x401005, 0x402222, 0x12FF00, 0x12FF08));
        EXPECT_EQ(tgHookReturn(&f.state, 0x12FF00), 0x402222u);
        const std::vector<Record> r = f.records();
        ASSERT_EQ(ids(r), (std::vector<uint32_t>{kCreate, kSwitch, kCall, kReturn}));
        EXPECT_EQ(r[0].parameters, (std::vector<uint32_t>{0, 0x10000u * 77, 0x4000}));
        EXPECT_EQ(r[0].timestamps, 0u);
        EXPECT_EQ(r[1].parameters[0], 0u);
        EXPECT_EQ(r[2].parameters[0], 0x401005u);
        EXPECT_EQ(r[2].timestamps, c.stamps);
        EXPECT_EQ(r[3].timestamps, c.stamps);
        if (c.stamps > 0) {
            EXPECT_LT(r[2].firstTimestamp, r[3].firstTimestamp);
        }
        EXPECT_EQ(f.threadData(0, TGBUF_TD_THREAD_ID), 77u);
        EXPECT_EQ(f.header(TGBUF_HOOK_TRACE_BUFFER),
                  static_cast<uint32_t>(reinterpret_cast<uintptr_t>(f.buffer.traceBuffer())));
        EXPECT_EQ(f.header(TGHOOK_LOCK_WORD), 0u);
    }
}

// A timed trace is calibrated once, at the first record: the overheads are
// the gaps of records written and taken back; an untimed one never is.
TEST(HooksCore, TimedTracesCalibrateTheOverheadsOnce) {
    struct Case {
        bool timed, pentium;
        uint32_t overhead;
    };
    for (const Case c : {Case{true, false, 1}, Case{true, true, 2}, Case{false, false, 0}}) {
        HooksFixture f;
        tgTraceBufferSettings s = settings();
        s.timestampEvents = c.timed;
        f.allocate(s);
        if (c.pentium) f.setFlag(TGBUF_FLAG_PENTIUM_TSC_AVAILABLE, true);
        ASSERT_TRUE(tgHookCall(&f.state, 0x401005, 0x402222, 0x12FF00, 0));
        EXPECT_EQ(f.header(TGBUF_CALL_OVERHEAD), c.overhead);
        EXPECT_EQ(f.header(TGBUF_RETURN_OVERHEAD), c.overhead);
        EXPECT_EQ(f.header(TGBUF_USER_EVENT_OVERHEAD), c.overhead);
        EXPECT_EQ(f.header(TGBUF_FLAGS) & TGBUF_FLAG_CALIBRATING, 0u);
        EXPECT_EQ((f.header(TGBUF_FLAGS) & TGBUF_FLAG_CALIBRATION_DONE) != 0, c.timed);
        const uint32_t clock = f.clock;
        EXPECT_EQ(tgHookReturn(&f.state, 0x12FF00), 0x402222u);
        EXPECT_EQ(f.clock - clock, c.timed ? (c.pentium ? 2u : 1u) : 0u);  // no second calibration
        EXPECT_EQ(ids(f.records()), (std::vector<uint32_t>{kCreate, kSwitch, kCall, kReturn}));
        EXPECT_EQ(f.breakpoints, 0);
    }
}

// The calibration's estimate is what a record costs once the hooks run
// warm: the median of each kind's 256 gaps after the warm-up rounds and the
// rounds while the clock settles.  The scripted clock, by round of a call,
// a return and a user event (one timestamp each):
//   rounds 0-31 (warm-up):                    every gap 100 (cold);
//   rounds 32-239 (the clock not settled yet): every gap 30 (it reads the
//     counter for each timestamp);
//   rounds 240-495 (measured, r = round - 240): the call 0 when r % 16 == 1
//     (16 gaps that a coarse clock rounded down), else 40 when r % 8 == 0
//     (32 on a busy machine), else 7; the return 4 when r % 3 == 0, else
//     5; the user event 50 when r % 4 == 0, else 6.
// Overheads 7, 5 and 6.  The least would give 0, 4 and 6; counting the
// rounds while the clock settles, 30 each; the median of the first 42
// rounds (the calibration before), 100.  The same whether a round is a
// hooked call of the module's calibration function and a user event, or,
// without that function, the records appended.
struct ScriptedCalibration : HooksFixture {
    static constexpr uint32_t kSettledAfterStamps = 3 * 240;
    uint32_t stamps = 0;
    uint32_t now = 0;
    std::function<void()> callAtCalibration;

    ScriptedCalibration() {
        environment.timestamp = [](void* c, uint32_t value[2]) {
            auto& f = *static_cast<ScriptedCalibration*>(static_cast<HooksFixture*>(c));
            f.now += f.gap(f.stamps / 3, f.stamps % 3);
            ++f.stamps;
            value[0] = f.now;
            value[1] = 0;
        };
        environment.clockIsSettled = [](void* c) -> int {
            return static_cast<ScriptedCalibration*>(static_cast<HooksFixture*>(c))->stamps > kSettledAfterStamps;
        };
    }
    static uint32_t gap(uint32_t round, uint32_t kind) {
        if (round < 32) return 100;
        if (round < 240) return 30;
        if (round >= 240 + TGHOOK_CALIBRATION_ROUNDS) return 1;  // the program's own records
        const uint32_t r = round - 240;
        switch (kind) {
            case 0: return r % 16 == 1 ? 0 : r % 8 == 0 ? 40 : 7;
            case 1: return r % 3 == 0 ? 4 : 5;
            default: return r % 4 == 0 ? 50 : 6;
        }
    }
};

TEST(HooksCore, TheCalibrationTakesTheMedianGapsOnceWarm) {
    for (const bool hooked : {false, true}) {
        SCOPED_TRACE(hooked ? "hooked calls" : "appended records");
        ScriptedCalibration f;
        int calibrationCalls = 0;
        std::function<void()> calibrationCall = [&] {
            // The calibration function's entry and return, below main's frame.
            ++calibrationCalls;
            EXPECT_TRUE(tgHookCall(&f.state, 0x401105, 0x401200, 0x12FE00, 0));
            EXPECT_EQ(tgHookReturn(&f.state, 0x12FE00), 0x401200u);
        };
        if (hooked) {
            f.callAtCalibration = calibrationCall;
            f.environment.calibrationCall = [](void* c) {
                static_cast<ScriptedCalibration*>(static_cast<HooksFixture*>(c))->callAtCalibration();
            };
        }
        tgTraceBufferSettings s = settings();
        s.timestampEvents = true;
        f.allocate(s);
        ASSERT_TRUE(tgHookCall(&f.state, 0x401005, 0x402222, 0x12FF00, 0));
        EXPECT_EQ(f.header(TGBUF_CALL_OVERHEAD), 7u);
        EXPECT_EQ(f.header(TGBUF_RETURN_OVERHEAD), 5u);
        EXPECT_EQ(f.header(TGBUF_USER_EVENT_OVERHEAD), 6u);
        EXPECT_EQ(f.stamps, 3 * (240 + TGHOOK_CALIBRATION_ROUNDS) + 1);
        EXPECT_EQ(calibrationCalls, hooked ? 240 + int{TGHOOK_CALIBRATION_ROUNDS} : 0);
        // Every round went into the same place and was taken back; the
        // calibration function's frames are gone.
        EXPECT_EQ(ids(f.records()), (std::vector<uint32_t>{kCreate, kSwitch, kCall}));
        EXPECT_EQ(f.threadData(0, TGBUF_TD_CALL_DEPTH), 1u);
        EXPECT_EQ(f.header(TGHOOK_LOCK_WORD), 0u);
    }
}

TEST(HooksCore, AttachesOnlyToTheBlockOfThisProcessAndAgainAfterTheWordIsZeroed) {
    HooksFixture f;
    f.allocate(settings(), false, HooksFixture::kProcessId + 1);
    EXPECT_FALSE(tgHookCall(&f.state, 0x401005, 0x402222, 0x12FF00, 0));
    EXPECT_EQ(f.traceBufferPtr, 0u);
    EXPECT_TRUE(f.records().empty());

    f.allocate(settings());
    EXPECT_TRUE(tgHookCall(&f.state, 0x401005, 0x402222, 0x12FF00, 0));
    EXPECT_NE(f.traceBufferPtr, 0u);
    // A new block (keeping the logged events): the monitor zeroes the word
    // and the hooks find the new block and number the threads afresh.
    f.allocate(settings());
    EXPECT_TRUE(tgHookCall(&f.state, 0x401005, 0x402222, 0x12FF00, 0));
    EXPECT_EQ(ids(f.records()), (std::vector<uint32_t>{kCreate, kSwitch, kCall, kCreate, kCall}));
    EXPECT_EQ(f.threadData(0, TGBUF_TD_CALL_DEPTH), 1u);
    // Numbers the hooks remember from a block are not the next block's:
    // here another thread comes first and the first one is thread 1.
    f.allocate(settings());
    f.threadId = 2;
    EXPECT_TRUE(tgHookCall(&f.state, 0x401005, 0x402222, 0x22FF00, 0));
    f.threadId = 1;
    EXPECT_TRUE(tgHookCall(&f.state, 0x401005, 0x402222, 0x12FF00, 0));
    const std::vector<Record> r = f.records();
    ASSERT_EQ(r.size(), 10u);
    EXPECT_EQ(r[5].id, kCreate);
    EXPECT_EQ(r[5].parameters[0], 0u);
    EXPECT_EQ(r[7].id, kCreate);
    EXPECT_EQ(r[7].parameters[0], 1u);
    EXPECT_EQ(r[9].id, kCall);
    EXPECT_EQ(r[9].thread, 1u);
    EXPECT_EQ(f.threadData(1, TGBUF_TD_CALL_DEPTH), 1u);
}

// Threads that meet the hooks at once attach one at a time: the block is
// opened (its view mapped) once, never by two threads together, which would
// unmap the view another thread already writes through.
TEST(HooksCore, ThreadsThatAttachAtOnceOpenTheBlockOnce) {
    static std::atomic<int> inside, most, opens;
    static thread_local uint32_t id;
    inside = most = opens = 0;
    HooksFixture f;
    f.allocate(settings(8));  // untimed: the fixture's clock is one thread's
    f.environment.openBlock = [](void* c, uint32_t* error) -> uint8_t* {
        const int now = ++inside;
        for (int seen = most; seen < now && !most.compare_exchange_weak(seen, now);) {}
        ++opens;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        --inside;
        *error = 0;
        return hookstest::detail::fixtureOf(c)->buffer.traceBuffer();
    };
    f.environment.threadId = [](void*) -> uint32_t { return id; };
    f.environment.threadStack = [](void*, uint32_t* sp, uint32_t* size) {
        *sp = 0x10000u * id;
        *size = 0x4000;
    };
    f.environment.yield = [](void*) { std::this_thread::yield(); };
    std::atomic<bool> go{false};
    std::atomic<int> balanced{0};
    std::vector<std::thread> threads;
    for (uint32_t t = 1; t <= 6; ++t)
        threads.emplace_back([&, t] {
            id = t;
            while (!go) std::this_thread::yield();
            if (tgHookCall(&f.state, 0x401005, 0xA0 + t, 0x10000u * t - 16, 0) &&
                tgHookReturn(&f.state, 0x10000u * t - 16) == 0xA0 + t)
                ++balanced;
        });
    go = true;
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(most, 1);
    EXPECT_EQ(balanced, 6);
    std::map<uint32_t, int> byId;
    for (const Record& r : f.records()) ++byId[r.id];
    EXPECT_EQ(byId[kCreate], 6);
    EXPECT_EQ(byId[kCall], 6);
    EXPECT_EQ(byId[kReturn], 6);
}

TEST(HooksCore, CallsBeyondTheDepthLimitOrWhileStoppedAreNotRecorded) {
    HooksFixture f;
    f.allocate(settings(4, 2));
    EXPECT_TRUE(tgHookCall(&f.state, 0x401005, 0x1, 0x1000, 0));
    EXPECT_TRUE(tgHookCall(&f.state, 0x401105, 0x2, 0x0FF0, 0));
    EXPECT_FALSE(tgHookCall(&f.state, 0x401205, 0x3, 0x0FE0, 0));  // depth 3 > 2
    EXPECT_EQ(tgHookReturn(&f.state, 0x0FF0), 0x2u);
    f.setFlag(TGBUF_FLAG_STOP_TRACE, true);
    EXPECT_FALSE(tgHookCall(&f.state, 0x401305, 0x4, 0x0FF0, 0));
    tgHookUserEvent(&f.state, 0x405000);
    // The open call still returns: calls and returns stay balanced.
    EXPECT_EQ(tgHookReturn(&f.state, 0x1000), 0x1u);
    EXPECT_EQ(ids(f.records()), (std::vector<uint32_t>{kCreate, kSwitch, kCall, kCall, kReturn, kReturn}));
}

// The calls the depth limit refuses are counted for the monitor, per
// thread, in the entry past the limit; those refused while tracing is
// stopped or a trigger function is pending are not.
TEST(HooksCore, CallsRefusedForTheDepthLimitAreCounted) {
    HooksFixture f;
    f.allocate(settings(4, 2));
    EXPECT_EQ(f.buffer.callsPastTheDepthLimit(), std::nullopt);  // no hooks yet to count them
    EXPECT_TRUE(tgHookCall(&f.state, 0x401005, 0x1, 0x1000, 0));
    EXPECT_TRUE(tgHookCall(&f.state, 0x401105, 0x2, 0x0FF0, 0));
    for (uint32_t slot = 0x0FE0; slot > 0x0F90; slot -= 0x10)  // five
        EXPECT_FALSE(tgHookCall(&f.state, 0x401205, 0x3, slot, 0));
    f.threadId = 2;  // another thread: its own count
    EXPECT_TRUE(tgHookCall(&f.state, 0x401005, 0x1, 0x2000, 0));
    EXPECT_TRUE(tgHookCall(&f.state, 0x401105, 0x2, 0x1FF0, 0));
    EXPECT_FALSE(tgHookCall(&f.state, 0x401205, 0x3, 0x1FE0, 0));
    f.setFlag(TGBUF_FLAG_STOP_TRACE, true);
    EXPECT_FALSE(tgHookCall(&f.state, 0x401205, 0x3, 0x1FD0, 0));
    EXPECT_EQ(f.header(TGBUF_HOOK_FEATURES) & TGBUF_HOOKS_COUNT_DEEP_CALLS, TGBUF_HOOKS_COUNT_DEEP_CALLS);
    EXPECT_EQ(f.buffer.callsPastTheDepthLimit(), std::optional<uint64_t>(6));
    const std::span<uint8_t> stack = f.buffer.callStack(tgThreadNumber0Based(1));
    EXPECT_EQ(platform::bytes::loadU32(stack.data() + 2 * TGBUF_CALL_STACK_ENTRY_SIZE + TGBUF_CS_DEEP_CALLS), 1u);
    // Hooks that do not count them: the monitor knows no count.
    f.setHeader(TGBUF_HOOK_FEATURES, TGBUF_HOOKS_COUNT_REFUSED_THREADS);
    EXPECT_EQ(f.buffer.callsPastTheDepthLimit(), std::nullopt);

    // A trigger function pending: its absence refuses calls, not the depth.
    HooksFixture g;
    g.allocate(settings(4, 1), true);
    EXPECT_FALSE(tgHookCall(&g.state, 0x401005, 0x1, 0x1000, 0));
    EXPECT_TRUE(tgHookTriggerCall(&g.state, 0x402005, 0x2, 0x0FF0, 0));
    EXPECT_FALSE(tgHookCall(&g.state, 0x403005, 0x3, 0x0FE0, 0));  // below the trigger, past the depth
    EXPECT_EQ(tgHookReturn(&g.state, 0x0FF0), 0x2u);
    EXPECT_FALSE(tgHookCall(&g.state, 0x401005, 0x4, 0x0FF0, 0));
    EXPECT_EQ(g.buffer.callsPastTheDepthLimit(), std::optional<uint64_t>(1));
}

TEST(HooksCore, TheTriggerFunctionOpensItsSubtreeOnly) {
    HooksFixture f;
    f.allocate(settings(4, 8), true);
    EXPECT_FALSE(tgHookCall(&f.state, 0x401005, 0x1, 0x1000, 0));
    EXPECT_TRUE(tgHookTriggerCall(&f.state, 0x402005, 0x2, 0x0FF0, 0));
    EXPECT_TRUE(tgHookCall(&f.state, 0x403005, 0x3, 0x0FE0, 0));
    EXPECT_EQ(tgHookReturn(&f.state, 0x0FE0), 0x3u);
    EXPECT_EQ(tgHookReturn(&f.state, 0x0FF0), 0x2u);
    EXPECT_FALSE(tgHookCall(&f.state, 0x403005, 0x4, 0x0FF0, 0));
    const std::vector<Record> r = f.records();
    ASSERT_EQ(ids(r), (std::vector<uint32_t>{kCreate, kSwitch, kCall, kCall, kReturn, kReturn}));
    EXPECT_EQ(r[2].parameters[0], 0x402005u);
}

TEST(HooksCore, SkippedFramesReturnAsOneMultipleReturn) {
    struct Case {
        bool unwindCheck;
        uint32_t nextCallSlot;
        std::vector<uint32_t> expected;
    };
    const Case cases[] = {
        // A longjmp from the third frame back into the first: the return of
        // the first frame takes the two stale ones with it.
        {false, 0, {kCreate, kSwitch, kCall, kCall, kCall, kMultiple}},
        // With the unwind check a call above the stale frames drops them first.
        {true, 0x0FF8, {kCreate, kSwitch, kCall, kCall, kCall, kMultiple, kCall, kReturn, kReturn}},
    };
    for (const Case& c : cases) {
        HooksFixture f;
        tgTraceBufferSettings s = settings();
        s.checkForStackUnwind = c.unwindCheck;
        s.timestampEvents = true;
        f.allocate(s);
        tgHookCall(&f.state, 0x401005, 0xA1, 0x1000, 0);
        tgHookCall(&f.state, 0x402005, 0xA2, 0x0FF0, 0);
        tgHookCall(&f.state, 0x403005, 0xA3, 0x0FE0, 0);
        if (c.nextCallSlot != 0) {
            tgHookCall(&f.state, 0x404005, 0xA4, c.nextCallSlot, 0);
            EXPECT_EQ(tgHookReturn(&f.state, c.nextCallSlot), 0xA4u);
        }
        EXPECT_EQ(tgHookReturn(&f.state, 0x1000), 0xA1u);
        const std::vector<Record> r = f.records();
        EXPECT_EQ(ids(r), c.expected);
        EXPECT_EQ(r[5].parameters[0], c.unwindCheck ? 2u : 3u);
        EXPECT_EQ(f.threadData(0, TGBUF_TD_CALL_DEPTH), 0u);
        // The dropped frames' returns are timed before the call above them.
        for (size_t i = 3; i < r.size(); ++i) {
            if (r[i].timestamps > 0 && r[i - 1].timestamps > 0) {
                EXPECT_LT(r[i - 1].firstTimestamp, r[i].firstTimestamp) << i;
            }
        }
    }
}

// A function that pops its arguments on return (stdcall) comes back above
// its slot: it still returns alone, and its caller after it.
TEST(HooksCore, AReturnAboveTheSlotIsTheFunctionThatPoppedItsArguments) {
    HooksFixture f;
    f.allocate(settings());
    tgHookCall(&f.state, 0x401005, 0xA1, 0x1000, 0);
    tgHookCall(&f.state, 0x402005, 0xA2, 0x0FE0, 0);
    EXPECT_EQ(tgHookReturn(&f.state, 0x0FE0 + 8), 0xA2u);
    EXPECT_EQ(tgHookReturn(&f.state, 0x1000), 0xA1u);
    EXPECT_EQ(ids(f.records()), (std::vector<uint32_t>{kCreate, kSwitch, kCall, kCall, kReturn, kReturn}));
    EXPECT_EQ(f.threadData(0, TGBUF_TD_CALL_DEPTH), 0u);

    // After a longjmp a new call can reuse a stale frame's slot (its return
    // address took the stale one's place): with the unwind check the call
    // drops the stale frame first; without it the new frame returns, and the
    // stale one goes with it.
    struct Case {
        bool unwindCheck;
        std::vector<uint32_t> expected;
        uint32_t multiple;
    };
    for (const Case& c : {Case{true, {kCreate, kSwitch, kCall, kCall, kMultiple, kCall, kReturn}, 1},
                          Case{false, {kCreate, kSwitch, kCall, kCall, kCall, kMultiple}, 2}}) {
        SCOPED_TRACE(c.unwindCheck);
        HooksFixture g;
        tgTraceBufferSettings s = settings();
        s.checkForStackUnwind = c.unwindCheck;
        g.allocate(s);
        tgHookCall(&g.state, 0x401005, 0xA1, 0x1000, 0);
        tgHookCall(&g.state, 0x402005, 0xA2, 0x0FE0, 0);  // left by a longjmp
        tgHookCall(&g.state, 0x403005, 0xA3, 0x0FE0, 0);
        EXPECT_EQ(tgHookReturn(&g.state, 0x0FE0), 0xA3u);
        const std::vector<Record> r = g.records();
        ASSERT_EQ(ids(r), c.expected);
        EXPECT_EQ(r[c.unwindCheck ? 4 : 5].parameters[0], c.multiple);
        EXPECT_EQ(tgHookReturn(&g.state, 0x1000), 0xA1u);
        EXPECT_EQ(g.threadData(0, TGBUF_TD_CALL_DEPTH), 0u);
    }
}

// An exception through caught frames, as the unwinder meets them: for each
// slot that holds the return code it asks for the original return address
// (the latest caught frame at that slot); the frames stay caught.  The frames
// the unwind left are then dropped as after a longjmp: by the catching
// frame's next call (unwind check), or with its next return.
TEST(HooksCore, AnUnwindFindsTheOriginalReturnAddressesAndLeavesFramesToDrop) {
    constexpr uint32_t kMain = 0x1000;
    const uint32_t slots[] = {0x0FF0, 0x0FE0, 0x0FD0, 0x0FC0, 0x0FB0};  // level1 ... risky
    enum Then { kCallAgain, kCallAgainUnchecked, kReturnFromTheCatch };
    struct Case {
        Then then;
        std::vector<uint32_t> after;
        std::vector<uint32_t> multiples;
    };
    const Case cases[] = {
        {kCallAgain, {kMultiple, kCall, kReturn, kReturn}, {5}},
        {kCallAgainUnchecked, {kCall, kMultiple, kReturn}, {6}},
        {kReturnFromTheCatch, {kMultiple}, {6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.then);
        HooksFixture f;
        tgTraceBufferSettings s = settings();
        s.checkForStackUnwind = c.then != kCallAgainUnchecked;
        f.allocate(s);
        ASSERT_TRUE(tgHookCall(&f.state, 0x401005, 0xA0, kMain, 0));
        for (uint32_t i = 0; i < 5; ++i) ASSERT_TRUE(tgHookCall(&f.state, 0x402005 + i, 0xA1 + i, slots[i], 0));
        const size_t before = f.records().size();
        for (uint32_t i = 5; i-- > 0;) EXPECT_EQ(tgHookCaughtReturnAddress(&f.state, slots[i]), 0xA1 + i) << i;
        EXPECT_EQ(tgHookCaughtReturnAddress(&f.state, 0x0FA0), 0u);  // no frame there
        EXPECT_EQ(f.records().size(), before);
        EXPECT_EQ(f.threadData(0, TGBUF_TD_CALL_DEPTH), 6u);
        // Caught in main, at -O0 with the same stack pointer for each call.
        if (c.then != kReturnFromTheCatch) {
            ASSERT_TRUE(tgHookCall(&f.state, 0x402005, 0xB1, slots[0], 0));
            EXPECT_EQ(tgHookReturn(&f.state, slots[0]), 0xB1u);
        }
        EXPECT_EQ(tgHookReturn(&f.state, kMain), 0xA0u);
        const std::vector<Record> r = f.records();
        const std::vector<uint32_t> all = ids(r);
        ASSERT_EQ(std::vector<uint32_t>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.after);
        EXPECT_EQ(multipleReturns(r), c.multiples);
        EXPECT_EQ(f.threadData(0, TGBUF_TD_CALL_DEPTH), 0u);
    }
}

// A destructor that the unwind runs in a left frame's landing pad, with an
// exception of its own caught inside it: the unwinder's second walk finds the
// destructor's callee, also where a left frame at the same slot is still on
// the hooks' stack (no unwind check); every frame is closed once.
TEST(HooksCore, AnUnwindInsideADestructorDuringAnUnwindFindsItsOwnFrames) {
    struct Case {
        bool unwindCheck;
        std::vector<uint32_t> after;
        std::vector<uint32_t> multiples;
    };
    for (const Case& c : {Case{true, {kMultiple, kCall, kCall, kMultiple, kMultiple}, {2, 2, 2}},
                          Case{false, {kCall, kCall, kMultiple, kMultiple}, {4, 2}}}) {
        SCOPED_TRACE(c.unwindCheck);
        HooksFixture f;
        tgTraceBufferSettings s = settings();
        s.checkForStackUnwind = c.unwindCheck;
        f.allocate(s);
        tgHookCall(&f.state, 0x401005, 0xA0, 0x1000, 0);  // main, which catches
        tgHookCall(&f.state, 0x402005, 0xA1, 0x0FF0, 0);  // level3, whose guard's destructor runs
        tgHookCall(&f.state, 0x403005, 0xA2, 0x0FE0, 0);  // level4
        tgHookCall(&f.state, 0x404005, 0xA3, 0x0FD0, 0);  // risky, which throws
        for (const uint32_t slot : {0x0FD0u, 0x0FE0u, 0x0FF0u})
            EXPECT_NE(tgHookCaughtReturnAddress(&f.state, slot), 0u);
        // level3's landing pad calls the destructor (at the slot level4 had),
        // which calls a function that throws from risky's old slot.
        tgHookCall(&f.state, 0x405005, 0xC1, 0x0FE0, 0);
        tgHookCall(&f.state, 0x406005, 0xC2, 0x0FD0, 0);
        EXPECT_EQ(tgHookCaughtReturnAddress(&f.state, 0x0FD0), 0xC2u);
        EXPECT_EQ(tgHookReturn(&f.state, 0x0FE0), 0xC1u);  // the destructor caught it and returns
        EXPECT_EQ(tgHookReturn(&f.state, 0x1000), 0xA0u);  // main, level3 left by the first unwind
        const std::vector<Record> r = f.records();
        const std::vector<uint32_t> all = ids(r);
        ASSERT_GE(all.size(), 6u);
        EXPECT_EQ(std::vector<uint32_t>(all.begin() + 6, all.end()), c.after);
        EXPECT_EQ(multipleReturns(r), c.multiples);
        EXPECT_EQ(f.threadData(0, TGBUF_TD_CALL_DEPTH), 0u);
    }
}

// Optimized code jumps to a function instead of calling it (a tail call):
// the function finds the return code in its slot, where the caught frame of
// the function that jumped lies, live.  Its frame takes that frame's return
// address, and the two return together as one multiple return, with the
// unwind check too (the frame at the slot is not one a longjmp left); a
// chain of jumps alike.  An exception meets the original address there.  The
// return code is this module's hooks' own, or another module's (a jump into
// an imported function), which the environment knows by its code; it is
// asked only for a call at the slot of the thread's latest frame.
TEST(HooksCore, ATailCalledFunctionReturnsWithTheFunctionThatJumpedToIt) {
    constexpr uint32_t kReturnCode = 0x7000, kOtherModulesReturnCode = 0x7100;
    struct Case {
        bool unwindCheck;
        uint32_t returnCode;
    };
    for (const Case c : {Case{true, kReturnCode}, Case{false, kReturnCode}, Case{true, kOtherModulesReturnCode},
                         Case{false, kOtherModulesReturnCode}}) {
        SCOPED_TRACE(testing::Message() << c.unwindCheck << " " << c.returnCode);
        HooksFixture f;
        f.state.returnCode = kReturnCode;
        static std::vector<uint32_t> asked;
        asked.clear();
        f.environment.isReturnCode = [](void*, uint32_t address) -> int {
            asked.push_back(address);
            return address == kOtherModulesReturnCode;
        };
        tgTraceBufferSettings s = settings();
        s.checkForStackUnwind = c.unwindCheck;
        f.allocate(s);
        ASSERT_TRUE(tgHookCall(&f.state, 0x401005, 0xA0, 0x1000, 0));          // main
        ASSERT_TRUE(tgHookCall(&f.state, 0x402005, 0xA1, 0x0FF0, 0));          // relay, called
        ASSERT_TRUE(tgHookCall(&f.state, 0x403005, c.returnCode, 0x0FF0, 0));  // leaf, jumped to by relay
        ASSERT_TRUE(tgHookCall(&f.state, 0x404005, c.returnCode, 0x0FF0, 0));  // and leaf jumps on
        EXPECT_EQ(f.threadData(0, TGBUF_TD_CALL_DEPTH), 4u);
        EXPECT_EQ(tgHookCaughtReturnAddress(&f.state, 0x0FF0), 0xA1u);
        EXPECT_EQ(tgHookReturn(&f.state, 0x0FF0), 0xA1u);
        ASSERT_TRUE(tgHookCall(&f.state, 0x402005, 0xA2, 0x0FF0, 0));  // relay again, called
        EXPECT_EQ(tgHookReturn(&f.state, 0x0FF0), 0xA2u);
        EXPECT_EQ(tgHookReturn(&f.state, 0x1000), 0xA0u);
        const std::vector<Record> r = f.records();
        EXPECT_EQ(ids(r), (std::vector<uint32_t>{kCreate, kSwitch, kCall, kCall, kCall, kCall, kMultiple, kCall,
                                                 kReturn, kReturn}));
        EXPECT_EQ(multipleReturns(r), std::vector<uint32_t>{3});
        EXPECT_EQ(f.threadData(0, TGBUF_TD_CALL_DEPTH), 0u);
        const std::vector<uint32_t> expectedAsked =
            c.returnCode == kReturnCode ? std::vector<uint32_t>{} : std::vector<uint32_t>(2, kOtherModulesReturnCode);
        EXPECT_EQ(asked, expectedAsked);
    }
}

// A thread that ends inside caught frames (ExitThread) has them closed as
// one multiple return; other threads keep theirs, and a thread that never
// made a traced call, or a process whose hooks never attached, gets nothing
// (no number, no block opened).  A later thread with the id starts afresh.
TEST(HooksCore, AThreadThatEndsInsideCaughtFramesHasThemClosed) {
    HooksFixture idle;
    idle.allocate(settings());
    tgHookThreadEnd(&idle.state);
    EXPECT_EQ(idle.traceBufferPtr, 0u);

    HooksFixture f;
    f.allocate(settings());
    f.threadId = 10;
    for (uint32_t i = 0; i < 3; ++i) ASSERT_TRUE(tgHookCall(&f.state, 0x401005, 0xA0 + i, 0x1000 - 16 * i, 0));
    f.threadId = 20;
    ASSERT_TRUE(tgHookCall(&f.state, 0x402005, 0xB0, 0x2000, 0));
    f.threadId = 30;
    tgHookThreadEnd(&f.state);  // never traced
    f.threadId = 10;
    tgHookThreadEnd(&f.state);
    tgHookThreadEnd(&f.state);  // nothing left
    std::vector<Record> r = f.records();
    ASSERT_EQ(ids(r), (std::vector<uint32_t>{kCreate, kSwitch, kCall, kCall, kCall, kCreate, kSwitch, kCall, kSwitch,
                                             kMultiple}));
    EXPECT_EQ(r[9].parameters[0], 3u);
    EXPECT_EQ(r[9].thread, 0u);
    EXPECT_EQ(f.threadData(0, TGBUF_TD_CALL_DEPTH), 0u);
    EXPECT_EQ(f.threadData(1, TGBUF_TD_CALL_DEPTH), 1u);
    EXPECT_EQ(f.header(TGBUF_NEXT_THREAD_NUMBER), 2u);
    ASSERT_TRUE(tgHookCall(&f.state, 0x401005, 0xC0, 0x0800, 0));
    EXPECT_EQ(tgHookReturn(&f.state, 0x0800), 0xC0u);
    r = f.records();
    EXPECT_EQ(r.back().id, kReturn);
    EXPECT_EQ(r[r.size() - 2].id, kCall);
}

// The frames below an unwind's handler are marked as the unwinder asks for
// their slots; a thread that then ends, having run no traced code since,
// has them closed at its last record, and the frames still live at its end.
TEST(HooksCore, FramesAnUnwindLeftCloseAtTheThreadsLastRecord) {
    HooksFixture f;
    tgTraceBufferSettings s = settings();
    s.timestampEvents = true;
    f.allocate(s);
    ASSERT_TRUE(tgHookCall(&f.state, 0x401005, 0xA0, 0x1000, 0));  // catches, in untraced code it calls
    ASSERT_TRUE(tgHookCall(&f.state, 0x402005, 0xA1, 0x0FE0, 0));
    ASSERT_TRUE(tgHookCall(&f.state, 0x403005, 0xA2, 0x0FD0, 0));  // throws
    for (const uint32_t slot : {0x0FD0u, 0x0FE0u}) EXPECT_NE(tgHookCaughtReturnAddress(&f.state, slot), 0u);
    const std::span<uint8_t> stack = f.buffer.callStack(tgThreadNumber0Based(0));
    std::vector<uint32_t> marks;
    for (uint32_t depth = 0; depth < 3; ++depth)
        marks.push_back(
            platform::bytes::loadU32(stack.data() + depth * TGBUF_CALL_STACK_ENTRY_SIZE + TGBUF_CS_HOOK_MARKS));
    EXPECT_EQ(marks, (std::vector<uint32_t>{0, TGBUF_CS_MARK_UNWOUND, TGBUF_CS_MARK_UNWOUND}));
    const uint32_t lastCall = f.records().back().firstTimestamp;
    f.clock += 1000;  // untraced code runs
    tgHookThreadEnd(&f.state);
    const std::vector<Record> r = f.records();
    ASSERT_EQ(ids(r), (std::vector<uint32_t>{kCreate, kSwitch, kCall, kCall, kCall, kMultiple, kMultiple}));
    EXPECT_EQ(multipleReturns(r), (std::vector<uint32_t>{2, 1}));
    EXPECT_EQ(r[5].firstTimestamp, lastCall);
    EXPECT_GT(r[6].firstTimestamp, lastCall + 1000);
    EXPECT_EQ(f.threadData(0, TGBUF_TD_CALL_DEPTH), 0u);
}

// A thread that finds every number taken is counted once past the last
// number, whichever modules' hooks it meets (their shared per-thread mark,
// whose key one module makes); the block says that the hooks count so.  A
// thread that ends is forgotten: a later one with its id counts again.
// Without the mark each module counts the thread, and the block says that
// the count is not exact.
TEST(HooksCore, ARefusedThreadIsCountedOnceWhicheverModulesItMeets) {
    static std::map<uint32_t, std::set<uint32_t>> marked;  // by key: the marked thread ids
    static uint32_t keys;
    for (const bool withMark : {true, false}) {
        SCOPED_TRACE(withMark);
        marked.clear();
        keys = 0;
        HooksFixture f;
        f.allocate(settings(1));
        if (withMark) {
            f.environment.newThreadMark = [](void*) -> uint32_t { return 100 + ++keys; };
            f.environment.markThread = [](void* c, uint32_t key) -> int {
                return marked[key].insert(hookstest::detail::fixtureOf(c)->threadId).second ? 0 : 1;
            };
        }
        // The hooks of a DLL: a state of their own over the same block.
        volatile uint32_t dllPointer = 0, dllMessage = 0, dllError = 0;
        tgHookState dll{};
        dll.environment = &f.environment;
        dll.traceBufferPtr = &dllPointer;
        dll.messageId = &dllMessage;
        dll.systemErrorCode = &dllError;
        f.threadId = 10;
        ASSERT_TRUE(tgHookCall(&f.state, 0x401005, 0xA0, 0x1000, 0));
        f.threadId = 20;
        for (tgHookState* module : {&f.state, &dll, &f.state, &dll})
            EXPECT_FALSE(tgHookCall(module, 0x401005, 0xB0, 0x2000, 0));
        EXPECT_EQ(f.header(TGBUF_NEXT_THREAD_NUMBER), withMark ? 2u : 3u);
        EXPECT_EQ(f.header(TGBUF_HOOK_FEATURES) & ~(TGBUF_HOOKS_COUNT_DEEP_CALLS | TGBUF_HOOKS_BRACKET_THEIR_STOPS),
                  withMark ? TGBUF_HOOKS_COUNT_REFUSED_THREADS
                           : TGBUF_HOOKS_COUNT_REFUSED_THREADS | TGBUF_HOOKS_REFUSED_COUNT_INEXACT);
        EXPECT_EQ(f.buffer.hooksCountRefusedThreadsExactly(), withMark);
        if (!withMark) continue;
        EXPECT_EQ(keys, 1u);
        // Thread 20 ends (its marks with it); a new thread gets its id.
        tgHookThreadEnd(&f.state);
        tgHookThreadEnd(&dll);
        marked[f.header(TGHOOK_THREAD_MARK_KEY)].erase(20);
        EXPECT_FALSE(tgHookCall(&dll, 0x401005, 0xB0, 0x2000, 0));
        EXPECT_FALSE(tgHookCall(&f.state, 0x401005, 0xB0, 0x2000, 0));
        EXPECT_EQ(f.header(TGBUF_NEXT_THREAD_NUMBER), 3u);
        EXPECT_EQ(ids(f.records()), (std::vector<uint32_t>{kCreate, kSwitch, kCall}));
    }
}

TEST(HooksCore, ThreadsAreNumberedAndSwitchedAndThoseBeyondTheMaximumStayUntraced) {
    HooksFixture f;
    tgTraceBufferSettings s = settings(2);
    s.timestampEvents = true;
    f.allocate(s);
    for (uint32_t id : {10u, 20u, 10u, 30u, 30u, 20u}) {
        f.threadId = id;
        tgHookUserEvent(&f.state, 0x500000 + id);
    }
    const std::vector<Record> r = f.records();
    ASSERT_EQ(ids(r), (std::vector<uint32_t>{kCreate, kSwitch, kUser, kCreate, kSwitch, kUser, kSwitch, kUser, kSwitch,
                                             kUser}));
    EXPECT_EQ(r[3].parameters[0], 1u);
    EXPECT_EQ(r[5].thread, 1u);
    EXPECT_EQ(r[7].thread, 0u);
    EXPECT_EQ(r[9].parameters[0], 0x500014u);
    // The untraced thread is counted once past the last number.
    EXPECT_EQ(f.header(TGBUF_NEXT_THREAD_NUMBER), 3u);
    EXPECT_EQ(f.buffer.numberOfNumberedThreads(), 2u);
    EXPECT_EQ(f.buffer.threadsCountedPastTheLastNumber(), 1u);
    EXPECT_EQ(f.buffer.threadId(1), 20u);
    // The monitor's own record in between: the hooks switch again.
    TLargestTraceEvent record;
    f.buffer.addTraceEvent(tgTraceEvent(record.bytes, tgMonitorCallTraceEvent::initialize(record, TSystemTickCount{})));
    tgHookUserEvent(&f.state, 0x1);
    EXPECT_EQ(ids(f.records()).back(), kUser);
    EXPECT_EQ(f.records()[f.records().size() - 2].id, kSwitch);
}

// The clock can step back a little (a new anchor, or the counter read
// itself); a thread's records never go back in time: such a stamp repeats
// the thread's last one.  Another thread keeps its own.
TEST(HooksCore, AThreadsTimestampsNeverGoBack) {
    HooksFixture f;
    tgTraceBufferSettings s = settings();
    s.timestampEvents = true;
    f.allocate(s);
    f.threadId = 5;
    ASSERT_TRUE(tgHookCall(&f.state, 0x401005, 0x402222, 0x12FF00, 0x12FF08));
    f.clock -= 20;
    EXPECT_EQ(tgHookReturn(&f.state, 0x12FF00), 0x402222u);
    f.threadId = 6;
    tgHookUserEvent(&f.state, 0x500000);
    f.threadId = 5;
    f.clock += 40;
    tgHookUserEvent(&f.state, 0x500001);
    std::vector<uint32_t> stamps;
    for (const Record& r : f.records())
        if (r.timestamps > 0) stamps.push_back(r.firstTimestamp);
    ASSERT_EQ(stamps.size(), 4u);
    EXPECT_EQ(stamps[1], stamps[0]);  // the return repeats its call's time
    EXPECT_LT(stamps[2], stamps[0]);  // thread 6 has only the clock's
    EXPECT_GT(stamps[3], stamps[0]);  // and the clock is followed again
}

// The monitor adds its events whenever the process stops, which can be
// while a thread of the hooks is half-way through a record (stopped by
// another thread's debug event): the monitor's events wait until the hooks
// are out, and both records stay whole.
int timestampsUntilMonitorStop = 0;
std::function<void()> monitorStop;

TEST(HooksCore, MonitorEventsAddedWhileTheHooksWriteARecordWaitForThem) {
    HooksFixture f;
    tgTraceBufferSettings s = settings();
    s.timestampEvents = true;
    f.allocate(s);
    f.environment.timestamp = [](void* c, uint32_t value[2]) {
        value[0] = ++static_cast<HooksFixture*>(c)->clock;
        value[1] = 0;
        if (timestampsUntilMonitorStop > 0 && --timestampsUntilMonitorStop == 0) monitorStop();
    };
    monitorStop = [&f] {
        TLargestTraceEvent record;
        f.buffer.addTraceEvent(
            tgTraceEvent(record.bytes, tgMonitorCallTraceEvent::initialize(record, TSystemTickCount{})));
        f.buffer.addTraceEvent(tgTraceEvent(record.bytes, tgMonitorReturnTraceEvent::initialize(record)));
    };
    ASSERT_TRUE(tgHookCall(&f.state, 0x401005, 0x402222, 0x12FF00, 0));
    // A call whose caller's frame a longjmp left behind: the hooks first
    // write the stale frame's multiple return, and read the clock for it
    // with the record half written; the monitor stops the process right
    // then.
    timestampsUntilMonitorStop = 1;
    ASSERT_TRUE(tgHookCall(&f.state, 0x403005, 0x404444, 0x13FF00, 0));
    ASSERT_EQ(timestampsUntilMonitorStop, 0);
    EXPECT_EQ(f.buffer.numberOfDeferredTraceEvents(), 2u);
    EXPECT_EQ(ids(f.records()), (std::vector<uint32_t>{kCreate, kSwitch, kCall, kMultiple, kCall}));
    // Appended once the hooks are out (by the next event the monitor adds,
    // or by the flush): the next record of the hooks follows with a switch.
    f.buffer.appendDeferredTraceEvents();
    EXPECT_EQ(tgHookReturn(&f.state, 0x13FF00), 0x404444u);
    const std::vector<Record> r = f.records();
    EXPECT_EQ(ids(r), (std::vector<uint32_t>{kCreate, kSwitch, kCall, kMultiple, kCall, TGBUF_EVENT_MONITOR_CALL,
                                             TGBUF_EVENT_MONITOR_RETURN, kSwitch, kReturn}));
    EXPECT_EQ(r[3].parameters[0], 1u);
    EXPECT_EQ(r[4].parameters[0], 0x403005u);
}

// A flush on request (after a user event, whose text the monitor reads
// when it flushes): the command and a stop, whatever the area holds.
TEST(HooksCore, AFlushIsAskedForOnRequest) {
    HooksFixture f;
    f.allocate(settings());
    std::vector<uint32_t> slot;
    f.atBreakpoint = [&] {
        slot = {f.header(TGBUF_MONITOR_COMMAND), f.header(TGBUF_MONITOR_COMMAND + 4)};
        f.handleFlushCommand();
        f.buffer.clearMonitorCommand();
    };
    ASSERT_TRUE(tgHookUserEvent(&f.state, 0x405000));
    tgHookFlush(&f.state);
    EXPECT_EQ(f.breakpoints, 1);
    EXPECT_EQ(slot, (std::vector<uint32_t>{TGBUF_COMMAND_FLUSH, 0}));
    EXPECT_EQ(ids(f.flushed), (std::vector<uint32_t>{kCreate, kSwitch, kUser}));
    EXPECT_EQ(f.header(TGHOOK_LOCK_WORD), 0u);
    // Tracing stopped: no record to have flushed.
    f.setFlag(TGBUF_FLAG_STOP_TRACE, true);
    EXPECT_FALSE(tgHookUserEvent(&f.state, 0x405000));
}

TEST(HooksCore, AFullAreaIsFlushedOrWrappedAndARefusedFlushLosesOnlyTheRecord) {
    enum Mode { kFlush, kRefuse, kWrap };
    for (Mode mode : {kFlush, kRefuse, kWrap}) {
        HooksFixture f;
        tgTraceBufferSettings s = settings();
        s.wrapBuffer = mode == kWrap;
        s.timestampEvents = true;
        f.allocate(s);
        if (mode == kRefuse) f.atBreakpoint = [] {};
        const uint32_t perArea = TGBUF_SEGMENT_SIZE / 16;
        for (uint32_t i = 0; i < perArea + 10; ++i) tgHookUserEvent(&f.state, i);
        const std::vector<Record> r = f.records();
        switch (mode) {
            case kFlush: {
                EXPECT_EQ(f.breakpoints, 1);
                EXPECT_FALSE(f.buffer.containsMonitorCommand());
                std::vector<uint32_t> texts;
                for (const Record& e : r)
                    if (e.id == kUser) texts.push_back(e.parameters[0]);
                ASSERT_EQ(texts.size(), perArea + 10);
                for (uint32_t i = 0; i < texts.size(); ++i) EXPECT_EQ(texts[i], i);
                // The hooks bracket their stop: the monitor's call, stamped
                // right before the breakpoint, behind the events the flush
                // takes, and its return, stamped right after it, first in the
                // emptied area; then the thread's records, after a switch.
                // The fixture's clock ticks once a timestamp: the last event
                // written, the one that waits for room (stamped before), the
                // call, the return.
                ASSERT_GE(f.flushed.size(), 2u);
                EXPECT_EQ(f.flushed.back().id, TGBUF_EVENT_MONITOR_CALL);
                EXPECT_EQ(f.flushed.back().firstTimestamp, f.flushed[f.flushed.size() - 2].firstTimestamp + 2);
                ASSERT_GE(f.areaRecords().size(), 2u);
                EXPECT_EQ(f.areaRecords()[0].id, TGBUF_EVENT_MONITOR_RETURN);
                EXPECT_EQ(f.areaRecords()[0].firstTimestamp, f.flushed.back().firstTimestamp + 1);
                EXPECT_EQ(f.areaRecords()[1].id, kSwitch);
                EXPECT_TRUE(f.buffer.hooksBracketTheirStops());
                break;
            }
            case kRefuse:
                EXPECT_GE(f.breakpoints, 1);
                EXPECT_TRUE(f.buffer.containsMonitorCommand());
                EXPECT_LE(f.buffer.traceEventNext(), f.buffer.traceEventLast() + TGBUF_EVENT_AREA_RESERVE);
                EXPECT_LT(r.size(), perArea + 12);
                break;
            case kWrap:
                EXPECT_EQ(f.breakpoints, 0);
                EXPECT_TRUE(f.buffer.bufferWrapOccurred());
                EXPECT_EQ(r.front().id, kSwitch);
                EXPECT_EQ(r.back().parameters[0], perArea + 9);
                break;
        }
    }
}

TEST(HooksCore, FileNamesAndHandlesNeverPassTheNameBuffer) {
    HooksFixture f;
    f.allocate(settings());
    tgHookDefineHandle(&f.state, 5, "untraced.txt");  // file access is off
    EXPECT_EQ(ids(f.records()), (std::vector<uint32_t>{kCreate}));
    f.setFlag(TGBUF_FLAG_TRACE_FILE_ACCESS, true);
    const std::string longName(300, 'n');
    for (uint32_t h = 1; h <= 5; ++h) tgHookDefineHandle(&f.state, h, (longName + std::to_string(h)).c_str());
    const std::vector<Record> r = f.records();
    std::vector<std::string> names;
    for (const Record& e : r)
        if (e.id == TGBUF_EVENT_DEFINE_HANDLE) names.push_back(f.buffer.fileNameAtOffset(e.parameters[1]));
    ASSERT_EQ(names.size(), 4u);  // the fifth finds no room at all
    EXPECT_EQ(names[0], longName + "1");
    EXPECT_EQ(names[3].size(), TGBUF_FILE_NAME_BUFFER_SIZE - 3 * 302 - 1);
    EXPECT_EQ(f.header(TGBUF_NEXT_FILE_NAME), TGBUF_FILE_NAME_BUFFER_SIZE);
}

// A duplicate of a defined handle is defined under the original's name (the
// monitor learns handles from definitions only); a duplicate of an unknown
// handle, or one made in another block, is not.  A handle value used again
// takes its new name.
TEST(HooksCore, ADuplicateHandleIsDefinedUnderTheOriginalsName) {
    constexpr uint32_t kDefine = TGBUF_EVENT_DEFINE_HANDLE, kDuplicate = TGBUF_EVENT_DUPLICATE_HANDLE;
    HooksFixture f;
    tgTraceBufferSettings s = settings();
    s.traceFileAccessFunctions = true;
    f.allocate(s);
    tgHookDefineHandle(&f.state, 0x40, "data.txt");
    tgHookDuplicateHandle(&f.state, 0x40, 0x44);
    tgHookDuplicateHandle(&f.state, 0x48, 0x4C);  // never defined
    tgHookDefineHandle(&f.state, 0x40, "other.txt");
    tgHookDuplicateHandle(&f.state, 0x40, 0x50);
    std::vector<Record> r = f.records();
    ASSERT_EQ(ids(r), (std::vector<uint32_t>{kCreate, kSwitch, kDefine, kDuplicate, kDefine, kDuplicate, kDefine,
                                             kDuplicate, kDefine}));
    EXPECT_EQ(r[4].parameters, (std::vector<uint32_t>{0x44, r[2].parameters[1]}));  // the name stored once
    EXPECT_EQ(r[5].parameters, (std::vector<uint32_t>{0x48, 0x4C}));
    EXPECT_EQ(r[8].parameters, (std::vector<uint32_t>{0x50, r[6].parameters[1]}));
    EXPECT_EQ(f.buffer.fileNameAtOffset(r[8].parameters[1]), "other.txt");

    // A new block (the records logged so far kept in it): the names of the
    // old one are not in it.
    f.allocate(s);
    tgHookDuplicateHandle(&f.state, 0x40, 0x54);
    const std::vector<Record> all = f.records();
    ASSERT_EQ(all.size(), r.size() + 2);
    EXPECT_EQ(ids(std::vector<Record>(all.begin() + r.size(), all.end())),
              (std::vector<uint32_t>{kCreate, kDuplicate}));
}

// A file-access function's entry is a call whose record is a use-handle
// record: its frame is caught and its return is an ordinary return.  It is
// recorded whether or not file access is traced (the monitor then names the
// plain function).
TEST(HooksCore, AFileAccessEntryIsACallNamingItsHandle) {
    for (const bool traced : {true, false}) {
        SCOPED_TRACE(traced);
        HooksFixture f;
        tgTraceBufferSettings s = settings();
        s.traceFileAccessFunctions = traced;
        f.allocate(s);
        ASSERT_TRUE(tgHookCall(&f.state, 0x401005, 0x402222, 0x12FF00, 0));
        ASSERT_TRUE(tgHookUseHandleCall(&f.state, 0x403005, 0x44, 0x401020, 0x12FEF0, 0));
        EXPECT_EQ(tgHookReturn(&f.state, 0x12FEF0), 0x401020u);
        EXPECT_EQ(tgHookReturn(&f.state, 0x12FF00), 0x402222u);
        const std::vector<Record> r = f.records();
        ASSERT_EQ(ids(r), (std::vector<uint32_t>{kCreate, kSwitch, kCall, TGBUF_EVENT_USE_HANDLE, kReturn, kReturn}));
        EXPECT_EQ(r[3].parameters, (std::vector<uint32_t>{0x403005, 0x44}));
    }
}

TEST(HooksCore, ParagraphsMonitorEventsAndTheNameTableCommand) {
    HooksFixture f;
    f.allocate(settings());
    tgHookParagraphEntry(&f.state, 0x401100, 4);  // paragraphs are off
    f.setFlag(TGBUF_FLAG_TRACE_COBOL_PARAGRAPHS, true);
    tgHookParagraphEntry(&f.state, 0x401100, 4);
    tgHookParagraphEntry(&f.state, 0x401200, 12);
    tgHookParagraphExit(&f.state);
    tgHookParagraphExit(&f.state);
    tgHookMonitorEvent(&f.state, 24131);
    std::vector<uint32_t> slot;
    f.atBreakpoint = [&] {
        for (uint32_t i = 0; i < 4; ++i) slot.push_back(f.header(TGBUF_MONITOR_COMMAND + 4 * i));
        f.buffer.clearMonitorCommand();
    };
    tgHookCopyNameTable(&f.state, 0x401005, 64, 0x406000);
    EXPECT_EQ(slot, (std::vector<uint32_t>{TGBUF_COMMAND_COPY_COBOL_NAME_TABLE, 0x401005, 64, 0x406000}));
    const std::vector<Record> r = f.records();
    ASSERT_EQ(ids(r), (std::vector<uint32_t>{kCreate, kSwitch, TGBUF_EVENT_PARAGRAPH_ENTRY, TGBUF_EVENT_PARAGRAPH_EXIT,
                                             TGBUF_EVENT_PARAGRAPH_ENTRY, TGBUF_EVENT_PARAGRAPH_EXIT,
                                             TGBUF_EVENT_MONITOR_EVENT}));
    EXPECT_EQ(r[3].parameters[0], 4u);
    EXPECT_EQ(r[5].parameters[0], 12u);
    EXPECT_EQ(r[6].parameters[0], 24131u);
}

TEST(HooksCore, ErrorsAreReportedThroughTheDataWordsAndClearedAfterwards) {
    HooksFixture f;
    f.allocate(settings());
    std::vector<uint32_t> seen;
    f.atBreakpoint = [&] { seen = {f.messageId, f.systemErrorCode}; };
    tgHookReportError(&f.state, kMessageHooksCannotOpenBuffer, 5);
    EXPECT_EQ(seen, (std::vector<uint32_t>{kMessageHooksCannotOpenBuffer, 5}));
    EXPECT_EQ(f.messageId, 0u);
    EXPECT_EQ(f.systemErrorCode, 0u);
    // A damaged header is reported, never followed.
    f.traceBufferPtr = 0;
    f.setHeader(TGBUF_TRACE_EVENT_LAST, f.header(TGBUF_TRACE_EVENT_FIRST) - 4);
    EXPECT_FALSE(tgHookCall(&f.state, 0x401005, 1, 0x1000, 0));
    EXPECT_EQ(seen[0], kMessageHooksFoundDamagedBuffer);
}

TEST(HooksCore, RawRecordsGoInAsTheyAre) {
    HooksFixture f;
    f.allocate(settings());
    const uint32_t record[2] = {TGBUF_EVENT_THREAD_SWITCH, 3};
    ASSERT_TRUE(tgHookRawRecord(&f.state, record, sizeof record));
    EXPECT_EQ(f.buffer.numberOfTraceEventBytes(), 8u);
    EXPECT_EQ(0, std::memcmp(f.buffer.traceEventFirst(), record, sizeof record));
}

TEST(HooksCore, RandomScriptsStayBalancedPerThread) {
    std::mt19937 random(2026);
    for (int script = 0; script < 20; ++script) {
        HooksFixture f;
        tgTraceBufferSettings s = settings(3, 6);
        s.checkForStackUnwind = (script % 2) == 0;
        s.timestampEvents = (script % 3) == 0;
        f.allocate(s);
        std::map<uint32_t, std::vector<uint32_t>> slots;  // per thread id: the caught slots
        for (int step = 0; step < 3000; ++step) {
            f.threadId = 1 + random() % 4;
            std::vector<uint32_t>& stack = slots[f.threadId];
            const uint32_t action = random() % 10;
            if (action < 5) {
                const uint32_t slot = 0x100000 - 16 * static_cast<uint32_t>(stack.size() + 1);
                if (tgHookCall(&f.state, 0x401005, slot, slot, 0)) stack.push_back(slot);
            } else if (action < 9 && !stack.empty()) {
                // Sometimes a longjmp skips frames.
                const size_t skip = action == 8 ? random() % stack.size() : 0;
                const uint32_t slot = stack[stack.size() - 1 - skip];
                EXPECT_EQ(tgHookReturn(&f.state, slot), slot);
                stack.resize(stack.size() - 1 - skip);
            } else {
                tgHookUserEvent(&f.state, 7);
            }
        }
        std::map<uint32_t, int64_t> depth;
        uint32_t threadsSeen = 0;
        for (const Record& r : f.records()) {
            if (r.id == kCreate) ++threadsSeen;
            if (r.id == kSwitch) {
                ASSERT_LT(r.parameters[0], 3u);
            }
            if (r.id == kCall) ++depth[r.thread];
            if (r.id == kReturn) --depth[r.thread];
            if (r.id == kMultiple) depth[r.thread] -= r.parameters[0];
            ASSERT_GE(depth[r.thread], 0);
        }
        EXPECT_EQ(threadsSeen, 3u);
        for (uint32_t t = 0; t < 3; ++t) {
            const uint32_t id = f.threadData(t, TGBUF_TD_THREAD_ID);
            EXPECT_EQ(depth[t], static_cast<int64_t>(slots[id].size())) << "thread " << t;
        }
    }
}

}  // namespace
