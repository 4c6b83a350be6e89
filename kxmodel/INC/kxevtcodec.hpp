// The event records of the TRACE section, encoded and decoded byte for byte.
//
// The one decoder of the records: the trace generator's writer encodes with
// kxEventCodec::encode...At; the model decodes with kxEventCodec::decode,
// record by record in the trace file's event decoding (the event cursor),
// the common records through decodeTimedCallOrReturn in the event-section
// reader (kxevtread.hpp), which the analysis tools read with, or walks a
// section held in memory with kxEventRecordReader; the append tool
// renumbers ids in place with kxEventCodec::patchId.  The XML converter
// (qvdump) is the exception: it carries its own decoder, which reads the
// type bytes 0xC0-0xFF that no writer produces in its own way (data
// records, long data, further forms of switch, create, return, long call,
// long user event and prefix), not as either reading below does; its tests
// show both side by side.
//
// The record forms (type byte b, after an optional prefix 0xFF):
//
//   record          timed trace                          untimed trace
//   short call      b = code<<5 | id>>8 (id <= 0x1FFF)   b = id>>8 (id <= 0x7FFF)
//                   id & 0xFF, delta                     id & 0xFF
//   long call       b = 0xF4 | code, INT2 id, delta      0xF4, INT2 id
//   return          b = 0xF0 | code, delta               0xF0
//   short user      b = 0x80 | code<<4 | id>>8           b = 0x80 | id>>8
//                   (id <= 0xFFF), id & 0xFF, delta      (id <= 0x3FFF), id & 0xFF
//   long user       b = 0xF8 | code, INT2 id, delta      0xF8, INT2 id
//   thread switch   0xE0, thread - 1                     the same
//   thread create   0xE8, thread - 1, INT4 stack         the same
//                   pointer, INT4 stack size
//
// The delta is the unsigned little-endian tick count of s bytes, s being the
// smallest of 1..8 that holds it; the 2-bit size code is s - 1 for s <= 4
// and s - 5 for s >= 5, and then the prefix 0xFF comes first.  A short user
// event with id 0 is a flush marker (no event); a long user event with id 0
// is an event.  Calls, returns and user events carry event numbers.
//
// Decoding has two readings:
//   kStrict   only the byte sequences above: undefined type bytes, a prefix
//             in an untimed trace or before a record without a delta, and
//             size-code bits in an untimed trace are refused;
//   kLenient  the model's reading: every byte is classified, by the tests
//             (b & 0xF8) == 0xF8 long user, (b & 0xF4) == 0xF4 long call,
//             (b & 0xF0) == 0xF0 return, (b & 0xE8) == 0xE8 thread create,
//             (b & 0xE0) == 0xE0 thread switch, (b & 0x80) short user, else
//             short call, in this order; no byte is refused.
// Both refuse a record that does not fit in the bytes given (kTruncated).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "kxtrcfmt.hpp"
#include "platform/bytes.hpp"

// One decoded record.
struct kxEventRecord {
    enum Kind : uint8_t {
        kFunctionCall,
        kFunctionReturn,
        kUserEvent,
        kFlushMarker,  // short user event with id 0
        kThreadSwitch,
        kThreadCreate,
    };

    Kind kind = kFunctionCall;
    uint16_t id = 0;            // function id of a call, user-event id of a user event
    uint64_t delta = 0;         // raw ticks (timed calls, returns, user events, markers); else 0
    uint8_t threadByte = 0;     // thread records: the thread number less 1, as stored
    uint32_t stackPointer = 0;  // thread create
    uint32_t stackSize = 0;     // thread create
    uint8_t typeByte = 0;       // the type byte as read (after the prefix)
    bool longDeltaPrefix = false;
    bool longForm = false;  // the id is the INT2 after the type byte
    uint8_t deltaSize = 0;  // bytes of the delta, 0 when none
    uint8_t length = 0;     // bytes of the record, prefix included

    // Calls, returns and user events carry event numbers; markers and thread
    // records do not.
    bool isCounted() const { return kind == kFunctionCall || kind == kFunctionReturn || kind == kUserEvent; }
    // Thread records: the 1-based thread number.
    uint32_t threadNumber() const { return uint32_t{threadByte} + 1; }
};

class kxEventCodec {
public:
    kxEventCodec() = delete;

    // Longest record: prefix, type byte, INT2 id, 8-byte delta.
    static constexpr size_t kMaxRecordLength = 12;

    // Which form an id goes into: the short form when the id fits, or always
    // the long form.
    enum class Form { kSmallest, kLong };

    enum class Reading { kStrict, kLenient };

    enum class Status {
        kOk,
        kTruncated,      // the record runs past the bytes given
        kUndefinedType,  // strict reading: a byte sequence no writer produces
    };

    enum class PatchResult {
        kPatched,
        kNoIdRecord,    // not a call or user-event record (or a flush marker)
        kZeroId,        // the new id is 0, which is never written into a record
        kIdDoesNotFit,  // the new id is too large for the record's short form
        kNotDecodable,  // truncated, or an undefined type byte
    };

    // Bytes that a delta takes: 1 up to 0xFF, 2 up to 0xFFFF, ... 8.
    static uint8_t deltaSize(uint64_t delta);

    // Encoders writing the record at `out`, which has room for
    // kMaxRecordLength bytes; they return its length.  The trace-file writer
    // puts records straight into its block with them.  In an untimed trace
    // no delta is written (the argument is ignored).  Thread numbers are the
    // stored byte: the thread less 1.
    static size_t encodeFunctionCallAt(uint8_t* out, bool timed, uint16_t functionId, uint64_t delta,
                                       Form form = Form::kSmallest);
    static size_t encodeFunctionReturnAt(uint8_t* out, bool timed, uint64_t delta);
    // Id 0 in the short form is a flush marker.
    static size_t encodeUserEventAt(uint8_t* out, bool timed, uint16_t userEventId, uint64_t delta,
                                    Form form = Form::kSmallest);
    // A flush marker, the record of a monitor call or return (timed traces
    // only): a short user event with id 0.
    static size_t encodeFlushMarkerAt(uint8_t* out, uint64_t delta);
    static size_t encodeThreadSwitchAt(uint8_t* out, uint8_t threadByte);
    static size_t encodeThreadCreateAt(uint8_t* out, uint8_t threadByte, uint32_t stackPointer, uint32_t stackSize);

    // Decodes the record at the start of `bytes`.  On kOk `out` holds it and
    // out.length bytes were used; otherwise `out` is reset.  Inline: readers
    // of long sections decode every record with it.
    static Status decode(std::span<const uint8_t> bytes, bool timed, kxEventRecord& out,
                         Reading reading = Reading::kStrict);

    // The two records that most of a timed section is made of, a short call
    // and a return, decoded as decode() decodes them from the kMaxRecordLength
    // bytes at `p` (or more), without its steps: calls and returns follow
    // each other as the program ran, which no branch predicts, so the two
    // are read without a branch between them.  False, and `out` as it was,
    // for any other record.
    struct CallOrReturn {
        bool call = false;
        uint16_t id = 0;  // a call's function, 0 for a return
        uint8_t length = 0;
        uint64_t delta = 0;
    };
    static bool decodeTimedCallOrReturn(const uint8_t* p, CallOrReturn& out);

    // Renumbers the call or user-event record at the start of `record` in
    // place: only the id bits change (type byte high bits, id bytes); the size
    // code, the prefix and the delta stay, and so does the record's length.
    // Nothing changes unless the result is kPatched.
    static PatchResult patchId(std::span<uint8_t> record, bool timed, uint16_t newId);
};

// The encoders, inline: the trace-file writer encodes every record of a
// trace with them.
namespace kxEventCodecEncoding {

using F = kxTraceFileFormat;

// Builds a record from its parts at a pointer: [prefix] type [id bytes] [delta].
class RecordBuilder {
public:
    explicit RecordBuilder(uint8_t* out) : _out(out) {}
    void put(uint8_t b) { _out[_length++] = b; }
    void putUN(uint64_t value, size_t n) {
        platform::bytes::storeUN(_out + _length, value, n);
        _length += n;
    }
    size_t length() const { return _length; }

private:
    uint8_t* _out;
    size_t _length = 0;
};

// The size code of a delta of s bytes.
inline uint8_t sizeCode(uint8_t s) { return static_cast<uint8_t>(s <= 4 ? s - 1 : s - 5); }

// Bytes that a delta takes.
inline uint8_t bytesOfDelta(uint64_t delta) {
    uint8_t s = 1;
    while (s < 8 && (delta >> (8 * s)) != 0) {
        ++s;
    }
    return s;
}

// A timed record: prefix when needed, the type byte from its base and the
// code, the id bytes, the delta.
inline size_t timedRecord(uint8_t* out, uint8_t typeBase, int codeShift, const uint8_t* idBytes, size_t idLength,
                          uint64_t delta) {
    RecordBuilder b(out);
    const uint8_t s = bytesOfDelta(delta);
    if (s > 4) {
        b.put(F::kLongDeltaTimeFlag);
    }
    b.put(static_cast<uint8_t>(typeBase | (sizeCode(s) << codeShift)));
    for (size_t i = 0; i < idLength; ++i) {
        b.put(idBytes[i]);
    }
    b.putUN(delta, s);
    return b.length();
}

inline size_t untimedRecord(uint8_t* out, uint8_t type, const uint8_t* idBytes, size_t idLength) {
    RecordBuilder b(out);
    b.put(type);
    for (size_t i = 0; i < idLength; ++i) {
        b.put(idBytes[i]);
    }
    return b.length();
}

// The two forms of a record that carries an id (call or user event): the
// short form's type base, code shift and id limits, and the long form's type.
struct IdRecordForms {
    uint8_t shortBase;
    int shortCodeShift;
    uint16_t shortLimitTimed;
    uint16_t shortLimitUntimed;
    uint8_t longType;
};

inline constexpr IdRecordForms kFunctionCallForms{F::kFunctionCall, 5, F::kMaxFunctionIdWithTime,
                                                  F::kMaxFunctionIdWithoutTime, F::kLongFunctionCall};
inline constexpr IdRecordForms kUserEventForms{F::kUserEvent, 4, F::kMaxUserEventIdWithTime,
                                               F::kMaxUserEventIdWithoutTime, F::kLongUserEvent};

// The bits of a delta's size code, at its shift in the type byte.
inline constexpr uint8_t kSizeCodeMask = 3;
// The bits of a short form's type byte that hold the id's high byte.
constexpr uint8_t shortIdHighBits(const IdRecordForms& forms, bool timed) {
    return static_cast<uint8_t>((timed ? forms.shortLimitTimed : forms.shortLimitUntimed) >> 8);
}

// A call or user-event record: the short form when asked for and the id
// fits, else the long form with the id as INT2.
inline size_t idRecord(uint8_t* out, const IdRecordForms& forms, bool timed, uint16_t id, uint64_t delta,
                       bool smallest) {
    const uint8_t low = static_cast<uint8_t>(id & 0xFF);
    const uint8_t high = static_cast<uint8_t>(id >> 8);
    const uint8_t idBytes[2] = {low, high};
    const uint16_t shortLimit = timed ? forms.shortLimitTimed : forms.shortLimitUntimed;
    if (smallest && id <= shortLimit) {
        const uint8_t shortType = static_cast<uint8_t>(forms.shortBase | high);
        return timed ? timedRecord(out, shortType, forms.shortCodeShift, &low, 1, delta)
                     : untimedRecord(out, shortType, &low, 1);
    }
    return timed ? timedRecord(out, forms.longType, 0, idBytes, 2, delta)
                 : untimedRecord(out, forms.longType, idBytes, 2);
}

}  // namespace kxEventCodecEncoding

inline uint8_t kxEventCodec::deltaSize(uint64_t delta) { return kxEventCodecEncoding::bytesOfDelta(delta); }

inline size_t kxEventCodec::encodeFunctionCallAt(uint8_t* out, bool timed, uint16_t functionId, uint64_t delta,
                                                 Form form) {
    using namespace kxEventCodecEncoding;
    return idRecord(out, kFunctionCallForms, timed, functionId, delta, form == Form::kSmallest);
}

inline size_t kxEventCodec::encodeFunctionReturnAt(uint8_t* out, bool timed, uint64_t delta) {
    using namespace kxEventCodecEncoding;
    return timed ? timedRecord(out, F::kFunctionReturn, 0, nullptr, 0, delta)
                 : untimedRecord(out, F::kFunctionReturn, nullptr, 0);
}

inline size_t kxEventCodec::encodeUserEventAt(uint8_t* out, bool timed, uint16_t userEventId, uint64_t delta,
                                              Form form) {
    using namespace kxEventCodecEncoding;
    return idRecord(out, kUserEventForms, timed, userEventId, delta, form == Form::kSmallest);
}

inline size_t kxEventCodec::encodeFlushMarkerAt(uint8_t* out, uint64_t delta) {
    return encodeUserEventAt(out, true, kxTraceFileFormat::kFlushMarkerUserEventId, delta);
}

inline size_t kxEventCodec::encodeThreadSwitchAt(uint8_t* out, uint8_t threadByte) {
    kxEventCodecEncoding::RecordBuilder b(out);
    b.put(kxTraceFileFormat::kThreadSwitch);
    b.put(threadByte);
    return b.length();
}

inline size_t kxEventCodec::encodeThreadCreateAt(uint8_t* out, uint8_t threadByte, uint32_t stackPointer,
                                                 uint32_t stackSize) {
    kxEventCodecEncoding::RecordBuilder b(out);
    b.put(kxTraceFileFormat::kThreadCreate);
    b.put(threadByte);
    b.putUN(stackPointer, 4);
    b.putUN(stackSize, 4);
    return b.length();
}

// Walks the records of a TRACE section held in memory.
class kxEventRecordReader {
public:
    kxEventRecordReader(std::span<const uint8_t> section, bool timed,
                        kxEventCodec::Reading reading = kxEventCodec::Reading::kStrict)
        : _section(section), _timed(timed), _reading(reading) {}

    // The next record; false at the end of the section or when a record
    // cannot be decoded (status() tells which; the reader then stays put).
    bool next(kxEventRecord& out);

    // Offset of the next record within the section.
    size_t offset() const { return _offset; }
    // Offset of the record that next() returned last.
    size_t recordOffset() const { return _recordOffset; }
    // Counted events (calls, returns, user events) read so far: the event
    // number of the last counted record.
    uint32_t eventCount() const { return _eventCount; }
    bool atEnd() const { return _offset >= _section.size(); }
    kxEventCodec::Status status() const { return _status; }

private:
    std::span<const uint8_t> _section;
    bool _timed;
    kxEventCodec::Reading _reading;
    size_t _offset = 0;
    size_t _recordOffset = 0;
    uint32_t _eventCount = 0;
    kxEventCodec::Status _status = kxEventCodec::Status::kOk;
};

// The decoder's classification of type bytes.
namespace kxEventCodecLayouts {

// Record layouts by type byte.
enum class kxEventLayout { kShortCall, kLongCall, kReturn, kShortUser, kLongUser, kSwitch, kCreate, kUndefined };

inline constexpr kxEventLayout classifyStrict(uint8_t b) {
    if ((b & kxTraceFileFormat::kFunctionCallMask) == kxTraceFileFormat::kFunctionCall)
        return kxEventLayout::kShortCall;
    if ((b & kxTraceFileFormat::kUserEventMask) == kxTraceFileFormat::kUserEvent) return kxEventLayout::kShortUser;
    if (b == kxTraceFileFormat::kThreadSwitch) return kxEventLayout::kSwitch;
    if (b == kxTraceFileFormat::kThreadCreate) return kxEventLayout::kCreate;
    if ((b & kxTraceFileFormat::kFunctionReturnMask) == kxTraceFileFormat::kFunctionReturn)
        return kxEventLayout::kReturn;
    if ((b & kxTraceFileFormat::kLongFunctionCallMask) == kxTraceFileFormat::kLongFunctionCall)
        return kxEventLayout::kLongCall;
    if ((b & kxTraceFileFormat::kLongUserEventMask) == kxTraceFileFormat::kLongUserEvent)
        return kxEventLayout::kLongUser;
    return kxEventLayout::kUndefined;
}

inline constexpr kxEventLayout classifyLenient(uint8_t b) {
    // Each form's type bits all set; the first of these that holds.
    const auto has = [b](uint8_t bits) { return (b & bits) == bits; };
    if (has(kxTraceFileFormat::kLongUserEvent)) return kxEventLayout::kLongUser;
    if (has(kxTraceFileFormat::kLongFunctionCall)) return kxEventLayout::kLongCall;
    if (has(kxTraceFileFormat::kFunctionReturn)) return kxEventLayout::kReturn;
    if (has(kxTraceFileFormat::kThreadCreate)) return kxEventLayout::kCreate;
    if (has(kxTraceFileFormat::kThreadSwitch)) return kxEventLayout::kSwitch;
    if (has(kxTraceFileFormat::kUserEvent)) return kxEventLayout::kShortUser;
    return kxEventLayout::kShortCall;
}

// The layouts of all 256 type bytes, by reading.
template <kxEventLayout (*Classify)(uint8_t)>
constexpr std::array<kxEventLayout, 256> layoutTable() {
    std::array<kxEventLayout, 256> table{};
    for (size_t b = 0; b < table.size(); ++b) {
        table[b] = Classify(static_cast<uint8_t>(b));
    }
    return table;
}
inline constexpr std::array<kxEventLayout, 256> kStrictLayouts = layoutTable<classifyStrict>();
inline constexpr std::array<kxEventLayout, 256> kLenientLayouts = layoutTable<classifyLenient>();

}  // namespace kxEventCodecLayouts

// The decoder's steps, each reading on from where the one before it stopped.
namespace kxEventCodecDecoding {

using Status = kxEventCodec::Status;
using Layout = kxEventCodecLayouts::kxEventLayout;

// A record being read: its bytes, the next byte's index, its delta's size
// code and whether it carries a delta.
struct RecordBytes {
    const uint8_t* p;
    size_t n;
    size_t i = 0;
    uint8_t code = 0;
    bool hasDelta = false;
    bool has(size_t more) const { return n >= i + more; }
};

// The prefix (0xFF) when there is one, then the type byte.
inline Status typeByte(RecordBytes& r, bool timed, bool strict, kxEventRecord& rec) {
    if (!r.has(1)) return Status::kTruncated;
    uint8_t b = r.p[r.i++];
    if (b == kxTraceFileFormat::kLongDeltaTimeFlag) {
        if (strict && !timed) return Status::kUndefinedType;
        rec.longDeltaPrefix = true;
        if (!r.has(1)) return Status::kTruncated;
        b = r.p[r.i++];
    }
    rec.typeByte = b;
    return Status::kOk;
}

// A short call or user event: the id's high bits in the type byte, its low
// byte after it; a user event of id 0 is a flush marker.
inline Status shortIdRecord(RecordBytes& r, Layout form, bool timed, kxEventRecord& rec) {
    if (!r.has(1)) return Status::kTruncated;
    using namespace kxEventCodecEncoding;
    const uint8_t b = rec.typeByte;
    const uint8_t low = r.p[r.i++];
    const IdRecordForms& forms = form == Layout::kShortCall ? kFunctionCallForms : kUserEventForms;
    rec.id = static_cast<uint16_t>(((b & shortIdHighBits(forms, timed)) << 8) | low);
    r.code = static_cast<uint8_t>((b >> forms.shortCodeShift) & kSizeCodeMask);
    if (form == Layout::kShortCall) {
        rec.kind = kxEventRecord::kFunctionCall;
    } else {
        rec.kind = rec.id == kxTraceFileFormat::kFlushMarkerUserEventId ? kxEventRecord::kFlushMarker
                                                                        : kxEventRecord::kUserEvent;
    }
    return Status::kOk;
}

// A long call or user event: the id as INT2 after the type byte.
inline Status longIdRecord(RecordBytes& r, Layout form, kxEventRecord& rec) {
    if (!r.has(2)) return Status::kTruncated;
    rec.id = platform::bytes::loadU16(r.p + r.i);
    rec.kind = form == Layout::kLongCall ? kxEventRecord::kFunctionCall : kxEventRecord::kUserEvent;
    rec.longForm = true;
    r.code = static_cast<uint8_t>(rec.typeByte & kxEventCodecEncoding::kSizeCodeMask);
    r.i += 2;
    return Status::kOk;
}

// A thread switch or creation: no delta, the thread byte, and a creation's
// stack pointer and size.
inline Status threadRecord(RecordBytes& r, Layout form, bool strict, kxEventRecord& rec) {
    if (strict && rec.longDeltaPrefix) return Status::kUndefinedType;
    r.hasDelta = false;
    if (!r.has(1)) return Status::kTruncated;
    rec.threadByte = r.p[r.i++];
    rec.kind = form == Layout::kSwitch ? kxEventRecord::kThreadSwitch : kxEventRecord::kThreadCreate;
    if (form == Layout::kCreate) {
        if (!r.has(8)) return Status::kTruncated;
        rec.stackPointer = platform::bytes::loadU32(r.p + r.i);
        rec.stackSize = platform::bytes::loadU32(r.p + r.i + 4);
        r.i += 8;
    }
    return Status::kOk;
}

// What follows the type byte, by the record's layout.
inline Status body(RecordBytes& r, Layout form, bool timed, bool strict, kxEventRecord& rec) {
    switch (form) {
        case Layout::kShortCall:
        case Layout::kShortUser: return shortIdRecord(r, form, timed, rec);
        case Layout::kLongCall:
        case Layout::kLongUser: return longIdRecord(r, form, rec);
        case Layout::kReturn:
            rec.kind = kxEventRecord::kFunctionReturn;
            r.code = static_cast<uint8_t>(rec.typeByte & kxEventCodecEncoding::kSizeCodeMask);
            return Status::kOk;
        case Layout::kSwitch:
        case Layout::kCreate: return threadRecord(r, form, strict, rec);
        case Layout::kUndefined: break;
    }
    return Status::kUndefinedType;
}

// The delta, when the record carries one: as many bytes as the size code
// and the prefix say.  Untimed long forms and returns carry no size code
// (the strict reading refuses one).
inline Status delta(RecordBytes& r, Layout form, bool timed, bool strict, kxEventRecord& rec) {
    if (strict && !timed && r.code != 0 &&
        (form == Layout::kLongCall || form == Layout::kLongUser || form == Layout::kReturn)) {
        return Status::kUndefinedType;
    }
    if (!r.hasDelta) return Status::kOk;
    const auto size = static_cast<uint8_t>(rec.longDeltaPrefix ? r.code + 5 : r.code + 1);
    if (!r.has(size)) return Status::kTruncated;
    // Eight bytes at once where the bytes given reach that far, the delta's
    // own bytes kept.
    if (r.has(8)) {
        const uint64_t word = platform::bytes::loadU64(r.p + r.i);
        rec.delta = size == 8 ? word : word & ((uint64_t{1} << (8 * size)) - 1);
    } else {
        rec.delta = platform::bytes::loadUN(r.p + r.i, size);
    }
    rec.deltaSize = size;
    r.i += size;
    return Status::kOk;
}

}  // namespace kxEventCodecDecoding

// Always inline: the reading is then known where a reader of a long section
// calls it, and the steps of the other reading fall away.
[[gnu::always_inline]] inline kxEventCodec::Status kxEventCodec::decode(std::span<const uint8_t> bytes, bool timed,
                                                                        kxEventRecord& out, Reading reading) {
    // Every step checks the bytes left before it reads.  The record is
    // built in place (a copy of a record put together field by field would
    // stall the processor's store forwarding) and reset when it fails.
    using namespace kxEventCodecDecoding;
    const bool strict = reading == Reading::kStrict;
    out = kxEventRecord{};
    RecordBytes r{bytes.data(), bytes.size()};
    r.hasDelta = timed;
    Status status = typeByte(r, timed, strict, out);
    if (status == Status::kOk) {
        const Layout form = strict ? kxEventCodecLayouts::kStrictLayouts[out.typeByte]
                                   : kxEventCodecLayouts::kLenientLayouts[out.typeByte];
        status = body(r, form, timed, strict, out);
        if (status == Status::kOk) status = delta(r, form, timed, strict, out);
    }
    if (status != Status::kOk) {
        out = kxEventRecord{};
        return status;
    }
    out.length = static_cast<uint8_t>(r.i);
    return Status::kOk;
}

[[gnu::always_inline]] inline bool kxEventCodec::decodeTimedCallOrReturn(const uint8_t* p, CallOrReturn& out) {
    using namespace kxEventCodecEncoding;
    const uint8_t b = p[0];
    const bool call = (b & F::kFunctionCallMask) == F::kFunctionCall;
    if (!call && (b & F::kFunctionReturnMask) != F::kFunctionReturn) return false;
    const size_t deltaAt = call ? 2 : 1;
    const unsigned size = ((call ? b >> kFunctionCallForms.shortCodeShift : b) & kSizeCodeMask) + 1u;  // 1 to 4 bytes
    out.delta = platform::bytes::loadU64(p + deltaAt) & (~uint64_t{0} >> (64 - 8 * size));
    const auto id = static_cast<uint16_t>((b & shortIdHighBits(kFunctionCallForms, true)) << 8 | p[1]);
    out.id = call ? id : uint16_t{0};
    out.call = call;
    out.length = static_cast<uint8_t>(deltaAt + size);
    return true;
}
