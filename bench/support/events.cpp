/*
 * Computes per-function call counts, total time and self time by walking the filter's events with
 * an event cursor. One clock, summed from the deltas of calls, returns and user events, gives
 * every event its time. Each thread has its own stack of open calls: a call pushes its start, and
 * a return pops it, charges the span to that function and adds the span to the caller's inner
 * time.
 */
#include "events.hpp"

#include <vector>

#include "kxcursor.hpp"
#include "kxevent.hpp"
#include "kxevtflt.hpp"
#include "kxtrcfil.hpp"

namespace kxbench {

uint64_t summarizeEvents(kxTraceFile& trace, kxEventFilter& filter, FunctionSummary& summary) {
    // A call not yet returned: its function's figures, its start on the clock, and the summed time
    // of calls it made.
    struct Open {
        FunctionFigures* figures;
        int64_t start;
        int64_t inner;  // time of the calls made inside
    };
    // One stack of open calls per thread.
    std::vector<std::vector<Open>> stacks(static_cast<size_t>(kxTraceEventCursor::kMaxThreads) + 1);
    // Caches the map entry for every possible 16-bit id, so each event costs an array index
    // instead of a map lookup; std::map nodes do not move on insertion, so the pointers stay
    // valid.
    std::vector<FunctionFigures*> byId(size_t{UINT16_MAX} + 1, nullptr);
    auto figures = [&](uint16_t id) -> FunctionFigures& {
        FunctionFigures*& known = byId[id];
        if (!known) known = &summary[id];
        return *known;
    };
    kxTraceEventCursor cursor(trace, filter);
    int64_t now = 0;
    uint64_t walked = 0;
    for (bool on = cursor.setToFirst(); on; on = cursor.setToNext()) {
        ++walked;
        kxTraceEvent* event = cursor.event();
        switch (event->eventType()) {
            case kxTraceEvent::FunctionCall: {
                auto* call = static_cast<kxFunctionCallEvent*>(event);
                now += static_cast<int64_t>(call->deltaTime());
                FunctionFigures& f = figures(call->functionId());
                ++f.calls;
                stacks[static_cast<size_t>(call->threadNumber())].push_back(Open{&f, now, 0});
                break;
            }
            case kxTraceEvent::FunctionReturn: {
                auto* ret = static_cast<kxFunctionReturnEvent*>(event);
                now += static_cast<int64_t>(ret->deltaTime());
                std::vector<Open>& stack = stacks[static_cast<size_t>(ret->threadNumber())];
                // A return with no open call on its thread is counted as walked but adds no time.
                if (stack.empty()) break;
                const Open open = stack.back();
                stack.pop_back();
                const int64_t total = now - open.start;
                open.figures->totalTime += total;
                // A call from 100 to 160 that made one call from 110 to 130 gets total 60 and self
                // 60 - 20 = 40, and adds 60 to its caller's inner time.
                open.figures->selfTime += total - open.inner;
                if (!stack.empty()) stack.back().inner += total;
                break;
            }
            case kxTraceEvent::UserEvent:
                now += static_cast<int64_t>(static_cast<kxUserEvent*>(event)->deltaTime());
                break;
            // Other event types leave the clock unchanged.
            default: break;
        }
    }
    return walked;
}

}  // namespace kxbench
