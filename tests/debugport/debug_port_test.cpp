// The debug port: quoting of arguments everywhere, the stub natively, and
// the Windows debugging interface on a small 32-bit child.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <string>
#include <vector>

#include "platform/debug_port.hpp"

namespace {

// Each case is a raw argument and its expected quoted form. Backslashes are doubled only before a
// quote or at the end, as in "dir\" becoming "dir\\" so the closing quote is not escaped. An
// embedded quote gets a backslash, "a\b" is left alone, and an empty argument becomes a pair of
// quotes.
TEST(QuotedArgument, FollowsTheWindowsSplittingRules) {
    struct Case {
        std::string argument, quoted;
    } cases[] = {
        {"a b", "\"a b\""},         {"", "\"\""},         {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"dir\\", "\"dir\\\\\""},   {"a\\b", "\"a\\b\""}, {"a\\\"b", "\"a\\\\\\\"b\""},
        {"x\\\\", "\"x\\\\\\\\\""},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::quotedArgument(c.argument), c.quoted) << c.argument;
}

#ifndef _WIN32
// Off Windows the port cannot debug: createProcess fails with ENOSYS and waitForEvent returns
// false.
TEST(DebugPortStub, TracingARealProgramFailsClearly) {
    platform::DebuggeeProcess process;
    uint32_t error = 0;
    EXPECT_FALSE(platform::debugPort().createProcess("prog.exe", "\"prog.exe\"", platform::DebuggeeConsole::kNew,
                                                     process, error));
    EXPECT_EQ(error, uint32_t(ENOSYS));
    platform::DebugEvent event;
    EXPECT_FALSE(platform::debugPort().waitForEvent(event, 0, error));
}
#endif

}  // namespace

#ifdef _WIN32
#include <windows.h>

namespace {

// Wait per event. On timeout next returns false, which ends the untilCode and
// untilLoaderBreakpoint loops.
constexpr uint32_t kWaitMs = 120000;
// Status used to continue an event. Exceptions other than breakpoints get kNotHandled, so the
// child's own handling sees them.
constexpr uint32_t kContinue = 0x00010002;
constexpr uint32_t kNotHandled = 0x80010001;
constexpr uint32_t kBreakpoint = 0x80000003;

// Folder of the running test binary, with its trailing separator. The helper programs are looked
// up there. Without any separator, npos + 1 wraps to 0 and the result is empty.
std::string binaryFolder() {
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string path = self;
    return path.substr(0, path.find_last_of("\\/") + 1);
}

std::string upper(std::string text) {
    // The cast to unsigned char keeps toupper away from negative char values.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return text;
}

// Case-insensitive suffix test, since the path that the port reports may differ in case from the
// expected name.
bool endsWithName(const std::string& path, const std::string& name) {
    const std::string p = upper(path), n = upper(name);
    return p.size() >= n.size() && p.compare(p.size() - n.size(), n.size(), n) == 0;
}

// One debuggee run to its end: every event with the path of its file.
class DebuggeeRun {
public:
    struct Seen {
        platform::DebugEvent event;
        std::string path;  // the file behind the event's handle, if any
    };

    // Closes the thread handle at once because only the process handle is used afterwards. On
    // failure process stays empty, and the destructor skips it.
    bool start(const std::string& arguments) {
        const std::string program = binaryFolder() + "debugport_child.exe";
        uint32_t error = 0;
        if (!port.createProcess(program, platform::quotedArgument(program) + " " + arguments,
                                platform::DebuggeeConsole::kNew, process, error))
            return false;
        port.closeHandle(process.threadHandle, error);
        return true;
    }
    // Terminates a child that is still active with code 99, then drains events without recording
    // them until the exit event, so the child is continued to its end before the handle is closed.
    ~DebuggeeRun() {
        uint32_t error = 0, code = 0;
        if (process.processHandle) {
            if (port.exitCode(process.processHandle, code, error) && code == platform::DebugPort::kStillActive)
                port.terminate(process.processHandle, 99, error);
            while (!ended && next(false)) {}
            port.closeHandle(process.processHandle, error);
        }
    }

    // Receives one event (and continues the one before); false when none
    // arrives in time.
    bool next(bool keep = true) {
        uint32_t error = 0;
        // The previous event is continued only here, just before waiting again. The debuggee
        // therefore stays stopped while a test inspects last, and each event is continued once.
        if (pending && !port.continueEvent(last.processId, last.threadId, status, error)) return false;
        pending = false;
        if (ended) return false;
        if (!port.waitForEvent(last, kWaitMs, error)) return false;
        pending = true;
        status = kContinue;
        if (last.code == platform::DebugEvent::kException && last.exception.code != kBreakpoint) status = kNotHandled;
        Seen seen{last, ""};
        // Reads the file path and then closes the handle that came with the event. No other code
        // closes it.
        if (last.fileHandle) {
            port.filePath(last.fileHandle, seen.path, error);
            port.closeHandle(last.fileHandle, error);
        }
        // The exit event is continued at once and marks the run ended, so later calls return false
        // without waiting.
        if (last.code == platform::DebugEvent::kProcessExit) {
            ended = true;
            port.continueEvent(last.processId, last.threadId, kContinue, error);
            pending = false;
        }
        if (keep) events.push_back(seen);
        return true;
    }
    // True at the first event with this code. False on timeout, on a failed continue or after the
    // process exit.
    bool untilCode(uint32_t code) {
        while (next())
            if (last.code == code) return true;
        return false;
    }
    // Stops at the first breakpoint exception, the one the system raises during loading.
    bool untilLoaderBreakpoint() {
        while (next())
            if (last.code == platform::DebugEvent::kException && last.exception.code == kBreakpoint) return true;
        return false;
    }

    platform::DebugPort& port = platform::debugPort();
    platform::DebuggeeProcess process;
    platform::DebugEvent last;
    uint32_t status = kContinue;
    bool pending = false, ended = false;
    std::vector<Seen> events;
};

TEST(DebugPortWin32, AMissingProgramFailsWithError2) {
    platform::DebuggeeProcess process;
    uint32_t error = 0;
    const std::string program = binaryFolder() + "no_such_program.exe";
    EXPECT_FALSE(platform::debugPort().createProcess(program, platform::quotedArgument(program),
                                                     platform::DebuggeeConsole::kNew, process, error));
    // 2 is the system error for a file that is not found.
    EXPECT_EQ(error, 2u);
}

TEST(DebugPortWin32, EventsUpToTheLoaderBreakpointAndTheImageInMemory) {
    DebuggeeRun run;
    ASSERT_TRUE(run.start("exit 5"));
    ASSERT_TRUE(run.untilLoaderBreakpoint());
    // At least the process-create event and the breakpoint.
    ASSERT_GE(run.events.size(), 2u);
    const DebuggeeRun::Seen& first = run.events.front();
    ASSERT_EQ(first.event.code, uint32_t(platform::DebugEvent::kProcessCreate));
    EXPECT_EQ(first.event.processId, run.process.processId);
    EXPECT_EQ(first.event.threadId, run.process.threadId);
    EXPECT_TRUE(endsWithName(first.path, "\\debugport_child.exe")) << first.path;
    EXPECT_NE(first.event.baseAddress, 0u);
    // The child is 32-bit and memory->read takes a uint32_t address, so the base must fit in 32
    // bits.
    EXPECT_LE(first.event.baseAddress, 0xFFFFFFFFu);

    // The image's first bytes, through the process memory.
    auto memory = run.port.processMemory(run.process.processHandle);
    char mz[2] = {};
    uint32_t error = 0;
    ASSERT_TRUE(memory->read(uint32_t(first.event.baseAddress), mz, 2, error));
    EXPECT_EQ(std::string(mz, 2), "MZ");
    // Address 0 is not mapped in the child, so the read fails.
    EXPECT_FALSE(memory->read(0, mz, 2, error));

    const DebuggeeRun::Seen& breakpoint = run.events.back();
    EXPECT_EQ(breakpoint.event.firstChance, 1u);
    EXPECT_NE(breakpoint.event.exception.address, 0u);

    uint32_t code = 0;
    ASSERT_TRUE(run.port.exitCode(run.process.processHandle, code, error));
    // The child still runs, stopped at the breakpoint, until untilCode continues it.
    EXPECT_EQ(code, platform::DebugPort::kStillActive);
    ASSERT_TRUE(run.untilCode(platform::DebugEvent::kProcessExit));
    EXPECT_EQ(run.last.exitCode, 5u);
    ASSERT_TRUE(run.port.exitCode(run.process.processHandle, code, error));
    EXPECT_EQ(code, 5u);
}

TEST(DebugPortWin32, ADllLoadAndUnloadNameTheirFile) {
    DebuggeeRun run;
    const std::string dll = binaryFolder() + "debugport_dll.dll";
    ASSERT_TRUE(run.start("dll " + platform::quotedArgument(dll) + " 7"));
    ASSERT_TRUE(run.untilCode(platform::DebugEvent::kProcessExit));
    EXPECT_EQ(run.last.exitCode, 7u);
    uint64_t base = 0;
    bool unloaded = false;
    for (const DebuggeeRun::Seen& seen : run.events) {
        // The DLL's load event is found by file name, and its unload by the same base address,
        // since unload events carry no file.
        if (seen.event.code == platform::DebugEvent::kModuleLoad && endsWithName(seen.path, "\\debugport_dll.dll"))
            base = seen.event.baseAddress;
        if (seen.event.code == platform::DebugEvent::kModuleUnload && base != 0 && seen.event.baseAddress == base)
            unloaded = true;
    }
    EXPECT_NE(base, 0u);
    EXPECT_TRUE(unloaded);
}

TEST(DebugPortWin32, TerminateEndsAWaitingProcess) {
    DebuggeeRun run;
    ASSERT_TRUE(run.start("wait"));
    ASSERT_TRUE(run.untilLoaderBreakpoint());
    uint32_t error = 0;
    // The child sleeps forever in wait mode, so only terminate ends it. Its exit code is the value
    // passed here.
    ASSERT_TRUE(run.port.terminate(run.process.processHandle, 33, error));
    ASSERT_TRUE(run.untilCode(platform::DebugEvent::kProcessExit));
    EXPECT_EQ(run.last.exitCode, 33u);
}

TEST(DebugPortWin32, ArgumentsArriveAsQuoted) {
    char temp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    const std::string out = std::string(temp) + "kx_debugport_args_" + std::to_string(GetCurrentProcessId()) + ".txt";
    const std::vector<std::string> arguments = {"a b", "say \"hi\"", "dir\\", "c"};
    // The child writes each argument on its own line of out, so comparing lines with arguments
    // checks quotedArgument against the child's own splitting.
    std::string line = "args " + platform::quotedArgument(out);
    for (const std::string& a : arguments) line += " " + platform::quotedArgument(a);
    {
        DebuggeeRun run;
        ASSERT_TRUE(run.start(line));
        ASSERT_TRUE(run.untilCode(platform::DebugEvent::kProcessExit));
        EXPECT_EQ(run.last.exitCode, 0u);
    }
    std::ifstream in(out);
    std::vector<std::string> seen;
    for (std::string text; std::getline(in, text);) seen.push_back(text);
    in.close();
    // The file is deleted before the comparison, so a failure leaves nothing behind.
    DeleteFileA(out.c_str());
    EXPECT_EQ(seen, arguments);
}

}  // namespace
#endif
