// Event records of the shared trace buffer: a non-owning view of one record
// (tgTraceEvent), one view per kind, the builders of the records that the
// monitor writes itself, and the sequence of records lying back to back in
// the event area.  Records are read with the byte helpers; a view never
// reads past its length.  The layout is tgbuflayout.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "kxclock.hpp"
#include "kxdebug.hpp"
#include "platform/bytes.hpp"
#include "platform/exception.hpp"
#include "tgaddr.hpp"
#include "tgassert.hpp"
#include "tgbuflayout.h"
#include "tgthrdno.hpp"

// Room for the longest record of any kind (a caller's local record).
struct TLargestTraceEvent {
    uint8_t bytes[TGBUF_MAX_LENGTH_OF_EVENT] = {};
};

namespace tgTraceEventTable {
struct Info {
    uint32_t lengthWithoutTimestamps;
    bool mayHaveTimestamps;
    const char* name;
};
// Per identifier 0 to 13: the fixed length, whether the record may carry
// timestamps, and the identifier's name.
inline constexpr Info kInfo[TGBUF_HIGHEST_EVENT_ID + 1] = {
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
};
}  // namespace tgTraceEventTable

class tgTraceEvent {
public:
    using TEventId = uint32_t;
    enum TEventIdConst : uint32_t {
        kFunctionCall = TGBUF_EVENT_FUNCTION_CALL,
        kFunctionReturn = TGBUF_EVENT_FUNCTION_RETURN,
        kDefineHandle = TGBUF_EVENT_DEFINE_HANDLE,
        kDuplicateHandle = TGBUF_EVENT_DUPLICATE_HANDLE,
        kUseHandle = TGBUF_EVENT_USE_HANDLE,
        kMonitorCall = TGBUF_EVENT_MONITOR_CALL,
        kMonitorEvent = TGBUF_EVENT_MONITOR_EVENT,
        kMonitorReturn = TGBUF_EVENT_MONITOR_RETURN,
        kMultipleReturn = TGBUF_EVENT_MULTIPLE_RETURN,
        kParagraphEntry = TGBUF_EVENT_PARAGRAPH_ENTRY,
        kParagraphExit = TGBUF_EVENT_PARAGRAPH_EXIT,
        kThreadCreate = TGBUF_EVENT_THREAD_CREATE,
        kThreadSwitch = TGBUF_EVENT_THREAD_SWITCH,
        kUserEvent = TGBUF_EVENT_USER_EVENT,
        kLowestTraceEventId = TGBUF_LOWEST_EVENT_ID,
        kHighestTraceEventId = TGBUF_HIGHEST_EVENT_ID
    };
    static constexpr uint32_t kMaxNumberOfParameters = 3;

    // A view of length bytes at record (not owned; it must outlive the view).
    // Asserts length <= maxLengthOfEvent().
    tgTraceEvent(const void* record, size_t length)
        : _traceEvent(static_cast<const uint8_t*>(record)), _length(length) {
        TG_ASSERT_PARAMETER(length <= maxLengthOfEvent());
    }
    tgTraceEvent(const tgTraceEvent&) = default;
    tgTraceEvent& operator=(const tgTraceEvent&) = default;
    virtual ~tgTraceEvent() = default;

    TEventId eventId() const { return field(0); }
    size_t length() const {
        TG_ASSERT_STATE(_length > 0);
        return _length;
    }
    size_t lengthWithoutTimestamps() const { return lengthWithoutTimestamps(eventId()); }
    uint32_t numberOfParameters() const;
    // The i-th word after the identifier, i from 1.
    uint32_t parameter(uint32_t theParameterIndex) const;
    uint32_t numberOfTimestamps() const {
        const size_t fixed = lengthWithoutTimestamps();
        const size_t whole = length();
        return whole > fixed ? static_cast<uint32_t>((whole - fixed) / TGBUF_TIMESTAMP_SIZE) : 0;
    }
    // The record's timestamp i (from 1; the generator uses the first).
    TSystemTickCount timestampAsSystemTickCount(uint32_t theIndex = 1) const {
        TG_ASSERT_PARAMETER(theIndex >= 1 && theIndex <= TGBUF_MAX_NUMBER_OF_TIMESTAMPS);
        const size_t offset = lengthWithoutTimestamps() + TGBUF_TIMESTAMP_SIZE * size_t{theIndex - 1};
        TSystemTickCount time;
        time.LowPart = field(offset);
        time.HighPart = static_cast<int32_t>(field(offset + 4));
        return time;
    }
    // The first timestamp as a tick count; 0 when the record carries none.
    TTickCount firstTimestampOrZero() const {
        const size_t fixed = lengthWithoutTimestamps();
        if (length() < fixed + TGBUF_TIMESTAMP_SIZE) return 0;
        kxLargeInteger time;
        time.LowPart = field(fixed);
        time.HighPart = static_cast<int32_t>(field(fixed + 4));
        return kxIntegerMath::asSignedLongLong(time);
    }
    TTickCount timestampAsTickCount(uint32_t theIndex = 1) const {
        return kxIntegerMath::asSignedLongLong(timestampAsSystemTickCount(theIndex));
    }
    const void* asConstVoidPointer() const { return _traceEvent; }
    std::string eventIdAsString() const;
    // Every 32-bit word of the record as eight hexadecimal digits and " ".
    std::string asHexString() const;

    // The table values of a kind; lengthWithoutTimestamps asserts a known id.
    static size_t lengthWithoutTimestamps(TEventId theTraceEventId) {
        TG_ASSERT_PARAMETER(theTraceEventId >= kLowestTraceEventId && theTraceEventId <= kHighestTraceEventId);
        return tgTraceEventTable::kInfo[theTraceEventId].lengthWithoutTimestamps;
    }
    static bool mayHaveTimestamps(TEventId theTraceEventId) {
        return theTraceEventId <= kHighestTraceEventId && tgTraceEventTable::kInfo[theTraceEventId].mayHaveTimestamps;
    }
    // The length of a record of the kind with n timestamps per timed record.
    static size_t lengthOfEvent(TEventId theTraceEventId, uint32_t theNumberOfTimestamps);
    // The largest record the event area is sized for (24) and the longest
    // record any kind may have (28: 12 bytes and two timestamps), which is
    // the bound of a view.
    static size_t sizeOfLargestEvent() { return TGBUF_SIZE_OF_LARGEST_EVENT; }
    static size_t maxLengthOfEvent() { return TGBUF_MAX_LENGTH_OF_EVENT; }
    static const kxEnumTable& buildTraceEventIdTable();

protected:
    // The 32-bit field at an offset of the record; asserts that it lies
    // inside the record.
    uint32_t field(size_t theOffset) const {
        TG_ASSERT_STATE(theOffset + 4 <= _length);
        return platform::bytes::loadU32(_traceEvent + theOffset);
    }

private:
    const uint8_t* _traceEvent;
    size_t _length;
};

class tgFunctionCallTraceEvent : public tgTraceEvent {
public:
    explicit tgFunctionCallTraceEvent(const tgTraceEvent& theEvent) : tgTraceEvent(theEvent) {
        TG_ASSERT_PARAMETER(this->eventId() == tgTraceEvent::kFunctionCall);
    }
    ~tgFunctionCallTraceEvent() override = default;
    // The address of the 5-byte call to the hook.
    tgAddress callHookAddress() const { return tgAddress(field(4)) - 5u; }
};

class tgDefineHandleTraceEvent : public tgTraceEvent {
public:
    explicit tgDefineHandleTraceEvent(const tgTraceEvent& theEvent) : tgTraceEvent(theEvent) {}
    ~tgDefineHandleTraceEvent() override = default;
    uint32_t fileHandle() const { return field(4); }
    uint32_t fileNameOffset() const { return field(8); }
};

class tgDuplicateHandleTraceEvent : public tgTraceEvent {
public:
    explicit tgDuplicateHandleTraceEvent(const tgTraceEvent& theEvent) : tgTraceEvent(theEvent) {}
    ~tgDuplicateHandleTraceEvent() override = default;
    uint32_t oldFileHandle() const { return field(4); }
    uint32_t newFileHandle() const { return field(8); }
};

class tgUseHandleTraceEvent : public tgTraceEvent {
public:
    explicit tgUseHandleTraceEvent(const tgTraceEvent& theEvent) : tgTraceEvent(theEvent) {}
    ~tgUseHandleTraceEvent() override = default;
    tgAddress callHookAddress() const { return tgAddress(field(4)) - 5u; }
    uint32_t fileHandle() const { return field(8); }
};

class tgMonitorCallTraceEvent : public tgTraceEvent {
public:
    explicit tgMonitorCallTraceEvent(const tgTraceEvent& theEvent) : tgTraceEvent(theEvent) {
        TG_ASSERT_PARAMETER(this->eventId() == tgTraceEvent::kMonitorCall);
    }
    tgMonitorCallTraceEvent(const void* record, size_t length);
    ~tgMonitorCallTraceEvent() override = default;
    // Identifier 5 and theNumberOfTimestamps (1 or 2) copies of time;
    // returns the record's length.
    static size_t initialize(TLargestTraceEvent& record, const TSystemTickCount& time,
                             uint32_t theNumberOfTimestamps = 1);
};

class tgMonitorTraceEvent : public tgTraceEvent {
public:
    explicit tgMonitorTraceEvent(const tgTraceEvent& theEvent) : tgTraceEvent(theEvent) {
        TG_ASSERT_PARAMETER(this->eventId() == tgTraceEvent::kMonitorEvent);
    }
    ~tgMonitorTraceEvent() override = default;
    uint32_t messageId() const { return field(4); }
};

class tgMonitorReturnTraceEvent : public tgTraceEvent {
public:
    explicit tgMonitorReturnTraceEvent(const tgTraceEvent& theEvent) : tgTraceEvent(theEvent) {
        TG_ASSERT_PARAMETER(this->eventId() == tgTraceEvent::kMonitorReturn);
    }
    tgMonitorReturnTraceEvent(const void* record, size_t length);
    ~tgMonitorReturnTraceEvent() override = default;
    // Identifier 7 stamped with the performance counter now.
    static size_t initialize(TLargestTraceEvent& record, uint32_t theNumberOfTimestamps = 1);
};

class tgMultipleReturnTraceEvent : public tgTraceEvent {
public:
    explicit tgMultipleReturnTraceEvent(const tgTraceEvent& theEvent) : tgTraceEvent(theEvent) {
        TG_ASSERT_PARAMETER(this->eventId() == tgTraceEvent::kMultipleReturn);
    }
    ~tgMultipleReturnTraceEvent() override = default;
    uint32_t numberOfReturns() const { return field(4); }
};

class tgParagraphEntryTraceEvent : public tgTraceEvent {
public:
    explicit tgParagraphEntryTraceEvent(const tgTraceEvent& theEvent) : tgTraceEvent(theEvent) {
        TG_ASSERT_PARAMETER(this->eventId() == tgTraceEvent::kParagraphEntry);
    }
    ~tgParagraphEntryTraceEvent() override = default;
    tgAddress paragraphAddress() const { return tgAddress(field(4)); }
    uint32_t paragraphNameOffset() const { return field(8); }
};

class tgParagraphExitTraceEvent : public tgTraceEvent {
public:
    explicit tgParagraphExitTraceEvent(const tgTraceEvent& theEvent) : tgTraceEvent(theEvent) {
        TG_ASSERT_PARAMETER(this->eventId() == tgTraceEvent::kParagraphExit);
    }
    tgParagraphExitTraceEvent(const void* record, size_t length);
    ~tgParagraphExitTraceEvent() override = default;
    uint32_t paragraphNameOffset() const { return field(4); }
    // Identifier 10 and one timestamp at offset 8; the name offset is left
    // as it was.  Returns 16.
    static size_t initialize(TLargestTraceEvent& record, const TSystemTickCount& time);
};

class tgThreadCreateTraceEvent : public tgTraceEvent {
public:
    explicit tgThreadCreateTraceEvent(const tgTraceEvent& theEvent) : tgTraceEvent(theEvent) {
        TG_ASSERT_PARAMETER(this->eventId() == tgTraceEvent::kThreadCreate);
    }
    ~tgThreadCreateTraceEvent() override = default;
    uint32_t threadNumber() const { return field(4); }
    tgAddress stackPointer() const { return tgAddress(field(8)); }
    uint32_t stackSize() const { return field(12); }
};

class tgThreadSwitchTraceEvent : public tgTraceEvent {
public:
    explicit tgThreadSwitchTraceEvent(const tgTraceEvent& theEvent) : tgTraceEvent(theEvent) {
        TG_ASSERT_PARAMETER(this->eventId() == tgTraceEvent::kThreadSwitch);
    }
    ~tgThreadSwitchTraceEvent() override = default;
    tgThreadNumber0Based threadNumber() const { return tgThreadNumber0Based(field(4)); }
};

class tgUserTraceEvent : public tgTraceEvent {
public:
    explicit tgUserTraceEvent(const tgTraceEvent& theEvent) : tgTraceEvent(theEvent) {
        TG_ASSERT_PARAMETER(this->eventId() == tgTraceEvent::kUserEvent);
    }
    ~tgUserTraceEvent() override = default;
    tgAddress stringAddress() const { return tgAddress(field(4)); }
};

// A read-only view of variable-length records lying back to back.  The
// length function gets the record's address, the bytes from there to the
// end of the sequence and the sequence's data word.
class tgSequenceOfStructs {
public:
    using TLengthFn = size_t (*)(const uint8_t* theStruct, size_t theAvailableBytes, uintptr_t theData);

    tgSequenceOfStructs(const void* theFirstStruct, size_t theLength, TLengthFn theLengthFn, uintptr_t theData);
    virtual ~tgSequenceOfStructs();

    bool isEmpty() const { return _length == 0; }
    const uint8_t* firstStruct() const { return _firstStruct; }
    size_t length() const { return _length; }
    TLengthFn lengthFn() const { return _lengthFn; }
    uintptr_t lengthFnData() const { return _lengthFnData; }
    // The first address, the length, the end address and the data word.
    void dump() const;

private:
    const uint8_t* _firstStruct;
    size_t _length;
    TLengthFn _lengthFn;
    uintptr_t _lengthFnData;
};

// Walks a sequence.  An element whose length is 0 or reaches past the end
// of the sequence stops the walk with the state assertion.
class tgSequenceOfStructsCursor {
public:
    explicit tgSequenceOfStructsCursor(const tgSequenceOfStructs& theSequence) : _sequenceOfStructs(theSequence) {}

    void setToFirst() { _offset = 0; }
    bool isValid() const { return _offset < _sequenceOfStructs.length(); }
    const uint8_t* elementAddress() const;
    size_t elementLength() const;
    void setToNext();
    size_t offset() const { return _offset; }

private:
    size_t _offset = 0;
    const tgSequenceOfStructs& _sequenceOfStructs;
};

// The event records of the buffer's event area, N timestamps per timed record.
class tgSequenceOfTraceEvents : public tgSequenceOfStructs {
public:
    enum TDumpFormat { kStandard = 0, kHex = 1 };

    tgSequenceOfTraceEvents(const void* theFirstEvent, size_t theNumberOfBytes, uint32_t theNumberOfTimestamps);
    ~tgSequenceOfTraceEvents() override;

    uint32_t numberOfTimestamps() const { return _numberOfTimestamps; }
    // The view of the event under a cursor of this sequence.
    static tgTraceEvent eventAt(const tgSequenceOfStructsCursor& theCursor);
    // The record's length: its table length plus theData (8 x N) when its
    // kind may carry timestamps.  Asserts that the identifier is there and
    // known.
    static size_t computeLength(const uint8_t* theRecord, size_t theAvailableBytes, uintptr_t theData) {
        TG_ASSERT_STATE(theAvailableBytes >= 4);
        const tgTraceEvent::TEventId id = platform::bytes::loadU32(theRecord);
        const size_t fixed = tgTraceEvent::lengthWithoutTimestamps(id);
        return tgTraceEvent::mayHaveTimestamps(id) ? fixed + theData : fixed;
    }

    // The trace-event dump to the log.
    void dump(TDumpFormat theFormat) const;

private:
    uint32_t _numberOfTimestamps;
};
