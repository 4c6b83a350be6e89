// Trace-file composer: writes whole trace files, byte by byte, from a
// declarative description, for tests of everything that reads or writes
// trace files.
//
// It is a second implementation of the trace-file layout, written without
// the model library's format header or event codec, so that the two check
// each other: the composer depends on platform/bytes.hpp only.
//
// What it writes, like the trace generator:
//   header and section table (TINFO, TRACE, TPROCS, TUSER, TCUNIT, TCLASS,
//   TCHECK, TSUM, TSRCFILE, then any extra sections, then TNOTES), with TRACE
//   right after the table and the sections in that order behind it;
//   TRACE from the event script; TINFO counters, clocks, overheads and
//   per-thread maximum call depths computed from the script; a checkpoint at
//   the start and after every 1024 counted events with the call stacks of
//   every thread; TSUM computed from the script as the generator's summary
//   data would (adjusted clock, execution and stack times, calls, called
//   functions, user events, program end).
//
// Several logical trace files in one physical file: compose each and join
// them with concatenate().  Broken files: compose a sound one, then damage
// it with the ComposedTrace operations (bad magic or version, section count,
// a table that does not advance, a truncated section, a length past the
// end), or patch any field through section().
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

struct TraceFunctionSpec {
    uint16_t id = 0;
    std::string name;
    uint32_t flags = 0x800;  // segment pair present, as the generator writes
    uint32_t size = 0;
    uint32_t address = 0;
    uint16_t classId = 0;
    uint16_t sourceFileId = 0;
    uint32_t lineNumber = 0;
    uint32_t maxCallTimeEventNumber = 0;
    uint32_t segmentId = 0;      // written only with flag 0x800
    uint32_t segmentOffset = 0;  // written only with flag 0x800
    uint32_t summaryId = 0;      // its id in TSUM when not 0: a long id past 16 bits
};

struct TraceCompileUnitSpec {
    uint16_t id = 0;
    std::string name;
    std::vector<uint16_t> functionIds;
};

struct TraceModuleSpec {
    uint16_t id = 0;
    std::string name;
    std::string date = "01011900";  // MMDDYYYY
    std::string time = "00:00:00";  // HH:MM:SS
    // Default: traceable (0x80), and traced (0x20) when it has functions.
    std::optional<uint8_t> flags{};
    std::vector<TraceFunctionSpec> functions{};        // TPROCS, in this order
    std::vector<TraceCompileUnitSpec> compileUnits{};  // TCUNIT group of the module
};

struct TraceClassRelationSpec {
    uint16_t classId = 0;
    uint32_t flags = 0;
    uint32_t offset = 0;
};

struct TraceClassSpec {
    uint16_t id = 0;
    std::string name;
    uint32_t size = 0;
    uint16_t sourceFileId = 0;
    uint32_t lineNumber = 0;
    std::vector<TraceClassRelationSpec> parents;
    std::vector<TraceClassRelationSpec> contained;
};

struct TraceSourceFileSpec {
    uint16_t id = 0;
    std::string name;
};

struct TraceNoteSpec {
    uint32_t eventNumber = 0;  // 1-based; stored less 1
    std::string text;
};

// Any further section, written as given (before TNOTES).
struct TraceExtraSection {
    std::string name;
    std::vector<uint8_t> bytes;
};

// One step of the event script.
struct TraceStep {
    enum Kind { kCall, kReturn, kUserEvent, kMarkerPair, kThreadSwitch, kThreadCreate, kRawBytes };
    Kind kind = kCall;
    uint16_t id = 0;           // function or user-event id
    uint64_t delta = 0;        // raw ticks (ignored in untimed traces); first marker's delta
    uint64_t secondDelta = 0;  // second marker's delta: ticks spent in the monitor
    uint32_t thread = 1;       // thread records: 1-based thread number
    uint32_t stackPointer = 0;
    uint32_t stackSize = 0;
    bool longForm = false;       // id in the INT2 form even when the short form holds it
    uint8_t deltaBytes = 0;      // delta size in bytes (1 to 8); 0: the smallest that holds it
    std::vector<uint8_t> raw{};  // kRawBytes: bytes written as they are, not interpreted

    static TraceStep call(uint16_t functionId, uint64_t delta = 0);
    static TraceStep ret(uint64_t delta = 0);
    static TraceStep user(uint16_t userEventId, uint64_t delta = 0);
    static TraceStep markers(uint64_t beforeMonitor, uint64_t inMonitor);
    static TraceStep switchTo(uint32_t thread);
    static TraceStep create(uint32_t thread, uint32_t stackPointer = 0, uint32_t stackSize = 0);
    static TraceStep rawBytes(std::vector<uint8_t> bytes);
    TraceStep& inLongForm() {
        longForm = true;
        return *this;
    }
    TraceStep& withDeltaBytes(uint8_t n) {
        deltaBytes = n;
        return *this;
    }
};

struct TraceDescription {
    bool timed = true;
    uint32_t magicNumber = 0x5019EB1F;
    int16_t version[4] = {4, 0, 0, 0};
    uint16_t headerFlags = 0;
    std::string date = "12142026";  // MMDDYYYY
    std::string time = "15:30:00";  // HH:MM:SS
    std::string comment{};          // first 63 characters are kept
    int64_t clockFrequency = 0;
    uint8_t softwarePlatform = 0x33;
    // Hook overheads per invocation, taken off the adjusted clock.
    uint16_t callOverhead = 0;
    uint16_t returnOverhead = 0;
    uint16_t userEventOverhead = 0;
    // The 256-byte block after the fixed part of TINFO (filled with 0x5A).
    bool withVSKData = false;

    std::vector<TraceModuleSpec> modules{};
    std::vector<std::string> userEvents{};  // the string of user-event id i is userEvents[i - 1]
    std::vector<TraceClassSpec> classes{};
    std::vector<TraceSourceFileSpec> sourceFiles{};
    std::vector<TraceNoteSpec> notes{};
    std::vector<TraceExtraSection> extraSections{};
    std::vector<TraceStep> script{};
    // Ticks from the last record to the end of the program (summary only).
    uint64_t programEndDelta = 0;
    bool writeCheckpoints = true;  // false: TCHECK of length 0
    bool writeSummary = true;      // false: TSUM of length 0
};

struct ComposedSection {
    std::string name;
    uint32_t offset = 0;  // from the start of the logical trace file
    uint32_t length = 0;
};

// What the composer computed from the script, for tests to compare with.
struct ComposedCheckpoint {
    int64_t clock = 0;
    int64_t adjustedClock = 0;
    uint32_t offset = 0;
    uint32_t threadNumber = 1;
    std::vector<std::vector<uint16_t>> stacks;  // threads 1..n, outermost call first
};

struct ComposedTrace {
    std::vector<uint8_t> bytes;
    std::vector<ComposedSection> sections;  // in table order
    uint32_t numberOfEvents = 0;
    std::vector<ComposedCheckpoint> checkpoints;
    std::vector<uint32_t> recordOffsets;  // offset in TRACE of each script step's first record

    // The section of that name; throws std::out_of_range when there is none.
    const ComposedSection& section(std::string_view name) const;
    // The bytes of that section, for tests of the readers of one section
    // (std::out_of_range when the section runs past the end of the file).
    std::vector<uint8_t> sectionBytes(std::string_view name) const;
    // Little-endian patches at an offset from the start of a section.
    void patchU8(std::string_view section, uint32_t offset, uint8_t value);
    void patchU16(std::string_view section, uint32_t offset, uint16_t value);
    void patchU32(std::string_view section, uint32_t offset, uint32_t value);
    void patchU64(std::string_view section, uint32_t offset, uint64_t value);

    // Damage.  Each keeps `sections` describing the table as it now stands.
    ComposedTrace& setMagicNumber(uint32_t magic);
    ComposedTrace& setVersionNumber(int16_t versionNumber);
    // The header's section count (the table itself is not changed).
    ComposedTrace& setSectionCount(uint16_t count);
    // Every table entry gets offset 0 and length 0: the table does not
    // advance the walk over logical trace files.
    ComposedTrace& stallSectionTable();
    // Rewrites the table entry of a section.
    ComposedTrace& setSectionEntry(std::string_view name, uint32_t offset, uint32_t length);
    // Cuts the file `keep` bytes into the section (nothing after it remains).
    ComposedTrace& truncateInSection(std::string_view name, uint32_t keep);
    // Sets a section's length to reach `beyond` bytes past the end of the file.
    ComposedTrace& lengthPastEnd(std::string_view name, uint32_t beyond = 1);
};

ComposedTrace composeTrace(const TraceDescription& description);

// One physical file holding the logical trace files in order.
std::vector<uint8_t> concatenate(const std::vector<ComposedTrace>& traces);

// Writes a composed file to disk, and reads one back (std::runtime_error
// when the file cannot be written or read).
void writeTraceFile(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> readTraceFile(const std::string& path);

}  // namespace testsupport
