/*
 * Checks how tgSummaryData turns a stream of call, return, user-event and program-end ticks into
 * per-function, per-thread summaries, and how those summaries are sized and written into a trace
 * file. Each update charges the ticks since the previous event to the top call of the thread that
 * event was on, then changes the stack of the current thread. threadOf, moduleWith and written let
 * the tests look up one summary, build the module set that selects which functions are written,
 * and read back the bytes a write produced. tgExpandableArray, which holds the call stacks, is
 * tested first.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kxbinstrm.hpp"
#include "kxlocale.hpp"
#include "kxtrcfmt.hpp"
#include "platform/bytes.hpp"
#include "testsupport/foundation_doubles.hpp"
#include "testsupport/platform_doubles.hpp"
#include "tgdebug.hpp"
#include "tgexparr.hpp"
#include "tgsumdat.hpp"

namespace {

using Format = kxTraceFileFormat;
using T1 = tgThreadNumber1Based;

// Looks up the summary of one function on one thread, keyed by the same 1-based thread number the
// updates were given.
const tgThreadSummaryData& threadOf(const tgSummaryData& s, uint32_t function, uint32_t thread) {
    return s.functionSummaryTable().at(function).threadSummaryTable().at(thread);
}

// A module set of the append tool: one module holding these function ids.
kxModuleSet moduleWith(uint16_t moduleId, std::initializer_list<uint16_t> functions) {
    // The function count in the module data is taken from the list, so it always matches the
    // functions added below.
    Format::TModuleData data;
    data._moduleId = moduleId;
    data._numberOfFunctions = static_cast<uint16_t>(functions.size());
    kxModule module("m" + std::to_string(moduleId), data);
    for (uint16_t f : functions) module.addFunction(f);
    kxModuleSet set;
    set.emplace(moduleId, module);
    return set;
}

// The writer is closed in its own scope before the file is read back, and the file is removed
// afterwards so runs leave nothing behind.
std::vector<uint8_t> written(const tgSummaryData& s, const kxModuleSet& modules) {
    const std::string path = "summary_written.bin";
    {
        kxBinaryFileStream out(path, kxFileStream::kWriteOnly);
        s.writeToTraceFile(out, modules);
        out.close();
    }
    // Reads at most 64 KiB and then trims to the count actually read, so output larger than the
    // buffer would come back cut short.
    std::vector<uint8_t> bytes(64 * 1024);
    kxBinaryFileStream in(path, kxFileStream::kReadOnly);
    in.read(bytes.data(), static_cast<uint32_t>(bytes.size()));
    bytes.resize(in.lastReadCount());
    in.close();
    std::remove(path.c_str());
    return bytes;
}

TEST(ExpandableArray, GrowsOnAccessAndCopiesDeeply) {
    tgExpandableArray<tgCallStack> a(4);
    a[3].emplace_back(7u);
    // Indexing is 1-based: touching element 3 grows the array to three elements and fills the gap
    // with empty stacks, as element 1 shows.
    EXPECT_EQ(a.numberOfElements(), 3u);
    EXPECT_TRUE(a[1].empty());
    // Reading an element already in range does not grow the array.
    a[2];
    EXPECT_EQ(a.numberOfElements(), 3u);

    tgExpandableArray<tgCallStack> copy(a);
    // The copy compares equal, yet adding to it leaves the original's stack unchanged, so copying
    // duplicates the elements.
    EXPECT_EQ(copy, a);
    copy[3].emplace_back(8u);
    EXPECT_EQ(a[3].size(), 1u);
    // Index 0 and positions past the count are refused rather than grown into.
    EXPECT_THROW(a[0], IInvalidParameter);
    EXPECT_THROW(a.elementAtPosition(4), IInvalidParameter);
}

TEST(SummaryData, WorkedExampleOnOneThread) {
    tgSummaryData s;
    s.updateForFunctionCall(1, T1(1), 0);   // A
    s.updateForFunctionCall(2, T1(1), 10);  // B
    s.updateForUserEvent(9, T1(1), 15);
    // The user event at 15 settles 10..15 on B, the top of thread 1, and is also counted on B, as
    // its table shows below.
    EXPECT_EQ(s.callStack(T1(1)).back().executionTime(), 5);
    s.updateForFunctionReturn(T1(1), 30);
    // After B returns at 30, A's stack time covers 0..30, B's time included, and A's last entry is
    // reset to 30 so its next interval starts there.
    EXPECT_EQ(s.callStack(T1(1)).back().stackTime(), 30);
    EXPECT_EQ(s.callStack(T1(1)).back().ticsAtLastEntry(), 30);
    s.updateForFunctionReturn(T1(1), 42);

    const tgThreadSummaryData& a = threadOf(s, 1, 1);
    const tgThreadSummaryData& b = threadOf(s, 2, 1);
    // A's execution time is 0..10 plus 30..42, 10 + 12 = 22, while its stack time spans the whole
    // call, 0..42; one call gives min and max 22.
    EXPECT_EQ(a.executionTime(), 22);
    EXPECT_EQ(a.stackTime(), 42);
    EXPECT_EQ(a.numberOfCalls(), 1u);
    EXPECT_EQ(a.minimumCallTime(), 22);
    EXPECT_EQ(a.maximumCallTime(), 22);
    EXPECT_EQ(a.calledFunctionTable(), (tgThreadSummaryData::TCounterTable{{2, 1}}));
    EXPECT_TRUE(a.userEventTable().empty());
    // B's execution time is 10..15 plus 15..30, 5 + 15 = 20.
    EXPECT_EQ(b.executionTime(), 20);
    EXPECT_EQ(b.stackTime(), 20);
    EXPECT_EQ(b.minimumCallTime(), 20);
    EXPECT_EQ(b.maximumCallTime(), 20);
    EXPECT_EQ(b.userEventTable(), (tgThreadSummaryData::TCounterTable{{9, 1}}));
    EXPECT_TRUE(s.callStack(T1(1)).empty());
}

// The dump writes one line per value, each with its line end.
TEST(SummaryData, DumpWritesOneLinePerValue) {
    // The recording trace captures the dump text, and the fake separators make 1500 ticks print as
    // 1,500.
    testsupport::RecordingTrace trace;
    testsupport::ScopedTrace scopedTrace(trace);
    testsupport::FakeLocaleSeparators separators(".", ",");
    testsupport::ScopedLocaleSeparators scopedSeparators(separators);
    // The locale is reloaded so the fake separators take effect before the dump.
    kxLocale::reload();
    tgSummaryData s;
    s.updateForFunctionCall(1, T1(2), 0);
    s.updateForFunctionReturn(T1(2), 1500);
    s.dump();
    kxLocale::reload();
    const std::string lines =
        "Data for function ID 1:\n"
        "Data for thread number 2:\n"
        "Execution time: 1,500 ticks\n"
        "Stack time: 1,500 ticks\n"
        "Number of calls: 1\n"
        "Min call time: 1,500 ticks\n"
        "Max call time: 1,500 ticks\n"
        "\n";
    EXPECT_NE(trace.written.find(lines), std::string::npos) << trace.written;
    // The summary lines must sit between the begin and end markers of the dump.
    EXPECT_LT(trace.written.find("Begin Dump of Summary Data"), trace.written.find(lines));
    EXPECT_GT(trace.written.find("End Dump of Summary Data"), trace.written.find(lines));
}

TEST(SummaryData, IntervalIsChargedToTheThreadOfTheEarlierEvent) {
    tgSummaryData s;
    s.updateForFunctionCall(1, T1(1), 0);
    // A call on thread 2 at 10 settles 0..10 on function 1, the top of thread 1, the thread of the
    // earlier event.
    s.updateForFunctionCall(2, T1(2), 10);  // 10 charged to 1 on thread 1
    // The call on thread 1 at 25 settles 10..25 on function 2, the top of thread 2.
    s.updateForFunctionCall(3, T1(1), 25);  // 15 charged to 2 on thread 2
    EXPECT_EQ(s.callStack(T1(1)).front().executionTime(), 10);
    EXPECT_EQ(s.callStack(T1(2)).front().executionTime(), 15);

    // A user event on an empty stack counts nowhere, but the next interval
    // belongs to its thread, which has no active call.
    tgSummaryData u;
    u.updateForFunctionCall(1, T1(1), 0);
    // Thread 3 has no call, so this event is counted nowhere, but 0..10 still goes to function 1
    // on thread 1.
    u.updateForUserEvent(5, T1(3), 10);
    // 10..30 belongs to thread 3 and is charged to no one, so function 1 keeps 10.
    u.updateForFunctionReturn(T1(1), 30);
    EXPECT_EQ(threadOf(u, 1, 1).executionTime(), 10);
    EXPECT_TRUE(threadOf(u, 1, 1).userEventTable().empty());
    EXPECT_EQ(u.previousThreadNumber(), 1u);
}

// A return with nothing on the stack throws and leaves totals, the stack table and the previous
// thread as they were.
TEST(SummaryData, ReturnOnAnEmptyStackIsRefusedAndChangesNothing) {
    tgSummaryData s;
    s.updateForFunctionCall(1, T1(1), 0);
    s.updateForFunctionReturn(T1(1), 5);
    const auto before = s.functionSummaryTable().at(1).threadSummaryTable().at(1).executionTime();
    EXPECT_THROW(s.updateForFunctionReturn(T1(1), 50), IInvalidParameter);
    // A return on thread 2, which never had a call, adds no stack for it.
    EXPECT_THROW(s.updateForFunctionReturn(T1(2), 50), IInvalidParameter);
    EXPECT_EQ(s.callStackTable().numberOfElements(), 1u);
    EXPECT_EQ(threadOf(s, 1, 1).executionTime(), before);
    EXPECT_EQ(threadOf(s, 1, 1).numberOfCalls(), 1u);
    EXPECT_EQ(s.previousThreadNumber(), 1u);
}

TEST(SummaryData, ProgramEndReturnsEveryOpenCall) {
    tgSummaryData s;
    s.updateForFunctionCall(1, T1(1), 0);
    s.updateForFunctionCall(2, T1(1), 4);
    s.updateForFunctionCall(3, T1(3), 6);
    // Until a call ends, its minimum call time holds the largest tick count.
    EXPECT_EQ(threadOf(s, 1, 1).minimumCallTime(), kxClock::kMaxTickCount);
    // Program end closes every open call on every thread at tick 10.
    s.updateForProgramEnd(10);
    for (uint32_t thread : {1u, 2u, 3u}) EXPECT_TRUE(s.callStack(T1(thread)).empty());
    // The call time that sets the maximum is a call's execution time, 4, not its stack time.
    EXPECT_EQ(threadOf(s, 2, 1).executionTime(), 2);  // 4..6
    EXPECT_EQ(threadOf(s, 1, 1).executionTime(), 4);  // 0..4
    // Function 1's stack time stops growing at 6, when charging moved to thread 3, although its
    // call stays open until 10.
    EXPECT_EQ(threadOf(s, 1, 1).stackTime(), 6);      // 6..10 went to thread 3
    EXPECT_EQ(threadOf(s, 3, 3).executionTime(), 4);  // 6..10
    EXPECT_EQ(threadOf(s, 1, 1).maximumCallTime(), 4);
}

TEST(SummaryData, SkipSwitchLeavesTheTablesEmptyAndWritesFunctionsWithoutThreads) {
    // The switch is on only for the life of this scoped object.
    tgDebug::ScopedSwitch skip(tgDebug::kSkipSummaryData, true);
    tgSummaryData s;
    s.updateForFunctionCall(1, T1(1), 0);
    s.updateForUserEvent(1, T1(1), 1);
    s.updateForFunctionReturn(T1(1), 2);
    s.updateForProgramEnd(3);
    EXPECT_TRUE(s.functionSummaryTable().empty());
    EXPECT_EQ(s.callStackTable().numberOfElements(), 0u);
    const std::vector<uint8_t> expected = {4, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    // Even with nothing recorded, the function listed in the module set is still written, with no
    // thread records.
    EXPECT_EQ(written(s, moduleWith(4, {1})), expected);
}

TEST(SummaryData, MissingFunctionSummaryIsRefused) {
    tgSummaryData s;
    s.updateForFunctionCall(1, T1(1), 0);
    s.updateForProgramEnd(1);
    const std::string path = "summary_missing.bin";
    kxBinaryFileStream out(path, kxFileStream::kWriteOnly);
    // The module set lists function 2, which has no summary, so both writing and sizing refuse.
    EXPECT_THROW(s.writeToTraceFile(out, moduleWith(1, {1, 2})), IInvalidParameter);
    EXPECT_THROW(s.size(moduleWith(1, {2})), IInvalidParameter);
    out.close();
    std::remove(path.c_str());
}

// Thread numbers are written 0-based: thread 1 as 0 and thread 3 as 2.
TEST(SummaryData, ThreadsOneAndThreeAreWrittenAsZeroAndTwo) {
    tgSummaryData s;
    s.updateForFunctionCall(5, T1(1), 0);
    s.updateForFunctionCall(6, T1(1), 1);
    // The user event at 2 lands on function 6, which is then on top of thread 1, not on function
    // 5.
    s.updateForUserEvent(2, T1(1), 2);
    s.updateForFunctionCall(5, T1(3), 3);
    s.updateForProgramEnd(10);
    const std::vector<uint8_t> bytes = written(s, moduleWith(2, {5}));
    platform::bytes::ByteReader r(bytes);
    Format::TModuleSummaryHeader module;
    Format::TFunctionSummaryHeader function;
    ASSERT_TRUE(Format::TModuleSummaryHeader::read(r, module));
    EXPECT_EQ(module._moduleId, 2u);
    EXPECT_EQ(module._numberOfFunctions, 1u);
    ASSERT_TRUE(Format::TFunctionSummaryHeader::read(r, function));
    EXPECT_EQ(function._functionId, 5u);
    EXPECT_EQ(function._numberOfThreads, 2u);
    Format::TThreadSummaryData first, second;
    Format::TCalledFunctionSummaryData called;
    ASSERT_TRUE(Format::TThreadSummaryData::read(r, first));
    EXPECT_EQ(first._threadNumber, 0u);
    EXPECT_EQ(first._numberOfFunctions, 1u);
    EXPECT_EQ(first._numberOfUserEvents, 0u);  // the user event belongs to 6
    ASSERT_TRUE(Format::TCalledFunctionSummaryData::read(r, called));
    EXPECT_EQ(called._functionId, 6u);
    ASSERT_TRUE(Format::TThreadSummaryData::read(r, second));
    EXPECT_EQ(second._threadNumber, 2u);
    // Function 5 on thread 3 runs from 3 to program end at 10, 7 ticks.
    EXPECT_EQ(second._executionTime, 7);
    // Function 6 is not in the module set, so nothing follows the two thread records.
    EXPECT_EQ(r.remaining(), 0u);
}

// Min and max call times fit 32-bit fields and saturate at 0x7FFFFFFF, while execution time keeps
// the full sum.
TEST(SummaryData, CallTimesBeyondTheirFieldsAreStoredSaturated) {
    struct Case {
        int64_t shortCall;
        int64_t longCall;
        int32_t min;
        int32_t max;
    };
    const Case cases[] = {
        {5, 0x7FFFFFFF, 5, 0x7FFFFFFF},
        {5, 0x80000000, 5, 0x7FFFFFFF},
        {0x80000000, 0x1'0000'0005, 0x7FFFFFFF, 0x7FFFFFFF},
    };
    for (const Case& c : cases) {
        tgSummaryData s;
        s.updateForFunctionCall(1, T1(1), 0);
        s.updateForFunctionReturn(T1(1), c.shortCall);
        s.updateForFunctionCall(1, T1(1), 100);
        s.updateForFunctionReturn(T1(1), 100 + c.longCall);
        platform::bytes::ByteWriter out;
        const uint32_t ids[] = {1};
        s.encodeModuleSummary(out, 1, ids, true);
        Format::TThreadSummaryData t;
        platform::bytes::ByteReader r(out.bytes());
        // Skips the 8-byte module header and the 8-byte function header to reach the first thread
        // record.
        r.skip(16);
        ASSERT_TRUE(Format::TThreadSummaryData::read(r, t));
        EXPECT_EQ(t._minCallTime, c.min) << c.longCall;
        EXPECT_EQ(t._maxCallTime, c.max) << c.longCall;
        EXPECT_EQ(t._executionTime, c.shortCall + c.longCall);
    }
}

// The size of the summary records, counted from the script alone by the
// record sizes of the format (module and function headers 8 bytes, thread
// summary 40, each called function and user event 8), against what size()
// answers and what is written.
// An interpreter's loop: one caller of many callees in turn, ids small and
// large, on two threads; a copy taken half-way counts on by itself.  Every
// caller's table must hold exactly the calls made.
TEST(SummaryData, ACallerOfManyCalleesCountsEachOne) {
    // Function 1 is opened on both threads first, so every random call below is a callee of 1.
    std::mt19937 random(7);
    tgSummaryData s;
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> expected;  // (thread, callee) -> calls of 1
    TTickCount time = 1;
    for (uint32_t thread : {1u, 2u}) s.updateForFunctionCall(1, T1(thread), time++);
    auto calls = [&](tgSummaryData& data, std::map<std::pair<uint32_t, uint32_t>, uint32_t>& model, int n) {
        for (int i = 0; i < n; ++i) {
            const uint32_t thread = 1 + random() % 2;
            // Mostly ids 2 to 401; now and then one far beyond the others.
            const uint32_t callee = random() % 50 == 0 ? 60000 + random() % 5 : 2 + random() % 400;
            data.updateForFunctionCall(callee, T1(thread), time++);
            data.updateForFunctionReturn(T1(thread), time++);
            ++model[{thread, callee}];
        }
    };
    calls(s, expected, 6000);
    // The copy must count on independently: later calls to s must not show up in it, nor its calls
    // in s.
    tgSummaryData copy(s);
    auto copied = expected;
    calls(s, expected, 6000);
    calls(copy, copied, 3000);
    // Each data set is checked against its own model, thread by thread, so any lost, merged or
    // shared count fails.
    for (const auto& [data, model] : {std::pair{&s, &expected}, std::pair{&copy, &copied}}) {
        for (uint32_t thread : {1u, 2u}) {
            std::map<uint32_t, uint32_t> want;
            for (const auto& [key, n] : *model)
                if (key.first == thread) want[key.second] = n;
            const auto& table = threadOf(*data, 1, thread).calledFunctionTable();
            EXPECT_EQ(table, want) << "thread " << thread;
        }
    }
}

// The script model records, for each function and thread, the distinct callees and user events
// seen there; the expected size is built from it.
TEST(SummaryData, SizeAndBytesWrittenMatchTheFormatsCountForRandomScripts) {
    std::mt19937 random(24);
    for (int round = 0; round < 20; ++round) {
        tgSummaryData s;
        TTickCount time = 1;
        std::vector<std::vector<uint32_t>> stacks(4);
        // (function, thread) -> the callees and user events seen there.
        std::map<std::pair<uint32_t, uint32_t>, std::pair<std::set<uint32_t>, std::set<uint32_t>>> ran;
        for (int step = 0; step < 300; ++step) {
            const uint32_t thread = 1 + random() % 4;
            std::vector<uint32_t>& stack = stacks[thread - 1];
            time += random() % 1000;
            switch (random() % 3) {
                case 0: {
                    const uint32_t f = 1 + random() % 6;
                    s.updateForFunctionCall(f, T1(thread), time);
                    // A call is recorded as a callee of whatever is on top of that thread's stack.
                    if (!stack.empty()) ran[{stack.back(), thread}].first.insert(f);
                    // The callee gets its own entry even if it never calls anything, because it
                    // still produces a thread record.
                    ran[{f, thread}];
                    stack.push_back(f);
                    break;
                }
                case 1:
                    // Returns and user events are only issued on a non-empty stack, since a return
                    // there would throw.
                    if (!stack.empty()) {
                        s.updateForFunctionReturn(T1(thread), time);
                        stack.pop_back();
                    }
                    break;
                default:
                    if (!stack.empty()) {
                        const uint32_t u = 1 + random() % 3;
                        s.updateForUserEvent(u, T1(thread), time);
                        ran[{stack.back(), thread}].second.insert(u);
                    }
                    break;
            }
        }
        // Program end closes every open call, so the summaries are complete before sizing.
        s.updateForProgramEnd(time + 1);
        kxModuleSet modules = moduleWith(1, {});
        size_t expected = 8;
        for (uint16_t f = 1; f <= 6; ++f) {
            bool called = false;
            for (const auto& [key, seen] : ran) {
                if (key.first != f) continue;
                // The function header is counted once, on the first thread that ran the function.
                if (!called) expected += 8;
                called = true;
                expected += 40 + 8 * seen.first.size() + 8 * seen.second.size();
            }
            // Only functions that ran are listed, because listing one without a summary is
            // refused.
            if (called) modules.at(1).addFunction(f);
        }
        EXPECT_EQ(s.size(modules), expected) << "round " << round;
        EXPECT_EQ(written(s, modules).size(), expected) << "round " << round;
    }
}

}  // namespace
