// Trace-file writer: the sections written at the end, the header and the
// section table.  Each section is built in memory and written with one
// write; its table entry takes the file positions before and after.
#include <cstring>

#include "tgdebug.hpp"
#include "tgtrcgen.hpp"

using platform::bytes::ByteWriter;

namespace {
// Keeps the low 16 bits: 70000 becomes 4464.
uint16_t low16(uint32_t value) { return static_cast<uint16_t>(value); }
}  // namespace

// ---- writing -------------------------------------------------------------------------

void tgTraceFileGenerator::writeBytes(const ByteWriter& theBytes) {
    // Nothing is written when the debug switch suppresses file writes or when the buffer is empty.
    if (tgDebug::skipTraceFileWrite() || theBytes.size() == 0) return;
    _traceFile.write(theBytes.bytes().data(), static_cast<uint32_t>(theBytes.size()));
}

// The old position is restored afterwards, so the header and table can be written into the
// reserved area without disturbing the append point.
void tgTraceFileGenerator::writeAtOffset(const void* theData, uint32_t theLength, uint32_t theOffset) {
    if (tgDebug::skipTraceFileWrite()) return;
    const uint32_t position = _traceFile.position();
    _traceFile.seek(theOffset);
    _traceFile.write(theData, theLength);
    _traceFile.seek(position);
}

// The section starts at the current stream position, so this must be called just before its bytes
// are written.
void tgTraceFileGenerator::setOffsetInSectionTable(uint32_t theSectionTableIndex) {
    _sectionTable[theSectionTableIndex]._offset = _traceFile.position();
}

// Offset before the write and length after it, both taken from the stream position.
void tgTraceFileGenerator::writeSection(uint32_t theSectionTableIndex, const ByteWriter& theBytes) {
    setOffsetInSectionTable(theSectionTableIndex);
    writeBytes(theBytes);
    setLengthInSectionTable(theSectionTableIndex);
}

void tgTraceFileGenerator::setLengthInSectionTable(uint32_t theSectionTableIndex) {
    // The offset must already be set, so a length is never recorded for a section whose start was
    // not marked.
    KX_ASSERT_STATE(_sectionTable[theSectionTableIndex]._offset > 0);
    _sectionTable[theSectionTableIndex]._length = _traceFile.position() - _sectionTable[theSectionTableIndex]._offset;
}

// ---- header and table ------------------------------------------------------------------

void tgTraceFileGenerator::writeTraceFileHeader() {
    // The header goes to offset 0; finishTraceFileGeneration writes it only after every section
    // has succeeded.
    Format::THeader header;
    header._magicNumber = Format::kMagicNumber;
    header._versionId = Format::kCurrentVersionId;
    header._numberOfSections = kMaxNumberOfSections;
    // The wrap flag records whether the shared buffer overwrote older events.
    header._flags = _sharedTraceBuffer.bufferWrapOccurred() ? Format::kBufferWrapped : 0;
    ByteWriter bytes;
    header.write(bytes);
    writeAtOffset(bytes.bytes().data(), static_cast<uint32_t>(bytes.size()), 0);
}

void tgTraceFileGenerator::writeSectionTable() {
    ByteWriter bytes;
    // Every entry is written in table order into the reserved area at kSectionTableOffset.
    for (const Format::TSectionTableEntry& entry : _sectionTable) entry.write(bytes);
    writeAtOffset(bytes.bytes().data(), static_cast<uint32_t>(bytes.size()), Format::kSectionTableOffset);
}

// ---- sections --------------------------------------------------------------------------------

void tgTraceFileGenerator::writeTINFOSection() {
    const tgTraceUnitsView& units = _traceUnitTables;
    Format::TINFOSection& info = _TInfoSection;
    // Counts are stored as 16-bit fields, so larger values keep only their low 16 bits.
    const std::vector<tgTraceUnitsView::Module> modules = units.modules();
    info._numberOfModules = low16(static_cast<uint32_t>(modules.size()));
    uint32_t modulesWithEvents = 0;
    // Only modules that received a trace-file id count as having events.
    for (const auto& module : modules) modulesWithEvents += module.hasTraceFileId ? 1 : 0;
    info._numberOfModulesWithEvents = low16(modulesWithEvents);
    info._numberOfFunctions = low16(units.numberOfFunctionsWithTraceFileIds());
    info._numberOfClasses = low16(static_cast<uint32_t>(units.classes().size()));
    info._numberOfCompileUnits = low16(units.numberOfCompileUnitsWithTraceFileIds());
    info._numberOfUserEventStrings = low16(units.numberOfUserEvents());
    // The thread count is the number of distinct threads that logged a call, return or user event.
    info._numberOfThreads = low16(_threadsLoggingEvents.numberOfBitsSet(true));
    KX_ASSERT_PARAMETER(_TInfoSection._numberOfThreads <= _sharedTraceBuffer.maxThreadNumber());
    info._timestamps = _timed ? Format::kTimestamps : Format::kNoTimestamps;
    // Tick values are relative to the first event. A first event at 5000 and a last at 9000 give
    // 4000.
    info._ticksAtFirstEvent = 0;
    info._ticksAtLastEvent = _previousTimestamp - _ticksAtFirstEvent;
    info._ticksAtProgramEnd = info._ticksAtLastEvent;
    info._overhead = Format::TOverheadTimes{};
    // Overheads are narrowed to signed 16 bits, and the library call and return values copy the
    // function ones.
    info._overhead._functionCall = static_cast<int16_t>(_sharedTraceBuffer.functionCallOverhead());
    info._overhead._libraryCall = info._overhead._functionCall;
    info._overhead._functionReturn = static_cast<int16_t>(_sharedTraceBuffer.functionReturnOverhead());
    info._overhead._libraryReturn = info._overhead._functionReturn;
    info._overhead._userEvent = static_cast<int16_t>(_sharedTraceBuffer.userEventOverhead());
    info._clockFrequency = _machine.clockFrequency();
    info._softwarePlatform = _machine.softwarePlatformByte();
    info.setComment(_traceFileComment);

    ByteWriter bytes;
    info.write(bytes);
    // After the fixed info, one 16-bit maximum call depth is written for each thread up to the
    // highest thread number seen.
    for (uint32_t thread = 0; thread < info._maxThreadNumber; ++thread) bytes.putU16(low16(_maxCallDepth[thread]));
    writeSection(kTInfoSectionIndex, bytes);
}

void tgTraceFileGenerator::writeTPROCSSection() {
    ByteWriter bytes;
    for (const tgTraceUnitsView::Module& module : _traceUnitTables.modules()) {
        // The record's starting offset is kept so its total size can be patched in afterwards.
        const size_t start = bytes.size();
        Format::TModuleData data;
        data._moduleId = low16(module.tempId);
        data._numberOfFunctions = low16(static_cast<uint32_t>(module.functionIds.size()));
        data._modificationDate = module.modificationDate;
        data._modificationTime = module.modificationTime;
        data._flags = static_cast<uint8_t>((module.traceable ? Format::kModuleIsTraceable : 0) |
                                           (module.functionIds.empty() ? 0 : Format::kModuleWasTraced) |
                                           (module.kernelInterceptModule ? Format::kModuleIsKernelInterceptDll : 0));
        data._moduleNameLength = low16(static_cast<uint32_t>(module.name.size()));
        data.write(bytes);
        Format::writeNameAfterLength(bytes, module.name);
        for (const uint32_t functionId : module.functionIds) {
            tgTraceUnitsView::Function function;
            // Every function id listed by a module must resolve; a missing one fails the
            // assertion.
            const bool functionFound = _traceUnitTables.function(functionId, function);
            KX_ASSERT_PARAMETER(functionFound);
            Format::TFunctionData record;
            record._functionId = low16(functionId);
            record._flags = Format::kSegmentDataIsPresent | (function.cobolParagraph ? Format::kCobolParagraph : 0);
            record._size = function.size;
            // Addresses are written as 0; the segment id and offset after the name locate the
            // function instead.
            record._address = 0;
            record._classId = low16(function.classId);
            record._sourceFileId = low16(function.sourceFileId);
            record._lineNumber = function.lineNumber;
            record._maxCallTimeEventNumber = 0;
            record._functionNameLength = low16(static_cast<uint32_t>(function.name.size()));
            record.write(bytes);
            Format::writeNameAfterLength(bytes, function.name);
            bytes.putU32(function.segmentId).putU32(function.segmentOffset);
        }
        // The 32-bit value at the start of the module record is overwritten with the record's full
        // length, including its function entries.
        bytes.patchU32(start, static_cast<uint32_t>(bytes.size() - start));
    }
    writeSection(kTProcsSectionIndex, bytes);
}

void tgTraceFileGenerator::writeTUSERSection() {
    ByteWriter bytes;
    // User event ids are 1-based and dense from 1 to the count; each must resolve to a string.
    for (uint32_t id = 1; id <= _traceUnitTables.numberOfUserEvents(); ++id) {
        std::string text;
        const bool userEventFound = _traceUnitTables.userEvent(id, text);
        KX_ASSERT_PARAMETER(userEventFound);
        Format::writeCountedName(bytes, text);
    }
    writeSection(kTUserSectionIndex, bytes);
}

void tgTraceFileGenerator::writeTCUNITSection() {
    ByteWriter bytes;
    for (const tgTraceUnitsView::Module& module : _traceUnitTables.modules()) {
        // Each module's compile-unit block starts with the module id and its unit count, followed
        // by the units.
        Format::TCompileUnitHeader{low16(module.tempId), low16(static_cast<uint32_t>(module.compileUnitIds.size()))}
            .write(bytes);
        for (const uint32_t compileUnitId : module.compileUnitIds) {
            tgTraceUnitsView::CompileUnit unit;
            const bool compileUnitFound = _traceUnitTables.compileUnit(compileUnitId, unit);
            KX_ASSERT_PARAMETER(compileUnitFound);
            Format::TCompileUnitData{low16(compileUnitId), low16(static_cast<uint32_t>(unit.functionIds.size()))}.write(
                bytes);
            Format::writeTerminatedName(bytes, unit.name);
            // A unit's function ids follow its terminated name as 16-bit values.
            for (const uint32_t functionId : unit.functionIds) bytes.putU16(low16(functionId));
        }
    }
    writeSection(kTCUnitSectionIndex, bytes);
}

void tgTraceFileGenerator::writeTCLASSSection() {
    ByteWriter bytes;
    for (const tgTraceUnitsView::NamedUnit& unit : _traceUnitTables.classes()) {
        Format::TClassData data;
        data._classId = low16(unit.traceFileId);
        data._classNameLength = low16(static_cast<uint32_t>(unit.name.size()));
        data.write(bytes);
        Format::writeNameAfterLength(bytes, unit.name);
    }
    writeSection(kTClassSectionIndex, bytes);
}

void tgTraceFileGenerator::writeTCHECKSection() {
    ByteWriter bytes;
    // The checkpoint count comes first.
    bytes.putU32(static_cast<uint32_t>(_checkpointTable.size()));
    for (const tgCheckpoint& checkpoint : _checkpointTable) {
        const size_t start = bytes.size();
        const tgCallStackTable& stacks = checkpoint.callStackTable();
        Format::TCheckpointData data;
        data._checkpointData._clock = checkpoint.unadjustedClock();
        data._checkpointData._adjustedClock = checkpoint.adjustedClock();
        data._checkpointData._offset = checkpoint.offsetOfEvent();
        data._checkpointData._threadNumber = checkpoint.threadNumber();
        data._numberOfThreads = stacks.numberOfElements();
        data.write(bytes);
        // All stack depths come first, then the function ids of each stack in the same thread
        // order.
        for (const tgCallStack& stack : stacks) bytes.putU16(low16(static_cast<uint32_t>(stack.size())));
        for (const tgCallStack& stack : stacks) {
            for (const tgCallStackEntry& entry : stack) bytes.putU16(low16(entry.functionId()));
        }
        // The checkpoint's size field is patched once its variable-length stacks are known.
        bytes.patchU32(start + Format::TCheckpointData::kSizeOffset, static_cast<uint32_t>(bytes.size() - start));
    }
    writeSection(kTCheckSectionIndex, bytes);
}

void tgTraceFileGenerator::writeTSUMSection() {
    ByteWriter bytes;
    for (const tgTraceUnitsView::Module& module : _traceUnitTables.modules()) {
        _summaryData.encodeModuleSummary(bytes, module.tempId, module.functionIds, true);
    }
    // A zero count of file-access summaries closes the section.
    bytes.putU32(0);  // file-access summaries
    writeSection(kTSumSectionIndex, bytes);
}

void tgTraceFileGenerator::writeTSRCFILESection() {
    ByteWriter bytes;
    for (const tgTraceUnitsView::NamedUnit& unit : _traceUnitTables.sourceFiles()) {
        // Source files without a trace-file id are left out.
        if (unit.traceFileId == 0) continue;
        Format::TSourceFileEntry{low16(unit.traceFileId), low16(static_cast<uint32_t>(unit.name.size()))}.write(bytes);
        Format::writeNameAfterLength(bytes, unit.name);
    }
    writeSection(kTSrcFileSectionIndex, bytes);
}

void tgTraceFileGenerator::writeNOTESSection() {
    // The notes section gets a position and a length of zero; no bytes are written for it.
    setOffsetInSectionTable(kTNotesSectionIndex);
    _sectionTable[kTNotesSectionIndex]._length = 0;
}
