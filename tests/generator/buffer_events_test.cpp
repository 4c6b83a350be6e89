#include <gtest/gtest.h>

#include <cstring>

#include "buffer_fixture.hpp"
#include "platform/exception.hpp"

namespace {

using generatortest::BufferFixture;
namespace bytes = platform::bytes;

tgTraceBufferSettings oneSegment(bool wrap) {
    tgTraceBufferSettings settings;
    settings.numberOfBufferSegments = 1;
    settings.maxThreadNumber = 2;
    settings.wrapBuffer = wrap;
    return settings;
}

TEST(GeneratorBufferEvents, OverheadsAreAdjustedOncePerAllocation) {
    struct Case { uint32_t call, ret, callAfter, retAfter; };
    const Case cases[] = {
        {160, 100, 100, 100}, {150, 100, 150, 100}, {0, 500, 0, 500}, {500, 0, 500, 0},
        {100, 160, 100, 100}, {100, 150, 100, 150}, {100, 151, 100, 100}, {100, 100, 100, 100}, {0xFFFFFFFF, 1, 1, 1},
    };
    for (const Case& c : cases) {
        BufferFixture f;
        f.buffer.allocate();
        f.setHeader(TGBUF_CALL_OVERHEAD, c.call);
        f.setHeader(TGBUF_RETURN_OVERHEAD, c.ret);
        f.setHeader(TGBUF_USER_EVENT_OVERHEAD, 900);
        f.buffer.adjustOverheadTimes();
        EXPECT_EQ(f.buffer.functionCallOverhead(), c.callAfter) << c.call << "/" << c.ret;
        EXPECT_EQ(f.buffer.functionReturnOverhead(), c.retAfter) << c.call << "/" << c.ret;
        EXPECT_EQ(f.buffer.userEventOverhead(), 900u);
    }

    BufferFixture f;
    f.buffer.allocate();
    f.buffer.adjustOverheadTimes();
    f.setHeader(TGBUF_CALL_OVERHEAD, 300);
    f.setHeader(TGBUF_RETURN_OVERHEAD, 100);
    f.buffer.adjustOverheadTimes();  // the hooks changed them, but this trace was compared
    EXPECT_EQ(f.buffer.functionCallOverhead(), 300u);
    f.buffer.allocate();
    f.setHeader(TGBUF_CALL_OVERHEAD, 300);
    f.setHeader(TGBUF_RETURN_OVERHEAD, 100);
    f.buffer.adjustOverheadTimes();
    EXPECT_EQ(f.buffer.functionCallOverhead(), 100u);
}

TEST(GeneratorBufferEvents, MonitorEventsAreAppendedBehindTheHooksEvents) {
    BufferFixture f;
    f.buffer.allocate();
    f.setEventBytes(12);
    TLargestTraceEvent record;
    const size_t length = tgMonitorCallTraceEvent::initialize(record, TSystemTickCount{7, 0});
    f.buffer.addTraceEvent(tgTraceEvent(record.bytes, length));
    EXPECT_EQ(f.buffer.numberOfTraceEventBytes(), 24u);
    EXPECT_EQ(f.buffer.traceEventNext(), f.buffer.traceEventFirst() + 24);
    EXPECT_EQ(std::memcmp(f.buffer.traceEventFirst() + 12, record.bytes, 12), 0);

    // The hooks report a second timestamp: a record with one would break the walk.
    f.setHeader(TGBUF_FLAGS, f.buffer.flags() | tgSharedTraceBuffer::kPentiumTscAvailable);
    EXPECT_THROW(f.buffer.addTraceEvent(tgTraceEvent(record.bytes, length)), IInvalidParameter);
    const size_t twice = tgMonitorCallTraceEvent::initialize(record, TSystemTickCount{7, 0}, 2);
    f.buffer.addTraceEvent(tgTraceEvent(record.bytes, twice));
    EXPECT_EQ(f.buffer.numberOfTraceEventBytes(), 44u);
}

TEST(GeneratorBufferEvents, AFullAreaWrapsOrIsFlushedBeforeTheMonitorsEvent) {
    struct Case { const char* what; bool wrap; bool flushEmpties; bool accepted; int flushes; };
    const Case cases[] = {
        {"wrap", true, true, true, 0},
        {"flush", false, true, true, 1},
        {"neither: the flush leaves the area", false, false, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BufferFixture f;
        f.flush.emptiesTheArea = c.flushEmpties;
        f.buffer.allocate(oneSegment(c.wrap), false);
        TLargestTraceEvent record;
        const size_t length = tgMonitorCallTraceEvent::initialize(record, TSystemTickCount{9, 0});
        // Room at the last position itself: no wrap, no flush.
        f.setEventBytes(65536 - 44);
        f.buffer.addTraceEvent(tgTraceEvent(record.bytes, length));
        EXPECT_EQ(f.flush.calls, 0);
        EXPECT_FALSE(f.buffer.bufferWrapOccurred());

        f.setEventBytes(65536 - 40);  // past the last position
        if (c.accepted) {
            f.buffer.addTraceEvent(tgTraceEvent(record.bytes, length));
            EXPECT_EQ(f.buffer.numberOfTraceEventBytes(), length);
            EXPECT_EQ(std::memcmp(f.buffer.traceEventFirst(), record.bytes, length), 0);
        } else {
            EXPECT_THROW(f.buffer.addTraceEvent(tgTraceEvent(record.bytes, length)), IInvalidParameter);
            EXPECT_EQ(f.buffer.numberOfTraceEventBytes(), 65536u - 40);
        }
        EXPECT_EQ(f.buffer.bufferWrapOccurred(), c.wrap);
        EXPECT_EQ(f.flush.calls, c.flushes);
    }
}

TEST(GeneratorBufferEvents, ReallocationKeepsLoggedEventsThatFit) {
    BufferFixture f;
    f.buffer.allocate(oneSegment(false), false);
    uint8_t* first = const_cast<uint8_t*>(f.buffer.traceEventFirst());
    for (uint32_t i = 0; i < 100; ++i) first[i] = static_cast<uint8_t>(i + 1);
    f.setEventBytes(100);
    f.setHeader(TGBUF_LAST_EVENT_THREAD_NUMBER, 1);
    f.setHeader(TGBUF_CALL_OVERHEAD, 55);

    tgTraceBufferSettings larger;
    larger.numberOfBufferSegments = 2;
    f.buffer.reallocate(larger, false, 0x1234);
    EXPECT_EQ(f.buffer.numberOfTraceEventBytes(), 100u);
    EXPECT_EQ(f.buffer.traceEventFirst()[0], 1);
    EXPECT_EQ(f.buffer.traceEventFirst()[99], 100);
    EXPECT_EQ(f.header(TGBUF_LAST_EVENT_THREAD_NUMBER), 1u);
    EXPECT_EQ(f.header(TGBUF_TRACED_PROCESS_ID), 0x1234u);
    EXPECT_EQ(f.buffer.functionCallOverhead(), 0u);  // a new block starts from zero bytes
    EXPECT_EQ(f.buffer.sizeOfEventArea(), 131072u);

    // Bytes written without a logged event are not kept.
    f.setHeader(TGBUF_LAST_EVENT_THREAD_NUMBER, 0xFFFFFFFF);
    f.buffer.reallocate(larger, false, 77);
    EXPECT_EQ(f.buffer.numberOfTraceEventBytes(), 0u);
    EXPECT_EQ(f.header(TGBUF_LAST_EVENT_THREAD_NUMBER), 0xFFFFFFFFu);
    EXPECT_EQ(f.header(TGBUF_TRACED_PROCESS_ID), 77u);

    // More bytes than the new area holds: refused, with the new block in place.
    f.setEventBytes(70000);
    EXPECT_THROW(f.buffer.reallocate(oneSegment(false), false, 5), IInvalidParameter);
    ASSERT_NE(f.buffer.traceBuffer(), nullptr);
    EXPECT_EQ(f.buffer.sizeOfEventArea(), 65536u);
    EXPECT_EQ(f.buffer.numberOfTraceEventBytes(), 0u);
}

}  // namespace
