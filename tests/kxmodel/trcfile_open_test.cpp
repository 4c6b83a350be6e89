// kxTraceFile: opening composed traces and reading every section.
#include <gtest/gtest.h>

#include "kxmessage.hpp"
#include "kxtrcfil.hpp"
#include "trcfile_fixtures.hpp"

using namespace trcfiletest;
using F = kxTraceFileFormat;

namespace {

// The sample description is composed into bytes, written to a file that is removed at the end of
// the scope, and opened through the constructor. Each section reader is then checked against the
// description's numbers: two modules, three functions in app.exe, two user events, one class, one
// source file, one note and two threads.
TEST(TraceFileOpen, ReadsEverySectionOfASampleTrace) {
    const ComposedTrace t = testsupport::composeTrace(sampleTrace());
    TraceFileOnDisk file("sample", t.bytes);
    kxTraceFile trace(file.path());

    EXPECT_EQ(trace.getHeader().numberOfSections(), 10);
    EXPECT_EQ(trace.getNumberOfEvents(), t.numberOfEvents);
    const kxInfoSection& info = trace.getInfoSection();
    EXPECT_TRUE(info.getTimestamps());
    EXPECT_EQ(info.getNumberOfModules(), 2);
    // The second thread comes from the script's TraceStep::create(2) and switchTo(2); no thread
    // count is given to the composer directly.
    EXPECT_EQ(info.getMaxThreadNumber(), 2);
    EXPECT_EQ(info.getDescription(), "sample run");
    EXPECT_EQ(info.getClockFrequency(), 1000000);
    // The description's platform byte 0x34 is expected to read back as kWindows2000, with PC
    // hardware; InformationSectionVariants checks other bytes.
    EXPECT_EQ(info.getSoftwarePlatform().value(), kxSoftwarePlatform::kWindows2000);
    EXPECT_EQ(info.getHardwarePlatform().value(), kxHardwarePlatform::kPC);
    // No 256-byte block is expected because the description leaves withVSKData unset.
    EXPECT_FALSE(info.hasVSKData());

    // Modules, with their function sets; a module without events is listed.
    ASSERT_EQ(trace.getModuleTable().size(), 2u);
    // Module lookups use the description's ids, 1 and 3; id 2 is absent and raises, as
    // LookupsOfAbsentIdsRaise shows.
    const kxModule& app = trace.getModule(1);
    EXPECT_EQ(app.name(), "app.exe");
    EXPECT_EQ(app.getFunctionsInModuleTable().size(), 3u);
    EXPECT_EQ(trace.getModule(3).name(), "lib.dll");
    // lib.dll has no functions in the description, yet it keeps a module entry with an empty
    // function set.
    EXPECT_TRUE(trace.getModule(3).getFunctionsInModuleTable().empty());

    const kxFunction& area = trace.getFunction(2);
    EXPECT_EQ(area.name(), "Shape::area");
    EXPECT_EQ(area.getClassId().traceUnitId(), 1);
    EXPECT_EQ(area.getModuleId().traceUnitId(), 1);
    EXPECT_EQ(area.getLineNumber(), 20u);
    EXPECT_EQ(area.getSegmentId(), 1u);
    EXPECT_EQ(area.getSegmentOffset(), 0x1040u);
    // The module and source-file names are resolved through the trace object passed in, not held
    // by the function record.
    EXPECT_EQ(area.getModuleName(trace), "app.exe");
    EXPECT_EQ(area.getSourceFileName(trace), "app.cpp");
    EXPECT_EQ(trace.getClass(1).name(), "Shape");
    EXPECT_EQ(trace.getNumberOfUserDefinedClasses(), 1);

    EXPECT_EQ(trace.getTraceUnit(kxTraceUnit::MODULE, 3).name(), "lib.dll");
    EXPECT_EQ(trace.getTraceUnit(kxTraceUnit::CLASS, 1).name(), "Shape");
    // The table type 9 is a raw number cast to the enum; with id 7 the test expects it to resolve
    // to helper.
    EXPECT_EQ(trace.getTraceUnit(static_cast<kxTraceUnit::TableType>(9), 7).name(), "helper");
    // For FUNCTION the containing unit is the function itself, for CLASS it is Shape::area's class
    // 1, and for MODULE it is helper's module app.exe, id 1.
    EXPECT_EQ(trace.getTraceUnitIdContainingFunction(kxTraceUnit::FUNCTION, 7).traceUnitId(), 7);
    EXPECT_EQ(trace.getTraceUnitIdContainingFunction(kxTraceUnit::CLASS, 2).traceUnitId(), 1);
    EXPECT_EQ(trace.getTraceUnitIdContainingFunction(kxTraceUnit::MODULE, 7).traceUnitId(), 1);
    // The same raw table type gives id 0 here, not a lookup error.
    EXPECT_EQ(trace.getTraceUnitIdContainingFunction(static_cast<kxTraceUnit::TableType>(9), 7).traceUnitId(), 0);

    // User events 1, 2 in file order.
    const auto& users = trace.getUserSection().getUserEventTable();
    ASSERT_EQ(users.size(), 2u);
    // User events are keyed from 1 in the order of d.userEvents, so "start" is 1 and "stop" is 2.
    EXPECT_EQ(users.at(1)._userEvent, "start");
    EXPECT_EQ(users.at(2)._userEvent, "stop");

    // Compile units per module.
    const auto& units = trace.getCompileUnitSection().getCompileUnitTable();
    ASSERT_EQ(units.size(), 2u);
    // The table is keyed by module id and then by unit id, as in the description's units {1,
    // "app.cpp", {1, 2}} and {2, "util.cpp", {7}}.
    const auto& appUnits = units.at(1).getCompileUnitDataTable();
    ASSERT_EQ(appUnits.size(), 2u);
    EXPECT_EQ(appUnits.at(2).getName(), "util.cpp");
    EXPECT_EQ(appUnits.at(1).getTracedFunctionTable().size(), 2u);
    EXPECT_EQ(appUnits.at(2).getTracedFunctionTable().begin()->first, 7);
    // lib.dll still gets an entry in the compile-unit table, with no units.
    EXPECT_TRUE(units.at(3).getCompileUnitDataTable().empty());

    // Notes and source files.
    EXPECT_EQ(trace.getAnnotation(2), "area called");
    // An id with no note returns an empty string instead of raising.
    EXPECT_EQ(trace.getAnnotation(3), "");
    // 11 is the length of "area called", the only note.
    EXPECT_EQ(trace.getNotesSection().getMaxNoteLength(), 11);
    EXPECT_EQ(trace.getSourceFile(1).name(), "app.cpp");

    // The event section as the table says.
    EXPECT_EQ(trace.getEventSectionOffset(), t.section("TRACE").offset);
    EXPECT_EQ(trace.getEventSectionLength(), t.section("TRACE").length);
    // The test expects TRACE at index 1 of this composed table, and both event offsets at 0 right
    // after opening.
    EXPECT_EQ(trace.getEventSectionIndex(), 1u);
    EXPECT_EQ(trace.getEventOffset(), 0u);
    EXPECT_EQ(trace.getNextEventOffset(), 0u);
}

// Every checkpoint the composer recorded is compared field by field with the one read, and so is
// every stack frame of every thread.
TEST(TraceFileOpen, CheckpointsAndSummaryMatchTheComposer) {
    TraceDescription d = sampleTrace();
    // Enough events for two checkpoints, with calls open at the second.
    d.script = {TraceStep::call(1, 1), TraceStep::call(2, 1)};
    // 600 call and return pairs of helper nested under main and Shape::area make 1204 steps in
    // all; the two outer calls stay open until the last two returns.
    for (int i = 0; i < 600; ++i) {
        d.script.push_back(TraceStep::call(7, 2));
        d.script.push_back(TraceStep::ret(3));
    }
    d.script.push_back(TraceStep::ret(1));
    d.script.push_back(TraceStep::ret(1));
    const ComposedTrace t = testsupport::composeTrace(d);
    TraceFileOnDisk file("checkpoints", t.bytes);
    kxTraceFile trace(file.path());

    const auto& checkpoints = trace.getCheckpointSection().getCheckpointTable();
    // Both the stored count and the table size must match the composer; the ASSERTs keep the loop
    // index inside both lists.
    ASSERT_EQ(trace.getCheckpointSection().getNumberOfCheckpoints(), t.checkpoints.size());
    ASSERT_EQ(checkpoints.size(), t.checkpoints.size());
    ASSERT_GE(checkpoints.size(), 2u);
    for (size_t c = 0; c < checkpoints.size(); ++c) {
        const auto& expected = t.checkpoints[c];
        const auto& data = checkpoints[c].getData()._checkpointData;
        EXPECT_EQ(data._clock, expected.clock);
        EXPECT_EQ(data._adjustedClock, expected.adjustedClock);
        EXPECT_EQ(data._offset, expected.offset);
        EXPECT_EQ(data._threadNumber, expected.threadNumber);
        const auto& stacks = checkpoints[c].getStackDepthTable();
        ASSERT_EQ(stacks.size(), expected.stacks.size());
        for (size_t th = 0; th < stacks.size(); ++th) {
            // The depth is checked first, so a short call-stack table stops the test instead of
            // being indexed past its end.
            ASSERT_EQ(stacks[th].getStackDepth(), expected.stacks[th].size());
            for (size_t k = 0; k < expected.stacks[th].size(); ++k) {
                EXPECT_EQ(stacks[th].getCallStackTable()[k].getFunctionId(), expected.stacks[th][k]);
            }
        }
    }
    // Checkpoint 1 lies inside main -> Shape::area.
    ASSERT_GE(checkpoints[1].getStackDepthTable().size(), 1u);
    // Main and Shape::area are open at this point; helper may also be on the stack, hence at least
    // 2 rather than exactly 2.
    EXPECT_GE(checkpoints[1].getStackDepthTable()[0].getStackDepth(), 2);

    const auto& modules = trace.getSummarySection().getModuleSummaryTable();
    ASSERT_EQ(modules.size(), 2u);
    const auto& functions = modules.at(1).getFunctionSummaryTable();
    ASSERT_EQ(functions.count(7), 1u);
    const auto& threads = functions.at(7).getThreadSummaryTable();
    // Summary tables use zero-based thread keys, so thread 1 is key 0.
    ASSERT_EQ(threads.count(0), 1u);  // thread 1 is 0 here
    EXPECT_EQ(threads.at(0).getData()._numberOfCalls, 600u);
    // The called-function table of Shape::area counts the same 600 calls to helper as helper's own
    // thread summary.
    EXPECT_EQ(
        functions.at(2).getThreadSummaryTable().at(0).getCalledFunctionSummaryTable().at(7).getData()._numberOfCalls,
        600u);
    EXPECT_EQ(trace.getSummarySection().getNumberOfFileAccessFunctions(), 0u);
}

// Table order, unknown sections and 8-character names.
TEST(TraceFileOpen, DispatchFollowsNamesWhateverTheirPlace) {
    // The extra sections mix known names of eight characters (TFGTRACE) with an unknown one
    // (TOTHER) and TRACEX, which must not be taken for TRACE.
    TraceDescription d = sampleTrace();
    std::vector<uint8_t> fg(24, 0);
    fg[0] = 50;                                // timer interval
    fg[20] = 2;                                // task time
    // The entries are 21 bytes each; 47 bytes give 47 / 21 = 2 whole entries, and the 5 left over
    // are expected to be ignored.
    std::vector<uint8_t> hits(2 * 21 + 5, 0);  // two entries and 5 bytes left over
    hits[6] = 0x34;                            // line number, 3 bytes: 0x561234
    hits[7] = 0x12;
    hits[8] = 0x56;
    hits[21 + 17] = 9;  // hit count of entry 2
    d.extraSections = {{"TFGINFO", fg},
                       {"TFGTRACE", hits},
                       {"TTHRDID", {1, 2, 3, 4, 5, 6, 7, 8}},
                       {"TOTHER", {9, 9}},
                       {"TRACEX", {0}}};
    // With no summary written, TSUM is present but has length 0, and its module table reads as
    // empty.
    d.writeSummary = false;
    ComposedTrace t = testsupport::composeTrace(d);
    // TINFO moved to the end of the table: the counts are still known in time.
    std::vector<uint8_t> bytes = t.bytes;
    // swapTableEntries exchanges the first and the last 16-byte table entries, which start at byte
    // 30. TINFO is read last, yet the function, user-event and compile-unit counts still come out
    // right.
    swapTableEntries(bytes, 0, 0, t.sections.size() - 1);
    TraceFileOnDisk file("dispatch", bytes);
    kxTraceFile trace(file.path());

    EXPECT_EQ(trace.getFunctionTable().size(), 3u);
    EXPECT_EQ(trace.getUserSection().getUserEventTable().size(), 2u);
    EXPECT_EQ(trace.getCompileUnitSection().getCompileUnitTable().size(), 2u);
    EXPECT_TRUE(trace.getSummarySection().getModuleSummaryTable().empty());  // TSUM of length 0
    EXPECT_EQ(trace.getSourceFileTable().size(), 1u);                        // "TSRCFILE", no NUL
    EXPECT_EQ(trace.getEventSectionLength(), t.section("TRACE").length);     // not "TRACEX"

    EXPECT_EQ(trace.getFGSummaryData()->getTimerInterval(), 50);
    EXPECT_EQ(trace.getFGSummaryData()->getTimeType(), 2);
    // Two calls return the same pointer, so the FG summary object is built once and kept.
    EXPECT_EQ(trace.getFGSummaryData(), trace.getFGSummaryData());
    const auto& table = trace.getFGTraceSection().getFGTraceTable();
    ASSERT_EQ(trace.getFGTraceSection().getNumberOfEntries(), 2u);
    EXPECT_EQ(table.at(1).getLineNumber(), 0x561234u);
    EXPECT_EQ(table.at(2).getHitCount(), 9u);
    EXPECT_EQ(trace.getThreadIdSection().getSize(), 8);
    // The thread-id section reads one byte per index from 0: bytes 1 to 8 give getThreadId(7) ==
    // 8.
    EXPECT_EQ(trace.getThreadIdSection().getThreadId(7), 8);
}

// A name listed twice: the last TINFO counts, the first entry of other names.
TEST(TraceFileOpen, RepeatedNamesCountOnce) {
    // A copy of the real TINFO bytes with the first comment character changed to 'X' is added as
    // XINFO and then renamed, so the table lists TINFO twice and the copy comes second.
    const ComposedTrace plain = testsupport::composeTrace(sampleTrace());
    const auto& info = plain.section("TINFO");
    std::vector<uint8_t> otherInfo(plain.bytes.begin() + info.offset, plain.bytes.begin() + info.offset + info.length);
    otherInfo[F::TINFOSection::kCommentOffset] = 'X';
    TraceDescription d = sampleTrace();
    d.extraSections = {{"XINFO", otherInfo}};
    ComposedTrace t = testsupport::composeTrace(d);
    std::vector<uint8_t> bytes = t.bytes;
    // Each matching 8-byte name field at 30 + 16 * i is zero-filled before the new name is copied
    // in, so a shorter name leaves none of the old one's bytes.
    auto rename = [&](std::string_view from, std::string_view to) {
        for (size_t i = 0; i < t.sections.size(); ++i) {
            if (t.sections[i].name == from) {
                uint8_t* name = bytes.data() + 30 + 16 * i;
                std::fill(name, name + 8, uint8_t{0});
                std::copy(to.begin(), to.end(), name);
            }
        }
    };
    rename("XINFO", "TINFO");   // after the real one
    // The class bytes now sit under a second TUSER entry. The user events still come from the
    // first TUSER, and with no TCLASS left the class table stays empty.
    rename("TCLASS", "TUSER");  // after the real one, with other bytes
    TraceFileOnDisk file("repeated", bytes);
    kxTraceFile trace(file.path());
    // "sample run" with 'X' at the comment offset reads "Xample run", which comes only from the
    // later copy.
    EXPECT_EQ(trace.getInfoSection().getDescription(), "Xample run");
    EXPECT_EQ(trace.getUserSection().getUserEventTable().at(1)._userEvent, "start");
    EXPECT_TRUE(trace.getClassTable().empty());
}

TEST(TraceFileOpen, VersionRule) {
    struct Case {
        int16_t version;
        bool accepted;
    };
    // 4 and 5 are accepted while 3 is refused. -1 and -32768 would be large numbers if read
    // unsigned, and they are expected to be refused too.
    for (const Case c : {Case{4, true}, Case{5, true}, Case{3, false}, Case{-1, false}, Case{-32768, false}}) {
        SCOPED_TRACE(c.version);
        ComposedTrace t = testsupport::composeTrace(sampleTrace());
        t.setVersionNumber(c.version);
        TraceFileOnDisk file("version", t.bytes);
        if (c.accepted) {
            // The factory returns a heap object that is handed back through deleteTraceFileObject.
            kxTraceFile* trace = kxTraceFile::getTraceFileObject(file.path());
            EXPECT_EQ(trace->getFunctionTable().size(), 3u);
            kxTraceFile::deleteTraceFileObject(trace);
        } else {
            try {
                kxTraceFile::getTraceFileObject(file.path());
                ADD_FAILURE() << "an old version was accepted";
            } catch (const IInvalidParameter& e) {
                // A refused version raises IInvalidParameter with error id 33003.
                EXPECT_EQ(e.errorId(), 33003u);
            }
        }
        // refreshTraceFileObject is expected to return null for the path in both cases, after the
        // delete or after the failed open.
        EXPECT_EQ(kxTraceFile::refreshTraceFileObject(file.path()), nullptr);
    }
}

TEST(TraceFileOpen, InformationSectionVariants) {
    // The 256-byte block: present exactly when the section is longer than the
    // record and the depths.
    {
        TraceDescription d = sampleTrace();
        d.withVSKData = true;
        // A clock frequency of 0 in the file is expected to read back as 1193167.
        d.clockFrequency = 0;
        const ComposedTrace t = testsupport::composeTrace(d);
        TraceFileOnDisk file("vsk", t.bytes);
        kxTraceFile trace(file.path());
        EXPECT_TRUE(trace.getInfoSection().hasVSKData());
        // Index 255 is the block's last byte, which the composer fills with 0x5A.
        EXPECT_EQ(trace.getInfoSection().getVSKDataPtr()[255], 0x5A);
        EXPECT_EQ(trace.getInfoSection().getClockFrequency(), 1193167);
        // One maximum call depth per thread, for the two threads of the sample.
        EXPECT_EQ(trace.getInfoSection().getMaxCallDepthArray().size(), 2u);
    }
    // Overheads summed in 64 bits; platform bytes.
    struct Platform {
        uint8_t byte;
        kxSoftwarePlatform::TSoftwarePlatform software;
        kxHardwarePlatform::THardwarePlatform hardware;
    };
    // A default-built kxSoftwarePlatform gives the value expected when the byte is 0 or an
    // unlisted 0x99; the hardware then reads as PC.
    const kxSoftwarePlatform here;
    for (const Platform p : {Platform{0x34, kxSoftwarePlatform::kWindows2000, kxHardwarePlatform::kPC},
                             Platform{0x01, kxSoftwarePlatform::kHalvern, kxHardwarePlatform::kDraxel},
                             Platform{0x21, kxSoftwarePlatform::kUXA, kxHardwarePlatform::kSabrel},
                             Platform{0x00, here.value(), kxHardwarePlatform::kPC},
                             Platform{0x99, here.value(), kxHardwarePlatform::kPC}}) {
        SCOPED_TRACE(int{p.byte});
        ComposedTrace t = testsupport::composeTrace(sampleTrace());
        t.patchU8("TINFO", F::TINFOSection::kSoftwarePlatformOffset, p.byte);
        // Two overheads of 0x7FFFFFFF sum to 0xFFFFFFFE, which overflows a signed 32-bit int. The
        // trace time is 0x200000000 - 2 - 0xFFFFFFFE = 0x100000000.
        t.patchU32("TINFO", F::TINFOSection::kLoggingOverheadOffset, 0x7FFFFFFF);
        t.patchU32("TINFO", F::TINFOSection::kMonitorCallOverheadOffset, 0x7FFFFFFF);
        t.patchU64("TINFO", F::TINFOSection::kTicksAtProgramEndOffset, 0x200000000ull);
        t.patchU32("TINFO", F::TINFOSection::kTicksAtFirstEventOffset, 2);
        TraceFileOnDisk file("platform", t.bytes);
        kxTraceFile trace(file.path());
        const kxInfoSection& info = trace.getInfoSection();
        EXPECT_EQ(info.getSoftwarePlatform().value(), p.software);
        EXPECT_EQ(info.getHardwarePlatform().value(), p.hardware);
        EXPECT_EQ(info.getTraceOverhead(), 0xFFFFFFFEll);
        EXPECT_EQ(info.getTraceTime(), 0x200000000ll - 2 - 0xFFFFFFFEll);
    }
}

// The 256-byte block is there when the section is longer than the record and
// the depths; a section too short for the block it announces is damaged.
TEST(TraceFileOpen, InformationBlockAtTheLengthEdge) {
    // A default record with two threads is written; plain is the record size plus two depths of 2
    // bytes.
    F::TINFOSection record;
    record._maxThreadNumber = 2;
    platform::bytes::ByteWriter w;
    record.write(w);
    const size_t plain = F::TINFOSection::kSize + 2 * 2;
    // Three lengths are tried. plain has no block and plain + 256 holds one. plain + 1 is longer
    // than the record and depths but too short for the block, so it must raise.
    for (size_t length : {plain, plain + 256, plain + 1}) {
        SCOPED_TRACE(length);
        std::vector<uint8_t> bytes = w.bytes();
        // The padding byte 0x07 also fills the two depths, so a depth reads 0x0707.
        bytes.resize(length, 0x07);
        kxInfoSection info;
        if (length == plain + 1) {
            EXPECT_THROW(info.read(bytes), IInvalidParameter);
            continue;
        }
        info.read(bytes);
        EXPECT_EQ(info.hasVSKData(), length != plain);
        EXPECT_EQ(info.getMaxCallDepthForThread(1), 0x0707);
        // Although two depths are present, argument 2 is expected to raise.
        EXPECT_THROW(info.getMaxCallDepthForThread(2), IInvalidParameter);
    }
}

TEST(TraceFileOpen, ExecutionDateInBothForms) {
    struct Case {
        const char* text;
        kxInfoSection::Date date;
    };
    // Eight digits are read as month, day and year. In the slash form the two-digit years give 99
    // -> 1999, 05 -> 2005 and 90 -> 2090.
    for (const Case c : {Case{"06152000", {2000, 6, 15}}, Case{"06/15/99", {1999, 6, 15}},
                         Case{"06/15/05", {2005, 6, 15}}, Case{"12/01/90", {2090, 12, 1}},
                         // Not the slash form: each number ends at its first non-digit.
                         Case{"1/2/91xx", {91, 1, 2}}}) {
        SCOPED_TRACE(c.text);
        TraceDescription d = sampleTrace();
        d.date = c.text;
        const ComposedTrace t = testsupport::composeTrace(d);
        TraceFileOnDisk file("date", t.bytes);
        kxTraceFile trace(file.path(), kxFileStream::kReadOnly, false);
        EXPECT_EQ(trace.getInfoSection().getExecutionDate(), c.date);
    }
}

TEST(TraceFileOpen, CompileUnitNamesAtTheLengthLimit) {
    using platform::bytes::ByteWriter;
    // The 1023-byte name is followed by a NUL; the 1024-byte name has none. In both cases the
    // function id 0x1234 that follows must be read in step.
    for (size_t length : {size_t{1023}, size_t{1024}}) {
        SCOPED_TRACE(length);
        ByteWriter w;
        // Each count and id is written as a 16-bit value: module id, unit count, unit id, function
        // count, then the name and the function ids.
        w.putU16(4).putU16(1);  // module 4, one unit
        w.putU16(9).putU16(1);  // unit 9, one function
        w.putChars(std::string(length, 'n'));
        if (length < 1024) {
            w.putU8(0);
        }
        w.putU16(0x1234);
        kxCompileUnitSection section;
        section.read(w.bytes(), 1);
        const auto& unit = section.getCompileUnitTable().at(4)._compileUnitDataTable.at(9);
        EXPECT_EQ(unit._name, std::string(length, 'n'));
        EXPECT_EQ(unit._tracedFunctionTable.count(0x1234), 1u);
    }
}

// Functions the generator names rather than finds, told by their names;
// the unknown function's calls are made up only in a trace that wrapped.
TEST(TraceFileOpen, UnknownFunctionsAndTheWrap) {
    // The names are built from the message texts. Only the bare text and the at-address form with
    // an address count as unknown; a trailing space, a prefix, a cut end or an empty address do
    // not.
    const std::string unknown = kxMessage(kMessageUnknownFunction).messageText();
    const std::string atAddress = kxMessage(kMessageUnknownFunctionAtAddress, "0x0040100A").messageText();
    const std::string noAddress = kxMessage(kMessageUnknownFunctionAtAddress, "").messageText();
    struct Case {
        std::string name;
        bool unknown;
    };
    const std::vector<Case> cases = {
        {"main", false},        {unknown, true},
        {atAddress, true},      {unknown + " ", false},
        {"x" + unknown, false}, {atAddress.substr(0, atAddress.size() - 1), false},  // its end missing
        {noAddress, false},
    };
    TraceDescription d = sampleTrace();
    // There is one module with no compile units and no classes, and its functions are numbered 1
    // to 7 in the order of the cases.
    d.modules.resize(1);
    d.modules[0].compileUnits.clear();
    d.modules[0].functions.clear();
    for (size_t i = 0; i < cases.size(); ++i) {
        d.modules[0].functions.push_back({static_cast<uint16_t>(i + 1), cases[i].name});
    }
    d.classes.clear();
    // The script calls function 2, the bare unknown name, in both the wrapped and the unwrapped
    // trace.
    d.script = {TraceStep::call(2, 5), TraceStep::ret(5)};
    for (bool wrapped : {false, true}) {
        d.headerFlags = wrapped ? F::kBufferWrapped : 0;
        TraceFileOnDisk file(wrapped ? "wrapped" : "unwrapped", testsupport::composeTrace(d).bytes);
        kxTraceFile trace(file.path());
        for (size_t i = 0; i < cases.size(); ++i) {
            const kxFunction& f = trace.getFunction(static_cast<uint16_t>(i + 1));
            ASSERT_EQ(f.name(), cases[i].name);
            EXPECT_EQ(f.isUnknownFunction(), cases[i].unknown) << f.name();
            // Only the bare unknown-function name in a trace flagged kBufferWrapped is reported as
            // made up for the wrap.
            EXPECT_EQ(f.isMadeUpForWrap(trace), wrapped && f.name() == unknown) << f.name();
        }
    }
}

TEST(TraceFileOpen, FirstRecordOfAnIdWins) {
    TraceDescription d = sampleTrace();
    // A second class with id 1 and a second function with id 1 follow the first records; the first
    // of each id is kept.
    d.classes.push_back({1, "Other", 4, 0, 0, {{2, 4, 0}}, {{3, 1, 8}}});
    d.modules[0].functions.push_back({1, "main2", 0x0, 0, 0, 0, 0, 0, 0, 0, 0});  // no segment pair
    d.modules[1].functions.push_back({9, "libfn", 0x0, 0, 0, 0, 0, 0, 0, 0, 0});
    const ComposedTrace t = testsupport::composeTrace(d);
    TraceFileOnDisk file("duplicates", t.bytes);
    kxTraceFile trace(file.path());
    EXPECT_EQ(trace.getClass(1).name(), "Shape");
    EXPECT_EQ(trace.getClassTable().size(), 1u);
    EXPECT_EQ(trace.getFunction(1).name(), "main");
    // The record after one without a segment pair is read in step.
    EXPECT_EQ(trace.getFunction(9).name(), "libfn");
    // libfn is read after main2, whose record has no segment pair. It still gets its own module 3
    // and segment id 0, so the reading did not shift.
    EXPECT_EQ(trace.getFunction(9).getSegmentId(), 0u);
    EXPECT_EQ(trace.getFunction(9).getModuleId().traceUnitId(), 3);
}

TEST(TraceFileOpen, LookupsOfAbsentIdsRaise) {
    const ComposedTrace t = testsupport::composeTrace(sampleTrace());
    TraceFileOnDisk file("absent", t.bytes);
    kxTraceFile trace(file.path());
    try {
        trace.getFunction(99);
        ADD_FAILURE();
    } catch (const IInvalidParameter& e) {
        // A missing function id raises IInvalidParameter with error id 33005.
        EXPECT_EQ(e.errorId(), 33005u);
    }
    EXPECT_THROW(trace.getModule(2), IInvalidParameter);
    // Module 2 and class 0 appear nowhere in the sample, so their lookups raise.
    EXPECT_THROW(trace.getClass(0), IInvalidParameter);
    // helper has source-file id 0.
    EXPECT_THROW(trace.getFunction(7).getSourceFileName(trace), IInvalidParameter);
}

TEST(TraceFileOpen, SummaryDataForwardsToTheSections) {
    const ComposedTrace t = testsupport::composeTrace(sampleTrace());
    TraceFileOnDisk file("summary", t.bytes);
    kxTraceFile trace(file.path());
    kxSummaryData* data = trace.getSummaryData();
    // The summary object is kept: a second call returns the same pointer.
    ASSERT_EQ(data, trace.getSummaryData());
    EXPECT_EQ(data->getNumberOfEvents(), t.numberOfEvents);
    EXPECT_EQ(data->getMaxThreadNumber(), 2);
    EXPECT_EQ(data->getNumberOfAnnotations(), 1);
    EXPECT_EQ(data->getMaxNoteLength(), 11);
    EXPECT_EQ(data->getExecutableName(), "app.exe");
    EXPECT_EQ(data->getTickCountFormat().frequency(), 1000000);
    // No wrap is reported because the sample's header flags leave kBufferWrapped unset.
    EXPECT_FALSE(data->didBufferWrap());
    EXPECT_EQ(data->getTimeType(), kxSummaryData::kRealTime);
}

TEST(TraceFileOpen, EventSectionAndFunctionDump) {
    const ComposedTrace t = testsupport::composeTrace(sampleTrace());
    TraceFileOnDisk file("events", t.bytes);
    kxTraceFile trace(file.path(), kxFileStream::kReadOnly, false);  // stream left open
    const auto& section = t.section("TRACE");
    // The buffer is 8 bytes longer than the section and pre-filled with 0xEE; the untouched byte
    // after the copy shows no write past the requested length.
    std::vector<uint8_t> buffer(section.length + 8, 0xEE);
    EXPECT_EQ(trace.getEventSection(buffer.data(), section.length), section.length);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + section.length, t.bytes.begin() + section.offset));
    EXPECT_EQ(buffer[section.length], 0xEE);

    // A second object, opened with the default arguments, writes the function table to stdout,
    // where the test captures it.
    kxTraceFile full(file.path());
    testing::internal::CaptureStdout();
    full.dumpFunctionTable("sample");
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string dashes(46, '-');
    // rfind at position 0 tests for a prefix: the title, the element count of 3 and a 46-dash
    // line, then the element address.
    EXPECT_EQ(out.rfind("Function table (sample)\nNumber of elements: 3\n" + dashes + "\nElement address: 0x", 0), 0u);
    EXPECT_NE(out.find("Function ID: 7\nFunction name: helper\n" + dashes + "\n"), std::string::npos);
}

}  // namespace
