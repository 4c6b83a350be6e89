// The trace-file writer's event records, clocks, counters and checkpoints.
#include <gtest/gtest.h>

#include <functional>

#include "tgdebug.hpp"
#include "writer_fixtures.hpp"

namespace {

using namespace writertest;
using Bytes = std::vector<uint8_t>;

// Function ids lie on both sides of 0x1FFF/0x2000 and 0x7FFF/0x8000, the limits between short and
// long call records in timed and untimed traces. The 0x4000 user events make ids 0x3FFF and 0x4000
// both valid.
TraceDescription oneModule(bool timed = true) {
    TraceDescription d;
    d.timed = timed;
    testsupport::TraceModuleSpec m;
    m.id = 1;
    m.name = "app.exe";
    for (uint16_t id : {1, 2, 0x1FFF, 0x2000, 0x7FFF, 0x8000}) m.functions.push_back({id, "f" + std::to_string(id)});
    d.modules = {m};
    d.userEvents.assign(0x4000, "u");
    return d;
}

Bytes traceSection(WrittenTrace& t) {
    // The trace has to be finished before its file is read, so that the section is complete.
    t.finish();
    return sectionBytes(readFile(t.path()), "TRACE");
}

TEST(WriterRecords, ByteExamplesAsOneTable) {
    using G = tgTraceFileGenerator;
    struct Case {
        const char* what;
        bool timed;
        // Each case starts with a call of function 1 at time 1, so a delta is the given time minus
        // 1; for example a call at 2 has delta 1.
        std::function<void(G&)> record;  // after a call of function 1 at time 1
        Bytes bytes;                     // the bytes after that call's record
    };
    const Case cases[] = {
        {"short call, delta 1", true, [](G& g) { g.generateFunctionCallEvent(0x1FFF, 2); }, {0x1F, 0xFF, 0x01}},
        {"short call, 2-byte delta",
         true,
         [](G& g) { g.generateFunctionCallEvent(0x1FFF, 1 + 0x1234); },
         {0x3F, 0xFF, 0x34, 0x12}},
        {"long call", true, [](G& g) { g.generateFunctionCallEvent(0x2000, 6); }, {0xF4, 0x00, 0x20, 0x05}},
        {"delta 0x100", true, [](G& g) { g.generateFunctionReturnEvent(1 + 0x100); }, {0xF1, 0x00, 0x01}},
        {"delta 2^32",
         true,
         [](G& g) { g.generateFunctionReturnEvent(1 + 0x100000000); },
         {0xFF, 0xF0, 0x00, 0x00, 0x00, 0x00, 0x01}},
        {"delta 2^56",
         true,
         [](G& g) { g.generateFunctionReturnEvent(1 + (TTickCount(1) << 56)); },
         {0xFF, 0xF3, 0, 0, 0, 0, 0, 0, 0, 0x01}},
        {"short user", true, [](G& g) { g.generateUserEvent(0x205, 8); }, {0x82, 0x05, 0x07}},
        {"long user", true, [](G& g) { g.generateUserEvent(0x1000, 2); }, {0xF8, 0x00, 0x10, 0x01}},
        {"untimed short call", false, [](G& g) { g.generateFunctionCallEvent(0x7FFF, 0); }, {0x7F, 0xFF}},
        {"untimed long call", false, [](G& g) { g.generateFunctionCallEvent(0x8000, 0); }, {0xF4, 0x00, 0x80}},
        {"untimed 0x2000", false, [](G& g) { g.generateFunctionCallEvent(0x2000, 0); }, {0x20, 0x00}},
        {"untimed return", false, [](G& g) { g.generateFunctionReturnEvent(0); }, {0xF0}},
        {"untimed short user", false, [](G& g) { g.generateUserEvent(0x3FFF, 0); }, {0xBF, 0xFF}},
        {"untimed long user", false, [](G& g) { g.generateUserEvent(0x4000, 0); }, {0xF8, 0x00, 0x40}},
        {"thread switch", true, [](G& g) { g.generateThreadSwitchEvent(3); }, {0xE0, 0x03}},
        {"thread create",
         false,
         [](G& g) { g.generateThreadCreateEvent(2, tgAddress(0x11223344), 0x1000); },
         {0xE8, 0x02, 0x44, 0x33, 0x22, 0x11, 0x00, 0x10, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        WrittenTrace t("records", oneModule(c.timed));
        t.start();
        // The first record of a trace has delta 0, which gives the fixed prefix checked below.
        t.writer().generateFunctionCallEvent(1, 1);
        c.record(t.writer());
        const Bytes trace = traceSection(t);
        const Bytes first = c.timed ? Bytes{0x00, 0x01, 0x00} : Bytes{0x00, 0x01};
        ASSERT_GE(trace.size(), first.size()) << c.what;
        // The trace is split into that prefix and the rest, and the rest must equal the case's
        // bytes exactly.
        EXPECT_EQ(Bytes(trace.begin(), trace.begin() + static_cast<ptrdiff_t>(first.size())), first) << c.what;
        EXPECT_EQ(Bytes(trace.begin() + static_cast<ptrdiff_t>(first.size()), trace.end()), c.bytes) << c.what;
    }
}

TEST(WriterClocks, DeltasOverheadsAndTheMonitorPair) {
    using G = tgTraceFileGenerator;
    struct Case {
        const char* what;
        // Each case starts with a call of function 1 at time 100, and the per-call overhead is 3.
        // At 110, the delta is 10, the adjusted time grows by 10-3=7 and the logging overhead by
        // 3. At 102, the overhead is capped at the delta of 2, so the adjusted time stays 0.
        std::function<void(G&)> steps;  // after a call of function 1 at time 100
        TTickCount unadjusted, adjusted;
        int32_t logging, monitor;
    };
    const Case cases[] = {
        {"first record", [](G&) {}, 0, 0, 0, 0},
        {"delta above the overhead", [](G& g) { g.generateFunctionCallEvent(2, 110); }, 10, 7, 3, 0},
        {"overhead above the delta", [](G& g) { g.generateFunctionCallEvent(2, 102); }, 2, 0, 2, 0},
        {"monitor pair",
         [](G& g) {
             // The monitor call at 110 adds 10-0 to the adjusted time, since no call overhead
             // applies. The 40 ticks up to the return at 150 go to the monitor overhead only, so
             // the result is unadjusted 50, adjusted 10.
             g.generateMonitorCallEvent(110);
             g.generateMonitorReturnEvent(150);
         },
         50, 10, 0, 40},
        {"monitor entered at once",
         [](G& g) {
             g.generateMonitorCallEvent(100);
             g.generateMonitorReturnEvent(130);
         },
         30, 0, 0, 30},
        {"earlier time",
         [](G& g) {
             // 97 lies before 100 and counts as delta 0 with no overhead. 105 then gives 5, less 3
             // overhead, which leaves adjusted 2.
             g.generateFunctionCallEvent(2, 97);
             g.generateFunctionCallEvent(2, 105);
         },
         5, 2, 3, 0},
    };
    for (const Case& c : cases) {
        WrittenTrace t("clocks", oneModule());
        // The overhead must be set before start, so that it applies to the first record.
        t.buffer().callOverhead = 3;
        t.start();
        t.writer().generateFunctionCallEvent(1, 100);
        c.steps(t.writer());
        EXPECT_EQ(t.writer().unadjustedTime(), c.unadjusted) << c.what;
        EXPECT_EQ(t.writer().adjustedTime(), c.adjusted) << c.what;
        EXPECT_EQ(t.writer().infoSection()._loggingOverhead, c.logging) << c.what;
        EXPECT_EQ(t.writer().infoSection()._monitorCallOverhead, c.monitor) << c.what;
        t.finish();
        // The TINFO section keeps the same length whatever the clocks hold.
        EXPECT_EQ(sectionBytes(readFile(t.path()), "TINFO").size(), Format::TINFOSection::kSize + 2) << c.what;
    }
}

TEST(WriterClocks, AnEarlierTimeIsWrittenAsDeltaZeroAndTheFileStaysConsistent) {
    WrittenTrace t("earlier", oneModule());
    t.start();
    t.writer().generateFunctionCallEvent(1, 100);
    t.writer().generateFunctionCallEvent(2, 97);
    t.writer().generateFunctionReturnEvent(99);
    t.writer().generateFunctionReturnEvent(104);
    t.finish();
    const Bytes file = readFile(t.path());
    // The calls at 97 and the return at 99 both lie before 100 and are written with delta 0 (0x00
    // after the id, 0xF0 alone). The return at 104 gives delta 4.
    EXPECT_EQ(sectionBytes(file, "TRACE"), (Bytes{0x00, 0x01, 0x00, 0x00, 0x02, 0x00, 0xF0, 0x00, 0xF0, 0x04}));
    Format::TINFOSection info;
    const Bytes bytes = sectionBytes(file, "TINFO");
    platform::bytes::ByteReader r(bytes);
    ASSERT_TRUE(Format::TINFOSection::read(r, info));
    // The last event's tick count is 4, which matches the sum of the written deltas.
    EXPECT_EQ(info._ticksAtLastEvent, 4);
}

TEST(WriterCounters, SaveOnlySummaryDataWritesNoEventsButTheWholeSummary) {
    TraceDescription d = oneModule();
    d.script = {TraceStep::call(1), TraceStep::user(1, 3), TraceStep::markers(1, 9), TraceStep::ret(5)};
    WrittenTrace t("summaryonly", d);
    // start(true) keeps only summary data: the events update counters and the summary but write no
    // records.
    t.start(true);
    t.play();
    t.finish();
    const Bytes file = readFile(t.path());
    EXPECT_TRUE(sectionBytes(file, "TRACE").empty());
    EXPECT_EQ(t.writer().numberOfEvents(), 0u);
    EXPECT_EQ(t.writer().checkpointTable().size(), 1u);
    // The monitor overhead of 9 is still accumulated, yet no monitor call is counted in the trace.
    EXPECT_EQ(t.writer().infoSection()._monitorCallOverhead, 9);
    EXPECT_EQ(t.writer().infoSection()._numberOfMonitorCallsInTrace, 0u);
    const auto& summary = t.writer().summaryData().functionSummaryTable();
    ASSERT_EQ(summary.count(1), 1u);
    EXPECT_EQ(summary.at(1).threadSummaryTable().at(1).executionTime(), 9);
    EXPECT_EQ(summary.at(1).threadSummaryTable().at(1).userEventTable().size(), 1u);
}

TEST(WriterCounters, ThreadSwitchToTheMaximumThreadNumberIsRefused) {
    // The third argument sets the maximum thread number to 4.
    WrittenTrace t("maxthread", oneModule(), 4);
    t.start();
    t.writer().generateThreadSwitchEvent(3);
    // A switch to the maximum is refused, leaves thread 3 current, and the writer goes on
    // accepting records.
    EXPECT_THROW(t.writer().generateThreadSwitchEvent(4), IInvalidParameter);
    EXPECT_EQ(t.writer().currentThreadNumber(), 3u);
    t.writer().generateFunctionCallEvent(1, 5);
    EXPECT_EQ(t.writer().infoSection()._maxThreadNumber, 4u);
    t.finish();
}

TEST(WriterCheckpoints, EveryThousandAndTwentyFourthCountedRecordAfterItsBytes) {
    WrittenTrace t("checkpoints", oneModule());
    tgTraceFileGenerator& w = t.writer();
    t.start();
    TTickCount time = 10;
    uint32_t position = 0;
    // Only function calls and user events are wrapped in counted. Thread creation, monitor pairs
    // and thread switches sit outside it, and the checkpoint positions show they do not advance
    // the count.
    std::vector<uint32_t> offsetAfter;  // file position after each counted record
    auto counted = [&](const std::function<void()>& record) {
        record();
        offsetAfter.push_back(w.traceFileSize());
    };
    counted([&] { w.generateFunctionCallEvent(1, time); });
    w.generateThreadCreateEvent(1, tgAddress(0x1000), 0x100);
    counted([&] { w.generateFunctionCallEvent(2, time += 2); });
    // Each pass adds one counted user event and two uncounted monitor records; every 100 counted
    // records, two uncounted thread switches are added as well.
    while (offsetAfter.size() < 1023) {
        w.generateMonitorCallEvent(time += 1);
        w.generateMonitorReturnEvent(time += 1);
        counted([&] { w.generateUserEvent(1, time += 3); });
        if (offsetAfter.size() % 100 == 0) {
            w.generateThreadSwitchEvent(1);
            w.generateThreadSwitchEvent(0);
        }
    }
    // So far only the checkpoint that exists from the start of the trace.
    ASSERT_EQ(w.checkpointTable().size(), 1u);
    counted([&] { w.generateFunctionCallEvent(0x2000, time += 4); });
    ASSERT_EQ(w.checkpointTable().size(), 2u);
    const tgCheckpoint& second = w.checkpointTable().back();
    // The second checkpoint is taken after the 1024th counted record and records the file position
    // just after that record's bytes.
    position = offsetAfter[1023];
    EXPECT_EQ(second.offsetOfEvent(), position);
    EXPECT_EQ(second.unadjustedClock(), w.unadjustedTime());
    EXPECT_EQ(second.adjustedClock(), w.adjustedTime());
    EXPECT_EQ(second.threadNumber(), 1u);
    // The stacks are a copy: later calls and returns leave it as it was.
    w.generateFunctionReturnEvent(time += 1);
    w.generateFunctionReturnEvent(time += 1);
    ASSERT_EQ(second.callStackTable().numberOfElements(), 1u);
    const tgCallStack& stack = second.callStackTable().elementAtPosition(1);
    ASSERT_EQ(stack.size(), 3u);
    EXPECT_EQ(stack[0].functionId(), 1u);
    EXPECT_EQ(stack[2].functionId(), 0x2000u);
    // The first checkpoint was taken before any call, so its call stack table is empty.
    EXPECT_EQ(w.checkpointTable().front().callStackTable().numberOfElements(), 0u);
    t.finish();
}

TEST(WriterFiles, AFailedFinishLeavesNoHeaderAndClosesTheFile) {
    // Tables that lack the function the trace called.
    class LackingUnits : public DescriptionUnits {
    public:
        using DescriptionUnits::DescriptionUnits;
        // Every function lookup fails, so finishing a trace that called function 1 must fail.
        bool function(uint32_t, Function&) const override { return false; }
    };
    TraceDescription d = oneModule();
    d.script = {TraceStep::call(1)};
    FakeBuffer buffer;
    LackingUnits units(d);
    FixedMachine machine;
    const std::string path = "writer_failedfinish.trc";
    tgTraceFileGenerator writer(buffer, units, machine);
    writer.initializeForNewTrace();
    writer.startTraceFileGeneration(false, path, "");
    writer.generateFunctionCallEvent(1, 10);
    EXPECT_THROW(writer.finishTraceFileGeneration(20), IInvalidParameter);
    // After the failure the file is closed, and its first four bytes are still 0, so no header was
    // written.
    EXPECT_FALSE(writer.traceFileIsInitialized());
    const Bytes file = readFile(path);
    ASSERT_GE(file.size(), 4u);
    EXPECT_EQ(platform::bytes::loadU32(file.data()), 0u);
    // The next trace opens its own file.
    writer.initializeForNewTrace();
    // The same writer and path can start a new trace after a failed finish.
    writer.startTraceFileGeneration(false, path, "");
    EXPECT_TRUE(writer.traceFileIsInitialized());
    EXPECT_THROW(writer.finishTraceFileGeneration(20), IInvalidParameter);
    std::remove(path.c_str());

    // Dates are written as MMDDYYYY and times as HH:MM:SS, with zero padding.
    EXPECT_EQ(tgTraceFileGenerator::traceFileDate(2026, 3, 4).asString(), "03042026");
    EXPECT_EQ(tgTraceFileGenerator::traceFileTime(7, 5, 9).asString(), "07:05:09");
}

// The date and the time of a trace come from one reading of the clock: a
// trace started the second before midnight keeps that day's date.
TEST(WriterFiles, DateAndTimeComeFromOneReading) {
    class MidnightMachine : public FixedMachine {
    public:
        // The first reading gives 31 December 2025 at 23:59:59 (tm_year counts from 1900 and
        // tm_mon from 0); any later reading gives 1 January 2026.
        std::tm localTime() const override {
            ++readings;
            std::tm t{};
            t.tm_year = readings == 1 ? 125 : 126;
            t.tm_mon = readings == 1 ? 11 : 0;
            t.tm_mday = readings == 1 ? 31 : 1;
            t.tm_hour = readings == 1 ? 23 : 0;
            t.tm_min = readings == 1 ? 59 : 0;
            t.tm_sec = readings == 1 ? 59 : 0;
            return t;
        }
        // mutable because localTime is const but must count its calls.
        mutable int readings = 0;
    };
    TraceDescription d = oneModule();
    FakeBuffer buffer;
    DescriptionUnits units(d);
    MidnightMachine machine;
    const std::string path = "writer_midnight.trc";
    tgTraceFileGenerator writer(buffer, units, machine);
    writer.initializeForNewTrace();
    writer.startTraceFileGeneration(false, path, "");
    // A single reading proves that date and time both came from it, so they agree on the day.
    EXPECT_EQ(machine.readings, 1);
    EXPECT_EQ(writer.infoSection()._date.asString(), "12312025");
    EXPECT_EQ(writer.infoSection()._time.asString(), "23:59:59");
    writer.finishTraceFileGeneration(0);
    std::remove(path.c_str());
}

TEST(WriterFiles, SkipTraceFileWriteLeavesTheFileEmpty) {
    // The switch skips file writing only for this scope; events are still processed and counted,
    // as the count of 2 shows.
    tgDebug::ScopedSwitch skip(tgDebug::kSkipTraceFileWrite, true);
    TraceDescription d = oneModule();
    d.script = {TraceStep::call(1), TraceStep::ret(5)};
    WrittenTrace t("skipwrite", d);
    EXPECT_TRUE(t.write().empty());
    EXPECT_EQ(t.writer().numberOfEvents(), 2u);
}

}  // namespace
