// kxTraceFile: opening and reading a trace file, the registry, lookups.
#include "kxtrcfil.hpp"

#include <iostream>
#include <limits>
#include <set>

#include "kxintmath.hpp"
#include "kxmessage.hpp"

using F = kxTraceFileFormat;
using platform::bytes::ByteReader;

namespace {

using Registry = std::map<std::string, kxTraceFileElement>;

// The registry: made on first use and never freed, so that objects still
// registered at the end of the process stay reachable.
Registry& registry() {
    // The pointer is set once, on the first call, so every caller shares the same map for the life
    // of the process.
    static Registry* table = new Registry;
    return *table;
}

// An offset from the file as a stream position; past 4 GiB the file is damaged.
kxFileStream::Position toPosition(uint64_t offset, const std::string& theSection) {
    // Only offsets that fit in a Position pass, so the cast below cannot wrap; the section name
    // only labels the error.
    if (offset > std::numeric_limits<kxFileStream::Position>::max()) {
        kxThrowDamagedSection(theSection, "an offset lies beyond 4 GiB");
    }
    return static_cast<kxFileStream::Position>(offset);
}

// Works for any map-like table with key_type and mapped_type. The returned reference points into
// the table, so it stays valid only while that element does.
template <typename Set>
const typename Set::mapped_type& lookUp(const kxTraceFile& file, const Set& set, uint32_t id, const char* kind) {
    // The caller's 32-bit id is converted to the table's own key type before the search.
    const auto found = set.find(static_cast<typename Set::key_type>(id));
    if (found == set.end()) {
        // A missing id is reported with the file's name and its logical index. The lookup never
        // inserts an element.
        kxThrowIdNotInTraceFile(kxTraceFileText(file.getTraceFileName(), file.getTraceFileIndex()), kind, id);
    }
    return found->second;
}

}  // namespace

// The text of a message, not a fixed string. readClassData compares each class name with it, so
// classes carrying this name are not counted as user-defined.
std::string kxTraceFile::defaultClassName() { return kxMessage(kMessageDefaultClassName).messageText(); }

// ---- registry and probes ------------------------------------------------------------

bool kxTraceFile::looksLikeATraceFile(const std::string& theName) {
    // Any IException from opening or reading gives false rather than propagating, so a missing or
    // unreadable file is simply "not a trace file".
    try {
        kxBinaryFileStream stream(theName, kxFileStream::kReadOnly);
        // Zero-filled so that a short read leaves no stale bytes. The count check below rejects
        // such a read anyway, for example a 3-byte file.
        uint8_t raw[4] = {};
        stream.read(raw, 4);
        return stream.lastReadCount() == 4 && platform::bytes::loadU32(raw) == F::kMagicNumber;
    } catch (const IException&) {
        return false;
    }
}

namespace {

// For example, 2 gives "logical trace file 2". These are the labels that the damage messages use.
std::string logicalFileText(size_t theNumber) {
    return "logical trace file " + kxIntegerMath::asDecimalString(static_cast<uint64_t>(theNumber));
}

// True when the file holds the byte at `position`.
bool holdsByte(kxBinaryFileStream& theStream, uint64_t position, const std::string& theWhat) {
    // A position beyond a Position's range raises the damaged-section error here, labelled with
    // theWhat, instead of returning false.
    theStream.seek(toPosition(position, theWhat));
    uint8_t last = 0;
    theStream.read(&last, 1);
    return theStream.lastReadCount() == 1;
}

// Raises the damaged-file error when the table of logical file `number`,
// which starts at `start`, says more than the file holds.
void checkSectionsInTheFile(kxBinaryFileStream& theStream, uint64_t start, const kxSectionTable& theTable,
                            size_t number) {
    // tableDamage receives a predicate that answers whether `length` bytes from the logical start
    // are present. A zero length always holds. Otherwise the last byte is probed: with start 100
    // and length 50, that is the byte at 149. An empty result means no damage.
    const std::string damage = F::tableDamage(theTable.entries(), [&](uint64_t length) {
        return length == 0 || holdsByte(theStream, start + length - 1, logicalFileText(number));
    });
    if (!damage.empty()) {
        kxThrowDamagedSection(logicalFileText(number), damage);
    }
}

// Reads the header of logical file `number` at `start` into `raw`: false at
// the end of the file.  Bytes there that are no whole header with the magic
// number are a damaged file, the first logical file's as well as a later one's.
bool readLogicalHeader(kxBinaryFileStream& theStream, uint64_t start, size_t number, uint8_t* raw) {
    // Reads a whole header at once. The count actually read decides between a clean end, damage
    // and success.
    theStream.seek(toPosition(start, "header"));
    theStream.read(raw, F::THeader::kSize);
    const uint32_t got = theStream.lastReadCount();
    // Nothing at all after the previous logical file is the normal end of the walk. An empty file
    // also ends here, with no logical files.
    if (got == 0) {
        return false;
    }
    // Fewer than 4 bytes, or 4 bytes that are not the magic number. The first file gets the plain
    // "header" message; later ones name the logical file before them and the offset.
    if (got < 4 || platform::bytes::loadU32(raw) != F::kMagicNumber) {
        if (number == 1) {
            kxThrowDamagedSection("header", "the file does not start with the magic number of a trace file");
        }
        kxThrowDamagedSection(logicalFileText(number),
                              "the bytes from offset " + kxIntegerMath::asDecimalString(start) + " on, after " +
                                  logicalFileText(number - 1) + ", do not begin with the magic number of a trace file");
    }
    // The magic number is present but the rest of the header is cut off, so this is damage, not an
    // end.
    if (got < F::THeader::kSize) {
        // Cut inside its header: not an end to take for a sound one.
        kxThrowDamagedSection("header", "the header of " + logicalFileText(number) + " runs past the end of the file");
    }
    return true;
}

// The starts of the logical trace files of the stream's file, and where the
// walk over them stopped.
void walkLogicalFiles(kxBinaryFileStream& stream, std::vector<uint32_t>& starts, uint64_t& start) {
    // `start` is both input and output. On return it holds where the walk stopped, which
    // analyzeTraceFile reports as the end.
    uint8_t raw[F::THeader::kSize];
    // The number passed counts from 1, so the first header is checked against the "does not start
    // with" message.
    while (readLogicalHeader(stream, start, starts.size() + 1, raw)) {
        F::THeader header;
        header.decode(raw);
        const size_t number = starts.size() + 1;
        // Computed in 64 bits relative to `start`, so a large section count cannot wrap before the
        // probe below.
        const uint64_t tableEnd =
            F::kSectionTableOffset + uint64_t{F::TSectionTableEntry::kSize} * header._numberOfSections;
        // The table's last byte is probed before the table is read, so table.read is never asked
        // for more entries than the file holds.
        if (!holdsByte(stream, start + tableEnd - 1, logicalFileText(number))) {
            kxThrowDamagedSection(logicalFileText(number), "the section table runs past the end of the file");
        }
        stream.seek(toPosition(start + F::kSectionTableOffset, "section table"));
        kxSectionTable table;
        table.read(header._numberOfSections, stream);
        // A start is recorded only once its section table has been read. A file whose sections
        // then prove damaged is still listed, but the throw below ends the walk.
        starts.push_back(static_cast<uint32_t>(start));
        // Every entry of this logical file must lie inside the file before its length is used to
        // step to the next one.
        checkSectionsInTheFile(stream, start, table, number);
        // At least a header: every step advances.
        start += F::logicalFileLength(table.entries());
        // The result is discarded. The call only makes a next start beyond a Position's range fail
        // here, which also bounds the final start that analyzeTraceFile stores.
        toPosition(start, "section table");
    }
}

}  // namespace

// Returns {count, start of each logical file, end of the walk}. Logical files at 0 and 5000 in a
// 9000-byte file give {2, 0, 5000, 9000}, and an empty file gives {0, 0}. The constructor that
// takes an index expects this shape.
std::vector<uint32_t> kxTraceFile::analyzeTraceFile(const std::string& theName) {
    kxBinaryFileStream stream(theName, kxFileStream::kReadOnly);
    std::vector<uint32_t> starts;
    uint64_t start = 0;
    try {
        walkLogicalFiles(stream, starts, start);
    } catch (kxDamagedTraceFile& damage) {
        damage.nameFile(kxTraceFileText(theName, 0));
        throw;
    }
    std::vector<uint32_t> result;
    // One slot for the count, one per start and one for the end.
    result.reserve(starts.size() + 2);
    result.push_back(static_cast<uint32_t>(starts.size()));
    result.insert(result.end(), starts.begin(), starts.end());
    result.push_back(static_cast<uint32_t>(start));
    return result;
}

// One object per name is shared by all callers: a repeat request only raises the use count and
// returns the same pointer.
kxTraceFile* kxTraceFile::getTraceFileObject(const std::string& theName) {
    Registry& table = registry();
    const auto found = table.find(theName);
    if (found != table.end()) {
        // Each successful call must be matched by one deleteTraceFileObject; the count records how
        // many are still outstanding.
        ++found->second._useCount;
        return found->second._pointer;
    }
    // Constructed with readTheStream true, so every section is read and the stream closed before
    // registration. If construction throws, nothing is registered.
    auto file = std::make_unique<kxTraceFile>(theName, kxFileStream::kReadOnly, true);
    // The entry is added while the unique_ptr still owns the object, so a throwing emplace still
    // frees it.
    table.emplace(theName, kxTraceFileElement{theName, file.get(), 1});
    // Callers must return the object through deleteTraceFileObject, not delete it themselves, or
    // the registry is left holding a dangling pointer.
    return file.release();  // the registry's now
}

// A name that is not registered is ignored.
void kxTraceFile::deleteTraceFileObject(const std::string& theName) {
    Registry& table = registry();
    const auto found = table.find(theName);
    if (found == table.end()) {
        return;
    }
    // At a count of 1 or less the object is freed. The pointer is copied out first, because
    // erasing the entry destroys the element that holds it.
    if (found->second._useCount <= 1) {
        kxTraceFile* pointer = found->second._pointer;
        table.erase(found);
        delete pointer;
    } else {
        --found->second._useCount;
    }
}

// Searches the registry linearly for the pointer. An unregistered pointer is ignored; a registered
// one goes through the name overload, so the use-count rule is the same.
void kxTraceFile::deleteTraceFileObject(kxTraceFile* theFile) {
    Registry& table = registry();
    for (auto it = table.begin(); it != table.end(); ++it) {
        if (it->second._pointer == theFile) {
            deleteTraceFileObject(it->first);
            return;
        }
    }
}

// Looks the name up without changing the use count, and gives nullptr for a name that is not
// registered.
kxTraceFile* kxTraceFile::refreshTraceFileObject(const std::string& theName) {
    const Registry& table = registry();
    const auto found = table.find(theName);
    return found == table.end() ? nullptr : found->second._pointer;
}

// ---- construction ---------------------------------------------------------------------

kxTraceFile::kxTraceFile(const std::string& theTraceFileName, TReadWriteMode theReadWriteMode, bool readTheStream)
    : _traceFileStream(std::make_unique<kxBinaryFileStream>()) {
    // With readTheStream true, every section is read and the stream closed. Otherwise only the
    // header, section table and TINFO are read, the event section is located, and the stream stays
    // open.
    open(theTraceFileName, theReadWriteMode, readTheStream);
    if (readTheStream) {
        close();
    }
}

kxTraceFile::kxTraceFile(const std::string& theTraceFileName, uint32_t theIndexNumber,
                         const std::vector<uint32_t>& theOffsetTable, TReadWriteMode theReadWriteMode,
                         bool readTheStream)
    : _traceFileStream(std::make_unique<kxBinaryFileStream>()), _traceFileIndex(theIndexNumber) {
    // theOffsetTable has analyzeTraceFile's shape. For {2, 0, 5000, 9000}, index 1 or 2 is
    // accepted, while 0 and 3 are rejected; 3 fails even though it is below the size, because it
    // exceeds the count.
    KX_ASSERT_PARAMETER(!theOffsetTable.empty() && theIndexNumber >= 1 && theIndexNumber <= theOffsetTable[0] &&
                        theIndexNumber < theOffsetTable.size());
    // Every later seek into this logical file is relative to this start.
    _logicalStart = theOffsetTable[theIndexNumber];
    open(theTraceFileName, theReadWriteMode, readTheStream);
    if (readTheStream) {
        close();
    }
}

// Frees the summary filter elements and, through them, the summary tables they own.
kxTraceFile::~kxTraceFile() { releaseSummaryFilters(); }

void kxTraceFile::open(const std::string& theTraceFileName, TReadWriteMode theReadWriteMode, bool readTheStream) {
    _open(theTraceFileName, theReadWriteMode, readTheStream);
}

void kxTraceFile::close() { _close(); }

// Any previous stream is closed first, so open can also serve to reopen. The header is then read
// from the logical start.
void kxTraceFile::_open(const std::string& theTraceFileName, TReadWriteMode theReadWriteMode, bool readTheStream) {
    _traceFileName = theTraceFileName;
    _traceFileStream->close();
    _traceFileStream->open(_traceFileName.c_str(), theReadWriteMode);
    _traceFileStream->seek(_logicalStart);
    try {
        read(readTheStream);
    } catch (kxDamagedTraceFile& damage) {
        // Damage errors are labelled with the file name and this object's logical index, then
        // rethrown.
        damage.nameFile(kxTraceFileText(_traceFileName, _traceFileIndex));
        throw;
    }
}

void kxTraceFile::_close() { _traceFileStream->close(); }

// ---- reading --------------------------------------------------------------------------------

void kxTraceFile::read(bool readTheStream) {
    // Header and section table are read back to back from the logical start; the header gives the
    // number of table entries.
    _header.read(*_traceFileStream);
    _sectionTable.read(static_cast<uint32_t>(_header.numberOfSections()), *_traceFileStream);
    // Done before the other sections, because several of their readers take their record counts
    // from TINFO.
    readInfoAndLocateEvents();
    if (!readTheStream) {
        return;
    }
    // A name listed twice counts once: the first entry of any name but
    // TINFO and TRACE (above).  So a table that repeats one large section
    // cannot make the reading take the table's length times the section's.
    std::set<std::string> done;
    for (uint32_t i = 0; i < _sectionTable.numberOfEntries(); ++i) {
        const std::string name = _sectionTable.entry(i).name();
        // insert reports true only the first time a name is seen. TINFO and TRACE pass on to
        // readNamedSection, which has no branch for them, so nothing more is read. For [TPROCS,
        // TCLASS, TPROCS], TPROCS is read from entry 0 only.
        if (done.insert(name).second) {
            readNamedSection(i, name);
        }
    }
}

void kxTraceFile::readInfoAndLocateEvents() {
    // The counts of the other sections come from TINFO, wherever it stands.
    // The event section is not read, only located (also for an object that
    // reads no further, so that getEventSection finds it).  The last TINFO
    // and TRACE entries count (as if each overwrote the one before).
    const uint32_t n = _sectionTable.numberOfEntries();
    // n marks "not found", since no real index equals it.
    uint32_t lastInfo = n;
    uint32_t lastTrace = n;
    for (uint32_t i = 0; i < n; ++i) {
        const F::TSectionTableEntry& entry = _sectionTable.entry(i);
        if (entry.hasName(F::kTInfoSectionName)) {
            lastInfo = i;
        } else if (entry.hasName(F::kTraceSectionName)) {
            lastTrace = i;
        }
    }
    if (lastInfo < n) {
        readInfoData(lastInfo);
    }
    if (lastTrace < n) {
        locateEventSection(lastTrace);
    }
}

// Dispatch is by exact name. Names without a branch are skipped silently.
void kxTraceFile::readNamedSection(uint32_t theIndex, const std::string& theName) {
    if (theName == F::kTProcsSectionName) {
        readModuleAndFunctionData(theIndex);
    } else if (theName == F::kTCUnitSectionName) {
        readCompileUnitData(theIndex);
    } else if (theName == F::kTCheckpointSectionName) {
        readCheckpointData(theIndex);
    } else if (theName == F::kTClassSectionName) {
        readClassData(theIndex);
    } else if (theName == F::kTUserSectionName) {
        readUserData(theIndex);
    } else if (theName == F::kTSumSectionName) {
        // An empty TSUM section is not read, leaving the summary section as it was.
        if (_sectionTable.entry(theIndex)._length > 0) {
            readSummaryData(theIndex);
        }
    } else if (theName == F::kTNotesSectionName) {
        readNotesData(theIndex);
    } else if (theName == F::kTSourceSectionName) {
        readSourceData(theIndex);
    } else if (theName == F::kFGInfoSectionName) {
        readFGInfoData(theIndex);
    } else if (theName == F::kFGTraceSectionName) {
        readFGTraceData(theIndex);
    } else if (theName == F::kTThreadIdSectionName) {
        readThreadIdData(theIndex);
    }
}

void kxTraceFile::locateEventSection(uint32_t theIndex) {
    // The section must lie inside the file, since its length sizes the
    // append tool's buffer.
    const F::TSectionTableEntry& entry = _sectionTable.entry(theIndex);
    // A zero-length section has no last byte to probe, so it is accepted wherever it points.
    if (entry._length > 0) {
        _traceFileStream->seek(toPosition(uint64_t{_logicalStart} + entry.end() - 1, "TRACE"));
        uint8_t last = 0;
        _traceFileStream->read(&last, 1);
        if (_traceFileStream->lastReadCount() != 1) {
            kxThrowDamagedSection("TRACE", "the section runs past the end of the file");
        }
    }
    // The location is stored only after the check, so getEventSection never uses an entry that
    // runs past the file.
    _eventSectionIndex = theIndex;
    _eventSectionOffset = entry._offset;
    _eventSectionLength = entry._length;
}

void kxTraceFile::seekToSection(uint32_t theIndex) {
    const F::TSectionTableEntry& entry = _sectionTable.entry(theIndex);
    // The table's offsets are relative to the logical start. The sum is made in 64 bits before the
    // range check, and the section's name labels any error.
    _traceFileStream->seek(toPosition(uint64_t{_logicalStart} + entry._offset, entry.name()));
}

// The whole section is read into memory. Its length and name come from the same table entry as the
// seek.
std::vector<uint8_t> kxTraceFile::readSection(uint32_t theIndex) {
    seekToSection(theIndex);
    const F::TSectionTableEntry& entry = _sectionTable.entry(theIndex);
    return kxReadSectionBytes(*_traceFileStream, entry._length, entry.name());
}

void kxTraceFile::readInfoData(uint32_t theIndex) {
    _TInfoSection.read(readSection(theIndex));
    // The summary clock is rebuilt from the new TINFO, so each time TINFO is read the clock starts
    // over.
    _summaryClock = kxSummaryClock(_TInfoSection);
}

void kxTraceFile::readModuleAndFunctionData(uint32_t theIndex) {
    const char* name = "TPROCS";
    const std::vector<uint8_t> bytes = readSection(theIndex);
    ByteReader r(bytes);
    // The module count comes from TINFO, not from the section. A negative or zero count reads no
    // modules.
    const int32_t modules = _TInfoSection.getNumberOfModules();
    for (int32_t m = 0; m < modules; ++m) {
        F::TModuleData moduleData;
        std::string moduleName;
        // Each module record is followed by its name, then by its functions. A short read anywhere
        // raises one damage error for the whole section.
        if (!F::TModuleData::read(r, moduleData) ||
            !F::readNameAfterLength(r, moduleData._moduleNameLength, moduleName)) {
            kxThrowDamagedSection(name, "a module record runs past the end of the section");
        }
        kxModule module(moduleName, moduleData);
        for (uint32_t f = 0; f < moduleData._numberOfFunctions; ++f) {
            F::TFunctionData functionData;
            std::string functionName;
            // Default-constructed when the function has no segment data, so those defaults reach
            // kxFunction.
            F::TSegmentData segment;
            if (!F::TFunctionData::read(r, functionData) ||
                !F::readNameAfterLength(r, functionData._functionNameLength, functionName) ||
                (functionData.hasSegmentData() && !F::TSegmentData::read(r, segment))) {
                kxThrowDamagedSection(name, "a function record runs past the end of the section");
            }
            module.addFunction(functionData._functionId);
            // For a duplicate function id the first entry is kept, but addFunction still records
            // the id in this module.
            _functionTable.try_emplace(functionData._functionId, kxFunction(functionName, functionData, module,
                                                                            segment._segmentId, segment._offset));
        }
        // A duplicate module id keeps the first module, so the moved-from duplicate is dropped.
        _moduleTable.try_emplace(moduleData._moduleId, std::move(module));
    }
}

void kxTraceFile::readCompileUnitData(uint32_t theIndex) {
    _TCUnitSection.read(readSection(theIndex), _TInfoSection.getNumberOfModules());
}

void kxTraceFile::readCheckpointData(uint32_t theIndex) { _TCheckpointSection.read(readSection(theIndex)); }

void kxTraceFile::readClassData(uint32_t theIndex) {
    const char* name = "TCLASS";
    const std::vector<uint8_t> bytes = readSection(theIndex);
    ByteReader r(bytes);
    const std::string defaultName = defaultClassName();
    // The class count comes from TINFO.
    const int32_t classes = _TInfoSection.getNumberOfClassesWithEvents();
    // Reset so that reading the section again does not add to an earlier count.
    _numberOfUserDefinedClasses = 0;
    for (int32_t c = 0; c < classes; ++c) {
        F::TClassData data;
        std::string className;
        if (!F::TClassData::read(r, data) || !F::readNameAfterLength(r, data._classNameLength, className) ||
            !r.skip(F::TParentClassData::kSize *
                    (size_t{data._numberOfParentClasses} + size_t{data._numberOfContainedClasses}))) {
            kxThrowDamagedSection(name, "a class record runs past the end of the section");
        }
        if (className != defaultName) {
            ++_numberOfUserDefinedClasses;
        }
        _classTable.try_emplace(data._classId, kxClass(data._classId, className));
    }
}

void kxTraceFile::readUserData(uint32_t theIndex) {
    _TUserSection.read(readSection(theIndex), _TInfoSection.getNumberOfUserEventStrings());
}

void kxTraceFile::readSummaryData(uint32_t theIndex) {
    _TSummarySection.read(readSection(theIndex), _TInfoSection.getNumberOfModules());
}

void kxTraceFile::readNotesData(uint32_t theIndex) { _TNotesSection.read(readSection(theIndex)); }

// No count comes from TINFO here: records are read until the section's bytes run out, so an empty
// section gives an empty table. For a duplicate id the first entry wins.
void kxTraceFile::readSourceData(uint32_t theIndex) {
    const std::vector<uint8_t> bytes = readSection(theIndex);
    ByteReader r(bytes);
    while (!r.atEnd()) {
        F::TSourceFileEntry entry;
        std::string fileName;
        if (!F::TSourceFileEntry::read(r, entry) || !F::readNameAfterLength(r, entry._sourceFileNameLength, fileName)) {
            kxThrowDamagedSection("TSRCFILE", "a source-file record runs past the end of the section");
        }
        _sourceFileTable.try_emplace(entry._sourceFileId, kxSourceFile(entry._sourceFileId, fileName));
    }
}

void kxTraceFile::readFGInfoData(uint32_t theIndex) { _FGInfoSection.read(readSection(theIndex)); }

void kxTraceFile::readFGTraceData(uint32_t theIndex) { _FGTraceSection.read(readSection(theIndex)); }

void kxTraceFile::readThreadIdData(uint32_t theIndex) { _TThreadIdSection.read(readSection(theIndex)); }

// ---- services ------------------------------------------------------------------------------

std::unique_ptr<kxBinaryFileStream> kxTraceFile::getTraceFileStream() const {
    // A new, independent read-only stream on the same file, owned by the caller. It is not
    // positioned at this object's logical start.
    return std::make_unique<kxBinaryFileStream>(_traceFileName, kxFileStream::kReadOnly);
}

// Reopening re-reads the header, section table and TINFO and locates the event section again. The
// caller's size decides how much is read; the result is the count actually read, fewer at the end
// of the file.
uint32_t kxTraceFile::getEventSection(uint8_t* theBuffer, uint32_t theSize) {
    _close();
    // Re-reading TINFO here also rebuilds the summary clock.
    open(_traceFileName, kxFileStream::kReadOnly, false);
    uint32_t count = 0;
    try {
        _traceFileStream->seek(toPosition(uint64_t{_logicalStart} + _eventSectionOffset, "TRACE"));
        _traceFileStream->read(theBuffer, theSize);
        count = _traceFileStream->lastReadCount();
    } catch (...) {
        // The stream is closed on both the error path and the normal path.
        _close();
        throw;
    }
    _close();
    return count;
}

kxSummaryData* kxTraceFile::getSummaryData() {
    // Built once on first request from the header, TINFO, TNOTES and the module table. Sections
    // read after that are not reflected in it.
    if (!_summaryData) {
        _summaryData = std::make_unique<kxSummaryData>(_header, _TInfoSection, _TNotesSection, _moduleTable);
    }
    return _summaryData.get();
}

kxFGSummaryData* kxTraceFile::getFGSummaryData() {
    if (!_FGSummaryData) {
        // Built once from FGINFO on first request, like the summary data above.
        _FGSummaryData = std::make_unique<kxFGSummaryData>(_FGInfoSection);
    }
    return _FGSummaryData.get();
}

const kxTraceUnit& kxTraceFile::getTraceUnit(kxTraceUnit::TableType theType,
                                             kxTraceUnitId::TShortTraceUnitId theId) const {
    // Any type other than CLASS or MODULE is looked up as a function.
    switch (theType) {
        case kxTraceUnit::CLASS: return getClass(theId);
        case kxTraceUnit::MODULE: return getModule(theId);
        default: return getFunction(theId);
    }
}

kxTraceUnitId kxTraceFile::getTraceUnitIdContainingFunction(kxTraceUnit::TableType theType,
                                                            kxTraceUnitId theFunctionId) const {
    // FUNCTION returns the id unchanged. CLASS and MODULE map through the function's record, and
    // any other type gives id 0.
    switch (theType) {
        case kxTraceUnit::FUNCTION: return theFunctionId;
        case kxTraceUnit::CLASS: return getFunction(theFunctionId.traceUnitId()).getClassId();
        case kxTraceUnit::MODULE: return getFunction(theFunctionId.traceUnitId()).getModuleId();
        default: return kxTraceUnitId(0);
    }
}

const kxModule& kxTraceFile::getModule(kxTraceUnitId::TShortTraceUnitId theId) const {
    return lookUp(*this, _moduleTable, theId, "module");
}

const kxFunction& kxTraceFile::getFunction(kxTraceUnitId::TShortTraceUnitId theId) const {
    return lookUp(*this, _functionTable, theId, "function");
}

const kxClass& kxTraceFile::getClass(kxTraceUnitId::TShortTraceUnitId theId) const {
    return lookUp(*this, _classTable, theId, "class");
}

const kxSourceFile& kxTraceFile::getSourceFile(kxTraceUnitId::TShortTraceUnitId theId) const {
    return lookUp(*this, _sourceFileTable, theId, "source file");
}

// Prints to standard output in the map's order, which is ascending function id.
void kxTraceFile::dumpFunctionTable(const std::string& theTitle) const {
    const std::string dashes(46, '-');
    std::cout << "Function table (" << theTitle << ")" << std::endl;
    std::cout << "Number of elements: " << kxIntegerMath::asDecimalString(static_cast<uint64_t>(_functionTable.size()))
              << std::endl;
    std::cout << dashes << std::endl;
    for (const auto& [id, function] : _functionTable) {
        std::cout << "Element address: " << kxIntegerMath::asHexString(static_cast<const void*>(&function), true)
                  << std::endl;
        std::cout << "Function ID: " << kxIntegerMath::asDecimalString(uint32_t{id}) << std::endl;
        std::cout << "Function name: " << function.name() << std::endl;
        std::cout << dashes << std::endl;
    }
}
