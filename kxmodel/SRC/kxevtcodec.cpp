// Encoding and decoding of TRACE event records.
#include "kxevtcodec.hpp"

#include "kxtrcfmt.hpp"
#include "platform/bytes.hpp"

namespace {

using F = kxTraceFileFormat;
using Encoded = kxEventCodec::Encoded;

// The Encoded form of a record written by an encoder at a pointer.
template <class Encode>
Encoded encoded(Encode encode) {
    Encoded out;
    out.length = static_cast<uint8_t>(encode(out.bytes.data()));
    return out;
}

}  // namespace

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
        case kxEventRecord::kFunctionCall: return encodeFunctionCall(timed, record.id, record.delta, form);
        case kxEventRecord::kFunctionReturn: return encodeFunctionReturn(timed, record.delta);
        case kxEventRecord::kUserEvent: return encodeUserEvent(timed, record.id, record.delta, form);
        case kxEventRecord::kFlushMarker: return encodeUserEvent(timed, F::kFlushMarkerUserEventId, record.delta);
        case kxEventRecord::kThreadSwitch: return encodeThreadSwitch(record.threadByte);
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
        record[t] =
            timed ? static_cast<uint8_t>((record[t] & 0xF0) | high) : static_cast<uint8_t>(F::kUserEvent | high);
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
