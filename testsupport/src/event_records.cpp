/*
 * Turns event records into byte sequences by calling the trace format's event codec. Each encode*
 * function hands a pointer into a fresh Encoded's byte array to the matching codec call and keeps
 * the byte count that call returns. encode() picks the function from a record's kind.
 */
#include "testsupport/event_records.hpp"

#include "kxtrcfmt.hpp"

namespace testsupport {

namespace {

using F = kxTraceFileFormat;
using Form = kxEventCodec::Form;

// The Encoded form of a record written by an encoder at a pointer.
template <class Encode>
Encoded encoded(Encode encode) {
    Encoded out;
    // The codec writes straight into out.bytes, so that array must be able to hold the longest
    // record; the returned count is narrowed to eight bits.
    out.length = static_cast<uint8_t>(encode(out.bytes.data()));
    return out;
}

}  // namespace

Encoded encodeFunctionCall(bool timed, uint16_t functionId, uint64_t delta, Form form) {
    return encoded(
        [&](uint8_t* out) { return kxEventCodec::encodeFunctionCallAt(out, timed, functionId, delta, form); });
}

Encoded encodeFunctionReturn(bool timed, uint64_t delta) {
    return encoded([&](uint8_t* out) { return kxEventCodec::encodeFunctionReturnAt(out, timed, delta); });
}

Encoded encodeUserEvent(bool timed, uint16_t userEventId, uint64_t delta, Form form) {
    return encoded([&](uint8_t* out) { return kxEventCodec::encodeUserEventAt(out, timed, userEventId, delta, form); });
}

Encoded encodeThreadSwitch(uint8_t threadByte) {
    return encoded([&](uint8_t* out) { return kxEventCodec::encodeThreadSwitchAt(out, threadByte); });
}

Encoded encodeThreadCreate(uint8_t threadByte, uint32_t stackPointer, uint32_t stackSize) {
    return encoded(
        [&](uint8_t* out) { return kxEventCodec::encodeThreadCreateAt(out, threadByte, stackPointer, stackSize); });
}

Encoded encode(bool timed, const kxEventRecord& record) {
    // longForm forces the long id form; otherwise the codec picks the smallest form that holds the
    // id.
    const Form form = record.longForm ? Form::kLong : Form::kSmallest;
    switch (record.kind) {
        case kxEventRecord::kFunctionCall: return encodeFunctionCall(timed, record.id, record.delta, form);
        case kxEventRecord::kFunctionReturn: return encodeFunctionReturn(timed, record.delta);
        case kxEventRecord::kUserEvent: return encodeUserEvent(timed, record.id, record.delta, form);
        // A flush marker is written as a user event with the format's flush-marker id and no form
        // argument, so longForm has no effect on it.
        case kxEventRecord::kFlushMarker: return encodeUserEvent(timed, F::kFlushMarkerUserEventId, record.delta);
        case kxEventRecord::kThreadSwitch: return encodeThreadSwitch(record.threadByte);
        case kxEventRecord::kThreadCreate:
            return encodeThreadCreate(record.threadByte, record.stackPointer, record.stackSize);
    }
    // A kind outside the switch yields a default-constructed Encoded.
    return Encoded{};
}

}  // namespace testsupport
