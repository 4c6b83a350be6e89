// Encoding and decoding of TRACE event records.
#include "kxevtcodec.hpp"

#include "kxtrcfmt.hpp"
#include "platform/bytes.hpp"

namespace {

using F = kxTraceFileFormat;
using Encoded = kxEventCodec::Encoded;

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
uint8_t sizeCode(uint8_t s) { return static_cast<uint8_t>(s <= 4 ? s - 1 : s - 5); }

// A timed record: prefix when needed, the type byte from its base and the
// code, the id bytes, the delta.
size_t timedRecord(uint8_t* out, uint8_t typeBase, int codeShift, const uint8_t* idBytes, size_t idLength,
                   uint64_t delta) {
    RecordBuilder b(out);
    const uint8_t s = kxEventCodec::deltaSize(delta);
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

size_t untimedRecord(uint8_t* out, uint8_t type, const uint8_t* idBytes, size_t idLength) {
    RecordBuilder b(out);
    b.put(type);
    for (size_t i = 0; i < idLength; ++i) {
        b.put(idBytes[i]);
    }
    return b.length();
}

// The Encoded form of a record written by an encoder at a pointer.
template <class Encode>
Encoded encoded(Encode encode) {
    Encoded out;
    out.length = static_cast<uint8_t>(encode(out.bytes.data()));
    return out;
}

}  // namespace

uint8_t kxEventCodec::deltaSize(uint64_t delta) {
    uint8_t s = 1;
    while (s < 8 && (delta >> (8 * s)) != 0) {
        ++s;
    }
    return s;
}

size_t kxEventCodec::encodeFunctionCallAt(uint8_t* out, bool timed, uint16_t functionId, uint64_t delta, Form form) {
    const uint8_t low = static_cast<uint8_t>(functionId & 0xFF);
    const uint8_t high = static_cast<uint8_t>(functionId >> 8);
    const uint8_t idBytes[2] = {low, high};
    const uint16_t shortLimit = timed ? F::kMaxFunctionIdWithTime : F::kMaxFunctionIdWithoutTime;
    if (form == Form::kSmallest && functionId <= shortLimit) {
        return timed ? timedRecord(out, static_cast<uint8_t>(F::kFunctionCall | high), 5, &low, 1, delta)
                     : untimedRecord(out, high, &low, 1);
    }
    return timed ? timedRecord(out, F::kLongFunctionCall, 0, idBytes, 2, delta)
                 : untimedRecord(out, F::kLongFunctionCall, idBytes, 2);
}

size_t kxEventCodec::encodeFunctionReturnAt(uint8_t* out, bool timed, uint64_t delta) {
    return timed ? timedRecord(out, F::kFunctionReturn, 0, nullptr, 0, delta)
                 : untimedRecord(out, F::kFunctionReturn, nullptr, 0);
}

size_t kxEventCodec::encodeUserEventAt(uint8_t* out, bool timed, uint16_t userEventId, uint64_t delta, Form form) {
    const uint8_t low = static_cast<uint8_t>(userEventId & 0xFF);
    const uint8_t high = static_cast<uint8_t>(userEventId >> 8);
    const uint8_t idBytes[2] = {low, high};
    const uint16_t shortLimit = timed ? F::kMaxUserEventIdWithTime : F::kMaxUserEventIdWithoutTime;
    if (form == Form::kSmallest && userEventId <= shortLimit) {
        return timed ? timedRecord(out, static_cast<uint8_t>(F::kUserEvent | high), 4, &low, 1, delta)
                     : untimedRecord(out, static_cast<uint8_t>(F::kUserEvent | high), &low, 1);
    }
    return timed ? timedRecord(out, F::kLongUserEvent, 0, idBytes, 2, delta)
                 : untimedRecord(out, F::kLongUserEvent, idBytes, 2);
}

size_t kxEventCodec::encodeThreadSwitchAt(uint8_t* out, uint8_t threadByte) {
    RecordBuilder b(out);
    b.put(F::kThreadSwitch);
    b.put(threadByte);
    return b.length();
}

size_t kxEventCodec::encodeThreadCreateAt(uint8_t* out, uint8_t threadByte, uint32_t stackPointer,
                                          uint32_t stackSize) {
    RecordBuilder b(out);
    b.put(F::kThreadCreate);
    b.put(threadByte);
    b.putUN(stackPointer, 4);
    b.putUN(stackSize, 4);
    return b.length();
}

kxEventCodec::Encoded kxEventCodec::encodeFunctionCall(bool timed, uint16_t functionId, uint64_t delta, Form form) {
    return encoded([&](uint8_t* out) { return encodeFunctionCallAt(out, timed, functionId, delta, form); });
}

kxEventCodec::Encoded kxEventCodec::encodeFunctionReturn(bool timed, uint64_t delta) {
    return encoded([&](uint8_t* out) { return encodeFunctionReturnAt(out, timed, delta); });
}

kxEventCodec::Encoded kxEventCodec::encodeUserEvent(bool timed, uint16_t userEventId, uint64_t delta, Form form) {
    return encoded([&](uint8_t* out) { return encodeUserEventAt(out, timed, userEventId, delta, form); });
}

kxEventCodec::Encoded kxEventCodec::encodeFlushMarker(uint64_t delta) {
    return encodeUserEvent(true, F::kFlushMarkerUserEventId, delta);
}

kxEventCodec::Encoded kxEventCodec::encodeThreadSwitch(uint8_t threadByte) {
    return encoded([&](uint8_t* out) { return encodeThreadSwitchAt(out, threadByte); });
}

kxEventCodec::Encoded kxEventCodec::encodeThreadCreate(uint8_t threadByte, uint32_t stackPointer, uint32_t stackSize) {
    return encoded([&](uint8_t* out) { return encodeThreadCreateAt(out, threadByte, stackPointer, stackSize); });
}

kxEventCodec::Encoded kxEventCodec::encode(bool timed, const kxEventRecord& record) {
    const Form form = record.longForm ? Form::kLong : Form::kSmallest;
    switch (record.kind) {
        case kxEventRecord::kFunctionCall:
            return encodeFunctionCall(timed, record.id, record.delta, form);
        case kxEventRecord::kFunctionReturn:
            return encodeFunctionReturn(timed, record.delta);
        case kxEventRecord::kUserEvent:
            return encodeUserEvent(timed, record.id, record.delta, form);
        case kxEventRecord::kFlushMarker:
            return encodeUserEvent(timed, F::kFlushMarkerUserEventId, record.delta);
        case kxEventRecord::kThreadSwitch:
            return encodeThreadSwitch(record.threadByte);
        case kxEventRecord::kThreadCreate:
            return encodeThreadCreate(record.threadByte, record.stackPointer, record.stackSize);
    }
    return Encoded{};
}

kxEventCodec::PatchResult kxEventCodec::patchId(std::span<uint8_t> record, bool timed, uint16_t newId) {
    kxEventRecord rec;
    if (decode(record, timed, rec, Reading::kStrict) != Status::kOk) {
        return PatchResult::kNotDecodable;
    }
    if (rec.kind != kxEventRecord::kFunctionCall && rec.kind != kxEventRecord::kUserEvent) {
        return PatchResult::kNoIdRecord;
    }
    if (newId == 0) {
        return PatchResult::kZeroId;
    }
    const size_t t = rec.longDeltaPrefix ? 1 : 0;  // index of the type byte
    const uint8_t low = static_cast<uint8_t>(newId & 0xFF);
    const uint8_t high = static_cast<uint8_t>(newId >> 8);
    if (rec.longForm) {
        record[t + 1] = low;
        record[t + 2] = high;
        return PatchResult::kPatched;
    }
    if (rec.kind == kxEventRecord::kFunctionCall) {
        if (newId > (timed ? F::kMaxFunctionIdWithTime : F::kMaxFunctionIdWithoutTime)) {
            return PatchResult::kIdDoesNotFit;
        }
        record[t] = timed ? static_cast<uint8_t>((record[t] & 0xE0) | high) : high;
    } else {
        if (newId > (timed ? F::kMaxUserEventIdWithTime : F::kMaxUserEventIdWithoutTime)) {
            return PatchResult::kIdDoesNotFit;
        }
        record[t] = timed ? static_cast<uint8_t>((record[t] & 0xF0) | high) : static_cast<uint8_t>(F::kUserEvent | high);
    }
    record[t + 1] = low;
    return PatchResult::kPatched;
}

bool kxEventRecordReader::next(kxEventRecord& out) {
    if (_status != kxEventCodec::Status::kOk || atEnd()) {
        return false;
    }
    const kxEventCodec::Status status = kxEventCodec::decode(_section.subspan(_offset), _timed, out, _reading);
    if (status != kxEventCodec::Status::kOk) {
        _status = status;
        return false;
    }
    _recordOffset = _offset;
    _offset += out.length;
    if (out.isCounted()) {
        ++_eventCount;
    }
    return true;
}
