// The hooks' core against a real shared trace buffer on the heap double:
// the environment answers for the process, its threads and the clock, and
// its breakpoint plays the monitor (flush, refuse, or look at the words).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/bytes.hpp"
#include "testsupport/shared_memory_double.hpp"
#include "tghookcore.h"
#include "tgtrcbuf.hpp"

namespace hookstest {

// One record read back, with the thread the last switch named.
struct Record {
    uint32_t id = 0;
    std::vector<uint32_t> parameters;
    uint32_t timestamps = 0;
    uint32_t thread = TGBUF_NULL_THREAD_NUMBER;
    uint32_t firstTimestamp = 0;
};

class HooksFixture : public tgTraceBufferFlush {
public:
    static constexpr uint32_t kProcessId = 4242;

    HooksFixture();
    // A block for the settings, naming this process (or another).
    void allocate(const tgTraceBufferSettings& settings, bool trigger = false, uint32_t processId = kProcessId);

    // The monitor's flush: collects the area's records and empties it.
    bool handleFlushCommand() const override;
    // The records of the area (after the collected ones) in order.
    std::vector<Record> records();
    // The records still in the area.
    std::vector<Record> areaRecords();
    uint32_t threadData(uint32_t thread, uint32_t field) const {
        return platform::bytes::loadU32(buffer.threadDataArray(tgThreadNumber0Based(thread)).data() + field);
    }
    uint32_t header(uint32_t offset) const { return platform::bytes::loadU32(buffer.traceBuffer() + offset); }
    void setHeader(uint32_t offset, uint32_t value) { platform::bytes::storeU32(buffer.traceBuffer() + offset, value); }
    void setFlag(uint32_t flag, bool on) {
        setHeader(TGBUF_FLAGS, on ? (header(TGBUF_FLAGS) | flag) : (header(TGBUF_FLAGS) & ~flag));
    }

    testsupport::HeapSharedMemory memory;
    testsupport::ScopedNamedSharedMemory scopedMemory{memory};
    tgSharedTraceBuffer buffer{*this};

    // The process as the hooks see it.
    uint32_t threadId = 1;
    uint32_t clock = 0;
    int breakpoints = 0;
    // The monitor at a breakpoint; by default it answers a flush command.
    std::function<void()> atBreakpoint;
    mutable std::vector<Record> flushed;
    mutable uint32_t flushThread = TGBUF_NULL_THREAD_NUMBER;

    volatile uint32_t traceBufferPtr = 0;
    volatile uint32_t messageId = 0;
    volatile uint32_t systemErrorCode = 0;
    tgHookEnvironment environment{};
    tgHookState state{};
};

namespace detail {

inline HooksFixture* fixtureOf(void* context) { return static_cast<HooksFixture*>(context); }

}  // namespace detail

inline HooksFixture::HooksFixture() {
    environment.context = this;
    environment.openBlock = [](void* c, uint32_t* error) -> uint8_t* {
        *error = 0;
        return detail::fixtureOf(c)->buffer.traceBuffer();
    };
    environment.processId = [](void*) -> uint32_t { return kProcessId; };
    environment.threadId = [](void* c) -> uint32_t { return detail::fixtureOf(c)->threadId; };
    environment.threadStack = [](void* c, uint32_t* sp, uint32_t* size) {
        *sp = 0x10000u * detail::fixtureOf(c)->threadId;
        *size = 0x4000;
    };
    environment.timestamp = [](void* c, uint32_t value[2]) {
        value[0] = ++detail::fixtureOf(c)->clock;
        value[1] = 0;
    };
    environment.breakpoint = [](void* c) {
        HooksFixture& f = *detail::fixtureOf(c);
        ++f.breakpoints;
        if (f.atBreakpoint) {
            f.atBreakpoint();
        } else if (f.buffer.containsMonitorCommand() && f.header(TGBUF_MONITOR_COMMAND) == TGBUF_COMMAND_FLUSH) {
            f.handleFlushCommand();
            f.buffer.clearMonitorCommand();
        }
    };
    environment.yield = nullptr;
    state.environment = &environment;
    state.traceBufferPtr = &traceBufferPtr;
    state.messageId = &messageId;
    state.systemErrorCode = &systemErrorCode;
}

inline void HooksFixture::allocate(const tgTraceBufferSettings& settings, bool trigger, uint32_t processId) {
    buffer.reallocate(settings, trigger, processId);
    traceBufferPtr = 0;  // the monitor zeroes the word of every module
}

inline std::vector<Record> readRecords(const tgSharedTraceBuffer& buffer, uint32_t& thread) {
    std::vector<Record> result;
    const tgSequenceOfTraceEvents sequence = buffer.sequenceOfTraceEvents();
    tgSequenceOfStructsCursor cursor(sequence);
    for (cursor.setToFirst(); cursor.isValid(); cursor.setToNext()) {
        const tgTraceEvent event = tgSequenceOfTraceEvents::eventAt(cursor);
        Record r;
        r.id = event.eventId();
        for (uint32_t i = 1; i <= event.numberOfParameters(); ++i) r.parameters.push_back(event.parameter(i));
        r.timestamps = event.numberOfTimestamps();
        if (r.timestamps > 0) r.firstTimestamp = event.timestampAsSystemTickCount().LowPart;
        if (r.id == TGBUF_EVENT_THREAD_SWITCH) thread = r.parameters[0];
        r.thread = thread;
        result.push_back(r);
    }
    return result;
}

inline bool HooksFixture::handleFlushCommand() const {
    std::vector<Record> more = readRecords(buffer, flushThread);
    flushed.insert(flushed.end(), more.begin(), more.end());
    const_cast<tgSharedTraceBuffer&>(buffer).resetTraceEventBuffer();
    return true;
}

inline std::vector<Record> HooksFixture::areaRecords() {
    uint32_t thread = flushThread;
    return readRecords(buffer, thread);
}

inline std::vector<Record> HooksFixture::records() {
    uint32_t thread = TGBUF_NULL_THREAD_NUMBER;
    std::vector<Record> all = flushed;
    if (!all.empty()) thread = all.back().thread;
    std::vector<Record> rest = readRecords(buffer, thread);
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
}

}  // namespace hookstest
