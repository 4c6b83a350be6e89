// tgTraceFileGenerator: writes the trace file of one run.
//
// startTraceFileGeneration opens the file and keeps room for the header and
// the section table (the event section starts at offset 190); every flush
// appends event records through the generate... operations while the writer
// keeps the two trace clocks, the counters of the information section, the
// per-thread call depths, the checkpoints and the summary data;
// finishTraceFileGeneration closes the summary data, writes the other
// sections, the header and the section table, and closes the file.
//
// The writer sees the run through three narrow views: the shared trace
// buffer (timestamps on or off, wrap flag, hook overheads, maximum thread
// number), the trace-unit tables (read once, at the end) and the machine
// (date, time, clock frequency, platform byte).  Records are encoded by
// kxEventCodec.
//
// Clocks.  Each timed record carries the raw delta since the previous timed
// record.  The unadjusted clock sums the deltas; the adjusted clock leaves
// out each record's hook overhead (never more than its delta) and the time
// the monitor held the program (the second record of a monitor pair).  The
// hooks read the counter before they append, so a later record can carry an
// earlier time: such a record gets delta 0 and leaves the previous time
// where it is.  _loggingOverhead and _monitorCallOverhead are 32-bit sums
// that wrap as their fields do.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "kxarray.hpp"
#include "kxbinstrm.hpp"
#include "kxbitflg.hpp"
#include "kxclock.hpp"
#include "kxevtcodec.hpp"
#include "kxtrcfmt.hpp"
#include "platform/bytes.hpp"
#include "tgaddr.hpp"
#include "tgdebug.hpp"
#include "tgsumdat.hpp"
#include "tgthrdno.hpp"

// What the writer reads of the shared trace buffer.
class tgTraceBufferView {
public:
    virtual ~tgTraceBufferView() = default;
    virtual bool timestampEvents() const = 0;
    virtual bool bufferWrapOccurred() const = 0;
    virtual uint32_t functionCallOverhead() const = 0;
    virtual uint32_t functionReturnOverhead() const = 0;
    virtual uint32_t userEventOverhead() const = 0;
    virtual uint32_t maxThreadNumber() const = 0;
};

class tgSharedTraceBuffer;

// The shared trace buffer as the writer reads it.
class tgSharedTraceBufferView : public tgTraceBufferView {
public:
    explicit tgSharedTraceBufferView(const tgSharedTraceBuffer& theBuffer) : _buffer(theBuffer) {}
    bool timestampEvents() const override;
    bool bufferWrapOccurred() const override;
    uint32_t functionCallOverhead() const override;
    uint32_t functionReturnOverhead() const override;
    uint32_t userEventOverhead() const override;
    uint32_t maxThreadNumber() const override;

private:
    const tgSharedTraceBuffer& _buffer;
};

// What the writer reads of the trace-unit tables when it finishes.  Modules,
// classes and source files come in table order; functions, compile units and
// user events are looked up by trace-file id.  Id lists are ascending.
class tgTraceUnitsView {
public:
    struct Module {
        uint32_t tempId = 0;
        bool hasTraceFileId = false;  // the module logged events
        std::string name;
        std::vector<uint32_t> functionIds;     // traced functions (trace-file ids)
        std::vector<uint32_t> compileUnitIds;  // traced compile units (trace-file ids)
        kxTraceFileFormat::TDate modificationDate = kxTraceFileFormat::TDate::fromString("01011900");
        kxTraceFileFormat::TTime modificationTime = kxTraceFileFormat::TTime::fromString("00:00:00");
        bool traceable = false;
        bool kernelInterceptModule = false;
    };
    struct Function {
        std::string name;
        uint32_t size = 0;
        uint32_t classId = 0;  // trace-file ids, 0 for none
        uint32_t sourceFileId = 0;
        uint32_t lineNumber = 0;
        bool cobolParagraph = false;
        uint32_t segmentId = 0;
        uint32_t segmentOffset = 0;
    };
    struct CompileUnit {
        std::string name;
        std::vector<uint32_t> functionIds;
    };
    struct NamedUnit {
        uint32_t traceFileId = 0;  // 0: never used in the trace
        std::string name;
    };

    virtual ~tgTraceUnitsView() = default;
    virtual std::vector<Module> modules() const = 0;
    virtual uint32_t numberOfFunctionsWithTraceFileIds() const = 0;
    virtual uint32_t numberOfCompileUnitsWithTraceFileIds() const = 0;
    virtual bool function(uint32_t traceFileId, Function& out) const = 0;
    virtual bool compileUnit(uint32_t traceFileId, CompileUnit& out) const = 0;
    virtual uint32_t numberOfUserEvents() const = 0;
    virtual bool userEvent(uint32_t traceFileId, std::string& text) const = 0;
    virtual std::vector<NamedUnit> classes() const = 0;
    virtual std::vector<NamedUnit> sourceFiles() const = 0;
};

class tgTraceUnitTables;

// The trace-unit tables as the writer reads them: units in the tables'
// order, lookups by trace-file id through the tables' index.
class tgTraceUnitTablesView : public tgTraceUnitsView {
public:
    explicit tgTraceUnitTablesView(const tgTraceUnitTables& theTables) : _tables(theTables) {}

    std::vector<Module> modules() const override;
    uint32_t numberOfFunctionsWithTraceFileIds() const override;
    uint32_t numberOfCompileUnitsWithTraceFileIds() const override;
    bool function(uint32_t traceFileId, Function& out) const override;
    bool compileUnit(uint32_t traceFileId, CompileUnit& out) const override;
    uint32_t numberOfUserEvents() const override;
    bool userEvent(uint32_t traceFileId, std::string& text) const override;
    std::vector<NamedUnit> classes() const override;
    std::vector<NamedUnit> sourceFiles() const override;

private:
    const tgTraceUnitTables& _tables;
};

// The machine as the writer sees it; tests inject fixed values.
class tgTraceFileMachine {
public:
    struct DateAndTime {
        kxTraceFileFormat::TDate date;
        kxTraceFileFormat::TTime time;
    };

    virtual ~tgTraceFileMachine() = default;
    // The local date and time, in the trace-file forms, from one reading of
    // the clock (a trace started at midnight never gets the next day's date
    // with the day before's time).
    DateAndTime dateAndTime() const { return dateAndTimeOf(localTime()); }
    virtual TTickCount clockFrequency() const;
    virtual uint8_t softwarePlatformByte() const;

    static const tgTraceFileMachine& system();
    // The trace-file forms of one local time.
    static DateAndTime dateAndTimeOf(const std::tm& theLocalTime);

protected:
    // One reading of the local time.
    virtual std::tm localTime() const;
};

// A checkpoint: the clocks, where the next record starts and every thread's
// call stack after a multiple of 1024 counted records.
class tgCheckpoint {
public:
    tgCheckpoint(const TTickCount& theUnadjustedClock, const TTickCount& theAdjustedClock, uint32_t theOffsetOfEvent,
                 tgThreadNumber1Based theThreadNumber, const tgCallStackTable& theCallStacks)
        : _unadjustedClock(theUnadjustedClock),
          _adjustedClock(theAdjustedClock),
          _offsetOfEvent(theOffsetOfEvent),
          _threadNumber(theThreadNumber),
          _callStackTable(theCallStacks) {}

    const TTickCount& unadjustedClock() const { return _unadjustedClock; }
    const TTickCount& adjustedClock() const { return _adjustedClock; }
    uint32_t offsetOfEvent() const { return _offsetOfEvent; }
    tgThreadNumber1Based threadNumber() const { return _threadNumber; }
    const tgCallStackTable& callStackTable() const { return _callStackTable; }

    static constexpr uint32_t checkpointInterval() { return kxTraceFileFormat::kCheckpointSpacing; }

private:
    TTickCount _unadjustedClock;
    TTickCount _adjustedClock;
    uint32_t _offsetOfEvent;
    tgThreadNumber1Based _threadNumber;
    tgCallStackTable _callStackTable;
};

class tgTraceOptions;

class tgTraceFileGenerator {
public:
    using Format = kxTraceFileFormat;

    enum TSectionIndex : uint32_t {
        kTInfoSectionIndex = 0,
        kTraceSectionIndex = 1,
        kTProcsSectionIndex = 2,
        kTUserSectionIndex = 3,
        kTCUnitSectionIndex = 4,
        kTClassSectionIndex = 5,
        kTCheckSectionIndex = 6,
        kTSumSectionIndex = 7,
        kTSrcFileSectionIndex = 8,
        kTNotesSectionIndex = 9,
        kMaxNumberOfSections = 10
    };
    // Kind of the last call, return, user or thread record.
    enum TEventType : uint8_t {
        kNullEventType = 0,
        kFunctionCall = 1,
        kFunctionReturn = 2,
        kUserEvent = 3,
        kThreadSwitch = 4,
        kThreadCreate = 5
    };

    tgTraceFileGenerator(const tgTraceBufferView& theBuffer, const tgTraceUnitsView& theUnits,
                         const tgTraceFileMachine& theMachine = tgTraceFileMachine::system());
    tgTraceFileGenerator(const tgTraceFileGenerator&) = delete;
    tgTraceFileGenerator& operator=(const tgTraceFileGenerator&) = delete;

    // Also closes a file that a failed run left open (a failure of that
    // close is ignored: the file is incomplete anyway).
    void initializeForNewTrace();
    // The next trace goes to this file, open for writing in binary (a host's
    // part file, which the host puts in place once the trace is complete),
    // and not to a file opened by name: the name given to
    // startTraceFileGeneration then names the trace in messages.  The
    // generator owns the file from here on and closes it, also when no trace
    // starts before its end.
    void handOverNextTraceFile(std::FILE* theFile);
    // Opens (creates or truncates) the file, or takes the one handed over;
    // the event section starts at 190.
    void startTraceFileGeneration(bool saveOnlySummaryData, const std::string& theName, const std::string& theComment);
    // The same with the run's options (their saveOnlySummaryData).
    void startTraceFileGeneration(const tgTraceOptions& theOptions, const std::string& theName,
                                  const std::string& theComment);

    void generateFunctionCallEvent(uint32_t theFunctionId, const TTickCount& theTime);
    void generateFunctionReturnEvent(const TTickCount& theTime);
    void generateUserEvent(uint32_t theUserEventId, const TTickCount& theTime);
    // The monitor pair (timed traces only): the monitor was entered at the
    // first time and let the program go on at the second.
    void generateMonitorCallEvent(const TTickCount& theTime);
    void generateMonitorReturnEvent(const TTickCount& theTime);
    // Thread numbers 0-based.
    void generateThreadSwitchEvent(uint32_t theThreadNumber);
    void generateThreadCreateEvent(uint32_t theThreadNumber, tgAddress theStackPointer, uint32_t theStackSize);

    // theTime: when the monitor saw the process end.
    void finishTraceFileGeneration(const TTickCount& theTime);

    // Event records are gathered in a block of the writer's own and written
    // when the block is full, before a checkpoint takes the file's position,
    // when the trace finishes, and here (the monitor calls it at the end of
    // every flush, so that the file holds every record translated so far).
    void writePendingRecords();

    uint32_t numberOfEvents() const { return _TInfoSection._numberOfEvents; }
    // The current position of the file, records still in the block
    // included; 0 while none is open.
    uint32_t traceFileSize() const { return _traceFile.isOpen() ? _traceFile.position() + _pendingRecordsLength : 0; }
    bool traceFileIsInitialized() const { return _traceFileIsInitialized; }
    tgThreadNumber0Based currentThreadNumber() const { return tgThreadNumber0Based(_currentThreadNumber); }
    const std::string& traceFileName() const { return _traceFileName; }

    // Read access for the monitor's dumps and for tests.
    const TTickCount& adjustedTime() const { return _adjustedTime; }
    const TTickCount& unadjustedTime() const { return _unadjustedTime; }
    // The time of the last timed record written (0: none yet).
    const TTickCount& previousTimestamp() const { return _previousTimestamp; }
    const Format::TINFOSection& infoSection() const { return _TInfoSection; }
    const std::vector<tgCheckpoint>& checkpointTable() const { return _checkpointTable; }
    const tgSummaryData& summaryData() const { return _summaryData; }
    const Format::TSectionTableEntry& sectionTableEntry(uint32_t theIndex) const { return _sectionTable.at(theIndex); }

    // The trace-file forms of a date and a time: MMDDYYYY and HH:MM:SS.
    static Format::TDate traceFileDate(uint32_t theYear, uint32_t theMonth, uint32_t theDay);
    static Format::TTime traceFileTime(uint32_t theHours, uint32_t theMinutes, uint32_t theSeconds);

private:
    // The raw delta of a timed record at theTime; see the clocks above.
    uint64_t deltaTime(const TTickCount& theTime, const TTickCount& theOverheadTime, bool adjust);
    // Puts the record that `encode` writes at the pointer it gets into the
    // block (nothing with saveOnlySummaryData or KX_SKIP_TRACE_FILE_WRITE).
    template <class Encode>
    void writeTraceFileEvent(Encode encode) {
        if (_saveOnlySummaryData || tgDebug::skipTraceFileWrite()) return;
        if (_pendingRecordsLength + kxEventCodec::kMaxRecordLength > kPendingRecordsSize) writePendingRecords();
        _pendingRecordsLength += static_cast<uint32_t>(encode(_pendingRecords.get() + _pendingRecordsLength));
    }
    void handleCallReturnOrUserEvent();
    void addCheckpoint();
    // Writes bytes at the current position / at an offset (keeping the
    // position); nothing while KX_SKIP_TRACE_FILE_WRITE is on.
    void writeBytes(const platform::bytes::ByteWriter& theBytes);
    void writeAtOffset(const void* theData, uint32_t theLength, uint32_t theOffset);
    void setOffsetInSectionTable(uint32_t theSectionTableIndex);
    void setLengthInSectionTable(uint32_t theSectionTableIndex);
    // A section built in memory: written at the file's position, with its
    // offset and length entered in the section table.
    void writeSection(uint32_t theSectionTableIndex, const platform::bytes::ByteWriter& theBytes);

    void writeTraceFileHeader();
    void writeTINFOSection();
    void writeTPROCSSection();
    void writeTUSERSection();
    void writeTCUNITSection();
    void writeTCLASSSection();
    void writeTCHECKSection();
    void writeTSUMSection();
    void writeTSRCFILESection();
    void writeNOTESSection();
    void writeSectionTable();

    const tgTraceBufferView& _sharedTraceBuffer;
    const tgTraceUnitsView& _traceUnitTables;
    const tgTraceFileMachine& _machine;

    TTickCount _adjustedTime = 0;
    uint32_t _currentThreadNumber = 0;
    kxArrayOfScalar<uint32_t> _maxCallDepth;
    TEventType _previousEventType = kNullEventType;
    TTickCount _previousTimestamp = 0;
    std::array<Format::TSectionTableEntry, kMaxNumberOfSections> _sectionTable{};
    kxBitFlags _threadsLoggingEvents;
    // Bit n: thread n (below 32) has its bit in _threadsLoggingEvents.
    uint32_t _threadsLoggingEventsSet = 0;
    TTickCount _ticksAtFirstEvent = 0;
    Format::TINFOSection _TInfoSection;
    // The model's stream, also over a file handed over.
    class TraceFileStream : public kxBinaryFileStream {
    public:
        void adopt(std::FILE* theFile);
    };
    struct FileCloser {
        void operator()(std::FILE* theFile) const { std::fclose(theFile); }
    };
    TraceFileStream _traceFile;
    std::unique_ptr<std::FILE, FileCloser> _handedOverFile;
    std::string _traceFileComment;
    bool _traceFileIsInitialized = false;
    std::string _traceFileName;
    bool _saveOnlySummaryData = false;
    bool _timed = false;
    std::vector<tgCheckpoint> _checkpointTable;
    tgSummaryData _summaryData;
    TTickCount _unadjustedTime = 0;

    // Encoded records not yet written to the file.
    static constexpr uint32_t kPendingRecordsSize = 64 * 1024;
    std::unique_ptr<uint8_t[]> _pendingRecords{new uint8_t[kPendingRecordsSize]};
    uint32_t _pendingRecordsLength = 0;
};
