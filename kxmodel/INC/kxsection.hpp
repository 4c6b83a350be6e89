// Section objects of the trace-file model: each turns one section of a
// logical trace file into the model's records (layouts in kxtrcfmt.hpp).
//
// Reading untrusted files: every section is read through a bounds-checked
// reader over the section's bytes.  The readers take their counts from the
// information section and their lengths from the section table; a count or
// length that does not fit the bytes of the section raises IInvalidParameter
// with message 33006 (damaged trace file) instead of reading past the end,
// so that no count from the file sizes an allocation beyond the file.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "kxbinstrm.hpp"
#include "kxplatfm.hpp"
#include "kxtickfmt.hpp"
#include "kxtrcfmt.hpp"
#include "kxtrcunit.hpp"

class kxNotesSection;

// Reads the `length` bytes of a section from the stream's current position.
// The stream must hold them all: a section that ends past the end of the file
// raises IInvalidParameter (message 33006) before anything is allocated.
std::vector<uint8_t> kxReadSectionBytes(kxBinaryFileStream& theStream, uint32_t length, const std::string& theSection);
// A damaged trace file: where the damage lies (a section, the header, a
// logical trace file) and what it is.  Error id 33006; its text (message
// 33006) names the file once the trace file that met the damage has given
// its name (message 33007).
class kxDamagedTraceFile : public IInvalidParameter {
public:
    kxDamagedTraceFile(const std::string& theSection, const std::string& theDetail);
    // Names the file in the text: theFile as kxTraceFileText gives it.  The
    // first naming stands.
    void nameFile(const std::string& theFile);
    const char* name() const override { return "kxDamagedTraceFile"; }

private:
    std::string _section;
    std::string _detail;
    bool _named = false;
};

// Raises kxDamagedTraceFile for a damaged section.
[[noreturn]] void kxThrowDamagedSection(const std::string& theSection, const std::string& theDetail);
// A trace file as messages name it: the quoted file name, and for a
// logical trace file of a file of several (index 1 and on) its number:
// "\"run.trc\" (logical trace file 2)".
std::string kxTraceFileText(const std::string& theFileName, uint32_t theIndex);
// IInvalidParameter with error id 33005 and the text of message 33008: the
// trace file (as kxTraceFileText names it) lacks the trace unit of the kind
// ("function", "user event") with the id.
[[noreturn]] void kxThrowIdNotInTraceFile(const std::string& theFile, const char* theKind, uint32_t theId);

class kxHeader {
public:
    enum TTimeType { kTaskTime = 16, kRealTime = 32 };

    // Reads the 30-byte header; a version older than 4 (signed version number)
    // raises IInvalidParameter with message 33003.  A header cut by the end
    // of the file raises IInvalidParameter (message 33006).
    void read(kxBinaryFileStream& theStream);
    // The same over bytes held in memory.
    void read(kxTraceFileFormat::ByteReader& theReader);

    int32_t numberOfSections() const { return _header._numberOfSections; }
    bool didBufferWrap() const { return (_header._flags & kxTraceFileFormat::kBufferWrapped) != 0; }
    bool didTimerWrap() const { return (_header._flags & kxTraceFileFormat::kTimerWrapped) != 0; }
    TTimeType getTimeType() const {
        return (_header._flags & kxTraceFileFormat::kFATaskTime) != 0 ? kTaskTime : kRealTime;
    }
    const kxTraceFileFormat::THeader& getHeader() const { return _header; }

private:
    kxTraceFileFormat::THeader _header;
};

class kxSectionTable {
public:
    // Reads n entries of 16 bytes; the stream must hold them all.
    void read(uint32_t n, kxBinaryFileStream& theStream);
    void read(uint32_t n, kxTraceFileFormat::ByteReader& theReader);

    uint32_t numberOfEntries() const { return static_cast<uint32_t>(_sectionTable.size()); }
    // The entry's 8 name bytes cut at the first NUL.
    std::string sectionName(uint32_t i) const { return entry(i).name(); }
    uint32_t sectionOffset(uint32_t i) const { return entry(i)._offset; }
    uint32_t sectionSize(uint32_t i) const { return entry(i)._length; }
    const kxTraceFileFormat::TSectionTableEntry& entry(uint32_t i) const;
    std::span<const kxTraceFileFormat::TSectionTableEntry> entries() const { return _sectionTable; }

private:
    std::vector<kxTraceFileFormat::TSectionTableEntry> _sectionTable;
};

class kxInfoSection {
public:
    // A calendar date: month 1 is January.
    struct Date {
        int32_t year = 0;
        int32_t month = 0;
        int32_t day = 0;
        friend bool operator==(const Date&, const Date&) = default;
    };

    kxInfoSection() = default;

    // Reads a TINFO section of that length from the stream's position.
    void read(uint32_t size, kxBinaryFileStream& theStream);
    void read(std::span<const uint8_t> theSection);

    // The run's date: "MM/DD/YY" (years above 90 in the 1900s) or MMDDYYYY.
    Date getExecutionDate() const;
    kxTraceFileFormat::TTime getExecutionTime() const { return _TInfoSection._time; }
    // The comment up to its NUL (at most 64 characters).
    std::string getDescription() const;

    bool getTimestamps() const { return _timestamps; }
    int32_t getFunctionCallOverhead() const { return _TInfoSection._overhead._functionCall; }
    int32_t getFunctionReturnOverhead() const { return _TInfoSection._overhead._functionReturn; }
    int32_t getLibraryCallOverhead() const { return _TInfoSection._overhead._libraryCall; }
    int32_t getLibraryReturnOverhead() const { return _TInfoSection._overhead._libraryReturn; }
    int32_t getUserEventOverhead() const { return _TInfoSection._overhead._userEvent; }
    int32_t getLoggingOverhead() const { return _TInfoSection._loggingOverhead; }
    int32_t getMonitorCallOverhead() const { return _TInfoSection._monitorCallOverhead; }
    // The argument plays no part.
    int32_t getMaxThreadNumber(int32_t = 0) const { return _TInfoSection._maxThreadNumber; }
    int32_t getNumberOfClassesWithEvents() const { return _TInfoSection._numberOfClasses; }
    int32_t getNumberOfFunctionsWithEvents() const { return _TInfoSection._numberOfFunctions; }
    int32_t getNumberOfModules() const { return _TInfoSection._numberOfModules; }
    int32_t getNumberOfModulesWithEvents() const { return _TInfoSection._numberOfModulesWithEvents; }
    int32_t getNumberOfCompileUnitsWithEvents() const { return _TInfoSection._numberOfCompileUnits; }
    int32_t getNumberOfThreadsWithEvents() const { return _TInfoSection._numberOfThreads; }
    int32_t getNumberOfUserEventStrings() const { return _TInfoSection._numberOfUserEventStrings; }
    uint32_t getNumberOfEvents() const { return _TInfoSection._numberOfEvents; }
    uint32_t getNumberOfUserEvents() const { return _TInfoSection._numberOfUserEventsInTrace; }
    uint32_t getNumberOfAnalyzerCalls() const { return _TInfoSection._numberOfMonitorCallsInTrace; }
    uint32_t getNumberOfReturnsAfterReturns() const { return _TInfoSection._numberOfReturnsAfterReturns; }
    uint32_t getNumberOfUserEventsAfterReturns() const { return _TInfoSection._numberOfUserEventsAfterReturns; }
    int64_t getNumberOfTicksAtLastEvent() const { return _TInfoSection._ticksAtLastEvent; }
    int64_t getNumberOfTicksAtProgramEnd() const { return _TInfoSection._ticksAtProgramEnd; }
    // Logging plus monitor overhead, added in 64 bits.
    int64_t getTraceOverhead() const {
        return int64_t{_TInfoSection._loggingOverhead} + int64_t{_TInfoSection._monitorCallOverhead};
    }
    // Program end less first event less the overheads (64-bit arithmetic that
    // wraps rather than overflows on nonsense values).
    int64_t getTraceTime() const;
    // Ticks per second; 1193167 when the file says 0.
    int64_t getClockFrequency() const { return _TInfoSection._clockFrequency; }
    // The largest of the per-thread maximum call depths.
    int32_t getMaxCallDepth() const;
    // Entry i (0 = thread 1) of the per-thread depths; an index outside the
    // array raises IInvalidParameter.
    int32_t getMaxCallDepthForThread(uint32_t i) const;
    const std::vector<int32_t>& getMaxCallDepthArray() const { return _maxCallDepthArray; }

    const kxSoftwarePlatform& getSoftwarePlatform() const { return _softwarePlatform; }
    const kxHardwarePlatform& getHardwarePlatform() const { return _hardwarePlatform; }
    bool hasVSKData() const { return _hasVSKData; }
    const uint8_t* getVSKDataPtr() const { return _VSKData.data(); }
    const kxTraceFileFormat::TINFOSection& getTInfoSection() const { return _TInfoSection; }
    // Write access for the append tool, which merges into this record.
    kxTraceFileFormat::TINFOSection& getTInfoSection() { return _TInfoSection; }

private:
    kxTraceFileFormat::TINFOSection _TInfoSection;
    bool _timestamps = false;
    kxSoftwarePlatform _softwarePlatform;
    kxHardwarePlatform _hardwarePlatform;
    std::vector<int32_t> _maxCallDepthArray;
    bool _hasVSKData = false;
    std::array<uint8_t, 256> _VSKData{};
};

struct kxUserEventElement {
    std::string _userEvent;
    int32_t _id = 0;
    int32_t key() const { return _id; }
};

class kxUserSection {
public:
    using UserEventTable = std::map<int32_t, kxUserEventElement>;

    // count strings, ids 1 to count in file order, from a section of `length`
    // bytes at the stream's position.
    void read(kxBinaryFileStream& theStream, int32_t count, uint32_t length);
    void read(std::span<const uint8_t> theSection, int32_t count);

    int32_t getNumberOfUserEvents() const { return _numberOfUserEvents; }
    const UserEventTable& getUserEventTable() const { return _userEventTable; }
    UserEventTable& getUserEventTable() { return _userEventTable; }

private:
    int32_t _numberOfUserEvents = 0;
    UserEventTable _userEventTable;
};

struct kxTracedFunctionElement {
    kxTraceFileFormat::TShortFunctionId _functionId = 0;
    kxTraceFileFormat::TShortFunctionId key() const { return _functionId; }
};

// One compile unit of a module: its record, its name and the functions of
// it that the trace uses (by id).
struct kxCompileUnitDataElement {
    using TracedFunctionTable = std::map<kxTraceFileFormat::TShortFunctionId, kxTracedFunctionElement>;
    kxTraceFileFormat::TCompileUnitData _data;
    std::string _name;
    TracedFunctionTable _tracedFunctionTable;
    kxTraceFileFormat::TShortCompileUnitId key() const { return _data._compileUnitId; }
    const kxTraceFileFormat::TCompileUnitData& getData() const { return _data; }
    const std::string& getName() const { return _name; }
    const TracedFunctionTable& getTracedFunctionTable() const { return _tracedFunctionTable; }
};

// The compile units of one module, by compile-unit id.
struct kxCompileUnitElement {
    using CompileUnitDataTable = std::map<kxTraceFileFormat::TShortCompileUnitId, kxCompileUnitDataElement>;
    kxTraceFileFormat::TCompileUnitHeader _header;
    CompileUnitDataTable _compileUnitDataTable;
    kxTraceFileFormat::TShortModuleId key() const { return _header._moduleId; }
    const kxTraceFileFormat::TCompileUnitHeader& getHeader() const { return _header; }
    const CompileUnitDataTable& getCompileUnitDataTable() const { return _compileUnitDataTable; }
};

class kxCompileUnitSection {
public:
    using CompileUnitTable = std::map<kxTraceFileFormat::TShortModuleId, kxCompileUnitElement>;

    void read(kxBinaryFileStream& theStream, int32_t numberOfModules, uint32_t length);
    void read(std::span<const uint8_t> theSection, int32_t numberOfModules);

    int32_t getNumberOfModules() const { return _numberOfModules; }
    const CompileUnitTable& getCompileUnitTable() const { return _compileUnitTable; }
    // Write access for the append tool, which merges into this section.
    CompileUnitTable& getCompileUnitTable() { return _compileUnitTable; }
    void setNumberOfModules(int32_t n) { _numberOfModules = n; }

private:
    int32_t _numberOfModules = 0;
    CompileUnitTable _compileUnitTable;
};

struct kxCallStackElement {
    kxTraceFileFormat::TShortFunctionId _functionId = 0;
    kxTraceFileFormat::TShortFunctionId getFunctionId() const { return _functionId; }
};

struct kxStackDepthElement {
    using CallStackTable = std::vector<kxCallStackElement>;
    kxTraceFileFormat::TShortStackDepth _stackDepth = 0;
    CallStackTable _callStackTable;  // bottom of the stack first
    kxTraceFileFormat::TShortStackDepth getStackDepth() const { return _stackDepth; }
    const CallStackTable& getCallStackTable() const { return _callStackTable; }
};

struct kxCheckpointElement {
    using StackDepthTable = std::vector<kxStackDepthElement>;
    kxTraceFileFormat::TCheckpointData _data;
    StackDepthTable _stackDepthTable;  // thread 1 first
    const kxTraceFileFormat::TCheckpointData& getData() const { return _data; }
    const StackDepthTable& getStackDepthTable() const { return _stackDepthTable; }
};

class kxCheckpointSection {
public:
    using CheckpointTable = std::vector<kxCheckpointElement>;

    // Nothing when length is 0.
    void read(kxBinaryFileStream& theStream, uint32_t length);
    void read(std::span<const uint8_t> theSection);

    uint32_t getNumberOfCheckpoints() const { return _numberOfCheckpoints; }
    const CheckpointTable& getCheckpointTable() const { return _checkpointTable; }

private:
    uint32_t _numberOfCheckpoints = 0;
    CheckpointTable _checkpointTable;
};

struct kxCalledFunctionSummaryElement {
    kxTraceFileFormat::TCalledFunctionSummaryData _data;
    const kxTraceFileFormat::TCalledFunctionSummaryData& getData() const { return _data; }
};

struct kxUserEventSummaryElement {
    kxTraceFileFormat::TUserEventSummaryData _data;
    const kxTraceFileFormat::TUserEventSummaryData& getData() const { return _data; }
};

struct kxThreadSummaryElement {
    using CalledFunctionSummaryTable = std::map<kxTraceFileFormat::TFunctionId, kxCalledFunctionSummaryElement>;
    using UserEventSummaryTable = std::map<kxTraceFileFormat::TUserEventId, kxUserEventSummaryElement>;
    kxTraceFileFormat::TThreadSummaryData _data;
    CalledFunctionSummaryTable _calledFunctionSummaryTable;
    UserEventSummaryTable _userEventSummaryTable;
    const kxTraceFileFormat::TThreadSummaryData& getData() const { return _data; }
    // The function's exclusive ticks on this thread, by the summary data's
    // clock (signed, as written; the writer's is never below 0).
    int64_t getExecutionTime() const { return _data._executionTime; }
    const CalledFunctionSummaryTable& getCalledFunctionSummaryTable() const { return _calledFunctionSummaryTable; }
    const UserEventSummaryTable& getUserEventSummaryTable() const { return _userEventSummaryTable; }
};

struct kxFunctionSummaryElement {
    using ThreadSummaryTable = std::map<uint32_t, kxThreadSummaryElement>;  // by 0-based thread number
    kxTraceFileFormat::TFunctionSummaryHeader _header;
    ThreadSummaryTable _threadSummaryTable;
    const kxTraceFileFormat::TFunctionSummaryHeader& getHeader() const { return _header; }
    const ThreadSummaryTable& getThreadSummaryTable() const { return _threadSummaryTable; }
};

struct kxModuleSummaryElement {
    using FunctionSummaryTable = std::map<kxTraceFileFormat::TFunctionId, kxFunctionSummaryElement>;
    kxTraceFileFormat::TModuleSummaryHeader _header;
    FunctionSummaryTable _functionSummaryTable;
    const kxTraceFileFormat::TModuleSummaryHeader& getHeader() const { return _header; }
    const FunctionSummaryTable& getFunctionSummaryTable() const { return _functionSummaryTable; }
};

class kxSummarySection {
public:
    using ModuleSummaryTable = std::map<kxTraceFileFormat::TModuleId, kxModuleSummaryElement>;
    using FunctionSummaryTable = kxModuleSummaryElement::FunctionSummaryTable;

    void read(kxBinaryFileStream& theStream, int32_t numberOfModules, uint32_t length);
    void read(std::span<const uint8_t> theSection, int32_t numberOfModules);

    const ModuleSummaryTable& getModuleSummaryTable() const { return _moduleSummaryTable; }
    uint32_t getNumberOfFileAccessFunctions() const { return _numberOfFileAccessFunctions; }
    const FunctionSummaryTable& getFileAccessFunctionSummaryTable() const { return _fileAccessFunctionSummaryTable; }

private:
    ModuleSummaryTable _moduleSummaryTable;
    uint32_t _numberOfFileAccessFunctions = 0;
    FunctionSummaryTable _fileAccessFunctionSummaryTable;
};

class kxFGInfoSection {
public:
    // Reads 24 bytes; a section shorter than that is damaged.
    void read(kxBinaryFileStream& theStream, uint32_t length);
    void read(std::span<const uint8_t> theSection);
    const kxTraceFileFormat::TFGInfoSection& getFGInfoSection() const { return _TFGInfoSection; }

private:
    kxTraceFileFormat::TFGInfoSection _TFGInfoSection;
};

class kxFGSummaryData {
public:
    explicit kxFGSummaryData(const kxFGInfoSection& theInfo) : _FGInfoSection(theInfo) {}
    int32_t getTimerInterval() const { return _FGInfoSection.getFGInfoSection()._timerInterval; }
    // The 8 bytes of each time as a little-endian number.
    int64_t getStartTime() const {
        return platform::bytes::loadI64(_FGInfoSection.getFGInfoSection()._startTime.data());
    }
    int64_t getEndTime() const { return platform::bytes::loadI64(_FGInfoSection.getFGInfoSection()._endTime.data()); }
    int32_t getTimeType() const { return _FGInfoSection.getFGInfoSection()._timeType; }

private:
    const kxFGInfoSection& _FGInfoSection;
};

class kxFGTraceElement {
public:
    kxFGTraceElement() = default;
    kxFGTraceElement(uint32_t theEntryNumber, const kxTraceFileFormat::TFGTraceEntry& theEntry)
        : _entryNumber(theEntryNumber), _FGTraceEntry(theEntry) {}
    uint32_t getEntryNumber() const { return _entryNumber; }
    kxTraceFileFormat::TShortModuleId getModuleId() const { return _FGTraceEntry._moduleId; }
    kxTraceFileFormat::TShortCompileUnitId getCompileUnitId() const { return _FGTraceEntry._compileUnitId; }
    kxTraceFileFormat::TShortSourceFileId getSourceFileId() const { return _FGTraceEntry._sourceFileId; }
    uint32_t getLineNumber() const { return _FGTraceEntry._lineNumber; }  // the 3 bytes, zero-extended
    uint32_t getOffset() const { return _FGTraceEntry._offset; }
    kxTraceFileFormat::TShortFunctionId getFunctionId() const { return _FGTraceEntry._functionId; }
    uint16_t getThreadNumber() const { return _FGTraceEntry._threadNumber; }
    uint32_t getHitCount() const { return _FGTraceEntry._hitCount; }
    void setHitCount(uint32_t theHitCount) { _FGTraceEntry._hitCount = theHitCount; }
    uint32_t key() const { return _entryNumber; }

private:
    uint32_t _entryNumber = 0;
    kxTraceFileFormat::TFGTraceEntry _FGTraceEntry;
};

class kxFGTraceSection {
public:
    using FGTraceTable = std::map<uint32_t, kxFGTraceElement>;
    // length / 21 entries numbered from 1.
    void read(kxBinaryFileStream& theStream, uint32_t length);
    void read(std::span<const uint8_t> theSection);
    uint32_t getNumberOfEntries() const { return _numberOfEntries; }
    const FGTraceTable& getFGTraceTable() const { return _FGTraceTable; }
    FGTraceTable& getFGTraceTable() { return _FGTraceTable; }

private:
    uint32_t _numberOfEntries = 0;
    FGTraceTable _FGTraceTable;
};

class kxThreadIdSection {
public:
    // Keeps the section's bytes as they are.
    void read(kxBinaryFileStream& theStream, uint32_t length);
    void read(std::span<const uint8_t> theSection) { _threadId.assign(theSection.begin(), theSection.end()); }
    int32_t getSize() const { return static_cast<int32_t>(_threadId.size()); }
    // Byte i of the section; an index outside raises IInvalidParameter.
    uint8_t getThreadId(uint32_t i) const;

private:
    std::vector<uint8_t> _threadId;
};

// Read-only view of a trace's header, information section, notes and
// modules, made by kxTraceFile::getSummaryData.
class kxSummaryData {
public:
    enum TTimeType { kTaskTime = 16, kRealTime = 32 };

    kxSummaryData(const kxHeader& theHeader, const kxInfoSection& theInfo, const kxNotesSection& theNotes,
                  const kxModuleSet& theModules)
        : _header(theHeader), _info(theInfo), _notes(theNotes), _modules(theModules) {}

    int32_t getMaxThreadNumber(int32_t i = 0) const { return _info.getMaxThreadNumber(i); }
    uint32_t getNumberOfEvents() const { return _info.getNumberOfEvents(); }
    int64_t getTraceTime() const { return _info.getTraceTime(); }
    kxTickCountFormat getTickCountFormat() const;

    bool didBufferWrap() const { return _header.didBufferWrap(); }
    bool didTimerWrap() const { return _header.didTimerWrap(); }
    TTimeType getTimeType() const { return static_cast<TTimeType>(_header.getTimeType()); }
    bool timeStampsInTrace() const { return _info.getTimestamps(); }
    std::string getDescription() const { return _info.getDescription(); }
    kxInfoSection::Date getExecutionDate() const { return _info.getExecutionDate(); }
    kxTraceFileFormat::TTime getExecutionTime() const { return _info.getExecutionTime(); }
    const kxSoftwarePlatform& getSoftwarePlatform() const { return _info.getSoftwarePlatform(); }
    const kxHardwarePlatform& getHardwarePlatform() const { return _info.getHardwarePlatform(); }
    int32_t getMaxCallDepth() const { return _info.getMaxCallDepth(); }
    int32_t getMaxCallDepthForThread(uint32_t i) const { return _info.getMaxCallDepthForThread(i); }
    int64_t getTraceOverhead() const { return _info.getTraceOverhead(); }
    int32_t getNumberOfModules() const { return _info.getNumberOfModules(); }
    int32_t getNumberOfFunctions() const { return _info.getNumberOfFunctionsWithEvents(); }
    int32_t getNumberOfClasses() const { return _info.getNumberOfClassesWithEvents(); }
    int32_t getNumberOfThreads() const { return _info.getNumberOfThreadsWithEvents(); }
    int32_t getNumberOfUserEvents() const { return _info.getNumberOfUserEventStrings(); }
    uint32_t getNumberOfAnalyzerCalls() const { return _info.getNumberOfAnalyzerCalls(); }
    int32_t getNumberOfAnnotations() const;
    int32_t getMaxNoteLength() const;
    // The name of the first module of the trace (the program the generator
    // loaded first gets the lowest id), or an empty text without modules.
    std::string getExecutableName() const;
    // Writes the values above, one per line, to standard output.
    void dump() const;

private:
    const kxHeader& _header;
    const kxInfoSection& _info;
    const kxNotesSection& _notes;
    const kxModuleSet& _modules;
};
