// Section objects of the trace-file model.
#include "kxsection.hpp"

#include <algorithm>
#include <iostream>
#include <limits>

#include "kxintmath.hpp"
#include "kxmessage.hpp"
#include "kxnotes.hpp"

using F = kxTraceFileFormat;
using platform::bytes::ByteReader;

namespace {
// A section is read piece by piece, so that its buffer grows only with bytes
// that really arrived: the first piece is small and each one after it as
// large as all before it, up to the largest piece.  So a length far beyond
// the file costs little more than the bytes that are there.
constexpr uint32_t kFirstReadPiece = 4096;
// 1u << 20 is 1,048,576 bytes, the cap on one piece.
constexpr uint32_t kReadPiece = 1u << 20;

// Reads record R or reports the section as damaged.
template <typename R>
R readOrDamaged(ByteReader& r, const char* section, const char* what) {
    // R must be default-constructible and offer a static read(ByteReader&, R&) that returns false
    // when too few bytes remain. A short record throws a recoverable kxDamagedTraceFile naming the
    // section.
    R record;
    if (!R::read(r, record)) {
        kxThrowDamagedSection(section, std::string(what) + " runs past the end of the section");
    }
    return record;
}

}  // namespace

// Keeps the section and detail apart from the message text, so that nameFile can rebuild the text
// with a file name later.
kxDamagedTraceFile::kxDamagedTraceFile(const std::string& theSection, const std::string& theDetail)
    : IInvalidParameter(kxMessage(kMessageDamagedTraceFile, theSection, theDetail).messageText(),
                        kMessageDamagedTraceFile, IException::recoverable),
      _section(theSection),
      _detail(theDetail) {}

void kxDamagedTraceFile::nameFile(const std::string& theFile) {
    // Only the first call rewrites the text; later calls keep the first file name.
    if (_named) return;
    setText(kxMessage(kMessageDamagedNamedTraceFile, theFile, _section, _detail).messageText());
    _named = true;
}

[[noreturn]] void kxThrowDamagedSection(const std::string& theSection, const std::string& theDetail) {
    KX_THROW(kxDamagedTraceFile(theSection, theDetail));
}

std::string kxTraceFileText(const std::string& theFileName, uint32_t theIndex) {
    std::string text = "\"" + theFileName + "\"";
    // Index 0 gives just the quoted name; "a.trc" with index 2 gives the quoted name followed by
    // (logical trace file 2).
    if (theIndex > 0) text += " (logical trace file " + std::to_string(theIndex) + ")";
    return text;
}

[[noreturn]] void kxThrowIdNotInTraceFile(const std::string& theFile, const char* theKind, uint32_t theId) {
    // The text comes from the message that names the file, while the exception carries
    // kMessageIdNotInTraceFile as its id.
    KX_THROW(IInvalidParameter(
        kxMessage(kMessageIdNotInNamedTraceFile, theFile, theKind, std::to_string(theId)).messageText(),
        kMessageIdNotInTraceFile, IException::recoverable));
}

// Reads length bytes in growing pieces and throws a damaged-section error as soon as a piece comes
// back short. For length 10,000 the pieces are 4096, 4096 and 1808; a length of 0 reads nothing
// and returns an empty vector.
std::vector<uint8_t> kxReadSectionBytes(kxBinaryFileStream& theStream, uint32_t length, const std::string& theSection) {
    std::vector<uint8_t> bytes;
    while (bytes.size() < length) {
        // The next piece equals the number of bytes already read, raised to at least
        // kFirstReadPiece and capped at kReadPiece, so the buffer at most doubles per step.
        const uint32_t grown = std::clamp<uint32_t>(static_cast<uint32_t>(bytes.size()), kFirstReadPiece, kReadPiece);
        const uint32_t piece = std::min<uint32_t>(grown, length - static_cast<uint32_t>(bytes.size()));
        const size_t at = bytes.size();
        bytes.resize(at + piece);
        theStream.read(bytes.data() + at, piece);
        // A short read means the file ended inside the section; the bytes gathered so far go out
        // of scope with the thrown error.
        if (theStream.lastReadCount() != piece) {
            kxThrowDamagedSection(theSection, "the section runs past the end of the file");
        }
    }
    return bytes;
}

// ---- kxHeader ------------------------------------------------------------------

void kxHeader::read(kxBinaryFileStream& theStream) {
    // The header has a fixed size, so exactly THeader::kSize bytes are read before parsing.
    const std::vector<uint8_t> bytes = kxReadSectionBytes(theStream, F::THeader::kSize, "header");
    ByteReader r(bytes);
    read(r);
}

void kxHeader::read(ByteReader& theReader) {
    _header = readOrDamaged<F::THeader>(theReader, "header", "the header");
    // An unsupported version throws a recoverable error with the too-old message, after the header
    // has already been stored in _header.
    if (!F::isSupportedVersion(_header._versionId)) {
        KX_THROW(IInvalidParameter(kxMessage(kMessageFormatVersionTooOld).messageText(), kMessageFormatVersionTooOld,
                                   IException::recoverable));
    }
}

// ---- kxSectionTable ----------------------------------------------------------------

void kxSectionTable::read(uint32_t n, kxBinaryFileStream& theStream) {
    // Entries have a fixed size, so n entries take n times TSectionTableEntry::kSize bytes.
    const std::vector<uint8_t> bytes =
        kxReadSectionBytes(theStream, n * uint32_t{F::TSectionTableEntry::kSize}, "section table");
    ByteReader r(bytes);
    read(n, r);
}

void kxSectionTable::read(uint32_t n, ByteReader& theReader) {
    // Compares by division rather than computing n * kSize, so a large n cannot overflow the
    // product; the whole table is checked before any entry is read.
    if (theReader.remaining() / F::TSectionTableEntry::kSize < n) {
        kxThrowDamagedSection("section table", "the table runs past the end of the file");
    }
    // Earlier entries are discarded, and an n of 0 leaves the table empty.
    _sectionTable.assign(n, F::TSectionTableEntry{});
    for (auto& entry : _sectionTable) {
        F::TSectionTableEntry::read(theReader, entry);
    }
}

const F::TSectionTableEntry& kxSectionTable::entry(uint32_t i) const {
    KX_ASSERT_PARAMETER(i < _sectionTable.size());
    return _sectionTable[i];
}

// ---- kxInfoSection -------------------------------------------------------------------

void kxInfoSection::read(uint32_t size, kxBinaryFileStream& theStream) {
    read(kxReadSectionBytes(theStream, size, std::string(F::kTInfoSectionName)));
}

// The layout is the fixed information record, then an optional block of _VSKData.size() bytes,
// then one 16-bit call depth per thread up to _maxThreadNumber. The platform, timestamp and
// clock-frequency fields are derived from the record afterwards.
void kxInfoSection::read(std::span<const uint8_t> theSection) {
    const char* name = "TINFO";
    ByteReader r(theSection);
    // Reset first, so a section without the block never reports one left over from an earlier
    // read.
    _hasVSKData = false;
    _TInfoSection = readOrDamaged<F::TINFOSection>(r, name, "the information record");
    const uint32_t threads = _TInfoSection._maxThreadNumber;
    // The block is there when the section is longer than the record and
    // the depths (unsigned comparison).
    if (F::TINFOSection::kSize + size_t{2} * threads < theSection.size()) {
        // With 3 threads, this branch runs only for a section longer than TINFOSection::kSize + 6
        // bytes.
        std::span<const uint8_t> block;
        if (!r.readSpan(_VSKData.size(), block)) {
            kxThrowDamagedSection(name, "the 256-byte block runs past the end of the section");
        }
        std::copy(block.begin(), block.end(), _VSKData.begin());
        _hasVSKData = true;
    }
    // Each depth takes two bytes; dividing the remaining bytes keeps the comparison from
    // overflowing.
    if (r.remaining() / 2 < threads) {
        kxThrowDamagedSection(name, "the call depths run past the end of the section");
    }
    _maxCallDepthArray.assign(threads, 0);
    for (auto& depth : _maxCallDepthArray) {
        depth = r.u16();
    }
    _timestamps = _TInfoSection._timestamps != 0;
    // A frequency of 0 in the file is replaced by F::kDefaultClockFrequency, so readers of the
    // stored record never see zero.
    if (_TInfoSection._clockFrequency == 0) {
        _TInfoSection._clockFrequency = F::kDefaultClockFrequency;
    }
    // The listed bytes are those of the platform table; 0x00 sets both platforms to
    // default-constructed objects.
    switch (_TInfoSection._softwarePlatform) {
        case 0x00:
            _softwarePlatform = kxSoftwarePlatform();
            _hardwarePlatform = kxHardwarePlatform();
            break;
        case 0x01:
        case 0x11:
        case 0x21:
        case 0x30:
        case 0x31:
        case 0x32:
        case 0x33:
        case 0x34:
        case 0x41:
            _softwarePlatform = kxSoftwarePlatform::fromFileByte(_TInfoSection._softwarePlatform);
            _hardwarePlatform = _softwarePlatform.hardwarePlatform();
            break;
        default:  // any other byte: the reading machine's platforms stay
            break;
    }
}

namespace {
// The class library's integer conversion of a text: leading digits, a
// non-digit ends the number.
int32_t leadingNumber(const char* p, size_t n) {
    int32_t value = 0;
    // Stops at n characters or at the first non-digit, so "7a" gives 7 and a text starting with a
    // non-digit gives 0.
    for (size_t i = 0; i < n && p[i] >= '0' && p[i] <= '9'; ++i) {
        value = value * 10 + (p[i] - '0');
    }
    return value;
}
}  // namespace

// Reads the encoded date as text in one of two layouts, told apart by a '/' at index 2:
// month/day/two-digit year, or eight digits holding month, day and a four-digit year.
kxInfoSection::Date kxInfoSection::getExecutionDate() const {
    uint8_t raw[F::TDate::kSize];
    _TInfoSection._date.encode(raw);
    const char* text = reinterpret_cast<const char*>(raw);
    Date date;
    if (text[2] == '/') {
        date.month = leadingNumber(text, 2);
        date.day = leadingNumber(text + 3, 2);
        const int32_t year = leadingNumber(text + 6, 2);
        // A two-digit year y becomes 1900 + y when above 90 and 2000 + y otherwise, so 90 itself
        // maps to 2090.
        date.year = year > 90 ? 1900 + year : 2000 + year;
    } else {
        date.month = leadingNumber(text, 2);
        date.day = leadingNumber(text + 2, 2);
        date.year = leadingNumber(text + 4, 4);
    }
    return date;
}

std::string kxInfoSection::getDescription() const {
    const auto& comment = _TInfoSection._comment;
    // The comment ends at its first NUL byte, or at the end of the array when it has none.
    const auto end = std::find(comment.begin(), comment.end(), uint8_t{0});
    return std::string(comment.begin(), end);
}

int64_t kxInfoSection::getTraceTime() const {
    // Subtracts the first-event ticks and the trace overhead from the end ticks in unsigned
    // arithmetic, so any wrap is modular before the cast back; for example, 1000 - 200 - 50 gives
    // 750.
    const uint64_t t = static_cast<uint64_t>(_TInfoSection._ticksAtProgramEnd) -
                       static_cast<uint64_t>(int64_t{_TInfoSection._ticksAtFirstEvent}) -
                       static_cast<uint64_t>(getTraceOverhead());
    return static_cast<int64_t>(t);
}

int32_t kxInfoSection::getMaxCallDepth() const {
    // Returns 0 when no thread depths were read.
    int32_t depth = 0;
    for (int32_t d : _maxCallDepthArray) {
        depth = std::max(depth, d);
    }
    return depth;
}

int32_t kxInfoSection::getMaxCallDepthForThread(uint32_t i) const {
    KX_ASSERT_PARAMETER(i < _maxCallDepthArray.size());
    return _maxCallDepthArray[i];
}

// ---- kxUserSection -----------------------------------------------------------------------

void kxUserSection::read(kxBinaryFileStream& theStream, int32_t count, uint32_t length) {
    read(kxReadSectionBytes(theStream, length, std::string(F::kTUserSectionName)), count);
}

void kxUserSection::read(std::span<const uint8_t> theSection, int32_t count) {
    ByteReader r(theSection);
    // Events get ids 1 to count in the order of their strings. A count of 0 or less leaves the
    // table empty, while _numberOfUserEvents still takes the count.
    _numberOfUserEvents = count;
    _userEventTable.clear();
    for (int32_t i = 0; i < count; ++i) {
        kxUserEventElement element;
        if (!F::readCountedName(r, element._userEvent)) {
            kxThrowDamagedSection("TUSER", "a user-event string runs past the end of the section");
        }
        element._id = i + 1;
        _userEventTable.try_emplace(element._id, std::move(element));
    }
}

// ---- kxCompileUnitSection -------------------------------------------------------------------

void kxCompileUnitSection::read(kxBinaryFileStream& theStream, int32_t numberOfModules, uint32_t length) {
    read(kxReadSectionBytes(theStream, length, std::string(F::kTCUnitSectionName)), numberOfModules);
}

// Each module holds its header, then per compile unit a fixed record, a NUL-terminated name and
// one 16-bit id per function. The tables are keyed by module, compile-unit and function id;
// try_emplace keeps the first element for a repeated id, though the bytes of the later one are
// still consumed.
void kxCompileUnitSection::read(std::span<const uint8_t> theSection, int32_t numberOfModules) {
    const char* name = "TCUNIT";
    ByteReader r(theSection);
    _numberOfModules = numberOfModules;
    _compileUnitTable.clear();
    for (int32_t m = 0; m < numberOfModules; ++m) {
        kxCompileUnitElement module;
        module._header = readOrDamaged<F::TCompileUnitHeader>(r, name, "a module header");
        for (uint32_t u = 0; u < module._header._numberOfCompileUnits; ++u) {
            kxCompileUnitDataElement unit;
            unit._data = readOrDamaged<F::TCompileUnitData>(r, name, "a compile-unit record");
            // Up to a NUL; a name of 1024 bytes without one ends there.
            std::span<const uint8_t> rest = r.rest();
            // The search covers at most kMaxTerminatedNameLength + 1 bytes. A NUL inside the
            // window ends the name and is skipped too. With no NUL in a full window, the whole
            // window is the name and nothing is skipped. A window cut short by the section end
            // without a NUL throws.
            const size_t window = std::min<size_t>(rest.size(), F::kMaxTerminatedNameLength + 1);
            const auto nul = std::find(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(window), uint8_t{0});
            const size_t characters = static_cast<size_t>(nul - rest.begin());
            if (characters == window && window <= F::kMaxTerminatedNameLength) {
                kxThrowDamagedSection(name, "a compile-unit name runs past the end of the section");
            }
            unit._name.assign(reinterpret_cast<const char*>(rest.data()), characters);
            r.skip(characters < window ? characters + 1 : characters);
            if (r.remaining() / 2 < unit._data._numberOfFunctions) {
                kxThrowDamagedSection(name, "the function ids of a compile unit run past the end of the section");
            }
            for (uint32_t f = 0; f < unit._data._numberOfFunctions; ++f) {
                kxTracedFunctionElement traced;
                traced._functionId = r.u16();
                unit._tracedFunctionTable.try_emplace(traced._functionId, traced);
            }
            module._compileUnitDataTable.try_emplace(unit._data._compileUnitId, std::move(unit));
        }
        _compileUnitTable.try_emplace(module._header._moduleId, std::move(module));
    }
}

// ---- kxCheckpointSection ----------------------------------------------------------------------

void kxCheckpointSection::read(kxBinaryFileStream& theStream, uint32_t length) {
    read(kxReadSectionBytes(theStream, length, std::string(F::kTCheckpointSectionName)));
}

void kxCheckpointSection::read(std::span<const uint8_t> theSection) {
    const char* name = "TCHECK";
    // The count and table are cleared first; an empty section means no checkpoints rather than
    // damage.
    _numberOfCheckpoints = 0;
    _checkpointTable.clear();
    if (theSection.empty()) {
        return;
    }
    ByteReader r(theSection);
    uint32_t count = 0;
    if (!r.readU32(count)) {
        kxThrowDamagedSection(name, "the checkpoint count runs past the end of the section");
    }
    // Every checkpoint takes at least its fixed record.
    if (r.remaining() / F::TCheckpointData::kSize < count) {
        kxThrowDamagedSection(name, "the checkpoint count exceeds the section");
    }
    _numberOfCheckpoints = count;
    // The count was checked against the bytes left, so reserve never asks for more elements than
    // the section could hold.
    _checkpointTable.reserve(count);
    for (uint32_t c = 0; c < count; ++c) {
        kxCheckpointElement checkpoint;
        checkpoint._data = readOrDamaged<F::TCheckpointData>(r, name, "a checkpoint");
        // After the record come one 16-bit stack depth per thread, then each thread's call stack
        // of 16-bit function ids in turn. With depths 3 and 1, 4 bytes of depths are followed by 6
        // and then 2 bytes of ids.
        const uint32_t threads = checkpoint._data._numberOfThreads;
        if (r.remaining() / 2 < threads) {
            kxThrowDamagedSection(name, "the stack depths of a checkpoint run past the end of the section");
        }
        checkpoint._stackDepthTable.resize(threads);
        for (auto& thread : checkpoint._stackDepthTable) {
            thread._stackDepth = r.u16();
        }
        for (auto& thread : checkpoint._stackDepthTable) {
            if (r.remaining() / 2 < thread._stackDepth) {
                kxThrowDamagedSection(name, "a call stack of a checkpoint runs past the end of the section");
            }
            thread._callStackTable.resize(thread._stackDepth);
            for (auto& call : thread._callStackTable) {
                call._functionId = r.u16();
            }
        }
        _checkpointTable.push_back(std::move(checkpoint));
    }
}

// ---- kxSummarySection --------------------------------------------------------------------------

namespace {
// Reads a header, then for each thread a record followed by its called-function and user-event
// summaries. Every nested table uses try_emplace, so a repeated key keeps the first element.
void readFunctionSummary(ByteReader& r, kxFunctionSummaryElement& function) {
    const char* name = "TSUM";
    function._header = readOrDamaged<F::TFunctionSummaryHeader>(r, name, "a function summary");
    for (uint32_t t = 0; t < function._header._numberOfThreads; ++t) {
        kxThreadSummaryElement thread;
        thread._data = readOrDamaged<F::TThreadSummaryData>(r, name, "a thread summary");
        for (uint32_t i = 0; i < thread._data._numberOfFunctions; ++i) {
            kxCalledFunctionSummaryElement called;
            called._data = readOrDamaged<F::TCalledFunctionSummaryData>(r, name, "a called-function summary");
            thread._calledFunctionSummaryTable.try_emplace(called._data._functionId, called);
        }
        for (uint32_t i = 0; i < thread._data._numberOfUserEvents; ++i) {
            kxUserEventSummaryElement user;
            user._data = readOrDamaged<F::TUserEventSummaryData>(r, name, "a user-event summary");
            thread._userEventSummaryTable.try_emplace(user._data._userEventId, user);
        }
        function._threadSummaryTable.try_emplace(thread._data._threadNumber, std::move(thread));
    }
}
}  // namespace

void kxSummarySection::read(kxBinaryFileStream& theStream, int32_t numberOfModules, uint32_t length) {
    read(kxReadSectionBytes(theStream, length, std::string(F::kTSumSectionName)), numberOfModules);
}

// Summaries for numberOfModules modules come first, then a 32-bit count and that many file-access
// function summaries in the layout that readFunctionSummary reads.
void kxSummarySection::read(std::span<const uint8_t> theSection, int32_t numberOfModules) {
    const char* name = "TSUM";
    ByteReader r(theSection);
    _moduleSummaryTable.clear();
    _fileAccessFunctionSummaryTable.clear();
    _numberOfFileAccessFunctions = 0;
    for (int32_t m = 0; m < numberOfModules; ++m) {
        kxModuleSummaryElement module;
        module._header = readOrDamaged<F::TModuleSummaryHeader>(r, name, "a module summary");
        for (uint32_t f = 0; f < module._header._numberOfFunctions; ++f) {
            kxFunctionSummaryElement function;
            readFunctionSummary(r, function);
            module._functionSummaryTable.try_emplace(function._header._functionId, std::move(function));
        }
        _moduleSummaryTable.try_emplace(module._header._moduleId, std::move(module));
    }
    if (!r.readU32(_numberOfFileAccessFunctions)) {
        kxThrowDamagedSection(name, "the count of file-access summaries runs past the end of the section");
    }
    for (uint32_t f = 0; f < _numberOfFileAccessFunctions; ++f) {
        kxFunctionSummaryElement function;
        readFunctionSummary(r, function);
        _fileAccessFunctionSummaryTable.try_emplace(function._header._functionId, std::move(function));
    }
}

// ---- FG sections and thread ids ------------------------------------------------------------------

void kxFGInfoSection::read(kxBinaryFileStream& theStream, uint32_t length) {
    read(kxReadSectionBytes(theStream, length, std::string(F::kFGInfoSectionName)));
}

void kxFGInfoSection::read(std::span<const uint8_t> theSection) {
    ByteReader r(theSection);
    // Only the fixed sampling record is read; any bytes after it are ignored.
    _TFGInfoSection = readOrDamaged<F::TFGInfoSection>(r, "TFGINFO", "the sampling record");
}

void kxFGTraceSection::read(kxBinaryFileStream& theStream, uint32_t length) {
    read(kxReadSectionBytes(theStream, length, std::string(F::kFGTraceSectionName)));
}

void kxFGTraceSection::read(std::span<const uint8_t> theSection) {
    ByteReader r(theSection);
    _FGTraceTable.clear();
    // Counts only whole fixed-size records, so a trailing piece shorter than TFGTraceEntry::kSize
    // is ignored; entries are keyed from 1.
    _numberOfEntries = static_cast<uint32_t>(theSection.size() / F::TFGTraceEntry::kSize);
    for (uint32_t i = 1; i <= _numberOfEntries; ++i) {
        F::TFGTraceEntry entry;
        F::TFGTraceEntry::read(r, entry);
        _FGTraceTable.try_emplace(i, kxFGTraceElement(i, entry));
    }
}

void kxThreadIdSection::read(kxBinaryFileStream& theStream, uint32_t length) {
    // Keeps the section as raw bytes, one thread-id byte per index.
    _threadId = kxReadSectionBytes(theStream, length, std::string(F::kTThreadIdSectionName));
}

uint8_t kxThreadIdSection::getThreadId(uint32_t i) const {
    // i must be below the number of bytes read.
    KX_ASSERT_PARAMETER(i < _threadId.size());
    return _threadId[i];
}

// ---- kxSummaryData ---------------------------------------------------------------------------------

kxTickCountFormat kxSummaryData::getTickCountFormat() const { return kxTickCountFormat(_info.getClockFrequency()); }

int32_t kxSummaryData::getNumberOfAnnotations() const { return _notes.getNumberOfAnnotations(); }

int32_t kxSummaryData::getMaxNoteLength() const { return _notes.getMaxNoteLength(); }

std::string kxSummaryData::getExecutableName() const {
    // Returns the name of the module at _modules.begin(), or an empty string when there are no
    // modules.
    return _modules.empty() ? std::string() : _modules.begin()->second.name();
}

void kxSummaryData::dump() const {
    // Writes the description, names and counts to standard output, one labelled line each.
    std::cout << "Description: " << getDescription() << "\n"
              << "Executable: " << getExecutableName() << "\n"
              << "Modules: " << kxIntegerMath::asDecimalString(getNumberOfModules()) << "\n"
              << "Functions: " << kxIntegerMath::asDecimalString(getNumberOfFunctions()) << "\n"
              << "Classes: " << kxIntegerMath::asDecimalString(getNumberOfClasses()) << "\n"
              << "Threads: " << kxIntegerMath::asDecimalString(getNumberOfThreads()) << "\n"
              << "Events: " << kxIntegerMath::asDecimalString(static_cast<int64_t>(getNumberOfEvents())) << "\n"
              << "User events: " << kxIntegerMath::asDecimalString(getNumberOfUserEvents()) << "\n"
              << "Annotations: " << kxIntegerMath::asDecimalString(getNumberOfAnnotations()) << "\n"
              << "Trace time: " << kxIntegerMath::asDecimalString(getTraceTime()) << "\n";
}
