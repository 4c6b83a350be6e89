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
// record type R lists its fields once, in file order, as R::Fields; its size,
// the offset of each field and both directions of the conversion follow from
// that list:
//   R::kSize                 its exact byte count on disk,
//   R::Fields::offsetOf<&R::_field>
//                            the byte offset of a field (the fields that code
//                            elsewhere patches or peeks at in place also have
//                            a named constant R::k<Field>Offset),
//   R::read(reader, record)  decodes kSize bytes at the reader's cursor;
//                            false (cursor unmoved, record zeroed, reader's
//                            failure flag set) when fewer bytes remain,
//   record.write(writer)     appends exactly kSize bytes,
//   record.decode(p), record.encode(p)
//                            the same on kSize bytes the caller holds.
// A field takes the bytes of its type: an integer its size, a byte or
// character array its length, a record its kSize; int3(&R::_field) keeps an
// integer in three bytes.  The names that follow some records are read with
// the helpers of the class (readNameAfterLength, readCountedName,
// readTerminatedName, readNoteText) and written with writeNameAfterLength,
// writeCountedName, writeTerminatedName.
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

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/bytes.hpp"

// Field lists: the one description of a record's layout, from which its size,
// its field offsets, its decoding and its encoding follow.
namespace kxTraceFileFields {

// A field kept in fewer bytes than its type.
template <class Member>
struct Narrowed {
    Member member;
    size_t bytes;
};
// An integer field of three bytes on disk (INT3).
template <class R, class T>
constexpr Narrowed<T R::*> int3(T R::*member) {
    return {member, 3};
}

template <class T>
struct IsByteArray : std::false_type {};
template <class E, size_t N>
struct IsByteArray<std::array<E, N>> : std::bool_constant<sizeof(E) == 1> {};

// Bytes of a field of type T on disk.
template <class T>
constexpr size_t widthOf() {
    if constexpr (std::is_integral_v<T>) {
        return sizeof(T);
    } else if constexpr (IsByteArray<T>::value) {
        return std::tuple_size_v<T>;
    } else {
        return T::kSize;
    }
}

template <class R, class T>
constexpr size_t bytesOf(T R::*) {
    return widthOf<T>();
}
template <class M>
constexpr size_t bytesOf(Narrowed<M> field) {
    return field.bytes;
}
template <class R, class T>
constexpr T R::*memberOf(T R::*member) {
    return member;
}
template <class M>
constexpr M memberOf(Narrowed<M> field) {
    return field.member;
}
template <class A, class B>
constexpr bool sameMember(A a, B b) {
    if constexpr (std::is_same_v<A, B>) {
        return a == b;
    } else {
        return false;
    }
}

template <class T>
void load(T& field, const uint8_t* p, size_t n) {
    if constexpr (std::is_integral_v<T>) {
        field = static_cast<T>(platform::bytes::loadUN(p, n));
    } else if constexpr (IsByteArray<T>::value) {
        std::memcpy(field.data(), p, n);
    } else {
        field.decode(p);
    }
}
template <class T>
void store(const T& field, uint8_t* p, size_t n) {
    if constexpr (std::is_integral_v<T>) {
        platform::bytes::storeUN(p, static_cast<uint64_t>(field), n);
    } else if constexpr (IsByteArray<T>::value) {
        std::memcpy(p, field.data(), n);
    } else {
        field.encode(p);
    }
}

// The fields of a record in file order, each a pointer to its member (or
// int3 of one); no gaps between them.
template <auto... Fields>
struct FieldList {
    static constexpr size_t kSize = (bytesOf(Fields) + ...);

    template <auto Member>
    static constexpr size_t offsetOf = [] {
        constexpr std::array<bool, sizeof...(Fields)> match = {sameMember(memberOf(Fields), Member)...};
        constexpr std::array<size_t, sizeof...(Fields)> widths = {bytesOf(Fields)...};
        size_t offset = 0;
        for (size_t i = 0; i < match.size(); ++i) {
            if (match[i]) {
                return offset;
            }
            offset += widths[i];
        }
        throw "not a field of this record";
    }();

    template <class R>
    static void decode(R& record, const uint8_t* p) {
        ((load(record.*memberOf(Fields), p, bytesOf(Fields)), p += bytesOf(Fields)), ...);
    }
    template <class R>
    static void encode(const R& record, uint8_t* p) {
        ((store(record.*memberOf(Fields), p, bytesOf(Fields)), p += bytesOf(Fields)), ...);
    }
};

}  // namespace kxTraceFileFields

class kxTraceFileFormat {
public:
    kxTraceFileFormat() = delete;

    using ByteReader = platform::bytes::ByteReader;
    using ByteWriter = platform::bytes::ByteWriter;

    template <auto... Fields>
    using FieldList = kxTraceFileFields::FieldList<Fields...>;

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
        kTInfoSectionName,  kTraceSectionName,       kTProcsSectionName, kTUserSectionName,   kTCUnitSectionName,
        kTClassSectionName, kTCheckpointSectionName, kTSumSectionName,   kTSourceSectionName, kTNotesSectionName};

    // ---- records --------------------------------------------------------------

    // Format version: four INT2 (8 bytes).
    struct TVersionId {
        int16_t _versionNumber = 0;
        int16_t _releaseNumber = 0;
        int16_t _serviceLevel = 0;
        int16_t _fixLevel = 0;

        using Fields = FieldList<&TVersionId::_versionNumber, &TVersionId::_releaseNumber, &TVersionId::_serviceLevel,
                                 &TVersionId::_fixLevel>;
        static constexpr size_t kSize = Fields::kSize;
        void decode(const uint8_t* p) { Fields::decode(*this, p); }
        void encode(uint8_t* p) const { Fields::encode(*this, p); }
        static bool read(ByteReader& r, TVersionId& out) { return readRecord(r, out); }
        void write(ByteWriter& w) const { writeRecord(w, *this); }
        friend bool operator==(const TVersionId&, const TVersionId&) = default;
    };
    // The version writers put into the header: 4.0.0.0.
    static constexpr TVersionId kCurrentVersionId = {4, 0, 0, 0};

    // Date of the run or of a module file: ASCII MMDDYYYY, no NUL (8 bytes).
    struct TDate {
        std::array<char, 2> _month{};
        std::array<char, 2> _day{};
        std::array<char, 4> _year{};

        using Fields = FieldList<&TDate::_month, &TDate::_day, &TDate::_year>;
        static constexpr size_t kSize = Fields::kSize;
        void decode(const uint8_t* p) { Fields::decode(*this, p); }
        void encode(uint8_t* p) const { Fields::encode(*this, p); }
        static bool read(ByteReader& r, TDate& out) { return readRecord(r, out); }
        void write(ByteWriter& w) const { writeRecord(w, *this); }
        // The 8 characters as they stand.
        std::string asString() const { return asText(*this); }
        // From 8 characters (cut or NUL-padded).
        static TDate fromString(std::string_view text) { return fromText<TDate>(text); }
    };

    // Time of the run or of a module file: ASCII HH:MM:SS (8 bytes).
    struct TTime {
        std::array<char, 2> _hours{};
        char _colon1 = 0;
        std::array<char, 2> _minutes{};
        char _colon2 = 0;
        std::array<char, 2> _seconds{};

        using Fields = FieldList<&TTime::_hours, &TTime::_colon1, &TTime::_minutes, &TTime::_colon2, &TTime::_seconds>;
        static constexpr size_t kSize = Fields::kSize;
        void decode(const uint8_t* p) { Fields::decode(*this, p); }
        void encode(uint8_t* p) const { Fields::encode(*this, p); }
        static bool read(ByteReader& r, TTime& out) { return readRecord(r, out); }
        void write(ByteWriter& w) const { writeRecord(w, *this); }
        std::string asString() const { return asText(*this); }
        static TTime fromString(std::string_view text) { return fromText<TTime>(text); }
    };

    // Header of each logical trace file, at its first byte (30 bytes).
    struct THeader {
        uint32_t _magicNumber = 0;
        TVersionId _versionId;
        uint16_t _numberOfSections = 0;
        uint16_t _flags = 0;
        std::array<uint8_t, 14> _reserved{};

        using Fields = FieldList<&THeader::_magicNumber, &THeader::_versionId, &THeader::_numberOfSections,
                                 &THeader::_flags, &THeader::_reserved>;
        static constexpr size_t kSize = Fields::kSize;
        static constexpr size_t kFlagsOffset = Fields::offsetOf<&THeader::_flags>;
        void decode(const uint8_t* p) { Fields::decode(*this, p); }
        void encode(uint8_t* p) const { Fields::encode(*this, p); }
        static bool read(ByteReader& r, THeader& out) { return readRecord(r, out); }
        void write(ByteWriter& w) const { writeRecord(w, *this); }
    };

    // One entry of the section table, which follows the header (16 bytes).
    struct TSectionTableEntry {
        std::array<uint8_t, 8> _name{};
        uint32_t _offset = 0;  // from the start of the logical trace file
        uint32_t _length = 0;

        using Fields =
            FieldList<&TSectionTableEntry::_name, &TSectionTableEntry::_offset, &TSectionTableEntry::_length>;
        static constexpr size_t kSize = Fields::kSize;
        static constexpr size_t kLengthOffset = Fields::offsetOf<&TSectionTableEntry::_length>;
        void decode(const uint8_t* p) { Fields::decode(*this, p); }
        void encode(uint8_t* p) const { Fields::encode(*this, p); }
        static bool read(ByteReader& r, TSectionTableEntry& out) { return readRecord(r, out); }
        void write(ByteWriter& w) const { writeRecord(w, *this); }
        // The name: the 8 bytes cut at the first NUL (8 characters need none).
        std::string name() const { return textUpToNul(_name); }
        // Exact comparison of the name with a known section name.
        bool hasName(std::string_view wanted) const { return name() == wanted; }
        // Sets the name: up to 8 characters, NUL-padded.
        void setName(std::string_view text) { setTextPadded(_name, text, _name.size()); }
        // The byte just past the section, from the logical start (no overflow).
        uint64_t end() const { return uint64_t{_offset} + _length; }
    };
    static constexpr size_t kSectionTableOffset = THeader::kSize;
    // Where the generator's TRACE section starts: header and ten entries.
    static constexpr uint32_t kGeneratorTraceSectionOffset =
        kSectionTableOffset + kGeneratorNumberOfSections * TSectionTableEntry::kSize;

    // Hook overheads per invocation kind, seven INT2 (14 bytes).
    struct TOverheadTimes {
        int16_t _functionCall = 0;
        int16_t _functionReturn = 0;
        int16_t _libraryCall = 0;
        int16_t _libraryReturn = 0;
        int16_t _notUsed1 = 0;
        int16_t _userEvent = 0;
        int16_t _notUsed2 = 0;

        using Fields = FieldList<&TOverheadTimes::_functionCall, &TOverheadTimes::_functionReturn,
                                 &TOverheadTimes::_libraryCall, &TOverheadTimes::_libraryReturn,
                                 &TOverheadTimes::_notUsed1, &TOverheadTimes::_userEvent, &TOverheadTimes::_notUsed2>;
        static constexpr size_t kSize = Fields::kSize;
        void decode(const uint8_t* p) { Fields::decode(*this, p); }
        void encode(uint8_t* p) const { Fields::encode(*this, p); }
        static bool read(ByteReader& r, TOverheadTimes& out) { return readRecord(r, out); }
        void write(ByteWriter& w) const { writeRecord(w, *this); }
    };

    // TINFO: the fixed part (230 bytes).  After it, when the section's length
    // exceeds 230 + 2 * _maxThreadNumber, the opaque 256-byte block; then
    // _maxThreadNumber INT2 maximum call depths (threads 1, 2, ...), unsigned.
    struct TINFOSection {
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
        std::array<uint8_t, 36> _notUsed4{};
        TTickCount8 _clockFrequency = 0;
        uint8_t _softwarePlatform = 0;
        std::array<uint8_t, 15> _reserved{};

        using Fields = FieldList<
            &TINFOSection::_date, &TINFOSection::_time, &TINFOSection::_numberOfModules,
            &TINFOSection::_numberOfModulesWithEvents, &TINFOSection::_numberOfFunctions,
            &TINFOSection::_numberOfClasses, &TINFOSection::_numberOfCompileUnits,
            &TINFOSection::_numberOfUserEventStrings, &TINFOSection::_notUsed1, &TINFOSection::_numberOfThreads,
            &TINFOSection::_maxThreadNumber, &TINFOSection::_timestamps, &TINFOSection::_numberOfEvents,
            &TINFOSection::_numberOfUserEventsInTrace, &TINFOSection::_numberOfMonitorCallsInTrace,
            &TINFOSection::_numberOfReturnsAfterReturns, &TINFOSection::_numberOfUserEventsAfterReturns,
            &TINFOSection::_ticksAtFirstEvent, &TINFOSection::_ticksAtLastEvent, &TINFOSection::_ticksAtProgramEnd,
            &TINFOSection::_loggingOverhead, &TINFOSection::_monitorCallOverhead, &TINFOSection::_notUsed2,
            &TINFOSection::_notUsed3, &TINFOSection::_overhead, &TINFOSection::_comment, &TINFOSection::_notUsed4,
            &TINFOSection::_clockFrequency, &TINFOSection::_softwarePlatform, &TINFOSection::_reserved>;
        static constexpr size_t kSize = Fields::kSize;
        static constexpr size_t kDateOffset = Fields::offsetOf<&TINFOSection::_date>;
        static constexpr size_t kTimeOffset = Fields::offsetOf<&TINFOSection::_time>;
        static constexpr size_t kNumberOfModulesOffset = Fields::offsetOf<&TINFOSection::_numberOfModules>;
        static constexpr size_t kNumberOfClassesOffset = Fields::offsetOf<&TINFOSection::_numberOfClasses>;
        static constexpr size_t kNumberOfUserEventStringsOffset =
            Fields::offsetOf<&TINFOSection::_numberOfUserEventStrings>;
        static constexpr size_t kMaxThreadNumberOffset = Fields::offsetOf<&TINFOSection::_maxThreadNumber>;
        static constexpr size_t kTicksAtFirstEventOffset = Fields::offsetOf<&TINFOSection::_ticksAtFirstEvent>;
        static constexpr size_t kTicksAtProgramEndOffset = Fields::offsetOf<&TINFOSection::_ticksAtProgramEnd>;
        static constexpr size_t kLoggingOverheadOffset = Fields::offsetOf<&TINFOSection::_loggingOverhead>;
        static constexpr size_t kMonitorCallOverheadOffset = Fields::offsetOf<&TINFOSection::_monitorCallOverhead>;
        static constexpr size_t kCommentOffset = Fields::offsetOf<&TINFOSection::_comment>;
        static constexpr size_t kSoftwarePlatformOffset = Fields::offsetOf<&TINFOSection::_softwarePlatform>;
        void decode(const uint8_t* p) { Fields::decode(*this, p); }
        void encode(uint8_t* p) const { Fields::encode(*this, p); }
        static bool read(ByteReader& r, TINFOSection& out) { return readRecord(r, out); }
        void write(ByteWriter& w) const { writeRecord(w, *this); }

        // Records carry deltas: any non-zero _timestamps.
        bool isTimed() const { return _timestamps != 0; }
        // Ticks per second, with 0 read as the default frequency.
        int64_t clockFrequency() const { return _clockFrequency == 0 ? kDefaultClockFrequency : _clockFrequency; }
        // The comment up to its NUL (at most 64 characters).
        std::string comment() const { return textUpToNul(_comment); }
        // Sets the comment: its first 63 characters, the rest of the 64 bytes 0.
        void setComment(std::string_view text) { setTextPadded(_comment, text, kCommentSize - 1); }
        // Whether a section of this length holds the 256-byte block.
        bool hasVSKData(uint32_t sectionLength) const {
            return uint64_t{sectionLength} > kSize + 2 * uint64_t{_maxThreadNumber};
        }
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

    // TPROCS module record (27 bytes); followed by the module name (L
    // characters and a NUL) and _numberOfFunctions function records.
    struct TModuleData {
        uint32_t _moduleDataLength = 0;  // this record, the name and all function records
        TShortModuleId _moduleId = 0;
        uint16_t _numberOfFunctions = 0;
        TDate _modificationDate;
        TTime _modificationTime;
        uint8_t _flags = 0;
        uint16_t _moduleNameLength = 0;

        using Fields =
            FieldList<&TModuleData::_moduleDataLength, &TModuleData::_moduleId, &TModuleData::_numberOfFunctions,
                      &TModuleData::_modificationDate, &TModuleData::_modificationTime, &TModuleData::_flags,
                      &TModuleData::_moduleNameLength>;
        static constexpr size_t kSize = Fields::kSize;
        static constexpr size_t kModuleDataLengthOffset = Fields::offsetOf<&TModuleData::_moduleDataLength>;
        static constexpr size_t kModuleIdOffset = Fields::offsetOf<&TModuleData::_moduleId>;
        static constexpr size_t kNumberOfFunctionsOffset = Fields::offsetOf<&TModuleData::_numberOfFunctions>;
        void decode(const uint8_t* p) { Fields::decode(*this, p); }
        void encode(uint8_t* p) const { Fields::encode(*this, p); }
        static bool read(ByteReader& r, TModuleData& out) { return readRecord(r, out); }
        void write(ByteWriter& w) const { writeRecord(w, *this); }
    };

    // TPROCS function record (28 bytes); followed by the function name (L
    // characters and a NUL) and, when _flags holds kSegmentDataIsPresent, a
    // TSegmentData.
    struct TFunctionData {
        TShortFunctionId _functionId = 0;
        uint32_t _flags = 0;
        uint32_t _size = 0;
        uint32_t _address = 0;
        TShortClassId _classId = 0;
        TShortSourceFileId _sourceFileId = 0;
        uint32_t _lineNumber = 0;
        uint32_t _maxCallTimeEventNumber = 0;
        uint16_t _functionNameLength = 0;

        using Fields = FieldList<&TFunctionData::_functionId, &TFunctionData::_flags, &TFunctionData::_size,
                                 &TFunctionData::_address, &TFunctionData::_classId, &TFunctionData::_sourceFileId,
                                 &TFunctionData::_lineNumber, &TFunctionData::_maxCallTimeEventNumber,
                                 &TFunctionData::_functionNameLength>;
        static constexpr size_t kSize = Fields::kSize;
        static constexpr size_t kFunctionIdOffset = Fields::offsetOf<&TFunctionData::_functionId>;
        static constexpr size_t kFlagsOffset = Fields::offsetOf<&TFunctionData::_flags>;
        void decode(const uint8_t* p) { Fields::decode(*this, p); }
        void encode(uint8_t* p) const { Fields::encode(*this, p); }
        static bool read(ByteReader& r, TFunctionData& out) { return readRecord(r, out); }
        void write(ByteWriter& w) const { writeRecord(w, *this); }
        bool hasSegmentData() const { return (_flags & kSegmentDataIsPresent) != 0; }
    };

    // Segment pair after a function name (only with kSegmentDataIsPresent).
    struct TSegmentData {
        uint32_t _segmentId = 0;
        uint32_t _offset = 0;

        using Fields = FieldList<&TSegmentData::_segmentId, &TSegmentData::_offset>;
        static constexpr size_t kSize = Fields::kSize;
        void decode(const uint8_t* p) { Fields::decode(*this, p); }
        void encode(uint8_t* p) const { Fields::encode(*this, p); }
        static bool read(ByteReader& r, TSegmentData& out) { return readRecord(r, out); }
        void write(ByteWriter& w) const { writeRecord(w, *this); }
    };

    // TCUNIT group header, one per module (4 bytes).
    struct TCompileUnitHeader {
        TShortModuleId _moduleId = 0;
        uint16_t _numberOfCompileUnits = 0;

        using Fields = FieldList<&TCompileUnitHeader::_moduleId, &TCompileUnitHeader::_numberOfCompileUnits>;
        static constexpr size_t kSize = Fields::kSize;
        void decode(const uint8_t* p) { Fields::decode(*this, p); }
        void encode(uint8_t* p) const { Fields::encode(*this, p); }
        static bool read(ByteReader& r, TCompileUnitHeader& out) { return readRecord(r, out); }
        void write(ByteWriter& w) const { writeRecord(w, *this); }
    };

    // TCUNIT unit record (4 bytes); followed by the terminated unit name and
    // _numberOfFunctions INT2 function ids.
    struct TCompileUnitData {
        TShortCompileUnitId _compileUnitId = 0;
        uint16_t _numberOfFunctions = 0;

        using Fields = FieldList<&TCompileUnitData::_compileUnitId, &TCompileUnitData::_numberOfFunctions>;
        static constexpr size_t kSize = Fields::kSize;
        void decode(const uint8_t* p) { Fields::decode(*this, p); }
        void encode(uint8_t* p) const { Fields::encode(*this, p); }
        static bool read(ByteReader& r, TCompileUnitData& out) { return readRecord(r, out); }
        void write(ByteWriter& w) const { writeRecord(w, *this); }
    };

    // TCLASS record (18 bytes); followed by the class name (L characters and
    // a NUL), the parent and the contained class records.
    struct TClassData {
        TShortClassId _classId = 0;
        uint32_t _size = 0;
        uint16_t _numberOfParentClasses = 0;
        uint16_t _numberOfContainedClasses = 0;
        TShortSourceFileId _sourceFileId = 0;
        uint32_t _lineNumber = 0;
        uint16_t _classNameLength = 0;

        using Fields = FieldList<&TClassData::_classId, &TClassData::_size, &TClassData::_numberOfParentClasses,
                                 &TClassData::_numberOfContainedClasses, &TClassData::_sourceFileId,
                                 &TClassData::_lineNumber, &TClassData::_classNameLength>;
        static constexpr size_t kSize = Fields::kSize;
        static constexpr size_t kNumberOfParentClassesOffset = Fields::offsetOf<&TClassData::_numberOfParentClasses>;
        void decode(const uint8_t* p) { Fields::decode(*this, p); }
        void encode(uint8_t* p) const { Fields::encode(*this, p); }
        static bool read(ByteReader& r, TClassData& out) { return readRecord(r, out); }
        void write(ByteWriter& w) const { writeRecord(w, *this); }
    };

    // A parent or contained class of a TCLASS record (10 bytes).
    struct TParentClassData {
        TShortClassId _classId = 0;
        uint32_t _flags = 0;
        uint32_t _offset = 0;

        using Fields = FieldList<&TParentClassData::_classId, &TParentClassData::_flags, &TParentClassData::_offset>;
        static constexpr size_t kSize = Fields::kSize;
        void decode(const uint8_t* p) { Fields::decode(*this, p); }
        void encode(uint8_t* p) const { Fields::encode(*this, p); }
        static bool read(ByteReader& r, TParentClassData& out) { return readRecord(r, out); }
        void write(ByteWriter& w) const { writeRecord(w, *this); }
    };
    using TContainedClassData = TParentClassData;

    // The clocks and position of a checkpoint (24 bytes at offset 8 of it).
    struct TCheckpointData2 {
        TTickCount8 _clock = 0;          // sum of the raw deltas
        TTickCount8 _adjustedClock = 0;  // the same less the overheads
        uint32_t _offset = 0;            // first TRACE record after it, from the logical start
        uint32_t _threadNumber = 0;      // current thread, 1-based

        using Fields = FieldList<&TCheckpointData2::_clock, &TCheckpointData2::_adjustedClock,
                                 &TCheckpointData2::_offset, &TCheckpointData2::_threadNumber>;
        static constexpr size_t kSize = Fields::kSize;
        void decode(const uint8_t* p) { Fields::decode(*this, p); }
        void encode(uint8_t* p) const { Fields::encode(*this, p); }
        static bool read(ByteReader& r, TCheckpointData2& out) { return readRecord(r, out); }
        void write(ByteWriter& w) const { writeRecord(w, *this); }
    };

    // TCHECK: an INT4 count, then the checkpoints.  Each checkpoint is this
    // record (36 bytes), _numberOfThreads INT2 depths (threads 1..n), then
    // per thread its depth's INT2 function ids, outermost call first.  _size
    // covers all.
    struct TCheckpointData {
        uint32_t _notUsed = 0;
        uint32_t _size = 0;
        TCheckpointData2 _checkpointData;
        uint32_t _numberOfThreads = 0;

        using Fields = FieldList<&TCheckpointData::_notUsed, &TCheckpointData::_size, &TCheckpointData::_checkpointData,
                                 &TCheckpointData::_numberOfThreads>;
        static constexpr size_t kSize = Fields::kSize;
        static constexpr size_t kSizeOffset = Fields::offsetOf<&TCheckpointData::_size>;
        void decode(const uint8_t* p) { Fields::decode(*this, p); }
        void encode(uint8_t* p) const { Fields::encode(*this, p); }
        static bool read(ByteReader& r, TCheckpointData& out) { return readRecord(r, out); }
        void write(ByteWriter& w) const { writeRecord(w, *this); }
    };

    // TSUM: per module this header (8 bytes) and its function summaries.
    struct TModuleSummaryHeader {
        TModuleId _moduleId = 0;
        uint32_t _numberOfFunctions = 0;

        using Fields = FieldList<&TModuleSummaryHeader::_moduleId, &TModuleSummaryHeader::_numberOfFunctions>;
        static constexpr size_t kSize = Fields::kSize;
        void decode(const uint8_t* p) { Fields::decode(*this, p); }
        void encode(uint8_t* p) const { Fields::encode(*this, p); }
        static bool read(ByteReader& r, TModuleSummaryHeader& out) { return readRecord(r, out); }
        void write(ByteWriter& w) const { writeRecord(w, *this); }
    };

    // TSUM: per function this header (8 bytes) and its thread summaries.
    struct TFunctionSummaryHeader {
        TFunctionId _functionId = 0;
        uint32_t _numberOfThreads = 0;

        using Fields = FieldList<&TFunctionSummaryHeader::_functionId, &TFunctionSummaryHeader::_numberOfThreads>;
        static constexpr size_t kSize = Fields::kSize;
        void decode(const uint8_t* p) { Fields::decode(*this, p); }
        void encode(uint8_t* p) const { Fields::encode(*this, p); }
        static bool read(ByteReader& r, TFunctionSummaryHeader& out) { return readRecord(r, out); }
        void write(ByteWriter& w) const { writeRecord(w, *this); }
    };

    // TSUM: one function on one thread (40 bytes); followed by
    // _numberOfFunctions TCalledFunctionSummaryData and _numberOfUserEvents
    // TUserEventSummaryData.
    struct TThreadSummaryData {
        uint32_t _threadNumber = 0;  // 0-based here, unlike everywhere else
        TTickCount8 _executionTime = 0;
        TTickCount8 _stackTime = 0;
        uint32_t _numberOfCalls = 0;
        TTickCount4 _minCallTime = 0;
        TTickCount4 _maxCallTime = 0;
        uint32_t _numberOfFunctions = 0;
        uint32_t _numberOfUserEvents = 0;

        using Fields = FieldList<&TThreadSummaryData::_threadNumber, &TThreadSummaryData::_executionTime,
                                 &TThreadSummaryData::_stackTime, &TThreadSummaryData::_numberOfCalls,
                                 &TThreadSummaryData::_minCallTime, &TThreadSummaryData::_maxCallTime,
                                 &TThreadSummaryData::_numberOfFunctions, &TThreadSummaryData::_numberOfUserEvents>;
        static constexpr size_t kSize = Fields::kSize;
        void decode(const uint8_t* p) { Fields::decode(*this, p); }
        void encode(uint8_t* p) const { Fields::encode(*this, p); }
        static bool read(ByteReader& r, TThreadSummaryData& out) { return readRecord(r, out); }
        void write(ByteWriter& w) const { writeRecord(w, *this); }
    };

    // TSUM: a function called from the summarised function, and how often.
    struct TCalledFunctionSummaryData {
        TFunctionId _functionId = 0;
        uint32_t _numberOfCalls = 0;

        using Fields = FieldList<&TCalledFunctionSummaryData::_functionId, &TCalledFunctionSummaryData::_numberOfCalls>;
        static constexpr size_t kSize = Fields::kSize;
        void decode(const uint8_t* p) { Fields::decode(*this, p); }
        void encode(uint8_t* p) const { Fields::encode(*this, p); }
        static bool read(ByteReader& r, TCalledFunctionSummaryData& out) { return readRecord(r, out); }
        void write(ByteWriter& w) const { writeRecord(w, *this); }
    };

    // TSUM: a user event raised within the summarised function, and how often.
    struct TUserEventSummaryData {
        TUserEventId _userEventId = 0;
        uint32_t _numberOfCalls = 0;

        using Fields = FieldList<&TUserEventSummaryData::_userEventId, &TUserEventSummaryData::_numberOfCalls>;
        static constexpr size_t kSize = Fields::kSize;
        void decode(const uint8_t* p) { Fields::decode(*this, p); }
        void encode(uint8_t* p) const { Fields::encode(*this, p); }
        static bool read(ByteReader& r, TUserEventSummaryData& out) { return readRecord(r, out); }
        void write(ByteWriter& w) const { writeRecord(w, *this); }
    };

    // TSRCFILE record (4 bytes); followed by the source-file name (L
    // characters and a NUL).
    struct TSourceFileEntry {
        TShortSourceFileId _sourceFileId = 0;
        uint16_t _sourceFileNameLength = 0;

        using Fields = FieldList<&TSourceFileEntry::_sourceFileId, &TSourceFileEntry::_sourceFileNameLength>;
        static constexpr size_t kSize = Fields::kSize;
        void decode(const uint8_t* p) { Fields::decode(*this, p); }
        void encode(uint8_t* p) const { Fields::encode(*this, p); }
        static bool read(ByteReader& r, TSourceFileEntry& out) { return readRecord(r, out); }
        void write(ByteWriter& w) const { writeRecord(w, *this); }
    };

    // TNOTES record (5 bytes); followed by the note's L characters and a NUL.
    struct TNoteEntry {
        uint32_t _eventNumber = 0;  // event number of the annotated event less 1
        uint8_t _lengthOfText = 0;  // at most 254

        using Fields = FieldList<&TNoteEntry::_eventNumber, &TNoteEntry::_lengthOfText>;
        static constexpr size_t kSize = Fields::kSize;
        void decode(const uint8_t* p) { Fields::decode(*this, p); }
        void encode(uint8_t* p) const { Fields::encode(*this, p); }
        static bool read(ByteReader& r, TNoteEntry& out) { return readRecord(r, out); }
        void write(ByteWriter& w) const { writeRecord(w, *this); }
    };

    // TFGINFO: sampling information (24 bytes).
    struct TFGInfoSection {
        int32_t _timerInterval = 0;
        std::array<uint8_t, 8> _startTime{};
        std::array<uint8_t, 8> _endTime{};
        int32_t _timeType = kISUndefTime;

        using Fields = FieldList<&TFGInfoSection::_timerInterval, &TFGInfoSection::_startTime,
                                 &TFGInfoSection::_endTime, &TFGInfoSection::_timeType>;
        static constexpr size_t kSize = Fields::kSize;
        void decode(const uint8_t* p) { Fields::decode(*this, p); }
        void encode(uint8_t* p) const { Fields::encode(*this, p); }
        static bool read(ByteReader& r, TFGInfoSection& out) { return readRecord(r, out); }
        void write(ByteWriter& w) const { writeRecord(w, *this); }
    };

    // TFGTRACE: one sampling hit (21 bytes); the section holds length / 21.
    struct TFGTraceEntry {
        TShortModuleId _moduleId = 0;
        TShortCompileUnitId _compileUnitId = 0;
        TShortSourceFileId _sourceFileId = 0;
        uint32_t _lineNumber = 0;  // 24 bits on disk
        uint32_t _offset = 0;
        TShortFunctionId _functionId = 0;
        uint16_t _threadNumber = 0;
        uint32_t _hitCount = 0;

        using Fields =
            FieldList<&TFGTraceEntry::_moduleId, &TFGTraceEntry::_compileUnitId, &TFGTraceEntry::_sourceFileId,
                      kxTraceFileFields::int3(&TFGTraceEntry::_lineNumber), &TFGTraceEntry::_offset,
                      &TFGTraceEntry::_functionId, &TFGTraceEntry::_threadNumber, &TFGTraceEntry::_hitCount>;
        static constexpr size_t kSize = Fields::kSize;
        void decode(const uint8_t* p) { Fields::decode(*this, p); }
        void encode(uint8_t* p) const { Fields::encode(*this, p); }
        static bool read(ByteReader& r, TFGTraceEntry& out) { return readRecord(r, out); }
        void write(ByteWriter& w) const { writeRecord(w, *this); }
    };

    // TTHRDID: opaque 8-byte thread ids.
    struct TThrdIdEntry {
        std::array<uint8_t, 8> _threadId{};

        using Fields = FieldList<&TThrdIdEntry::_threadId>;
        static constexpr size_t kSize = Fields::kSize;
        void decode(const uint8_t* p) { Fields::decode(*this, p); }
        void encode(uint8_t* p) const { Fields::encode(*this, p); }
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

    // The marks of a section table that says more than its logical file
    // holds, for the readers that walk logical trace files (a damaged file
    // rather than the end of the trace):
    // - the first entry of a section with bytes that begins inside the
    //   header or the table itself, or -1; a section count beyond the table
    //   reads section bytes as entries, and the writers place every section
    //   after the table;
    static int sectionInsideTheTable(std::span<const TSectionTableEntry> table) {
        const uint64_t tableEnd = kSectionTableOffset + uint64_t{TSectionTableEntry::kSize} * table.size();
        for (size_t i = 0; i < table.size(); ++i) {
            if (table[i]._length > 0 && table[i]._offset < tableEnd) return static_cast<int>(i);
        }
        return -1;
    }
    // - the entry whose section ends furthest from the logical start (the
    //   first of equal ends), or -1 for an empty table: the file must hold
    //   that byte, or a section runs past its end.
    static int furthestSection(std::span<const TSectionTableEntry> table) {
        int furthest = -1;
        for (size_t i = 0; i < table.size(); ++i) {
            if (furthest < 0 || table[i].end() > table[static_cast<size_t>(furthest)].end()) {
                furthest = static_cast<int>(i);
            }
        }
        return furthest;
    }
    // - the first entry of a section that ends past the end of its logical
    //   file (logicalFileLength), in the bytes of the next one, or -1.
    static int sectionPastTheLogicalEnd(std::span<const TSectionTableEntry> table) {
        const uint64_t end = logicalFileLength(table);
        for (size_t i = 0; i < table.size(); ++i) {
            if (table[i].end() > end) return static_cast<int>(i);
        }
        return -1;
    }
    // How a report names entry i: its name when it is printable, else its place.
    static std::string sectionEntryName(std::span<const TSectionTableEntry> table, size_t i) {
        const std::string name = table[i].name();
        const bool printable =
            !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c > ' ' && c < 0x7F; });
        return printable ? "section " + name : "section table entry " + std::to_string(i + 1);
    }

    // What makes a logical file's table say more than the file holds, or ""
    // for a sound table: a section inside the header or the table, a section
    // past the end of the file (holds(n): the file holds n bytes from the
    // logical start), a section past the end of its logical file.
    template <typename Holds>
    static std::string tableDamage(std::span<const TSectionTableEntry> table, Holds&& holds) {
        int i = sectionInsideTheTable(table);
        if (i >= 0) {
            return sectionEntryName(table, static_cast<size_t>(i)) +
                   " begins inside the header or the section table (a section count beyond the table)";
        }
        i = furthestSection(table);
        if (i >= 0 && !holds(table[static_cast<size_t>(i)].end())) {
            return sectionEntryName(table, static_cast<size_t>(i)) + " runs past the end of the file";
        }
        i = sectionPastTheLogicalEnd(table);
        if (i >= 0) return sectionEntryName(table, static_cast<size_t>(i)) + " runs past the end of its logical file";
        return "";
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
    // A character record (date, time) as its bytes, and back from text (cut,
    // or padded with NUL bytes).
    template <typename R>
    static std::string asText(const R& record) {
        uint8_t raw[R::kSize];
        record.encode(raw);
        return std::string(reinterpret_cast<const char*>(raw), R::kSize);
    }
    template <typename R>
    static R fromText(std::string_view text) {
        uint8_t raw[R::kSize] = {};
        std::memcpy(raw, text.data(), text.size() < R::kSize ? text.size() : R::kSize);
        R record;
        record.decode(raw);
        return record;
    }
    // The characters of a fixed field up to its first NUL (all without one).
    template <size_t N>
    static std::string textUpToNul(const std::array<uint8_t, N>& field) {
        const void* nul = std::memchr(field.data(), 0, N);
        const size_t n = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - field.data()) : N;
        return std::string(reinterpret_cast<const char*>(field.data()), n);
    }
    // At most maxChars characters of the text, the rest of the field NUL.
    template <size_t N>
    static void setTextPadded(std::array<uint8_t, N>& field, std::string_view text, size_t maxChars) {
        field.fill(0);
        std::memcpy(field.data(), text.data(), text.size() < maxChars ? text.size() : maxChars);
    }
};
