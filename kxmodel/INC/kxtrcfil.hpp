// kxTraceFile: one trace file (or one logical trace file of a physical file
// that holds several) turned into the model's sections and trace units, and
// the registry that shares one object per file name.
//
// Failures while opening: kxFileStreamException (the file cannot be opened
// or read) and IInvalidParameter (message 33003: a format version older than
// 4; message 33006: a damaged file, e.g. a section or record that runs past
// its section or the end of the file).  Nothing else leaves the constructor
// for a bad file, and no count or length from the file sizes an allocation
// beyond the bytes of the file.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kxbinstrm.hpp"
#include "kxbitflg.hpp"
#include "kxevtread.hpp"
#include "kxnotes.hpp"
#include "kxsection.hpp"
#include "kxtrcfmt.hpp"
#include "kxtrcunit.hpp"

class kxTraceEvent;
class kxEventFilter;
class kxSummaryFilter;
class kxSummaryFilterElement;
class kxSummaryTable;

class kxTraceFile;

// An entry of the registry.
struct kxTraceFileElement {
    std::string _name;
    kxTraceFile* _pointer = nullptr;
    uint32_t _useCount = 0;
};

class kxTraceFile {
public:
    using TReadWriteMode = kxFileStream::TReadWriteMode;

    // The summary tables of one thread selection; released by the summary
    // tables' own code, so that the element's type need not be complete here.
    struct SummaryFilterElementDeleter {
        void operator()(kxSummaryFilterElement* theElement) const;
    };
    using SummaryFilterElementPtr = std::unique_ptr<kxSummaryFilterElement, SummaryFilterElementDeleter>;
    using SummaryFilterList = std::map<kxBitFlags, SummaryFilterElementPtr>;

    // ---- registry and file probes -------------------------------------------

    // True exactly when the file's first four bytes are the magic number;
    // false for a missing, unreadable or short file.
    static bool looksLikeATraceFile(const std::string& theName);
    // The logical trace files of a physical file: [n, start 1, ..., start n,
    // end].  Every logical file starts with the magic number and ends past
    // its start; the walk stops at the end of the file (an empty file gives
    // [0, 0]).  A file that cannot be opened raises kxFileStreamException.
    // Whatever else stops the walk is a damaged file, IInvalidParameter
    // (message 33006, naming the logical file), never a shorter trace: a
    // non-empty file that does not start with the magic number; bytes after
    // a logical file that do not begin with it (a damaged later header, or a
    // logical file whose table ends it too early or too late); a logical
    // file cut by the end of the file inside its 30-byte header or its
    // section table; a section that runs past the end of the file, or past
    // the end of its logical file into the next; a section with bytes that
    // begins inside the header or the table (a section count beyond the
    // table).
    static std::vector<uint32_t> analyzeTraceFile(const std::string& theName);

    // The shared object for the name (exact comparison), made read-only with
    // every section read on first request; each call counts one user.
    static kxTraceFile* getTraceFileObject(const std::string& theName);
    // One user fewer; the last one deletes the object.  Unknown names and
    // objects are ignored.
    static void deleteTraceFileObject(const std::string& theName);
    static void deleteTraceFileObject(kxTraceFile* theFile);
    // The registered object for the name, or null; the count stays.
    static kxTraceFile* refreshTraceFileObject(const std::string& theName);

    // ---- construction -------------------------------------------------------

    // A whole file: its first logical trace file.
    kxTraceFile(const std::string& theTraceFileName, TReadWriteMode theReadWriteMode = kxFileStream::kReadOnly,
                bool readTheStream = true);
    // Logical trace file theIndexNumber (1-based) of the table that
    // analyzeTraceFile returned; the start offset is copied from the table.
    kxTraceFile(const std::string& theTraceFileName, uint32_t theIndexNumber,
                const std::vector<uint32_t>& theOffsetTable, TReadWriteMode theReadWriteMode = kxFileStream::kReadOnly,
                bool readTheStream = true);
    ~kxTraceFile();
    kxTraceFile(const kxTraceFile&) = delete;
    kxTraceFile& operator=(const kxTraceFile&) = delete;

    void open(const std::string& theTraceFileName, TReadWriteMode theReadWriteMode, bool readTheStream);
    void close();

    // ---- services -------------------------------------------------------------

    // A new read-only stream on the file; the caller owns it.
    std::unique_ptr<kxBinaryFileStream> getTraceFileStream() const;
    // The object's own stream (open only while the object reads, or when it
    // was made with readTheStream false).
    kxBinaryFileStream& getCurrentTraceFileStream() { return *_traceFileStream; }
    // Re-opens the file read-only, reads up to `size` bytes of the event
    // section into the buffer and closes the stream again.  Returns the
    // number of bytes read (fewer at the end of the file).
    uint32_t getEventSection(uint8_t* theBuffer, uint32_t theSize);

    // The next decoded event from the stream (event decoding).
    kxTraceEvent* nextEvent(kxBinaryFileStream& theStream);
    // Forgets the ticks carried from a flush-marker pair: for a reader that
    // starts decoding at another record (event cursor restarts).
    void resetEventDecoding() {
        _flushTime = 0;
        _summaryClock.restart();
    }
    // The ticks of the summary data's clock that the event nextEvent decoded
    // last brings, in a timed trace (0 in one without timestamps, and for
    // thread switches, thread creations and errors).  That clock is the one
    // the generator kept while it wrote the records, on which the summary
    // section's times stand: kxSummaryClock (kxevtread.hpp) says how it
    // runs.  (deltaTime() of an event is another clock: the hooks' overheads
    // taken off differently and each marker pair's overheads too.)
    uint64_t getSummaryTicks() const { return _summaryTicks; }

    kxSummaryData* getSummaryData();
    kxFGSummaryData* getFGSummaryData();
    // New filters over this trace; the caller owns them.
    kxEventFilter* createBaseEventFilter();
    kxSummaryFilter* createBaseSummaryFilter();
    // The summary table of that type for the filter's thread selection; the
    // trace file keeps it.  A type outside FUNCTION, CLASS, MODULE raises
    // IInvalidParameter (message 33001).
    kxSummaryTable* getSummaryTable(kxTraceUnit::TableType theType, kxSummaryFilter& theFilter);
    void addTableToSummaryFilterList(kxSummaryTable* theTable, kxSummaryFilter& theFilter,
                                     kxTraceUnit::TableType theType);
    void deleteSummaryFilter(kxSummaryFilter& theFilter);

    // The function (FUNCTION, and any other type), class or module with that
    // id; an id that the set lacks raises IInvalidParameter (message 33005).
    const kxTraceUnit& getTraceUnit(kxTraceUnit::TableType theType, kxTraceUnitId::TShortTraceUnitId theId) const;
    // FUNCTION: the id itself; CLASS: the function's class; MODULE: its module;
    // other types: 0.
    kxTraceUnitId getTraceUnitIdContainingFunction(kxTraceUnit::TableType theType, kxTraceUnitId theFunctionId) const;
    const kxModule& getModule(kxTraceUnitId::TShortTraceUnitId theId) const;
    const kxFunction& getFunction(kxTraceUnitId::TShortTraceUnitId theId) const;
    const kxClass& getClass(kxTraceUnitId::TShortTraceUnitId theId) const;
    const kxSourceFile& getSourceFile(kxTraceUnitId::TShortTraceUnitId theId) const;

    // Annotations: 1 when the change was made and written, 0 otherwise.
    int32_t addAnnotation(const std::string& theAnnotation, uint32_t theEventNumber);
    int32_t deleteAnnotation(uint32_t theEventNumber);
    std::string getAnnotation(uint32_t theEventNumber) const;

    // Writes the function set to standard output.
    void dumpFunctionTable(const std::string& theTitle) const;

    // ---- accessors ------------------------------------------------------------

    const std::string& getTraceFileName() const { return _traceFileName; }
    const kxModuleSet& getModuleTable() const { return _moduleTable; }
    kxModuleSet& getModuleTable() { return _moduleTable; }
    const kxFunctionSet& getFunctionTable() const { return _functionTable; }
    kxFunctionSet& getFunctionTable() { return _functionTable; }
    const kxClassSet& getClassTable() const { return _classTable; }
    kxClassSet& getClassTable() { return _classTable; }
    const kxSourceFileSet& getSourceFileTable() const { return _sourceFileTable; }
    kxSourceFileSet& getSourceFileTable() { return _sourceFileTable; }
    const kxSummarySection& getSummarySection() const { return _TSummarySection; }
    const kxUserSection& getUserSection() const { return _TUserSection; }
    kxUserSection& getUserSection() { return _TUserSection; }
    const kxNotesSection& getNotesSection() const { return _TNotesSection; }
    kxNotesSection& getNotesSection() { return _TNotesSection; }
    const kxCheckpointSection& getCheckpointSection() const { return _TCheckpointSection; }
    const kxCompileUnitSection& getCompileUnitSection() const { return _TCUnitSection; }
    kxCompileUnitSection& getCompileUnitSection() { return _TCUnitSection; }
    const kxInfoSection& getInfoSection() const { return _TInfoSection; }
    kxInfoSection& getInfoSection() { return _TInfoSection; }
    const kxFGInfoSection& getFGInfoSection() const { return _FGInfoSection; }
    const kxFGTraceSection& getFGTraceSection() const { return _FGTraceSection; }
    const kxThreadIdSection& getThreadIdSection() const { return _TThreadIdSection; }
    const SummaryFilterList& getSummaryFilterList() const { return _summaryFilterList; }
    SummaryFilterList& getSummaryFilterList() { return _summaryFilterList; }
    const kxHeader& getHeader() const { return _header; }
    const kxSectionTable& getSectionTable() const { return _sectionTable; }
    int32_t getNumberOfUserDefinedClasses() const { return _numberOfUserDefinedClasses; }
    uint32_t getNumberOfEvents() const { return _TInfoSection.getNumberOfEvents(); }
    // TRACE offset from the logical start, its length and its table index.
    uint32_t getEventSectionOffset() const { return _eventSectionOffset; }
    uint32_t getEventSectionLength() const { return _eventSectionLength; }
    uint32_t getEventSectionIndex() const { return _eventSectionIndex; }
    // Offset in TRACE of the record that nextEvent decoded last, and of the
    // record after it (bytes decoded through this object).
    uint32_t getEventOffset() const { return _eventOffset; }
    uint32_t getNextEventOffset() const { return _nextEventOffset; }
    uint32_t getTraceFileIndex() const { return _traceFileIndex; }
    // Offset of the first byte of this logical trace file in the physical file.
    uint32_t getLogicalStart() const { return _logicalStart; }

    // The class name that the generator gives functions without a class
    // (message 25480); classes with another name are user-defined.
    static std::string defaultClassName();

private:
    // The event-section reader raises the decoding's exceptions where the
    // decoding raises them (indexedFunction, userEventText).
    friend class kxEventSectionReader;

    void _open(const std::string& theTraceFileName, TReadWriteMode theReadWriteMode, bool readTheStream);
    void _close();
    void read(bool readTheStream);
    // The steps of read: TINFO read and TRACE located first, then a
    // section of another name.
    void readInfoAndLocateEvents();
    void readNamedSection(uint32_t theIndex, const std::string& theName);
    std::vector<uint8_t> readSection(uint32_t theIndex);
    void seekToSection(uint32_t theIndex);
    void locateEventSection(uint32_t theIndex);
    void readInfoData(uint32_t theIndex);
    void readModuleAndFunctionData(uint32_t theIndex);
    void readCompileUnitData(uint32_t theIndex);
    void readCheckpointData(uint32_t theIndex);
    void readClassData(uint32_t theIndex);
    void readUserData(uint32_t theIndex);
    void readSummaryData(uint32_t theIndex);
    void readNotesData(uint32_t theIndex);
    void readSourceData(uint32_t theIndex);
    void readFGInfoData(uint32_t theIndex);
    void readFGTraceData(uint32_t theIndex);
    void readThreadIdData(uint32_t theIndex);
    // Frees the summary tables of every thread selection (summary tables).
    void releaseSummaryFilters();
    // getFunction through an index by id (event decoding); the index is
    // renewed by indexFunctions when the set has grown.
    const kxFunction& indexedFunction(kxTraceUnitId::TShortTraceUnitId theId) {
        if (_functionIndexCount == _functionTable.size() && theId < _functionIndex.size() &&
            _functionIndex[theId] != nullptr) {
            return *_functionIndex[theId];
        }
        return indexFunctions(theId);
    }
    const kxFunction& indexFunctions(kxTraceUnitId::TShortTraceUnitId theId);
    // The event of a decoded record other than a flush marker, and a user
    // event's text (event decoding).
    kxTraceEvent* eventOf(const kxEventRecord& theRecord, bool timed);
    const std::string& userEventText(uint16_t theId) const;

    std::string _traceFileName;
    std::unique_ptr<kxBinaryFileStream> _traceFileStream;
    uint64_t _fileSize = 0;
    int32_t _numberOfUserDefinedClasses = 0;
    kxHeader _header;
    kxSectionTable _sectionTable;
    kxInfoSection _TInfoSection;
    kxNotesSection _TNotesSection;
    kxSummarySection _TSummarySection;
    kxUserSection _TUserSection;
    kxCompileUnitSection _TCUnitSection;
    kxCheckpointSection _TCheckpointSection;
    kxFGInfoSection _FGInfoSection;
    kxFGTraceSection _FGTraceSection;
    kxThreadIdSection _TThreadIdSection;
    kxModuleSet _moduleTable;
    kxFunctionSet _functionTable;
    kxClassSet _classTable;
    kxSourceFileSet _sourceFileTable;
    std::unique_ptr<kxSummaryData> _summaryData;
    std::unique_ptr<kxFGSummaryData> _FGSummaryData;
    SummaryFilterList _summaryFilterList;
    // Ticks carried from a flush-marker pair to the next record (event
    // decoding); 64 bits like the deltas.
    int64_t _flushTime = 0;
    // The summary data's clock, and what the last event brought.
    kxSummaryClock _summaryClock;
    uint64_t _summaryTicks = 0;
    uint32_t _traceFileIndex = 0;
    uint32_t _logicalStart = 0;
    uint32_t _eventSectionIndex = 0;
    uint32_t _eventSectionOffset = 0;
    uint32_t _eventSectionLength = 0;
    uint32_t _eventOffset = 0;
    uint32_t _nextEventOffset = 0;
    // The functions of _functionTable by id, and the set's size when the
    // index was made.
    std::vector<const kxFunction*> _functionIndex;
    size_t _functionIndexCount = 0;
};
