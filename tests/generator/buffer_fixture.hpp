// A shared trace buffer over heap memory with a flush that the test steers.
#pragma once

#include "platform/bytes.hpp"
#include "testsupport/shared_memory_double.hpp"
#include "tgtrcbuf.hpp"

namespace generatortest {

class StubFlush : public tgTraceBufferFlush {
public:
    bool handleFlushCommand() const override {
        ++calls;
        if (emptiesTheArea && buffer != nullptr) buffer->resetTraceEventBuffer();
        return true;
    }
    mutable int calls = 0;
    bool emptiesTheArea = true;
    tgSharedTraceBuffer* buffer = nullptr;
};

struct BufferFixture {
    BufferFixture() { flush.buffer = &buffer; }

    uint32_t header(uint32_t offset) const { return platform::bytes::loadU32(buffer.traceBuffer() + offset); }
    void setHeader(uint32_t offset, uint32_t value) { platform::bytes::storeU32(buffer.traceBuffer() + offset, value); }
    // The low 32 bits of a position in the block, as the header holds them.
    uint32_t addressAt(size_t offset) const {
        return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(buffer.traceBuffer() + offset));
    }
    size_t offsetOf(const uint8_t* p) const { return static_cast<size_t>(p - buffer.traceBuffer()); }
    // Moves the hooks' next position to first + n (and marks an event as
    // logged by thread 0 when asked).
    void setEventBytes(uint32_t n, bool logged = true) {
        setHeader(TGBUF_TRACE_EVENT_NEXT, header(TGBUF_TRACE_EVENT_FIRST) + n);
        if (logged) setHeader(TGBUF_LAST_EVENT_THREAD_NUMBER, 0);
    }

    testsupport::HeapSharedMemory memory;
    testsupport::ScopedNamedSharedMemory scopedMemory{memory};
    StubFlush flush;
    tgSharedTraceBuffer buffer{flush};
};

}  // namespace generatortest
