// Trace-file writer: lifecycle, clocks, event records and checkpoints.
#include "tgtrcgen.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "kxplatfm.hpp"
#include "platform/local_time.hpp"
#include "tgassert.hpp"
#include "tgoptions.hpp"
#include "tgdebug.hpp"

namespace {

// Events are written from this offset onward; the bytes before it are filled with the header and
// section table only when the trace finishes.
constexpr uint32_t kTraceSectionOffset = kxTraceFileFormat::kGeneratorTraceSectionOffset;
// Initial element count of the per-thread maximum call depth array.
constexpr uint32_t kInitialCallDepthElements = 20;
// Initial bit count of the set of threads that logged events.
constexpr uint32_t kInitialThreadBits = 64;

// Two decimal digits of a number below 100 (four for a year below 10000).
void digits(char* out, uint32_t value, int n) {
    // Digits are written right to left with leading zeros, and digits beyond n are dropped. For
    // example, 7 with n = 2 gives "07" and 123 gives "23".
    for (int i = n - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

// The record form for an id: the low 16 bits go into the record; an id that
// does not fit 16 bits always takes the long form.
kxEventCodec::Form formOf(uint32_t theId) {
    // 0x12345 needs the long form, while the record still receives only the low 16 bits 0x2345
    // from the callers' cast.
    return theId > 0xFFFF ? kxEventCodec::Form::kLong : kxEventCodec::Form::kSmallest;
}

}  // namespace

// ---- the machine -----------------------------------------------------------------

std::tm tgTraceFileMachine::localTime() const {
    std::tm now;
    platform::localTime(platform::calendarTimeNow(), now);  // 1 January 1970 when the system has none
    return now;
}

// std::tm counts years from 1900 and months from 0, so both are shifted to calendar values here.
tgTraceFileMachine::DateAndTime tgTraceFileMachine::dateAndTimeOf(const std::tm& theLocalTime) {
    return {tgTraceFileGenerator::traceFileDate(static_cast<uint32_t>(theLocalTime.tm_year + 1900),
                                                static_cast<uint32_t>(theLocalTime.tm_mon + 1),
                                                static_cast<uint32_t>(theLocalTime.tm_mday)),
            tgTraceFileGenerator::traceFileTime(static_cast<uint32_t>(theLocalTime.tm_hour),
                                                static_cast<uint32_t>(theLocalTime.tm_min),
                                                static_cast<uint32_t>(theLocalTime.tm_sec))};
}

// The tick frequency comes from kxClock into a zero-initialised value.
TTickCount tgTraceFileMachine::clockFrequency() const {
    TTickCount frequency = 0;
    kxClock::getFrequency(frequency);
    return frequency;
}

uint8_t tgTraceFileMachine::softwarePlatformByte() const { return kxSoftwarePlatform().fileByte(); }

// A single machine object, built on first use, is shared by every caller.
const tgTraceFileMachine& tgTraceFileMachine::system() {
    static const tgTraceFileMachine machine;
    return machine;
}

// The date is built as eight characters MMDDYYYY with no separators. For example, month 3 and day
// 9 start the text with "0309".
kxTraceFileFormat::TDate tgTraceFileGenerator::traceFileDate(uint32_t theYear, uint32_t theMonth, uint32_t theDay) {
    char text[8];
    digits(text, theMonth, 2);
    digits(text + 2, theDay, 2);
    digits(text + 4, theYear, 4);
    return Format::TDate::fromString(std::string_view(text, 8));
}

kxTraceFileFormat::TTime tgTraceFileGenerator::traceFileTime(uint32_t theHours, uint32_t theMinutes,
                                                             uint32_t theSeconds) {
    // The colons are preset, so only the digit positions are filled, giving HH:MM:SS.
    char text[8] = {0, 0, ':', 0, 0, ':', 0, 0};
    digits(text, theHours, 2);
    digits(text + 3, theMinutes, 2);
    digits(text + 6, theSeconds, 2);
    return Format::TTime::fromString(std::string_view(text, 8));
}

// ---- lifecycle ---------------------------------------------------------------------

tgTraceFileGenerator::tgTraceFileGenerator(const tgTraceBufferView& theBuffer, const tgTraceUnitsView& theUnits,
                                           const tgTraceFileMachine& theMachine)
    : _sharedTraceBuffer(theBuffer),
      _traceUnitTables(theUnits),
      _machine(theMachine),
      _maxCallDepth(kInitialCallDepthElements),
      _threadsLoggingEvents(kInitialThreadBits) {
    // Each section table slot is named in the order set by the format, before any offsets or
    // lengths are known.
    for (uint32_t i = 0; i < kMaxNumberOfSections; ++i) _sectionTable[i].setName(Format::kGeneratorSectionOrder[i]);
}

// A file still open from a previous trace is flushed and closed. Stream errors are swallowed so
// the reset below always runs.
void tgTraceFileGenerator::initializeForNewTrace() {
    if (_traceFile.isOpen()) {
        try {
            writePendingRecords();
        } catch (const kxFileStreamException&) {}
        try {
            _traceFile.close();
        } catch (const kxFileStreamException&) {}
    }
    _pendingRecordsLength = 0;
    _adjustedTime = 0;
    _unadjustedTime = 0;
    _ticksAtFirstEvent = 0;
    _previousTimestamp = 0;
    _currentThreadNumber = 0;
    _previousEventType = kNullEventType;
    // The bit set and its 32-bit cache are cleared together; handleCallReturnOrUserEvent relies on
    // the cache never claiming a bit that is not set.
    _threadsLoggingEvents.setAllBits(false);
    _threadsLoggingEventsSet = 0;
    _TInfoSection = Format::TINFOSection{};
    _traceFileIsInitialized = false;
    _checkpointTable.clear();
    _maxCallDepth.removeAll();
    _summaryData.initializeForNewTrace();
}

// Adopting requires a closed stream, so an open file is never silently replaced.
void tgTraceFileGenerator::TraceFileStream::adopt(std::FILE* theFile) {
    KX_ASSERT_STATE(!isOpen());
    _file = theFile;
}

// The handed-over file is kept and used by the next startTraceFileGeneration instead of opening by
// name.
void tgTraceFileGenerator::handOverNextTraceFile(std::FILE* theFile) { _handedOverFile.reset(theFile); }

void tgTraceFileGenerator::startTraceFileGeneration(bool saveOnlySummaryData, const std::string& theName,
                                                    const std::string& theComment) {
    _saveOnlySummaryData = saveOnlySummaryData;
    _traceFileName = theName;
    _traceFileComment = theComment;
    _timed = _sharedTraceBuffer.timestampEvents();
    _pendingRecordsLength = 0;
    // A handed-over file is used once: release passes ownership to the stream and leaves the
    // holder empty.
    if (_handedOverFile)
        _traceFile.adopt(_handedOverFile.release());
    else
        _traceFile.open(theName.c_str(), kxFileStream::kWriteOnly);
    // Writing starts past the reserved header and table area.
    _traceFile.seek(kTraceSectionOffset);
    _sectionTable[kTraceSectionIndex]._offset = kTraceSectionOffset;
    const tgTraceFileMachine::DateAndTime started = _machine.dateAndTime();
    _TInfoSection._date = started.date;
    _TInfoSection._time = started.time;
    // The first checkpoint marks the start of the event data: both clocks at 0, the trace
    // section's offset, thread 1, and the starting call stacks.
    _checkpointTable.emplace_back(0, 0, kTraceSectionOffset, tgThreadNumber1Based(1), _summaryData.callStackTable());
    _traceFileIsInitialized = true;
}

void tgTraceFileGenerator::startTraceFileGeneration(const tgTraceOptions& theOptions, const std::string& theName,
                                                    const std::string& theComment) {
    startTraceFileGeneration(theOptions.saveOnlySummaryData() != 0, theName, theComment);
}

void tgTraceFileGenerator::finishTraceFileGeneration(const TTickCount& theTime) {
    // With no timed event seen, program end is the adjusted time alone.
    if (_previousTimestamp == 0) {
        _summaryData.updateForProgramEnd(_adjustedTime);
    } else {
        // Otherwise the gap from the last event to theTime is added, clamped to 0 when theTime is
        // earlier.
        _summaryData.updateForProgramEnd(_adjustedTime + std::max<TTickCount>(0, theTime - _previousTimestamp));
    }
    try {
        writePendingRecords();
        // The event data runs from its fixed offset to wherever the flushed stream now stands.
        _sectionTable[kTraceSectionIndex]._length = _traceFile.position() - kTraceSectionOffset;
        writeTINFOSection();
        writeTPROCSSection();
        writeTUSERSection();
        writeTCUNITSection();
        writeTCLASSSection();
        writeTCHECKSection();
        writeTSUMSection();
        writeTSRCFILESection();
        writeNOTESSection();
        // Header and table last: a file whose finish failed has neither.
        writeTraceFileHeader();
        writeSectionTable();
        _traceFile.close();
    } catch (...) {
        // The file keeps no header and no table; it is closed so that the
        // next trace can open its own.
        _traceFileIsInitialized = false;
        try {
            _traceFile.close();
        } catch (const kxFileStreamException&) {}
        throw;
    }
    // Reached only after a successful close.
    _traceFileIsInitialized = false;
}

// ---- clocks ------------------------------------------------------------------------------

inline uint64_t tgTraceFileGenerator::deltaTime(const TTickCount& theTime, const TTickCount& theOverheadTime,
                                                bool adjust) {
    // Overhead may be nonzero only when the adjusted clock is being kept.
    if (!adjust) TG_ASSERT_PARAMETER(theOverheadTime == TTickCount(0));
    // The first timestamp sets the baseline for both the first-event tick count and later deltas,
    // and yields a delta of 0.
    if (_previousTimestamp == 0) {
        _ticksAtFirstEvent = theTime;
        _previousTimestamp = theTime;
        return 0;
    }
    // A timestamp earlier than the previous one yields 0 and keeps the old baseline.
    if (theTime < _previousTimestamp) return 0;
    const TTickCount delta = theTime - _previousTimestamp;
    _unadjustedTime += delta;
    if (adjust) {
        // The overhead subtracted never exceeds the gap. With a delta of 100 and an overhead of
        // 40, adjusted time grows by 60 and logging overhead by 40. With a delta of 30 and an
        // overhead of 50, adjusted time grows by 0.
        const TTickCount taken = std::min(theOverheadTime, delta);
        _adjustedTime += delta - taken;
        // The sum is done in unsigned 32-bit arithmetic, so it wraps instead of overflowing the
        // signed field.
        _TInfoSection._loggingOverhead =
            static_cast<int32_t>(static_cast<uint32_t>(_TInfoSection._loggingOverhead) + static_cast<uint32_t>(taken));
    }
    _previousTimestamp = theTime;
    return static_cast<uint64_t>(delta);
}

// ---- records -------------------------------------------------------------------------------

void tgTraceFileGenerator::writePendingRecords() {
    if (_pendingRecordsLength == 0) return;
    // Forgotten before the write: a failed write is not repeated.
    const uint32_t length = _pendingRecordsLength;
    _pendingRecordsLength = 0;
    _traceFile.write(_pendingRecords.get(), length);
}

inline void tgTraceFileGenerator::handleCallReturnOrUserEvent() {
    // The bits of the first 32 threads are known set without asking.
    const uint32_t mask = _currentThreadNumber < 32 ? 1u << _currentThreadNumber : 0u;
    if ((_threadsLoggingEventsSet & mask) == 0) {
        _threadsLoggingEvents.setBit(_currentThreadNumber);
        _threadsLoggingEventsSet |= mask;
    }
    // _maxThreadNumber is a 1-based count: thread 0 raises it to 1.
    if (_currentThreadNumber + 1 > _TInfoSection._maxThreadNumber) {
        _TInfoSection._maxThreadNumber = static_cast<uint16_t>(_currentThreadNumber + 1);
        TG_ASSERT_PARAMETER(_TInfoSection._maxThreadNumber <= _sharedTraceBuffer.maxThreadNumber());
    }
    // In summary-only mode events are not counted and no checkpoints are made.
    if (_saveOnlySummaryData) return;
    ++_TInfoSection._numberOfEvents;
    // A checkpoint is taken each time the event count reaches a multiple of the interval.
    if (_TInfoSection._numberOfEvents % tgCheckpoint::checkpointInterval() == 0) addCheckpoint();
}

void tgTraceFileGenerator::generateFunctionCallEvent(uint32_t theFunctionId, const TTickCount& theTime) {
    // Untimed traces encode a delta of 0 and leave the clocks untouched.
    const uint64_t delta = _timed ? deltaTime(theTime, _sharedTraceBuffer.functionCallOverhead(), true) : 0;
    writeTraceFileEvent([&](uint8_t* out) {
        // Only the low 16 bits of the id go into the record; formOf selects the long form for ids
        // above 0xFFFF.
        return kxEventCodec::encodeFunctionCallAt(out, _timed, static_cast<uint16_t>(theFunctionId), delta,
                                                  formOf(theFunctionId));
    });
    const tgThreadNumber1Based thread(_currentThreadNumber + 1);
    _summaryData.updateForFunctionCall(theFunctionId, thread, _adjustedTime);
    // _maxCallDepth is indexed by the 0-based thread number and keeps the deepest call depth seen
    // on that thread.
    uint32_t& deepest = _maxCallDepth[_currentThreadNumber];
    deepest = std::max(deepest, _summaryData.callDepth(thread));
    handleCallReturnOrUserEvent();
    _previousEventType = kFunctionCall;
}

void tgTraceFileGenerator::generateFunctionReturnEvent(const TTickCount& theTime) {
    const uint64_t delta = _timed ? deltaTime(theTime, _sharedTraceBuffer.functionReturnOverhead(), true) : 0;
    if (!_saveOnlySummaryData) {
        writeTraceFileEvent([&](uint8_t* out) { return kxEventCodec::encodeFunctionReturnAt(out, _timed, delta); });
        // Counts returns that directly follow another return, across all threads.
        if (_previousEventType == kFunctionReturn) ++_TInfoSection._numberOfReturnsAfterReturns;
    }
    _summaryData.updateForFunctionReturn(tgThreadNumber1Based(_currentThreadNumber + 1), _adjustedTime);
    handleCallReturnOrUserEvent();
    _previousEventType = kFunctionReturn;
}

void tgTraceFileGenerator::generateUserEvent(uint32_t theUserEventId, const TTickCount& theTime) {
    const uint64_t delta = _timed ? deltaTime(theTime, _sharedTraceBuffer.userEventOverhead(), true) : 0;
    if (!_saveOnlySummaryData) {
        writeTraceFileEvent([&](uint8_t* out) {
            return kxEventCodec::encodeUserEventAt(out, _timed, static_cast<uint16_t>(theUserEventId), delta,
                                                   formOf(theUserEventId));
        });
        ++_TInfoSection._numberOfUserEventsInTrace;
        // Counts user events that directly follow a return.
        if (_previousEventType == kFunctionReturn) ++_TInfoSection._numberOfUserEventsAfterReturns;
    }
    _summaryData.updateForUserEvent(theUserEventId, tgThreadNumber1Based(_currentThreadNumber + 1), _adjustedTime);
    handleCallReturnOrUserEvent();
    _previousEventType = kUserEvent;
}

void tgTraceFileGenerator::addCheckpoint() {
    // The flush makes the stream position the file offset where the next event record will land.
    writePendingRecords();
    _checkpointTable.emplace_back(_unadjustedTime, _adjustedTime, _traceFile.position(),
                                  tgThreadNumber1Based(_currentThreadNumber + 1), _summaryData.callStackTable());
}

void tgTraceFileGenerator::generateMonitorCallEvent(const TTickCount& theTime) {
    KX_ASSERT_STATE(_sharedTraceBuffer.timestampEvents());
    // Adjusting with zero overhead makes the whole gap count toward adjusted time before a monitor
    // call.
    const uint64_t delta = deltaTime(theTime, 0, true);
    writeTraceFileEvent([&](uint8_t* out) { return kxEventCodec::encodeFlushMarkerAt(out, delta); });
}

void tgTraceFileGenerator::generateMonitorReturnEvent(const TTickCount& theTime) {
    KX_ASSERT_STATE(_sharedTraceBuffer.timestampEvents());
    // Not adjusting keeps the gap out of adjusted time. The gap is instead added to the monitor
    // call overhead below, with the same 32-bit unsigned wrap as logging overhead.
    const uint64_t delta = deltaTime(theTime, 0, false);
    if (!_saveOnlySummaryData) {
        writeTraceFileEvent([&](uint8_t* out) { return kxEventCodec::encodeFlushMarkerAt(out, delta); });
        ++_TInfoSection._numberOfMonitorCallsInTrace;
    }
    _TInfoSection._monitorCallOverhead =
        static_cast<int32_t>(static_cast<uint32_t>(_TInfoSection._monitorCallOverhead) + static_cast<uint32_t>(delta));
}

void tgTraceFileGenerator::generateThreadSwitchEvent(uint32_t theThreadNumber) {
    // Thread numbers are 0-based and must be below the buffer's maximum; the record holds only the
    // low 8 bits.
    TG_ASSERT_PARAMETER(theThreadNumber < _sharedTraceBuffer.maxThreadNumber());
    writeTraceFileEvent(
        [&](uint8_t* out) { return kxEventCodec::encodeThreadSwitchAt(out, static_cast<uint8_t>(theThreadNumber)); });
    // Switched after writing, so every later call, return and user event is charged to the new
    // thread.
    _currentThreadNumber = theThreadNumber;
    _previousEventType = kThreadSwitch;
}

void tgTraceFileGenerator::generateThreadCreateEvent(uint32_t theThreadNumber, tgAddress theStackPointer,
                                                     uint32_t theStackSize) {
    // The thread number is narrowed to 8 bits and the stack pointer is stored by its unsigned
    // value.
    writeTraceFileEvent([&](uint8_t* out) {
        return kxEventCodec::encodeThreadCreateAt(out, static_cast<uint8_t>(theThreadNumber),
                                                  theStackPointer.asUnsigned(), theStackSize);
    });
    _previousEventType = kThreadCreate;
}
