// Every record of the trace-file format against the format's own tables:
// each field at its offset and with its size, written here from the tables
// and not from the code.  A field is given a value whose bytes are all set;
// written alone, it must land on exactly its bytes, and those bytes, read
// back, must come to that field and to no other.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "kxtrcfmt.hpp"

using F = kxTraceFileFormat;
using Bytes = std::vector<uint8_t>;

namespace {

// Trait that is true only for std::array, so setFrom and bytesOf can give array fields a plain
// byte copy; any other field that is not integral is handled as a nested record with its own
// decode and encode.
template <class T>
struct IsArray : std::false_type {};
// This partial specialisation matches a std::array of any element type and length.
template <class E, size_t N>
struct IsArray<std::array<E, N>> : std::true_type {};

// The field's value from its `size` bytes, and its bytes from the value.
template <class T>
void setFrom(T& field, const Bytes& raw) {
    // Integral fields are little-endian, so the bytes are folded in from the last to the first.
    // For the pattern {A1, A2}, value becomes 0xA2 and then 0xA2A1. A 3-byte field such as
    // TFGTraceEntry::_lineNumber gives 0xA3A2A1 inside a wider integer.
    if constexpr (std::is_integral_v<T>) {
        uint64_t value = 0;
        for (size_t i = raw.size(); i > 0; --i) value = (value << 8) | raw[i - 1];
        // The cast keeps only T's width. For a signed T the high pattern byte can make the value
        // negative, but bytesOf still recovers the same low `size` bytes.
        field = static_cast<T>(value);
    } else if constexpr (IsArray<T>::value) {
        // Copies raw.size() bytes, that is the row's size, into the array. The row's size must
        // therefore not exceed the array's length.
        std::memcpy(field.data(), raw.data(), raw.size());
    } else {
        // The nested record is filled from the same bytes. Whether its fields sit at the right
        // offsets is checked by that record's own entry in the records table, such as TVersionId
        // inside THeader.
        field.decode(raw.data());  // a nested record, pinned by its own rows
    }
}
// The inverse of setFrom: it produces `size` bytes from a field's value, so a read-back value can
// be compared with the pattern byte for byte.
template <class T>
Bytes bytesOf(const T& field, size_t size) {
    // The buffer is sized by the row and not by the type. For a nested record this relies on
    // encode writing exactly that many bytes.
    Bytes raw(size, 0);
    if constexpr (std::is_integral_v<T>) {
        // Emits the lowest byte first and takes only `size` bytes. Shifts go up to 8 * 7, which
        // stays defined for a 64-bit value. A negative signed value is sign-extended by the cast,
        // but only its low bytes are kept.
        for (size_t i = 0; i < size; ++i) raw[i] = static_cast<uint8_t>(static_cast<uint64_t>(field) >> (8 * i));
    } else if constexpr (IsArray<T>::value) {
        // Copies the first `size` bytes of the array, the same span setFrom filled.
        std::memcpy(raw.data(), field.data(), size);
    } else {
        // Writes the nested record into the buffer through its own encoder.
        field.encode(raw.data());
    }
    return raw;
}

// One row of a format table. check runs the write, read and isolation round trip and receives the
// Field itself so that it can use the row's offset and size.
struct Field {
    const char* name;
    size_t offset;
    size_t size;
    // Built by field(), which captures the member pointer, so rows of different field types fit in
    // one vector.
    std::function<void(const Field&)> check;
};

// R is the record type and T is the field's type, both deduced from the member pointer. The
// returned check exercises R::write, R::read and R::kSize.
template <class R, class T>
Field field(const char* name, T R::*member, size_t offset, size_t size) {
    return Field{name, offset, size, [member](const Field& f) {
                     // The pattern bytes are distinct and nonzero: A1, A2 and so on, up to 0xE0
                     // for the 64-byte comment. A swapped, shifted or partly dropped write
                     // therefore cannot match.
                     Bytes pattern(f.size);
                     for (size_t i = 0; i < f.size; ++i) pattern[i] = static_cast<uint8_t>(0xA1 + i);
                     // Written alone: exactly its bytes.
                     R alone{};
                     setFrom(alone.*member, pattern);
                     platform::bytes::ByteWriter w;
                     // write must produce exactly R::kSize bytes, because the comparison below is
                     // against a kSize buffer.
                     alone.write(w);
                     Bytes expected(R::kSize, 0);
                     // An ASSERT here leaves only this lambda. It keeps the memcpy below inside
                     // the buffer when a row runs past kSize.
                     ASSERT_LE(f.offset + f.size, expected.size());
                     std::memcpy(expected.data() + f.offset, pattern.data(), f.size);
                     // Passes only if the record writes the pattern at the row's offset and zeros
                     // everywhere else.
                     EXPECT_EQ(w.bytes(), expected) << "written";
                     // Read back: this field gets them, no other field does.
                     platform::bytes::ByteReader r(expected);
                     R read;
                     // Reads the expected image back. The field must then re-encode to exactly the
                     // pattern, which catches a read at the wrong offset or with the wrong width.
                     ASSERT_TRUE(R::read(r, read));
                     EXPECT_EQ(bytesOf(read.*member, f.size), pattern) << "read";
                     // After the tested field is cleared, re-encoding must give all zeros. A
                     // nonzero byte means some other field picked up part of the pattern when
                     // reading.
                     read.*member = T{};
                     platform::bytes::ByteWriter rest;
                     read.write(rest);
                     EXPECT_EQ(rest.bytes(), Bytes(R::kSize, 0)) << "another field took its bytes";
                 }};
}

// One record of the format tables: size is the table's byte count and codeSize is the type's
// kSize, compared in the loop below.
struct Record {
    const char* name;
    size_t size;
    size_t codeSize;
    std::vector<Field> fields;
};

template <class R>
Record record(const char* name, size_t size, std::vector<Field> fields) {
    // codeSize comes from the type, so a kSize that differs from the table is reported instead of
    // being used silently.
    return Record{name, size, R::kSize, std::move(fields)};
}

}  // namespace

// Checks each record's size, the contiguity of its rows, and a round trip for every field.
TEST(TraceFileFormatLayout, EveryFieldAtTheOffsetAndSizeOfTheFormatTables) {
    using V = F::TVersionId;
    using D = F::TDate;
    using T = F::TTime;
    using H = F::THeader;
    using E = F::TSectionTableEntry;
    using O = F::TOverheadTimes;
    using I = F::TINFOSection;
    using M = F::TModuleData;
    using Fn = F::TFunctionData;
    using Sg = F::TSegmentData;
    using CH = F::TCompileUnitHeader;
    using CU = F::TCompileUnitData;
    using C = F::TClassData;
    using P = F::TParentClassData;
    using K2 = F::TCheckpointData2;
    using K = F::TCheckpointData;
    using MS = F::TModuleSummaryHeader;
    using FS = F::TFunctionSummaryHeader;
    using TS = F::TThreadSummaryData;
    using CF = F::TCalledFunctionSummaryData;
    using US = F::TUserEventSummaryData;
    using SF = F::TSourceFileEntry;
    using N = F::TNoteEntry;
    using GI = F::TFGInfoSection;
    using GT = F::TFGTraceEntry;
    using TI = F::TThrdIdEntry;
    // Sizes and offsets are copied from the format tables. Nested records list offsets from their
    // own start, so a parent row such as _overhead at 92 with size 14 must agree with
    // TOverheadTimes' total of 14.
    const Record records[] = {
        record<V>("TVersionId", 8,
                  {field("_versionNumber", &V::_versionNumber, 0, 2), field("_releaseNumber", &V::_releaseNumber, 2, 2),
                   field("_serviceLevel", &V::_serviceLevel, 4, 2), field("_fixLevel", &V::_fixLevel, 6, 2)}),
        record<D>("TDate", 8,
                  {field("_month", &D::_month, 0, 2), field("_day", &D::_day, 2, 2), field("_year", &D::_year, 4, 4)}),
        record<T>("TTime", 8,
                  {field("_hours", &T::_hours, 0, 2), field("_colon1", &T::_colon1, 2, 1),
                   field("_minutes", &T::_minutes, 3, 2), field("_colon2", &T::_colon2, 5, 1),
                   field("_seconds", &T::_seconds, 6, 2)}),
        record<H>("THeader", 30,
                  {field("_magicNumber", &H::_magicNumber, 0, 4), field("_versionId", &H::_versionId, 4, 8),
                   field("_numberOfSections", &H::_numberOfSections, 12, 2), field("_flags", &H::_flags, 14, 2),
                   field("_reserved", &H::_reserved, 16, 14)}),
        record<E>("TSectionTableEntry", 16,
                  {field("_name", &E::_name, 0, 8), field("_offset", &E::_offset, 8, 4),
                   field("_length", &E::_length, 12, 4)}),
        // Offsets within TINFO less 92, where the block starts.
        record<O>("TOverheadTimes", 14,
                  {field("_functionCall", &O::_functionCall, 0, 2), field("_functionReturn", &O::_functionReturn, 2, 2),
                   field("_libraryCall", &O::_libraryCall, 4, 2), field("_libraryReturn", &O::_libraryReturn, 6, 2),
                   field("_notUsed1", &O::_notUsed1, 8, 2), field("_userEvent", &O::_userEvent, 10, 2),
                   field("_notUsed2", &O::_notUsed2, 12, 2)}),
        record<I>("TINFOSection", 230,
                  {field("_date", &I::_date, 0, 8),
                   field("_time", &I::_time, 8, 8),
                   field("_numberOfModules", &I::_numberOfModules, 16, 2),
                   field("_numberOfModulesWithEvents", &I::_numberOfModulesWithEvents, 18, 2),
                   field("_numberOfFunctions", &I::_numberOfFunctions, 20, 2),
                   field("_numberOfClasses", &I::_numberOfClasses, 22, 2),
                   field("_numberOfCompileUnits", &I::_numberOfCompileUnits, 24, 2),
                   field("_numberOfUserEventStrings", &I::_numberOfUserEventStrings, 26, 2),
                   field("_notUsed1", &I::_notUsed1, 28, 2),
                   field("_numberOfThreads", &I::_numberOfThreads, 30, 2),
                   field("_maxThreadNumber", &I::_maxThreadNumber, 32, 2),
                   field("_timestamps", &I::_timestamps, 34, 2),
                   field("_numberOfEvents", &I::_numberOfEvents, 36, 4),
                   field("_numberOfUserEventsInTrace", &I::_numberOfUserEventsInTrace, 40, 4),
                   field("_numberOfMonitorCallsInTrace", &I::_numberOfMonitorCallsInTrace, 44, 4),
                   field("_numberOfReturnsAfterReturns", &I::_numberOfReturnsAfterReturns, 48, 4),
                   field("_numberOfUserEventsAfterReturns", &I::_numberOfUserEventsAfterReturns, 52, 4),
                   field("_ticksAtFirstEvent", &I::_ticksAtFirstEvent, 56, 4),
                   field("_ticksAtLastEvent", &I::_ticksAtLastEvent, 60, 8),
                   field("_ticksAtProgramEnd", &I::_ticksAtProgramEnd, 68, 8),
                   field("_loggingOverhead", &I::_loggingOverhead, 76, 4),
                   field("_monitorCallOverhead", &I::_monitorCallOverhead, 80, 4),
                   field("_notUsed2", &I::_notUsed2, 84, 4),
                   field("_notUsed3", &I::_notUsed3, 88, 4),
                   field("_overhead", &I::_overhead, 92, 14),
                   field("_comment", &I::_comment, 106, 64),
                   field("_notUsed4", &I::_notUsed4, 170, 36),
                   field("_clockFrequency", &I::_clockFrequency, 206, 8),
                   field("_softwarePlatform", &I::_softwarePlatform, 214, 1),
                   field("_reserved", &I::_reserved, 215, 15)}),
        record<M>("TModuleData", 27,
                  {field("_moduleDataLength", &M::_moduleDataLength, 0, 4), field("_moduleId", &M::_moduleId, 4, 2),
                   field("_numberOfFunctions", &M::_numberOfFunctions, 6, 2),
                   field("_modificationDate", &M::_modificationDate, 8, 8),
                   field("_modificationTime", &M::_modificationTime, 16, 8), field("_flags", &M::_flags, 24, 1),
                   field("_moduleNameLength", &M::_moduleNameLength, 25, 2)}),
        record<Fn>("TFunctionData", 28,
                   {field("_functionId", &Fn::_functionId, 0, 2), field("_flags", &Fn::_flags, 2, 4),
                    field("_size", &Fn::_size, 6, 4), field("_address", &Fn::_address, 10, 4),
                    field("_classId", &Fn::_classId, 14, 2), field("_sourceFileId", &Fn::_sourceFileId, 16, 2),
                    field("_lineNumber", &Fn::_lineNumber, 18, 4),
                    field("_maxCallTimeEventNumber", &Fn::_maxCallTimeEventNumber, 22, 4),
                    field("_functionNameLength", &Fn::_functionNameLength, 26, 2)}),
        // The segment pair: two INT4, the segment id and the offset.
        record<Sg>("TSegmentData", 8,
                   {field("_segmentId", &Sg::_segmentId, 0, 4), field("_offset", &Sg::_offset, 4, 4)}),
        record<CH>("TCompileUnitHeader", 4,
                   {field("_moduleId", &CH::_moduleId, 0, 2),
                    field("_numberOfCompileUnits", &CH::_numberOfCompileUnits, 2, 2)}),
        record<CU>("TCompileUnitData", 4,
                   {field("_compileUnitId", &CU::_compileUnitId, 0, 2),
                    field("_numberOfFunctions", &CU::_numberOfFunctions, 2, 2)}),
        record<C>("TClassData", 18,
                  {field("_classId", &C::_classId, 0, 2), field("_size", &C::_size, 2, 4),
                   field("_numberOfParentClasses", &C::_numberOfParentClasses, 6, 2),
                   field("_numberOfContainedClasses", &C::_numberOfContainedClasses, 8, 2),
                   field("_sourceFileId", &C::_sourceFileId, 10, 2), field("_lineNumber", &C::_lineNumber, 12, 4),
                   field("_classNameLength", &C::_classNameLength, 16, 2)}),
        record<P>("TParentClassData", 10,
                  {field("_classId", &P::_classId, 0, 2), field("_flags", &P::_flags, 2, 4),
                   field("_offset", &P::_offset, 6, 4)}),
        // Offsets within the checkpoint less 8, where it starts.
        record<K2>("TCheckpointData2", 24,
                   {field("_clock", &K2::_clock, 0, 8), field("_adjustedClock", &K2::_adjustedClock, 8, 8),
                    field("_offset", &K2::_offset, 16, 4), field("_threadNumber", &K2::_threadNumber, 20, 4)}),
        record<K>("TCheckpointData", 36,
                  {field("_notUsed", &K::_notUsed, 0, 4), field("_size", &K::_size, 4, 4),
                   field("_checkpointData", &K::_checkpointData, 8, 24),
                   field("_numberOfThreads", &K::_numberOfThreads, 32, 4)}),
        record<MS>(
            "TModuleSummaryHeader", 8,
            {field("_moduleId", &MS::_moduleId, 0, 4), field("_numberOfFunctions", &MS::_numberOfFunctions, 4, 4)}),
        record<FS>(
            "TFunctionSummaryHeader", 8,
            {field("_functionId", &FS::_functionId, 0, 4), field("_numberOfThreads", &FS::_numberOfThreads, 4, 4)}),
        record<TS>(
            "TThreadSummaryData", 40,
            {field("_threadNumber", &TS::_threadNumber, 0, 4), field("_executionTime", &TS::_executionTime, 4, 8),
             field("_stackTime", &TS::_stackTime, 12, 8), field("_numberOfCalls", &TS::_numberOfCalls, 20, 4),
             field("_minCallTime", &TS::_minCallTime, 24, 4), field("_maxCallTime", &TS::_maxCallTime, 28, 4),
             field("_numberOfFunctions", &TS::_numberOfFunctions, 32, 4),
             field("_numberOfUserEvents", &TS::_numberOfUserEvents, 36, 4)}),
        record<CF>("TCalledFunctionSummaryData", 8,
                   {field("_functionId", &CF::_functionId, 0, 4), field("_numberOfCalls", &CF::_numberOfCalls, 4, 4)}),
        record<US>(
            "TUserEventSummaryData", 8,
            {field("_userEventId", &US::_userEventId, 0, 4), field("_numberOfCalls", &US::_numberOfCalls, 4, 4)}),
        record<SF>("TSourceFileEntry", 4,
                   {field("_sourceFileId", &SF::_sourceFileId, 0, 2),
                    field("_sourceFileNameLength", &SF::_sourceFileNameLength, 2, 2)}),
        record<N>("TNoteEntry", 5,
                  {field("_eventNumber", &N::_eventNumber, 0, 4), field("_lengthOfText", &N::_lengthOfText, 4, 1)}),
        record<GI>("TFGInfoSection", 24,
                   {field("_timerInterval", &GI::_timerInterval, 0, 4), field("_startTime", &GI::_startTime, 4, 8),
                    field("_endTime", &GI::_endTime, 12, 8), field("_timeType", &GI::_timeType, 20, 4)}),
        record<GT>("TFGTraceEntry", 21,
                   {field("_moduleId", &GT::_moduleId, 0, 2), field("_compileUnitId", &GT::_compileUnitId, 2, 2),
                    field("_sourceFileId", &GT::_sourceFileId, 4, 2), field("_lineNumber", &GT::_lineNumber, 6, 3),
                    field("_offset", &GT::_offset, 9, 4), field("_functionId", &GT::_functionId, 13, 2),
                    field("_threadNumber", &GT::_threadNumber, 15, 2), field("_hitCount", &GT::_hitCount, 17, 4)}),
        record<TI>("TThrdIdEntry", 8, {field("_threadId", &TI::_threadId, 0, 8)}),
    };
    // SCOPED_TRACE tags any failure with the record name, and below with the field name too, so a
    // mismatch in a 30-row record can be located.
    for (const Record& r : records) {
        SCOPED_TRACE(r.name);
        // The type's kSize must equal the table's size. Every check in this loop builds its
        // buffers from kSize.
        EXPECT_EQ(r.codeSize, r.size);
        // The rows of the table follow each other without a gap to its size.
        size_t next = 0;
        for (const Field& f : r.fields) {
            SCOPED_TRACE(f.name);
            // Each row must start exactly where the previous one ended. A gap or an overlap in the
            // table fails here, before the round trip.
            EXPECT_EQ(f.offset, next);
            next = f.offset + f.size;
            // Runs the round trip even when the offset check failed, so a single bad row reports
            // both problems.
            f.check(f);
        }
        // The last row must end at the record's size. THeader's _reserved at 16 with size 14
        // reaches 30, leaving no trailing bytes unaccounted for.
        EXPECT_EQ(next, r.size);
    }
    // The generator's TRACE section follows the header and ten entries.
    EXPECT_EQ(F::kGeneratorTraceSectionOffset, 190u);
}
