// The run of the tool: command line, checks of each logical trace file, the
// fold of every later file into the first, and the output file.
#include "kxappend.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <ostream>

#include "kxoutfil.hpp"
#include "kxprogress.hpp"
#include "kxtrcfil.hpp"

namespace kxappend {

namespace {

// Seven spaces, the width of "ERROR: ", so the further lines of a refusal line up under the first
// line's text.
const char* const kIndent = "       ";
// The name of the part file's suffix (platform::partFileName).
const char* const kTool = "kxappend";

std::string number(uint32_t n) { return std::to_string(n); }

// Builds its three lines itself instead of going through refuse(), so only the first carries the
// "ERROR: " mark and the other two carry the indent.
[[noreturn]] void refuseFormat(uint32_t fileNumber, const std::string& what) {
    throw kxAppendRefusal({"ERROR: All trace files must have the same format.",
                           std::string(kIndent) + "Trace file #" + number(fileNumber) + " has a different",
                           std::string(kIndent) + what + " than earlier trace file(s)."});
}

int64_t clockFrequency(const kxTraceFile& file) { return file.getInfoSection().getTInfoSection().clockFrequency(); }

// The checks that every logical trace file passes before it is merged.
void checkFile(const kxTraceFile& file, uint32_t fileNumber) {
    const F::TINFOSection& info = file.getInfoSection().getTInfoSection();
    // A highest thread number above 256 is taken as a damaged file.
    if (info._maxThreadNumber > 256) {
        refuseDamaged(fileNumber, "its highest thread number " + number(info._maxThreadNumber) + " lies above 256");
    }
    const uint32_t events = info._numberOfEvents;
    // Each note must name an event from 1 to the file's event count; with 0 events, any note is
    // refused here.
    for (const auto& [key, note] : file.getNotesSection().getNoteTable()) {
        const uint32_t eventNumber = static_cast<uint32_t>(note.getEventNumber());
        if (eventNumber == 0 || eventNumber > events) {
            refuseDamaged(fileNumber,
                          "a note is numbered " + number(eventNumber) + ", outside its " + number(events) + " events");
        }
    }
    // Checked after the notes, so a file with no events that also has notes is reported as damaged
    // instead.
    if (events == 0 && !file.getFunctionTable().empty()) {
        refuse("Trace file #" + number(fileNumber) + " holds no events but lists functions:",
               {"a summary without its events cannot be joined."});
    }
}

// Functions listed by a module must have a summary, or the summary section
// cannot be written.
void checkSummaries(const MergedTrace& merged, const SummaryFeed& summary) {
    for (const auto& [moduleId, module] : merged.tables.modules) {
        for (const auto& [functionId, element] : module.getFunctionsInModuleTable()) {
            auto function = merged.tables.functions.find(functionId);
            // Ids listed by a module but absent from the merged function table are skipped, as are
            // functions that have a summary; the first one left ends the run.
            if (function == merged.tables.functions.end() || summary.hasSummary(functionId)) continue;
            auto origin = merged.functionOrigin.find(functionId);
            // A function without a recorded origin is reported as coming from file 1.
            const uint32_t file = origin == merged.functionOrigin.end() ? 1 : origin->second;
            refuse("Function '" + function->second.name() + "' of trace file #" + number(file) + " was never called:",
                   {"it has no summary to write."});
        }
    }
}

// Opens the output as a trace file and checks what it holds.
void checkOutput(const std::string& fileName, const MergedTrace& merged) {
    try {
        const std::vector<uint32_t> table = kxTraceFile::analyzeTraceFile(fileName);
        // The analysis table's first entry is the count of logical files, as runChecked also reads
        // it; the output must hold exactly one, with three entries in all.
        if (table.size() != 3 || table[0] != 1) refuse("The new trace file does not hold one logical trace file.");
        kxTraceFile check(fileName, 1, table);
        // The event, note and function counts of the read-back file are compared with the merged
        // tables; a model exception during the read becomes the same refusal, with its text.
        if (check.getNumberOfEvents() != merged.tables.info._numberOfEvents ||
            check.getNotesSection().getNoteTable().size() != merged.tables.notes.size() ||
            check.getFunctionTable().size() != merged.tables.functions.size()) {
            refuse("The new trace file does not read back as written.");
        }
    } catch (const IException& e) {
        refuse("The new trace file does not read back as written:", {e.text(0)});
    }
}

// The refusals of an output that cannot be made; a file that cannot be
// created or written is reported as any other exception.
void refuseOutput(const kxOutputFileError& error) {
    // refuse() does not return, so the first two cases need no break; kCreate and kWrite fall out
    // of the switch, and run() then rethrows the original error to its general handlers.
    switch (error.step()) {
        case kxOutputFileError::kIsTheInput: refuse(error.what());
        case kxOutputFileError::kCommit:
            refuse("The new trace file cannot take the name '" + error.name() + "':", {error.systemText()});
        case kxOutputFileError::kCreate:
        case kxOutputFileError::kWrite: break;
    }
}

// File 1's fan-graph trace section, as its records.
void putFGTraceSection(F::ByteWriter& w, const kxTraceFile& first) {
    // Each fan-graph entry is rewritten field by field into a record, in the table's iteration
    // order.
    for (const auto& [n, entry] : first.getFGTraceSection().getFGTraceTable()) {
        F::TFGTraceEntry record;
        record._moduleId = entry.getModuleId();
        record._compileUnitId = entry.getCompileUnitId();
        record._sourceFileId = entry.getSourceFileId();
        record._lineNumber = entry.getLineNumber();
        record._offset = entry.getOffset();
        record._functionId = entry.getFunctionId();
        record._threadNumber = entry.getThreadNumber();
        record._hitCount = entry.getHitCount();
        record.write(w);
    }
}

// File 1's further sections that go out as read, by name.
std::map<std::string, std::vector<uint8_t>> extraSectionsOf(kxTraceFile& first) {
    std::map<std::string, std::vector<uint8_t>> sections;
    // Only the fan-graph information, fan-graph trace and thread-id sections are kept; any other
    // name is skipped by the continue. If a name repeats, emplace keeps its first bytes.
    for (uint32_t i = 0; i < first.getSectionTable().numberOfEntries(); ++i) {
        const std::string name = first.getSectionTable().sectionName(i);
        F::ByteWriter w;
        if (name == F::kFGInfoSectionName) {
            first.getFGInfoSection().getFGInfoSection().write(w);
        } else if (name == F::kFGTraceSectionName) {
            putFGTraceSection(w, first);
        } else if (name == F::kTThreadIdSectionName) {
            const auto& ids = first.getThreadIdSection();
            // One byte per thread id, for b from 0 to getSize() - 1.
            for (int32_t b = 0; b < ids.getSize(); ++b) w.putU8(ids.getThreadId(static_cast<uint32_t>(b)));
        } else {
            continue;
        }
        sections.emplace(name, w.take());
    }
    return sections;
}

// What the output takes from file 1 as it stands.
OutputInput outputInputOf(kxTraceFile& first) {
    OutputInput output;
    output.header = first.getHeader().getHeader();
    const auto entries = first.getSectionTable().entries();
    output.sectionTable.assign(entries.begin(), entries.end());
    output.hasBlock = first.getInfoSection().hasVSKData();
    // The block is copied only when file 1 has one; copy_n reads exactly the block's fixed size
    // from the pointer.
    if (output.hasBlock) std::copy_n(first.getInfoSection().getVSKDataPtr(), output.block.size(), output.block.begin());
    output.extraSections = extraSectionsOf(first);
    return output;
}

// A later file must have the clock, format and time stamps of file 1.
void checkSameFormat(kxTraceFile& file, uint32_t n, const F::TINFOSection& firstInfo, const F::THeader& firstHeader) {
    const F::TINFOSection& info = file.getInfoSection().getTInfoSection();
    // Only clock frequency, version id and time-stamp setting are compared, in that order, and the
    // first mismatch ends the run.
    if (clockFrequency(file) != firstInfo.clockFrequency()) refuseFormat(n, "clock frequency");
    if (!(file.getHeader().getHeader()._versionId == firstHeader._versionId)) refuseFormat(n, "format");
    if (info.isTimed() != firstInfo.isTimed()) refuseFormat(n, "time stamp setting");
}

// The run's state: the merged trace and the events that go out.
struct Join {
    // Members are built in declaration order: summary is created before state, which keeps a
    // reference to it, so the two must stay in this order. The file name and table are held by
    // reference and must outlive the Join.
    Join(const std::string& name, const std::vector<uint32_t>& theTable, int32_t level, std::ostream& theOut)
        : traceFileName(name),
          table(theTable),
          dumpLevel(level),
          out(theOut),
          summary(makeSummaryFeed()),
          state(*summary) {}
    const std::string& traceFileName;
    const std::vector<uint32_t>& table;
    const int32_t dumpLevel;
    std::ostream& out;
    OutputInput output;
    MergedTrace merged;
    std::unique_ptr<SummaryFeed> summary;
    ReplayState state;
    std::vector<EventBuffer> events;

    void dumpTables(int32_t idsLevel) const {
        if (dumpLevel >= 10) dumpInfoSection(out, merged.tables.info, merged.tables.units);
        if (dumpLevel >= idsLevel) dumpIds(out, merged.tables.modules, merged.tables.functions, merged.tables.units);
    }
};

// File 1 becomes the merged trace.
void startWithFirstFile(Join& join) {
    // File 1 is replayed with empty maps, so its ids stay as they are; the file is released right
    // after its replay, before any later file is opened.
    auto first = std::make_unique<kxTraceFile>(join.traceFileName, 1, join.table);
    checkFile(*first, 1);
    join.output = outputInputOf(*first);
    join.merged.tables = tablesOf(*first);
    // Every function of file 1 is recorded as coming from file 1, for the messages of
    // checkSummaries.
    for (const auto& [id, function] : join.merged.tables.functions) join.merged.functionOrigin.emplace(id, 1);
    join.events.resize(1);
    replayEvents(*first, join.events[0], join.state, IdMap(), IdMap(), join.merged.tables.functions, 1);
    first.reset();
    // File 1's ids are dumped from level 1, and those after each later file from level 2; the
    // information section is dumped from level 10.
    join.dumpTables(1);
}

// Folds file n into the merged trace and replays its events.
void foldLaterFile(Join& join, uint32_t n, const F::TINFOSection& firstInfo) {
    if (join.dumpLevel >= 2) join.out << "--------- Logical Trace File #" << n << " ---------\n";
    auto file = std::make_unique<kxTraceFile>(join.traceFileName, n, join.table);
    checkSameFormat(*file, n, firstInfo, join.output.header);
    checkFile(*file, n);
    // The buffer-wrapped flag of any file is carried into the output header.
    join.output.header._flags |= file->getHeader().getHeader()._flags & F::kBufferWrapped;

    MergedTrace& merged = join.merged;
    const TraceTables tables = tablesOf(*file);
    // The maps must exist before the replay renumbers the events; compile units and information
    // follow the replay, as mergeInfo takes the count of modules with events that the replay
    // marked in the state.
    const FileMaps maps = mergeTables(merged, tables, n, join.out);
    join.events.emplace_back();
    replayEvents(*file, join.events.back(), join.state, maps.functions, maps.userEvents, merged.tables.functions, n);
    mergeCompileUnits(merged, tables, maps, n);
    mergeInfo(merged, tables, join.state.modulesWithEvents.numberOfBitsSet(true), n);
    join.dumpTables(2);
}

// Writes the output into its part file, checks it and gives it its name.
void writeJoinedTrace(Join& join, kxOutputFiles& outputs, const std::string& outputName) {
    // Refused before the output is added, so a function without a summary leaves no part file.
    checkSummaries(join.merged, *join.summary);
    kxOutputFile& file = outputs.add(outputName);
    writeOutput(file, join.output, join.merged, join.events, *join.summary);
    // The event buffers are freed once written, before the part file is read back.
    join.events.clear();
    checkOutput(file.partName(), join.merged);
    // The part file takes its final name only after checkOutput has passed.
    outputs.commit();
}

int runChecked(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err, bool showProgress) {
    const std::string& traceFileName = arguments[1];
    if (!kxTraceFile::looksLikeATraceFile(traceFileName)) {
        out << "The specified trace file doesn't exist, or it does\n"
            << "exist, but it doesn't look like a valid trace file\n";
        return 1;
    }
    // Without a second argument the dump level is 0.
    const int32_t dumpLevel = arguments.size() > 2 ? readDumpLevel(arguments[2]) : 0;
    const std::vector<uint32_t> table = kxTraceFile::analyzeTraceFile(traceFileName);
    // An empty analysis counts as no files and, like a single file, ends with status 1.
    const uint32_t files = table.empty() ? 0 : table[0];
    if (files <= 1) {
        out << "The specified trace file only contains one trace file.\n"
            << "There is nothing to append.\n";
        return 1;
    }
    const std::string outputName = outputFileName(traceFileName);
    kxOutputFiles outputs(kTool, {traceFileName});
    // The output name is checked before any logical trace file is read.
    outputs.check(outputName);

    Join join(traceFileName, table, dumpLevel, out);
    // The progress total is the last entry of the analysis table.
    kxProgress progress(err, "kxappend", table.back(), showProgress);
    join.state.progress = &progress;
    startWithFirstFile(join);
    // A copy of file 1's information, taken before mergeInfo changes the merged one, so that each
    // later file is compared with file 1 itself.
    const F::TINFOSection firstInfo = join.merged.tables.info;
    for (uint32_t n = 2; n <= files; ++n) foldLaterFile(join, n, firstInfo);
    progress.finish();
    writeJoinedTrace(join, outputs, outputName);

    out << "\nThe new trace file, '" << outputName << ",' has been written\n";
    if (dumpLevel >= 1)
        dumpIds(out, join.merged.tables.modules, join.merged.tables.functions, join.merged.tables.units);
    return 0;
}

}  // namespace

void refuse(const std::string& first, const std::vector<std::string>& more) {
    std::vector<std::string> lines{"ERROR: " + first};
    // Every further line gets the seven-space indent.
    for (const std::string& line : more) lines.push_back(kIndent + line);
    throw kxAppendRefusal(std::move(lines));
}

void refuseDamaged(uint32_t fileNumber, const std::string& what) {
    refuse("Trace file #" + number(fileNumber) + " is damaged:", {what + "."});
}

std::string outputFileName(const std::string& traceFileName) {
    const size_t separator = traceFileName.find_last_of("\\/");
    const size_t dot = traceFileName.rfind('.');
    // A dot counts only after the last separator: "C:\runs\t1.trc" gives "C:\runs\t1.app", while
    // "dir.v2/trace" gives "dir.v2/trace.app".
    const bool hasExtension = dot != std::string::npos && (separator == std::string::npos || dot > separator);
    return (hasExtension ? traceFileName.substr(0, dot) : traceFileName) + ".app";
}

int32_t readDumpLevel(const std::string& argument) {
    errno = 0;
    const long long value = std::strtoll(argument.c_str(), nullptr, 10);
    // Clamps strtoll's result: "99999999999" gives 2147483647, and "abc" gives 0.
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

int run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err, bool showProgress) {
    // Only the program name was given: the usage line goes to err, with status 1.
    if (arguments.size() < 2) {
        err << "Usage: KXAPPEND theTraceFileName";
        return 1;
    }
    // The output files of the run go, with their part files, before a
    // failure is reported.
    try {
        // The inner handler turns an output error of the kIsTheInput or kCommit step into a
        // refusal, which leaves the handler for the outer catch; other steps rethrow the output
        // error itself.
        try {
            return runChecked(arguments, out, err, showProgress);
        } catch (const kxOutputFileError& error) {
            refuseOutput(error);
            throw;
        }
    } catch (const kxAppendRefusal& refusal) {
        // Each handler prints its message on out and then falls through to status 1.
        for (const std::string& line : refusal.lines()) out << line << "\n";
    } catch (const IException& e) {
        out << "Exception was caught -- '" << e.text(0) << "'\n";
    } catch (const std::bad_alloc&) {
        out << "Exception was caught -- 'out of memory'\n";
    } catch (const std::exception& e) {
        out << "Exception was caught -- '" << e.what() << "'\n";
    }
    return 1;
}

}  // namespace kxappend
