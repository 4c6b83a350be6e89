// kxappend: joins the logical trace files of one physical trace file into a
// new trace file (".app") that holds one logical trace file.
//
// The program is a thin main() over run(): tests call run() in-process.
// The pieces below run() are public for the tests as well: the merge of the
// tables (on in-memory sets, no files needed), the renumbering of event
// records and the replay, the output writer and the dumps.
//
// Every failure ends with a message on the output stream and status 1:
// model exceptions as "Exception was caught -- '...'", the tool's own
// refusals as the lines of a kxAppendRefusal.  The output is written to its
// part file beside it (kxOutputFiles), checked and renamed when complete; a
// failure, Ctrl-C or a termination signal removes it.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kxbinstrm.hpp"
#include "kxbitflg.hpp"
#include "kxsection.hpp"
#include "kxtrcfmt.hpp"
#include "kxtrcunit.hpp"

class kxOutputFile;
class kxProgress;
class kxTraceFile;

namespace kxappend {

using F = kxTraceFileFormat;

// ---- command line ---------------------------------------------------------

// Runs the program: arguments[0] is the program name as invoked.  Messages
// go to `out`, the usage line to `err`; returns the exit status.  With
// showProgress (standard error is a terminal), a large trace's replay
// reports on `err` how much of the trace was read (kxprogress.hpp).
int run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err, bool showProgress = false);

// The input name up to its last "." (only a "." after the last "\" or "/"
// counts), then ".app".
std::string outputFileName(const std::string& traceFileName);
// The dump level as the C library's strtol with base 10 reads it (no digits:
// 0; out of range: the nearest 32-bit value).
int32_t readDumpLevel(const std::string& argument);

// ---- refusals ---------------------------------------------------------------

// A refusal of the tool: the lines it prints, then status 1.
class kxAppendRefusal {
public:
    explicit kxAppendRefusal(std::vector<std::string> lines) : _lines(std::move(lines)) {}
    const std::vector<std::string>& lines() const { return _lines; }

private:
    std::vector<std::string> _lines;
};
// "ERROR: " + first, then each further line indented to match.
[[noreturn]] void refuse(const std::string& first, const std::vector<std::string>& more = {});
// The usual refusal of a damaged logical trace file n.
[[noreturn]] void refuseDamaged(uint32_t fileNumber, const std::string& what);

// ---- identifier maps ----------------------------------------------------------

// Old id (a file's numbering) to new id (the merged numbering).  Of two
// entries for one old id the later wins; ids without an entry and id 0 stay.
class IdMap {
public:
    void add(uint16_t oldId, uint16_t newId) { _map.insert_or_assign(oldId, newId); }
    uint16_t translate(uint16_t id) const;
    bool empty() const { return _map.empty(); }
    const std::map<uint16_t, uint16_t>& entries() const { return _map; }

private:
    std::map<uint16_t, uint16_t> _map;
};

// ---- the tables of one logical trace file, and the merged ones ------------

// What the merge reads of a logical trace file (a copy of the model's sets).
struct TraceTables {
    F::TINFOSection info;
    std::vector<uint16_t> depths;           // per thread 1 .. _maxThreadNumber
    std::map<uint32_t, std::string> notes;  // by 1-based event number
    kxUserSection::UserEventTable userEvents;
    kxSourceFileSet sourceFiles;
    kxClassSet classes;
    kxModuleSet modules;
    kxFunctionSet functions;
    kxCompileUnitSection::CompileUnitTable units;
};

// Copies the tables of an opened logical trace file.
TraceTables tablesOf(const kxTraceFile& theTraceFile);

// The identifier maps of one later file and what its merge added.
struct FileMaps {
    IdMap sourceFiles, classes, modules, functions, userEvents;
    std::set<uint16_t> modulesAdded;  // merged ids of modules copied from this file
};

// The merged trace: file 1's tables with every later file folded in.
struct MergedTrace {
    TraceTables tables;
    // The file that brought each function (for messages).
    std::map<uint16_t, uint32_t> functionOrigin;
};

// The fold of 7 steps before the replay (depths, notes, user-event strings,
// source files, classes, modules, functions, module function lists).  A new
// element takes the greatest id + 1; an id past 0xFFFF is refused.  Lines
// "should not occur -- missing module" go to out.
FileMaps mergeTables(MergedTrace& merged, const TraceTables& file, uint32_t fileNumber, std::ostream& out);
// After the replay: compile units, date and time, information section.
void mergeCompileUnits(MergedTrace& merged, const TraceTables& file, const FileMaps& maps, uint32_t fileNumber);
void mergeInfo(MergedTrace& merged, const TraceTables& file, uint32_t modulesWithEvents, uint32_t fileNumber);

// Search helpers, first in ascending module id, then unit id.
uint16_t findCompileUnitIdByName(const std::string& name, const kxCompileUnitSection::CompileUnitTable& units);
// Seconds since midnight of the _time field, reduced modulo 86400.
int32_t parseTimeOfDay(const F::TINFOSection& info);
// The run's date as year, month, day (either form of the field).
kxInfoSection::Date executionDate(const F::TINFOSection& info);
// Weighted average of two 16-bit overheads in 64 bits (0 when both weights
// are 0), truncated toward zero.
int16_t weightedOverhead(int16_t merged, uint64_t mergedWeight, int16_t file, uint64_t fileWeight);

// ---- event records ------------------------------------------------------------

// Renumbers the call or user-event record at `offset` of the section to
// newId.  Returns false when the new id does not fit the record's form.
enum class PatchOutcome { kPatched, kDoesNotFit, kNoRecord };
PatchOutcome patchRecordId(std::vector<uint8_t>& section, uint32_t offset, bool timed, uint16_t newId);

// ---- summary data ---------------------------------------------------------------

// What the tool asks of the trace generator's summary data.
class SummaryFeed {
public:
    virtual ~SummaryFeed() = default;
    virtual void functionCall(uint16_t functionId, uint32_t thread, int64_t time) = 0;
    virtual void functionReturn(uint32_t thread, int64_t time) = 0;
    virtual void userEvent(uint16_t userEventId, uint32_t thread, int64_t time) = 0;
    virtual void programEnd(int64_t time) = 0;
    virtual bool hasSummary(uint16_t functionId) const = 0;
    // Bytes that write() writes for the modules (without the final count).
    virtual uint64_t size(kxModuleSet& modules) const = 0;
    virtual void write(kxBinaryFileStream& stream, kxModuleSet& modules) const = 0;
};
// The generator's summary data behind the feed.
std::unique_ptr<SummaryFeed> makeSummaryFeed();

// ---- replay -----------------------------------------------------------------------

// State carried from file to file.
struct ReplayState {
    explicit ReplayState(SummaryFeed& theFeed) : feed(theFeed), modulesWithEvents(1024) {}
    SummaryFeed& feed;
    int64_t clock = 0;
    kxBitFlags modulesWithEvents;
    uint32_t thread = 1;             // the current thread of the joined stream
    kxProgress* progress = nullptr;  // told how far into the physical file the replay has read
};

// The event section of one file as it goes out.
struct EventBuffer {
    bool leadingSwitch = false;  // a switch to thread 1 goes out first
    std::vector<uint8_t> bytes;
    uint64_t length() const { return bytes.size() + (leadingSwitch ? 2u : 0u); }
};

// Reads the file's event section into the buffer, replays its events
// through the summary data and renumbers them; the file must hold exactly
// its _numberOfEvents counted events, followed only by thread and marker
// records.  Ends with the summary data's program end.  Returns the count.
uint32_t replayEvents(kxTraceFile& theTraceFile, EventBuffer& buffer, ReplayState& state, const IdMap& functions,
                      const IdMap& userEvents, const kxFunctionSet& mergedFunctions, uint32_t fileNumber);

// ---- output ---------------------------------------------------------------------------

struct OutputInput {
    F::THeader header;
    std::vector<F::TSectionTableEntry> sectionTable;
    bool hasBlock = false;
    std::array<uint8_t, F::TINFOSection::kVSKDataSize> block{};
    // File 1's further sections, as read.
    std::map<std::string, std::vector<uint8_t>> extraSections;
};

// Writes the output into its part file, which it closes; throws on a write
// failure.
void writeOutput(kxOutputFile& file, const OutputInput& input, MergedTrace& merged,
                 const std::vector<EventBuffer>& events, const SummaryFeed& summary);

// ---- dumps ------------------------------------------------------------------------------

void dumpIds(std::ostream& out, const kxModuleSet& modules, const kxFunctionSet& functions,
             const kxCompileUnitSection::CompileUnitTable& units);
void dumpInfoSection(std::ostream& out, const F::TINFOSection& info,
                     const kxCompileUnitSection::CompileUnitTable& units);

}  // namespace kxappend
