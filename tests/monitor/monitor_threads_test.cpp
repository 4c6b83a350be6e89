// The warning that the thread limit left threads of the program untraced:
// from the threads that the debug events reported, the numbers that the
// hooks handed out with their threads' ids, and the hooks' own count of the
// threads they refused, where they keep one.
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

    std::unique_ptr<Hooks> hooks;
};

std::vector<std::string> none() { return {}; }
std::vector<std::string> warning(const kxMessage& message) { return {message.asString()}; }

// The main thread (200) has run hooked code and thread 201 has started when
// each case's steps begin; its last step is the process's exit.  Hooks that
// stop at the last number leave no sign of the threads they refused (the
// hook routines count them past it).
TEST_F(MonitorThreads, TheWarningCountsTheThreadsThatTheDebuggerSawWithoutANumber) {
    using Script = FakeDebuggee::Script;
    struct Case {
        const char* what;
        uint32_t limit;
        bool hooksStopAtTheLastNumber;
        std::function<void(Script&)> steps;
        std::vector<std::string> expected;
    };
    // 201 takes the last number; 202 and 203 run hooked code after it.
    const auto twoRefused = [&](Script& s) {
        s.threadCreate(202).then(runs({201})).expect(kContinue);
        s.threadCreate(203).expect(kContinue);
        s.processExit(0).then(runs({202, 203}));
    };
    const auto oneRefused = [&](Script& s) {
        s.threadCreate(202).then(runs({201})).expect(kContinue);
        s.processExit(0).then(runs({202}));
    };
    const Case cases[] = {
        {"numbers left: a thread without one ran no hooked code", 3, false,
         [&](Script& s) {
             s.threadCreate(202).expect(kContinue);
             s.processExit(0).then(runs({201}));
         },
         none()},
        // 202 ended before the last number was taken; 201's id, given again,
        // is traced under 201's number.
        {"every thread numbered, or ended before the last number", 2, false,
         [&](Script& s) {
             s.threadCreate(202).expect(kContinue);
             s.threadExit(202).expect(kContinue);
             s.threadExit(201).then(runs({201})).expect(kContinue);
             s.threadCreate(201).expect(kContinue);
             s.processExit(0).then(runs({201}));
         },
         none()},
        {"refused threads counted by the hooks: exact", 2, false, twoRefused,
         warning(kxMessage(kMessageThreadsNotTraced, "2", "2"))},
        {"hooks that stop at the last number: a bound", 2, true, twoRefused,
         warning(kxMessage(kMessageThreadsMayBeUntraced, "2", "2"))},
        // The hooks count an id once: 202's second thread goes uncounted.
        {"an id given again to a refused thread", 2, false,
         [&](Script& s) {
             s.threadCreate(202).then(runs({201})).expect(kContinue);
             s.threadExit(202).then(runs({202})).expect(kContinue);
             s.threadCreate(202).expect(kContinue);
             s.processExit(0).then(runs({202}));
         },
         warning(kxMessage(kMessageSomeThreadsNotTraced, "1", "2", "2"))},
        {"one thread", 2, false, oneRefused, warning(kxMessage(kMessageThreadNotTraced, "2"))},
        {"one thread, hooks that stop at the last number", 2, true, oneRefused,
         warning(kxMessage(kMessageThreadMayBeUntraced, "2"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host.notifications.clear();
        hooks = std::make_unique<Hooks>(debuggee);
        Script& s = loadingScript();
        s.threadCreate(201).then(runs({200})).expect(kContinue);
        c.steps(s);
        if (c.hooksStopAtTheLastNumber)
            s.steps.back().then([&c](FakeDebuggee& d) {
                d.block().setWord(TGBUF_NEXT_THREAD_NUMBER, std::min(d.block().word(TGBUF_NEXT_THREAD_NUMBER), c.limit));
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
