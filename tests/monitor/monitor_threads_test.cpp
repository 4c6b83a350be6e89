// The warning that the thread limit left threads of the program untraced:
// from the threads that the debug events reported, the numbers that the
// hooks handed out with their threads' ids, and the hooks' own count of the
// threads they refused, where they keep one (exact where they say so).
#include <algorithm>
#include <functional>
#include <memory>

#include "kxmessage.hpp"
#include "monitor_fixture.hpp"

using namespace monitortest;

namespace {

class MonitorThreads : public MonitorFixture {
protected:
    // The threads run hooked code (a call and its return) before the step.
    FakeDebuggee::Action runs(std::initializer_list<uint32_t> threads) {
        return [this, ids = std::vector<uint32_t>(threads)](FakeDebuggee&) {
            for (const uint32_t id : ids) {
                hooks->threadId = id;
                hooks->call(0x401000, 0x12FF00);
                hooks->ret(0x12FF00);
            }
        };
    }

    // The warnings about threads of one trace.
    std::vector<std::string> threadWarnings() const {
        std::vector<std::string> texts;
        for (const std::string& text : kinds("warning"))
            if (text.find("maxThreadNumber") != std::string::npos) texts.push_back(text);
        return texts;
    }

    // The thread ends, with the hooks' end of it.
    FakeDebuggee::Action ends(uint32_t thread) {
        return [this, thread](FakeDebuggee&) { hooks->threadEnds(thread); };
    }

    std::unique_ptr<Hooks> hooks;
};

std::vector<std::string> none() { return {}; }
std::vector<std::string> warning(const kxMessage& message) { return {message.asString()}; }

// What the hooks say of the threads they refuse a number: they count each
// one exactly (the hook routines), they count but not exactly (their
// per-thread mark was not kept), or they stop at the last number and say
// nothing (other hooks).
enum class Counting { kExact, kInexact, kNone };

// The main thread (200) has run hooked code and thread 201 has started when
// each case's steps begin; its last step is the process's exit.  A thread
// of the system (as the loader's workers on Windows) runs no hooked code:
// the debugger cannot tell it from a refused one, the hooks' exact count can.
TEST_F(MonitorThreads, TheWarningCountsTheThreadsThatTheDebuggerSawWithoutANumber) {
    using Script = FakeDebuggee::Script;
    struct Case {
        const char* what;
        uint32_t limit;
        Counting counting;
        std::function<void(Script&)> steps;
        std::vector<std::string> expected;
    };
    // 201 takes the last number; 202 and 203 run hooked code after it.
    const auto twoRefused = [&](Script& s) {
        s.threadCreate(202).then(runs({201})).expect(kContinue);
        s.threadCreate(203).expect(kContinue);
        s.processExit(0).then(runs({202, 203}));
    };
    // 201 takes the last number, 202 runs hooked code, 203 none.
    const auto oneRefusedOneIdle = [&](Script& s) {
        s.threadCreate(202).then(runs({201})).expect(kContinue);
        s.threadCreate(203).expect(kContinue);
        s.processExit(0).then(runs({202}));
    };
    // 201 takes the last number; 202 runs no hooked code.
    const auto limitFilled = [&](Script& s) {
        s.threadCreate(202).then(runs({201})).expect(kContinue);
        s.processExit(0);
    };
    const Case cases[] = {
        {"numbers left: a thread without one ran no hooked code", 3, Counting::kExact,
         [&](Script& s) {
             s.threadCreate(202).expect(kContinue);
             s.processExit(0).then(runs({201}));
         },
         none()},
        // 202 ended before the last number was taken; 201's id, given again,
        // is traced under 201's number.
        {"every thread numbered, or ended before the last number", 2, Counting::kExact,
         [&](Script& s) {
             s.threadCreate(202).expect(kContinue);
             s.threadExit(202).expect(kContinue);
             s.threadExit(201).then(runs({201})).expect(kContinue);
             s.threadCreate(201).expect(kContinue);
             s.processExit(0).then(runs({201}));
         },
         none()},
        {"the limit filled, a thread of the system besides", 2, Counting::kExact, limitFilled, none()},
        {"the limit filled, hooks that stop at the last number", 2, Counting::kNone, limitFilled,
         warning(kxMessage(kMessageThreadMayBeUntraced, "2"))},
        {"two refused", 2, Counting::kExact, twoRefused, warning(kxMessage(kMessageThreadsNotTraced, "2", "2"))},
        {"two refused, hooks that stop at the last number", 2, Counting::kNone, twoRefused,
         warning(kxMessage(kMessageThreadsMayBeUntraced, "2", "2"))},
        {"one refused, one of the system", 2, Counting::kExact, oneRefusedOneIdle,
         warning(kxMessage(kMessageThreadNotTraced, "2"))},
        {"one refused, one of the system, a count not exact", 2, Counting::kInexact, oneRefusedOneIdle,
         warning(kxMessage(kMessageSomeThreadsNotTraced, "1", "2", "2"))},
        {"one refused, one of the system, hooks that stop at the last number", 2, Counting::kNone, oneRefusedOneIdle,
         warning(kxMessage(kMessageThreadsMayBeUntraced, "2", "2"))},
        // The refused 202 ended (the hooks saw its end): a later thread with
        // its id is another refused thread.
        {"an id given again to a refused thread", 2, Counting::kExact,
         [&](Script& s) {
             s.threadCreate(202).then(runs({201})).expect(kContinue);
             s.threadExit(202).then(runs({202})).then(ends(202)).expect(kContinue);
             s.threadCreate(202).expect(kContinue);
             s.processExit(0).then(runs({202}));
         },
         warning(kxMessage(kMessageThreadsNotTraced, "2", "2"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host.notifications.clear();
        hooks = std::make_unique<Hooks>(debuggee);
        Script& s = loadingScript();
        s.threadCreate(201).then(runs({200})).expect(kContinue);
        c.steps(s);
        s.steps.back().then([&c](FakeDebuggee& d) {
            if (c.counting == Counting::kNone) {
                d.block().setWord(TGBUF_NEXT_THREAD_NUMBER,
                                  std::min(d.block().word(TGBUF_NEXT_THREAD_NUMBER), c.limit));
                d.block().setWord(TGBUF_HOOK_FEATURES, 0);
            } else if (c.counting == Counting::kInexact) {
                d.block().setWord(TGBUF_HOOK_FEATURES,
                                  d.block().word(TGBUF_HOOK_FEATURES) | TGBUF_HOOKS_REFUSED_COUNT_INEXACT);
            }
        });
        options.maxCallDepthTable().setMaxThreadNumber(c.limit);
        ASSERT_TRUE(monitor->loadProgram(program, ""));
        monitor->runProgram(options, "", "");
        EXPECT_TRUE(debuggee.scriptDone());
        EXPECT_EQ(kinds("error"), std::vector<std::string>{});
        EXPECT_EQ(threadWarnings(), c.expected);
        EXPECT_EQ(kinds("endTrace").size(), 1u);
    }
}

}  // namespace
