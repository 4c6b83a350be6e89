// kxTraceEventCursor: walks the events of one trace file (or logical trace
// file) in order through an event filter.  It reads with a stream of its
// own, keeps one call stack per thread so that returns learn their function
// and every counted event its thread, numbers the counted events, and
// restarts at an event number or a time from the nearest checkpoint.
//
// Several cursors may walk one trace file, but the trace file's decoder
// state (carried flush time, byte offsets) is shared: do not interleave
// their decoding.
//
// What the file cannot be trusted with ends a positioning with false and
// the cursor not valid: the end of the event section or a record cut by
// it, a thread number above the trace's highest one, a return on an empty
// stack, a checkpoint that names a thread or a record outside the trace.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "kxbinstrm.hpp"
#include "kxevtflt.hpp"
#include "kxevtread.hpp"

class kxTraceEvent;
class kxTraceFile;

class kxTraceEventCursor {
public:
    using TFunctionIdStack = kxFunctionIdStack;

    // Threads above this never occur: records store the thread in one byte.
    static constexpr int32_t kMaxThreads = kxEventSection::kMaxThreads;

    kxTraceEventCursor(kxTraceFile& theTraceFile, kxEventFilter& theFilter);
    ~kxTraceEventCursor();
    kxTraceEventCursor(const kxTraceEventCursor&) = delete;
    kxTraceEventCursor& operator=(const kxTraceEventCursor&) = delete;

    bool setToFirst();
    bool setToNext();
    // The first accepted event whose number is at least n (n is cut to the
    // event count).
    bool setToEvent(uint32_t n);
    // The first accepted event at or after t ticks from the start, the
    // hooks' overheads removed (t is cut to the trace time).
    bool setToTime(int64_t t);

    // The current event; on a cursor that is not valid an error event
    // "Invalid cursor position".  The cursor keeps it.
    kxTraceEvent* event();
    uint32_t eventNumber() const { return _currentEventNumber; }
    bool isValid() const { return _valid; }
    int32_t threadNumber() const { return _threadNumber; }
    // The ticks of the trace's summary data's clock (the generator's, on
    // which the summary section's times stand; kxTraceFile::getSummaryTicks
    // says how it runs) from the event this cursor handed out before to the
    // current one: what every record decoded in between brought, the events
    // the filter hid included.  So with the base filter it is the ticks from
    // the previous call, return or user event to this one (0 for a thread
    // switch or creation), and summed from setToFirst on the values give the
    // summary clock at each event, from the start of the logical trace file.
    // The first event after a positioning counts from where the decoding
    // started: the first record, or the checkpoint that setToEvent or
    // setToTime began at.  0 in a trace without timestamps and on a cursor
    // that is not valid.
    uint64_t summaryTicks() const { return _valid ? _summaryTicks : 0; }
    // The thread's stack restricted to what the filter admits: empty when
    // the thread is hidden, else the admitted functions, outermost first.
    TFunctionIdStack callStack(int32_t thread) const;
    // No effect.
    void copy(const kxTraceEventCursor&) {}

private:
    enum class Take { kAccepted, kRejected, kStop };

    void restart();
    bool loadCheckpoint(uint32_t theIndex);
    void deleteCurrentEvent();
    // Decodes one event and asks the filter; time, when given, gains the
    // delta of every call, return and user event decoded.
    Take takeEvent(int64_t* theTime);
    bool takeAcceptedEvent(int64_t* theTime = nullptr);
    bool stop();

    kxTraceFile& _traceFile;
    kxEventFilter& _filter;
    bool _valid = false;
    std::unique_ptr<kxBinaryFileStream> _traceFileStream;
    kxTraceEvent* _currentEvent = nullptr;
    uint32_t _numberOfEvents = 0;
    uint32_t _currentEventNumber = 0;
    int32_t _threadNumber = 1;
    int32_t _maxThreads = 0;
    std::vector<TFunctionIdStack> _callStack;
    // Summary-clock ticks of the current event, and of the events decoded
    // since it.
    uint64_t _summaryTicks = 0;
    uint64_t _pendingSummaryTicks = 0;
};
