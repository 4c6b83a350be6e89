// Event records of the shared trace buffer and their sequence.
#include "tgtrcevt.hpp"

#include <array>

#include "kxintmath.hpp"
#include "kxtable.hpp"
#include "platform/bytes.hpp"
#include "platform/exception.hpp"

namespace bytes = platform::bytes;

namespace {

struct TTraceEventInfo {
    uint32_t lengthWithoutTimestamps;
    bool mayHaveTimestamps;
    const char* name;
};

constexpr std::array<TTraceEventInfo, TGBUF_HIGHEST_EVENT_ID + 1> kTraceEventInfo = {{
    {TGBUF_LENGTH_FUNCTION_CALL, TGBUF_TIMED_FUNCTION_CALL != 0, "kFunctionCall"},
    {TGBUF_LENGTH_FUNCTION_RETURN, TGBUF_TIMED_FUNCTION_RETURN != 0, "kFunctionReturn"},
    {TGBUF_LENGTH_DEFINE_HANDLE, TGBUF_TIMED_DEFINE_HANDLE != 0, "kDefineHandle"},
    {TGBUF_LENGTH_DUPLICATE_HANDLE, TGBUF_TIMED_DUPLICATE_HANDLE != 0, "kDuplicateHandle"},
    {TGBUF_LENGTH_USE_HANDLE, TGBUF_TIMED_USE_HANDLE != 0, "kUseHandle"},
    {TGBUF_LENGTH_MONITOR_CALL, TGBUF_TIMED_MONITOR_CALL != 0, "kMonitorCall"},
    {TGBUF_LENGTH_MONITOR_EVENT, TGBUF_TIMED_MONITOR_EVENT != 0, "kMonitorEvent"},
    {TGBUF_LENGTH_MONITOR_RETURN, TGBUF_TIMED_MONITOR_RETURN != 0, "kMonitorReturn"},
    {TGBUF_LENGTH_MULTIPLE_RETURN, TGBUF_TIMED_MULTIPLE_RETURN != 0, "kMultipleReturn"},
    {TGBUF_LENGTH_PARAGRAPH_ENTRY, TGBUF_TIMED_PARAGRAPH_ENTRY != 0, "kParagraphEntry"},
    {TGBUF_LENGTH_PARAGRAPH_EXIT, TGBUF_TIMED_PARAGRAPH_EXIT != 0, "kParagraphExit"},
    {TGBUF_LENGTH_THREAD_CREATE, TGBUF_TIMED_THREAD_CREATE != 0, "kThreadCreate"},
    {TGBUF_LENGTH_THREAD_SWITCH, TGBUF_TIMED_THREAD_SWITCH != 0, "kThreadSwitch"},
    {TGBUF_LENGTH_USER_EVENT, TGBUF_TIMED_USER_EVENT != 0, "kUserEvent"},
}};

// The table is built once when the library is loaded.
const kxEnumTable& kTraceEventIdTable = tgTraceEvent::buildTraceEventIdTable();

// Writes the identifier and n copies of time behind the fixed part.
size_t writeTimedRecord(TLargestTraceEvent& record, uint32_t theEventId, const TSystemTickCount& time,
                        uint32_t theNumberOfTimestamps) {
    KX_ASSERT_PARAMETER(theNumberOfTimestamps >= 1 && theNumberOfTimestamps <= TGBUF_MAX_NUMBER_OF_TIMESTAMPS);
    const size_t fixed = tgTraceEvent::lengthWithoutTimestamps(theEventId);
    bytes::storeU32(record.bytes, theEventId);
    for (uint32_t i = 0; i < theNumberOfTimestamps; ++i) {
        uint8_t* stamp = record.bytes + fixed + TGBUF_TIMESTAMP_SIZE * i;
        bytes::storeU32(stamp, time.LowPart);
        bytes::storeI32(stamp + 4, time.HighPart);
    }
    return fixed + TGBUF_TIMESTAMP_SIZE * theNumberOfTimestamps;
}

}  // namespace

// ---------------------------------------------------------------------------
// tgTraceEvent

tgTraceEvent::tgTraceEvent(const void* record, size_t theLength)
    : _traceEvent(static_cast<const uint8_t*>(record)), _length(theLength) {
    KX_ASSERT_PARAMETER(theLength <= maxLengthOfEvent());
}

tgTraceEvent::~tgTraceEvent() = default;

uint32_t tgTraceEvent::field(size_t theOffset) const {
    KX_ASSERT_STATE(theOffset + 4 <= _length);
    return bytes::loadU32(_traceEvent + theOffset);
}

tgTraceEvent::TEventId tgTraceEvent::eventId() const { return field(0); }

size_t tgTraceEvent::length() const {
    KX_ASSERT_STATE(_length > 0);
    return _length;
}

size_t tgTraceEvent::lengthWithoutTimestamps(TEventId theTraceEventId) {
    KX_ASSERT_PARAMETER(theTraceEventId >= kLowestTraceEventId && theTraceEventId <= kHighestTraceEventId);
    return kTraceEventInfo[theTraceEventId].lengthWithoutTimestamps;
}

size_t tgTraceEvent::lengthWithoutTimestamps() const { return lengthWithoutTimestamps(eventId()); }

bool tgTraceEvent::mayHaveTimestamps(TEventId theTraceEventId) {
    return theTraceEventId <= kHighestTraceEventId && kTraceEventInfo[theTraceEventId].mayHaveTimestamps;
}

size_t tgTraceEvent::lengthOfEvent(TEventId theTraceEventId, uint32_t theNumberOfTimestamps) {
    const size_t fixed = lengthWithoutTimestamps(theTraceEventId);
    return mayHaveTimestamps(theTraceEventId) ? fixed + size_t{TGBUF_TIMESTAMP_SIZE} * theNumberOfTimestamps : fixed;
}

uint32_t tgTraceEvent::numberOfParameters() const {
    return static_cast<uint32_t>((lengthWithoutTimestamps() - 4) / 4);
}

uint32_t tgTraceEvent::parameter(uint32_t theParameterIndex) const {
    KX_ASSERT_PARAMETER(theParameterIndex > 0 && theParameterIndex <= this->numberOfParameters());
    return field(4 * size_t{theParameterIndex});
}

uint32_t tgTraceEvent::numberOfTimestamps() const {
    const size_t fixed = lengthWithoutTimestamps();
    const size_t whole = length();
    return whole > fixed ? static_cast<uint32_t>((whole - fixed) / TGBUF_TIMESTAMP_SIZE) : 0;
}

TSystemTickCount tgTraceEvent::timestampAsSystemTickCount(uint32_t theIndex) const {
    KX_ASSERT_PARAMETER(theIndex >= 1 && theIndex <= TGBUF_MAX_NUMBER_OF_TIMESTAMPS);
    const size_t offset = lengthWithoutTimestamps() + TGBUF_TIMESTAMP_SIZE * size_t{theIndex - 1};
    TSystemTickCount time;
    time.LowPart = field(offset);
    time.HighPart = static_cast<int32_t>(field(offset + 4));
    return time;
}

TTickCount tgTraceEvent::timestampAsTickCount(uint32_t theIndex) const {
    TTickCount ticks = 0;
    kxClock::systemTickCountToTickCount(timestampAsSystemTickCount(theIndex), ticks);
    return ticks;
}

std::string tgTraceEvent::eventIdAsString() const {
    return kTraceEventIdTable.name(static_cast<int32_t>(eventId()));
}

std::string tgTraceEvent::asHexString() const {
    std::string text;
    for (size_t offset = 0; offset + 4 <= _length; offset += 4)
        text += kxIntegerMath::asHexString(field(offset), false) + " ";
    return text;
}

const kxEnumTable& tgTraceEvent::buildTraceEventIdTable() {
    static const kxEnumTable table = [] {
        kxEnumTable rows;
        for (uint32_t id : {0u, 1u, 2u, 3u, 4u, 5u, 7u, 6u, 8u, 9u, 10u, 11u, 12u, 13u})
            rows.add(kxEnumTableRow(static_cast<int32_t>(id), kTraceEventInfo[id].name));
        return rows;
    }();
    return table;
}

// ---------------------------------------------------------------------------
// The views

tgFunctionCallTraceEvent::tgFunctionCallTraceEvent(const tgTraceEvent& theEvent) : tgTraceEvent(theEvent) {
    KX_ASSERT_PARAMETER(this->eventId() == tgTraceEvent::kFunctionCall);
}
tgFunctionCallTraceEvent::~tgFunctionCallTraceEvent() = default;

tgDefineHandleTraceEvent::~tgDefineHandleTraceEvent() = default;
tgDuplicateHandleTraceEvent::~tgDuplicateHandleTraceEvent() = default;
tgUseHandleTraceEvent::~tgUseHandleTraceEvent() = default;

tgMonitorCallTraceEvent::tgMonitorCallTraceEvent(const tgTraceEvent& theEvent) : tgTraceEvent(theEvent) {
    KX_ASSERT_PARAMETER(this->eventId() == tgTraceEvent::kMonitorCall);
}
tgMonitorCallTraceEvent::tgMonitorCallTraceEvent(const void* record, size_t theLength)
    : tgMonitorCallTraceEvent(tgTraceEvent(record, theLength)) {}
tgMonitorCallTraceEvent::~tgMonitorCallTraceEvent() = default;

size_t tgMonitorCallTraceEvent::initialize(TLargestTraceEvent& record, const TSystemTickCount& time,
                                           uint32_t theNumberOfTimestamps) {
    return writeTimedRecord(record, kMonitorCall, time, theNumberOfTimestamps);
}

tgMonitorTraceEvent::tgMonitorTraceEvent(const tgTraceEvent& theEvent) : tgTraceEvent(theEvent) {
    KX_ASSERT_PARAMETER(this->eventId() == tgTraceEvent::kMonitorEvent);
}
tgMonitorTraceEvent::~tgMonitorTraceEvent() = default;

tgMonitorReturnTraceEvent::tgMonitorReturnTraceEvent(const tgTraceEvent& theEvent) : tgTraceEvent(theEvent) {
    KX_ASSERT_PARAMETER(this->eventId() == tgTraceEvent::kMonitorReturn);
}
tgMonitorReturnTraceEvent::tgMonitorReturnTraceEvent(const void* record, size_t theLength)
    : tgMonitorReturnTraceEvent(tgTraceEvent(record, theLength)) {}
tgMonitorReturnTraceEvent::~tgMonitorReturnTraceEvent() = default;

size_t tgMonitorReturnTraceEvent::initialize(TLargestTraceEvent& record, uint32_t theNumberOfTimestamps) {
    TSystemTickCount now;
    kxClock::getTimeAsSystemTickCount(now);
    return writeTimedRecord(record, kMonitorReturn, now, theNumberOfTimestamps);
}

tgMultipleReturnTraceEvent::tgMultipleReturnTraceEvent(const tgTraceEvent& theEvent) : tgTraceEvent(theEvent) {
    KX_ASSERT_PARAMETER(this->eventId() == tgTraceEvent::kMultipleReturn);
}
tgMultipleReturnTraceEvent::~tgMultipleReturnTraceEvent() = default;

tgParagraphEntryTraceEvent::tgParagraphEntryTraceEvent(const tgTraceEvent& theEvent) : tgTraceEvent(theEvent) {
    KX_ASSERT_PARAMETER(this->eventId() == tgTraceEvent::kParagraphEntry);
}
tgParagraphEntryTraceEvent::~tgParagraphEntryTraceEvent() = default;

tgParagraphExitTraceEvent::tgParagraphExitTraceEvent(const tgTraceEvent& theEvent) : tgTraceEvent(theEvent) {
    KX_ASSERT_PARAMETER(this->eventId() == tgTraceEvent::kParagraphExit);
}
tgParagraphExitTraceEvent::tgParagraphExitTraceEvent(const void* record, size_t theLength)
    : tgParagraphExitTraceEvent(tgTraceEvent(record, theLength)) {}
tgParagraphExitTraceEvent::~tgParagraphExitTraceEvent() = default;

size_t tgParagraphExitTraceEvent::initialize(TLargestTraceEvent& record, const TSystemTickCount& time) {
    return writeTimedRecord(record, kParagraphExit, time, 1);
}

tgThreadCreateTraceEvent::tgThreadCreateTraceEvent(const tgTraceEvent& theEvent) : tgTraceEvent(theEvent) {
    KX_ASSERT_PARAMETER(this->eventId() == tgTraceEvent::kThreadCreate);
}
tgThreadCreateTraceEvent::~tgThreadCreateTraceEvent() = default;

tgThreadSwitchTraceEvent::tgThreadSwitchTraceEvent(const tgTraceEvent& theEvent) : tgTraceEvent(theEvent) {
    KX_ASSERT_PARAMETER(this->eventId() == tgTraceEvent::kThreadSwitch);
}
tgThreadSwitchTraceEvent::~tgThreadSwitchTraceEvent() = default;

tgUserTraceEvent::tgUserTraceEvent(const tgTraceEvent& theEvent) : tgTraceEvent(theEvent) {
    KX_ASSERT_PARAMETER(this->eventId() == tgTraceEvent::kUserEvent);
}
tgUserTraceEvent::~tgUserTraceEvent() = default;

tgThreadNumber1Based::tgThreadNumber1Based(uint32_t theThreadNumber) : _threadNumber(theThreadNumber) {
    KX_ASSERT_PARAMETER(theThreadNumber >= 1);
}

// ---------------------------------------------------------------------------
// Sequences

tgSequenceOfStructs::tgSequenceOfStructs(const void* theFirstStruct, size_t theLength, TLengthFn theLengthFn,
                                         uintptr_t theData)
    : _firstStruct(static_cast<const uint8_t*>(theFirstStruct)),
      _length(theLength),
      _lengthFn(theLengthFn),
      _lengthFnData(theData) {}

tgSequenceOfStructs::~tgSequenceOfStructs() = default;

void tgSequenceOfStructs::dump() const {
    kxDebug::write("First struct addr: " + kxIntegerMath::asHexString(_firstStruct, true) + "\n" +
                   "Sequence length: " + kxIntegerMath::asFormattedString(_length) + " bytes\n" +
                   "End of sequence addr: " +
                   kxIntegerMath::asHexString(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(_firstStruct) + _length),
                                              true) +
                   "\n" + "Data for length function: " +
                   kxIntegerMath::asHexString(static_cast<uint32_t>(_lengthFnData), true) + "\n\n");
}

const uint8_t* tgSequenceOfStructsCursor::elementAddress() const {
    KX_ASSERT_STATE(this->isValid());
    return _sequenceOfStructs.firstStruct() + _offset;
}

size_t tgSequenceOfStructsCursor::elementLength() const {
    KX_ASSERT_STATE(this->isValid());
    const size_t remainingBytes = _sequenceOfStructs.length() - _offset;
    const size_t theLength =
        _sequenceOfStructs.lengthFn()(elementAddress(), remainingBytes, _sequenceOfStructs.lengthFnData());
    KX_ASSERT_STATE(theLength > 0 && theLength <= remainingBytes);
    return theLength;
}

void tgSequenceOfStructsCursor::setToNext() {
    KX_ASSERT_STATE(this->isValid());
    _offset += elementLength();
}

tgSequenceOfTraceEvents::tgSequenceOfTraceEvents(const void* theFirstEvent, size_t theNumberOfBytes,
                                                 uint32_t theNumberOfTimestamps)
    : tgSequenceOfStructs(theFirstEvent, theNumberOfBytes, &computeLength,
                          uintptr_t{TGBUF_TIMESTAMP_SIZE} * theNumberOfTimestamps),
      _numberOfTimestamps(theNumberOfTimestamps) {
    KX_ASSERT_PARAMETER(theNumberOfTimestamps <= TGBUF_MAX_NUMBER_OF_TIMESTAMPS);
}

tgSequenceOfTraceEvents::~tgSequenceOfTraceEvents() = default;

size_t tgSequenceOfTraceEvents::computeLength(const uint8_t* theRecord, size_t theAvailableBytes, uintptr_t theData) {
    KX_ASSERT_STATE(theAvailableBytes >= 4);
    const tgTraceEvent::TEventId id = bytes::loadU32(theRecord);
    const size_t fixed = tgTraceEvent::lengthWithoutTimestamps(id);
    return tgTraceEvent::mayHaveTimestamps(id) ? fixed + theData : fixed;
}

tgTraceEvent tgSequenceOfTraceEvents::eventAt(const tgSequenceOfStructsCursor& theCursor) {
    return tgTraceEvent(theCursor.elementAddress(), theCursor.elementLength());
}

void tgSequenceOfTraceEvents::dump(TDumpFormat theFormat) const {
    kxDebug::writeBox("Trace Event Dump");
    tgSequenceOfStructs::dump();

    const kxColumnFormat::Options left = kxColumnFormat::kJustLeft | kxColumnFormat::kFmtChar;
    const uint32_t kMaxNumberOfFormattedDigits = 26;
    kxTableFormat format(1);
    format.add(kxColumnFormat("Event#", 8));
    format.add(kxColumnFormat("Address", 10, left | kxColumnFormat::kTruncColumnWidth));
    format.add(kxColumnFormat("Event ID", 22, left | kxColumnFormat::kTruncColumnWidth));
    if (theFormat == kStandard) {
        for (const char* heading : {"Parm 1", "Parm 2", "Parm 3"})
            format.add(kxColumnFormat(heading, 10, left | kxColumnFormat::kTruncColumnWidth));
        for (uint32_t i = 1; i <= _numberOfTimestamps; ++i) {
            format.add(kxColumnFormat("Timestamp " + kxIntegerMath::asDecimalString(i), kMaxNumberOfFormattedDigits));
            format.add(kxColumnFormat("Delta " + kxIntegerMath::asDecimalString(i), kMaxNumberOfFormattedDigits));
        }
    } else {
        // A record of 28 bytes needs 63 characters: the column widens.
        format.add(kxColumnFormat("Hex String", 54, left | kxColumnFormat::kTruncNone));
    }

    kxTableWriter table(format);
    table.writeHeading();
    TTickCount previous[TGBUF_MAX_NUMBER_OF_TIMESTAMPS] = {};
    uint32_t eventNumber = 0;
    tgSequenceOfStructsCursor cursor(*this);
    for (cursor.setToFirst(); cursor.isValid(); cursor.setToNext()) {
        const tgTraceEvent event = eventAt(cursor);
        table.setNextColumn(kxIntegerMath::asDecimalString(++eventNumber));
        table.setNextColumn(kxIntegerMath::asHexString(event.asConstVoidPointer(), true));
        table.setNextColumn(event.eventIdAsString());
        if (theFormat == kStandard) {
            for (uint32_t p = 1; p <= tgTraceEvent::kMaxNumberOfParameters; ++p)
                table.setNextColumn(p <= event.numberOfParameters() ? kxIntegerMath::asHexString(event.parameter(p), true)
                                                                    : std::string());
            const uint32_t stamps = event.numberOfTimestamps();
            for (uint32_t i = 1; i <= _numberOfTimestamps; ++i) {
                std::string stampText, deltaText;
                if (i <= stamps) {
                    const TTickCount stamp = event.timestampAsTickCount(i);
                    if (stamp != 0) {
                        stampText = kxIntegerMath::asFormattedString(stamp);
                        // The difference of any two counter values fits in 64 unsigned bits.
                        if (previous[i - 1] != 0 && previous[i - 1] <= stamp)
                            deltaText = kxIntegerMath::asFormattedString(static_cast<uint64_t>(stamp) -
                                                                         static_cast<uint64_t>(previous[i - 1]));
                        previous[i - 1] = stamp;
                    }
                }
                table.setNextColumn(stampText).setNextColumn(deltaText);
            }
        } else {
            table.setNextColumn(event.asHexString());
        }
        table.writeRow();
    }
    kxDebug::writeBox("End of Trace Event Dump");
}
