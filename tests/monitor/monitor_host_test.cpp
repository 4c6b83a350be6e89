// What a host sets and learns beyond the trace: the console of the program
// it starts, how the program ended, and an end it asks for while the
// program ends by itself.
#include "monitor_fixture.hpp"

using namespace monitortest;

namespace {

class MonitorHost : public MonitorFixture {};

TEST_F(MonitorHost, TheProgramGetsANewConsoleUnlessTheHostSharesItsOwn) {
    EXPECT_EQ(monitor->debuggeeConsole(), platform::DebuggeeConsole::kNew);
    debuggee.nextProcess().processExit(0);
    ASSERT_TRUE(monitor->loadProgram(program, ""));
    EXPECT_EQ(debuggee.lastConsole, platform::DebuggeeConsole::kNew);

    monitor->setDebuggeeConsole(platform::DebuggeeConsole::kShared);
    debuggee.nextProcess().processExit(0);
    ASSERT_TRUE(monitor->loadProgram(program, ""));
    EXPECT_EQ(debuggee.lastConsole, platform::DebuggeeConsole::kShared);
}

// The exit code of the exit event, whether the program ended while it
// loaded or while it ran; each trace starts without one.
TEST_F(MonitorHost, TheExitCodeComesFromTheExitEventOfEachTrace) {
    EXPECT_EQ(monitor->programExitCode(), std::nullopt);
    FakeDebuggee::Script& early = debuggee.nextProcess();
    early.processCreate(kBase, debuggee.fileHandle(program));
    early.processExit(3);
    ASSERT_TRUE(monitor->loadProgram(program, ""));
    EXPECT_EQ(monitor->programExitCode(), 3u);
    monitor->runProgram(options, "", "");

    loadingScript(101, 300).processExit(0xC0000094).expect(kContinue);
    ASSERT_TRUE(monitor->loadProgram(program, ""));
    EXPECT_EQ(monitor->programExitCode(), std::nullopt);
    monitor->runProgram(options, "", "");
    EXPECT_EQ(kinds("endTrace").size(), 2u);
    EXPECT_EQ(monitor->programExitCode(), 0xC0000094u);
}

// A time limit or a Ctrl-C asks for the end just as the program ends by
// itself (its own Ctrl-C): the failed terminate is no failure, and the exit
// code is the program's.
TEST_F(MonitorHost, ATerminateThatFindsTheProgramEndedIsNoFailure) {
    loadingScript();
    ASSERT_TRUE(monitor->loadProgram(program, ""));
    debuggee.processEndsBeforeTerminate = 0xC000013A;
    monitor->terminateProgram();
    monitor->runProgram(options, "", "");
    EXPECT_EQ(kinds("error"), std::vector<std::string>{});
    EXPECT_EQ(kinds("endTrace").size(), 1u);
    EXPECT_EQ(monitor->programExitCode(), 0xC000013Au);
    EXPECT_EQ(log.written.find("unexpected result"), std::string::npos) << log.written;
}

}  // namespace
