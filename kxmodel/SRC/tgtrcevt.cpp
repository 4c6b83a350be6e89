// Event records of the shared trace buffer and their sequence.
#include "tgtrcevt.hpp"

#include <array>

#include "kxintmath.hpp"
#include "kxtable.hpp"
#include "platform/bytes.hpp"
#include "platform/exception.hpp"

namespace bytes = platform::bytes;

namespace {

// Alias for the per-event-id table; buildTraceEventIdTable indexes it by event id to get each
// row's name.
const auto& kTraceEventInfo = tgTraceEventTable::kInfo;

// The table is built once when the library is loaded.
const kxEnumTable& kTraceEventIdTable = tgTraceEvent::buildTraceEventIdTable();

// Writes the identifier and n copies of time behind the fixed part.
size_t writeTimedRecord(TLargestTraceEvent& record, uint32_t theEventId, const TSystemTickCount& time,
                        uint32_t theNumberOfTimestamps) {
    // A record written here must carry at least one timestamp and no more than the buffer maximum,
    // so a count of zero is rejected rather than giving a bare fixed part.
    KX_ASSERT_PARAMETER(theNumberOfTimestamps >= 1 && theNumberOfTimestamps <= TGBUF_MAX_NUMBER_OF_TIMESTAMPS);
    // Timestamps start right after the fixed part, whose size depends on the id.
    const size_t fixed = tgTraceEvent::lengthWithoutTimestamps(theEventId);
    // The event id takes the first 32-bit word of the record.
    bytes::storeU32(record.bytes, theEventId);
    for (uint32_t i = 0; i < theNumberOfTimestamps; ++i) {
        // Slot i starts TGBUF_TIMESTAMP_SIZE * i bytes past the fixed part and gets the low word
        // at +0 and the high word at +4. If that size is 8 and the fixed part is 12 bytes, slots
        // start at 12, 20, 28.
        uint8_t* stamp = record.bytes + fixed + size_t{TGBUF_TIMESTAMP_SIZE} * i;
        bytes::storeU32(stamp, time.LowPart);
        bytes::storeI32(stamp + 4, time.HighPart);
    }
    // Total bytes used: with a 12-byte fixed part, 8-byte slots and 2 timestamps this is 12 + 16 =
    // 28.
    return fixed + size_t{TGBUF_TIMESTAMP_SIZE} * theNumberOfTimestamps;
}

}  // namespace

// ---------------------------------------------------------------------------
// tgTraceEvent

size_t tgTraceEvent::lengthOfEvent(TEventId theTraceEventId, uint32_t theNumberOfTimestamps) {
    // For ids where mayHaveTimestamps is false the count is ignored and only the fixed length is
    // returned.
    const size_t fixed = lengthWithoutTimestamps(theTraceEventId);
    return mayHaveTimestamps(theTraceEventId) ? fixed + size_t{TGBUF_TIMESTAMP_SIZE} * theNumberOfTimestamps : fixed;
}

// Parameters are the whole 32-bit words that follow the 4-byte id in the fixed part. A 16-byte
// fixed part gives (16 - 4) / 4 = 3 parameters.
uint32_t tgTraceEvent::numberOfParameters() const { return static_cast<uint32_t>((lengthWithoutTimestamps() - 4) / 4); }

// Parameter indexes are 1-based: index 0 and any index above numberOfParameters() fail the
// assertion.
uint32_t tgTraceEvent::parameter(uint32_t theParameterIndex) const {
    KX_ASSERT_PARAMETER(theParameterIndex > 0 && theParameterIndex <= this->numberOfParameters());
    // Parameter p sits at byte 4 * p, so parameter 1 is the word right after the id at offset 0.
    return field(4 * size_t{theParameterIndex});
}

// The id is looked up by its integer value in the name table built once at load.
std::string tgTraceEvent::eventIdAsString() const { return kTraceEventIdTable.name(static_cast<int32_t>(eventId())); }

// Only whole 32-bit words within _length are printed, so trailing bytes short of a word are left
// out. Every word, including the last, is followed by a space.
std::string tgTraceEvent::asHexString() const {
    std::string text;
    for (size_t offset = 0; offset + 4 <= _length; offset += 4)
        text += kxIntegerMath::asHexString(field(offset), false) + " ";
    return text;
}

// The function-local static builds the table on the first call only; later calls, including the
// namespace-scope initialiser above, get the same object.
const kxEnumTable& tgTraceEvent::buildTraceEventIdTable() {
    static const kxEnumTable table = [] {
        kxEnumTable rows;
        // Rows are added in the order of this list, and each id must be a valid index into
        // kTraceEventInfo.
        for (uint32_t id : {0u, 1u, 2u, 3u, 4u, 5u, 7u, 6u, 8u, 9u, 10u, 11u, 12u, 13u})
            rows.add(kxEnumTableRow(static_cast<int32_t>(id), kTraceEventInfo[id].name));
        return rows;
    }();
    return table;
}

// ---------------------------------------------------------------------------
// The views

tgMonitorCallTraceEvent::tgMonitorCallTraceEvent(const void* record, size_t theLength)
    : tgMonitorCallTraceEvent(tgTraceEvent(record, theLength)) {}

// Every timestamp slot of a monitor-call record gets the same caller-supplied time.
size_t tgMonitorCallTraceEvent::initialize(TLargestTraceEvent& record, const TSystemTickCount& time,
                                           uint32_t theNumberOfTimestamps) {
    return writeTimedRecord(record, kMonitorCall, time, theNumberOfTimestamps);
}

tgMonitorReturnTraceEvent::tgMonitorReturnTraceEvent(const void* record, size_t theLength)
    : tgMonitorReturnTraceEvent(tgTraceEvent(record, theLength)) {}

// Unlike the monitor-call form, the time is read from the clock at the moment of the call.
size_t tgMonitorReturnTraceEvent::initialize(TLargestTraceEvent& record, uint32_t theNumberOfTimestamps) {
    TSystemTickCount now;
    kxClock::getTimeAsSystemTickCount(now);
    // All slots hold that one reading.
    return writeTimedRecord(record, kMonitorReturn, now, theNumberOfTimestamps);
}

tgParagraphExitTraceEvent::tgParagraphExitTraceEvent(const void* record, size_t theLength)
    : tgParagraphExitTraceEvent(tgTraceEvent(record, theLength)) {}

// A paragraph-exit record always has exactly one timestamp.
size_t tgParagraphExitTraceEvent::initialize(TLargestTraceEvent& record, const TSystemTickCount& time) {
    return writeTimedRecord(record, kParagraphExit, time, 1);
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

// The end address is printed truncated to 32 bits, so on a 64-bit address space it shows only the
// low half.
void tgSequenceOfStructs::dump() const {
    kxDebug::write(
        "First struct addr: " + kxIntegerMath::asHexString(_firstStruct, true) + "\n" +
        "Sequence length: " + kxIntegerMath::asFormattedString(_length) + " bytes\n" + "End of sequence addr: " +
        kxIntegerMath::asHexString(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(_firstStruct) + _length), true) +
        "\n" + "Data for length function: " + kxIntegerMath::asHexString(static_cast<uint32_t>(_lengthFnData), true) +
        "\n\n");
}

// Valid only while the cursor is on an element. The address is the sequence start plus the
// cursor's byte offset.
const uint8_t* tgSequenceOfStructsCursor::elementAddress() const {
    KX_ASSERT_STATE(this->isValid());
    return _sequenceOfStructs.firstStruct() + _offset;
}

// The length function decides each element's size from its bytes, the bytes left, and the
// sequence's opaque data.
size_t tgSequenceOfStructsCursor::elementLength() const {
    KX_ASSERT_STATE(this->isValid());
    const size_t remainingBytes = _sequenceOfStructs.length() - _offset;
    const size_t theLength =
        _sequenceOfStructs.lengthFn()(elementAddress(), remainingBytes, _sequenceOfStructs.lengthFnData());
    // A zero length would stop setToNext from advancing, and one larger than the remaining bytes
    // would run past the sequence, so both fail here.
    KX_ASSERT_STATE(theLength > 0 && theLength <= remainingBytes);
    return theLength;
}

// The cursor advances by exactly the current element's length, so elements must lie back to back
// with no gaps.
void tgSequenceOfStructsCursor::setToNext() {
    KX_ASSERT_STATE(this->isValid());
    _offset += elementLength();
}

// The length function's data is the number of timestamp bytes each event carries. With 2
// timestamps and 8-byte slots it is 16.
tgSequenceOfTraceEvents::tgSequenceOfTraceEvents(const void* theFirstEvent, size_t theNumberOfBytes,
                                                 uint32_t theNumberOfTimestamps)
    : tgSequenceOfStructs(theFirstEvent, theNumberOfBytes, &computeLength,
                          uintptr_t{TGBUF_TIMESTAMP_SIZE} * theNumberOfTimestamps),
      _numberOfTimestamps(theNumberOfTimestamps) {
    // The limit is checked after the base has already been built with the derived byte count.
    KX_ASSERT_PARAMETER(theNumberOfTimestamps <= TGBUF_MAX_NUMBER_OF_TIMESTAMPS);
}

tgSequenceOfTraceEvents::~tgSequenceOfTraceEvents() = default;

// The event view covers exactly the bytes the length function assigned to the element under the
// cursor.
tgTraceEvent tgSequenceOfTraceEvents::eventAt(const tgSequenceOfStructsCursor& theCursor) {
    return tgTraceEvent(theCursor.elementAddress(), theCursor.elementLength());
}

// The standard format shows id, up to three parameters and, for each timestamp slot, a value and a
// delta; the other format shows each record as hex words.
void tgSequenceOfTraceEvents::dump(TDumpFormat theFormat) const {
    kxDebug::writeBox("Trace Event Dump");
    tgSequenceOfStructs::dump();

    const kxColumnFormat::Options left = kxColumnFormat::kJustLeft | kxColumnFormat::kFmtChar;
    // Width given to each timestamp and delta column.
    const uint32_t kMaxNumberOfFormattedDigits = 26;
    kxTableFormat format(1);
    format.add(kxColumnFormat("Event#", 8));
    format.add(kxColumnFormat("Address", 10, left | kxColumnFormat::kTruncColumnWidth));
    format.add(kxColumnFormat("Event ID", 22, left | kxColumnFormat::kTruncColumnWidth));
    // Standard layout: three parameter columns, then two columns per timestamp slot configured for
    // this sequence.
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
    // The last nonzero timestamp seen in each slot across events, with zero meaning none yet.
    // Deltas are taken per slot, not across slots.
    TTickCount previous[TGBUF_MAX_NUMBER_OF_TIMESTAMPS] = {};
    uint32_t eventNumber = 0;
    tgSequenceOfStructsCursor cursor(*this);
    for (cursor.setToFirst(); cursor.isValid(); cursor.setToNext()) {
        const tgTraceEvent event = eventAt(cursor);
        table.setNextColumn(kxIntegerMath::asDecimalString(++eventNumber));
        table.setNextColumn(kxIntegerMath::asHexString(event.asConstVoidPointer(), true));
        table.setNextColumn(event.eventIdAsString());
        if (theFormat == kStandard) {
            // Parameter columns past this event's own count are left blank so every row fills the
            // same columns.
            for (uint32_t p = 1; p <= tgTraceEvent::kMaxNumberOfParameters; ++p)
                table.setNextColumn(p <= event.numberOfParameters()
                                        ? kxIntegerMath::asHexString(event.parameter(p), true)
                                        : std::string());
            const uint32_t stamps = event.numberOfTimestamps();
            for (uint32_t i = 1; i <= _numberOfTimestamps; ++i) {
                std::string stampText, deltaText;
                // Slots the event does not have, and zero stamps, print blank and leave the slot's
                // previous value unchanged.
                if (i <= stamps) {
                    const TTickCount stamp = event.timestampAsTickCount(i);
                    if (stamp != 0) {
                        stampText = kxIntegerMath::asFormattedString(stamp);
                        // The difference of any two counter values fits in 64 unsigned bits.
                        if (previous[i - 1] != 0 && previous[i - 1] <= stamp)
                            deltaText = kxIntegerMath::asFormattedString(static_cast<uint64_t>(stamp) -
                                                                         static_cast<uint64_t>(previous[i - 1]));
                        // The slot's previous value moves to this stamp even when it is earlier,
                        // so the next delta is measured from here.
                        previous[i - 1] = stamp;
                    }
                }
                // Both columns are always filled, even with empty text, to keep the row aligned
                // with the heading.
                table.setNextColumn(stampText).setNextColumn(deltaText);
            }
        } else {
            table.setNextColumn(event.asHexString());
        }
        table.writeRow();
    }
    kxDebug::writeBox("End of Trace Event Dump");
}
