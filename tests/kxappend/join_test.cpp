// Joins of composed trace files, read back by the model library and walked
// against their inputs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <tuple>

#include "append_support.hpp"
#include "kxappend.hpp"
#include "kxcursor.hpp"
#include "testsupport/append_ids.hpp"
#include "kxevent.hpp"
#include "kxevtflt.hpp"
#include "kxtrcfil.hpp"
#include "platform/paths.hpp"

using namespace appendtest;
using namespace testsupport;
using kxappend::F;

namespace {

// One counted event as a reader sees it, with names instead of ids.
struct Seen {
    int type;
    int32_t thread;
    std::string function, unit, text;
    uint64_t delta;
    bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Seen& s) {
    return os << s.type << " t" << s.thread << " " << s.function << "@" << s.unit << " '" << s.text << "' +" << s.delta;
}

std::vector<Seen> walk(kxTraceFile& file) {
    std::vector<Seen> seen;
    // The filter is declared before the cursor that holds a reference to it, so it is destroyed
    // only after the cursor.
    std::unique_ptr<kxEventFilter> filter(file.createBaseEventFilter());
    kxTraceEventCursor cursor(file, *filter);
    // Function ids become compile unit names through this table, so events compare by name and
    // unit, not by ids that the join may renumber.
    const auto& units = file.getCompileUnitSection().getCompileUnitTable();
    for (bool valid = cursor.setToFirst(); valid; valid = cursor.setToNext()) {
        kxTraceEvent* e = cursor.event();
        // Event types other than calls, returns and user events leave this default unused, because
        // the else branch below skips them.
        Seen s{e->eventType(), 0, "", "", "", 0};
        if (e->eventType() == kxTraceEvent::FunctionCall || e->eventType() == kxTraceEvent::FunctionReturn) {
            // Call and return events are both read through kxTimedExternalTraceEvent for their
            // thread number and delta time. Only the function lookup differs between the two
            // types.
            auto* t = static_cast<kxTimedExternalTraceEvent*>(e);
            const kxFunction& f = e->eventType() == kxTraceEvent::FunctionCall
                                      ? static_cast<kxFunctionCallEvent*>(e)->function()
                                      : static_cast<kxFunctionReturnEvent*>(e)->function();
            // For calls and returns the text field stays empty.
            s = {e->eventType(),
                 t->threadNumber(),
                 f.name(),
                 testsupport::compileUnitNameOfFunction(units, f.traceUnitId()),
                 "",
                 t->deltaTime()};
        } else if (e->eventType() == kxTraceEvent::UserEvent) {
            auto* u = static_cast<kxUserEvent*>(e);
            // For user events the function and unit fields stay empty.
            s = {e->eventType(), u->threadNumber(), "", "", u->string(), u->deltaTime()};
        } else {
            continue;
        }
        seen.push_back(s);
    }
    // Only calls, returns and user events are counted in seen. The check therefore expects the
    // file's event count to include nothing else.
    EXPECT_EQ(seen.size(), file.getNumberOfEvents());
    return seen;
}

// The summary section by function name, unit name and thread.
struct Sum {
    // Calls and the two times add up across inputs. minimum starts at INT32_MAX and maximum at 0,
    // so the first std::min or std::max in addSums takes the real value.
    uint32_t calls = 0;
    int64_t execution = 0, stack = 0;
    int32_t minimum = INT32_MAX, maximum = 0;
    // Callees are keyed by (function name, unit name) and user events by their text. Equal ids
    // from different inputs then count together only when their names match.
    std::map<std::pair<std::string, std::string>, uint32_t> called;
    std::map<std::string, uint32_t> userEvents;
    bool operator==(const Sum&) const = default;
};
using Sums = std::map<std::tuple<std::string, std::string, uint32_t>, Sum>;

// The function adds into sums rather than overwriting them. Calling it once per input with the
// same Sums gives the expected total for the joined file.
void addSums(kxTraceFile& file, Sums& sums) {
    const auto& units = file.getCompileUnitSection().getCompileUnitTable();
    auto key = [&](uint32_t id) {
        // Summary tables hold 32-bit ids, while the function and unit lookups take 16-bit ones,
        // hence the narrowing casts.
        return std::make_pair(file.getFunction(static_cast<uint16_t>(id)).name(),
                              testsupport::compileUnitNameOfFunction(units, static_cast<uint16_t>(id)));
    };
    for (const auto& [moduleId, module] : file.getSummarySection().getModuleSummaryTable()) {
        for (const auto& [functionId, function] : module.getFunctionSummaryTable()) {
            for (const auto& [thread, t] : function.getThreadSummaryTable()) {
                const auto [name, unit] = key(functionId);
                // operator[] creates a zeroed Sum the first time a (name, unit, thread) key is
                // seen.
                Sum& s = sums[{name, unit, thread}];
                const auto& d = t.getData();
                s.calls += d._numberOfCalls;
                s.execution += d._executionTime;
                s.stack += d._stackTime;
                // The minimum and maximum are the extremes across inputs, not sums.
                s.minimum = std::min(s.minimum, d._minCallTime);
                s.maximum = std::max(s.maximum, d._maxCallTime);
                for (const auto& [callee, c] : t.getCalledFunctionSummaryTable())
                    s.called[key(callee)] += c.getData()._numberOfCalls;
                for (const auto& [user, u] : t.getUserEventSummaryTable()) {
                    // at() throws when a summary names a user event id that is missing from the
                    // user section.
                    s.userEvents[file.getUserSection().getUserEventTable().at(static_cast<int32_t>(user))._userEvent] +=
                        u.getData()._numberOfCalls;
                }
            }
        }
    }
}

// start is the part's offset within the whole file, and the event section offset is relative to
// the part. For example, start 100 with section offset 62 gives bytes from 162 on.
std::vector<uint8_t> traceBytes(const std::vector<uint8_t>& file, uint32_t start, const kxTraceFile& trace) {
    const uint32_t from = start + trace.getEventSectionOffset();
    return std::vector<uint8_t>(file.begin() + from, file.begin() + from + trace.getEventSectionLength());
}

}  // namespace

// Three traces are concatenated into one input and joined by the tool. The test then compares the
// output's events, notes, summaries, tables and layout with what the inputs imply.
TEST(AppendJoin, ThreeFilesWithCollidingIds) {
    TempDir dir("kxappend-join");
    const std::string input = writeJoined(dir, "three.trc", {traceA(), traceB(), traceC()});
    const std::vector<uint8_t> inputBytes = readTraceFile(input);
    Outcome o = runTool({"kxappend", input});
    ASSERT_EQ(o.status, 0) << o.out;
    const std::string output = dir.file("three.app");
    // The output takes the input's name with the .app extension. The comma inside the quotes is
    // part of the expected message.
    EXPECT_EQ(o.out, "\nThe new trace file, '" + output + ",' has been written\n");
    // After a successful run no part file may remain next to the output.
    EXPECT_FALSE(std::filesystem::exists(platform::partFileName(output, "kxappend")));
    // The tool must leave its input byte-identical.
    EXPECT_EQ(readTraceFile(input), inputBytes);

    const std::vector<uint32_t> table = kxTraceFile::analyzeTraceFile(output);
    // The joined file is expected to hold one part, starting at 0 and ending at the file size.
    ASSERT_EQ(table, (std::vector<uint32_t>{1, 0, static_cast<uint32_t>(std::filesystem::file_size(output))}));
    kxTraceFile joined(output, 1, table);
    const std::vector<uint32_t> inputTable = kxTraceFile::analyzeTraceFile(input);

    // Events walked against the inputs', notes at the same events, and the
    // summary per function name and thread the sum of the inputs'.
    std::vector<Seen> expected;
    Sums expectedSums, sums;
    std::map<uint32_t, std::string> expectedNotes;
    uint32_t events = 0;
    // Parts are numbered from 1. events accumulates the counts of earlier parts, so a note's event
    // number shifts by them. For example, note 2 of part 2 lands on event 12 when part 1 has 10
    // events.
    for (uint32_t n = 1; n <= 3; ++n) {
        kxTraceFile part(input, n, inputTable);
        std::vector<Seen> seen = walk(part);
        expected.insert(expected.end(), seen.begin(), seen.end());
        addSums(part, expectedSums);
        for (const auto& [k, note] : part.getNotesSection().getNoteTable()) {
            expectedNotes[events + static_cast<uint32_t>(note.getEventNumber())] = note.getNote();
        }
        events += part.getNumberOfEvents();
        // Only part 1's event bytes are compared verbatim. Later parts are checked by content
        // through walk and the sums.
        if (n == 1) {
            // File 1's events go out byte for byte.
            const std::vector<uint8_t> outputBytes = readTraceFile(output);
            const std::vector<uint8_t> first = traceBytes(inputBytes, inputTable[1], part);
            // Guards the slice below, which would otherwise read past the joined event section.
            ASSERT_GE(joined.getEventSectionLength(), first.size());
            EXPECT_EQ(std::vector<uint8_t>(outputBytes.begin() + joined.getEventSectionOffset(),
                                           outputBytes.begin() + joined.getEventSectionOffset() + first.size()),
                      first);
        }
    }
    EXPECT_EQ(joined.getNumberOfEvents(), events);
    EXPECT_EQ(walk(joined), expected);
    std::map<uint32_t, std::string> notes;
    for (const auto& [k, note] : joined.getNotesSection().getNoteTable())
        notes[static_cast<uint32_t>(note.getEventNumber())] = note.getNote();
    EXPECT_EQ(notes, expectedNotes);
    addSums(joined, sums);
    EXPECT_EQ(sums, expectedSums);

    // The merged tables.
    std::map<uint16_t, std::string> functions;
    for (const auto& [id, f] : joined.getFunctionTable()) functions[id] = f.name();
    // These are the ids after the merge. An equal name such as main can hold two ids.
    EXPECT_EQ(functions, (std::map<uint16_t, std::string>{
                             {1, "main"}, {2, "helper"}, {3, "libfn"}, {4, "main"}, {5, "extra"}, {6, "cfn"}}));
    std::map<uint16_t, std::string> modules;
    for (const auto& [id, m] : joined.getModuleTable()) modules[id] = m.name();
    EXPECT_EQ(modules, (std::map<uint16_t, std::string>{{1, "prog.exe"}, {3, "lib.dll"}, {4, "other.dll"}}));
    EXPECT_EQ(joined.getFunction(3).getData()._classId, 1);  // Alpha
    EXPECT_EQ(joined.getFunction(3).getData()._sourceFileId, 2);
    const F::TINFOSection& info = joined.getInfoSection().getTInfoSection();
    EXPECT_EQ(info._numberOfUserEventStrings, 5);
    EXPECT_EQ(info._numberOfClasses, 2);
    EXPECT_EQ(info._numberOfModulesWithEvents, 3);
    EXPECT_EQ(info._maxThreadNumber, 3);
    EXPECT_EQ(joined.getInfoSection().getMaxCallDepthArray().size(), 3u);
    EXPECT_EQ(info.comment(), "run B");
    EXPECT_EQ(joined.getInfoSection().getExecutionDate(), (kxInfoSection::Date{2026, 1, 2}));
    EXPECT_EQ(std::string(info._time._hours.data(), 2), "22");
    EXPECT_EQ(info._numberOfCompileUnits, 6);

    // The sections follow the table with no gaps; TCHECK is empty at TSUM.
    const kxSectionTable& sections = joined.getSectionTable();
    // The event section starts right after a 30-byte header and 16 bytes per section table entry.
    // With 10 entries, for example, it starts at 190.
    EXPECT_EQ(joined.getEventSectionOffset(), 30u + 16u * sections.numberOfEntries());
    std::map<std::string, std::pair<uint32_t, uint32_t>> placed;
    for (uint32_t i = 0; i < sections.numberOfEntries(); ++i) {
        placed[sections.sectionName(i)] = {sections.sectionOffset(i), sections.sectionSize(i)};
    }
    uint32_t at = joined.getEventSectionOffset();
    // Each listed section must begin where the previous one ends, in this order, with no gap.
    for (const char* name : {"TRACE", "TPROCS", "TUSER", "TCUNIT", "TCLASS", "TSUM", "TSRCFILE", "TINFO", "TNOTES"}) {
        EXPECT_EQ(placed[name].first, at) << name;
        at += placed[name].second;
    }
    // The last section ends exactly at the end of the file.
    EXPECT_EQ(at, std::filesystem::file_size(output));
    // TCHECK is not part of the chain. It has zero length at TSUM's offset.
    EXPECT_EQ(placed["TCHECK"], std::make_pair(placed["TSUM"].first, 0u));
    uint32_t moduleBytes = 0;
    // The TPROCS size must equal the module data lengths summed over all merged modules.
    for (const auto& [id, m] : joined.getModuleTable()) moduleBytes += m.getData()._moduleDataLength;
    EXPECT_EQ(moduleBytes, placed["TPROCS"].second);
}

// The joined inputs that the real programs of the build join once more
// (program.sh): the three files above, three whose overheads differ and two
// untimed ones.  They seed the fuzz target as well.
TEST(AppendJoin, FixturesForTheProgram) {
    // The folder is relative to the working directory. It is wiped first so that no fixture from
    // an earlier run survives.
    const std::string folder = "kxappend-fixtures";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    writeTraceFile(folder + "/three.trc", joined({traceA(), traceB(), traceC()}));
    TraceDescription slow = smallTrace(), fast = smallTrace();
    // The hooks of the slow run cost more than its deltas; the averaged
    // overheads exceed the deltas of the fast run, whose hooks cost nothing.
    slow.callOverhead = 100;
    slow.returnOverhead = 100;
    slow.userEventOverhead = 100;
    fast.script = {TraceStep::call(2, 1000), TraceStep::ret(1000), TraceStep::call(1, 1000), TraceStep::ret(1000)};
    writeTraceFile(folder + "/overheads.trc", joined({slow, fast, slow}));
    writeTraceFile(folder + "/untimed.trc", joined({smallTrace(false), smallTrace(false)}));
}
