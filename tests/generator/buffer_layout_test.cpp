/*
 * Checks how the shared trace buffer lays out its block, using BufferFixture to read header words
 * by offset and to turn addresses back into offsets. Each test allocates a block from settings and
 * compares the header, thread data and call stacks with sizes worked out in the test. Other tests
 * cover how the buffer refuses oversized sizes, a second block of the same name, damaged header
 * values and out-of-range file-name offsets. Without a block, queries answer as empty and every
 * other operation throws IInvalidRequest.
 */
#include <gtest/gtest.h>

#include "buffer_fixture.hpp"
#include "platform/exception.hpp"
#include "tgoptions.hpp"

// Sums the layout constants as C sees them; the last check of the first test compares the sum with
// the C++ figures.
extern "C" uint32_t tgbufLayoutCheckFromC(void);

namespace {

using generatortest::BufferFixture;
namespace bytes = platform::bytes;

// The expected size is 1120 header bytes, 32 bytes of thread data per thread, a call stack of 16
// bytes per level plus 16, and 65536 bytes per segment. For the defaults that is 1120 + 16 × 32 +
// 16 × 528 + 16 × 65536 = 1058656, where 528 = 16 × 32 + 16.
TEST(GeneratorBufferLayout, BlocksAreLaidOutForTheirOptions) {
    const tgTraceOptions defaults;
    tgTraceOptions other;
    other.setNumberOfBufferSegments(1);
    tgMaxCallDepthTable table;
    table.setMaxThreadNumber(3);
    table.addOrReplace(tgMaxCallDepthTableRow(50, 2));
    table.addOrReplace(tgMaxCallDepthTableRow(60, 9));  // sizes every stack, though thread 9 has no data
    other.setMaxCallDepthTable(table);
    other.setTimestampEvents(0);
    other.setWrapBuffer(5);  // any value but 0 is on
    other.setTraceFileAccessFunctions(1);
    other.setStartWithTracingOff(1);

    struct Case {
        const char* what;
        tgTraceBufferSettings settings;
        bool trigger;
        uint64_t blockSize;
        size_t stackSize;
        std::vector<uint32_t> depths;
        uint32_t flags;
        uint32_t timestamps;
    };
    // In the second case the stack size is 976 = 16 × 60 + 16, because the deepest row sizes every
    // stack. maxCallDepth still reports 50 only for index 1, the thread given depth 50.
    const Case cases[] = {
        {"defaults", tgTraceBufferSettings(defaults), false, 1058656, 528, std::vector<uint32_t>(16, 32), 0x003, 1},
        {"3 threads, one of depth 50",
         tgTraceBufferSettings(other),
         true,
         65536 + 1120 + 3 * (16 * 60 + 48),
         976,
         {32, 50, 32},
         0x0A9,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BufferFixture f;
        ASSERT_EQ(tgSharedTraceBuffer::computeSize(c.settings), c.blockSize);
        f.buffer.allocate(c.settings, c.trigger);
        const uint32_t threads = c.settings.maxThreadNumber;
        // Call stacks follow the thread data, and the event area follows the stacks.
        const size_t stacks = 1120 + 32 * threads;
        const size_t area = stacks + threads * c.stackSize;
        const size_t areaSize = c.settings.numberOfBufferSegments * 65536u;
        EXPECT_EQ(area + areaSize, c.blockSize);

        EXPECT_EQ(f.header(TGBUF_THREAD_DATA_PTR), f.addressAt(1120));
        EXPECT_EQ(f.header(TGBUF_TRACE_EVENT_FIRST), f.addressAt(area));
        EXPECT_EQ(f.header(TGBUF_TRACE_EVENT_NEXT), f.addressAt(area));
        // The last position stops 44 bytes short of the area's end, both in the header and in
        // traceEventLast.
        EXPECT_EQ(f.header(TGBUF_TRACE_EVENT_LAST), f.addressAt(area + areaSize - 44));
        EXPECT_EQ(f.offsetOf(f.buffer.traceEventFirst()), area);
        EXPECT_EQ(f.offsetOf(f.buffer.traceEventLast()), c.blockSize - 44);
        EXPECT_EQ(f.header(TGBUF_MAX_THREAD_NUMBER), threads);
        // All ones means no thread has logged an event yet, which is why traceEventHasBeenLogged
        // is false below.
        EXPECT_EQ(f.header(TGBUF_LAST_EVENT_THREAD_NUMBER), 0xFFFFFFFFu);
        // The monitor field holds the low 32 bits of the block's own start address.
        EXPECT_EQ(f.header(TGBUF_MONITOR_TRACE_BUFFER), f.addressAt(0));
        EXPECT_EQ(f.header(TGBUF_FLAGS), c.flags);
        EXPECT_EQ(f.buffer.numberOfTimestamps(), c.timestamps);
        EXPECT_EQ(f.buffer.numberOfTraceEventBytes(), 0u);
        EXPECT_FALSE(f.buffer.traceEventHasBeenLogged());
        EXPECT_EQ(f.buffer.maxThreadNumber(), threads);
        const uint32_t cpu = f.header(TGBUF_CPU_TYPE);
        EXPECT_TRUE(cpu == 3 || cpu == 4 || cpu == 5) << cpu;
        // These header words start at zero, including the four at 1104–1116 just below where the
        // thread data begins.
        for (uint32_t offset : {0u, 4u, 8u, TGBUF_NEXT_FILE_NAME, TGBUF_HOOK_TRACE_BUFFER, TGBUF_NEXT_THREAD_NUMBER,
                                TGBUF_TRACED_PROCESS_ID, 1104u, 1108u, 1112u, 1116u})
            EXPECT_EQ(f.header(offset), 0u) << offset;

        for (uint32_t i = 0; i < threads; ++i) {
            const auto data = f.buffer.threadDataArray(i);
            EXPECT_EQ(f.offsetOf(data.data()), 1120 + 32 * i);
            EXPECT_EQ(bytes::loadU32(data.data() + TGBUF_TD_CALL_STACK_PTR), f.addressAt(stacks + i * c.stackSize));
            EXPECT_EQ(f.offsetOf(f.buffer.callStack(i).data()), stacks + i * c.stackSize);
            EXPECT_EQ(f.buffer.callStack(i).size(), c.stackSize);
            EXPECT_EQ(f.buffer.maxCallDepth(i), c.depths[i]);
            // A trigger start leaves the temporary depth at 0; otherwise it starts at the thread's
            // own depth.
            EXPECT_EQ(bytes::loadU32(data.data() + TGBUF_TD_TEMP_MAX_CALL_DEPTH), c.trigger ? 0 : c.depths[i]);
            // A pending paragraph exit of -1 means none is pending.
            EXPECT_EQ(bytes::loadI32(data.data() + TGBUF_TD_PENDING_PARAGRAPH_EXIT), -1);
            EXPECT_EQ(bytes::loadU32(data.data() + TGBUF_TD_CALL_DEPTH), 0u);
        }
        // Indices run from 0 to threads − 1, so the count itself is out of range.
        EXPECT_THROW(f.buffer.threadDataArray(threads), IInvalidParameter);
    }
    // The sum is header size + one thread's data + one call stack entry + the longest event: 1120
    // + 32 + 16 + 28 = 1196.
    EXPECT_EQ(tgbufLayoutCheckFromC(), 1120u + 32u + 16u + 28u);
}

// With every count at its maximum, the product overflows and computeSize answers UINT64_MAX. With
// depth 64, each thread takes 32 + 16 × 64 + 16 = 1072 bytes, so 5,000,000 threads need about
// 5.36e9 bytes, more than 2^32. allocate then throws and leaves neither a block nor an open
// handle.
TEST(GeneratorBufferLayout, SizesAreComputedIn64BitsAndABlockBeyond32BitsIsRefused) {
    tgTraceBufferSettings huge;
    huge.maxThreadNumber = 0xFFFFFFFFu;
    huge.defaultMaxCallDepth = 0xFFFFFFFFu;
    EXPECT_EQ(tgSharedTraceBuffer::computeSize(huge), UINT64_MAX);
    huge.defaultMaxCallDepth = 64;
    huge.maxThreadNumber = 5000000;
    // 1048576 is the 16 default segments of 65536 bytes each.
    EXPECT_EQ(tgSharedTraceBuffer::computeSize(huge), 1048576u + 1120u + 5000000ull * (16 * 64 + 48));
    BufferFixture f;
    EXPECT_THROW(f.buffer.allocate(huge, false), IInvalidParameter);
    EXPECT_EQ(f.buffer.traceBuffer(), nullptr);
    EXPECT_EQ(f.memory.numberOfHandles(), 0u);
}

// The same checks run before any allocation and after freeMem. Queries about the block's content
// answer null, false or 0, while the other operations throw IInvalidRequest.
TEST(GeneratorBufferLayout, WithoutABlockEveryOperationAnswersAsBeforeTheFirstAllocation) {
    BufferFixture f;
    auto expectNoBlock = [&](const char* when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(f.buffer.traceBuffer(), nullptr);
        EXPECT_FALSE(f.buffer.containsMonitorCommand());
        EXPECT_EQ(f.buffer.numberOfTimestamps(), 0u);
        EXPECT_FALSE(f.buffer.traceEventHasBeenLogged());
        EXPECT_FALSE(f.buffer.timedTraceEventHasBeenLogged());
        EXPECT_THROW(f.buffer.functionCallOverhead(), IInvalidRequest);
        EXPECT_THROW(f.buffer.numberOfTraceEventBytes(), IInvalidRequest);
        EXPECT_THROW(f.buffer.traceEventFirst(), IInvalidRequest);
        EXPECT_THROW(f.buffer.sequenceOfTraceEvents(), IInvalidRequest);
        EXPECT_THROW(f.buffer.resetTraceEventBuffer(), IInvalidRequest);
        EXPECT_THROW(f.buffer.maxThreadNumber(), IInvalidRequest);
        EXPECT_THROW(f.buffer.threadDataArray(0), IInvalidRequest);
        EXPECT_THROW(f.buffer.fileNameAtOffset(0), IInvalidRequest);
        EXPECT_THROW(f.buffer.clearMonitorCommand(), IInvalidRequest);
        EXPECT_THROW(f.buffer.adjustOverheadTimes(), IInvalidRequest);
        TLargestTraceEvent record;
        const size_t length = tgMonitorCallTraceEvent::initialize(record, TSystemTickCount{});
        EXPECT_THROW(f.buffer.addTraceEvent(tgTraceEvent(record.bytes, length)), IInvalidRequest);
    };
    expectNoBlock("before the first allocation");
    f.buffer.allocate();
    // A logged event and a flush command are written before release, so answers given afterwards
    // cannot come from a stale block.
    f.setHeader(TGBUF_LAST_EVENT_THREAD_NUMBER, 0);
    f.setHeader(TGBUF_MONITOR_COMMAND, TGBUF_COMMAND_FLUSH);
    f.buffer.freeMem();
    expectNoBlock("after release");
    // Release also unmaps the view and closes the handle.
    EXPECT_EQ(f.memory.numberOfViews(), 0u);
    EXPECT_EQ(f.memory.numberOfHandles(), 0u);
}

// The block is a named shared memory. A second buffer's allocate therefore throws IAccessError and
// leaves that buffer without a block until the first buffer calls freeMem.
TEST(GeneratorBufferLayout, ASecondBlockOfTheNameFailsUntilTheFirstIsReleased) {
    BufferFixture f;
    f.buffer.allocate();
    generatortest::StubFlush otherFlush;
    tgSharedTraceBuffer other(otherFlush);
    EXPECT_THROW(other.allocate(), IAccessError);
    EXPECT_EQ(other.traceBuffer(), nullptr);
    // Allocating again releases the block first, so the name is free for it.
    EXPECT_NO_THROW(f.buffer.allocate());
    f.buffer.freeMem();
    EXPECT_NO_THROW(other.allocate());
}

// Only the command ID's low byte decides: 0x100 counts as empty and 0x103 as a command.
TEST(GeneratorBufferLayout, CommandSlotHoldsACommandWhenItsLowByteIsSet) {
    BufferFixture f;
    f.buffer.allocate();
    struct Case {
        uint32_t id;
        bool command;
    };
    for (const Case& c : {Case{0, false}, Case{0x100, false}, Case{1, true}, Case{0x103, true}}) {
        f.setHeader(TGBUF_MONITOR_COMMAND + TGBUF_COMMAND_ID, c.id);
        EXPECT_EQ(f.buffer.containsMonitorCommand(), c.command) << c.id;
    }
    // The three parameter words are filled so that clearMonitorCommand has all 16 bytes to zero.
    for (uint32_t offset = 4; offset < 16; offset += 4) f.setHeader(TGBUF_MONITOR_COMMAND + offset, 0xFFFFFFFF);
    ASSERT_EQ(f.buffer.monitorCommand().size(), 16u);
    EXPECT_EQ(bytes::loadU32(f.buffer.monitorCommand().data() + TGBUF_COMMAND_PARAMETER2), 0xFFFFFFFFu);
    f.buffer.clearMonitorCommand();
    for (uint32_t offset = 0; offset < 16; offset += 4) EXPECT_EQ(f.header(TGBUF_MONITOR_COMMAND + offset), 0u);
    EXPECT_NE(f.header(TGBUF_CPU_TYPE), 0u);  // the field after the slot is untouched
}

// One segment gives a 65536-byte event area, and every read checks the next position against it.
// Adding 0xFFFFFFFC to first wraps to four bytes before first and is refused, as is four bytes
// past the end; the end itself and the last position are accepted. A refused position makes
// numberOfTraceEventBytes, sequenceOfTraceEvents and addTraceEvent all throw IInvalidRequest.
TEST(GeneratorBufferLayout, DamagedHeaderValuesAreRefusedInsideTheBlock) {
    BufferFixture f;
    tgTraceBufferSettings settings;
    settings.numberOfBufferSegments = 1;
    settings.maxThreadNumber = 2;
    f.buffer.allocate(settings, false);
    const uint32_t area = 65536;

    struct Case {
        const char* what;
        uint32_t bytes;
        bool accepted;
    };
    const Case cases[] = {
        {"next before first", static_cast<uint32_t>(-4), false},
        {"next past the reserve", area + 4, false},
        {"next at the end of the reserve", area, true},
        {"next at the last position", area - 44, true},
    };
    for (const Case& c : cases) {
        f.setEventBytes(c.bytes);
        if (c.accepted) {
            EXPECT_EQ(f.buffer.numberOfTraceEventBytes(), c.bytes) << c.what;
        } else {
            EXPECT_THROW(f.buffer.numberOfTraceEventBytes(), IInvalidRequest) << c.what;
            EXPECT_THROW(f.buffer.sequenceOfTraceEvents(), IInvalidRequest) << c.what;
            TLargestTraceEvent record;
            const size_t length = tgMonitorCallTraceEvent::initialize(record, TSystemTickCount{});
            EXPECT_THROW(f.buffer.addTraceEvent(tgTraceEvent(record.bytes, length)), IInvalidRequest) << c.what;
        }
    }

    // A record that crosses the hooks' next position ends the walk.
    uint8_t* first = const_cast<uint8_t*>(f.buffer.traceEventFirst());
    // A function call is longer than 6 bytes, so a next position only 6 bytes past first cuts it
    // off.
    bytes::storeU32(first, tgTraceEvent::kFunctionCall);
    f.setEventBytes(6);
    const tgSequenceOfTraceEvents sequence = f.buffer.sequenceOfTraceEvents();
    tgSequenceOfStructsCursor cursor(sequence);
    cursor.setToFirst();
    EXPECT_THROW(cursor.elementLength(), IInvalidRequest);

    // The hooks' thread count is not the monitor's.
    f.setHeader(TGBUF_MAX_THREAD_NUMBER, 1000);
    // maxThreadNumber keeps the count given at allocation, and the range checks below use that
    // count.
    EXPECT_EQ(f.buffer.maxThreadNumber(), 2u);
    EXPECT_THROW(f.buffer.threadDataArray(2), IInvalidParameter);
    EXPECT_THROW(f.buffer.callStack(999), IInvalidParameter);
}

// The file-name buffer is 1024 bytes, and any offset inside it reads from there to the next NUL.
// Offset 1 gives ".txt", and offset 1023 reads the zeroed last byte as "". A name that reaches the
// end without a NUL, or an offset of 1024 or more, throws IInvalidParameter.
TEST(GeneratorBufferLayout, FileNamesStayInsideTheirBuffer) {
    BufferFixture f;
    f.buffer.allocate();
    uint8_t* names = f.buffer.traceBuffer() + TGBUF_FILE_NAME_BUFFER;
    std::memcpy(names, "a.txt\0b.dat", 12);
    EXPECT_EQ(f.buffer.fileNameAtOffset(0), "a.txt");
    EXPECT_EQ(f.buffer.fileNameAtOffset(6), "b.dat");
    EXPECT_EQ(f.buffer.fileNameAtOffset(1), ".txt");
    EXPECT_EQ(f.buffer.fileNameAtOffset(1023), "");
    names[1023] = 'x';  // the last name has no NUL inside the buffer
    EXPECT_THROW(f.buffer.fileNameAtOffset(1023), IInvalidParameter);
    std::memset(names, 'y', 1024);
    EXPECT_THROW(f.buffer.fileNameAtOffset(0), IInvalidParameter);
    EXPECT_THROW(f.buffer.fileNameAtOffset(1024), IInvalidParameter);
    EXPECT_THROW(f.buffer.fileNameAtOffset(0xFFFFFFFFu), IInvalidParameter);
}

TEST(GeneratorBufferLayout, ProcessorTypeIsOneOfTheThreeKinds) {
    const tgCpu::TCpuType type = tgCpu::cpuType();
    // cpuType must answer one of the three kinds on any host.
    EXPECT_TRUE(type == tgCpu::kCpu386 || type == tgCpu::kCpu486 || type == tgCpu::kCpuPentium);
#if defined(__x86_64__)
    EXPECT_EQ(type, tgCpu::kCpuPentium);  // every 64-bit processor toggles both flags
#endif
    EXPECT_EQ(tgCpu::cpuType(), type);  // the probes restore the flags
}

}  // namespace
