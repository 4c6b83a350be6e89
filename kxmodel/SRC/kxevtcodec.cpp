// Encoding and decoding of TRACE event records.
#include "kxevtcodec.hpp"

#include "kxtrcfmt.hpp"
#include "platform/bytes.hpp"

namespace {

using F = kxTraceFileFormat;

}  // namespace

// Rewrites in place the id of a function call or user event record. It strictly decodes the record
// first, so its form and length are known. Every refusal leaves the record untouched: a record
// that does not decode, a record that carries no id, and an id of 0.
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
    // A long delta prefix takes one byte before the type byte, so every later index moves up by
    // one.
    const size_t t = rec.longDeltaPrefix ? 1 : 0;  // index of the type byte
    const uint8_t low = static_cast<uint8_t>(newId & 0xFF);
    const uint8_t high = static_cast<uint8_t>(newId >> 8);
    // The long form holds the id low byte first after the type byte; for example 0x1234 becomes
    // 0x34 then 0x12.
    if (rec.longForm) {
        record[t + 1] = low;
        record[t + 2] = high;
        return PatchResult::kPatched;
    }
    // The short form: the id's high byte in the type byte, beside the size
    // code (timed) or the form's type bits.
    using namespace kxEventCodecEncoding;
    const IdRecordForms& forms = rec.kind == kxEventRecord::kFunctionCall ? kFunctionCallForms : kUserEventForms;
    if (newId > (timed ? forms.shortLimitTimed : forms.shortLimitUntimed)) {
        return PatchResult::kIdDoesNotFit;
    }
    // A timed record keeps every type-byte bit except the id's high bits; an untimed one rebuilds
    // the byte from the form's base. The new high byte is then OR-ed in.
    const uint8_t kept = timed ? static_cast<uint8_t>(record[t] & ~shortIdHighBits(forms, true)) : forms.shortBase;
    record[t] = static_cast<uint8_t>(kept | high);
    record[t + 1] = low;
    return PatchResult::kPatched;
}

// A failed decode is stored in _status, so this call and every later one return false.
// _recordOffset marks where the record just read begins, and only counted records raise the event
// count.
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
