// The monitor's view of the shared trace buffer: one named block that the
// monitor creates and lays out and that the profiling hooks in the traced
// process fill with per-thread data, call stacks, event records, file names
// and commands.  The layout is tgbuflayout.h; fields are read and written
// with the byte helpers.
//
// Everything in the block may have been written by the traced process, so
// every count, offset and position read from it is checked against the
// monitor's own sizes before it is used: a damaged value ends the operation
// with the class library's exception, never with a read outside the block.
// The header's address fields hold the low 32 bits of addresses (the
// monitor only takes differences, modulo 2^32).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/bytes.hpp"
#include "tgassert.hpp"
#include "tgbuflayout.h"
#include "tgshmem.hpp"
#include "tgthrdno.hpp"
#include "tgtrcevt.hpp"

class tgTraceOptions;

// What sizes and flags the block: the values of the trace options that the
// buffer needs.  Thread numbers here are 1-based.
struct tgTraceBufferSettings {
    tgTraceBufferSettings() = default;
    explicit tgTraceBufferSettings(const tgTraceOptions& theOptions);

    uint32_t numberOfBufferSegments = 16;
    uint32_t maxThreadNumber = 16;
    uint32_t defaultMaxCallDepth = 32;
    // Depths of single threads, by 1-based thread number.
    std::map<uint32_t, uint32_t> maxCallDepthOfThread;
    bool checkForStackUnwind = true;
    bool startWithTracingOff = false;
    bool timestampEvents = true;
    bool traceCobolParagraphs = false;
    bool traceFileAccessFunctions = false;
    bool wrapBuffer = false;

    uint64_t bufferSize() const { return uint64_t{numberOfBufferSegments} * TGBUF_SEGMENT_SIZE; }
    // The largest depth of the table.
    uint32_t maxCallDepth() const;
    uint32_t maxCallDepth(uint32_t theThreadNumber) const;
};

// The synchronous flush of the events in the buffer (the monitor's command
// handler): writes the events and empties the event area, or leaves it as
// it is when no trace file is open.
class tgTraceBufferFlush {
public:
    virtual ~tgTraceBufferFlush() = default;
    virtual bool handleFlushCommand() const = 0;
};

class tgCpu {
public:
    enum TCpuType : uint32_t { kCpu386 = TGBUF_CPU_386, kCpu486 = TGBUF_CPU_486, kCpuPentium = TGBUF_CPU_PENTIUM };
    // 386 when the alignment-check flag cannot be toggled, 486 when the
    // identification flag cannot, else Pentium.
    static TCpuType cpuType();
};

class tgSharedTraceBuffer {
public:
    static constexpr const char* kSharedMemoryName = TGBUF_SHARED_MEMORY_NAME;
    static constexpr uint32_t kSizeOfTraceBuffer = TGBUF_HEADER_SIZE;
    static constexpr uint32_t kSizeOfFileNameBuffer = TGBUF_FILE_NAME_BUFFER_SIZE;
    static constexpr uint32_t kNullThreadNumber = TGBUF_NULL_THREAD_NUMBER;
    // The largest block: its size is one 32-bit word.
    static constexpr uint64_t kMaxBlockSize = 0xFFFFFFFFu;

    enum TFlags : uint32_t {
        kCheckForStackUnwind = TGBUF_FLAG_CHECK_FOR_STACK_UNWIND,
        kTimestampEvents = TGBUF_FLAG_TIMESTAMP_EVENTS,
        kPentiumTscAvailable = TGBUF_FLAG_PENTIUM_TSC_AVAILABLE,
        kTraceFileAccess = TGBUF_FLAG_TRACE_FILE_ACCESS,
        kTraceCobolParagraphs = TGBUF_FLAG_TRACE_COBOL_PARAGRAPHS,
        kWrapBuffer = TGBUF_FLAG_WRAP_BUFFER,
        kBufferWrapOccurred = TGBUF_FLAG_BUFFER_WRAP_OCCURRED,
        kStopTrace = TGBUF_FLAG_STOP_TRACE,
        kCalibrating = TGBUF_FLAG_CALIBRATING,
        kCalibrationDone = TGBUF_FLAG_CALIBRATION_DONE,
        kDontCheckPid = TGBUF_FLAG_DONT_CHECK_PID
    };

    explicit tgSharedTraceBuffer(const tgTraceBufferFlush& theMonitorCommandHandler);
    tgSharedTraceBuffer(const tgSharedTraceBuffer&) = delete;
    tgSharedTraceBuffer& operator=(const tgSharedTraceBuffer&) = delete;
    ~tgSharedTraceBuffer();

    // A block for the default options and no trigger function.
    void allocate();
    void allocate(const tgTraceOptions& theOptions, bool hasTriggerFunction) {
        allocate(tgTraceBufferSettings(theOptions), hasTriggerFunction);
    }
    void reallocate(const tgTraceOptions& theOptions, bool hasTriggerFunction, uint32_t theProcessId) {
        reallocate(tgTraceBufferSettings(theOptions), hasTriggerFunction, theProcessId);
    }
    // A new, zeroed block laid out for the settings; the old one is released
    // first.  Fails with IAccessError when the block cannot be created (for
    // instance while a block of that name exists).
    void allocate(const tgTraceBufferSettings& theSettings, bool hasTriggerFunction);
    // allocate, keeping the logged events (with as many timestamps as the new
    // block's records carry), the file names and the last event's thread,
    // and recording the traced process's id.
    void reallocate(const tgTraceBufferSettings& theSettings, bool hasTriggerFunction, uint32_t theProcessId);
    // Records of theOld timestamps each rewritten with theNew: the first ones
    // kept, the first one repeated, or theTime when they had none.  With
    // theNew 0 the monitor-call and monitor-return records are left out.
    static std::vector<uint8_t> withTimestamps(const std::vector<uint8_t>& theRecords, uint32_t theOld, uint32_t theNew,
                                               const TSystemTickCount& theTime);
    // Releases the block; afterwards every operation answers as before the
    // first allocation.
    void freeMem();
    // bufferSize + 1120 + maxThreadNumber x (16 x maxCallDepth + 48), in 64
    // bits (UINT64_MAX when even that overflows).
    static uint64_t computeSize(const tgTraceBufferSettings& theSettings);

    // Appends one of the monitor's own records; a full area wraps or is
    // flushed first.  While the hooks are writing (their lock word, the
    // first reserved header word, is not 0: the process stopped in the
    // middle of one of their records) the record is kept back instead, and
    // appended, with those kept before it, by the next addTraceEvent when
    // they are not, or by appendDeferredTraceEvents.  A process stopped at
    // the hooks' command holds the lock word with no record half written:
    // the monitor then appends at once (hooksWaitAtTheirCommand).
    void addTraceEvent(const tgTraceEvent& theEvent);
    // The process stopped at a command of the hooks (true), or goes on (false).
    void hooksWaitAtTheirCommand(bool waiting) { _hooksWaitAtTheirCommand = waiting; }
    // Appends the records kept back.  The flush calls it first: the hooks
    // are then stopped at a command, not inside a record.
    void appendDeferredTraceEvents();
    bool hooksAreWriting() const { return headerField(TGBUF_HOOKS_WRITING) != 0; }
    size_t numberOfDeferredTraceEvents() const { return _deferredTraceEvents.size(); }
    // Once per allocation: the larger of the call and return overheads is
    // lowered to the smaller when it exceeds it by more than 50 %.
    void adjustOverheadTimes();

    tgSequenceOfTraceEvents sequenceOfTraceEvents() const;
    uint32_t numberOfTimestamps() const;
    // next - first as the hooks left them, checked against the event area.
    uint32_t numberOfTraceEventBytes() const;
    const uint8_t* traceEventFirst() const;
    const uint8_t* traceEventLast() const;
    const uint8_t* traceEventNext() const;
    bool traceEventHasBeenLogged() const;
    bool timedTraceEventHasBeenLogged() const;
    void resetTraceEventBuffer();

    bool bufferWrapOccurred() const { return isFlagSet(kBufferWrapOccurred); }
    bool wrapBuffer() const { return isFlagSet(kWrapBuffer); }
    bool timestampEvents() const { return isFlagSet(kTimestampEvents); }
    bool traceCobolParagraphs() const { return isFlagSet(kTraceCobolParagraphs); }
    bool traceFileAccess() const { return isFlagSet(kTraceFileAccess); }
    uint32_t flags() const { return headerField(TGBUF_FLAGS); }

    uint32_t functionCallOverhead() const { return headerField(TGBUF_CALL_OVERHEAD); }
    uint32_t functionReturnOverhead() const { return headerField(TGBUF_RETURN_OVERHEAD); }
    uint32_t userEventOverhead() const { return headerField(TGBUF_USER_EVENT_OVERHEAD); }

    // The number of threads the block was laid out for (the monitor's own
    // count, whatever the header says now).
    uint32_t maxThreadNumber() const;
    // The thread numbers the hooks have handed out: _nextThreadNumber, at
    // most maxThreadNumber.
    uint32_t numberOfNumberedThreads() const;
    // Every thread number is taken: a thread that has none gets none.
    bool everyThreadNumberIsTaken() const { return headerField(TGBUF_NEXT_THREAD_NUMBER) >= maxThreadNumber(); }
    // Threads that found every number taken, as hooks that count them past
    // the last number report them (_nextThreadNumber past maxThreadNumber;
    // 0 from hooks that stop at the last number).
    uint32_t threadsCountedPastTheLastNumber() const;
    // The hooks count every thread they refuse, once
    // (TGBUF_HOOKS_COUNT_REFUSED_THREADS without
    // TGBUF_HOOKS_REFUSED_COUNT_INEXACT): threadsCountedPastTheLastNumber
    // is then the number of threads the thread limit left out.
    bool hooksCountRefusedThreadsExactly() const;
    // The hooks bracket their own stops at a command with the monitor's
    // pair of records (TGBUF_HOOKS_BRACKET_THEIR_STOPS).
    bool hooksBracketTheirStops() const {
        return _traceBuffer != nullptr && (headerField(TGBUF_HOOK_FEATURES) & TGBUF_HOOKS_BRACKET_THEIR_STOPS) != 0;
    }
    // The calls of the numbered threads that their depth limits kept out of
    // the trace, as the hooks count them (TGBUF_CS_DEEP_CALLS); none when
    // the hooks do not count them (TGBUF_HOOKS_COUNT_DEEP_CALLS).
    std::optional<uint64_t> callsPastTheDepthLimit() const;
    // The system's id of a numbered thread, as the hooks wrote it.
    uint32_t threadId(tgThreadNumber0Based theThreadNumber) const;
    // The frames on top of a numbered thread's call stack that the hooks
    // marked as passed by an exception's unwind (TGBUF_CS_MARK_UNWOUND),
    // when the hooks' depth of the thread is theOpenCalls (their frames are
    // then the trace's open calls); 0 otherwise, or without a block.
    uint32_t unwoundFramesOnTop(tgThreadNumber0Based theThreadNumber, uint32_t theOpenCalls) const;
    uint32_t maxCallDepth(tgThreadNumber0Based theThreadNumber) const;
    // The thread's 32 bytes of thread data and its call stack.
    std::span<uint8_t> threadDataArray(tgThreadNumber0Based theThreadNumber) const;
    std::span<uint8_t> callStack(tgThreadNumber0Based theThreadNumber) const;

    bool containsMonitorCommand() const;
    // The 16 bytes of the command slot in the block.
    std::span<uint8_t> monitorCommand() const;
    void clearMonitorCommand();

    // The NUL-terminated name at an offset of the file-name buffer; a name
    // that does not end inside the buffer is refused.
    std::string fileNameAtOffset(uint32_t theOffset) const;

    void dump(const std::string& theTitle) const;

    // The block in the monitor; null while there is none.
    uint8_t* traceBuffer() const { return _traceBuffer; }
    size_t sizeOfEventArea() const { return _sizeOfEventArea; }

private:
    // The block; asserts that there is one.
    uint8_t* block() const {
        TG_ASSERT_STATE(_traceBuffer != NULL);
        return _traceBuffer;
    }
    uint32_t headerField(uint32_t theOffset) const { return platform::bytes::loadU32(block() + theOffset); }
    void setHeaderField(uint32_t theOffset, uint32_t theValue);
    bool isFlagSet(uint32_t theFlag) const { return (headerField(TGBUF_FLAGS) & theFlag) != 0; }
    void initializeTraceBuffer(const tgTraceBufferSettings& theSettings, bool hasTriggerFunction);
    void appendTraceEvent(const uint8_t* theRecord, size_t theLength);
    void checkThreadNumber(uint32_t theThreadNumber) const;

    const tgTraceBufferFlush& _monitorCommandHandler;
    tgNamedSharedMemoryAllocator _traceBufferMemory;
    uint8_t* _traceBuffer = nullptr;
    std::vector<std::vector<uint8_t>> _deferredTraceEvents;
    bool _hooksWaitAtTheirCommand = false;
    bool _adjustedOverheadTimes = false;
    std::unique_ptr<uint8_t*[]> _monitorCallStackPtrs;
    uint8_t* _monitorThreadDataPtr = nullptr;
    uint8_t* _monitorTraceEventFirst = nullptr;
    uint8_t* _monitorTraceEventLast = nullptr;
    // The monitor's own copies of the sizes it laid the block out with.
    uint32_t _maxThreadNumber = 0;
    size_t _sizeOfCallStack = 0;
    size_t _sizeOfEventArea = 0;
};
