// The counted events of a logical trace file (calls, returns, user events)
// read straight from its event section, without the model's event objects:
// the records decoded by the model's codec (kxevtcodec.hpp), the short call
// and the return, which most of a timed section is made of, by a decoder of
// their own here.  kxexport's and kxreport's walks read with it, and with
// the model's cursor where it refuses.
//
// Each event comes with the ticks of the trace's summary clock since the
// counted event before it, kept as the model's reader keeps them
// (kxTraceEventCursor::summaryTicks): each record's ticks less the hook
// overhead of its kind, and the ticks of the first flush marker of a pair
// carried to the next counted record, across thread switches.
//
// The reader reads a section only where it reads it as the cursor does; it
// refuses (and the caller reads with the cursor, from the start) a section
// that holds a record that does not decode, a call of a function the table
// lacks, a user event whose id the table lacks, a return without its call
// on its thread, or a thread beyond the trace's highest.  As the cursor
// does, it stops after the trace's number of events.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kxbinstrm.hpp"
#include "kxevtcodec.hpp"
#include "kxtext.hpp"
#include "platform/bytes.hpp"

class kxTraceFile;

namespace kxexport {

// A counted event of the event section.
struct SectionEvent {
    enum Kind : uint8_t { kCall, kReturn, kUser };
    Kind kind = kCall;
    uint16_t id = 0;      // a call's function, a user event's id; 0 for a return
    int32_t thread = 1;   // 1 up to the trace's highest thread
    uint32_t number = 0;  // its event number, from 1
    uint64_t ticks = 0;   // of the summary clock since the counted event before it; 0 without timestamps
};

class EventSectionReader {
public:
    explicit EventSectionReader(kxTraceFile& theTrace);
    ~EventSectionReader();
    EventSectionReader(const EventSectionReader&) = delete;
    EventSectionReader& operator=(const EventSectionReader&) = delete;

    // Reads the section from its start: visit(const SectionEvent&) for each
    // counted event in order, until it returns false.  True when every
    // event was visited, false when visit stopped the reading, nothing when
    // the reader refuses the section (see above): the events visited until
    // then are to be forgotten.
    template <class Visit>
    std::optional<bool> read(Visit&& visit);
    // Whether read() takes the whole section: a reading that visits nothing,
    // for a caller that cannot forget what it was given.
    bool readable() {
        return read([](const SectionEvent&) { return true; }).has_value();
    }
    // Bytes of the section read so far (within a few hundred), for the
    // progress of a long reading.
    uint64_t bytesRead() const { return _read; }
    // A user event's text: the table's, empty for id 0 when the table lacks it.
    const std::string& userText(uint16_t theId) const;
    // The trace's highest thread (kxTraceEventCursor's bound).
    int32_t maxThread() const { return _maxThread; }

private:
    // A record's kind among the counted ones, or what else it is.
    enum Record : uint8_t { kCall, kReturn, kUser, kMarker, kSwitch, kOther, kRefused };
    struct Decoded {
        Record record;
        uint8_t length;
        uint16_t id;
        uint32_t thread;  // a thread switch's
        uint64_t delta;
    };
    // The record at p, with `available` bytes (at most the longest record,
    // fewer only at the end of the section or of the file).
    Decoded decode(const uint8_t* p, size_t available) const;
    Decoded decodeOther(const uint8_t* p, size_t available) const;
    // Where the reading stands between records.
    struct State {
        uint64_t carried = 0;  // the ticks of a flush marker, for the next counted record
        bool markerOpen = false;
        int32_t thread = 1;
        uint32_t counted = 0;
    };
    enum class Step : uint8_t { kEvent, kNothing, kRefuse };
    Step take(const Decoded& r, State& s, SectionEvent& e);
    void start();

    kxTraceFile& _trace;
    bool _timed;
    uint64_t _start;   // the section's first byte in the file
    uint64_t _length;  // its bytes
    uint32_t _events;
    int32_t _maxThread;
    uint64_t _overheads[3];          // a call's, a return's, a user event's (as the summary clock takes them)
    std::vector<uint8_t> _function;  // by every function id: the table has it
    std::vector<uint8_t> _user;      // by user-event id: the table has it (or it is 0)
    std::vector<uint32_t> _depth;    // by thread: calls open
    std::unique_ptr<kxBinaryFileStream> _stream;
    uint64_t _read = 0;
};

// The two records that most of a timed section is made of, read here
// without the codec's general decoder: a short call (type byte code<<5 |
// id>>8, the id's low byte, the delta) and a return (0xF0 | code, the
// delta), the delta's size code + 1 bytes long.  Calls and returns follow
// each other as the program ran, which no branch predicts, so the two are
// read without a branch between them.  Anything else, and a record near
// the end of the bytes, goes to decodeOther.
inline EventSectionReader::Decoded EventSectionReader::decode(const uint8_t* p, size_t available) const {
    const uint8_t b = p[0];
    const bool call = b < 0x80;
    if (_timed && (call || (b & 0xFC) == 0xF0) && available >= kxEventCodec::kMaxRecordLength) [[likely]] {
        const size_t deltaAt = call ? 2 : 1;
        const unsigned size = ((call ? b >> 5 : b) & 3) + 1u;  // 1 to 4 bytes
        const uint64_t delta = platform::bytes::loadU64(p + deltaAt) & (~uint64_t{0} >> (64 - 8 * size));
        const auto id = static_cast<uint16_t>(((b & 0x1F) << 8 | p[1]) & (call ? 0xFFFF : 0));
        return {call ? kCall : kReturn, static_cast<uint8_t>(deltaAt + size), id, 0, delta};
    }
    return decodeOther(p, available);
}

// A record's part in the reading: the clock's markers, the thread, the
// calls open on each thread, the count; a counted event filled in.
[[gnu::always_inline]] inline EventSectionReader::Step EventSectionReader::take(const Decoded& r, State& s,
                                                                                SectionEvent& e) {
    if (r.record <= kUser) [[likely]] {
        if (s.thread > _maxThread) return Step::kRefuse;
        uint32_t& depth = _depth[static_cast<size_t>(s.thread)];
        // A call of a function the table lacks, a return without its call,
        // a user event whose id the table lacks.  (_function holds every
        // id; a return's id is 0.)
        const bool call = r.record == kCall;
        const bool user = r.record == kUser;
        // Without branches between calls and returns: the tests as numbers.
        const unsigned refused = (unsigned{call} & unsigned{_function[r.id] == 0}) |
                                 (unsigned{r.record == kReturn} & unsigned{depth == 0}) |
                                 unsigned{user && (r.id >= _user.size() || _user[r.id] == 0)};
        if (refused) return Step::kRefuse;
        depth += call ? 1u : (user ? 0u : ~0u);
        e.kind = static_cast<SectionEvent::Kind>(r.record);
        e.id = r.id;
        e.thread = s.thread;
        e.number = ++s.counted;
        e.ticks = _timed ? saturatingAdd(s.carried, r.delta - std::min(_overheads[r.record], r.delta)) : 0;
        s.carried = 0;
        s.markerOpen = false;
        return Step::kEvent;
    }
    if (r.record == kMarker) {
        if (!s.markerOpen && _timed) s.carried = saturatingAdd(s.carried, r.delta);
        s.markerOpen = !s.markerOpen;
        return Step::kNothing;
    }
    s.markerOpen = false;
    if (r.record == kRefused) return Step::kRefuse;
    if (r.record == kSwitch) {
        if (r.thread > static_cast<uint32_t>(_maxThread)) return Step::kRefuse;
        s.thread = static_cast<int32_t>(r.thread);
    }
    return Step::kNothing;
}

template <class Visit>
std::optional<bool> EventSectionReader::read(Visit&& visit) {
    start();
    uint64_t left = _length;
    State s;
    SectionEvent e;
    while (left > 0 && s.counted < _events) {
        const auto wanted = static_cast<uint32_t>(std::min<uint64_t>(kxFileStream::kPeekLimit, left));
        const std::span<const uint8_t> window = _stream->peek(wanted);
        const uint8_t* p = window.data();
        const size_t n = window.size();
        if (n == 0) return std::nullopt;  // the file ends within the section
        // Records are decoded with kMaxRecordLength bytes, fewer only where
        // the section or the file ends, as the model's reader decodes them.
        const bool last = n < wanted || n == left;
        const size_t whole = last ? n : n - kxEventCodec::kMaxRecordLength + 1;
        size_t at = 0;
        while (at < whole && s.counted < _events) {
            const Decoded r = decode(p + at, std::min(n - at, kxEventCodec::kMaxRecordLength));
            at += r.length;
            const Step step = take(r, s, e);
            if (step == Step::kNothing) continue;
            if (step == Step::kRefuse) return std::nullopt;
            if (!visit(static_cast<const SectionEvent&>(e))) {
                _read += at;
                return false;
            }
        }
        _stream->skip(static_cast<uint32_t>(at));
        left -= at;
        _read += at;
    }
    return true;
}

}  // namespace kxexport
