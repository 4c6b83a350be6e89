// The counted events of a logical trace file (calls, returns, user events)
// read straight from its event section, without event objects: what a tool
// that walks every event of a large trace reads with.
//
// kxEventSectionReader gives the events that kxTraceEventCursor gives with
// the base filter, in the same order, on the same threads, with the same
// event numbers and the same ticks of the summary data's clock
// (kxTraceEventCursor::summaryTicks), and ends where the cursor ends: after
// the trace's number of events; early, where the cursor stops (the section
// or the file ends, a record is cut by it, a thread switch names a thread
// beyond the trace's highest, a return has no call on its thread); or with
// the exception the cursor raises (a call of a function the table lacks, a
// user event whose id the table lacks).  The records are decoded by the
// model's codec (kxevtcodec.hpp); the rules that both readings follow are
// here, in one place: the summary clock (kxSummaryClock) and the trace's
// highest thread (kxEventSection::maxThread).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "kxbinstrm.hpp"
#include "kxevtcodec.hpp"
#include "kxintmath.hpp"

class kxInfoSection;
class kxTraceFile;

namespace kxEventSection {

// Threads above this never occur: records store the thread in one byte.
inline constexpr int32_t kMaxThreads = 256;
// The trace's highest thread as the readers bound it: the information
// section's, within 0 to kMaxThreads.
int32_t maxThread(const kxInfoSection& theInfo);

}  // namespace kxEventSection

// The summary data's clock over the records of an event section, as the
// generator kept it while it wrote them (kxTraceFile::getSummaryTicks): a
// call, return or user event brings its raw ticks less the hook overhead
// of its kind (as the information section holds it, in 16 bits; never
// below 0) and what the markers before it carried; the first flush marker
// of a pair carries its raw ticks to the next counted record, across
// thread switches (the program ran until the monitor stopped it), the
// second none (the monitor's own time); any other record starts the pairs
// again.  Sums saturate at 2^64 - 1; without timestamps every event brings
// 0 (the records carry no ticks: the codec decodes their deltas as 0).
class kxSummaryClock {
public:
    kxSummaryClock() = default;
    explicit kxSummaryClock(const kxInfoSection& theInfo);

    // A flush marker's raw ticks.
    void marker(uint64_t theDelta) {
        if (!_pairOpen) _carried = kxIntegerMath::saturatingAdd(_carried, theDelta);
        _pairOpen = !_pairOpen;
    }
    // A record that is neither a marker nor counted: a thread switch or
    // creation, or one that does not decode.
    void other() { _pairOpen = false; }
    // A counted record of the kind (kFunctionCall, kFunctionReturn or
    // kUserEvent) with its raw ticks: what it brings, the carried ticks
    // used up.
    uint64_t counted(kxEventRecord::Kind theKind, uint64_t theDelta) {
        const uint64_t ticks =
            kxIntegerMath::saturatingAdd(_carried, theDelta - std::min(overheadOf(theKind), theDelta));
        _carried = 0;
        _pairOpen = false;
        return ticks;
    }
    // Whether the last marker opened a pair.
    bool pairOpen() const { return _pairOpen; }
    // Nothing carried: decoding starts at another record.
    void restart() {
        _carried = 0;
        _pairOpen = false;
    }

private:
    bool _pairOpen = false;
    uint64_t _carried = 0;
    // Each kind's overhead, three values rather than an array, so that a
    // reader's clock is kept in registers.
    uint64_t overheadOf(kxEventRecord::Kind theKind) const {
        return theKind == kxEventRecord::kFunctionCall     ? _callOverhead
               : theKind == kxEventRecord::kFunctionReturn ? _returnOverhead
                                                           : _userOverhead;
    }
    uint64_t _callOverhead = 0;
    uint64_t _returnOverhead = 0;
    uint64_t _userOverhead = 0;
};

// A counted event of the event section.
struct kxSectionEvent {
    enum Kind : uint8_t { kCall, kReturn, kUser };
    Kind kind = kCall;
    uint16_t id = 0;      // a call's function, a user event's id; 0 for a return
    int32_t thread = 1;   // 1 up to the trace's highest thread
    uint32_t number = 0;  // its event number, from 1
    uint64_t ticks = 0;   // of the summary clock since the counted event before it; 0 without timestamps
};

class kxEventSectionReader {
public:
    // How a reading ended.
    enum class End : uint8_t {
        kWhole,    // every event of the trace was visited
        kStopped,  // visit stopped the reading
        kEarly,    // the section ends before its events, where the cursor stops
    };

    explicit kxEventSectionReader(kxTraceFile& theTrace);
    ~kxEventSectionReader();
    kxEventSectionReader(const kxEventSectionReader&) = delete;
    kxEventSectionReader& operator=(const kxEventSectionReader&) = delete;

    // Reads the section from its start: visit(const kxSectionEvent&) for
    // each counted event in order, until it returns false.  Raises the
    // cursor's exception where the cursor raises one.  Inline into its
    // caller, whose state the visitor keeps: out of line, each event would
    // load it again through the visitor.
    template <class Visit>
    [[gnu::always_inline]] End read(Visit&& visit);
    // Counted events visited by the last reading (its last event's number).
    uint32_t eventsRead() const { return _counted; }
    // Bytes of the section read so far (within a few hundred), for the
    // progress of a long reading.
    uint64_t bytesRead() const { return _read; }
    // A user event's text: the table's, empty for id 0 when the table lacks it.
    const std::string& userText(uint16_t theId) const;
    // The trace's highest thread (kxEventSection::maxThread).
    int32_t maxThread() const { return _maxThread; }

private:
    // A record's part in the reading.
    enum class Step : uint8_t { kEvent, kNothing, kEnd };
    // Where the reading stands between records.
    struct State {
        kxSummaryClock clock;
        int32_t thread = 1;
        uint32_t counted = 0;
    };
    // The reading's state stays out of the functions that are not inline,
    // so that it is kept in registers.
    Step take(const kxEventRecord& r, State& s, kxSectionEvent& e);
    Step takeCallOrReturn(const kxEventCodec::CallOrReturn& r, State& s, kxSectionEvent& e);
    // Any record through the codec, as the cursor's decoding reads it;
    // false when it does not decode.
    bool decodeOther(const uint8_t* p, size_t available, kxEventRecord& r) const;
    // A counted event that the checks refused: the cursor's exception, or
    // the end where the cursor stops.
    [[gnu::noinline]] Step refuse(kxSectionEvent::Kind theKind, uint16_t theId);
    void start();

    kxTraceFile& _trace;
    bool _timed;
    uint64_t _start;   // the section's first byte in the file
    uint64_t _length;  // its bytes
    uint32_t _events;
    int32_t _maxThread;
    kxSummaryClock _clock;           // as the reading starts
    std::vector<uint8_t> _function;  // by every function id: the table has it
    std::vector<uint8_t> _user;      // by user-event id: the table has it (or it is 0)
    std::vector<uint32_t> _depth;    // by thread: calls open
    std::unique_ptr<kxBinaryFileStream> _stream;
    uint64_t _read = 0;
    uint32_t _counted = 0;
};

// A call or return: the thread's calls open, the checks the cursor makes,
// the event filled in.
[[gnu::always_inline]] inline kxEventSectionReader::Step kxEventSectionReader::takeCallOrReturn(
    const kxEventCodec::CallOrReturn& r, State& s, kxSectionEvent& e) {
    const auto kind = r.call ? kxSectionEvent::kCall : kxSectionEvent::kReturn;
    if (s.thread > _maxThread) [[unlikely]]
        return refuse(kind, r.id);
    uint32_t& depth = _depth[static_cast<size_t>(s.thread)];
    // A call of a function the table lacks, a return without its call:
    // without a branch between calls and returns, the tests as numbers.
    // (_function holds every id; a return's id is 0.)
    const unsigned refused =
        (unsigned{r.call} & unsigned{_function[r.id] == 0}) | (unsigned{!r.call} & unsigned{depth == 0});
    if (refused) [[unlikely]]
        return refuse(kind, r.id);
    depth += r.call ? 1u : ~0u;
    e.kind = kind;
    e.id = r.id;
    e.thread = s.thread;
    e.number = ++s.counted;
    e.ticks = s.clock.counted(r.call ? kxEventRecord::kFunctionCall : kxEventRecord::kFunctionReturn, r.delta);
    return Step::kEvent;
}

// Any record: a counted one's checks and event, a marker's ticks, a
// thread's switch.
[[gnu::always_inline]] inline kxEventSectionReader::Step kxEventSectionReader::take(const kxEventRecord& r, State& s,
                                                                                    kxSectionEvent& e) {
    switch (r.kind) {
        case kxEventRecord::kFunctionCall:
        case kxEventRecord::kFunctionReturn:
            return takeCallOrReturn({r.kind == kxEventRecord::kFunctionCall, r.id, r.length, r.delta}, s, e);
        case kxEventRecord::kUserEvent:
            if (s.thread > _maxThread || r.id >= _user.size() || _user[r.id] == 0) {
                return refuse(kxSectionEvent::kUser, r.id);
            }
            e.kind = kxSectionEvent::kUser;
            e.id = r.id;
            e.thread = s.thread;
            e.number = ++s.counted;
            e.ticks = s.clock.counted(kxEventRecord::kUserEvent, r.delta);
            return Step::kEvent;
        case kxEventRecord::kFlushMarker: s.clock.marker(r.delta); return Step::kNothing;
        case kxEventRecord::kThreadSwitch:
            s.clock.other();
            if (r.threadNumber() > static_cast<uint32_t>(_maxThread)) return Step::kEnd;
            s.thread = static_cast<int32_t>(r.threadNumber());
            return Step::kNothing;
        case kxEventRecord::kThreadCreate: break;
    }
    s.clock.other();
    return Step::kNothing;
}

template <class Visit>
[[gnu::always_inline]] inline kxEventSectionReader::End kxEventSectionReader::read(Visit&& visit) {
    start();
    uint64_t left = _length;
    State s;
    s.clock = _clock;
    End end = End::kWhole;
    while (left > 0 && s.counted < _events && end == End::kWhole) {
        const auto wanted = static_cast<uint32_t>(std::min<uint64_t>(kxFileStream::kPeekLimit, left));
        const std::span<const uint8_t> window = _stream->peek(wanted);
        const uint8_t* p = window.data();
        const size_t n = window.size();
        if (n == 0) {  // the file ends within the section
            end = End::kEarly;
            break;
        }
        // Records are decoded with kMaxRecordLength bytes, fewer only where
        // the section or the file ends, as the cursor decodes them.
        const bool last = n < wanted || n == left;
        const size_t whole = last ? n : n - kxEventCodec::kMaxRecordLength + 1;
        size_t at = 0;
        while (at < whole && s.counted < _events) {
            kxEventCodec::CallOrReturn r;
            kxSectionEvent e;  // of this record alone, so that it is kept in registers
            Step step = Step::kNothing;
            if (_timed && n - at >= kxEventCodec::kMaxRecordLength && kxEventCodec::decodeTimedCallOrReturn(p + at, r))
                [[likely]] {
                at += r.length;
                step = takeCallOrReturn(r, s, e);
            } else {
                kxEventRecord other;
                if (!decodeOther(p + at, std::min(n - at, kxEventCodec::kMaxRecordLength), other)) {
                    end = End::kEarly;
                    break;
                }
                at += other.length;
                step = take(other, s, e);
            }
            if (step == Step::kNothing) continue;
            if (step == Step::kEnd) {
                end = End::kEarly;
                break;
            }
            if (!visit(static_cast<const kxSectionEvent&>(e))) {
                end = End::kStopped;
                break;
            }
        }
        _stream->skip(static_cast<uint32_t>(at));
        left -= at;
        _read += at;
    }
    _counted = s.counted;
    return end == End::kWhole && s.counted < _events ? End::kEarly : end;
}
