// The hook routines' core run as a traced process would run it: the test
// gives the shared block, the clock and what happens at the hooks'
// breakpoint; the process keeps its own data words and thread.
// Link tghookcore.
#pragma once

#include <cstdint>
#include <functional>

#include "tghookcore.h"

namespace testsupport {

class HookedProcess {
public:
    HookedProcess(std::function<uint8_t*()> block, std::function<uint64_t()> clock,
                  std::function<void()> atBreakpoint = {})
        : _block(std::move(block)), _clock(std::move(clock)), _atBreakpoint(std::move(atBreakpoint)) {
        environment.context = this;
        environment.openBlock = [](void* c, uint32_t* error) -> uint8_t* {
            *error = 0;
            return self(c)._block();
        };
        environment.processId = [](void* c) -> uint32_t { return self(c).processId; };
        environment.threadId = [](void* c) -> uint32_t { return self(c).threadId; };
        environment.threadStack = [](void* c, uint32_t* sp, uint32_t* size) {
            *sp = 0x100000u * self(c).threadId;
            *size = 0x4000;
        };
        environment.timestamp = [](void* c, uint32_t value[2]) {
            const uint64_t now = self(c)._clock();
            value[0] = static_cast<uint32_t>(now);
            value[1] = static_cast<uint32_t>(now >> 32);
        };
        environment.breakpoint = [](void* c) {
            HookedProcess& p = self(c);
            ++p.breakpoints;
            if (p._atBreakpoint) p._atBreakpoint();
        };
        environment.yield = nullptr;
        state.environment = &environment;
        state.traceBufferPtr = &traceBufferPtr;
        state.messageId = &messageId;
        state.systemErrorCode = &systemErrorCode;
    }
    // The environment points at this object.
    HookedProcess(const HookedProcess&) = delete;
    HookedProcess& operator=(const HookedProcess&) = delete;

    // A call of the function at `entry` (its hook call is its first 5 bytes).
    void call(uint32_t entry, uint32_t slot) { tgHookCall(&state, entry + 5, 0x401000, slot, 0); }
    void ret(uint32_t slot) { tgHookReturn(&state, slot); }

    uint32_t processId = 100;
    uint32_t threadId = 1;
    int breakpoints = 0;
    volatile uint32_t traceBufferPtr = 0;
    volatile uint32_t messageId = 0;
    volatile uint32_t systemErrorCode = 0;
    tgHookEnvironment environment{};
    tgHookState state{};

private:
    static HookedProcess& self(void* c) { return *static_cast<HookedProcess*>(c); }

    std::function<uint8_t*()> _block;
    std::function<uint64_t()> _clock;
    std::function<void()> _atBreakpoint;
};

}  // namespace testsupport
