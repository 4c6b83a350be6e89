// The reference model of kxreport's figures.
#include "reference.hpp"

#include <algorithm>
#include <functional>
#include <random>

namespace reporttest {

using testsupport::TraceDescription;
using S = testsupport::TraceStep;

namespace {

// One call on a thread's stack. `self` takes only the intervals charged to this frame. `children`
// is the sum of its returned callees' totals. `depth` counts the frames at or below it that passed
// the thread and function choices. `chargeTo` is the index of the frame that takes the time while
// this one is on top.
struct RefFrame {
    std::string name;
    bool shown = false;
    size_t chargeTo = SIZE_MAX;
    uint32_t depth = 0;
    uint64_t self = 0, children = 0;
};

// Calls the visitor at each call (thread, stack after the push) and return
// (thread, the ended frame's total, stack before the pop), with the time
// charged by the same rule the summary data follows.
struct Replay {
    // Held by reference, so the description must outlive the replay.
    const TraceDescription& d;
    RefChoices choices;
    std::function<void(int, std::vector<RefFrame>&)> onCall;
    std::function<void(int, uint64_t, std::vector<RefFrame>&)> onReturn;

    // Searches every module's functions and returns the first name with this id, or "?" when no
    // function has it.
    std::string nameOf(uint16_t id) const {
        for (const auto& m : d.modules) {
            for (const auto& f : m.functions) {
                if (f.id == id) return f.name;
            }
        }
        return "?";
    }

    // A step's delta is the interval before that step. It is charged to the frame on top of
    // `previous`, the thread of the event before. Example: call main (delta 5), then call leaf
    // (delta 3). The 5 goes nowhere because `previous` is still 0. The 3 goes to main's self.
    // Switches and other kinds carry no charged delta.
    void run() {
        std::map<int, std::vector<RefFrame>> stacks;
        int current = 1, previous = 0;
        for (const S& step : d.script) {
            if (step.kind == S::kThreadSwitch) current = static_cast<int>(step.thread);
            if (step.kind != S::kCall && step.kind != S::kReturn && step.kind != S::kUserEvent) continue;
            auto& before = stacks[previous];
            // A hidden top frame with no shown frame below it has `chargeTo` SIZE_MAX, and its
            // interval is dropped.
            if (previous != 0 && !before.empty() && before.back().chargeTo != SIZE_MAX) {
                before[before.back().chargeTo].self += step.delta;
            }
            auto& stack = stacks[current];
            if (step.kind == S::kCall) call(current, stack, nameOf(step.id));
            if (step.kind == S::kReturn) ret(current, stack);
            previous = current;
        }
        // Calls still open when the script ends are unwound, so `onReturn` sees each of them.
        // Threads are unwound in ascending order.
        for (auto& [thread, stack] : stacks) {
            while (!stack.empty()) ret(thread, stack);
        }
    }

    void call(int thread, std::vector<RefFrame>& stack, const std::string& name) {
        RefFrame f;
        f.name = name;
        const RefFrame* parent = stack.empty() ? nullptr : &stack.back();
        f.shown = (choices.thread == 0 || choices.thread == thread) &&
                  (choices.functions.empty() || choices.functions.count(name) > 0);
        // Depth is counted before the depth limit hides the frame. Deeper frames therefore keep
        // growing past the limit and stay hidden. With depth 2, main is 1, walk is 2, and leaf is
        // 3, so leaf is hidden and charges walk.
        f.depth = (parent ? parent->depth : 0) + (f.shown ? 1 : 0);
        if (choices.depth != 0 && f.depth > choices.depth) f.shown = false;
        // A shown frame takes its own time. A hidden frame passes its time to its nearest shown
        // frame below, inheriting that frame's `chargeTo`.
        f.chargeTo = f.shown ? stack.size() : parent ? parent->chargeTo : SIZE_MAX;
        stack.push_back(f);
        if (onCall) onCall(thread, stack);
    }

    // Needs a non-empty stack. The total is passed to `onReturn` while the ended frame is still on
    // top, and is then added to its caller's children.
    void ret(int thread, std::vector<RefFrame>& stack) {
        const uint64_t total = stack.back().self + stack.back().children;
        if (onReturn) onReturn(thread, total, stack);
        stack.pop_back();
        if (!stack.empty()) stack.back().children += total;
    }
};

}  // namespace

// `open` counts a row's open calls on each thread. A recursive call's total is added only when the
// outermost call returns. For ping inside ping, the inner return takes open from 2 to 1 and adds
// no total. The outer return takes it from 1 to 0 and adds a total that already holds the inner
// call. Min and max still look at every call.
std::map<std::string, RefFigures> referenceTable(const TraceDescription& d, const RefChoices& c) {
    std::map<std::string, RefFigures> rows;
    std::map<std::pair<int, std::string>, int> open;
    Replay r{d, c, {}, {}};
    // With `byThread`, every shown call on a thread falls into that thread's one row.
    const auto rowOf = [&c](int thread, const RefFrame& f) {
        return c.byThread ? "Thread " + std::to_string(thread) : f.name;
    };
    r.onCall = [&](int thread, std::vector<RefFrame>& stack) {
        if (!stack.back().shown) return;
        ++rows[rowOf(thread, stack.back())].calls;
        ++open[{thread, rowOf(thread, stack.back())}];
    };
    r.onReturn = [&](int thread, uint64_t total, std::vector<RefFrame>& stack) {
        const RefFrame& f = stack.back();
        if (!f.shown) return;
        RefFigures& row = rows[rowOf(thread, f)];
        row.self += f.self;
        if (--open[{thread, rowOf(thread, f)}] == 0) row.total += total;
        row.selfMin = std::min(row.selfMin, f.self);
        row.selfMax = std::max(row.selfMax, f.self);
        row.totalMin = std::min(row.totalMin, total);
        row.totalMax = std::max(row.totalMax, total);
    };
    r.run();
    return rows;
}

// Everything is shown, so each frame takes its own intervals. Calls are counted on entry and time
// on return, both under the same path from the bottom-most root frame.
RefTree referenceCallees(const TraceDescription& d, const std::string& root) {
    RefTree tree;
    Replay r{d, {}, {}, {}};
    // The path from the outermost call of root to the top; empty when none.
    const auto path = [&root](const std::vector<RefFrame>& stack) {
        std::vector<std::string> p;
        for (const RefFrame& f : stack) {
            if (p.empty() && f.name != root) continue;
            p.push_back(f.name);
        }
        return p;
    };
    r.onCall = [&](int, std::vector<RefFrame>& stack) {
        const auto p = path(stack);
        if (!p.empty()) ++tree[p].calls;
    };
    r.onReturn = [&](int, uint64_t total, std::vector<RefFrame>& stack) {
        const auto p = path(stack);
        if (!p.empty()) tree[p].nanoseconds += total;
    };
    r.run();
    return tree;
}

// Each prefix of the path from root, up through its callers to the thread, gets one call and the
// root call's total.
RefTree referenceCallers(const TraceDescription& d, const std::string& root) {
    RefTree tree;
    Replay r{d, {}, {}, {}};
    r.onReturn = [&](int thread, uint64_t total, std::vector<RefFrame>& stack) {
        if (stack.back().name != root) return;
        // A root call nested inside another root call on this stack is skipped, so its time is
        // counted once, in the outer call.
        if (std::count_if(stack.begin(), stack.end(), [&](const RefFrame& f) { return f.name == root; }) > 1) return;
        std::vector<std::string> p;
        const auto add = [&](const std::string& name) {
            p.push_back(name);
            ++tree[p].calls;
            tree[p].nanoseconds += total;
        };
        for (size_t i = stack.size(); i-- > 0;) add(stack[i].name);
        add("(thread " + std::to_string(thread) + ")");
    };
    r.run();
    return tree;
}

// The script runs on threads 1 and 2, indexed in `open`. A call is forced to return once 12 calls
// are open on its thread, so no stack is deeper than 12. About one step in twenty switches thread,
// and one in twenty is a user event.
TraceDescription randomTrace(uint32_t seed, uint32_t steps) {
    TraceDescription d;
    d.clockFrequency = 1000000000;
    testsupport::TraceModuleSpec prog;
    prog.id = 1;
    prog.name = "prog.exe";
    prog.functions = {{1, "main"},
                      {2, "parse(char const*)"},
                      {3, "parse(int)"},
                      {4, "int ns::sum<int>(int)"},
                      {5, "long ns::sum<long>(int)"},
                      {6, "leaf"},
                      {7, "walk"},
                      {8, "emit"},
                      {300, "far300"},
                      {5000, "far5000"}};
    prog.compileUnits = {{1, "prog.c", {1, 2, 3, 4, 5, 6, 7, 8, 300, 5000}}};
    d.modules = {prog};
    d.userEvents = {"tick"};
    std::mt19937 random(seed);
    const auto pick = [&random](uint32_t n) { return static_cast<uint32_t>(random() % n); };
    uint32_t open[3] = {0, 0, 0};
    uint32_t thread = 1;
    // This create step is skipped by the replay, which charges only calls, returns and user
    // events.
    d.script.push_back(S::create(2, 0x1000, 0x100));
    for (uint32_t i = 0; i < steps; ++i) {
        // Deltas of one to four bytes, as the records hold them.
        static constexpr uint64_t kScales[] = {50, 50, 50, 60000, 10000000, 3000000000};
        // Half the scales are 50, so about half the deltas lie between 1 and 50. The rest reach up
        // to 60000, 10000000 or 3000000000.
        const uint64_t delta = 1 + random() % kScales[pick(6)];
        const uint32_t what = pick(20);
        if (what == 0) {
            thread = 3 - thread;
            d.script.push_back(S::switchTo(thread));
        } else if (what == 1) {
            d.script.push_back(S::user(1, delta));
        } else if (open[thread] > 0 && (what < 9 || open[thread] >= 12)) {
            d.script.push_back(S::ret(delta));
            --open[thread];
        } else {
            static constexpr uint16_t kIds[] = {1, 2, 3, 4, 5, 6, 7, 8, 300, 5000};
            d.script.push_back(S::call(kIds[pick(10)], delta));
            ++open[thread];
        }
    }
    // Each thread's open calls are closed with returns of 1 to 50 ticks, switching to that thread
    // first when needed.
    for (uint32_t t : {1u, 2u}) {
        if (open[t] == 0) continue;
        if (thread != t) d.script.push_back(S::switchTo(t));
        thread = t;
        for (; open[t] > 0; --open[t]) d.script.push_back(S::ret(1 + pick(50)));
    }
    return d;
}

}  // namespace reporttest
