// The monitor over the scripted fake debuggee: the shared block on the
// heap, the debuggee's clock as the performance counter, the log captured,
// and the hook routines' core writing records as the traced process would.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "kxtrcfil.hpp"
#include "testsupport/fake_debuggee.hpp"
#include "testsupport/foundation_doubles.hpp"
#include "testsupport/platform_doubles.hpp"
#include "testsupport/recording_handler.hpp"
#include "testsupport/shared_memory_double.hpp"
#include "tgdebug.hpp"
#include "testsupport/hooked_process.hpp"
#include "tghookcore.h"
#include "tgmonitor.hpp"
#include "tgoptions.hpp"

namespace monitortest {

using testsupport::FakeDebuggee;

constexpr uint32_t kContinue = FakeDebuggee::kContinue;
constexpr uint32_t kNotHandled = FakeDebuggee::kNotHandled;
constexpr uint64_t kBase = 0x400000;

// The hooks of the traced process, writing into the monitor's block, with
// the per-thread mark that the hooks of every module share (a thread's
// marks end with it: threadEnds).
class Hooks : public testsupport::HookedProcess {
public:
    explicit Hooks(FakeDebuggee& debuggee)
        : testsupport::HookedProcess([&debuggee] { return debuggee.block().bytes(); },
                                     [&debuggee] { return uint64_t(debuggee.clock.ticks += 10); }) {
        threadId = 200;
        environment.newThreadMark = [](void*) -> uint32_t { return 1; };
        environment.markThread = [](void* c, uint32_t) -> int {
            Hooks& hooks = static_cast<Hooks&>(*static_cast<testsupport::HookedProcess*>(c));
            return hooks.marked.insert(hooks.threadId).second ? 0 : 1;
        };
    }

    // The thread ends: the hooks' thread end runs on it.
    void threadEnds(uint32_t theThreadId) {
        threadId = theThreadId;
        tgHookThreadEnd(&state);
        marked.erase(theThreadId);
    }

    std::set<uint32_t> marked;
};

class MonitorFixture : public ::testing::Test {
protected:
    MonitorFixture()
        : dir("monitor-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())),
          program(dir.file("prog.exe")) {}

    void SetUp() override { monitor = std::make_unique<tgTraceMonitor>(host); }
    void TearDown() override {
        monitor.reset();
        EXPECT_EQ(debuggee.failures, std::vector<std::string>{});
    }

    // The start of a process: creation and the loader's breakpoint.
    FakeDebuggee::Script& loadingScript(uint32_t pid = 100, uint32_t tid = 200) {
        FakeDebuggee::Script& s = debuggee.nextProcess(pid, tid);
        s.processCreate(kBase, debuggee.fileHandle(program)).expect(kContinue);
        s.moduleLoad(0x7C900000, debuggee.fileHandle(dir.file("ntdll.dll"))).expect(kContinue);
        s.breakpoint(0x7C901230).expect(kContinue).named("loader");
        return s;
    }

    std::vector<std::string> kinds(const std::string& kind) const {
        std::vector<std::string> texts;
        for (const auto& n : host.notifications)
            if (n.kind == kind) texts.push_back(n.text);
        return texts;
    }
    bool notified(const std::string& kind, const std::string& part) const {
        for (const auto& n : host.notifications)
            if (n.kind == kind && n.text.find(part) != std::string::npos) return true;
        return false;
    }

    testsupport::TempDir dir;
    std::string program;
    testsupport::HeapSharedMemory sharedMemory;
    testsupport::ScopedNamedSharedMemory scopedSharedMemory{sharedMemory};
    FakeDebuggee debuggee;
    testsupport::ScopedDebugPort scopedPort{debuggee};
    testsupport::ScopedClock scopedClock{debuggee.clock};
    testsupport::RecordingTrace log;
    testsupport::ScopedTrace scopedLog{log};
    testsupport::RecordingHandler host;
    tgTraceOptions options;
    std::unique_ptr<tgTraceMonitor> monitor;
};

}  // namespace monitortest
