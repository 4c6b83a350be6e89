// kxTraceFileFormat: the one definition of the trace file (".trc", and ".app"
// from the append tool).  The trace generator's writer, the model library's
// readers, the append tool and the XML converter all take their records,
// constants and section names from here.
//
// Header-only: it depends on platform/bytes.hpp alone, so that a program
// that links no deliverable of the project (the XML converter) can use it.
//
// How to use it
// -------------
// Every record is a plain value type with fixed-width fields.  Records are
// packed little-endian on disk; they are never overlaid on a buffer.  Each
// record type R has
//   R::kSize                 its exact byte count on disk,
//   R::k<Field>Offset        the byte offset of each field (checked by the
//                            static_asserts below the class),
//   R::read(reader, record)  decodes kSize bytes at the reader's cursor;
//                            false (cursor unmoved, record zeroed, reader's
//                            failure flag set) when fewer bytes remain,
//   record.write(writer)     appends exactly kSize bytes.
// The names that follow some records are read with the helpers of the class
// (readNameAfterLength, readCountedName, readTerminatedName, readNoteText)
// and written with writeNameAfterLength, writeCountedName, writeTerminatedName.
//
// Decisions that every reader and writer shares
// ---------------------------------------------
// - Names after a length field: a record that ends with a name length L
//   (module, function, class, source-file records) is followed directly by
//   L characters and one NUL byte; there is no second length.  TUSER strings,
//   which have no record of their own, carry their own INT2 length in front.
//   A reader consumes L + 1 bytes, does not insist on the NUL and keeps the
//   characters before the first NUL among the L.
// - 16-bit ids, 16-bit counts and 16-bit name lengths are unsigned
//   (uint16_t): an id or count is never read as negative.  The fields that
//   carry a sign keep it: the version parts (the version rule compares
//   _versionNumber as signed), _timestamps (-1 = timed), the hook overheads.
// - 32-bit offsets, lengths, sizes, counts and long ids are unsigned; tick
//   counts are signed as in the format.
// - Logical trace files: see logicalFileLength and logicalFileStarts.  Each
//   step of the walk advances by at least a header, so the walk always ends.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bytes.hpp"

class kxTraceFileFormat {
public:
    kxTraceFileFormat() = delete;

    using ByteReader = platform::bytes::ByteReader;
    using ByteWriter = platform::bytes::ByteWriter;

    // ---- primitive types ----------------------------------------------------
    using INT1 = uint8_t;
    using BYTE1 = uint8_t;
    using INT2 = int16_t;
    using INT4 = int32_t;
    using INT8 = int64_t;
    using TTickCount2 = int16_t;
    using TTickCount4 = int32_t;
    using TTickCount8 = int64_t;

    using TShortTraceUnitId = uint16_t;
    using TShortModuleId = TShortTraceUnitId;
    using TShortFunctionId = TShortTraceUnitId;
    using TShortClassId = TShortTraceUnitId;
    using TShortCompileUnitId = TShortTraceUnitId;
    using TShortSourceFileId = TShortTraceUnitId;
    using TShortUserEventId = TShortTraceUnitId;
    using TTraceUnitId = uint32_t;
    using TModuleId = TTraceUnitId;
    using TFunctionId = TTraceUnitId;
    using TUserEventId = TTraceUnitId;
    using TEventType = uint8_t;
    using TTraceEventThreadNumber = uint8_t;
    using TShortStackDepth = uint16_t;
    using TTimestamps = int16_t;

    // ---- constants ----------------------------------------------------------
    static constexpr uint32_t kMagicNumber = 0x5019EB1F;

    // Header flags.
    static constexpr uint16_t kBufferWrapped = 0x1;
    static constexpr uint16_t kTimerWrapped = 0x2;
    static constexpr uint16_t kCorvelFormat = 0x4;
    static constexpr uint16_t kFATaskTime = 0x10;

    // TINFO _timestamps.
    static constexpr TTimestamps kNoTimestamps = 0;
    static constexpr TTimestamps kTimestamps = -1;

    // TModuleData _flags.
    static constexpr uint8_t kModuleIsTraceable = 0x80;
    static constexpr uint8_t kModuleWasEnabled = 0x40;
    static constexpr uint8_t kModuleWasTraced = 0x20;
    static constexpr uint8_t kModuleIsKernelInterceptDll = 0x10;

    // TFunctionData _flags.
    static constexpr uint32_t kNoFunction = 0x0;
    static constexpr uint32_t kCFunction = 0x1;
    static constexpr uint32_t kMemberFunction = 0x2;
    static constexpr uint32_t kConstructor = 0x4;
    static constexpr uint32_t kDestructor = 0x8;
    static constexpr uint32_t kStaticFunction = 0x10;
    static constexpr uint32_t kPrivateFunction = 0x20;
    static constexpr uint32_t kProtectedFunction = 0x40;
    static constexpr uint32_t kPublicFunction = 0x80;
    static constexpr uint32_t kVirtualFunction = 0x100;
    static constexpr uint32_t kInlineFunction = 0x200;
    static constexpr uint32_t kCobolParagraph = 0x400;
    static constexpr uint32_t kSegmentDataIsPresent = 0x800;
    static constexpr uint32_t kMangledNameIsPresent = 0x800;

    // TParentClassData / TContainedClassData _flags.
    static constexpr uint32_t kNoClassValue = 0;
    static constexpr uint32_t kPrivateClass = 1;
    static constexpr uint32_t kProtectedClass = 2;
    static constexpr uint32_t kPublicClass = 4;
    static constexpr uint32_t kVirtualBaseClass = 8;
    static constexpr uint32_t kXomVirtualBaseClass = 0x10;

    // Checkpoints: checkpoint k describes the state after k * 1024 events.
    static constexpr uint32_t kCheckpointSpacing = 1024;

    // TRACE record type bytes and the masks that classify them.
    static constexpr uint8_t kFunctionCall = 0x00;
    static constexpr uint8_t kUserEvent = 0x80;
    static constexpr uint8_t kThreadSwitch = 0xE0;
    static constexpr uint8_t kThreadCreate = 0xE8;
    static constexpr uint8_t kFunctionReturn = 0xF0;
    static constexpr uint8_t kLongFunctionCall = 0xF4;
    static constexpr uint8_t kLongUserEvent = 0xF8;
    static constexpr uint8_t kLongDeltaTimeFlag = 0xFF;
    static constexpr uint8_t kFunctionCallMask = 0x80;
    static constexpr uint8_t kUserEventMask = 0xC0;
    static constexpr uint8_t kFunctionReturnMask = 0xFC;
    static constexpr uint8_t kLongFunctionCallMask = 0xFC;
    static constexpr uint8_t kLongUserEventMask = 0xFC;
    static constexpr uint16_t kMaxFunctionIdWithTime = 0x1FFF;
    static constexpr uint16_t kMaxFunctionIdWithoutTime = 0x7FFF;
    static constexpr uint16_t kMaxUserEventIdWithTime = 0xFFF;
    static constexpr uint16_t kMaxUserEventIdWithoutTime = 0x3FFF;
    // User-event id of the flush markers.
    static constexpr uint16_t kFlushMarkerUserEventId = 0;

    // TFGInfoSection _timeType.
    static constexpr int32_t kISUndefTime = 0;
    static constexpr int32_t kISRealTime = 1;
    static constexpr int32_t kISTaskTime = 2;

    // TINFO _clockFrequency 0 stands for this frequency.
    static constexpr int64_t kDefaultClockFrequency = 1193167;

    // Limits of the string forms.
    static constexpr size_t kMaxTerminatedNameLength = 1023;
    static constexpr size_t kMaxNoteTextLength = 254;
    static constexpr size_t kCommentSize = 64;

    // Layout of a file from the trace generator.
    static constexpr uint16_t kGeneratorNumberOfSections = 10;

    // Section names (exactly as in the table; at most 8 characters).
    static constexpr std::string_view kTInfoSectionName = "TINFO";
    static constexpr std::string_view kTraceSectionName = "TRACE";
    static constexpr std::string_view kTProcsSectionName = "TPROCS";
    static constexpr std::string_view kTUserSectionName = "TUSER";
    static constexpr std::string_view kTCUnitSectionName = "TCUNIT";
    static constexpr std::string_view kTClassSectionName = "TCLASS";
    static constexpr std::string_view kTCheckpointSectionName = "TCHECK";
    static constexpr std::string_view kTSumSectionName = "TSUM";
    static constexpr std::string_view kTSourceSectionName = "TSRCFILE";
    static constexpr std::string_view kTNotesSectionName = "TNOTES";
    static constexpr std::string_view kFGInfoSectionName = "TFGINFO";
    static constexpr std::string_view kFGTraceSectionName = "TFGTRACE";
    static constexpr std::string_view kTThreadIdSectionName = "TTHRDID";

    // Table order of the sections that the generator and the append tool write.
    static constexpr std::array<std::string_view, kGeneratorNumberOfSections> kGeneratorSectionOrder = {
        kTInfoSectionName, kTraceSectionName,       kTProcsSectionName, kTUserSectionName,   kTCUnitSectionName,
        kTClassSectionName, kTCheckpointSectionName, kTSumSectionName,   kTSourceSectionName, kTNotesSectionName};

    // ---- records --------------------------------------------------------------

    // Format version: four INT2.
    struct TVersionId {
        static constexpr size_t kVersionNumberOffset = 0;
        static constexpr size_t kReleaseNumberOffset = 2;
        static constexpr size_t kServiceLevelOffset = 4;
        static constexpr size_t kFixLevelOffset = 6;
        static constexpr size_t kSize = 8;
        int16_t _versionNumber = 0;
        int16_t _releaseNumber = 0;
        int16_t _serviceLevel = 0;
        int16_t _fixLevel = 0;

        void decode(const uint8_t* p) {
            using namespace platform::bytes;
            _versionNumber = loadI16(p + kVersionNumberOffset);
            _releaseNumber = loadI16(p + kReleaseNumberOffset);
            _serviceLevel = loadI16(p + kServiceLevelOffset);
            _fixLevel = loadI16(p + kFixLevelOffset);
        }
        void encode(uint8_t* p) const {
            using namespace platform::bytes;
            storeI16(p + kVersionNumberOffset, _versionNumber);
            storeI16(p + kReleaseNumberOffset, _releaseNumber);
            storeI16(p + kServiceLevelOffset, _serviceLevel);
            storeI16(p + kFixLevelOffset, _fixLevel);
        }
        static bool read(ByteReader& r, TVersionId& out) { return readRecord(r, out); }
        void write(ByteWriter& w) const { writeRecord(w, *this); }
        friend bool operator==(const TVersionId&, const TVersionId&) = default;
    };
    // The version writers put into the header: 4.0.0.0.
    static constexpr TVersionId kCurrentVersionId = {4, 0, 0, 0};

    // Date of the run or of a module file: ASCII MMDDYYYY, no NUL.
    struct TDate {
        static constexpr size_t kMonthOffset = 0;
        static constexpr size_t kDayOffset = 2;
        static constexpr size_t kYearOffset = 4;
        static constexpr size_t kSize = 8;
        std::array<char, 2> _month{};
        std::array<char, 2> _day{};
        std::array<char, 4> _year{};

        void decode(const uint8_t* p) {
            std::memcpy(_month.data(), p + kMonthOffset, 2);
            std::memcpy(_day.data(), p + kDayOffset, 2);
            std::memcpy(_year.data(), p + kYearOffset, 4);
        }
        void encode(uint8_t* p) const {
            std::memcpy(p + kMonthOffset, _month.data(), 2);
            std::memcpy(p + kDayOffset, _day.data(), 2);
            std::memcpy(p + kYearOffset, _year.data(), 4);
        }
        // The 8 characters as they stand.
        std::string asString() const {
            return std::string(_month.data(), 2) + std::string(_day.data(), 2) + std::string(_year.data(), 4);
        }
        // From 8 characters (cut or NUL-padded).
        static TDate fromString(std::string_view text) {
            uint8_t raw[kSize] = {};
            std::memcpy(raw, text.data(), text.size() < kSize ? text.size() : kSize);
            TDate d;
            d.decode(raw);
            return d;
        }
        static bool read(ByteReader& r, TDate& out) { return readRecord(r, out); }
        void write(ByteWriter& w) const { writeRecord(w, *this); }
    };

    // Time of the run or of a module file: ASCII HH:MM:SS.
    struct TTime {
        static constexpr size_t kHoursOffset = 0;
        static constexpr size_t kColon1Offset = 2;
        static constexpr size_t kMinutesOffset = 3;
        static constexpr size_t kColon2Offset = 5;
        static constexpr size_t kSecondsOffset = 6;
        static constexpr size_t kSize = 8;
        std::array<char, 2> _hours{};
        char _colon1 = 0;
        std::array<char, 2> _minutes{};
        char _colon2 = 0;
        std::array<char, 2> _seconds{};

        void decode(const uint8_t* p) {
            std::memcpy(_hours.data(), p + kHoursOffset, 2);
            _colon1 = static_cast<char>(p[kColon1Offset]);
            std::memcpy(_minutes.data(), p + kMinutesOffset, 2);
            _colon2 = static_cast<char>(p[kColon2Offset]);
            std::memcpy(_seconds.data(), p + kSecondsOffset, 2);
        }
        void encode(uint8_t* p) const {
            std::memcpy(p + kHoursOffset, _hours.data(), 2);
            p[kColon1Offset] = static_cast<uint8_t>(_colon1);
            std::memcpy(p + kMinutesOffset, _minutes.data(), 2);
            p[kColon2Offset] = static_cast<uint8_t>(_colon2);
            std::memcpy(p + kSecondsOffset, _seconds.data(), 2);
        }
        std::string asString() const {
            uint8_t raw[kSize];
            encode(raw);
            return std::string(reinterpret_cast<const char*>(raw), kSize);
        }
        static TTime fromString(std::string_view text) {
            uint8_t raw[kSize] = {};
            std::memcpy(raw, text.data(), text.size() < kSize ? text.size() : kSize);
            TTime t;
            t.decode(raw);
            return t;
        }
        static bool read(ByteReader& r, TTime& out) { return readRecord(r, out); }
        void write(ByteWriter& w) const { writeRecord(w, *this); }
    };

    // Header of each logical trace file (at its first byte).
    struct THeader {
        static constexpr size_t kMagicNumberOffset = 0;
        static constexpr size_t kVersionIdOffset = 4;
        static constexpr size_t kNumberOfSectionsOffset = 12;
        static constexpr size_t kFlagsOffset = 14;
        static constexpr size_t kReservedOffset = 16;
        static constexpr size_t kReservedSize = 14;
        static constexpr size_t kSize = 30;
        uint32_t _magicNumber = 0;
        TVersionId _versionId;
        uint16_t _numberOfSections = 0;
        uint16_t _flags = 0;
        std::array<uint8_t, kReservedSize> _reserved{};

        void decode(const uint8_t* p) {
            using namespace platform::bytes;
            _magicNumber = loadU32(p + kMagicNumberOffset);
            _versionId.decode(p + kVersionIdOffset);
            _numberOfSections = loadU16(p + kNumberOfSectionsOffset);
            _flags = loadU16(p + kFlagsOffset);
            std::memcpy(_reserved.data(), p + kReservedOffset, kReservedSize);
        }
        void encode(uint8_t* p) const {
            using namespace platform::bytes;
            storeU32(p + kMagicNumberOffset, _magicNumber);
            _versionId.encode(p + kVersionIdOffset);
            storeU16(p + kNumberOfSectionsOffset, _numberOfSections);
            storeU16(p + kFlagsOffset, _flags);
            std::memcpy(p + kReservedOffset, _reserved.data(), kReservedSize);
        }
        static bool read(ByteReader& r, THeader& out) { return readRecord(r, out); }
        void write(ByteWriter& w) const { writeRecord(w, *this); }
    };

    // One entry of the section table, which follows the header.
    struct TSectionTableEntry {
        static constexpr size_t kNameOffset = 0;
        static constexpr size_t kNameSize = 8;
        static constexpr size_t kOffsetOffset = 8;
        static constexpr size_t kLengthOffset = 12;
        static constexpr size_t kSize = 16;
        std::array<uint8_t, kNameSize> _name{};
        uint32_t _offset = 0;  // from the start of the logical trace file
        uint32_t _length = 0;

        void decode(const uint8_t* p) {
            using namespace platform::bytes;
            std::memcpy(_name.data(), p + kNameOffset, kNameSize);
            _offset = loadU32(p + kOffsetOffset);
            _length = loadU32(p + kLengthOffset);
        }
        void encode(uint8_t* p) const {
            using namespace platform::bytes;
            std::memcpy(p + kNameOffset, _name.data(), kNameSize);
            storeU32(p + kOffsetOffset, _offset);
            storeU32(p + kLengthOffset, _length);
        }
        // The name: the 8 bytes cut at the first NUL (8 characters need none).
        std::string name() const {
            const void* nul = std::memchr(_name.data(), 0, kNameSize);
            const size_t n = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - _name.data()) : kNameSize;
            return std::string(reinterpret_cast<const char*>(_name.data()), n);
        }
        // Exact comparison of the name with a known section name.
        bool hasName(std::string_view wanted) const { return name() == wanted; }
        // Sets the name: up to 8 characters, NUL-padded.
        void setName(std::string_view text) {
            _name.fill(0);
            std::memcpy(_name.data(), text.data(), text.size() < kNameSize ? text.size() : kNameSize);
        }
        // The byte just past the section, from the logical start (no overflow).
        uint64_t end() const { return uint64_t{_offset} + _length; }
        static bool read(ByteReader& r, TSectionTableEntry& out) { return readRecord(r, out); }
        void write(ByteWriter& w) const { writeRecord(w, *this); }
    };
    static constexpr size_t kSectionTableOffset = THeader::kSize;
    // Where the generator's TRACE section starts: header and ten entries.
    static constexpr uint32_t kGeneratorTraceSectionOffset =
        kSectionTableOffset + kGeneratorNumberOfSections * TSectionTableEntry::kSize;

    // Hook overheads per invocation kind, seven INT2.
    struct TOverheadTimes {
        static constexpr size_t kFunctionCallOffset = 0;
        static constexpr size_t kFunctionReturnOffset = 2;
        static constexpr size_t kLibraryCallOffset = 4;
        static constexpr size_t kLibraryReturnOffset = 6;
        static constexpr size_t kNotUsed1Offset = 8;
        static constexpr size_t kUserEventOffset = 10;
        static constexpr size_t kNotUsed2Offset = 12;
        static constexpr size_t kSize = 14;
        int16_t _functionCall = 0;
        int16_t _functionReturn = 0;
        int16_t _libraryCall = 0;
        int16_t _libraryReturn = 0;
        int16_t _notUsed1 = 0;
        int16_t _userEvent = 0;
        int16_t _notUsed2 = 0;

        void decode(const uint8_t* p) {
            using namespace platform::bytes;
            _functionCall = loadI16(p + kFunctionCallOffset);
            _functionReturn = loadI16(p + kFunctionReturnOffset);
            _libraryCall = loadI16(p + kLibraryCallOffset);
            _libraryReturn = loadI16(p + kLibraryReturnOffset);
            _notUsed1 = loadI16(p + kNotUsed1Offset);
            _userEvent = loadI16(p + kUserEventOffset);
            _notUsed2 = loadI16(p + kNotUsed2Offset);
        }
        void encode(uint8_t* p) const {
            using namespace platform::bytes;
            storeI16(p + kFunctionCallOffset, _functionCall);
            storeI16(p + kFunctionReturnOffset, _functionReturn);
            storeI16(p + kLibraryCallOffset, _libraryCall);
            storeI16(p + kLibraryReturnOffset, _libraryReturn);
            storeI16(p + kNotUsed1Offset, _notUsed1);
            storeI16(p + kUserEventOffset, _userEvent);
            storeI16(p + kNotUsed2Offset, _notUsed2);
        }
    };

    // TINFO: the fixed part (230 bytes).  After it, when the section's length
    // exceeds 230 + 2 * _maxThreadNumber, the opaque 256-byte block; then
    // _maxThreadNumber INT2 maximum call depths (threads 1, 2, ...), unsigned.
    struct TINFOSection {
        static constexpr size_t kDateOffset = 0;
        static constexpr size_t kTimeOffset = 8;
        static constexpr size_t kNumberOfModulesOffset = 16;
        static constexpr size_t kNumberOfModulesWithEventsOffset = 18;
        static constexpr size_t kNumberOfFunctionsOffset = 20;
        static constexpr size_t kNumberOfClassesOffset = 22;
        static constexpr size_t kNumberOfCompileUnitsOffset = 24;
        static constexpr size_t kNumberOfUserEventStringsOffset = 26;
        static constexpr size_t kNotUsed1Offset = 28;
        static constexpr size_t kNumberOfThreadsOffset = 30;
        static constexpr size_t kMaxThreadNumberOffset = 32;
        static constexpr size_t kTimestampsOffset = 34;
        static constexpr size_t kNumberOfEventsOffset = 36;
        static constexpr size_t kNumberOfUserEventsInTraceOffset = 40;
        static constexpr size_t kNumberOfMonitorCallsInTraceOffset = 44;
        static constexpr size_t kNumberOfReturnsAfterReturnsOffset = 48;
        static constexpr size_t kNumberOfUserEventsAfterReturnsOffset = 52;
        static constexpr size_t kTicksAtFirstEventOffset = 56;
        static constexpr size_t kTicksAtLastEventOffset = 60;
        static constexpr size_t kTicksAtProgramEndOffset = 68;
        static constexpr size_t kLoggingOverheadOffset = 76;
        static constexpr size_t kMonitorCallOverheadOffset = 80;
        static constexpr size_t kNotUsed2Offset = 84;
        static constexpr size_t kNotUsed3Offset = 88;
        static constexpr size_t kOverheadOffset = 92;
        static constexpr size_t kCommentOffset = 106;
        static constexpr size_t kNotUsed4Offset = 170;
        static constexpr size_t kNotUsed4Size = 36;
        static constexpr size_t kClockFrequencyOffset = 206;
        static constexpr size_t kSoftwarePlatformOffset = 214;
        static constexpr size_t kReservedOffset = 215;
        static constexpr size_t kReservedSize = 15;
        static constexpr size_t kSize = 230;
        // The opaque block of another host platform.
        static constexpr size_t kVSKDataSize = 256;

        TDate _date;
        TTime _time;
        uint16_t _numberOfModules = 0;
        uint16_t _numberOfModulesWithEvents = 0;
        uint16_t _numberOfFunctions = 0;
        uint16_t _numberOfClasses = 0;
        uint16_t _numberOfCompileUnits = 0;
        uint16_t _numberOfUserEventStrings = 0;
        int16_t _notUsed1 = 0;
        uint16_t _numberOfThreads = 0;
        uint16_t _maxThreadNumber = 0;
        TTimestamps _timestamps = kNoTimestamps;
        uint32_t _numberOfEvents = 0;
        uint32_t _numberOfUserEventsInTrace = 0;
        uint32_t _numberOfMonitorCallsInTrace = 0;
        uint32_t _numberOfReturnsAfterReturns = 0;
        uint32_t _numberOfUserEventsAfterReturns = 0;
        TTickCount4 _ticksAtFirstEvent = 0;
        TTickCount8 _ticksAtLastEvent = 0;
        TTickCount8 _ticksAtProgramEnd = 0;
        TTickCount4 _loggingOverhead = 0;
        TTickCount4 _monitorCallOverhead = 0;
        int32_t _notUsed2 = 0;
        int32_t _notUsed3 = 0;
        TOverheadTimes _overhead;
        std::array<uint8_t, kCommentSize> _comment{};
        std::array<uint8_t, kNotUsed4Size> _notUsed4{};
        TTickCount8 _clockFrequency = 0;
        uint8_t _softwarePlatform = 0;
        std::array<uint8_t, kReservedSize> _reserved{};

        // Records carry deltas: any non-zero _timestamps.
        bool isTimed() const { return _timestamps != 0; }
        // Ticks per second, with 0 read as the default frequency.
        int64_t clockFrequency() const { return _clockFrequency == 0 ? kDefaultClockFrequency : _clockFrequency; }
        // The comment up to its NUL (at most 64 characters).
        std::string comment() const {
            const void* nul = std::memchr(_comment.data(), 0, _comment.size());
            const size_t n = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - _comment.data()) : _comment.size();
            return std::string(reinterpret_cast<const char*>(_comment.data()), n);
        }
        // Sets the comment: its first 63 characters, the rest of the 64 bytes 0.
        void setComment(std::string_view text) {
            _comment.fill(0);
            std::memcpy(_comment.data(), text.data(), text.size() < kCommentSize - 1 ? text.size() : kCommentSize - 1);
        }
        // Whether a section of this length holds the 256-byte block.
        bool hasVSKData(uint32_t sectionLength) const {
            return uint64_t{sectionLength} > kSize + 2 * uint64_t{_maxThreadNumber};
        }

        void decode(const uint8_t* p) {
            using namespace platform::bytes;
            _date.decode(p + kDateOffset);
            _time.decode(p + kTimeOffset);
            _numberOfModules = loadU16(p + kNumberOfModulesOffset);
            _numberOfModulesWithEvents = loadU16(p + kNumberOfModulesWithEventsOffset);
            _numberOfFunctions = loadU16(p + kNumberOfFunctionsOffset);
            _numberOfClasses = loadU16(p + kNumberOfClassesOffset);
            _numberOfCompileUnits = loadU16(p + kNumberOfCompileUnitsOffset);
            _numberOfUserEventStrings = loadU16(p + kNumberOfUserEventStringsOffset);
            _notUsed1 = loadI16(p + kNotUsed1Offset);
            _numberOfThreads = loadU16(p + kNumberOfThreadsOffset);
            _maxThreadNumber = loadU16(p + kMaxThreadNumberOffset);
            _timestamps = loadI16(p + kTimestampsOffset);
            _numberOfEvents = loadU32(p + kNumberOfEventsOffset);
            _numberOfUserEventsInTrace = loadU32(p + kNumberOfUserEventsInTraceOffset);
            _numberOfMonitorCallsInTrace = loadU32(p + kNumberOfMonitorCallsInTraceOffset);
            _numberOfReturnsAfterReturns = loadU32(p + kNumberOfReturnsAfterReturnsOffset);
            _numberOfUserEventsAfterReturns = loadU32(p + kNumberOfUserEventsAfterReturnsOffset);
            _ticksAtFirstEvent = loadI32(p + kTicksAtFirstEventOffset);
            _ticksAtLastEvent = loadI64(p + kTicksAtLastEventOffset);
            _ticksAtProgramEnd = loadI64(p + kTicksAtProgramEndOffset);
            _loggingOverhead = loadI32(p + kLoggingOverheadOffset);
            _monitorCallOverhead = loadI32(p + kMonitorCallOverheadOffset);
            _notUsed2 = loadI32(p + kNotUsed2Offset);
            _notUsed3 = loadI32(p + kNotUsed3Offset);
            _overhead.decode(p + kOverheadOffset);
            std::memcpy(_comment.data(), p + kCommentOffset, kCommentSize);
            std::memcpy(_notUsed4.data(), p + kNotUsed4Offset, kNotUsed4Size);
            _clockFrequency = loadI64(p + kClockFrequencyOffset);
            _softwarePlatform = p[kSoftwarePlatformOffset];
            std::memcpy(_reserved.data(), p + kReservedOffset, kReservedSize);
        }
        void encode(uint8_t* p) const {
            using namespace platform::bytes;
            _date.encode(p + kDateOffset);
            _time.encode(p + kTimeOffset);
            storeU16(p + kNumberOfModulesOffset, _numberOfModules);
            storeU16(p + kNumberOfModulesWithEventsOffset, _numberOfModulesWithEvents);
            storeU16(p + kNumberOfFunctionsOffset, _numberOfFunctions);
            storeU16(p + kNumberOfClassesOffset, _numberOfClasses);
            storeU16(p + kNumberOfCompileUnitsOffset, _numberOfCompileUnits);
            storeU16(p + kNumberOfUserEventStringsOffset, _numberOfUserEventStrings);
            storeI16(p + kNotUsed1Offset, _notUsed1);
            storeU16(p + kNumberOfThreadsOffset, _numberOfThreads);
            storeU16(p + kMaxThreadNumberOffset, _maxThreadNumber);
            storeI16(p + kTimestampsOffset, _timestamps);
            storeU32(p + kNumberOfEventsOffset, _numberOfEvents);
            storeU32(p + kNumberOfUserEventsInTraceOffset, _numberOfUserEventsInTrace);
            storeU32(p + kNumberOfMonitorCallsInTraceOffset, _numberOfMonitorCallsInTrace);
            storeU32(p + kNumberOfReturnsAfterReturnsOffset, _numberOfReturnsAfterReturns);
            storeU32(p + kNumberOfUserEventsAfterReturnsOffset, _numberOfUserEventsAfterReturns);
            storeI32(p + kTicksAtFirstEventOffset, _ticksAtFirstEvent);
            storeI64(p + kTicksAtLastEventOffset, _ticksAtLastEvent);
            storeI64(p + kTicksAtProgramEndOffset, _ticksAtProgramEnd);
            storeI32(p + kLoggingOverheadOffset, _loggingOverhead);
            storeI32(p + kMonitorCallOverheadOffset, _monitorCallOverhead);
            storeI32(p + kNotUsed2Offset, _notUsed2);
            storeI32(p + kNotUsed3Offset, _notUsed3);
            _overhead.encode(p + kOverheadOffset);
            std::memcpy(p + kCommentOffset, _comment.data(), kCommentSize);
            std::memcpy(p + kNotUsed4Offset, _notUsed4.data(), kNotUsed4Size);
            storeI64(p + kClockFrequencyOffset, _clockFrequency);
            p[kSoftwarePlatformOffset] = _softwarePlatform;
            std::memcpy(p + kReservedOffset, _reserved.data(), kReservedSize);
        }
        static bool read(ByteReader& r, TINFOSection& out) { return readRecord(r, out); }
        void write(ByteWriter& w) const { writeRecord(w, *this); }
    };

    // Software platform byte of TINFO.
    enum TSoftwarePlatform : uint8_t {
        kNotSpecified = 0x00,
        kHalvern = 0x01,
        kQuintor = 0x11,
        kUXA = 0x21,
        kWindows = 0x30,
        kWindows95 = 0x31,
        kWindows98 = 0x32,
        kWindowsNT = 0x33,
        kWindows2000 = 0x34,
        kPelmar = 0x41,
    };

    // TPROCS module record; followed by the module name (L characters and a
    // NUL) and _numberOfFunctions function records.
    struct TModuleData {
        static constexpr size_t kModuleDataLengthOffset = 0;
        static constexpr size_t kModuleIdOffset = 4;
        static constexpr size_t kNumberOfFunctionsOffset = 6;
        static constexpr size_t kModificationDateOffset = 8;
        static constexpr size_t kModificationTimeOffset = 16;
        static constexpr size_t kFlagsOffset = 24;
        static constexpr size_t kModuleNameLengthOffset = 25;
        static constexpr size_t kSize = 27;
        uint32_t _moduleDataLength = 0;  // this record, the name and all function records
        TShortModuleId _moduleId = 0;
        uint16_t _numberOfFunctions = 0;
        TDate _modificationDate;
        TTime _modificationTime;
        uint8_t _flags = 0;
        uint16_t _moduleNameLength = 0;

        void decode(const uint8_t* p) {
            using namespace platform::bytes;
            _moduleDataLength = loadU32(p + kModuleDataLengthOffset);
            _moduleId = loadU16(p + kModuleIdOffset);
            _numberOfFunctions = loadU16(p + kNumberOfFunctionsOffset);
            _modificationDate.decode(p + kModificationDateOffset);
            _modificationTime.decode(p + kModificationTimeOffset);
            _flags = p[kFlagsOffset];
            _moduleNameLength = loadU16(p + kModuleNameLengthOffset);
        }
        void encode(uint8_t* p) const {
            using namespace platform::bytes;
            storeU32(p + kModuleDataLengthOffset, _moduleDataLength);
            storeU16(p + kModuleIdOffset, _moduleId);
            storeU16(p + kNumberOfFunctionsOffset, _numberOfFunctions);
            _modificationDate.encode(p + kModificationDateOffset);
            _modificationTime.encode(p + kModificationTimeOffset);
            p[kFlagsOffset] = _flags;
            storeU16(p + kModuleNameLengthOffset, _moduleNameLength);
        }
        static bool read(ByteReader& r, TModuleData& out) { return readRecord(r, out); }
        void write(ByteWriter& w) const { writeRecord(w, *this); }
    };

    // TPROCS function record; followed by the function name (L characters and
    // a NUL) and, when _flags holds kSegmentDataIsPresent, a TSegmentData.
    struct TFunctionData {
        static constexpr size_t kFunctionIdOffset = 0;
        static constexpr size_t kFlagsOffset = 2;
        static constexpr size_t kSizeOffset = 6;
        static constexpr size_t kAddressOffset = 10;
        static constexpr size_t kClassIdOffset = 14;
        static constexpr size_t kSourceFileIdOffset = 16;
        static constexpr size_t kLineNumberOffset = 18;
        static constexpr size_t kMaxCallTimeEventNumberOffset = 22;
        static constexpr size_t kFunctionNameLengthOffset = 26;
        static constexpr size_t kSize = 28;
        TShortFunctionId _functionId = 0;
        uint32_t _flags = 0;
        uint32_t _size = 0;
        uint32_t _address = 0;
        TShortClassId _classId = 0;
        TShortSourceFileId _sourceFileId = 0;
        uint32_t _lineNumber = 0;
        uint32_t _maxCallTimeEventNumber = 0;
        uint16_t _functionNameLength = 0;

        bool hasSegmentData() const { return (_flags & kSegmentDataIsPresent) != 0; }
        void decode(const uint8_t* p) {
            using namespace platform::bytes;
            _functionId = loadU16(p + kFunctionIdOffset);
            _flags = loadU32(p + kFlagsOffset);
            _size = loadU32(p + kSizeOffset);
            _address = loadU32(p + kAddressOffset);
            _classId = loadU16(p + kClassIdOffset);
            _sourceFileId = loadU16(p + kSourceFileIdOffset);
            _lineNumber = loadU32(p + kLineNumberOffset);
            _maxCallTimeEventNumber = loadU32(p + kMaxCallTimeEventNumberOffset);
            _functionNameLength = loadU16(p + kFunctionNameLengthOffset);
        }
        void encode(uint8_t* p) const {
            using namespace platform::bytes;
            storeU16(p + kFunctionIdOffset, _functionId);
            storeU32(p + kFlagsOffset, _flags);
            storeU32(p + kSizeOffset, _size);
            storeU32(p + kAddressOffset, _address);
            storeU16(p + kClassIdOffset, _classId);
            storeU16(p + kSourceFileIdOffset, _sourceFileId);
            storeU32(p + kLineNumberOffset, _lineNumber);
            storeU32(p + kMaxCallTimeEventNumberOffset, _maxCallTimeEventNumber);
            storeU16(p + kFunctionNameLengthOffset, _functionNameLength);
        }
        static bool read(ByteReader& r, TFunctionData& out) { return readRecord(r, out); }
        void write(ByteWriter& w) const { writeRecord(w, *this); }
    };

    // Segment pair after a function name (only with kSegmentDataIsPresent).
    struct TSegmentData {
        static constexpr size_t kSegmentIdOffset = 0;
        static constexpr size_t kSegmentOffsetOffset = 4;
        static constexpr size_t kSize = 8;
        uint32_t _segmentId = 0;
        uint32_t _offset = 0;

        void decode(const uint8_t* p) {
            _segmentId = platform::bytes::loadU32(p + kSegmentIdOffset);
            _offset = platform::bytes::loadU32(p + kSegmentOffsetOffset);
        }
        void encode(uint8_t* p) const {
            platform::bytes::storeU32(p + kSegmentIdOffset, _segmentId);
            platform::bytes::storeU32(p + kSegmentOffsetOffset, _offset);
        }
        static bool read(ByteReader& r, TSegmentData& out) { return readRecord(r, out); }
        void write(ByteWriter& w) const { writeRecord(w, *this); }
    };

    // TCUNIT group header (one per module).
    struct TCompileUnitHeader {
        static constexpr size_t kModuleIdOffset = 0;
        static constexpr size_t kNumberOfCompileUnitsOffset = 2;
        static constexpr size_t kSize = 4;
        TShortModuleId _moduleId = 0;
        uint16_t _numberOfCompileUnits = 0;

        void decode(const uint8_t* p) {
            _moduleId = platform::bytes::loadU16(p + kModuleIdOffset);
            _numberOfCompileUnits = platform::bytes::loadU16(p + kNumberOfCompileUnitsOffset);
        }
        void encode(uint8_t* p) const {
            platform::bytes::storeU16(p + kModuleIdOffset, _moduleId);
            platform::bytes::storeU16(p + kNumberOfCompileUnitsOffset, _numberOfCompileUnits);
        }
        static bool read(ByteReader& r, TCompileUnitHeader& out) { return readRecord(r, out); }
        void write(ByteWriter& w) const { writeRecord(w, *this); }
    };

    // TCUNIT unit record; followed by the terminated unit name and
    // _numberOfFunctions INT2 function ids.
    struct TCompileUnitData {
        static constexpr size_t kCompileUnitIdOffset = 0;
        static constexpr size_t kNumberOfFunctionsOffset = 2;
        static constexpr size_t kSize = 4;
        TShortCompileUnitId _compileUnitId = 0;
        uint16_t _numberOfFunctions = 0;

        void decode(const uint8_t* p) {
            _compileUnitId = platform::bytes::loadU16(p + kCompileUnitIdOffset);
            _numberOfFunctions = platform::bytes::loadU16(p + kNumberOfFunctionsOffset);
        }
        void encode(uint8_t* p) const {
            platform::bytes::storeU16(p + kCompileUnitIdOffset, _compileUnitId);
            platform::bytes::storeU16(p + kNumberOfFunctionsOffset, _numberOfFunctions);
        }
        static bool read(ByteReader& r, TCompileUnitData& out) { return readRecord(r, out); }
        void write(ByteWriter& w) const { writeRecord(w, *this); }
    };

    // TCLASS record; followed by the class name (L characters and a NUL),
    // the parent and the contained class records.
    struct TClassData {
        static constexpr size_t kClassIdOffset = 0;
        static constexpr size_t kSizeOffset = 2;
        static constexpr size_t kNumberOfParentClassesOffset = 6;
        static constexpr size_t kNumberOfContainedClassesOffset = 8;
        static constexpr size_t kSourceFileIdOffset = 10;
        static constexpr size_t kLineNumberOffset = 12;
        static constexpr size_t kClassNameLengthOffset = 16;
        static constexpr size_t kSize = 18;
        TShortClassId _classId = 0;
        uint32_t _size = 0;
        uint16_t _numberOfParentClasses = 0;
        uint16_t _numberOfContainedClasses = 0;
        TShortSourceFileId _sourceFileId = 0;
        uint32_t _lineNumber = 0;
        uint16_t _classNameLength = 0;

        void decode(const uint8_t* p) {
            using namespace platform::bytes;
            _classId = loadU16(p + kClassIdOffset);
            _size = loadU32(p + kSizeOffset);
            _numberOfParentClasses = loadU16(p + kNumberOfParentClassesOffset);
            _numberOfContainedClasses = loadU16(p + kNumberOfContainedClassesOffset);
            _sourceFileId = loadU16(p + kSourceFileIdOffset);
            _lineNumber = loadU32(p + kLineNumberOffset);
            _classNameLength = loadU16(p + kClassNameLengthOffset);
        }
        void encode(uint8_t* p) const {
            using namespace platform::bytes;
            storeU16(p + kClassIdOffset, _classId);
            storeU32(p + kSizeOffset, _size);
            storeU16(p + kNumberOfParentClassesOffset, _numberOfParentClasses);
            storeU16(p + kNumberOfContainedClassesOffset, _numberOfContainedClasses);
            storeU16(p + kSourceFileIdOffset, _sourceFileId);
            storeU32(p + kLineNumberOffset, _lineNumber);
            storeU16(p + kClassNameLengthOffset, _classNameLength);
        }
        static bool read(ByteReader& r, TClassData& out) { return readRecord(r, out); }
        void write(ByteWriter& w) const { writeRecord(w, *this); }
    };

    // A parent or contained class of a TCLASS record.
    struct TParentClassData {
        static constexpr size_t kClassIdOffset = 0;
        static constexpr size_t kFlagsOffset = 2;
        static constexpr size_t kOffsetOffset = 6;
        static constexpr size_t kSize = 10;
        TShortClassId _classId = 0;
        uint32_t _flags = 0;
        uint32_t _offset = 0;

        void decode(const uint8_t* p) {
            using namespace platform::bytes;
            _classId = loadU16(p + kClassIdOffset);
            _flags = loadU32(p + kFlagsOffset);
            _offset = loadU32(p + kOffsetOffset);
        }
        void encode(uint8_t* p) const {
            using namespace platform::bytes;
            storeU16(p + kClassIdOffset, _classId);
            storeU32(p + kFlagsOffset, _flags);
            storeU32(p + kOffsetOffset, _offset);
        }
        static bool read(ByteReader& r, TParentClassData& out) { return readRecord(r, out); }
        void write(ByteWriter& w) const { writeRecord(w, *this); }
    };
    using TContainedClassData = TParentClassData;

    // The clocks and position of a checkpoint (24 bytes at offset 8 of it).
    struct TCheckpointData2 {
        static constexpr size_t kClockOffset = 0;
        static constexpr size_t kAdjustedClockOffset = 8;
        static constexpr size_t kOffsetOffset = 16;
        static constexpr size_t kThreadNumberOffset = 20;
        static constexpr size_t kSize = 24;
        TTickCount8 _clock = 0;          // sum of the raw deltas
        TTickCount8 _adjustedClock = 0;  // the same less the overheads
        uint32_t _offset = 0;            // first TRACE record after it, from the logical start
        uint32_t _threadNumber = 0;      // current thread, 1-based

        void decode(const uint8_t* p) {
            using namespace platform::bytes;
            _clock = loadI64(p + kClockOffset);
            _adjustedClock = loadI64(p + kAdjustedClockOffset);
            _offset = loadU32(p + kOffsetOffset);
            _threadNumber = loadU32(p + kThreadNumberOffset);
        }
        void encode(uint8_t* p) const {
            using namespace platform::bytes;
            storeI64(p + kClockOffset, _clock);
            storeI64(p + kAdjustedClockOffset, _adjustedClock);
            storeU32(p + kOffsetOffset, _offset);
            storeU32(p + kThreadNumberOffset, _threadNumber);
        }
    };

    // TCHECK: an INT4 count, then the checkpoints.  Each checkpoint is this
    // record, _numberOfThreads INT2 depths (threads 1..n), then per thread
    // its depth's INT2 function ids, outermost call first.  _size covers all.
    struct TCheckpointData {
        static constexpr size_t kNotUsedOffset = 0;
        static constexpr size_t kSizeOffset = 4;
        static constexpr size_t kCheckpointDataOffset = 8;
        static constexpr size_t kNumberOfThreadsOffset = 32;
        static constexpr size_t kSize = 36;
        uint32_t _notUsed = 0;
        uint32_t _size = 0;
        TCheckpointData2 _checkpointData;
        uint32_t _numberOfThreads = 0;

        void decode(const uint8_t* p) {
            using namespace platform::bytes;
            _notUsed = loadU32(p + kNotUsedOffset);
            _size = loadU32(p + kSizeOffset);
            _checkpointData.decode(p + kCheckpointDataOffset);
            _numberOfThreads = loadU32(p + kNumberOfThreadsOffset);
        }
        void encode(uint8_t* p) const {
            using namespace platform::bytes;
            storeU32(p + kNotUsedOffset, _notUsed);
            storeU32(p + kSizeOffset, _size);
            _checkpointData.encode(p + kCheckpointDataOffset);
            storeU32(p + kNumberOfThreadsOffset, _numberOfThreads);
        }
        static bool read(ByteReader& r, TCheckpointData& out) { return readRecord(r, out); }
        void write(ByteWriter& w) const { writeRecord(w, *this); }
    };

    // TSUM: per module this header and its function summaries.
    struct TModuleSummaryHeader {
        static constexpr size_t kModuleIdOffset = 0;
        static constexpr size_t kNumberOfFunctionsOffset = 4;
        static constexpr size_t kSize = 8;
        TModuleId _moduleId = 0;
        uint32_t _numberOfFunctions = 0;

        void decode(const uint8_t* p) {
            _moduleId = platform::bytes::loadU32(p + kModuleIdOffset);
            _numberOfFunctions = platform::bytes::loadU32(p + kNumberOfFunctionsOffset);
        }
        void encode(uint8_t* p) const {
            platform::bytes::storeU32(p + kModuleIdOffset, _moduleId);
            platform::bytes::storeU32(p + kNumberOfFunctionsOffset, _numberOfFunctions);
        }
        static bool read(ByteReader& r, TModuleSummaryHeader& out) { return readRecord(r, out); }
        void write(ByteWriter& w) const { writeRecord(w, *this); }
    };

    // TSUM: per function this header and its thread summaries.
    struct TFunctionSummaryHeader {
        static constexpr size_t kFunctionIdOffset = 0;
        static constexpr size_t kNumberOfThreadsOffset = 4;
        static constexpr size_t kSize = 8;
        TFunctionId _functionId = 0;
        uint32_t _numberOfThreads = 0;

        void decode(const uint8_t* p) {
            _functionId = platform::bytes::loadU32(p + kFunctionIdOffset);
            _numberOfThreads = platform::bytes::loadU32(p + kNumberOfThreadsOffset);
        }
        void encode(uint8_t* p) const {
            platform::bytes::storeU32(p + kFunctionIdOffset, _functionId);
            platform::bytes::storeU32(p + kNumberOfThreadsOffset, _numberOfThreads);
        }
        static bool read(ByteReader& r, TFunctionSummaryHeader& out) { return readRecord(r, out); }
        void write(ByteWriter& w) const { writeRecord(w, *this); }
    };

    // TSUM: one function on one thread; followed by _numberOfFunctions
    // TCalledFunctionSummaryData and _numberOfUserEvents TUserEventSummaryData.
    struct TThreadSummaryData {
        static constexpr size_t kThreadNumberOffset = 0;
        static constexpr size_t kExecutionTimeOffset = 4;
        static constexpr size_t kStackTimeOffset = 12;
        static constexpr size_t kNumberOfCallsOffset = 20;
        static constexpr size_t kMinCallTimeOffset = 24;
        static constexpr size_t kMaxCallTimeOffset = 28;
        static constexpr size_t kNumberOfFunctionsOffset = 32;
        static constexpr size_t kNumberOfUserEventsOffset = 36;
        static constexpr size_t kSize = 40;
        uint32_t _threadNumber = 0;  // 0-based here, unlike everywhere else
        TTickCount8 _executionTime = 0;
        TTickCount8 _stackTime = 0;
        uint32_t _numberOfCalls = 0;
        TTickCount4 _minCallTime = 0;
        TTickCount4 _maxCallTime = 0;
        uint32_t _numberOfFunctions = 0;
        uint32_t _numberOfUserEvents = 0;

        void decode(const uint8_t* p) {
            using namespace platform::bytes;
            _threadNumber = loadU32(p + kThreadNumberOffset);
            _executionTime = loadI64(p + kExecutionTimeOffset);
            _stackTime = loadI64(p + kStackTimeOffset);
            _numberOfCalls = loadU32(p + kNumberOfCallsOffset);
            _minCallTime = loadI32(p + kMinCallTimeOffset);
            _maxCallTime = loadI32(p + kMaxCallTimeOffset);
            _numberOfFunctions = loadU32(p + kNumberOfFunctionsOffset);
            _numberOfUserEvents = loadU32(p + kNumberOfUserEventsOffset);
        }
        void encode(uint8_t* p) const {
            using namespace platform::bytes;
            storeU32(p + kThreadNumberOffset, _threadNumber);
            storeI64(p + kExecutionTimeOffset, _executionTime);
            storeI64(p + kStackTimeOffset, _stackTime);
            storeU32(p + kNumberOfCallsOffset, _numberOfCalls);
            storeI32(p + kMinCallTimeOffset, _minCallTime);
            storeI32(p + kMaxCallTimeOffset, _maxCallTime);
            storeU32(p + kNumberOfFunctionsOffset, _numberOfFunctions);
            storeU32(p + kNumberOfUserEventsOffset, _numberOfUserEvents);
        }
        static bool read(ByteReader& r, TThreadSummaryData& out) { return readRecord(r, out); }
        void write(ByteWriter& w) const { writeRecord(w, *this); }
    };

    // TSUM: a function called from the summarised function, and how often.
    struct TCalledFunctionSummaryData {
        static constexpr size_t kFunctionIdOffset = 0;
        static constexpr size_t kNumberOfCallsOffset = 4;
        static constexpr size_t kSize = 8;
        TFunctionId _functionId = 0;
        uint32_t _numberOfCalls = 0;

        void decode(const uint8_t* p) {
            _functionId = platform::bytes::loadU32(p + kFunctionIdOffset);
            _numberOfCalls = platform::bytes::loadU32(p + kNumberOfCallsOffset);
        }
        void encode(uint8_t* p) const {
            platform::bytes::storeU32(p + kFunctionIdOffset, _functionId);
            platform::bytes::storeU32(p + kNumberOfCallsOffset, _numberOfCalls);
        }
        static bool read(ByteReader& r, TCalledFunctionSummaryData& out) { return readRecord(r, out); }
        void write(ByteWriter& w) const { writeRecord(w, *this); }
    };

    // TSUM: a user event raised within the summarised function, and how often.
    struct TUserEventSummaryData {
        static constexpr size_t kUserEventIdOffset = 0;
        static constexpr size_t kNumberOfCallsOffset = 4;
        static constexpr size_t kSize = 8;
        TUserEventId _userEventId = 0;
        uint32_t _numberOfCalls = 0;

        void decode(const uint8_t* p) {
            _userEventId = platform::bytes::loadU32(p + kUserEventIdOffset);
            _numberOfCalls = platform::bytes::loadU32(p + kNumberOfCallsOffset);
        }
        void encode(uint8_t* p) const {
            platform::bytes::storeU32(p + kUserEventIdOffset, _userEventId);
            platform::bytes::storeU32(p + kNumberOfCallsOffset, _numberOfCalls);
        }
        static bool read(ByteReader& r, TUserEventSummaryData& out) { return readRecord(r, out); }
        void write(ByteWriter& w) const { writeRecord(w, *this); }
    };

    // TSRCFILE record; followed by the source-file name (L characters, NUL).
    struct TSourceFileEntry {
        static constexpr size_t kSourceFileIdOffset = 0;
        static constexpr size_t kSourceFileNameLengthOffset = 2;
        static constexpr size_t kSize = 4;
        TShortSourceFileId _sourceFileId = 0;
        uint16_t _sourceFileNameLength = 0;

        void decode(const uint8_t* p) {
            _sourceFileId = platform::bytes::loadU16(p + kSourceFileIdOffset);
            _sourceFileNameLength = platform::bytes::loadU16(p + kSourceFileNameLengthOffset);
        }
        void encode(uint8_t* p) const {
            platform::bytes::storeU16(p + kSourceFileIdOffset, _sourceFileId);
            platform::bytes::storeU16(p + kSourceFileNameLengthOffset, _sourceFileNameLength);
        }
        static bool read(ByteReader& r, TSourceFileEntry& out) { return readRecord(r, out); }
        void write(ByteWriter& w) const { writeRecord(w, *this); }
    };

    // TNOTES record; followed by the note's L characters and a NUL.
    struct TNoteEntry {
        static constexpr size_t kEventNumberOffset = 0;
        static constexpr size_t kLengthOfTextOffset = 4;
        static constexpr size_t kSize = 5;
        uint32_t _eventNumber = 0;  // event number of the annotated event less 1
        uint8_t _lengthOfText = 0;  // at most 254

        void decode(const uint8_t* p) {
            _eventNumber = platform::bytes::loadU32(p + kEventNumberOffset);
            _lengthOfText = p[kLengthOfTextOffset];
        }
        void encode(uint8_t* p) const {
            platform::bytes::storeU32(p + kEventNumberOffset, _eventNumber);
            p[kLengthOfTextOffset] = _lengthOfText;
        }
        static bool read(ByteReader& r, TNoteEntry& out) { return readRecord(r, out); }
        void write(ByteWriter& w) const { writeRecord(w, *this); }
    };

    // TFGINFO: sampling information.
    struct TFGInfoSection {
        static constexpr size_t kTimerIntervalOffset = 0;
        static constexpr size_t kStartTimeOffset = 4;
        static constexpr size_t kEndTimeOffset = 12;
        static constexpr size_t kTimeTypeOffset = 20;
        static constexpr size_t kSize = 24;
        int32_t _timerInterval = 0;
        std::array<uint8_t, 8> _startTime{};
        std::array<uint8_t, 8> _endTime{};
        int32_t _timeType = kISUndefTime;

        void decode(const uint8_t* p) {
            _timerInterval = platform::bytes::loadI32(p + kTimerIntervalOffset);
            std::memcpy(_startTime.data(), p + kStartTimeOffset, 8);
            std::memcpy(_endTime.data(), p + kEndTimeOffset, 8);
            _timeType = platform::bytes::loadI32(p + kTimeTypeOffset);
        }
        void encode(uint8_t* p) const {
            platform::bytes::storeI32(p + kTimerIntervalOffset, _timerInterval);
            std::memcpy(p + kStartTimeOffset, _startTime.data(), 8);
            std::memcpy(p + kEndTimeOffset, _endTime.data(), 8);
            platform::bytes::storeI32(p + kTimeTypeOffset, _timeType);
        }
        static bool read(ByteReader& r, TFGInfoSection& out) { return readRecord(r, out); }
        void write(ByteWriter& w) const { writeRecord(w, *this); }
    };

    // TFGTRACE: one sampling hit; the section holds length / 21 of them.
    struct TFGTraceEntry {
        static constexpr size_t kModuleIdOffset = 0;
        static constexpr size_t kCompileUnitIdOffset = 2;
        static constexpr size_t kSourceFileIdOffset = 4;
        static constexpr size_t kLineNumberOffset = 6;  // INT3
        static constexpr size_t kOffsetOffset = 9;
        static constexpr size_t kFunctionIdOffset = 13;
        static constexpr size_t kThreadNumberOffset = 15;
        static constexpr size_t kHitCountOffset = 17;
        static constexpr size_t kSize = 21;
        TShortModuleId _moduleId = 0;
        TShortCompileUnitId _compileUnitId = 0;
        TShortSourceFileId _sourceFileId = 0;
        uint32_t _lineNumber = 0;  // 24 bits on disk
        uint32_t _offset = 0;
        TShortFunctionId _functionId = 0;
        uint16_t _threadNumber = 0;
        uint32_t _hitCount = 0;

        void decode(const uint8_t* p) {
            using namespace platform::bytes;
            _moduleId = loadU16(p + kModuleIdOffset);
            _compileUnitId = loadU16(p + kCompileUnitIdOffset);
            _sourceFileId = loadU16(p + kSourceFileIdOffset);
            _lineNumber = static_cast<uint32_t>(loadUN(p + kLineNumberOffset, 3));
            _offset = loadU32(p + kOffsetOffset);
            _functionId = loadU16(p + kFunctionIdOffset);
            _threadNumber = loadU16(p + kThreadNumberOffset);
            _hitCount = loadU32(p + kHitCountOffset);
        }
        void encode(uint8_t* p) const {
            using namespace platform::bytes;
            storeU16(p + kModuleIdOffset, _moduleId);
            storeU16(p + kCompileUnitIdOffset, _compileUnitId);
            storeU16(p + kSourceFileIdOffset, _sourceFileId);
            storeUN(p + kLineNumberOffset, _lineNumber, 3);
            storeU32(p + kOffsetOffset, _offset);
            storeU16(p + kFunctionIdOffset, _functionId);
            storeU16(p + kThreadNumberOffset, _threadNumber);
            storeU32(p + kHitCountOffset, _hitCount);
        }
        static bool read(ByteReader& r, TFGTraceEntry& out) { return readRecord(r, out); }
        void write(ByteWriter& w) const { writeRecord(w, *this); }
    };

    // TTHRDID: opaque 8-byte thread ids.
    struct TThrdIdEntry {
        static constexpr size_t kThreadIdOffset = 0;
        static constexpr size_t kSize = 8;
        std::array<uint8_t, 8> _threadId{};

        void decode(const uint8_t* p) { std::memcpy(_threadId.data(), p + kThreadIdOffset, 8); }
        void encode(uint8_t* p) const { std::memcpy(p + kThreadIdOffset, _threadId.data(), 8); }
        static bool read(ByteReader& r, TThrdIdEntry& out) { return readRecord(r, out); }
        void write(ByteWriter& w) const { writeRecord(w, *this); }
    };

    // ---- strings --------------------------------------------------------------

    // The name after a record's length field: L characters and one NUL byte
    // (L + 1 bytes consumed).  The name is cut at a NUL among the L characters.
    static bool readNameAfterLength(ByteReader& r, uint16_t length, std::string& out) {
        std::span<const uint8_t> raw;
        out.clear();
        if (!r.readSpan(size_t{length} + 1, raw)) {
            return false;
        }
        const void* nul = std::memchr(raw.data(), 0, length);
        const size_t n = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - raw.data()) : length;
        out.assign(reinterpret_cast<const char*>(raw.data()), n);
        return true;
    }
    static void writeNameAfterLength(ByteWriter& w, std::string_view name) { w.putChars(name).putU8(0); }

    // A counted name with its own INT2 length in front (TUSER strings).
    static bool readCountedName(ByteReader& r, std::string& out) {
        uint16_t length = 0;
        out.clear();
        const size_t start = r.position();
        if (!r.readU16(length) || !readNameAfterLength(r, length, out)) {
            r.seek(start);
            return false;
        }
        return true;
    }
    static void writeCountedName(ByteWriter& w, std::string_view name) {
        w.putU16(static_cast<uint16_t>(name.size()));
        writeNameAfterLength(w, name);
    }

    // A terminated name (TCUNIT unit names): up to 1023 characters and a NUL.
    static bool readTerminatedName(ByteReader& r, std::string& out) {
        return r.readTerminated(kMaxTerminatedNameLength, out);
    }
    static void writeTerminatedName(ByteWriter& w, std::string_view name) { w.putChars(name).putU8(0); }

    // A note text after its TNoteEntry: L characters and a NUL.
    static bool readNoteText(ByteReader& r, uint8_t length, std::string& out) {
        return readNameAfterLength(r, length, out);
    }

    // ---- version rule ---------------------------------------------------------

    // A logical trace file is accepted when its _versionNumber, as a signed
    // value, is at least that of kCurrentVersionId; the other parts do not count.
    static constexpr bool isSupportedVersion(const TVersionId& version) {
        return version._versionNumber >= kCurrentVersionId._versionNumber;
    }

    // ---- sections and logical trace files -------------------------------------

    // The index of the first entry with that name, or -1.
    static int findSection(std::span<const TSectionTableEntry> table, std::string_view name) {
        for (size_t i = 0; i < table.size(); ++i) {
            if (table[i].hasName(name)) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }

    // Reads the header and as many whole table entries as the bytes hold, at
    // most _numberOfSections.  False when the bytes are shorter than a header.
    static bool readHeaderAndTable(std::span<const uint8_t> bytes, THeader& header,
                                   std::vector<TSectionTableEntry>& table) {
        table.clear();
        ByteReader r(bytes);
        if (!THeader::read(r, header)) {
            return false;
        }
        const size_t available = r.remaining() / TSectionTableEntry::kSize;
        const size_t count = header._numberOfSections < available ? header._numberOfSections : available;
        table.resize(count);
        for (auto& entry : table) {
            TSectionTableEntry::read(r, entry);
        }
        return true;
    }

    // Length of the logical trace file that begins with `probe` (its header
    // and as much of its section table as the caller could read).  The file
    // ends at the end of the section with the largest _offset (unsigned; of
    // equal offsets the later entry counts).  A table that would not move the
    // walk past the header (no entries, or all sections ending inside the
    // header) still counts the header: the length is at least 30, so every
    // step of a walk makes progress.  False when the probe is shorter than a
    // header.
    static bool logicalFileLength(std::span<const uint8_t> probe, uint64_t& length) {
        THeader header;
        std::vector<TSectionTableEntry> table;
        length = 0;
        if (!readHeaderAndTable(probe, header, table)) {
            return false;
        }
        length = logicalFileLength(table);
        return true;
    }
    static uint64_t logicalFileLength(std::span<const TSectionTableEntry> table) {
        uint64_t end = 0;
        uint32_t largestOffset = 0;
        bool any = false;
        for (const auto& entry : table) {
            if (!any || entry._offset >= largestOffset) {
                largestOffset = entry._offset;
                end = entry.end();
                any = true;
            }
        }
        return end < THeader::kSize ? THeader::kSize : end;
    }

    // The walk over the logical trace files of a physical file held in
    // memory: the start offsets of the logical files, followed by the offset
    // at which the walk stopped.  The walk stops at the end of the file, or
    // when fewer bytes than a header remain (such trailing bytes belong to no
    // logical file).  Every step advances by at least a header.
    static std::vector<uint64_t> logicalFileStarts(std::span<const uint8_t> file) {
        std::vector<uint64_t> starts;
        uint64_t start = 0;
        while (start < file.size()) {
            uint64_t length = 0;
            if (!logicalFileLength(file.subspan(static_cast<size_t>(start)), length)) {
                break;
            }
            starts.push_back(start);
            start += length;
        }
        starts.push_back(start);
        return starts;
    }

private:
    template <typename R>
    static bool readRecord(ByteReader& r, R& out) {
        std::span<const uint8_t> raw;
        if (!r.readSpan(R::kSize, raw)) {
            out = R{};
            return false;
        }
        out.decode(raw.data());
        return true;
    }
    template <typename R>
    static void writeRecord(ByteWriter& w, const R& record) {
        uint8_t raw[R::kSize] = {};
        record.encode(raw);
        w.putBytes(std::span<const uint8_t>(raw, R::kSize));
    }
};

// ---- layout checks ------------------------------------------------------------
// Each record's fields follow each other without gaps and end at its size.

namespace kxTraceFileFormatLayout {
using F = kxTraceFileFormat;

static_assert(F::TVersionId::kReleaseNumberOffset == F::TVersionId::kVersionNumberOffset + 2);
static_assert(F::TVersionId::kServiceLevelOffset == F::TVersionId::kReleaseNumberOffset + 2);
static_assert(F::TVersionId::kFixLevelOffset == F::TVersionId::kServiceLevelOffset + 2);
static_assert(F::TVersionId::kSize == F::TVersionId::kFixLevelOffset + 2);

static_assert(F::TDate::kDayOffset == F::TDate::kMonthOffset + 2 && F::TDate::kYearOffset == F::TDate::kDayOffset + 2);
static_assert(F::TDate::kSize == F::TDate::kYearOffset + 4);
static_assert(F::TTime::kColon1Offset == 2 && F::TTime::kMinutesOffset == 3 && F::TTime::kColon2Offset == 5);
static_assert(F::TTime::kSize == F::TTime::kSecondsOffset + 2);

static_assert(F::THeader::kVersionIdOffset == F::THeader::kMagicNumberOffset + 4);
static_assert(F::THeader::kNumberOfSectionsOffset == F::THeader::kVersionIdOffset + F::TVersionId::kSize);
static_assert(F::THeader::kFlagsOffset == F::THeader::kNumberOfSectionsOffset + 2);
static_assert(F::THeader::kReservedOffset == F::THeader::kFlagsOffset + 2);
static_assert(F::THeader::kSize == F::THeader::kReservedOffset + F::THeader::kReservedSize);
static_assert(F::THeader::kSize == 30);

static_assert(F::TSectionTableEntry::kOffsetOffset == F::TSectionTableEntry::kNameOffset + F::TSectionTableEntry::kNameSize);
static_assert(F::TSectionTableEntry::kLengthOffset == F::TSectionTableEntry::kOffsetOffset + 4);
static_assert(F::TSectionTableEntry::kSize == F::TSectionTableEntry::kLengthOffset + 4);
static_assert(F::kGeneratorTraceSectionOffset == 190);

static_assert(F::TOverheadTimes::kSize == 7 * 2 && F::TOverheadTimes::kUserEventOffset == 10);

using TI = F::TINFOSection;
static_assert(TI::kTimeOffset == TI::kDateOffset + F::TDate::kSize);
static_assert(TI::kNumberOfModulesOffset == TI::kTimeOffset + F::TTime::kSize);
static_assert(TI::kNumberOfModulesWithEventsOffset == TI::kNumberOfModulesOffset + 2);
static_assert(TI::kNumberOfFunctionsOffset == TI::kNumberOfModulesWithEventsOffset + 2);
static_assert(TI::kNumberOfClassesOffset == TI::kNumberOfFunctionsOffset + 2);
static_assert(TI::kNumberOfCompileUnitsOffset == TI::kNumberOfClassesOffset + 2);
static_assert(TI::kNumberOfUserEventStringsOffset == TI::kNumberOfCompileUnitsOffset + 2);
static_assert(TI::kNotUsed1Offset == TI::kNumberOfUserEventStringsOffset + 2);
static_assert(TI::kNumberOfThreadsOffset == TI::kNotUsed1Offset + 2);
static_assert(TI::kMaxThreadNumberOffset == TI::kNumberOfThreadsOffset + 2);
static_assert(TI::kTimestampsOffset == TI::kMaxThreadNumberOffset + 2);
static_assert(TI::kNumberOfEventsOffset == TI::kTimestampsOffset + 2);
static_assert(TI::kNumberOfUserEventsInTraceOffset == TI::kNumberOfEventsOffset + 4);
static_assert(TI::kNumberOfMonitorCallsInTraceOffset == TI::kNumberOfUserEventsInTraceOffset + 4);
static_assert(TI::kNumberOfReturnsAfterReturnsOffset == TI::kNumberOfMonitorCallsInTraceOffset + 4);
static_assert(TI::kNumberOfUserEventsAfterReturnsOffset == TI::kNumberOfReturnsAfterReturnsOffset + 4);
static_assert(TI::kTicksAtFirstEventOffset == TI::kNumberOfUserEventsAfterReturnsOffset + 4);
static_assert(TI::kTicksAtLastEventOffset == TI::kTicksAtFirstEventOffset + 4);
static_assert(TI::kTicksAtProgramEndOffset == TI::kTicksAtLastEventOffset + 8);
static_assert(TI::kLoggingOverheadOffset == TI::kTicksAtProgramEndOffset + 8);
static_assert(TI::kMonitorCallOverheadOffset == TI::kLoggingOverheadOffset + 4);
static_assert(TI::kNotUsed2Offset == TI::kMonitorCallOverheadOffset + 4);
static_assert(TI::kNotUsed3Offset == TI::kNotUsed2Offset + 4);
static_assert(TI::kOverheadOffset == TI::kNotUsed3Offset + 4);
static_assert(TI::kCommentOffset == TI::kOverheadOffset + F::TOverheadTimes::kSize);
static_assert(TI::kNotUsed4Offset == TI::kCommentOffset + F::kCommentSize);
static_assert(TI::kClockFrequencyOffset == TI::kNotUsed4Offset + TI::kNotUsed4Size);
static_assert(TI::kSoftwarePlatformOffset == TI::kClockFrequencyOffset + 8);
static_assert(TI::kReservedOffset == TI::kSoftwarePlatformOffset + 1);
static_assert(TI::kSize == TI::kReservedOffset + TI::kReservedSize);
static_assert(TI::kSize == 230);

using MD = F::TModuleData;
static_assert(MD::kModuleIdOffset == MD::kModuleDataLengthOffset + 4);
static_assert(MD::kNumberOfFunctionsOffset == MD::kModuleIdOffset + 2);
static_assert(MD::kModificationDateOffset == MD::kNumberOfFunctionsOffset + 2);
static_assert(MD::kModificationTimeOffset == MD::kModificationDateOffset + F::TDate::kSize);
static_assert(MD::kFlagsOffset == MD::kModificationTimeOffset + F::TTime::kSize);
static_assert(MD::kModuleNameLengthOffset == MD::kFlagsOffset + 1);
static_assert(MD::kSize == MD::kModuleNameLengthOffset + 2 && MD::kSize == 27);

using FD = F::TFunctionData;
static_assert(FD::kFlagsOffset == FD::kFunctionIdOffset + 2);
static_assert(FD::kSizeOffset == FD::kFlagsOffset + 4);
static_assert(FD::kAddressOffset == FD::kSizeOffset + 4);
static_assert(FD::kClassIdOffset == FD::kAddressOffset + 4);
static_assert(FD::kSourceFileIdOffset == FD::kClassIdOffset + 2);
static_assert(FD::kLineNumberOffset == FD::kSourceFileIdOffset + 2);
static_assert(FD::kMaxCallTimeEventNumberOffset == FD::kLineNumberOffset + 4);
static_assert(FD::kFunctionNameLengthOffset == FD::kMaxCallTimeEventNumberOffset + 4);
static_assert(FD::kSize == FD::kFunctionNameLengthOffset + 2 && FD::kSize == 28);
static_assert(F::TSegmentData::kSize == F::TSegmentData::kSegmentOffsetOffset + 4);

static_assert(F::TCompileUnitHeader::kSize == F::TCompileUnitHeader::kNumberOfCompileUnitsOffset + 2);
static_assert(F::TCompileUnitData::kSize == F::TCompileUnitData::kNumberOfFunctionsOffset + 2);

using CD = F::TClassData;
static_assert(CD::kSizeOffset == CD::kClassIdOffset + 2);
static_assert(CD::kNumberOfParentClassesOffset == CD::kSizeOffset + 4);
static_assert(CD::kNumberOfContainedClassesOffset == CD::kNumberOfParentClassesOffset + 2);
static_assert(CD::kSourceFileIdOffset == CD::kNumberOfContainedClassesOffset + 2);
static_assert(CD::kLineNumberOffset == CD::kSourceFileIdOffset + 2);
static_assert(CD::kClassNameLengthOffset == CD::kLineNumberOffset + 4);
static_assert(CD::kSize == CD::kClassNameLengthOffset + 2 && CD::kSize == 18);
static_assert(F::TParentClassData::kFlagsOffset == F::TParentClassData::kClassIdOffset + 2);
static_assert(F::TParentClassData::kOffsetOffset == F::TParentClassData::kFlagsOffset + 4);
static_assert(F::TParentClassData::kSize == F::TParentClassData::kOffsetOffset + 4);

using C2 = F::TCheckpointData2;
static_assert(C2::kAdjustedClockOffset == C2::kClockOffset + 8);
static_assert(C2::kOffsetOffset == C2::kAdjustedClockOffset + 8);
static_assert(C2::kThreadNumberOffset == C2::kOffsetOffset + 4);
static_assert(C2::kSize == C2::kThreadNumberOffset + 4 && C2::kSize == 24);
using CP = F::TCheckpointData;
static_assert(CP::kSizeOffset == CP::kNotUsedOffset + 4);
static_assert(CP::kCheckpointDataOffset == CP::kSizeOffset + 4);
static_assert(CP::kNumberOfThreadsOffset == CP::kCheckpointDataOffset + C2::kSize);
static_assert(CP::kSize == CP::kNumberOfThreadsOffset + 4 && CP::kSize == 36);

static_assert(F::TModuleSummaryHeader::kSize == F::TModuleSummaryHeader::kNumberOfFunctionsOffset + 4);
static_assert(F::TFunctionSummaryHeader::kSize == F::TFunctionSummaryHeader::kNumberOfThreadsOffset + 4);
using TS = F::TThreadSummaryData;
static_assert(TS::kExecutionTimeOffset == TS::kThreadNumberOffset + 4);
static_assert(TS::kStackTimeOffset == TS::kExecutionTimeOffset + 8);
static_assert(TS::kNumberOfCallsOffset == TS::kStackTimeOffset + 8);
static_assert(TS::kMinCallTimeOffset == TS::kNumberOfCallsOffset + 4);
static_assert(TS::kMaxCallTimeOffset == TS::kMinCallTimeOffset + 4);
static_assert(TS::kNumberOfFunctionsOffset == TS::kMaxCallTimeOffset + 4);
static_assert(TS::kNumberOfUserEventsOffset == TS::kNumberOfFunctionsOffset + 4);
static_assert(TS::kSize == TS::kNumberOfUserEventsOffset + 4 && TS::kSize == 40);
static_assert(F::TCalledFunctionSummaryData::kSize == 8 && F::TUserEventSummaryData::kSize == 8);

static_assert(F::TSourceFileEntry::kSize == F::TSourceFileEntry::kSourceFileNameLengthOffset + 2);
static_assert(F::TNoteEntry::kSize == F::TNoteEntry::kLengthOfTextOffset + 1 && F::TNoteEntry::kSize == 5);

static_assert(F::TFGInfoSection::kStartTimeOffset == F::TFGInfoSection::kTimerIntervalOffset + 4);
static_assert(F::TFGInfoSection::kEndTimeOffset == F::TFGInfoSection::kStartTimeOffset + 8);
static_assert(F::TFGInfoSection::kTimeTypeOffset == F::TFGInfoSection::kEndTimeOffset + 8);
static_assert(F::TFGInfoSection::kSize == F::TFGInfoSection::kTimeTypeOffset + 4);
using FG = F::TFGTraceEntry;
static_assert(FG::kCompileUnitIdOffset == FG::kModuleIdOffset + 2);
static_assert(FG::kSourceFileIdOffset == FG::kCompileUnitIdOffset + 2);
static_assert(FG::kLineNumberOffset == FG::kSourceFileIdOffset + 2);
static_assert(FG::kOffsetOffset == FG::kLineNumberOffset + 3);
static_assert(FG::kFunctionIdOffset == FG::kOffsetOffset + 4);
static_assert(FG::kThreadNumberOffset == FG::kFunctionIdOffset + 2);
static_assert(FG::kHitCountOffset == FG::kThreadNumberOffset + 2);
static_assert(FG::kSize == FG::kHitCountOffset + 4 && FG::kSize == 21);
static_assert(F::TThrdIdEntry::kSize == 8);
}  // namespace kxTraceFileFormatLayout
