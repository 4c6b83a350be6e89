// Scenarios over the sample images: the scripted debuggee stands for the
// hooked sample program (its image in the fake memory, its records written
// by the hook routines' core), and each trace is read back through the
// model.
#ifdef KX_HOOK_SAMPLES
#include <fstream>
#include <iterator>
#include <map>

#include "kxcursor.hpp"
#include "kxevent.hpp"
#include "kxevtflt.hpp"
#include "kxmessage.hpp"
#include "kxsumflt.hpp"
#include "kxsumtbl.hpp"
#include "monitor_fixture.hpp"

using namespace monitortest;

namespace {

std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class MonitorScenario : public MonitorFixture {
protected:
    void SetUp() override {
        program = std::string(KX_HOOK_SAMPLES) + "/tgsample.exe";
        dll = std::string(KX_HOOK_SAMPLES) + "/tgsampledll.dll";
        ASSERT_TRUE(debuggee.memory.mapImage(readBytes(program), kBase));
        ASSERT_TRUE(debuggee.memory.mapImage(readBytes(dll), kDllBase));
        MonitorFixture::SetUp();
    }

    // The entry of a loaded function, by name.
    uint32_t entry(const std::string& name) {
        uint32_t found = 0;
        monitor->loadedProgram().listOfLoadedModules().allElementsDo([&](tgLoadedModule& m) {
            m.listOfLoadedCompileUnits().allElementsDo([&](tgLoadedCompileUnit& u) {
                u.listOfLoadedFunctions().allElementsDo([&](tgLoadedFunction& f) {
                    if (f.name() == name && found == 0) found = f.address().asUnsigned();
                });
            });
        });
        EXPECT_NE(found, 0u) << name;
        return found;
    }

    // Calls per function of the finished trace, through the model.
    std::map<std::string, int32_t> calls() {
        kxTraceFile trace(traceFile);
        std::unique_ptr<kxSummaryFilter> filter(trace.createBaseSummaryFilter());
        std::map<std::string, int32_t> seen;
        for (const auto& [id, row] : trace.getSummaryTable(kxTraceUnit::FUNCTION, *filter)->getSummaryTable())
            seen[row.getTraceUnitName()] = row.getNumberOfCalls();
        return seen;
    }

    static constexpr uint64_t kDllBase = 0x10000000;
    std::string dll;
    std::string traceFile = dir.file("scenario.trc");
};

// Two threads, a DLL loaded, unloaded and loaded again at its base, and a
// crash: the last-chance access violation is reported and the trace ends
// complete with the calls still open closed.
TEST_F(MonitorScenario, ThreadsDllsAndACrashEndInACompleteTrace) {
    Hooks hooks(debuggee);
    std::map<std::string, uint32_t> at;
    auto hooked = [&](uint32_t thread, auto&& work) {
        return [&, thread, work](FakeDebuggee&) {
            hooks.threadId = thread;
            work();
        };
    };
    FakeDebuggee::Script& s = debuggee.nextProcess(100, 200);
    s.processCreate(kBase, debuggee.fileHandle(program)).expect(kContinue);
    s.breakpoint(0x7C901230).expect(kContinue).named("loader");
    s.threadCreate(201)
        .then(hooked(200,
                     [&] {
                         hooks.call(at["tree"], 0x12FF00);
                         hooks.call(at["middle"], 0x12FEF0);
                     }))
        .expect(kContinue);
    s.moduleLoad(kDllBase, debuggee.fileHandle(dll))
        .then(hooked(201,
                     [&] {
                         hooks.call(at["leaf"], 0x22FF00);
                         hooks.ret(0x22FF00);
                     }))
        .expect(kContinue);
    s.moduleUnload(kDllBase).expect(kContinue);
    s.moduleLoad(kDllBase, debuggee.fileHandle(dll)).expect(kContinue);
    s.threadExit(201).expect(kContinue);
    s.exception(0xC0000005, 0x401234, true, {1, 0}).then(hooked(200, [&] { hooks.ret(0x12FEF0); })).expect(kNotHandled);
    s.exception(0xC0000005, 0x401234, false, {1, 0}).expect(kNotHandled);
    s.processExit(0xC0000005).expect(kContinue);

    ASSERT_TRUE(monitor->loadProgram(program, "crash"));
    EXPECT_EQ(kinds("warning"), std::vector<std::string>{});  // the sample carries hooks
    for (const char* name : {"tree", "middle", "leaf"}) at[name] = entry(name);
    monitor->runProgram(options, traceFile, "scenario");
    EXPECT_TRUE(debuggee.scriptDone());
    ASSERT_EQ(kinds("error"), std::vector<std::string>{});
    ASSERT_EQ(kinds("warning").size(), 1u);
    EXPECT_NE(kinds("warning")[0].find("EXCEPTION_ACCESS_VIOLATION"), std::string::npos);
    EXPECT_EQ(kinds("endTrace").size(), 1u);
    const auto seen = calls();
    EXPECT_EQ(seen.at("tree"), 1);
    EXPECT_EQ(seen.at("middle"), 1);
    EXPECT_EQ(seen.at("leaf"), 1);
    // The DLL was read (loaded twice, modelled once).
    bool dllModelled = false;
    monitor->loadedProgram().listOfLoadedModules().allElementsDo([&](tgLoadedModule& m) {
        if (m.name() == dll) dllModelled = true;
    });
    EXPECT_TRUE(dllModelled);
}

// Calls still open when the process ends (here: exit() inside traced
// functions, a thread that the process's end ended, frames that an exception
// left for untraced code, which ran on and ended the process) return at the
// end, in every thread, so that every call has its return.  The frames the
// hooks marked as passed by an unwind return at their thread's last event:
// they are not charged the time the untraced code ran.
TEST_F(MonitorScenario, CallsOpenAtTheEndReturnThere) {
    Hooks hooks(debuggee);
    std::map<std::string, uint32_t> at;
    FakeDebuggee::Script& s = debuggee.nextProcess(100, 200);
    s.processCreate(kBase, debuggee.fileHandle(program)).expect(kContinue);
    s.breakpoint(0x7C901230).expect(kContinue).named("loader");
    s.threadCreate(201)
        .then([&](FakeDebuggee&) {
            hooks.threadId = 200;
            hooks.call(at["tree"], 0x12FF00);
            hooks.call(at["middle"], 0x12FEF0);
            hooks.call(at["leaf"], 0x12FEE0);
            // leaf throws, and untraced code that tree called catches it.
            for (const uint32_t slot : {0x12FEE0u, 0x12FEF0u})
                EXPECT_NE(tgHookCaughtReturnAddress(&hooks.state, slot), 0u);
            hooks.threadId = 201;
            hooks.call(at["leaf"], 0x22FF00);
        })
        .expect(kContinue);
    // The untraced code runs long, then ends the process.
    s.processExit(3).then([](FakeDebuggee& d) { d.clock.ticks += 1000000; }).expect(kContinue);

    ASSERT_TRUE(monitor->loadProgram(program, "exit"));
    for (const char* name : {"tree", "middle", "leaf"}) at[name] = entry(name);
    monitor->runProgram(options, traceFile, "");
    EXPECT_TRUE(debuggee.scriptDone());
    ASSERT_EQ(kinds("error"), std::vector<std::string>{});
    ASSERT_EQ(kinds("endTrace").size(), 1u);

    kxTraceFile trace(traceFile);
    std::unique_ptr<kxEventFilter> filter(trace.createBaseEventFilter());
    kxTraceEventCursor cursor(trace, *filter);
    std::vector<std::string> seen;
    std::vector<uint64_t> times;
    uint64_t time = 0;
    for (bool ok = cursor.setToFirst(); ok; ok = cursor.setToNext()) {
        kxTraceEvent* e = cursor.event();
        const kxTraceEvent::EventType type = e->eventType();
        if (type != kxTraceEvent::FunctionCall && type != kxTraceEvent::FunctionReturn &&
            type != kxTraceEvent::UserEvent)
            continue;
        const auto* timed = static_cast<kxTimedExternalTraceEvent*>(e);
        time += timed->deltaTime();  // the monitor's marks (user events) too
        if (type == kxTraceEvent::UserEvent) continue;
        seen.push_back((type == kxTraceEvent::FunctionCall
                            ? "C " + static_cast<kxFunctionCallEvent*>(e)->function().name()
                            : "R " + static_cast<kxFunctionReturnEvent*>(e)->function().name()) +
                       " " + std::to_string(timed->threadNumber()));
        times.push_back(time);
    }
    ASSERT_EQ(seen, (std::vector<std::string>{"C tree 1", "C middle 1", "C leaf 1", "C leaf 2", "R leaf 1",
                                              "R middle 1", "R tree 1", "R leaf 2"}));
    // The left frames at thread 1's last event, which is before thread 2's
    // last one (a time the trace's clock does not go back to); tree, live,
    // at the end.
    EXPECT_LT(times[5] - times[3], 1000u);
    EXPECT_GT(times[6], times[3] + 1000000);
    EXPECT_EQ(times[7], times[6]);
}

// The host's handler, whose flush takes the monitor this long: the program
// waits meanwhile.
class SlowFlushHandler : public testsupport::RecordingHandler {
public:
    SlowFlushHandler(testsupport::FakeClock& theClock, int64_t theTicks) : clock(theClock), ticks(theTicks) {}
    bool handleBeginFlush(const tgBeginFlushEvent& theEvent) const override {
        clock.ticks += ticks;
        return RecordingHandler::handleBeginFlush(theEvent);
    }
    testsupport::FakeClock& clock;
    int64_t ticks;
};

// The hooks' flush command stops the program while the monitor writes the
// area: that stop is bracketed like the monitor's other stops, so that
// neither the events nor the summary charge it to the call that runs.  The
// hooks hold their lock at the command, as they do at a full area.
//   clock: each received event adds 100, each hook timestamp 10, each
//   flush 5000; tree is called at 210, middle at 220.
//   Hooks that leave the bracket to the monitor: the command stops the
//   program (received at 320), the flush ends at 5320 and the program goes
//   on: middle returns at 5330, tree at 5340, the process ends (received
//   at 5440; its flush, 5000 more, is after the trace's end).  middle:
//   10 + 100 (to the monitor's entry) = 110; tree 130, of which 20 its own;
//   the monitor's time 5000.
//   Hooks that bracket their stops: the call stamped at 230 right before
//   the breakpoint (received at 330, the flush to 5330), the return at 5340
//   right after it; middle returns at 5350, tree at 5360.  middle: 10 + 10
//   = 20; tree 40, of which 20 its own; the monitor's time 5110, the way
//   through the debugger included.
TEST_F(MonitorScenario, TheStopOfAFlushCommandIsTakenOutOfTheProgramsTime) {
    struct Case {
        bool hooksBracket;
        std::vector<std::string> events;
        TTickCount middle, treeSelf, treeTotal;
        int32_t monitorTime;
    };
    for (const Case& c : {Case{false, {"C 0", "C 10", "R 110", "R 10"}, 110, 20, 130, 5000},
                          Case{true, {"C 0", "C 10", "R 20", "R 10"}, 20, 20, 40, 5110}}) {
        SCOPED_TRACE(c.hooksBracket ? "the hooks bracket their stop" : "the monitor brackets the stop");
        FakeDebuggee debuggee;
        testsupport::ScopedDebugPort port{debuggee};
        testsupport::ScopedClock clock{debuggee.clock};
        Hooks hooks(debuggee);
        std::map<std::string, uint32_t> at;
        debuggee.ticksPerWait = 100;
        SlowFlushHandler slowHost(debuggee.clock, 5000);
        monitor = std::make_unique<tgTraceMonitor>(slowHost);
        ASSERT_TRUE(debuggee.memory.mapImage(readBytes(program), kBase));
        FakeDebuggee::Script& s = debuggee.nextProcess(100, 200);
        s.processCreate(kBase, debuggee.fileHandle(program)).expect(kContinue);
        s.breakpoint(0x7C901230).expect(kContinue).named("loader");
        s.breakpoint(0)
            .then([&](FakeDebuggee& d) {
                // Overheads 0: the figures are the clock's.
                d.block().setWord(TGBUF_FLAGS, d.block().word(TGBUF_FLAGS) | TGBUF_FLAG_CALIBRATION_DONE);
                hooks.threadId = 200;
                hooks.call(at["tree"], 0x12FF00);
                hooks.call(at["middle"], 0x12FEF0);
                const uint32_t features = d.block().word(TGBUF_HOOK_FEATURES);
                if (c.hooksBracket)
                    d.block().appendRecord(TGBUF_EVENT_MONITOR_CALL, {});
                else
                    d.block().setWord(TGBUF_HOOK_FEATURES, features & ~TGBUF_HOOKS_BRACKET_THEIR_STOPS);
                d.block().setWord(TGBUF_HOOKS_WRITING, 1);
                d.block().postCommand(TGBUF_COMMAND_FLUSH);
            })
            .expect(kContinue);
        s.processExit(0)
            .then([&](FakeDebuggee& d) {
                if (c.hooksBracket) d.block().appendRecord(TGBUF_EVENT_MONITOR_RETURN, {});
                d.block().setWord(TGBUF_HOOKS_WRITING, 0);
                hooks.ret(0x12FEF0);
                hooks.ret(0x12FF00);
            })
            .expect(kContinue);

        ASSERT_TRUE(monitor->loadProgram(program, "flush"));
        for (const char* name : {"tree", "middle"}) at[name] = entry(name);
        monitor->runProgram(options, traceFile, "");
        EXPECT_TRUE(debuggee.scriptDone());
        EXPECT_EQ(debuggee.failures, std::vector<std::string>{});
        size_t flushes = 0;
        for (const auto& n : slowHost.notifications) {
            EXPECT_NE(n.kind, "error") << n.text;
            if (n.kind == "beginFlush") ++flushes;
        }
        EXPECT_EQ(flushes, 2u);
        monitor.reset();

        kxTraceFile trace(traceFile);
        EXPECT_EQ(trace.getInfoSection().getMonitorCallOverhead(), c.monitorTime);
        EXPECT_EQ(trace.getInfoSection().getNumberOfAnalyzerCalls(), 1u);
        // The events: each return's delta after the markers' time is taken out.
        std::unique_ptr<kxEventFilter> filter(trace.createBaseEventFilter());
        kxTraceEventCursor cursor(trace, *filter);
        std::vector<std::string> seen;
        for (bool ok = cursor.setToFirst(); ok; ok = cursor.setToNext()) {
            kxTraceEvent* e = cursor.event();
            if (e->eventType() == kxTraceEvent::FunctionCall)
                seen.push_back("C " + std::to_string(static_cast<kxTimedExternalTraceEvent*>(e)->deltaTime()));
            else if (e->eventType() == kxTraceEvent::FunctionReturn)
                seen.push_back("R " + std::to_string(static_cast<kxTimedExternalTraceEvent*>(e)->deltaTime()));
        }
        EXPECT_EQ(seen, c.events);
        // The summary section, from the writer's adjusted clock.
        std::unique_ptr<kxSummaryFilter> summaryFilter(trace.createBaseSummaryFilter());
        std::map<std::string, std::pair<TTickCount, TTickCount>> times;
        for (const auto& [id, row] : trace.getSummaryTable(kxTraceUnit::FUNCTION, *summaryFilter)->getSummaryTable())
            times[row.getTraceUnitName()] = {row.getExecutionTime(), row.getStackTime()};
        EXPECT_EQ(times.at("middle"), std::make_pair(c.middle, c.middle));
        EXPECT_EQ(times.at("tree"), std::make_pair(c.treeSelf, c.treeTotal));
    }
}

// The hooks' error words at their breakpoint: warning 24131 with the
// message's text, continued; an int3 reported one byte past the
// instruction (as under emulation) counts the same.
TEST_F(MonitorScenario, TheHooksErrorReportIsAWarning) {
    FakeDebuggee::Script& s = debuggee.nextProcess(100, 200);
    s.processCreate(kBase, debuggee.fileHandle(program)).expect(kContinue);
    s.breakpoint(0x7C901230).expect(kContinue);
    auto words = [&](uint32_t messageId, uint32_t code) {
        return [=, this](FakeDebuggee& d) {
            const tgLoadedModule& m = monitor->loadedProgram().listOfLoadedModules().elementAt(0);
            d.memory.map(m.hookSymbolTable().address("_ProfileMessageId").asUnsigned(),
                         {uint8_t(messageId), uint8_t(messageId >> 8), uint8_t(messageId >> 16), 0});
            d.memory.map(m.hookSymbolTable().address("_ProfileSystemErrorCode").asUnsigned(), {uint8_t(code), 0, 0, 0});
        };
    };
    auto inTree = [&](uint32_t past) {
        return [=, this](platform::DebugEvent& e) { e.exception.address = entry("tree") + past; };
    };
    s.breakpoint(0).then(words(kMessageHooksOfAnotherVersion, 0)).adjusted(inTree(0)).expect(kContinue);
    s.breakpoint(0).then(words(0, 5)).adjusted(inTree(1)).expect(kContinue);
    // No words: a breakpoint of the program.
    s.breakpoint(0).then(words(0, 0)).adjusted(inTree(1)).expect(kNotHandled);
    s.processExit(0).expect(kContinue);
    ASSERT_TRUE(monitor->loadProgram(program, "hookerror"));
    monitor->runProgram(options, traceFile, "");
    EXPECT_TRUE(debuggee.scriptDone());
    const auto warnings = kinds("warning");
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_NE(warnings[0].find("another version"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[1].find("The tracing hooks reported an error"), std::string::npos);
    EXPECT_EQ(kinds("endTrace").size(), 1u);
}

}  // namespace
#endif
