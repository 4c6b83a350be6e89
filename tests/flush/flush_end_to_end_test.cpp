// End to end: the hook routines' core writes real records into a real
// buffer, the hooks' flush requests and the exit flush go through the
// command handler into the real writer, and the file is read back by the
// model (and converted by qvdump after the test program, from flush-files/).
#include <filesystem>
#include <memory>

#include "flush_fixture.hpp"
#include "kxcursor.hpp"
#include "kxevent.hpp"
#include "kxevtflt.hpp"
#include "kxtrcfil.hpp"
#include "testsupport/hooked_process.hpp"
#include "tghookcore.h"

using namespace flushtest;

namespace {

// The traced process; at the hooks' breakpoint the monitor carries out
// the command.
class HookedProcess : public testsupport::HookedProcess {
public:
    static constexpr uint32_t kProcessId = 4711;

    explicit HookedProcess(FlushFixture& f)
        : testsupport::HookedProcess([&f] { return f.buffer.traceBuffer(); }, [&f] { return ++f.clock; },
                                     [&f] {
                                         if (f.buffer.containsMonitorCommand()) f.commands.dispatchMonitorCommand();
                                     }) {
        processId = kProcessId;
    }
};

}  // namespace

class FlushEndToEnd : public FlushFixture {};

TEST_F(FlushEndToEnd, HookRecordsBecomeATraceFileTheModelReads) {
    std::filesystem::create_directories("flush-files");
    start(true);
    // The file that qvdump converts after the test program.
    writer.finishTraceFileGeneration(0);
    std::remove(path.c_str());
    path = "flush-files/end_to_end.trc";
    keepFile = true;
    writer.initializeForNewTrace();
    writer.startTraceFileGeneration(false, path, "end to end");
    buffer.reallocate(settings, false, HookedProcess::kProcessId);

    HookedProcess process(*this);
    const uint32_t text = 0x7000000;
    lookups.memory.map(text, {'s', 't', 'a', 'r', 't', 0});
    constexpr int kPairs = 3000;  // more than the 64 KiB area holds: the hooks ask for flushes

    ASSERT_TRUE(tgHookCall(&process.state, kFunctionA + 5, 0x1, 0x12FF00, 0));
    tgHookUserEvent(&process.state, text);
    for (int i = 0; i < kPairs; ++i) {
        ASSERT_TRUE(tgHookCall(&process.state, kFunctionB + 5, 0x2, 0x12FEF0, 0));
        ASSERT_EQ(tgHookReturn(&process.state, 0x12FEF0), 0x2u);
    }
    process.threadId = 2;
    ASSERT_TRUE(tgHookCall(&process.state, kFunctionC + 5, 0x3, 0x22FF00, 0));
    ASSERT_EQ(tgHookReturn(&process.state, 0x22FF00), 0x3u);
    process.threadId = 1;
    ASSERT_EQ(tgHookReturn(&process.state, 0x12FF00), 0x1u);
    EXPECT_GT(process.breakpoints, 0);

    // The exit flush and the end of the trace.
    commands.handleFlushCommand();
    writer.finishTraceFileGeneration(static_cast<TTickCount>(clock));
    const uint32_t events = 2 * kPairs + 5;
    ASSERT_FALSE(host.notifications.empty());
    EXPECT_EQ(host.notifications.back().text.substr(0, host.notifications.back().text.find(' ')),
              std::to_string(events));

    kxTraceFile trace(path);
    ASSERT_EQ(trace.getNumberOfEvents(), events);
    std::unique_ptr<kxEventFilter> filter(trace.createBaseEventFilter());
    kxTraceEventCursor cursor(trace, *filter);
    std::vector<std::string> seen;
    std::vector<int32_t> threads;
    for (bool ok = cursor.setToFirst(); ok; ok = cursor.setToNext()) {
        kxTraceEvent* e = cursor.event();
        std::string s;
        switch (e->eventType()) {
            case kxTraceEvent::FunctionCall: s = "C " + static_cast<kxFunctionCallEvent*>(e)->function().name(); break;
            case kxTraceEvent::FunctionReturn:
                s = "R " + static_cast<kxFunctionReturnEvent*>(e)->function().name();
                break;
            case kxTraceEvent::UserEvent: s = "U " + static_cast<kxUserEvent*>(e)->string(); break;
            default: continue;
        }
        seen.push_back(s);
        threads.push_back(static_cast<kxTimedExternalTraceEvent*>(e)->threadNumber());
    }
    ASSERT_EQ(seen.size(), events);
    EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 4),
              (std::vector<std::string>{"C A", "U start", "C B", "R B"}));
    EXPECT_EQ(std::vector<std::string>(seen.end() - 3, seen.end()), (std::vector<std::string>{"C C", "R C", "R A"}));
    EXPECT_EQ(threads.front(), 1);
    EXPECT_EQ(threads[threads.size() - 2], 2);
    EXPECT_EQ(threads.back(), 1);
}
