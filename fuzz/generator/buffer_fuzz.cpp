// The event area and the header of the shared trace buffer are written by
// the traced process: walking arbitrary bytes as event records, viewing and
// dumping them, and reading the buffer's positions and file names must end
// with the class library's exceptions, never read outside the bytes or the
// block, and never loop.
//
// Input: byte 0 bits 0-1 the number of timestamps (3 counts as 2), bit 2
// wrapping; bytes 1-4 the hooks' event byte count (next - first); bytes 5-8
// the end offset of the file names; bytes 9-12 a file-name offset to look
// up; the rest is the event area, whose first 1024 bytes are also the
// file-name buffer.  An end offset beyond the area's bytes counts as the
// offset just after them: the zeros behind them would each be an empty name
// in the dump, and so cost far more than the input's own bytes.
//
// Run with KX_LOGTO=NULL so that the dumps do not flood the output:
//   KX_LOGTO=NULL build/fuzz/bin/generator_buffer_fuzz -max_total_time=300 fuzz/generator/buffer_seeds

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/bytes.hpp"
#include "platform/exception.hpp"
#include "platform/shared_memory.hpp"
#include "testsupport/shared_memory_double.hpp"
#include "tgtrcbuf.hpp"

namespace {

namespace bytes = platform::bytes;

void check(bool condition) {
    if (!condition) std::abort();
}

void viewEvent(const tgTraceEvent& event) {
    (void)event.eventIdAsString();
    (void)event.asHexString();
    const uint32_t parameters = event.numberOfParameters();
    check(parameters <= tgTraceEvent::kMaxNumberOfParameters);
    for (uint32_t p = 1; p <= parameters; ++p) (void)event.parameter(p);
    for (uint32_t t = 1; t <= event.numberOfTimestamps(); ++t) (void)event.timestampAsTickCount(t);
    (void)tgDefineHandleTraceEvent(event).fileNameOffset();
    (void)tgDuplicateHandleTraceEvent(event).newFileHandle();
    (void)tgUseHandleTraceEvent(event).callHookAddress();
    switch (event.eventId()) {
        case tgTraceEvent::kFunctionCall: (void)tgFunctionCallTraceEvent(event).callHookAddress(); break;
        case tgTraceEvent::kMonitorEvent: (void)tgMonitorTraceEvent(event).messageId(); break;
        case tgTraceEvent::kMultipleReturn: (void)tgMultipleReturnTraceEvent(event).numberOfReturns(); break;
        case tgTraceEvent::kParagraphEntry: (void)tgParagraphEntryTraceEvent(event).paragraphNameOffset(); break;
        case tgTraceEvent::kParagraphExit: (void)tgParagraphExitTraceEvent(event).paragraphNameOffset(); break;
        case tgTraceEvent::kThreadCreate: (void)tgThreadCreateTraceEvent(event).stackSize(); break;
        case tgTraceEvent::kThreadSwitch: (void)tgThreadSwitchTraceEvent(event).threadNumber(); break;
        case tgTraceEvent::kUserEvent: (void)tgUserTraceEvent(event).stringAddress(); break;
        default: break;
    }
}

// Walks every record; each step moves forward inside the sequence.
void walk(const tgSequenceOfTraceEvents& sequence) {
    tgSequenceOfStructsCursor cursor(sequence);
    size_t previous = 0;
    for (cursor.setToFirst(); cursor.isValid(); cursor.setToNext()) {
        check(cursor.offset() >= previous && cursor.offset() < sequence.length());
        previous = cursor.offset() + 1;
        viewEvent(tgSequenceOfTraceEvents::eventAt(cursor));
    }
}

// One block for every input, all zero again at each create: a new block per
// input would cost more than the input itself under the sanitizers.
class ReusedBlock : public platform::NamedSharedMemory {
public:
    bool create(const std::string&, uint32_t size, platform::SharedMemoryHandle& handle, uint32_t&) override {
        _bytes.assign(size, 0);
        handle = 1;
        return true;
    }
    bool nameIsTaken(uint32_t) const override { return false; }
    bool open(const std::string&, platform::SharedMemoryHandle&, uint32_t& systemError) override {
        systemError = 2;
        return false;
    }
    bool map(platform::SharedMemoryHandle, void*& address, size_t& size, uint32_t&) override {
        address = _bytes.data();
        size = _bytes.size();
        return true;
    }
    bool unmap(void*, uint32_t&) override { return true; }
    bool close(platform::SharedMemoryHandle, uint32_t&) override { return true; }

private:
    std::vector<uint8_t> _bytes;
};

class NoFlush : public tgTraceBufferFlush {
public:
    bool handleFlushCommand() const override { return true; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 13) return 0;
    const uint32_t stamps = (data[0] & 3) == 3 ? 2 : data[0] & 3;
    const bool wrap = (data[0] & 4) != 0;
    const uint32_t eventBytes = bytes::loadU32(data + 1);
    const uint32_t nextFileName = std::min<uint64_t>(bytes::loadU32(data + 5), size - 13 + 1);
    const uint32_t fileNameOffset = bytes::loadU32(data + 9);
    // Exactly the input's bytes, so that the sanitizers see a read past them.
    const std::vector<uint8_t> area(data + 13, data + size);

    // The records on their own.
    const tgSequenceOfTraceEvents sequence(area.data(), area.size(), stamps);
    try {
        walk(sequence);
    } catch (const IException&) {}
    for (auto format : {tgSequenceOfTraceEvents::kStandard, tgSequenceOfTraceEvents::kHex}) {
        try {
            sequence.dump(format);
        } catch (const IException&) {}
    }

    // The same bytes in a block, with the hooks' positions and names.
    static ReusedBlock memory;
    testsupport::ScopedNamedSharedMemory scoped(memory);
    NoFlush flush;
    tgSharedTraceBuffer buffer(flush);
    tgTraceBufferSettings settings;
    settings.numberOfBufferSegments = 1;
    settings.maxThreadNumber = 2;
    settings.timestampEvents = stamps > 0;
    settings.wrapBuffer = wrap;
    buffer.allocate(settings, false);
    uint8_t* block = buffer.traceBuffer();
    if (stamps == 2) bytes::storeU32(block + TGBUF_FLAGS, buffer.flags() | tgSharedTraceBuffer::kPentiumTscAvailable);
    if (!area.empty()) {
        std::memcpy(const_cast<uint8_t*>(buffer.traceEventFirst()), area.data(), std::min<size_t>(area.size(), 65536));
        std::memcpy(block + TGBUF_FILE_NAME_BUFFER, area.data(),
                    std::min<size_t>(area.size(), TGBUF_FILE_NAME_BUFFER_SIZE));
    }
    bytes::storeU32(block + TGBUF_TRACE_EVENT_NEXT, bytes::loadU32(block + TGBUF_TRACE_EVENT_FIRST) + eventBytes);
    bytes::storeU32(block + TGBUF_NEXT_FILE_NAME, nextFileName);
    bytes::storeU32(block + TGBUF_LAST_EVENT_THREAD_NUMBER, 0);
    bytes::storeU32(block + TGBUF_MAX_THREAD_NUMBER, eventBytes);

    try {
        check(buffer.numberOfTraceEventBytes() <= buffer.sizeOfEventArea());
        walk(buffer.sequenceOfTraceEvents());
    } catch (const IException&) {}
    try {
        (void)buffer.fileNameAtOffset(fileNameOffset);
    } catch (const IException&) {}
    try {
        (void)buffer.threadDataArray(fileNameOffset);
    } catch (const IException&) {}
    buffer.dump("fuzz");
    if (stamps > 0) {
        try {
            TLargestTraceEvent record;
            const size_t length = tgMonitorCallTraceEvent::initialize(record, TSystemTickCount{1, 0}, stamps);
            buffer.addTraceEvent(tgTraceEvent(record.bytes, length));
            check(buffer.numberOfTraceEventBytes() <= buffer.sizeOfEventArea());
        } catch (const IException&) {}
    }
    buffer.freeMem();
    return 0;
}
