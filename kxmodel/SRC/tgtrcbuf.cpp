// The shared trace buffer, monitor side.
#include "tgtrcbuf.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "kxclock.hpp"
#include "kxintmath.hpp"
#include "kxtable.hpp"
#include "platform/bytes.hpp"
#include "platform/exception.hpp"
#include "tgoptions.hpp"

namespace bytes = platform::bytes;

namespace {

// The low 32 bits of a monitor address.
uint32_t addressOf(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

#if defined(__i386__)
// Reads the flags register, flips theFlag's bit, writes it back and reads it again, then restores
// the original value; the bit counts as toggleable when the reread differs from the original
// there. The early-clobber outputs keep the compiler from giving either output the register
// holding theFlag.
bool flagCanBeToggled(uint32_t theFlag) {
    uint32_t original = 0, changed = 0;
    __asm__ __volatile__(
        "pushfl\n\t"
        "popl %0\n\t"
        "movl %0, %1\n\t"
        "xorl %2, %1\n\t"
        "pushl %1\n\t"
        "popfl\n\t"
        "pushfl\n\t"
        "popl %1\n\t"
        "pushl %0\n\t"
        "popfl"
        : "=&r"(original), "=&r"(changed)
        : "ri"(theFlag)
        : "cc");
    // If the processor forces the tested bit back to its old value, original and changed agree on
    // it and the result is false.
    return ((original ^ changed) & theFlag) != 0;
}
#elif defined(__x86_64__)
// The same test on the 64-bit flags register; the flag is widened so the xor works on a 64-bit
// register.
bool flagCanBeToggled(uint32_t theFlag) {
    uint64_t original = 0, changed = 0;
    const uint64_t flag = theFlag;
    // Steps over the red zone before pushing.
    __asm__ __volatile__(
        "subq $128, %%rsp\n\t"
        "pushfq\n\t"
        "popq %0\n\t"
        "movq %0, %1\n\t"
        "xorq %2, %1\n\t"
        "pushq %1\n\t"
        "popfq\n\t"
        "pushfq\n\t"
        "popq %1\n\t"
        "pushq %0\n\t"
        "popfq\n\t"
        "addq $128, %%rsp"
        : "=&r"(original), "=&r"(changed)
        : "r"(flag)
        : "cc");
    return ((original ^ changed) & flag) != 0;
}
#else
// On other architectures every flag counts as toggleable, so cpuType reports kCpuPentium.
bool flagCanBeToggled(uint32_t) { return true; }
#endif

}  // namespace

// ---------------------------------------------------------------------------

tgTraceBufferSettings::tgTraceBufferSettings(const tgTraceOptions& theOptions)
    : numberOfBufferSegments(theOptions.numberOfBufferSegments()),
      maxThreadNumber(theOptions.maxThreadNumber()),
      defaultMaxCallDepth(theOptions.maxCallDepthTable().defaultMaxCallDepth()),
      checkForStackUnwind(theOptions.checkForStackUnwind() != 0),
      startWithTracingOff(theOptions.startWithTracingOff() != 0),
      timestampEvents(theOptions.timestampEvents() != 0),
      traceCobolParagraphs(theOptions.traceCobolParagraphs() != 0),
      traceFileAccessFunctions(theOptions.traceFileAccessFunctions() != 0),
      wrapBuffer(theOptions.wrapBuffer() != 0) {
    // Every row counts for the largest depth, also one above the thread count.
    for (const auto& row : theOptions.maxCallDepthTable().rows())
        maxCallDepthOfThread[row.first] = row.second.maxCallDepth();
}

// The largest of the default and every per-thread row, used to size every call stack alike; e.g. a
// default of 100 with rows of 300 and 50 gives 300.
uint32_t tgTraceBufferSettings::maxCallDepth() const {
    uint32_t largest = defaultMaxCallDepth;
    for (const auto& row : maxCallDepthOfThread) largest = std::max(largest, row.second);
    return largest;
}

// Thread numbers are as the options table keys them; initializeTraceBuffer asks for thread i + 1
// for thread data slot i. A thread without a row gets the default.
uint32_t tgTraceBufferSettings::maxCallDepth(uint32_t theThreadNumber) const {
    auto row = maxCallDepthOfThread.find(theThreadNumber);
    return row != maxCallDepthOfThread.end() ? row->second : defaultMaxCallDepth;
}

// The first bit that can't be toggled decides: 0x40000 failing gives kCpu386, otherwise 0x200000
// failing gives kCpu486, otherwise kCpuPentium.
tgCpu::TCpuType tgCpu::cpuType() {
    if (!flagCanBeToggled(0x40000)) return kCpu386;
    if (!flagCanBeToggled(0x200000)) return kCpu486;
    return kCpuPentium;
}

// ---------------------------------------------------------------------------

tgSharedTraceBuffer::tgSharedTraceBuffer(const tgTraceBufferFlush& theMonitorCommandHandler)
    : _monitorCommandHandler(theMonitorCommandHandler) {}

tgSharedTraceBuffer::~tgSharedTraceBuffer() { freeMem(); }

// Stores a 32-bit value at a byte offset from the block's start through platform::bytes rather
// than a typed pointer.
void tgSharedTraceBuffer::setHeaderField(uint32_t theOffset, uint32_t theValue) {
    bytes::storeU32(block() + theOffset, theValue);
}

// Each thread costs 16 bytes per level of the largest call depth plus 48; e.g. depth 100 and 8
// threads add 8 × 1648 = 13184 bytes to bufferSize plus the header size. A product that could pass
// half of UINT64_MAX yields UINT64_MAX instead, which allocate's kMaxBlockSize check then refuses.
uint64_t tgSharedTraceBuffer::computeSize(const tgTraceBufferSettings& theSettings) {
    const uint64_t perThread = 16 * uint64_t{theSettings.maxCallDepth()} + 48;
    const uint64_t threads = theSettings.maxThreadNumber;
    if (threads != 0 && perThread > (UINT64_MAX / 2) / threads) return UINT64_MAX;
    return theSettings.bufferSize() + TGBUF_HEADER_SIZE + threads * perThread;
}

// Uses default options, converted to settings, without a trigger function.
void tgSharedTraceBuffer::allocate() { allocate(tgTraceOptions(false), false); }

// Any earlier block is freed first, so every pointer and size set below describes only the new
// block; the size assertion comes before the 32-bit cast handed to the shared memory allocation.
void tgSharedTraceBuffer::allocate(const tgTraceBufferSettings& theSettings, bool hasTriggerFunction) {
    freeMem();
    KX_ASSERT_PARAMETER(theSettings.numberOfBufferSegments >= 1 && theSettings.numberOfBufferSegments <= 256);
    const uint64_t blockSize = computeSize(theSettings);
    KX_ASSERT_PARAMETER(blockSize <= kMaxBlockSize);
    _traceBuffer =
        static_cast<uint8_t*>(_traceBufferMemory.allocate(kSharedMemoryName, static_cast<uint32_t>(blockSize)));
    // One monitor-side call-stack pointer per thread, filled in by initializeTraceBuffer.
    _monitorCallStackPtrs.reset(new uint8_t*[theSettings.maxThreadNumber]);
    initializeTraceBuffer(theSettings, hasTriggerFunction);
    // A new block gets its overhead times checked again and starts as if the hooks were not
    // waiting at their command.
    _adjustedOverheadTimes = false;
    _hooksWaitAtTheirCommand = false;
}

// Lays out header, thread data array, one call stack per thread and the event area back to back.
// The header holds only the low 32 bits of each monitor address, so the monitor keeps its own full
// pointers beside them and reaches each area through those.
void tgSharedTraceBuffer::initializeTraceBuffer(const tgTraceBufferSettings& theSettings, bool hasTriggerFunction) {
    const uint32_t threads = theSettings.maxThreadNumber;
    _maxThreadNumber = threads;
    // One entry beyond the largest depth: callsPastTheDepthLimit reads the count of deeper calls
    // from the entry at each thread's own maximum depth.
    _sizeOfCallStack = size_t{TGBUF_CALL_STACK_ENTRY_SIZE} * (size_t{theSettings.maxCallDepth()} + 1);
    _sizeOfEventArea = static_cast<size_t>(theSettings.bufferSize());

    uint8_t* memoryPtr = _traceBuffer + TGBUF_HEADER_SIZE;
    setHeaderField(TGBUF_THREAD_DATA_PTR, addressOf(memoryPtr));
    _monitorThreadDataPtr = memoryPtr;
    memoryPtr += size_t{TGBUF_THREAD_DATA_SIZE} * threads;
    setHeaderField(TGBUF_MAX_THREAD_NUMBER, threads);

    for (uint32_t i = 0; i < threads; ++i) {
        uint8_t* threadData = _monitorThreadDataPtr + size_t{TGBUF_THREAD_DATA_SIZE} * i;
        bytes::storeU32(threadData + TGBUF_TD_CALL_STACK_PTR, addressOf(memoryPtr));
        _monitorCallStackPtrs[i] = memoryPtr;
        std::memset(memoryPtr, 0, _sizeOfCallStack);  // the count past the limit starts at 0
        memoryPtr += _sizeOfCallStack;
        // Slot i takes the depth set for thread number i + 1.
        const uint32_t depth = theSettings.maxCallDepth(i + 1);
        bytes::storeU32(threadData + TGBUF_TD_CALL_DEPTH, 0);
        bytes::storeU32(threadData + TGBUF_TD_REAL_MAX_CALL_DEPTH, depth);
        // With a trigger function the working limit starts at 0 while the real limit stays stored
        // beside it.
        bytes::storeU32(threadData + TGBUF_TD_TEMP_MAX_CALL_DEPTH, hasTriggerFunction ? 0 : depth);
        bytes::storeI32(threadData + TGBUF_TD_PENDING_PARAGRAPH_EXIT, TGBUF_NULL_OFFSET);
    }

    // An empty area: first and next coincide. Last sits the reserve short of the area's end;
    // appendTraceEvent writes whenever next is not past last, so a record appended there runs into
    // the reserve.
    setHeaderField(TGBUF_TRACE_EVENT_FIRST, addressOf(memoryPtr));
    setHeaderField(TGBUF_TRACE_EVENT_NEXT, addressOf(memoryPtr));
    setHeaderField(TGBUF_TRACE_EVENT_LAST, addressOf(memoryPtr + _sizeOfEventArea - TGBUF_EVENT_AREA_RESERVE));
    _monitorTraceEventFirst = memoryPtr;
    _monitorTraceEventLast = memoryPtr + _sizeOfEventArea - TGBUF_EVENT_AREA_RESERVE;
    memoryPtr += _sizeOfEventArea;
    // The whole layout must fit the size the shared memory reports.
    KX_ASSERT_STATE(memoryPtr <= ((unsigned char*)_traceBuffer) + _traceBufferMemory.size());

    // The null thread number marks that no event has been logged yet, which
    // traceEventHasBeenLogged tests.
    setHeaderField(TGBUF_LAST_EVENT_THREAD_NUMBER, kNullThreadNumber);
    // Only the low byte of the CPU type goes into the field.
    setHeaderField(TGBUF_CPU_TYPE, tgCpu::cpuType() & 0xFFu);
    // The file name buffer, the hooks' buffer address and the thread numbering all start empty.
    setHeaderField(TGBUF_NEXT_FILE_NAME, 0);
    setHeaderField(TGBUF_HOOK_TRACE_BUFFER, 0);
    setHeaderField(TGBUF_MONITOR_TRACE_BUFFER, addressOf(_traceBuffer));
    setHeaderField(TGBUF_NEXT_THREAD_NUMBER, 0);

    // Each setting maps to one flag bit; unset settings leave their bits clear.
    uint32_t flags = 0;
    if (theSettings.checkForStackUnwind) flags |= kCheckForStackUnwind;
    if (theSettings.startWithTracingOff) flags |= kStopTrace;
    if (theSettings.timestampEvents) flags |= kTimestampEvents;
    if (theSettings.traceCobolParagraphs) flags |= kTraceCobolParagraphs;
    if (theSettings.traceFileAccessFunctions) flags |= kTraceFileAccess;
    if (theSettings.wrapBuffer) flags |= kWrapBuffer;
    setHeaderField(TGBUF_FLAGS, flags);
}

// Rewrites records carrying theOld timestamps each into records carrying theNew each. The cursor
// walks the input with theOld, since a record's length depends on its count; records that never
// carry timestamps are copied whole.
std::vector<uint8_t> tgSharedTraceBuffer::withTimestamps(const std::vector<uint8_t>& theRecords, uint32_t theOld,
                                                         uint32_t theNew, const TSystemTickCount& theTime) {
    std::vector<uint8_t> result;
    result.reserve(theRecords.size());
    const tgSequenceOfTraceEvents sequence(theRecords.data(), theRecords.size(), theOld);
    tgSequenceOfStructsCursor cursor(sequence);
    for (cursor.setToFirst(); cursor.isValid(); cursor.setToNext()) {
        const uint8_t* record = cursor.elementAddress();
        const uint32_t id = bytes::loadU32(record);
        // The monitor's brackets only time its stops: an untimed trace has none.
        if (theNew == 0 && (id == tgTraceEvent::kMonitorCall || id == tgTraceEvent::kMonitorReturn)) continue;
        if (!tgTraceEvent::mayHaveTimestamps(id)) {
            result.insert(result.end(), record, record + cursor.elementLength());
            continue;
        }
        // Only the part before the timestamps is kept, then theNew stamps follow: e.g. theOld 1
        // and theNew 2 give the fixed part and its one stamp twice, while theOld 2 and theNew 1
        // keep only the first stamp.
        const size_t fixed = tgTraceEvent::lengthWithoutTimestamps(id);
        result.insert(result.end(), record, record + fixed);
        for (uint32_t i = 0; i < theNew; ++i) {
            uint8_t stamp[TGBUF_TIMESTAMP_SIZE];
            if (theOld > 0) {
                // The record's own timestamp, or its first one again.
                std::memcpy(stamp, record + fixed + size_t{TGBUF_TIMESTAMP_SIZE} * std::min(i, theOld - 1),
                            sizeof stamp);
            } else {
                // Without old stamps every record takes the given time, low part then signed high
                // part.
                bytes::storeU32(stamp, theTime.LowPart);
                bytes::storeI32(stamp + 4, theTime.HighPart);
            }
            result.insert(result.end(), stamp, stamp + sizeof stamp);
        }
    }
    return result;
}

// Keeps the logged events and file names across a new allocation, reshaped to the new timestamp
// count, and records the traced process id whether or not events were kept.
void tgSharedTraceBuffer::reallocate(const tgTraceBufferSettings& theSettings, bool hasTriggerFunction,
                                     uint32_t theProcessId) {
    std::vector<uint8_t> savedEvents;
    std::vector<uint8_t> savedFileNames;
    bool eventsSaved = false;
    uint32_t lastEventThreadNumber = kNullThreadNumber;
    uint32_t savedTimestamps = 0;
    if (traceEventHasBeenLogged()) {
        // Copied through the monitor's own pointer for the current byte count, before allocate
        // frees the block.
        savedEvents.assign(_monitorTraceEventFirst, _monitorTraceEventFirst + numberOfTraceEventBytes());
        lastEventThreadNumber = headerField(TGBUF_LAST_EVENT_THREAD_NUMBER);
        savedTimestamps = numberOfTimestamps();
        // The names that the kept define-handle records point at.
        const uint32_t names = std::min<uint32_t>(headerField(TGBUF_NEXT_FILE_NAME), kSizeOfFileNameBuffer);
        // The cap keeps a next offset beyond the buffer from making the copy read past its end.
        savedFileNames.assign(block() + TGBUF_FILE_NAME_BUFFER, block() + TGBUF_FILE_NAME_BUFFER + names);
        eventsSaved = true;
    }
    // allocate calls freeMem, which clears the deferred records; parking them in a local keeps
    // them for appending after the block is rebuilt.
    std::vector<std::vector<uint8_t>> deferred;
    deferred.swap(_deferredTraceEvents);
    allocate(theSettings, hasTriggerFunction);
    _deferredTraceEvents.swap(deferred);
    if (eventsSaved) {
        // The flush reads the kept records with the new block's number of
        // timestamps: they get as many (their first one repeated, or the
        // time now when they had none); without timestamps the monitor's
        // brackets go.
        if (numberOfTimestamps() != savedTimestamps) {
            // The time now is used only for records that had no timestamps.
            TSystemTickCount now;
            kxClock::getTimeAsSystemTickCount(now);
            savedEvents = withTimestamps(savedEvents, savedTimestamps, numberOfTimestamps(), now);
        }
        // The kept events must fit the new event area, which may be smaller than the old one.
        KX_ASSERT_PARAMETER(savedEvents.size() <= _sizeOfEventArea);
        std::copy(savedEvents.begin(), savedEvents.end(), _monitorTraceEventFirst);
        // A new block's next equals its first, so advancing by the kept byte count puts next just
        // past them.
        setHeaderField(TGBUF_TRACE_EVENT_NEXT,
                       headerField(TGBUF_TRACE_EVENT_NEXT) + static_cast<uint32_t>(savedEvents.size()));
        setHeaderField(TGBUF_LAST_EVENT_THREAD_NUMBER, lastEventThreadNumber);
        std::copy(savedFileNames.begin(), savedFileNames.end(), block() + TGBUF_FILE_NAME_BUFFER);
        setHeaderField(TGBUF_NEXT_FILE_NAME, static_cast<uint32_t>(savedFileNames.size()));
    }
    setHeaderField(TGBUF_TRACED_PROCESS_ID, theProcessId);
}

// Returns the object to its unallocated state; traceEventHasBeenLogged and numberOfTimestamps then
// report nothing, since they test _traceBuffer.
void tgSharedTraceBuffer::freeMem() {
    _deferredTraceEvents.clear();
    _traceBufferMemory.freeMem();
    _monitorCallStackPtrs.reset();
    _traceBuffer = nullptr;
    _monitorThreadDataPtr = nullptr;
    _monitorTraceEventFirst = nullptr;
    _monitorTraceEventLast = nullptr;
    _maxThreadNumber = 0;
    _sizeOfCallStack = 0;
    _sizeOfEventArea = 0;
}

// ---------------------------------------------------------------------------
// Events

uint32_t tgSharedTraceBuffer::numberOfTraceEventBytes() const {
    // Unsigned subtraction: a next below first would wrap to a huge count and fail the assertion
    // below.
    const uint32_t theNumberOfBytes = headerField(TGBUF_TRACE_EVENT_NEXT) - headerField(TGBUF_TRACE_EVENT_FIRST);
    // The hooks' next position lies inside the event area and its reserve.
    KX_ASSERT_STATE(theNumberOfBytes <= _sizeOfEventArea);
    return theNumberOfBytes;
}

// block() is called only for its effect; its result is discarded.
const uint8_t* tgSharedTraceBuffer::traceEventFirst() const {
    block();
    return _monitorTraceEventFirst;
}

const uint8_t* tgSharedTraceBuffer::traceEventLast() const {
    block();
    return _monitorTraceEventLast;
}

// Built from the monitor's full pointer plus the byte count, since the header holds only the low
// 32 bits of addresses.
const uint8_t* tgSharedTraceBuffer::traceEventNext() const { return traceEventFirst() + numberOfTraceEventBytes(); }

// Discards all events; the last-event thread number is left as it was.
void tgSharedTraceBuffer::resetTraceEventBuffer() {
    setHeaderField(TGBUF_TRACE_EVENT_NEXT, headerField(TGBUF_TRACE_EVENT_FIRST));
}

bool tgSharedTraceBuffer::traceEventHasBeenLogged() const {
    return _traceBuffer != nullptr && headerField(TGBUF_LAST_EVENT_THREAD_NUMBER) != kNullThreadNumber;
}

bool tgSharedTraceBuffer::timedTraceEventHasBeenLogged() const {
    return traceEventHasBeenLogged() && timestampEvents();
}

// 0 without a block or when events are untimed; with timing, 2 when kPentiumTscAvailable is set,
// else 1.
uint32_t tgSharedTraceBuffer::numberOfTimestamps() const {
    if (_traceBuffer == nullptr || !timestampEvents()) return 0;
    return isFlagSet(kPentiumTscAvailable) ? 2 : 1;
}

tgSequenceOfTraceEvents tgSharedTraceBuffer::sequenceOfTraceEvents() const {
    return tgSequenceOfTraceEvents(traceEventFirst(), numberOfTraceEventBytes(), numberOfTimestamps());
}

void tgSharedTraceBuffer::addTraceEvent(const tgTraceEvent& theEvent) {
    block();
    const size_t theLength = theEvent.length();
    // The flush walks the area with the buffer's number of timestamps.
    KX_ASSERT_PARAMETER(theLength == tgTraceEvent::lengthOfEvent(theEvent.eventId(), numberOfTimestamps()));
    const auto* record = static_cast<const uint8_t*>(theEvent.asConstVoidPointer());
    if (hooksAreWriting() && !_hooksWaitAtTheirCommand) {
        // A thread of the hooks stopped inside a record: appending at the
        // next position would write over its bytes, and it would publish
        // its record behind this one.
        _deferredTraceEvents.emplace_back(record, record + theLength);
        return;
    }
    // Records deferred earlier go out first, so events keep the order they were added in.
    appendDeferredTraceEvents();
    appendTraceEvent(record, theLength);
}

// Swapping into a local empties the member before appending, so each deferred record is written
// once and in the order it was deferred.
void tgSharedTraceBuffer::appendDeferredTraceEvents() {
    std::vector<std::vector<uint8_t>> deferred;
    deferred.swap(_deferredTraceEvents);
    for (const std::vector<uint8_t>& record : deferred) appendTraceEvent(record.data(), record.size());
}

// When next has passed last, a wrapping buffer restarts at first and marks kBufferWrapOccurred,
// losing the older events; otherwise the flush handler is asked to empty it. Either way the
// assertion then requires room before the record is written at the monitor's first plus the byte
// count.
void tgSharedTraceBuffer::appendTraceEvent(const uint8_t* theRecord, size_t theLength) {
    if (traceEventNext() > traceEventLast()) {
        if (wrapBuffer()) {
            resetTraceEventBuffer();
            setHeaderField(TGBUF_FLAGS, flags() | kBufferWrapOccurred);
        } else {
            _monitorCommandHandler.handleFlushCommand();
        }
    }
    KX_ASSERT_PARAMETER(this->traceEventNext() <= this->traceEventLast());
    std::memcpy(_monitorTraceEventFirst + numberOfTraceEventBytes(), theRecord, theLength);
    setHeaderField(TGBUF_TRACE_EVENT_NEXT, headerField(TGBUF_TRACE_EVENT_NEXT) + static_cast<uint32_t>(theLength));
}

// Runs once per allocation. When both overheads are nonzero and differ, the larger is replaced by
// the smaller if percent64 of their difference over the smaller exceeds 50; a zero or an equal
// pair leaves both.
void tgSharedTraceBuffer::adjustOverheadTimes() {
    if (_adjustedOverheadTimes) return;
    const uint32_t c = functionCallOverhead();
    const uint32_t r = functionReturnOverhead();
    if (c > r && r > 0) {
        if (kxIntegerMath::percent64(c - r, r) > 50) setHeaderField(TGBUF_CALL_OVERHEAD, r);
    } else if (r > c && c > 0) {
        if (kxIntegerMath::percent64(r - c, c) > 50) setHeaderField(TGBUF_RETURN_OVERHEAD, c);
    }
    _adjustedOverheadTimes = true;
}

// ---------------------------------------------------------------------------
// Threads, commands, file names

uint32_t tgSharedTraceBuffer::maxThreadNumber() const {
    block();
    return _maxThreadNumber;
}

// The hooks may count threads past the maximum; e.g. a next thread number of 12 with a maximum of
// 8 gives 8 numbered threads, and threadsCountedPastTheLastNumber gives 4.
uint32_t tgSharedTraceBuffer::numberOfNumberedThreads() const {
    return std::min(headerField(TGBUF_NEXT_THREAD_NUMBER), maxThreadNumber());
}

uint32_t tgSharedTraceBuffer::threadsCountedPastTheLastNumber() const {
    return headerField(TGBUF_NEXT_THREAD_NUMBER) - numberOfNumberedThreads();
}

// Exact only when the counting bit is set and the inexact bit is clear.
bool tgSharedTraceBuffer::hooksCountRefusedThreadsExactly() const {
    const uint32_t features = headerField(TGBUF_HOOK_FEATURES);
    return (features & (TGBUF_HOOKS_COUNT_REFUSED_THREADS | TGBUF_HOOKS_REFUSED_COUNT_INEXACT)) ==
           TGBUF_HOOKS_COUNT_REFUSED_THREADS;
}

// Empty when there is no block or the hooks don't report deep calls. Sums each numbered thread's
// count from the call-stack entry at that thread's real maximum depth, skipping a thread whose
// entry would lie past its stack.
std::optional<uint64_t> tgSharedTraceBuffer::callsPastTheDepthLimit() const {
    if (_traceBuffer == nullptr || (headerField(TGBUF_HOOK_FEATURES) & TGBUF_HOOKS_COUNT_DEEP_CALLS) == 0)
        return std::nullopt;
    uint64_t calls = 0;
    for (uint32_t n = 0; n < numberOfNumberedThreads(); ++n) {
        const size_t entry = size_t{maxCallDepth(tgThreadNumber0Based(n))} * TGBUF_CALL_STACK_ENTRY_SIZE;
        const std::span<uint8_t> stack = callStack(tgThreadNumber0Based(n));
        if (entry + TGBUF_CALL_STACK_ENTRY_SIZE <= stack.size())
            calls += bytes::loadU32(stack.data() + entry + TGBUF_CS_DEEP_CALLS);
    }
    return calls;
}

// Counts entries from the top of the thread's stack down while each carries the unwound mark; e.g.
// depth 3 with entries 2 and 1 marked and entry 0 not gives 2. Gives 0 with no block, an
// unnumbered thread, a stored depth other than theOpenCalls, or a depth beyond the stack.
uint32_t tgSharedTraceBuffer::unwoundFramesOnTop(tgThreadNumber0Based theThreadNumber, uint32_t theOpenCalls) const {
    if (_traceBuffer == nullptr || theThreadNumber >= numberOfNumberedThreads()) return 0;
    const uint32_t depth = bytes::loadU32(threadDataArray(theThreadNumber).data() + TGBUF_TD_CALL_DEPTH);
    const std::span<uint8_t> stack = callStack(theThreadNumber);
    if (depth != theOpenCalls || depth > stack.size() / TGBUF_CALL_STACK_ENTRY_SIZE) return 0;
    uint32_t unwound = 0;
    while (unwound < depth) {
        const size_t entry = size_t{depth - 1 - unwound} * TGBUF_CALL_STACK_ENTRY_SIZE;
        if ((bytes::loadU32(stack.data() + entry + TGBUF_CS_HOOK_MARKS) & TGBUF_CS_MARK_UNWOUND) == 0) break;
        ++unwound;
    }
    return unwound;
}

uint32_t tgSharedTraceBuffer::threadId(tgThreadNumber0Based theThreadNumber) const {
    return bytes::loadU32(threadDataArray(theThreadNumber).data() + TGBUF_TD_THREAD_ID);
}

// Thread numbers here are 0-based and must lie below the allocated maximum.
void tgSharedTraceBuffer::checkThreadNumber(uint32_t theThreadNumber) const {
    block();
    KX_ASSERT_PARAMETER(theThreadNumber < _maxThreadNumber);
}

std::span<uint8_t> tgSharedTraceBuffer::threadDataArray(tgThreadNumber0Based theThreadNumber) const {
    checkThreadNumber(theThreadNumber);
    return {_monitorThreadDataPtr + size_t{TGBUF_THREAD_DATA_SIZE} * theThreadNumber, TGBUF_THREAD_DATA_SIZE};
}

uint32_t tgSharedTraceBuffer::maxCallDepth(tgThreadNumber0Based theThreadNumber) const {
    return bytes::loadU32(threadDataArray(theThreadNumber).data() + TGBUF_TD_REAL_MAX_CALL_DEPTH);
}

std::span<uint8_t> tgSharedTraceBuffer::callStack(tgThreadNumber0Based theThreadNumber) const {
    checkThreadNumber(theThreadNumber);
    return {_monitorCallStackPtrs[theThreadNumber], _sizeOfCallStack};
}

// A command is pending when the low byte of its id field is nonzero; clearMonitorCommand zeroes
// the whole command area, which makes this false again.
bool tgSharedTraceBuffer::containsMonitorCommand() const {
    return _traceBuffer != nullptr && (headerField(TGBUF_MONITOR_COMMAND + TGBUF_COMMAND_ID) & 0xFFu) != 0;
}

std::span<uint8_t> tgSharedTraceBuffer::monitorCommand() const {
    return {block() + TGBUF_MONITOR_COMMAND, TGBUF_MONITOR_COMMAND_SIZE};
}

void tgSharedTraceBuffer::clearMonitorCommand() {
    std::memset(block() + TGBUF_MONITOR_COMMAND, 0, TGBUF_MONITOR_COMMAND_SIZE);
}

// The name runs from theOffset to the next NUL, which must lie inside the file name buffer.
std::string tgSharedTraceBuffer::fileNameAtOffset(uint32_t theOffset) const {
    const uint8_t* names = block() + TGBUF_FILE_NAME_BUFFER;
    KX_ASSERT_PARAMETER(theOffset < kSizeOfFileNameBuffer);
    const void* nameEnd = std::memchr(names + theOffset, 0, kSizeOfFileNameBuffer - theOffset);
    KX_ASSERT_PARAMETER(nameEnd != nullptr);
    return std::string(reinterpret_cast<const char*>(names + theOffset),
                       static_cast<const uint8_t*>(nameEnd) - (names + theOffset));
}

// ---------------------------------------------------------------------------

void tgSharedTraceBuffer::dump(const std::string& theTitle) const {
    std::string heading = "Dump of Shared Trace Buffer";
    if (!theTitle.empty()) heading += " - " + theTitle;
    kxDebug::writeBox(heading.c_str());
    // The address and struct size print even without a block; header fields only with one.
    std::string text = "Address: " + kxIntegerMath::asHexString(_traceBuffer, true) + "\n" +
                       "Size of TTraceBuffer struct: " + kxIntegerMath::asDecimalString(kSizeOfTraceBuffer) +
                       " bytes\n";
    if (_traceBuffer != nullptr) {
        auto hex = [this](uint32_t offset) { return kxIntegerMath::asHexString(headerField(offset), true); };
        auto dec = [this](uint32_t offset) { return kxIntegerMath::asDecimalString(headerField(offset)); };
        text += "Call tracing overhead:   " + dec(TGBUF_CALL_OVERHEAD) + " ticks\n";
        text += "Return tracing overhead: " + dec(TGBUF_RETURN_OVERHEAD) + " ticks\n";
        text += "Thread data addr: " + hex(TGBUF_THREAD_DATA_PTR) + "\n";
        text += "Size of thread data array: " +
                kxIntegerMath::asDecimalString(uint64_t{TGBUF_THREAD_DATA_SIZE} * _maxThreadNumber) + " bytes\n";
        text += "First event addr: " + hex(TGBUF_TRACE_EVENT_FIRST) + "\n";
        text += "Next event addr:  " + hex(TGBUF_TRACE_EVENT_NEXT) + "\n";
        text += "Last event addr:  " + hex(TGBUF_TRACE_EVENT_LAST) + "\n";
        text += "Max thread number (1-based): " + dec(TGBUF_MAX_THREAD_NUMBER) + "\n";
        text += "Last event thread number (0-based): " + dec(TGBUF_LAST_EVENT_THREAD_NUMBER) + "\n";
        text += "CPU type: " + dec(TGBUF_CPU_TYPE) + "\n";
        text += "Flags: " + hex(TGBUF_FLAGS) + "\n";
        text += "Offset of next file name: " + dec(TGBUF_NEXT_FILE_NAME) + "\n";
        text += "Hook trace buffer: " + hex(TGBUF_HOOK_TRACE_BUFFER) + "\n";
        text += "Monitor trace buffer: " + hex(TGBUF_MONITOR_TRACE_BUFFER) + "\n";
        text += "Next thread number (0-based): " + dec(TGBUF_NEXT_THREAD_NUMBER) + "\n";
        text += "Traced process ID: " + hex(TGBUF_TRACED_PROCESS_ID) + "\n";
        text += "File Name Buffer:\n";
    }
    kxDebug::write(text);

    if (_traceBuffer != nullptr) {
        kxTableFormat format(1);
        format.add(kxColumnFormat("Offset", 10));
        format.add(kxColumnFormat(
            "File Name", 32, kxColumnFormat::kJustLeft | kxColumnFormat::kFmtChar | kxColumnFormat::kTruncColumnWidth));
        kxTableWriter table(format);
        table.writeHeading();
        // The hooks' end offset is bounded by the buffer; a name without its
        // NUL ends at the buffer's end.
        const uint32_t end = std::min(headerField(TGBUF_NEXT_FILE_NAME), kSizeOfFileNameBuffer);
        const char* names = reinterpret_cast<const char*>(_traceBuffer + TGBUF_FILE_NAME_BUFFER);
        // Each name advances the offset past its NUL; e.g. names "a.dat" and "b" with an end of 8
        // give rows at offsets 0 and 6. A name without a NUL pushes the offset past the buffer's
        // end, ending the walk.
        for (uint32_t offset = 0; offset < end;) {
            const void* nul = std::memchr(names + offset, 0, kSizeOfFileNameBuffer - offset);
            const size_t length = nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - (names + offset))
                                                 : kSizeOfFileNameBuffer - offset;
            table.setNextColumn(kxIntegerMath::asDecimalString(offset))
                .setNextColumn(std::string(names + offset, length));
            table.writeRow();
            offset += static_cast<uint32_t>(length) + 1;
        }
    }
    kxDebug::writeBox("End Dump of Shared Trace Buffer");
}
