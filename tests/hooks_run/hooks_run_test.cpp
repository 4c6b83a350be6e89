// The real 32-bit run: each sample scenario under the reference debugger,
// with the hooks switched on, and its record stream checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "tghookcore.h"
#include "tgrefdebugger.hpp"

namespace {

std::string sample(const std::string& name) { return std::string(KX_HOOK_SAMPLES) + "/" + name; }

tgTraceBufferSettings settings() {
    tgTraceBufferSettings s;
    s.numberOfBufferSegments = 1;
    s.maxThreadNumber = 4;
    s.defaultMaxCallDepth = 32;
    s.traceFileAccessFunctions = true;
    s.traceCobolParagraphs = true;
    return s;
}

struct Traced {
    tgref::RunResult result;
    tgref::StreamFacts facts;
};

// A run of tgsample.exe, or of the image the options name.
Traced trace(const std::string& scenario, tgTraceBufferSettings s = settings(), uint32_t stopAfterMillis = 0,
             tgref::RunOptions options = {}) {
    if (options.image.empty()) options.image = sample("tgsample.exe");
    options.arguments = scenario;
    options.settings = s;
    options.stopAfterMillis = stopAfterMillis;
    Traced run;
    run.result = tgref::run(options);
    run.facts = tgref::checkStream(run.result.records, s.maxThreadNumber,
                                   (run.result.flags & TGBUF_FLAG_BUFFER_WRAP_OCCURRED) != 0);
    EXPECT_TRUE(run.result.started);
    EXPECT_EQ(run.result.problems, std::vector<std::string>{});
    EXPECT_EQ(run.facts.problems, std::vector<std::string>{});
    return run;
}

std::vector<const tgref::Record*> recordsWithId(const Traced& run, uint32_t id) {
    std::vector<const tgref::Record*> out;
    for (const auto& r : run.result.records)
        if (r.id == id) out.push_back(&r);
    return out;
}

TEST(HooksRun, CallTreeIsBalanced) {
    Traced run = trace("calls");
    EXPECT_EQ(run.result.exitCode, 0u);
    EXPECT_EQ(run.facts.threadsCreated, 1u);
    EXPECT_GE(run.facts.calls[0], 18u);  // main, runScenario and the tree
    EXPECT_EQ(run.facts.depth[0], 0);
    EXPECT_EQ(run.result.strayBreakpoints, 0u);
    // The hooks calibrated their overheads once (the records of it taken back).
    EXPECT_EQ(run.result.flags & (TGBUF_FLAG_CALIBRATING | TGBUF_FLAG_CALIBRATION_DONE), TGBUF_FLAG_CALIBRATION_DONE);
}

// Entry calls patched before the program runs: a trigger function opens
// its subtree only; a function whose call is replaced is not recorded.
TEST(HooksRun, TriggerAndDisabledFunctions) {
    Traced all = trace("calls");
    tgref::RunOptions options;
    options.triggerFunctions = {"_middle"};
    Traced triggered = trace("calls", settings(), 0, options);
    EXPECT_EQ(triggered.result.exitCode, 0u);
    EXPECT_EQ(triggered.result.patchedFunctions, 1u);
    EXPECT_EQ(triggered.facts.calls[0], 12u);  // four times middle and its two leaves

    EXPECT_EQ(triggered.facts.depth[0], 0);

    options = {};
    options.disabledFunctions = {"_leaf"};
    Traced disabled = trace("calls", settings(), 0, options);
    EXPECT_EQ(disabled.result.exitCode, 0u);
    EXPECT_EQ(disabled.result.patchedFunctions, 1u);
    EXPECT_EQ(disabled.facts.calls[0] + 8, all.facts.calls[0]);
    EXPECT_EQ(disabled.facts.depth[0], 0);
}

// Hooks left as the images have them (a module listed as disabled): the
// program and its DLL run untraced, record nothing and meet no breakpoint.
TEST(HooksRun, HooksLeftOffRecordNothing) {
    for (const char* scenario : {"threads", "dll", "userevents"}) {
        SCOPED_TRACE(scenario);
        tgref::RunOptions options;
        options.switchHooksOn = false;
        Traced run = trace(scenario, settings(), 0, options);
        EXPECT_EQ(run.result.exitCode, 0u);
        EXPECT_TRUE(run.result.records.empty());
        EXPECT_EQ(run.result.strayBreakpoints + run.result.flushRequests, 0u);
    }
}

TEST(HooksRun, FullAreaAsksForFlushes) {
    Traced run = trace("many");
    EXPECT_EQ(run.result.exitCode, 0u);
    EXPECT_GE(run.result.flushRequests, 2u);
    EXPECT_GT(run.facts.calls[0], 7000u);
    EXPECT_EQ(run.facts.depth[0], 0);
    // The hooks bracket each stop with the monitor's pair (the return comes
    // into the area the flush emptied).
    EXPECT_EQ(run.facts.idCounts[TGBUF_EVENT_MONITOR_CALL], run.result.flushRequests);
    EXPECT_EQ(run.facts.idCounts[TGBUF_EVENT_MONITOR_RETURN], run.result.flushRequests);
}

// A wrapping area never asks for a flush; an untimed trace has no
// timestamps and no calibration.
TEST(HooksRun, WrappingAndUntimedTraces) {
    tgTraceBufferSettings s = settings();
    s.wrapBuffer = true;
    Traced wrapped = trace("many", s);
    EXPECT_EQ(wrapped.result.exitCode, 0u);
    EXPECT_EQ(wrapped.result.flushRequests, 0u);
    EXPECT_NE(wrapped.result.flags & TGBUF_FLAG_BUFFER_WRAP_OCCURRED, 0u);
    EXPECT_GT(wrapped.facts.calls[0], 0u);

    s = settings();
    s.timestampEvents = false;
    Traced untimed = trace("calls", s);
    EXPECT_EQ(untimed.result.exitCode, 0u);
    EXPECT_EQ(untimed.facts.depth[0], 0);
    EXPECT_EQ(untimed.result.flags & TGBUF_FLAG_CALIBRATION_DONE, 0u);
    for (const auto& r : untimed.result.records) EXPECT_EQ(r.timestamps, 0u);
}

TEST(HooksRun, ThreadsBeyondTheMaximumStayUntraced) {
    tgTraceBufferSettings s = settings();
    s.maxThreadNumber = 3;  // the program and two of its three workers
    Traced run = trace("threads", s);
    EXPECT_EQ(run.result.exitCode, 0u);
    EXPECT_EQ(run.facts.threadsCreated, 3u);
    for (uint32_t t = 0; t < 3; ++t) EXPECT_EQ(run.facts.depth[t], 0) << t;
    EXPECT_GT(run.facts.calls[1], 0u);
    EXPECT_GT(run.facts.calls[2], 0u);
}

TEST(HooksRun, UserEventsAndLongjmp) {
    Traced events = trace("userevents");
    EXPECT_EQ(events.result.exitCode, 0u);
    auto user = recordsWithId(events, TGBUF_EVENT_USER_EVENT);
    ASSERT_EQ(user.size(), 2u);
    EXPECT_NE(user[0]->parameters[0], user[1]->parameters[0]);
    auto monitor = recordsWithId(events, TGBUF_EVENT_MONITOR_EVENT);
    ASSERT_EQ(monitor.size(), 2u);  // PerfStart and PerfStop
    EXPECT_EQ(monitor[0]->parameters[0], kMessagePerfStartCalled);
    EXPECT_EQ(monitor[1]->parameters[0], kMessagePerfStopCalled);

    Traced jump = trace("longjmp");
    EXPECT_EQ(jump.result.exitCode, 0u);
    EXPECT_FALSE(recordsWithId(jump, TGBUF_EVENT_MULTIPLE_RETURN).empty());
    EXPECT_EQ(jump.facts.depth[0], 0);
}

// The file-access function's entry call names the handle: its use-handle
// record is the function's call (the return an ordinary one), behind the
// hook call at its entry; a duplicate is defined under the original's name.
TEST(HooksRun, FileAccessDefinesDuplicatesAndUsesHandles) {
    Traced run = trace("files");
    EXPECT_EQ(run.result.exitCode, 0u);
    auto defined = recordsWithId(run, TGBUF_EVENT_DEFINE_HANDLE);
    auto duplicated = recordsWithId(run, TGBUF_EVENT_DUPLICATE_HANDLE);
    auto used = recordsWithId(run, TGBUF_EVENT_USE_HANDLE);
    ASSERT_EQ(defined.size(), 2u);
    ASSERT_EQ(duplicated.size(), 1u);
    ASSERT_EQ(used.size(), 2u);
    EXPECT_EQ(defined[0]->text.rfind("tgsample_", 0), 0u) << defined[0]->text;
    EXPECT_EQ(duplicated[0]->parameters[0], defined[0]->parameters[0]);
    EXPECT_EQ(defined[1]->parameters[0], duplicated[0]->parameters[1]);
    EXPECT_EQ(defined[1]->parameters[1], defined[0]->parameters[1]);  // the same name, stored once
    EXPECT_EQ(used[0]->parameters[1], defined[0]->parameters[0]);
    EXPECT_EQ(used[1]->parameters[1], duplicated[0]->parameters[1]);
    const uint32_t entry = tgref::symbolAddress(sample("tgsample.exe"), run.result.programBase, "_writeRecord");
    ASSERT_NE(entry, 0u);
    EXPECT_EQ(used[0]->parameters[0], entry + 5);
    EXPECT_EQ(used[1]->parameters[0], entry + 5);
    EXPECT_EQ(run.facts.depth[0], 0);
}

// The name table is asked for from the hook call in the program, and the
// paragraphs lie in that program.
TEST(HooksRun, ParagraphsAndTheirNameTable) {
    Traced run = trace("paragraphs");
    EXPECT_EQ(run.result.exitCode, 0u);
    ASSERT_EQ(run.result.nameTables.size(), 1u);
    EXPECT_EQ(run.result.nameTables[0].table, std::string("START-UP\0READ-INPUT\0WIND-UP", 28));
    std::vector<uint32_t> entries, exits, addresses;
    for (const auto* r : recordsWithId(run, TGBUF_EVENT_PARAGRAPH_ENTRY)) {
        addresses.push_back(r->parameters[0]);
        entries.push_back(r->parameters[1]);
    }
    for (const auto* r : recordsWithId(run, TGBUF_EVENT_PARAGRAPH_EXIT)) exits.push_back(r->parameters[0]);
    EXPECT_EQ(entries, (std::vector<uint32_t>{0, 9, 20}));
    EXPECT_EQ(exits, (std::vector<uint32_t>{0, 9, 20}));
    const uint32_t program = tgref::symbolAddress(sample("tgsample.exe"), run.result.programBase, "_paragraphs");
    ASSERT_NE(program, 0u);
    ASSERT_EQ(addresses.size(), 3u);
    EXPECT_GT(run.result.nameTables[0].hookCall, program);
    EXPECT_LT(run.result.nameTables[0].hookCall, addresses[0]);
    EXPECT_LT(addresses[0], addresses[1]);
    EXPECT_LT(addresses[1], addresses[2]);
    EXPECT_LT(addresses[2] - program, 0x100u);
}

TEST(HooksRun, DllUnloadedAndLoadedAgain) {
    Traced run = trace("dll");
    EXPECT_EQ(run.result.exitCode, 0u);
    EXPECT_EQ(run.result.hookedModuleLoads, 3u);  // the program, the DLL twice
    EXPECT_EQ(run.facts.depth[0], 0);
    // Calls from inside the DLL (outside the program's image) were recorded.
    bool outside = false;
    for (const auto* r : recordsWithId(run, TGBUF_EVENT_FUNCTION_CALL))
        outside |= r->parameters[0] < run.result.programBase || r->parameters[0] - run.result.programBase > 0x100000;
    EXPECT_TRUE(outside);
}

TEST(HooksRun, StrayBreakpoints) {
    Traced unhandled = trace("breakpoint");
    EXPECT_EQ(unhandled.result.strayBreakpoints, 1u);
    EXPECT_NE(unhandled.result.exitCode, 0u);

    Traced handled = trace("breakpointhandled");
    EXPECT_EQ(handled.result.strayBreakpoints, 1u);
    EXPECT_EQ(handled.result.exitCode, 0u);
    EXPECT_EQ(handled.facts.depth[0], 0);
}

TEST(HooksRun, FaultsEndTheProgramWithOpenCalls) {
    // An emulator may report the faults with other codes: any fault counts.
    for (const char* scenario : {"violation", "crash"}) {
        SCOPED_TRACE(scenario);
        Traced run = trace(scenario);
        EXPECT_FALSE(run.result.firstChanceFaults.empty());
        EXPECT_NE(run.result.exitCode, 0u);
        EXPECT_GT(run.facts.depth[0], 0);
    }
    Traced open = trace("exitopen");
    EXPECT_EQ(open.result.exitCode, 9u);
    EXPECT_GE(open.facts.depth[0], 5);  // main, runScenario and the open recursion
}

TEST(HooksRun, HangingProgramIsEnded) {
    Traced run = trace("hang", settings(), 3000);
    EXPECT_TRUE(run.result.terminated);
    EXPECT_GT(run.facts.calls[0], 0u);
}

// C++ exceptions through caught frames (tgcxxsample.exe): thrown through
// five hooked frames into main three times, with a destructor in the unwind
// that catches an exception of its own; thrown in the runtime DLL; rethrown;
// a thread ended inside hooked frames; a stack walk from hooked frames.  The
// program sees what it sees untraced (status 0: everything as expected),
// each function's calls are recorded as often as it made them, and both
// threads end with their frames closed (the worker's at its end).
TEST(HooksRun, CxxExceptionsAndAThreadThatEndsInsideCaughtFrames) {
    tgref::RunOptions options;
    options.image = sample("tgcxxsample.exe");
    Traced run = trace("", settings(), 0, options);
    EXPECT_EQ(run.result.exitCode, 0u);
    EXPECT_EQ(run.result.strayBreakpoints, 0u);
    EXPECT_EQ(run.facts.threadsCreated, 2u);
    EXPECT_EQ(run.facts.depth[0], 0);
    EXPECT_EQ(run.facts.depth[1], 0);
    std::map<uint32_t, uint32_t> callsAt;  // by the address behind the hook call
    for (const auto* r : recordsWithId(run, TGBUF_EVENT_FUNCTION_CALL)) ++callsAt[r->parameters[0]];
    const std::pair<const char*, uint32_t> expected[] = {{"_main", 1},
                                                         {"__Z6level1i", 3},
                                                         {"__Z6level2i", 3},
                                                         {"__Z6level3i", 3},
                                                         {"__Z6level4i", 3},
                                                         {"__Z5riskyi", 3},
                                                         {"__ZN5GuardD2Ev", 3},
                                                         {"__Z11nestedThrowi", 3},
                                                         {"__Z11safeElementRKSt6vectorIiSaIiEEj", 2},
                                                         {"__ZNKSt6vectorIiSaIiEE2atEj", 2},
                                                         {"__Z5relayRN6ledger7AccountEi", 2},
                                                         {"__ZN6ledger7Account7depositEi", 2},
                                                         {"__Z6workerPv@4", 1},
                                                         {"__Z9endThreadi", 4},
                                                         {"__Z9walkStacki", 4}};
    for (const auto& [name, calls] : expected) {
        const uint32_t entry = tgref::symbolAddress(sample("tgcxxsample.exe"), run.result.programBase, name);
        ASSERT_NE(entry, 0u) << name;
        EXPECT_EQ(callsAt[entry + 5], calls) << name;
    }
}

// The error report of the hooks' test variant (the shipped hooks have no
// such entry point).
TEST(HooksRun, HookErrorReachesTheDebugger) {
    tgref::RunOptions options;
    options.image = sample("tgsample_testentries.exe");
    Traced run = trace("hookerror", settings(), 0, options);
    EXPECT_EQ(run.result.exitCode, 0u);
    ASSERT_EQ(run.result.hookErrors.size(), 1u);
    EXPECT_EQ(run.result.hookErrors[0], (std::pair<uint32_t, uint32_t>{kMessageHooksCannotOpenBuffer, 5}));
    EXPECT_EQ(run.result.strayBreakpoints, 0u);
}

}  // namespace
