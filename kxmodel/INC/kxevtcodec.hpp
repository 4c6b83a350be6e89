// The event records of the TRACE section, encoded and decoded byte for byte.
//
// One implementation serves everyone who touches TRACE records: the trace
// generator's writer encodes with kxEventCodec::encode..., the model's
// decoder and the tools decode with kxEventCodec::decode or walk a section
// with kxEventRecordReader, and the append tool renumbers ids in place with
// kxEventCodec::patchId.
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
    uint16_t id = 0;             // function id of a call, user-event id of a user event
    uint64_t delta = 0;          // raw ticks (timed calls, returns, user events, markers); else 0
    uint8_t threadByte = 0;      // thread records: the thread number less 1, as stored
    uint32_t stackPointer = 0;   // thread create
    uint32_t stackSize = 0;      // thread create
    uint8_t typeByte = 0;        // the type byte as read (after the prefix)
    bool longDeltaPrefix = false;
    bool longForm = false;       // the id is the INT2 after the type byte
    uint8_t deltaSize = 0;       // bytes of the delta, 0 when none
    uint8_t length = 0;          // bytes of the record, prefix included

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

    // An encoded record: `length` bytes of `bytes`.
    struct Encoded {
        std::array<uint8_t, kMaxRecordLength> bytes{};
        uint8_t length = 0;
        std::span<const uint8_t> span() const { return {bytes.data(), length}; }
    };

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

    // Encoders.  In an untimed trace no delta is written (the argument is
    // ignored).  Thread numbers are the stored byte: the thread less 1.
    static Encoded encodeFunctionCall(bool timed, uint16_t functionId, uint64_t delta = 0, Form form = Form::kSmallest);
    static Encoded encodeFunctionReturn(bool timed, uint64_t delta = 0);
    // Id 0 in the short form is a flush marker.
    static Encoded encodeUserEvent(bool timed, uint16_t userEventId, uint64_t delta = 0, Form form = Form::kSmallest);
    // A flush marker (timed traces only): short user event with id 0.
    static Encoded encodeFlushMarker(uint64_t delta);
    static Encoded encodeThreadSwitch(uint8_t threadByte);
    static Encoded encodeThreadCreate(uint8_t threadByte, uint32_t stackPointer, uint32_t stackSize);
    // From a record's kind, id, delta, thread fields and longForm flag.
    static Encoded encode(bool timed, const kxEventRecord& record);

    // Decodes the record at the start of `bytes`.  On kOk `out` holds it and
    // out.length bytes were used; otherwise `out` is reset.
    static Status decode(std::span<const uint8_t> bytes, bool timed, kxEventRecord& out,
                         Reading reading = Reading::kStrict);

    // Renumbers the call or user-event record at the start of `record` in
    // place: only the id bits change (type byte high bits, id bytes); the size
    // code, the prefix and the delta stay, and so does the record's length.
    // Nothing changes unless the result is kPatched.
    static PatchResult patchId(std::span<uint8_t> record, bool timed, uint16_t newId);
};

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
