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

int64_t asTicks(uint64_t theDelta) { return theDelta > uint64_t{kMaxTicks} ? kMaxTicks : static_cast<int64_t>(theDelta); }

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

uint64_t kxTraceFile::countedTicks(uint64_t theDelta, int64_t theOverhead, int32_t theSummaryOverhead) {
    if (!_TInfoSection.getTimestamps()) return 0;
    const uint64_t delta = adjustedDelta(theDelta, _flushTime, theOverhead);
    const uint64_t summaryOverhead = static_cast<uint16_t>(theSummaryOverhead);
    _summaryTicks = kxIntegerMath::saturatingAdd(_summaryFlushTicks, theDelta - std::min(summaryOverhead, theDelta));
    _flushTime = 0;
    _summaryFlushTicks = 0;
    return delta;
}

kxTraceEvent* kxTraceFile::readEventRecord(kxBinaryFileStream& theStream, kxEventRecord& theRecord) {
    const uint64_t sectionStart = uint64_t{_logicalStart} + _eventSectionOffset;
    const uint64_t sectionEnd = sectionStart + _eventSectionLength;
    const uint64_t position = theStream.position();
    if (position < sectionStart || position >= sectionEnd) {
        return new kxErrorEvent(
            kxMessage(kMessageEventSectionEndsEarly, kxIntegerMath::asDecimalString(position)).messageText());
    }
    // The record is decoded where the stream's buffer holds it; the stream
    // moves only over a record that decoded.
    const uint32_t wanted =
        static_cast<uint32_t>(std::min<uint64_t>(kxEventCodec::kMaxRecordLength, sectionEnd - position));
    const kxEventCodec::Status status = kxEventCodec::decode(theStream.peek(wanted), _TInfoSection.getTimestamps(),
                                                             theRecord, kxEventCodec::Reading::kLenient);
    if (status != kxEventCodec::Status::kOk) {
        return new kxErrorEvent(
            kxMessage(kMessageEventRecordPastSection, kxIntegerMath::asDecimalString(position)).messageText());
    }
    theStream.skip(theRecord.length);
    _nextEventOffset += theRecord.length;
    return nullptr;
}

kxTraceEvent* kxTraceFile::userEventOf(const kxEventRecord& theRecord) {
    const auto& table = _TUserSection.getUserEventTable();
    const auto found = table.find(theRecord.id);
    std::string text;
    if (found != table.end()) {
        text = found->second._userEvent;
    } else if (theRecord.id != 0) {
        kxThrowIdNotInTraceFile(kxTraceFileText(_traceFileName, _traceFileIndex), "user event", theRecord.id);
    }
    const int64_t userOverhead = _TInfoSection.getUserEventOverhead();
    return new kxUserEvent(text, countedTicks(theRecord.delta, userOverhead, _TInfoSection.getUserEventOverhead()));
}

void kxTraceFile::carryFlushMarker(const kxEventRecord& theRecord, bool& theMarkerPairOpen) {
    // The first marker of a pair carries its ticks, less the hooks'
    // overheads, to the next record; the second marker's ticks were spent
    // in the monitor and vanish.
    if (theMarkerPairOpen) {
        theMarkerPairOpen = false;
        return;
    }
    theMarkerPairOpen = true;
    if (!_TInfoSection.getTimestamps()) return;
    const int64_t callOverhead = _TInfoSection.getFunctionCallOverhead();
    const int64_t userOverhead = _TInfoSection.getUserEventOverhead();
    _flushTime = saturatingAdd(saturatingAdd(_flushTime, asTicks(theRecord.delta)), -(userOverhead + callOverhead));
    _summaryFlushTicks = kxIntegerMath::saturatingAdd(_summaryFlushTicks, theRecord.delta);
}

kxTraceEvent* kxTraceFile::nextEvent(kxBinaryFileStream& theStream) {
    const int64_t callOverhead = _TInfoSection.getFunctionCallOverhead();
    bool markerPairOpen = false;
    _summaryTicks = 0;
    for (;;) {
        _eventOffset = _nextEventOffset;
        kxEventRecord record;
        if (kxTraceEvent* error = readEventRecord(theStream, record)) return error;
        switch (record.kind) {
            case kxEventRecord::kFunctionCall: {
                const kxFunction& function = indexedFunction(record.id);
                return new kxFunctionCallEvent(
                    function, countedTicks(record.delta, callOverhead, _TInfoSection.getFunctionCallOverhead()));
            }
            case kxEventRecord::kFunctionReturn:
                return new kxFunctionReturnEvent(
                    *this, countedTicks(record.delta, callOverhead, _TInfoSection.getFunctionReturnOverhead()));
            case kxEventRecord::kUserEvent:
                return userEventOf(record);
            case kxEventRecord::kFlushMarker:
                carryFlushMarker(record, markerPairOpen);
                continue;
            case kxEventRecord::kThreadSwitch:
                return new kxThreadSwitchEvent(static_cast<int32_t>(record.threadNumber()));
            case kxEventRecord::kThreadCreate:
                return new kxThreadCreateEvent(static_cast<int32_t>(record.threadNumber()));
        }
    }
}

const kxFunction& kxTraceFile::indexedFunction(kxTraceUnitId::TShortTraceUnitId theId) {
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
    const int32_t threads = std::clamp(_TInfoSection.getMaxThreadNumber(), 0, 256);
    const int32_t functions = std::clamp(_TInfoSection.getNumberOfFunctionsWithEvents(), 0, 0xFFFF);
    const uint32_t events = std::min(_TInfoSection.getNumberOfEvents(), _eventSectionLength);
    return new kxEventFilter(threads, functions, static_cast<int32_t>(std::min<uint32_t>(events, 0x7FFFFFFF)), this);
}
