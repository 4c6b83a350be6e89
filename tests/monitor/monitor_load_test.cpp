// Loading a program: the states and result of loadProgram, the command
// line, every event code, the exception branches and the brackets.
#include "monitor_fixture.hpp"

using namespace monitortest;

namespace {

class MonitorLoad : public MonitorFixture {};

TEST_F(MonitorLoad, AProgramThatCannotStartReports24212AndWritesNothing) {
    debuggee.failCall("create", 2);
    EXPECT_FALSE(monitor->loadProgram(program, ""));
    EXPECT_FALSE(monitor->programIsLoading());
    EXPECT_FALSE(monitor->programIsRunning());
    EXPECT_TRUE(notified("error", "could not be started"));
    EXPECT_TRUE(notified("error", program));
    // runProgram without a loaded program reports and writes no file.
    monitor->runProgram(options, "", "");
    EXPECT_EQ(kinds("error").size(), 2u);
    EXPECT_FALSE(std::ifstream(dir.file("prog.trc")).good());
}

TEST_F(MonitorLoad, LoadingEndsAtTheLoadersBreakpointAndTheProcessStaysStopped) {
    loadingScript();
    ASSERT_TRUE(monitor->loadProgram(program, ""));
    EXPECT_FALSE(monitor->programIsLoading());
    EXPECT_TRUE(monitor->programIsRunning());
    // No hooks in the program: a warning, and loading goes on.
    EXPECT_TRUE(notified("warning", program));
    EXPECT_EQ(debuggee.continueStatuses(), (std::vector<uint32_t>{kContinue, kContinue}));
    // The thread handle was closed at once; the process handle stays.
    EXPECT_EQ(debuggee.openHandles().count(monitor->processToken()), 1u);
    // The image handles stay with their loaded modules.
    EXPECT_EQ(debuggee.openHandles().size(), 3u);
    EXPECT_EQ(debuggee.lastApplicationName, program);
}

TEST_F(MonitorLoad, CommandLinesQuoteTheProgramAndEachArgument) {
    struct Case {
        std::vector<const char*> arguments;
        std::string expected;
    } cases[] = {
        {{}, ""},
        {{"a b", "c"}, " \"a b\" \"c\""},
        {{"say \"hi\""}, " \"say \\\"hi\\\"\""},
        {{"dir\\", "x"}, " \"dir\\\\\" \"x\""},
    };
    for (const Case& c : cases) {
        debuggee.nextProcess().processExit(0);
        ASSERT_TRUE(monitor->loadProgram(program, uint32_t(c.arguments.size()), c.arguments.data()));
        EXPECT_EQ(debuggee.lastCommandLine, "\"" + program + "\"" + c.expected);
    }
}

TEST_F(MonitorLoad, AProcessThatExitsWhileLoadingGivesACompleteEmptyTrace) {
    FakeDebuggee::Script& s = debuggee.nextProcess();
    s.processCreate(kBase, debuggee.fileHandle(program));
    s.processExit(3);
    ASSERT_TRUE(monitor->loadProgram(program, ""));
    EXPECT_FALSE(monitor->programIsRunning());
    monitor->runProgram(options, "", "comment");
    EXPECT_EQ(kinds("error"), std::vector<std::string>{});
    EXPECT_EQ(kinds("endTrace").size(), 1u);
    kxTraceFile trace(dir.file("prog.trc"));
    EXPECT_EQ(trace.getNumberOfEvents(), 0u);
}

// Each event code: what the monitor answers with and what it reports.
TEST_F(MonitorLoad, EveryEventCodeIsHandledAndContinued) {
    FakeDebuggee::Script& s = loadingScript();
    s.threadCreate(201).expect(kContinue);
    s.moduleLoad(0x10000000, debuggee.fileHandle(dir.file("a.dll"))).expect(kContinue);
    s.moduleUnload(0x10000000).expect(kContinue);
    s.outputDebugString().expect(kContinue);
    s.systemError(5).expect(kContinue);
    s.threadExit(201).expect(kContinue);
    // First chance: passed to the program without a word.
    s.exception(0xC0000005, 0x401234, true, {1, 0x1234}).expect(kNotHandled);
    // A breakpoint after loading belongs to the program.
    s.breakpoint(0x401300, true).expect(kNotHandled);
    // Last chance: reported.
    s.breakpoint(0x401300, false).expect(kNotHandled);
    s.exception(0xC0000005, 0x401234, false, {1, 0x1234}).expect(kNotHandled);
    s.exception(0xC000001D, 0x401234, false).expect(kNotHandled);
    s.processExit(0).expect(kContinue);
    ASSERT_TRUE(monitor->loadProgram(program, ""));
    monitor->runProgram(options, "", "");
    EXPECT_TRUE(debuggee.scriptDone());
    const auto warnings = kinds("warning");
    ASSERT_EQ(warnings.size(), 4u);  // no hooks, then three last chances
    EXPECT_NE(warnings[1].find("EXCEPTION_BREAKPOINT"), std::string::npos);
    EXPECT_NE(warnings[2].find("EXCEPTION_ACCESS_VIOLATION"), std::string::npos);
    EXPECT_NE(warnings[3].find("EXCEPTION_ILLEGAL_INSTRUCTION"), std::string::npos);
    // The system debugging error and the access violation's dump in the log.
    EXPECT_NE(log.written.find("System error code: 5"), std::string::npos) << log.written;
    EXPECT_NE(log.written.find("wrote to an address"), std::string::npos);
    EXPECT_NE(log.written.find("0x00001234"), std::string::npos);
    EXPECT_EQ(kinds("endTrace").size(), 1u);
    // Every handle is closed at the end (the process handle with the monitor).
    monitor.reset();
    EXPECT_TRUE(debuggee.openHandles().empty());
}

TEST_F(MonitorLoad, ACommandAtABreakpointIsCarriedOutAndContinued) {
    FakeDebuggee::Script& s = loadingScript();
    s.breakpoint(0x401300, true)
        .then([](FakeDebuggee& d) { d.block().postCommand(TGBUF_COMMAND_FLUSH); })
        .expect(kContinue);
    s.processExit(0)
        .then([](FakeDebuggee& d) {
            // The slot was cleared after the command.
            EXPECT_EQ(d.block().word(TGBUF_MONITOR_COMMAND), 0u);
        })
        .expect(kContinue);
    ASSERT_TRUE(monitor->loadProgram(program, ""));
    monitor->runProgram(options, "", "");
    EXPECT_EQ(kinds("endTrace").size(), 1u);
}

// The script follows the status the monitor answers with: a breakpoint of
// the program that it passes on skips the steps up to the label.
TEST_F(MonitorLoad, TheScriptBranchesOnTheContinueStatus) {
    FakeDebuggee::Script& s = loadingScript();
    s.breakpoint(0x401300, true).onStatus(kNotHandled, "program").onStatus(kContinue, "monitor");
    s.breakpoint(0x401300, false).named("monitor");  // would warn
    s.processExit(1).named("program").expect(kContinue);
    ASSERT_TRUE(monitor->loadProgram(program, ""));
    monitor->runProgram(options, "", "");
    EXPECT_TRUE(debuggee.scriptDone());
    EXPECT_EQ(kinds("warning").size(), 1u);             // only: no hooks
    EXPECT_EQ(debuggee.continueStatuses().size(), 5u);  // the skipped step never came
}

// The monitor brackets a stop with a monitor call and return only once a
// timed event was logged, and only for stops that log a call.
TEST_F(MonitorLoad, BracketsOnlyAfterTimedEventsAndOnlyForStopsThatLogACall) {
    Hooks hooks(debuggee);
    std::vector<uint32_t> idsAtThreadCreate, idsAtExit;
    auto ids = [](FakeDebuggee& d) {
        std::vector<uint32_t> seen;
        auto block = d.block();
        const uint32_t first = block.word(TGBUF_TRACE_EVENT_FIRST), next = block.word(TGBUF_TRACE_EVENT_NEXT);
        const uint32_t base = block.word(TGBUF_MONITOR_TRACE_BUFFER);
        for (uint32_t at = first; at < next;) {
            const uint32_t id = block.word(at - base);
            seen.push_back(id);
            at += id == TGBUF_EVENT_FUNCTION_CALL ? 16 : id == TGBUF_EVENT_THREAD_CREATE ? 24 : 12;
            if (id > TGBUF_HIGHEST_EVENT_ID) break;
        }
        return seen;
    };
    FakeDebuggee::Script& s = loadingScript();
    // Before any timed record: no bracket.
    s.threadCreate(201).expect(kContinue);
    s.threadExit(201)
        .then([&](FakeDebuggee& d) {
            idsAtThreadCreate = ids(d);
            hooks.call(0x401000, 0x12FF00);
        })
        .expect(kContinue);
    // A first-chance breakpoint passed on logs a call too.
    s.breakpoint(0x401300, true).expect(kNotHandled);
    s.processExit(0).then([&](FakeDebuggee& d) { idsAtExit = ids(d); });
    ASSERT_TRUE(monitor->loadProgram(program, ""));
    monitor->runProgram(options, "", "");
    EXPECT_EQ(idsAtThreadCreate, std::vector<uint32_t>{});
    // thread create (hooks), call, then monitor call/return for the thread
    // exit and for the breakpoint.
    EXPECT_EQ(idsAtExit, (std::vector<uint32_t>{TGBUF_EVENT_THREAD_CREATE, TGBUF_EVENT_FUNCTION_CALL,
                                                TGBUF_EVENT_MONITOR_CALL, TGBUF_EVENT_MONITOR_RETURN,
                                                TGBUF_EVENT_MONITOR_CALL, TGBUF_EVENT_MONITOR_RETURN}));
}

// Records that the hooks logged while the program loaded stay for the run;
// a run without timestamps after the timed load reads them with its own
// number of timestamps (the monitor's bracket of the loader's breakpoint
// goes with them), and the trace holds their call, which returns at the end.
TEST_F(MonitorLoad, RecordsOfTheLoadStayForARunWithoutTimestamps) {
    Hooks hooks(debuggee);
    FakeDebuggee::Script& s = debuggee.nextProcess(100, 200);
    s.processCreate(kBase, debuggee.fileHandle(program)).expect(kContinue);
    s.moduleLoad(0x7C900000, debuggee.fileHandle(dir.file("ntdll.dll")))
        .then([&](FakeDebuggee& d) {
            // The loading block names no process yet.
            d.block().setWord(TGBUF_FLAGS, d.block().word(TGBUF_FLAGS) | TGBUF_FLAG_DONT_CHECK_PID);
            hooks.call(0x401000, 0x12FF00);
        })
        .expect(kContinue);
    s.breakpoint(0x7C901230).expect(kContinue);
    s.processExit(0).expect(kContinue);
    ASSERT_TRUE(monitor->loadProgram(program, ""));
    options.setTimestampEvents(0);
    monitor->runProgram(options, "", "");
    EXPECT_TRUE(debuggee.scriptDone());
    EXPECT_EQ(kinds("error"), std::vector<std::string>{});
    ASSERT_EQ(kinds("endTrace").size(), 1u);
    kxTraceFile trace(dir.file("prog.trc"));
    EXPECT_EQ(trace.getNumberOfEvents(), 2u);  // the call, and its return at the end
}

}  // namespace
