// Event decoding and event filters of a trace file.
#include <algorithm>
#include <cstdint>
#include <limits>

#include "kxevent.hpp"
#include "kxevtcodec.hpp"
#include "kxevtflt.hpp"
#include "kxintmath.hpp"
#include "kxmessage.hpp"
#include "kxtrcfil.hpp"
#include "platform/exception.hpp"

namespace {

constexpr int64_t kMaxTicks = std::numeric_limits<int64_t>::max();

int64_t saturatingAdd(int64_t a, int64_t b) {
    int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? kMaxTicks : std::numeric_limits<int64_t>::min();
    return sum;
}

int64_t asTicks(uint64_t theDelta) {
    return theDelta > uint64_t{kMaxTicks} ? kMaxTicks : static_cast<int64_t>(theDelta);
}

// delta + carried - overhead, 0 when negative, all 64 bits of the delta kept.
uint64_t adjustedDelta(uint64_t theDelta, int64_t theCarried, int64_t theOverhead) {
    const int64_t adjustment = saturatingAdd(theCarried, -theOverhead);
    if (adjustment >= 0) {
        return kxIntegerMath::saturatingAdd(theDelta, static_cast<uint64_t>(adjustment));
    }
    const uint64_t down = 0 - static_cast<uint64_t>(adjustment);
    return theDelta > down ? theDelta - down : 0;
}

}  // namespace

kxTraceEvent* kxTraceFile::nextEvent(kxBinaryFileStream& theStream) {
    const bool timed = _TInfoSection.getTimestamps();
    const uint64_t sectionStart = uint64_t{_logicalStart} + _eventSectionOffset;
    const uint64_t sectionEnd = sectionStart + _eventSectionLength;
    _summaryTicks = 0;
    for (;;) {
        _eventOffset = _nextEventOffset;
        const uint64_t position = theStream.position();
        if (position < sectionStart || position >= sectionEnd) {
            _summaryClock.other();
            return new kxErrorEvent(
                kxMessage(kMessageEventSectionEndsEarly, kxIntegerMath::asDecimalString(position)).messageText());
        }
        // The record is decoded where the stream's buffer holds it; the
        // stream moves only over a record that decoded.
        const uint32_t wanted =
            static_cast<uint32_t>(std::min<uint64_t>(kxEventCodec::kMaxRecordLength, sectionEnd - position));
        kxEventRecord record;
        const kxEventCodec::Status status =
            kxEventCodec::decode(theStream.peek(wanted), timed, record, kxEventCodec::Reading::kLenient);
        if (status != kxEventCodec::Status::kOk) {
            _summaryClock.other();
            return new kxErrorEvent(
                kxMessage(kMessageEventRecordPastSection, kxIntegerMath::asDecimalString(position)).messageText());
        }
        theStream.skip(record.length);
        _nextEventOffset += record.length;
        if (record.kind != kxEventRecord::kFlushMarker) return eventOf(record, timed);
        // The first marker of a pair carries its ticks, less the hooks'
        // overheads, to the next record; the second marker's ticks were
        // spent in the monitor and vanish.
        _summaryClock.marker(record.delta);
        if (_summaryClock.pairOpen() && timed) {
            const int64_t overheads =
                int64_t{_TInfoSection.getUserEventOverhead()} + _TInfoSection.getFunctionCallOverhead();
            _flushTime = saturatingAdd(saturatingAdd(_flushTime, asTicks(record.delta)), -overheads);
        }
    }
}

// The event of a decoded record other than a flush marker.
kxTraceEvent* kxTraceFile::eventOf(const kxEventRecord& theRecord, bool timed) {
    const int64_t callOverhead = _TInfoSection.getFunctionCallOverhead();
    // The ticks of a call, return or user event, with those that the markers
    // before it carried, which it uses up: its deltaTime() (the overhead
    // `theOverhead` taken off) and the summary data's clock's.
    const auto countedTicks = [&](int64_t theOverhead) -> uint64_t {
        _summaryTicks = _summaryClock.counted(theRecord.kind, theRecord.delta);
        if (!timed) return 0;
        const uint64_t delta = adjustedDelta(theRecord.delta, _flushTime, theOverhead);
        _flushTime = 0;
        return delta;
    };
    switch (theRecord.kind) {
        case kxEventRecord::kFunctionCall: {
            const kxFunction& function = indexedFunction(theRecord.id);
            return new kxFunctionCallEvent(function, countedTicks(callOverhead));
        }
        case kxEventRecord::kFunctionReturn: return new kxFunctionReturnEvent(*this, countedTicks(callOverhead));
        case kxEventRecord::kUserEvent: {
            const std::string& text = userEventText(theRecord.id);
            return new kxUserEvent(text, countedTicks(_TInfoSection.getUserEventOverhead()));
        }
        case kxEventRecord::kThreadSwitch:
            _summaryClock.other();
            return new kxThreadSwitchEvent(static_cast<int32_t>(theRecord.threadNumber()));
        case kxEventRecord::kThreadCreate:
        case kxEventRecord::kFlushMarker: break;
    }
    _summaryClock.other();
    return new kxThreadCreateEvent(static_cast<int32_t>(theRecord.threadNumber()));
}

// A user event's text: empty for id 0, which the table lacks; any other id
// the table lacks is refused.
const std::string& kxTraceFile::userEventText(uint16_t theId) const {
    static const std::string kNone;
    const auto& table = _TUserSection.getUserEventTable();
    const auto found = table.find(theId);
    if (found != table.end()) return found->second._userEvent;
    if (theId != 0) {
        kxThrowIdNotInTraceFile(kxTraceFileText(_traceFileName, _traceFileIndex), "user event", theId);
    }
    return kNone;
}

const kxFunction& kxTraceFile::indexFunctions(kxTraceUnitId::TShortTraceUnitId theId) {
    // Functions are only ever added to the set, and a map keeps its elements
    // in place, so the index is renewed only when the set has grown.
    if (_functionIndexCount != _functionTable.size()) {
        _functionIndex.clear();
        const auto last = _functionTable.empty() ? 0u : size_t{_functionTable.rbegin()->first};
        _functionIndex.resize(last + 1, nullptr);
        for (const auto& [id, function] : _functionTable) _functionIndex[id] = &function;
        _functionIndexCount = _functionTable.size();
    }
    if (theId < _functionIndex.size() && _functionIndex[theId] != nullptr) return *_functionIndex[theId];
    return getFunction(theId);  // raises the lookup's not-found exception
}

kxEventFilter* kxTraceFile::createBaseEventFilter() {
    // Thread flags cover every thread number up to the highest one; the
    // collapse flags no more events than the event section can hold.
    const int32_t threads = kxEventSection::maxThread(_TInfoSection);
    const int32_t functions = std::clamp(_TInfoSection.getNumberOfFunctionsWithEvents(), 0, 0xFFFF);
    const uint32_t events = std::min(_TInfoSection.getNumberOfEvents(), _eventSectionLength);
    return new kxEventFilter(threads, functions, static_cast<int32_t>(std::min<uint32_t>(events, 0x7FFFFFFF)), this);
}
