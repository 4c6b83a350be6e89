// Decoding of the event section: per-thread call stacks, the events of the
// document and the three accounts checked against the information section.
#include <algorithm>
#include <array>
#include <bitset>
#include <memory>
#include <ostream>
#include <sstream>

#include "kxintmath.hpp"
#include "kxtrcfmt.hpp"
#include "platform/bytes.hpp"
#include "qvtrace.hpp"

namespace qvdump {

namespace {
using platform::bytes::ByteReader;
using Format = kxTraceFileFormat;
const size_t kMaxStartedThreads = 127;

// The type bytes that no writer produces, as this converter reads them
// beside the format's own: data records (0xC0-0xDF, their length in the
// low five bits), long data, and a second form of the thread switch and
// create; and, with a size code of 1-3 in the low two bits of the 0xE0 row,
// returns (0xE1-0xE3), long calls (0xE5-0xE7) and long user events
// (0xE9-0xEB).  The rest of the row, like 0xFD-0xFF, is a long-delta prefix.
constexpr uint8_t kDataRecordMask = 0xE0;
constexpr uint8_t kDataRecord = 0xC0;
constexpr uint8_t kLongData = 0xFC;
constexpr uint8_t kOwnThreadSwitch = 0xE4;
constexpr uint8_t kOwnThreadCreate = 0xEC;
constexpr uint8_t kOwnFormMask = 0xFC;
constexpr uint8_t kOwnReturn = 0xE0;
constexpr uint8_t kOwnLongCall = 0xE4;
constexpr uint8_t kOwnLongUserEvent = 0xE8;

void printTraceWarning(std::ostream& err, const std::string& text) {
    err << "WARNING: Possible trace file error:\n" << text;
    err.flush();
}

std::string hex8(uint64_t value) { return kxIntegerMath::asHexString(static_cast<uint32_t>(value), true); }
// Decimal with the user's thousands separator.
std::string formatted(uint64_t value) { return kxIntegerMath::asFormattedString(value); }
std::string formatted(int64_t value) { return kxIntegerMath::asFormattedString(value); }

// A running total kept by the trace generator in 32 bits, widened to the
// magnitude of the total the decoder finds: a long trace wraps the stored
// value, and only its low 32 bits can be compared.
uint64_t widened(uint32_t stored, uint64_t decodedTotal) { return (decodedTotal & ~0xFFFFFFFFull) | stored; }

uint64_t plus(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

struct ThreadStack {
    std::vector<uint16_t> functions;
    std::vector<uint32_t> tickets;
    uint32_t depth = 0;
};

// What a pass over the section does.
enum class Pass {
    kTotals,  // only adds up the accounts
    kCheck,   // checks the accounts, notes threads and methods, keeps no event
    kReplay,  // hands the events of a section checked before to a sink
};

// One pass over the section.
class Decoder {
public:
    Decoder(Conversion& c, SectionBytes& bytes, uint32_t sectionOffset, Pass pass, EventSink* sink = nullptr)
        : _c(c),
          _bytes(bytes),
          _length(bytes.length()),
          _sectionOffset(sectionOffset),
          _checking(pass == Pass::kCheck),
          _pass(pass),
          _sink(sink) {
        _extraCallBytes = (c.headerFlags & kxTraceFileFormat::kCorvelFormat) ? 4 : 0;
        if (pass != Pass::kReplay)
            for (uint8_t thread : c.startedThreads) _started[thread] = true;
    }

    uint64_t flush = 0, logging = 0, adjusted = 0;
    uint64_t savedFlush = 0, savedLogging = 0;

    void run();

private:
    struct Record {
        size_t length = 0;
        uint64_t delta = 0;
        uint16_t overhead = 0;
        bool secondMarker = false;
        bool makesEvent = false;
        EventKind kind = EventKind::kMethodEntry;
        uint32_t thread = 0, depth = 0, ticket = 0;
        uint16_t function = 0;
    };

    // The fields of one record, read from its type byte on.
    struct RecordReader {
        ByteReader bytes;
        bool timed;
        bool prefix;  // a prefix before the record makes its delta 4 bytes longer
        // The delta of size code `code` (none in an untimed trace), read into
        // r.delta; returns its length.
        size_t delta(unsigned code, Record& r) {
            const size_t length = timed ? code + (prefix ? 4u : 0u) + 1u : 0u;
            bytes.readUN(r.delta, length);
            return length;
        }
    };

    bool decodeOne(size_t position, Record& r);
    bool shortCall(uint8_t b, RecordReader& in, Record& r);
    bool shortUserEvent(uint8_t b, RecordReader& in, Record& r);
    bool threadSwitch(RecordReader& in, Record& r);
    bool threadCreate(RecordReader& in, Record& r);
    bool returnRecord(uint8_t b, size_t position, RecordReader& in, Record& r);
    bool longCall(uint8_t b, RecordReader& in, Record& r);
    bool longUserEvent(uint8_t b, RecordReader& in, Record& r);
    // Inlined: the record's fields stay in registers (read back from memory
    // they wait for the stores of a call).
    [[gnu::always_inline]] void call(Record& r, uint16_t id);
    void userEvent(uint16_t id, Record& r);
    void functionReturn(size_t position, Record& r);
    void checkAccounts(size_t position);
    void addTraceEvent(const Record& r);
    MethodRecord& method(uint16_t id);
    std::string offsetLines(size_t position) const;
    ThreadStack& stack(uint8_t thread) {
        if (!_stacks[thread]) _stacks[thread] = std::make_unique<ThreadStack>();
        return *_stacks[thread];
    }

    Conversion& _c;
    SectionBytes& _bytes;
    size_t _length;
    uint32_t _sectionOffset;
    bool _checking;
    Pass _pass;
    EventSink* _sink;
    std::bitset<256> _started;  // threads whose start is an event
    // The conversion's records by id, found once: pages of 256 ids made on
    // first use, so that a pass costs only for the ids that it meets.
    using MethodPage = std::array<MethodRecord*, 256>;
    std::array<std::unique_ptr<MethodPage>, 256> _methodById;
    size_t _extraCallBytes = 0;

    uint8_t _thread = 0;  // 0-based
    std::unique_ptr<ThreadStack> _stacks[256];
    bool _prefixPending = false;
    uint32_t _eventNumber = 1;
    uint64_t _time = 0;
    bool _flushPairOpen = false;
    uint32_t _back[3] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    bool _flushWarned = false;
    bool _loggingWarned = false;
    bool _underflowWarned = false;
};

void Decoder::run() {
    // The passes report their progress one after the other, each an equal
    // share of the work, in bytes of the section (so that the amount shown
    // is the trace's).
    kxProgress* progress = _c.progress.get();
    const unsigned passes = std::max(_c.progressPasses, _c.progressPassesDone + 1u);
    const uint64_t passStart = uint64_t{_length} * _c.progressPassesDone++;
    uint32_t untilReport = 0;
    size_t position = 0;
    while (position < _length) {
        if (progress && untilReport-- == 0) {
            progress->update((passStart + position) / passes);
            untilReport = 0xFFFF;
        }
        Record r;
        if (!decodeOne(position, r)) {
            // The record runs past the section: not decoded.
            position += r.length;
            break;
        }
        uint64_t accountDelta = r.secondMarker ? 0 : r.delta;
        if (r.secondMarker) flush = plus(flush, r.delta);
        uint64_t overhead = std::min<uint64_t>(r.overhead, accountDelta);
        adjusted = plus(adjusted, accountDelta - overhead);
        logging = plus(logging, overhead);
        // Element times count all program time, the time inside the monitor
        // (the second marker of a pair) left out.
        _time = plus(_time, accountDelta);
        if (_checking) {
            checkAccounts(position);
            _back[2] = _back[1];
            _back[1] = _back[0];
            _back[0] = static_cast<uint32_t>(position + _sectionOffset);
        }
        if (r.makesEvent && _pass != Pass::kTotals) addTraceEvent(r);
        position += r.length;
    }
    if (_checking && position != _length)
        fail("Events end at 0x" + hexText(position) + ", but should end at 0x" + hexText(_length) + "\n");
}

// Reads the record at `position` through a reader over the bytes from there
// on.  The record's length comes from its type byte; its fields are read
// through the reader, and its effects follow only when all of them were
// there.  False when the record runs past the section (r.length is its whole
// length then).
bool Decoder::decodeOne(size_t position, Record& r) {
    // At least kLookahead bytes (more than any record holds) or all up to
    // the end of the section: a read that fails runs past the section.
    RecordReader in{ByteReader(_bytes.at(position)), _c.timed, _prefixPending};
    const uint8_t b = in.bytes.u8();  // position < length: the type byte is there
    _prefixPending = false;

    // In this order: each test leaves out the bytes that the ones before took.
    if ((b & Format::kFunctionCallMask) == Format::kFunctionCall) return shortCall(b, in, r);
    if ((b & Format::kUserEventMask) == Format::kUserEvent) return shortUserEvent(b, in, r);  // or flush marker
    if ((b & kDataRecordMask) == kDataRecord) {
        r.length = (b & 0x1Fu) + 1u;
        return in.bytes.skip(r.length - 1);
    }
    if (b == Format::kThreadSwitch || b == kOwnThreadSwitch) return threadSwitch(in, r);
    if (b == Format::kThreadCreate || b == kOwnThreadCreate) return threadCreate(in, r);
    if ((b & Format::kFunctionReturnMask) == Format::kFunctionReturn || (b & kOwnFormMask) == kOwnReturn)
        return returnRecord(b, position, in, r);
    if ((b & Format::kLongFunctionCallMask) == Format::kLongFunctionCall || (b & kOwnFormMask) == kOwnLongCall)
        return longCall(b, in, r);
    if ((b & Format::kLongUserEventMask) == Format::kLongUserEvent || (b & kOwnFormMask) == kOwnLongUserEvent)
        return longUserEvent(b, in, r);
    if (b == kLongData) {
        fail("Long Data\n");
    } else {  // 0xED-0xEF, 0xFD-0xFF (kLongDeltaTimeFlag among them): the next record has a long delta
        r.length = 1;
        _prefixPending = true;
    }
    return true;
}

bool Decoder::shortCall(uint8_t b, RecordReader& in, Record& r) {
    const uint8_t low = in.bytes.u8();
    in.bytes.skip(_extraCallBytes);
    r.length = 2 + _extraCallBytes + in.delta((b >> 5) & 3u, r);
    if (!in.bytes.ok()) return false;
    r.overhead = _c.info.functionCallOverhead;
    const unsigned high = in.timed ? Format::kMaxFunctionIdWithTime >> 8 : Format::kMaxFunctionIdWithoutTime >> 8;
    call(r, static_cast<uint16_t>(((b & high) << 8) | low));
    return true;
}

bool Decoder::shortUserEvent(uint8_t b, RecordReader& in, Record& r) {
    const uint8_t low = in.bytes.u8();
    r.length = 2 + in.delta((b >> 4) & 3u, r);
    if (!in.bytes.ok()) return false;
    const unsigned high = in.timed ? Format::kMaxUserEventIdWithTime >> 8 : Format::kMaxUserEventIdWithoutTime >> 8;
    userEvent(static_cast<uint16_t>(((b & high) << 8) | low), r);
    return true;
}

bool Decoder::threadSwitch(RecordReader& in, Record& r) {
    r.length = 2;
    const uint8_t thread = in.bytes.u8();
    if (!in.bytes.ok()) return false;
    _thread = thread;
    return true;
}

bool Decoder::threadCreate(RecordReader& in, Record& r) {
    r.length = 10;
    const uint8_t thread = in.bytes.u8();
    if (!in.bytes.skip(8)) return false;
    r.makesEvent = true;
    r.kind = EventKind::kThreadStart;
    r.thread = thread + 1u;
    return true;
}

bool Decoder::returnRecord(uint8_t b, size_t position, RecordReader& in, Record& r) {
    r.length = 1 + in.delta(b & 3u, r);
    if (!in.bytes.ok()) return false;
    r.overhead = _c.info.functionReturnOverhead;
    functionReturn(position, r);
    return true;
}

bool Decoder::longCall(uint8_t b, RecordReader& in, Record& r) {
    const uint16_t id = in.bytes.u16();
    in.bytes.skip(_extraCallBytes);
    r.length = 3 + _extraCallBytes + in.delta(b & 3u, r);
    if (!in.bytes.ok()) return false;
    r.overhead = _c.info.functionCallOverhead;
    call(r, id);
    return true;
}

bool Decoder::longUserEvent(uint8_t b, RecordReader& in, Record& r) {
    const uint16_t id = in.bytes.u16();
    r.length = 3 + in.delta(b & 3u, r);
    if (!in.bytes.ok()) return false;
    userEvent(id, r);
    return true;
}

inline void Decoder::call(Record& r, uint16_t id) {
    ThreadStack& s = stack(_thread);
    if (s.functions.size() <= s.depth) {
        s.functions.resize(s.depth + 1);
        s.tickets.resize(s.depth + 1);
    }
    s.functions[s.depth] = id;
    s.tickets[s.depth] = _eventNumber;
    ++s.depth;
    r.makesEvent = true;
    r.kind = EventKind::kMethodEntry;
    r.thread = _thread + 1u;
    r.depth = s.depth;
    r.function = id;
    r.ticket = _eventNumber;
    ++_eventNumber;
}

// A user event, or a flush marker: the markers come in pairs around the
// time that a flush of the trace buffer took, and the second one carries it.
void Decoder::userEvent(uint16_t id, Record& r) {
    if (id != kxTraceFileFormat::kFlushMarkerUserEventId) {
        r.overhead = _c.info.userEventOverhead;
        ++_eventNumber;
    } else if (!_flushPairOpen) {
        _flushPairOpen = true;
    } else {
        _flushPairOpen = false;
        r.secondMarker = true;
    }
}

void Decoder::functionReturn(size_t position, Record& r) {
    ThreadStack& s = stack(_thread);
    if (s.depth > 0) {
        --s.depth;
    } else if (!_underflowWarned && _checking) {
        _underflowWarned = true;
        printTraceWarning(*_c.err, "Call stack underflow:\nOffset in TRACE section: " + hex8(position) + "\n" +
                                       "Offset in trace file: " + hex8(position + _sectionOffset) +
                                       "\nEvent number: " + kxIntegerMath::asDecimalString(_eventNumber) +
                                       "\nThread number: " + kxIntegerMath::asDecimalString(uint32_t(_thread)) + "\n");
    }
    r.makesEvent = true;
    r.kind = EventKind::kMethodExit;
    r.thread = _thread + 1u;
    r.depth = s.depth;
    r.function = s.depth < s.functions.size() ? s.functions[s.depth] : 0;
    r.ticket = s.depth < s.tickets.size() ? s.tickets[s.depth] : 0;
    ++_eventNumber;
}

std::string Decoder::offsetLines(size_t position) const {
    return "offset within trace file 3 events back    = " + hex8(_back[2]) +
           "\noffset within trace file 2 events back    = " + hex8(_back[1]) +
           "\noffset within trace file 1 event back     = " + hex8(_back[0]) +
           "\noffset within trace file of current event = " + hex8(position + _sectionOffset);
}

void Decoder::checkAccounts(size_t position) {
    const TraceInfo& info = _c.info;
    const uint64_t unadjusted = plus(plus(flush, logging), adjusted);
    if (!_flushWarned && flush > savedFlush) {
        _flushWarned = true;
        printTraceWarning(
            *_c.err, "The computed total flush tics exceeds the saved total flush tics:\n" + offsetLines(position) +
                         "\ncomputed total flush tics = " + formatted(flush) +
                         "\nELOG_INFO.ticsFlush       = " + formatted(uint64_t{info.monitorCallOverhead}) + "\n");
    }
    // A joined trace charges every record the overheads averaged over its
    // inputs, so its computed logging total can pass the saved one although
    // nothing is wrong: warn once and go on.  The unadjusted check below does
    // not depend on the overheads and still stops a damaged trace.
    if (!_loggingWarned && logging > savedLogging) {
        _loggingWarned = true;
        printTraceWarning(*_c.err, "The computed total logging tics exceeds the saved total logging tics:\n" +
                                       offsetLines(position) + "\ncomputed total logging tics = " + formatted(logging) +
                                       "\nELOG_INFO.ticsOverhead       = " + formatted(uint64_t{info.loggingOverhead}) +
                                       "\n");
    }
    if (info.ticksAtLastEvent < 0 || unadjusted > static_cast<uint64_t>(info.ticksAtLastEvent)) {
        printTraceWarning(*_c.err, "The computed total unadjusted tics exceeds the saved tics at last event:\n" +
                                       offsetLines(position) + "\ncomputed total unadjusted tics = " +
                                       formatted(unadjusted) + "\n   total adjusted ticks = " + formatted(adjusted) +
                                       "\n   total flush ticks    = " + formatted(flush) +
                                       "\n   total logging ticks  = " + formatted(logging) +
                                       "\nELOG_INFO.ticsLastEvent        = " + formatted(info.ticksAtLastEvent) + "\n");
        fail("");
    }
}

MethodRecord& Decoder::method(uint16_t id) {
    // Records stay in place (a deque), and a record found once stays the
    // record of its id.
    std::unique_ptr<MethodPage>& page = _methodById[id >> 8];
    if (!page) page = std::make_unique<MethodPage>();  // all null
    MethodRecord*& known = (*page)[id & 0xFF];
    if (!known) known = &_c.findOrAddMethod(id, nullptr);
    return *known;
}

void Decoder::addTraceEvent(const Record& r) {
    if (r.thread > 127) fail("Number of threads exceed 128 limit.\n");
    const uint8_t thread = static_cast<uint8_t>(r.thread);
    TraceEventRecord event{r.kind, thread, 0, 0, nullptr, _time};
    if (r.kind == EventKind::kThreadStart) {
        // Threads are 1..127, so the started list never runs full.
        if (_started[thread]) return;
        _started[thread] = true;
        if (_pass != Pass::kReplay) {
            if (_c.startedThreads.size() >= kMaxStartedThreads) return;
            _c.startedThreads.push_back(thread);
        }
    } else {
        event.stackDepth = r.depth;
        event.ticket = r.ticket;
        event.method = &method(r.function);
    }
    if (_sink) _sink->event(event);
}

// Points the conversion's warnings at another stream while it lives.
class WarningsTo {
public:
    WarningsTo(Conversion& c, std::ostream* to) : _c(c), _before(c.err) { c.err = to; }
    ~WarningsTo() { _c.err = _before; }
    WarningsTo(const WarningsTo&) = delete;
    WarningsTo& operator=(const WarningsTo&) = delete;

private:
    Conversion& _c;
    std::ostream* _before;
};

// The checked pass alone, against the stored totals as they are (their
// high bits taken as zero).  When the section passes its checks and its
// flush and logging totals stay below 2^32, the totals pass would have
// found those very totals, so the checks and warnings were the ones it
// leads to: the warnings go out and the section is done.  Otherwise (a
// failure, or a total beyond 32 bits) the warnings are dropped and false
// returned; the methods and threads that the pass noted are the ones the
// full passes note again, in the same order.
bool checkedInOnePass(Conversion& c, SectionBytes& bytes, uint32_t sectionOffset) {
    std::ostream* const err = c.err;
    std::ostringstream warnings;
    bool done = false;
    {
        WarningsTo held(c, &warnings);
        Decoder decoder(c, bytes, sectionOffset, Pass::kCheck);
        decoder.savedFlush = c.info.monitorCallOverhead;
        decoder.savedLogging = c.info.loggingOverhead;
        try {
            decoder.run();
            done = decoder.flush <= UINT32_MAX && decoder.logging <= UINT32_MAX;
        } catch (const ConversionFailure&) {}
    }
    if (!done) {
        c.progressPasses = 4;  // the full passes follow
        return false;
    }
    if (err && !warnings.str().empty()) {
        *err << warnings.str();
        err->flush();
    }
    return true;
}

void decodeAndCheck(Conversion& c, SectionBytes& bytes, uint32_t sectionOffset, EventSink* sink) {
    // A sink sees each event once: only the full passes serve it.
    if (!sink && checkedInOnePass(c, bytes, sectionOffset)) return;
    // First the totals that the whole section adds up to (a record that ends
    // the conversion ends this pass quietly); then the checked pass.
    Decoder totals(c, bytes, sectionOffset, Pass::kTotals);
    try {
        totals.run();
    } catch (const ConversionFailure&) {}
    Decoder decoder(c, bytes, sectionOffset, Pass::kCheck, sink);
    decoder.savedFlush = widened(c.info.monitorCallOverhead, totals.flush);
    decoder.savedLogging = widened(c.info.loggingOverhead, totals.logging);
    decoder.run();
}

const size_t kWindowSize = size_t{256} * 1024;
}  // namespace

SectionBytes::SectionBytes(TraceInput& input, uint64_t offset, size_t length, const char* shortRead)
    : _input(&input), _offset(offset), _shortRead(shortRead), _window(nullptr), _length(length), _windowLength(0) {}

std::span<const uint8_t> SectionBytes::moveWindow(size_t position) {
    // The window already reaches the end of the section.
    if (position >= _windowStart && _windowStart + _windowLength == _length) return inWindow(position);
    const size_t count = std::min(kWindowSize, _length - position);
    if (_buffer.size() < count) _buffer.resize(count);
    if (!_input->seek(_offset + position) || _input->read(_buffer.data(), count) != count) fail(_shortRead);
    _window = _buffer.data();
    _windowStart = position;
    _windowLength = count;
    return inWindow(position);
}

void checkTraceEvents(Conversion& c, TraceInput& input, uint32_t sectionOffset, uint32_t length, EventSink* sink) {
    SectionBytes section(input, sectionOffset, length, "Can't read in all of the events\n");
    if (c.err)
        // Large from 4 MiB of events on: the conversion reads them three
        // times and writes a document some fifty times their size.
        c.progress = std::make_unique<kxProgress>(*c.err, "qvdump", length, c.host.showsProgress(), kxProgress::Clock{},
                                                  kxProgress::kLargeWork / 4);
    decodeAndCheck(c, section, sectionOffset, sink);
    c.eventInput = &input;
    c.eventSectionOffset = sectionOffset;
    c.eventSectionLength = length;
}

void replayTraceEvents(Conversion& c, EventSink& sink) {
    if (c.eventInput == nullptr) return;
    SectionBytes section(*c.eventInput, c.eventSectionOffset, c.eventSectionLength,
                         "Can't read in all of the events\n");
    Decoder decoder(c, section, c.eventSectionOffset, Pass::kReplay, &sink);
    decoder.run();
}

}  // namespace qvdump
