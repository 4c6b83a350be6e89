// Failures inside loadProgram and runProgram: the message, the clean-up,
// and nothing escaping to the host; a process of an earlier trace whose
// exit event is still queued.
#include <cstdio>

#include "kxbinstrm.hpp"
#include "monitor_fixture.hpp"

using namespace monitortest;

namespace {

class MonitorFailure : public MonitorFixture {};

TEST_F(MonitorFailure, ASimulatedErrorIsReportedWithItsTextAndEndsTheProcess) {
    tgDebug::ScopedSwitch simulate(tgDebug::kSimulateTraceError, true);
    loadingScript();
    ASSERT_TRUE(monitor->loadProgram(program, ""));
    monitor->runProgram(options, "", "");
    ASSERT_EQ(kinds("error").size(), 1u);
    EXPECT_TRUE(notified("error", "Simulated internel error during tracing."));
    EXPECT_TRUE(notified("error", "tgmonitor.cpp"));
    EXPECT_EQ(kinds("endTrace").size(), 0u);
    EXPECT_FALSE(monitor->programIsRunning());
    EXPECT_NE(std::find(debuggee.calls.begin(), debuggee.calls.end(), "terminate 0"), debuggee.calls.end());
}

TEST_F(MonitorFailure, FileFailuresAreReportedByOperation) {
    loadingScript();
    ASSERT_TRUE(monitor->loadProgram(program, ""));
    const std::string name = dir.file("no-such-folder/x.trc");
    monitor->runProgram(options, name, "");
    ASSERT_EQ(kinds("error").size(), 1u);
    EXPECT_TRUE(notified("error", "could not be opened"));
    EXPECT_TRUE(notified("error", name));
}

TEST_F(MonitorFailure, AFailedWaitEndsTheTraceAndTheProcess) {
    loadingScript();  // and nothing after the loader's breakpoint
    ASSERT_TRUE(monitor->loadProgram(program, ""));
    monitor->runProgram(options, "", "");
    EXPECT_EQ(kinds("error").size(), 1u);
    EXPECT_FALSE(monitor->programIsRunning());
    EXPECT_EQ(kinds("endTrace").size(), 0u);
}

TEST_F(MonitorFailure, AnExceptionDuringLoadingReturnsFalse) {
    FakeDebuggee::Script& s = debuggee.nextProcess();
    s.processCreate(kBase, debuggee.fileHandle(program));
    debuggee.failCall("wait", 6, 2);
    EXPECT_FALSE(monitor->loadProgram(program, ""));
    EXPECT_TRUE(notified("error", "Loading the program failed"));
    EXPECT_FALSE(monitor->programIsLoading());
    EXPECT_FALSE(monitor->programIsRunning());
}

// A file failure raised while the run goes on (the fake debuggee raises it
// where the trace file's writer would): the message names the operation and
// the file; the process is ended and no trace is reported finished.
TEST_F(MonitorFailure, FileFailuresDuringTheRunAreReportedByOperation) {
    const struct {
        kxFileStreamException::TFileOperation operation;
        const char* text;
    } cases[] = {
        {kxFileStreamException::kWrite, "could not be written"},
        {kxFileStreamException::kClose, "could not be closed"},
        {kxFileStreamException::kRead, "could not be accessed"},
        {kxFileStreamException::kOther, "could not be accessed"},
    };
    uint32_t processId = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        host.notifications.clear();
        ++processId;  // an ended process's exit event may still be queued
        FakeDebuggee::Script& s = loadingScript(processId, processId + 100);
        const auto operation = c.operation;
        s.breakpoint(0x401300, true).then([operation](FakeDebuggee&) {
            throw kxFileStreamException(operation, 28, 0);
        });
        ASSERT_TRUE(monitor->loadProgram(program, ""));
        const std::string name = dir.file("failing.trc");
        monitor->runProgram(options, name, "");
        ASSERT_EQ(kinds("error").size(), 1u);
        EXPECT_TRUE(notified("error", c.text)) << kinds("error")[0];
        EXPECT_TRUE(notified("error", name));
        EXPECT_EQ(kinds("endTrace").size(), 0u);
        EXPECT_FALSE(monitor->programIsRunning());
        EXPECT_NE(std::find(debuggee.calls.begin(), debuggee.calls.end(), "terminate 0"), debuggee.calls.end());
        debuggee.calls.clear();
        // The unfinished file was closed: it can be removed, and the next
        // run of the same monitor opens its own.
        EXPECT_EQ(std::remove(name.c_str()), 0);
    }
    host.notifications.clear();
    FakeDebuggee::Script& s = loadingScript(++processId, 300);
    s.processExit(0).expect(kContinue);
    ASSERT_TRUE(monitor->loadProgram(program, ""));
    monitor->runProgram(options, dir.file("after.trc"), "");
    EXPECT_EQ(kinds("error").size(), 0u);
    EXPECT_EQ(kinds("endTrace").size(), 1u);
}

// Anything that is not a class-library exception: 24292, the process ended.
TEST_F(MonitorFailure, AnUnexpectedExceptionDuringTheRunIsReported) {
    FakeDebuggee::Script& s = loadingScript();
    s.breakpoint(0x401300, true).then([](FakeDebuggee&) { throw 42; });
    ASSERT_TRUE(monitor->loadProgram(program, ""));
    monitor->runProgram(options, "", "");
    ASSERT_EQ(kinds("error").size(), 1u);
    EXPECT_TRUE(notified("error", "Tracing the program failed with an unexpected exception.")) << kinds("error")[0];
    EXPECT_EQ(kinds("endTrace").size(), 0u);
    EXPECT_FALSE(monitor->programIsRunning());
    EXPECT_NE(std::find(debuggee.calls.begin(), debuggee.calls.end(), "terminate 0"), debuggee.calls.end());
}

// Command 2 is refused: the run ends with 24272 and the process is ended.
TEST_F(MonitorFailure, AHookErrorCommandEndsTheRun) {
    FakeDebuggee::Script& s = loadingScript();
    s.breakpoint(0x401300, true).then([](FakeDebuggee& d) { d.block().postCommand(TGBUF_COMMAND_HOOK_ERROR); });
    ASSERT_TRUE(monitor->loadProgram(program, ""));
    monitor->runProgram(options, "", "");
    ASSERT_EQ(kinds("error").size(), 1u);
    EXPECT_TRUE(notified("error", "Tracing the program failed"));
    EXPECT_TRUE(notified("error", "monitorCommandId"));
    EXPECT_NE(std::find(debuggee.calls.begin(), debuggee.calls.end(), "terminate 0"), debuggee.calls.end());
    EXPECT_EQ(kinds("endTrace").size(), 0u);
}

// A flush that fails is not run again by the clean-up: its records are not
// written twice and its failure is reported once.
TEST_F(MonitorFailure, AFailedFlushIsNotRepeatedByTheCleanUp) {
    Hooks hooks(debuggee);
    FakeDebuggee::Script& s = loadingScript();
    s.breakpoint(0x401300, true).then([&](FakeDebuggee& d) {
        hooks.call(0x401000, 0x12FF00);
        // A record the flush cannot translate (an id no event has), then the
        // hooks ask for a flush.
        d.block().appendRecord(99, {0});
        d.block().postCommand(TGBUF_COMMAND_FLUSH);
    });
    ASSERT_TRUE(monitor->loadProgram(program, ""));
    monitor->runProgram(options, "", "");
    ASSERT_EQ(kinds("error").size(), 1u);
    EXPECT_TRUE(notified("error", "Tracing the program failed")) << kinds("error")[0];
    EXPECT_EQ(kinds("beginFlush").size(), 1u);
    EXPECT_EQ(kinds("endTrace").size(), 0u);
    EXPECT_EQ(log.written.find("clean-up step 'flush' failed"), std::string::npos) << log.written;
}

// A host handler that throws from every notification: nothing escapes.
class ThrowingHandler : public tgTraceMonitorEventHandler {
public:
    bool handleWarningCondition(const tgWarningConditionEvent&) const override { throw 7; }
    bool handleErrorCondition(const tgErrorConditionEvent&) const override { throw 8; }
    bool handleEndTrace(const tgEndTraceEvent&) const override { throw 9; }
};

TEST_F(MonitorFailure, AThrowingHostHandlerDoesNotEscape) {
    ThrowingHandler throwing;
    monitor.reset();
    tgTraceMonitor m(throwing);
    loadingScript();
    // The warning (no hooks) throws: loading fails and cleans up.
    EXPECT_FALSE(m.loadProgram(program, ""));
    EXPECT_FALSE(m.programIsRunning());
    m.runProgram(options, "", "");
}

// A process that hangs is terminated; its exit event is still queued when
// the next trace starts, and must not end that trace.
TEST_F(MonitorFailure, AStaleExitEventOfATerminatedProcessIsOnlyContinued) {
    loadingScript(100, 200);
    ASSERT_TRUE(monitor->loadProgram(program, ""));
    monitor->terminateProgram();
    EXPECT_NE(std::find(debuggee.calls.begin(), debuggee.calls.end(), "terminate 0"), debuggee.calls.end());

    FakeDebuggee::Script& s = loadingScript(101, 300);
    s.processExit(0).expect(kContinue);
    ASSERT_TRUE(monitor->loadProgram(program, ""));
    EXPECT_TRUE(monitor->programIsRunning());
    EXPECT_EQ(monitor->processId(), 101u);
    monitor->runProgram(options, "", "");
    EXPECT_EQ(kinds("endTrace").size(), 1u);
    EXPECT_TRUE(debuggee.scriptDone());
    // The stale exit was continued with its own ids.
    EXPECT_NE(std::find(debuggee.calls.begin(), debuggee.calls.end(), "continue 100 200 0x00010002"),
              debuggee.calls.end());
    // terminateProgram on an ended process does not terminate it again.
    const size_t before = debuggee.calls.size();
    monitor->terminateProgram();
    for (size_t i = before; i < debuggee.calls.size(); ++i)
        EXPECT_EQ(debuggee.calls[i].find("terminate"), std::string::npos);
}

}  // namespace
