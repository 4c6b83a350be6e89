/*
 * Tests the shared trace buffer from the monitor's side. It checks how the buffer evens out the
 * call and return overheads that the hooks leave in the header, and how the monitor's own records
 * are appended behind the hooks' records. It also checks what a full event area does: wrap, flush
 * or refuse. Finally it checks what a reallocation keeps of the records, their timestamps and the
 * file names. Each test builds its own BufferFixture and writes header words and event bytes
 * directly, as the hooks would, then checks the buffer's accessors and header; in each case the
 * fixture's flush counts its calls and either empties the area or leaves it.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "buffer_fixture.hpp"
#include "testsupport/foundation_doubles.hpp"
#include "platform/exception.hpp"

namespace {

using generatortest::BufferFixture;
namespace bytes = platform::bytes;

// Settings for a single segment, whose event area is 65536 bytes, and two threads. The buffer
// wraps when wrap is true, and the other fields keep their defaults.
tgTraceBufferSettings oneSegment(bool wrap) {
    tgTraceBufferSettings settings;
    settings.numberOfBufferSegments = 1;
    settings.maxThreadNumber = 2;
    settings.wrapBuffer = wrap;
    return settings;
}

TEST(GeneratorBufferEvents, OverheadsAreAdjustedOncePerAllocation) {
    struct Case {
        uint32_t call, ret, callAfter, retAfter;
    };
    // Call and return overheads before and after adjusting. When one exceeds one and a half times
    // the other, it is lowered to the other: 160 and 151 against 100 become 100, but 150 stays. A
    // zero on either side leaves both unchanged, and 0xFFFFFFFF against 1 becomes 1. The
    // user-event overhead stays 900 in every case.
    const Case cases[] = {
        {160, 100, 100, 100}, {150, 100, 150, 100}, {0, 500, 0, 500},     {500, 0, 500, 0},      {100, 160, 100, 100},
        {100, 150, 100, 150}, {100, 151, 100, 100}, {100, 100, 100, 100}, {0xFFFFFFFF, 1, 1, 1},
    };
    for (const Case& c : cases) {
        // Each case takes a fresh fixture, since the adjustment applies once per allocation.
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

    // After this allocation's first adjustment, header values written later survive a second
    // adjustment, even 300 against 100. A new allocate lets the adjustment run again, and 300 then
    // becomes 100.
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
    // 12 bytes of the hooks' records are already in the area. The monitor call with one timestamp
    // is also 12 bytes; it lands at offset 12 and moves the next position to 24.
    f.setEventBytes(12);
    TLargestTraceEvent record;
    const size_t length = tgMonitorCallTraceEvent::initialize(record, TSystemTickCount{7, 0});
    f.buffer.addTraceEvent(tgTraceEvent(record.bytes, length));
    EXPECT_EQ(f.buffer.numberOfTraceEventBytes(), 24u);
    EXPECT_EQ(f.buffer.traceEventNext(), f.buffer.traceEventFirst() + 24);
    EXPECT_EQ(std::memcmp(f.buffer.traceEventFirst() + 12, record.bytes, 12), 0);

    // The hooks report a second timestamp: a record with one would break the walk.
    f.setHeader(TGBUF_FLAGS, f.buffer.flags() | tgSharedTraceBuffer::kPentiumTscAvailable);
    // A record built with one timestamp is refused once the flags report two. Built with two
    // timestamps it is 20 bytes, so the count goes from 24 to 44.
    EXPECT_THROW(f.buffer.addTraceEvent(tgTraceEvent(record.bytes, length)), IInvalidParameter);
    const size_t twice = tgMonitorCallTraceEvent::initialize(record, TSystemTickCount{7, 0}, 2);
    f.buffer.addTraceEvent(tgTraceEvent(record.bytes, twice));
    EXPECT_EQ(f.buffer.numberOfTraceEventBytes(), 44u);
}

TEST(GeneratorBufferEvents, AFullAreaWrapsOrIsFlushedBeforeTheMonitorsEvent) {
    struct Case {
        const char* what;
        bool wrap;
        bool flushEmpties;
        bool accepted;
        int flushes;
    };
    // wrap: the record goes to the area's start, the wrap flag is set and nothing is flushed.
    // flush: one flush empties the area and the record goes first. neither: one flush leaves the
    // area as it was, so the add throws and the byte count stays.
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
        // With 44 bytes free, the 12-byte record is added in place; below, with 40 free, it is
        // not, so the limit lies between the two.
        f.buffer.addTraceEvent(tgTraceEvent(record.bytes, length));
        EXPECT_EQ(f.flush.calls, 0);
        EXPECT_FALSE(f.buffer.bufferWrapOccurred());

        f.setEventBytes(65536 - 40);  // past the last position
        // An accepted record ends up alone at the start of the area, and the byte count equals its
        // length.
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
    // 100 marker bytes, 1 to 100, with a last-event thread of 1 so that they count as logged, and
    // a call overhead of 55.
    for (uint32_t i = 0; i < 100; ++i) first[i] = static_cast<uint8_t>(i + 1);
    f.setEventBytes(100);
    f.setHeader(TGBUF_LAST_EVENT_THREAD_NUMBER, 1);
    f.setHeader(TGBUF_CALL_OVERHEAD, 55);

    tgTraceBufferSettings larger;
    larger.numberOfBufferSegments = 2;
    // Growing to two segments (131072 bytes) keeps the 100 bytes and the thread number, writes the
    // new process id and starts the overheads from zero.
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
    // The 100 bytes are dropped, while the thread number stays 0xFFFFFFFF and the process id
    // becomes 77.
    f.buffer.reallocate(larger, false, 77);
    EXPECT_EQ(f.buffer.numberOfTraceEventBytes(), 0u);
    EXPECT_EQ(f.header(TGBUF_LAST_EVENT_THREAD_NUMBER), 0xFFFFFFFFu);
    EXPECT_EQ(f.header(TGBUF_TRACED_PROCESS_ID), 77u);

    // More bytes than the new area holds: refused, with the new block in place.
    f.setEventBytes(70000);
    // 70000 bytes cannot fit one segment's 65536, so reallocate throws. The one-segment block is
    // nonetheless in place and empty.
    EXPECT_THROW(f.buffer.reallocate(oneSegment(false), false, 5), IInvalidParameter);
    ASSERT_NE(f.buffer.traceBuffer(), nullptr);
    EXPECT_EQ(f.buffer.sizeOfEventArea(), 65536u);
    EXPECT_EQ(f.buffer.numberOfTraceEventBytes(), 0u);
}

// Records kept across a reallocation get the new block's number of
// timestamps, with which the flush walks them: their first one kept or
// repeated, or the time of the reallocation when they had none; untimed
// kinds stay as they are.  The names of kept definitions stay with them.
TEST(GeneratorBufferEvents, ReallocationGivesKeptRecordsTheNewNumberOfTimestamps) {
    struct Case {
        // Old timestamping, the old second-timestamp flag and new timestamping. The new block has
        // one timestamp when timed and none otherwise, whatever the old flag was.
        bool oldTimed, oldPentium, newTimed;
    };
    for (const Case c : {Case{true, false, false}, Case{false, false, true}, Case{true, true, true},
                         Case{true, true, false}, Case{true, false, true}}) {
        SCOPED_TRACE(std::to_string(c.oldTimed) + std::to_string(c.oldPentium) + std::to_string(c.newTimed));
        testsupport::FakeClock clock;
        testsupport::ScopedClock scopedClock(clock);
        // A fake clock fixes the reallocation's time at 0x700000001; records that had no timestamp
        // receive this time.
        clock.ticks = 0x700000001;
        BufferFixture f;
        tgTraceBufferSettings settings = oneSegment(false);
        settings.timestampEvents = c.oldTimed;
        f.buffer.allocate(settings, false);
        if (c.oldPentium) f.setHeader(TGBUF_FLAGS, f.header(TGBUF_FLAGS) | TGBUF_FLAG_PENTIUM_TSC_AVAILABLE);
        const uint32_t oldN = f.buffer.numberOfTimestamps();
        // A thread create, a call at 0x500000003 (second timestamp + 1), a
        // definition of handle 5 as "a.txt", a return, a monitor call.
        std::vector<uint32_t> words = {TGBUF_EVENT_THREAD_CREATE, 0,       0x120000, 0x4000,
                                       TGBUF_EVENT_FUNCTION_CALL, 0x401005};
        // Each timestamp is a low word then a high word. The call's first timestamp is 3 and 5,
        // that is 0x500000003, and with the flag a second one is 4 and 5. The return and the
        // monitor call do the same from 9 and 12.
        for (uint32_t i = 0; i < oldN; ++i) words.insert(words.end(), {3 + i, 5});
        words.insert(words.end(), {TGBUF_EVENT_DEFINE_HANDLE, 5, 0, TGBUF_EVENT_FUNCTION_RETURN});
        for (uint32_t i = 0; i < oldN; ++i) words.insert(words.end(), {9 + i, 5});
        words.push_back(TGBUF_EVENT_MONITOR_CALL);
        for (uint32_t i = 0; i < oldN; ++i) words.insert(words.end(), {12 + i, 5});
        uint8_t* first = const_cast<uint8_t*>(f.buffer.traceEventFirst());
        for (size_t i = 0; i < words.size(); ++i) bytes::storeU32(first + 4 * i, words[i]);
        f.setEventBytes(static_cast<uint32_t>(4 * words.size()));
        // a.txt and its NUL take 6 bytes at the start of the file-name area, and the next free
        // offset is 6; the define record names it by offset 0.
        std::memcpy(f.buffer.traceBuffer() + TGBUF_FILE_NAME_BUFFER, "a.txt", 6);
        f.setHeader(TGBUF_NEXT_FILE_NAME, 6);

        settings.timestampEvents = c.newTimed;
        // The new process id is 1. Every kept record is then walked with the new count of
        // timestamps.
        f.buffer.reallocate(settings, false, 1);
        const uint32_t newN = f.buffer.numberOfTimestamps();
        EXPECT_EQ(newN, c.newTimed ? 1u : 0u);
        std::vector<uint32_t> idsSeen;
        std::vector<TTickCount> times;
        const tgSequenceOfTraceEvents sequence = f.buffer.sequenceOfTraceEvents();
        tgSequenceOfStructsCursor cursor(sequence);
        for (cursor.setToFirst(); cursor.isValid(); cursor.setToNext()) {
            const tgTraceEvent event = tgSequenceOfTraceEvents::eventAt(cursor);
            idsSeen.push_back(event.eventId());
            EXPECT_EQ(event.numberOfTimestamps(), tgTraceEvent::mayHaveTimestamps(event.eventId()) ? newN : 0u);
            if (event.numberOfTimestamps() > 0) times.push_back(event.timestampAsTickCount());
        }
        // Without timestamps the monitor's bracket goes (an untimed trace has none).
        std::vector<uint32_t> expectedIds = {TGBUF_EVENT_THREAD_CREATE, TGBUF_EVENT_FUNCTION_CALL,
                                             TGBUF_EVENT_DEFINE_HANDLE, TGBUF_EVENT_FUNCTION_RETURN};
        if (newN > 0) expectedIds.push_back(TGBUF_EVENT_MONITOR_CALL);
        EXPECT_EQ(idsSeen, expectedIds);
        if (newN > 0) {
            // Records that were timed keep their first timestamp, and a second one is dropped.
            // Records that had none all get the clock's 0x700000001.
            const std::vector<TTickCount> expected =
                oldN > 0 ? std::vector<TTickCount>{0x500000003, 0x500000009, 0x50000000C}
                         : std::vector<TTickCount>(3, 0x700000001);
            EXPECT_EQ(times, expected);
        }
        // The file-name area and its next offset are kept, so the kept define still finds a.txt.
        EXPECT_EQ(f.buffer.fileNameAtOffset(0), "a.txt");
        EXPECT_EQ(f.header(TGBUF_NEXT_FILE_NAME), 6u);
    }
}

}  // namespace
