// The trace-file composer checked against the format's records and the event
// codec (two independent implementations of one layout), plus a golden file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

#include "kxevtcodec.hpp"
#include "kxtrcfmt.hpp"
#include "testsupport/event_records.hpp"
#include "testsupport/trace_composer.hpp"

using F = kxTraceFileFormat;
using platform::bytes::ByteReader;
using testsupport::ComposedTrace;
using testsupport::TraceDescription;
using testsupport::TraceStep;

namespace {

// A small trace of two threads with a marker pair, a user event, a class,
// a note and a module without events.
TraceDescription smallTrace() {
    // These overheads come back in TINFO for both the plain and the library records, and they are
    // taken off the adjusted clock on which TSUM is worked out.
    TraceDescription d{.comment = "small trace",
                       .clockFrequency = 3579545,
                       .callOverhead = 2,
                       .returnOverhead = 3,
                       .userEventOverhead = 1};
    // Only app.exe has functions, a compile unit and events. lib.dll, id 3, has none of these but
    // still gets entries in TPROCS, TCUNIT and TSUM.
    testsupport::TraceModuleSpec app{.id = 1, .name = "app.exe", .date = "06302026", .time = "08:15:00"};
    app.functions.push_back({1, "main", 0x800, 0x40, 0, 0, 1, 10, 0, 1, 0x1000});
    app.functions.push_back({2, "Shape::area", 0x802, 0x20, 0, 1, 1, 20, 0, 1, 0x1040});
    app.compileUnits.push_back({1, "app.cpp", {1, 2}});
    d.modules = {app, {.id = 3, .name = "lib.dll"}};
    d.userEvents = {"checkpoint"};
    testsupport::TraceClassSpec shape;
    shape.id = 1;
    shape.name = "Shape";
    d.classes = {shape};
    d.sourceFiles = {{1, "app.cpp"}};
    d.notes = {{2, "area"}};
    // Thread 1 calls main and then Shape::area, raises the user event and returns, and a marker
    // pair follows. Thread 2 is then created and makes one call to Shape::area, and back on thread
    // 1, main returns. That makes 7 events (3 calls, 3 returns, 1 user event), 12 records and 144
    // ticks (0 + 10 + 5 + 9 + 4 + 100 + 7 + 3 + 6).
    d.script = {TraceStep::call(1, 0),  TraceStep::call(2, 10),     TraceStep::user(1, 5),
                TraceStep::ret(9),      TraceStep::markers(4, 100), TraceStep::create(2, 0x0012FF00, 0x100000),
                TraceStep::switchTo(2), TraceStep::call(2, 7),      TraceStep::ret(3),
                TraceStep::switchTo(1), TraceStep::ret(6)};
    return d;
}

// Slices a named section out of the composed bytes, using the offset and length the composer
// recorded.
std::span<const uint8_t> sectionBytes(const ComposedTrace& t, std::string_view name) {
    const auto& s = t.section(name);
    return std::span<const uint8_t>(t.bytes).subspan(s.offset, s.length);
}

}  // namespace

TEST(TraceComposer, SmallTraceFieldByField) {
    const ComposedTrace t = testsupport::composeTrace(smallTrace());

    // Header and table.
    F::THeader header;
    std::vector<F::TSectionTableEntry> table;
    ASSERT_TRUE(F::readHeaderAndTable(t.bytes, header, table));
    EXPECT_EQ(header._magicNumber, F::kMagicNumber);
    EXPECT_EQ(header._versionId, F::kCurrentVersionId);
    EXPECT_EQ(header._numberOfSections, 10);
    EXPECT_EQ(header._flags, 0);
    ASSERT_EQ(table.size(), 10u);
    for (size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table[i].name(), F::kGeneratorSectionOrder[i]);
    }
    // TRACE follows the 30-byte header and the 10-entry table, at 30 + 10 * 16 = 190, the offset
    // the checkpoint shows below. Its 38 bytes are three 3-byte calls, a 3-byte user event, three
    // 2-byte returns, two 3-byte flush markers, a 10-byte create and two 2-byte switches.
    EXPECT_EQ(table[1]._offset, F::kGeneratorTraceSectionOffset);
    EXPECT_EQ(table[1]._length, 38u);
    // The sections follow TRACE in the generator's order; TNOTES ends the file.
    uint32_t at = table[1].end();
    for (size_t i : {0, 2, 3, 4, 5, 6, 7, 8, 9}) {
        EXPECT_EQ(table[i]._offset, at) << table[i].name();
        at = static_cast<uint32_t>(table[i].end());
    }
    EXPECT_EQ(at, t.bytes.size());
    // A single logical file yields its start and the file size.
    EXPECT_EQ(F::logicalFileStarts(t.bytes), (std::vector<uint64_t>{0, t.bytes.size()}));

    // TINFO.
    ByteReader info(sectionBytes(t, "TINFO"));
    F::TINFOSection ti;
    ASSERT_TRUE(F::TINFOSection::read(info, ti));
    EXPECT_EQ(ti._date.asString(), "12142026");
    EXPECT_EQ(ti._time.asString(), "15:30:00");
    EXPECT_EQ(ti._numberOfModules, 2);
    EXPECT_EQ(ti._numberOfModulesWithEvents, 1);
    EXPECT_EQ(ti._numberOfFunctions, 2);
    EXPECT_EQ(ti._numberOfClasses, 1);
    EXPECT_EQ(ti._numberOfCompileUnits, 1);
    EXPECT_EQ(ti._numberOfUserEventStrings, 1);
    EXPECT_EQ(ti._numberOfThreads, 2);
    EXPECT_EQ(ti._maxThreadNumber, 2);
    EXPECT_EQ(ti._timestamps, F::kTimestamps);
    // Only calls, returns and user events count as events. The marker pair shows up as one monitor
    // call, whose overhead is its second delta, 100.
    EXPECT_EQ(ti._numberOfEvents, 7u);
    EXPECT_EQ(ti._numberOfUserEventsInTrace, 1u);
    EXPECT_EQ(ti._numberOfMonitorCallsInTrace, 1u);
    EXPECT_EQ(ti._numberOfReturnsAfterReturns, 0u);
    EXPECT_EQ(ti._ticksAtFirstEvent, 0);
    EXPECT_EQ(ti._ticksAtLastEvent, 144);
    EXPECT_EQ(ti._ticksAtProgramEnd, 144);
    // 14 = 2 calls * 2 + 3 returns * 3 + 1 user event * 1. The first call, with delta 0, is not
    // charged.
    EXPECT_EQ(ti._loggingOverhead, 14);
    EXPECT_EQ(ti._monitorCallOverhead, 100);
    EXPECT_EQ(ti._overhead._functionCall, 2);
    EXPECT_EQ(ti._overhead._libraryCall, 2);
    EXPECT_EQ(ti._overhead._functionReturn, 3);
    EXPECT_EQ(ti._overhead._libraryReturn, 3);
    EXPECT_EQ(ti._overhead._userEvent, 1);
    EXPECT_EQ(ti.comment(), "small trace");
    EXPECT_EQ(ti._clockFrequency, 3579545);
    EXPECT_EQ(ti._softwarePlatform, F::kWindowsNT);
    EXPECT_FALSE(ti.hasVSKData(t.section("TINFO").length));
    // After TINFO's fixed part comes one u16 per thread. Thread 1 reaches main and Shape::area,
    // while thread 2 reaches only Shape::area.
    EXPECT_EQ(info.u16(), 2);  // deepest stack of thread 1
    EXPECT_EQ(info.u16(), 1);  // of thread 2
    EXPECT_TRUE(info.atEnd() && info.ok());

    // TRACE, through the codec.
    struct Expected {
        kxEventRecord::Kind kind;
        uint16_t id;
        uint64_t delta;
    } const events[] = {{kxEventRecord::kFunctionCall, 1, 0}, {kxEventRecord::kFunctionCall, 2, 10},
                        {kxEventRecord::kUserEvent, 1, 5},    {kxEventRecord::kFunctionReturn, 0, 9},
                        {kxEventRecord::kFlushMarker, 0, 4},  {kxEventRecord::kFlushMarker, 0, 100},
                        {kxEventRecord::kThreadCreate, 0, 0}, {kxEventRecord::kThreadSwitch, 0, 0},
                        {kxEventRecord::kFunctionCall, 2, 7}, {kxEventRecord::kFunctionReturn, 0, 3},
                        {kxEventRecord::kThreadSwitch, 0, 0}, {kxEventRecord::kFunctionReturn, 0, 6}};
    kxEventRecordReader trace(sectionBytes(t, "TRACE"), true);
    kxEventRecord rec;
    for (const auto& e : events) {
        ASSERT_TRUE(trace.next(rec));
        EXPECT_EQ(rec.kind, e.kind);
        EXPECT_EQ(rec.id, e.id);
        EXPECT_EQ(rec.delta, e.delta);
        if (rec.kind == kxEventRecord::kThreadCreate) {
            EXPECT_EQ(rec.threadNumber(), 2u);
            EXPECT_EQ(rec.stackPointer, 0x0012FF00u);
            EXPECT_EQ(rec.stackSize, 0x100000u);
        }
    }
    EXPECT_TRUE(trace.atEnd());
    EXPECT_EQ(trace.eventCount(), 7u);

    // TPROCS: the module length covers its name and function records.
    ByteReader procs(sectionBytes(t, "TPROCS"));
    F::TModuleData md;
    std::string name;
    ASSERT_TRUE(F::TModuleData::read(procs, md));
    EXPECT_EQ(md._moduleId, 1);
    EXPECT_EQ(md._numberOfFunctions, 2);
    EXPECT_EQ(md._modificationDate.asString(), "06302026");
    EXPECT_EQ(md._modificationTime.asString(), "08:15:00");
    EXPECT_EQ(md._flags, F::kModuleIsTraceable | F::kModuleWasTraced);
    ASSERT_TRUE(F::readNameAfterLength(procs, md._moduleNameLength, name));
    EXPECT_EQ(name, "app.exe");
    const char* functionNames[] = {"main", "Shape::area"};
    for (uint16_t i = 0; i < 2; ++i) {
        F::TFunctionData fd;
        F::TSegmentData seg;
        ASSERT_TRUE(F::TFunctionData::read(procs, fd));
        ASSERT_TRUE(F::readNameAfterLength(procs, fd._functionNameLength, name));
        ASSERT_TRUE(fd.hasSegmentData());
        ASSERT_TRUE(F::TSegmentData::read(procs, seg));
        EXPECT_EQ(fd._functionId, i + 1);
        EXPECT_EQ(name, functionNames[i]);
        // main has class 0 and Shape::area has class 1. Line numbers step by 10 and segment
        // offsets by 0x40.
        EXPECT_EQ(fd._classId, i);
        EXPECT_EQ(fd._sourceFileId, 1);
        EXPECT_EQ(fd._lineNumber, 10u + 10u * i);
        EXPECT_EQ(seg._segmentId, 1u);
        EXPECT_EQ(seg._offset, 0x1000u + 0x40u * i);
    }
    // The first module starts at position 0, so after its name and both function records the
    // position equals its data length.
    EXPECT_EQ(procs.position(), md._moduleDataLength);
    ASSERT_TRUE(F::TModuleData::read(procs, md));
    EXPECT_EQ(md._moduleId, 3);
    EXPECT_EQ(md._numberOfFunctions, 0);
    EXPECT_EQ(md._flags, F::kModuleIsTraceable);
    // The module without functions is its fixed header plus 8 bytes for its name.
    EXPECT_EQ(md._moduleDataLength, F::TModuleData::kSize + 8);
    ASSERT_TRUE(F::readNameAfterLength(procs, md._moduleNameLength, name));
    EXPECT_EQ(name, "lib.dll");
    EXPECT_TRUE(procs.atEnd());

    // TUSER, TCUNIT, TCLASS, TSRCFILE, TNOTES.
    ByteReader user(sectionBytes(t, "TUSER"));
    ASSERT_TRUE(F::readCountedName(user, name));
    EXPECT_EQ(name, "checkpoint");
    EXPECT_TRUE(user.atEnd());

    ByteReader cunit(sectionBytes(t, "TCUNIT"));
    F::TCompileUnitHeader cuh;
    F::TCompileUnitData cud;
    // Each compile unit lists its function ids after its name. lib.dll still gets a header, with
    // zero units.
    ASSERT_TRUE(F::TCompileUnitHeader::read(cunit, cuh));
    EXPECT_EQ(cuh._moduleId, 1);
    EXPECT_EQ(cuh._numberOfCompileUnits, 1);
    ASSERT_TRUE(F::TCompileUnitData::read(cunit, cud));
    EXPECT_EQ(cud._compileUnitId, 1);
    ASSERT_TRUE(F::readTerminatedName(cunit, name));
    EXPECT_EQ(name, "app.cpp");
    EXPECT_EQ(cud._numberOfFunctions, 2);
    EXPECT_EQ(cunit.u16(), 1);
    EXPECT_EQ(cunit.u16(), 2);
    ASSERT_TRUE(F::TCompileUnitHeader::read(cunit, cuh));
    EXPECT_EQ(cuh._moduleId, 3);
    EXPECT_EQ(cuh._numberOfCompileUnits, 0);
    EXPECT_TRUE(cunit.atEnd());

    ByteReader cls(sectionBytes(t, "TCLASS"));
    F::TClassData cd;
    ASSERT_TRUE(F::TClassData::read(cls, cd));
    ASSERT_TRUE(F::readNameAfterLength(cls, cd._classNameLength, name));
    EXPECT_EQ(cd._classId, 1);
    EXPECT_EQ(name, "Shape");
    EXPECT_EQ(cd._numberOfParentClasses + cd._numberOfContainedClasses, 0);
    EXPECT_TRUE(cls.atEnd());

    ByteReader src(sectionBytes(t, "TSRCFILE"));
    F::TSourceFileEntry se;
    ASSERT_TRUE(F::TSourceFileEntry::read(src, se));
    ASSERT_TRUE(F::readNameAfterLength(src, se._sourceFileNameLength, name));
    EXPECT_EQ(se._sourceFileId, 1);
    EXPECT_EQ(name, "app.cpp");
    EXPECT_TRUE(src.atEnd());

    ByteReader notes(sectionBytes(t, "TNOTES"));
    F::TNoteEntry ne;
    ASSERT_TRUE(F::TNoteEntry::read(notes, ne));
    ASSERT_TRUE(F::readNoteText(notes, ne._lengthOfText, name));
    EXPECT_EQ(ne._eventNumber, 1u);  // event 2, stored less 1
    EXPECT_EQ(name, "area");
    EXPECT_TRUE(notes.atEnd());

    // TCHECK: the first checkpoint only.
    ByteReader check(sectionBytes(t, "TCHECK"));
    // The trace has fewer than 1024 events, so only the checkpoint at event 0 exists. It points at
    // the start of TRACE, with clock 0, on thread 1, and holds no thread stacks.
    F::TCheckpointData cp;
    EXPECT_EQ(check.u32(), 1u);
    ASSERT_TRUE(F::TCheckpointData::read(check, cp));
    EXPECT_EQ(cp._size, F::TCheckpointData::kSize);
    EXPECT_EQ(cp._checkpointData._clock, 0);
    EXPECT_EQ(cp._checkpointData._offset, 190u);
    EXPECT_EQ(cp._checkpointData._threadNumber, 1u);
    EXPECT_EQ(cp._numberOfThreads, 0u);
    EXPECT_TRUE(check.atEnd());

    // TSUM, worked out by hand on the adjusted clock (0, 8, 12, 18, 27, 27, 30).
    ByteReader sum(sectionBytes(t, "TSUM"));
    // Each delta loses its record's overhead, and the second delta of the marker pair is dropped.
    // So 10 - 2 = 8, 8 + 5 - 1 = 12, 12 + 9 - 3 = 18, 18 + 4 + 7 - 2 = 27 for thread 2's call, 27
    // + 3 - 3 = 27 for its return, and 27 + 6 - 3 = 30.
    F::TModuleSummaryHeader msh;
    F::TFunctionSummaryHeader fsh;
    F::TThreadSummaryData tsd;
    F::TCalledFunctionSummaryData called;
    F::TUserEventSummaryData ue;
    ASSERT_TRUE(F::TModuleSummaryHeader::read(sum, msh));
    EXPECT_EQ(msh._moduleId, 1u);
    EXPECT_EQ(msh._numberOfFunctions, 2u);
    ASSERT_TRUE(F::TFunctionSummaryHeader::read(sum, fsh));
    EXPECT_EQ(fsh._functionId, 1u);
    EXPECT_EQ(fsh._numberOfThreads, 1u);
    ASSERT_TRUE(F::TThreadSummaryData::read(sum, tsd));
    // Summary thread numbers are one less than in the script, so thread 1 is 0. main's stack time
    // of 27 is its own 17 plus the 10 spent in Shape::area, the one function it called.
    EXPECT_EQ(tsd._threadNumber, 0u);
    EXPECT_EQ(tsd._executionTime, 17);
    EXPECT_EQ(tsd._stackTime, 27);
    EXPECT_EQ(tsd._numberOfCalls, 1u);
    EXPECT_EQ(tsd._minCallTime, 17);
    EXPECT_EQ(tsd._maxCallTime, 17);
    EXPECT_EQ(tsd._numberOfFunctions, 1u);
    EXPECT_EQ(tsd._numberOfUserEvents, 0u);
    ASSERT_TRUE(F::TCalledFunctionSummaryData::read(sum, called));
    EXPECT_EQ(called._functionId, 2u);
    EXPECT_EQ(called._numberOfCalls, 1u);
    ASSERT_TRUE(F::TFunctionSummaryHeader::read(sum, fsh));
    EXPECT_EQ(fsh._functionId, 2u);
    // Shape::area ran on both threads. On thread 2 its call and return fall on the same adjusted
    // tick, 27, so its execution time is 0.
    EXPECT_EQ(fsh._numberOfThreads, 2u);
    ASSERT_TRUE(F::TThreadSummaryData::read(sum, tsd));
    EXPECT_EQ(tsd._threadNumber, 0u);
    EXPECT_EQ(tsd._executionTime, 10);
    EXPECT_EQ(tsd._stackTime, 10);
    EXPECT_EQ(tsd._numberOfUserEvents, 1u);
    ASSERT_TRUE(F::TUserEventSummaryData::read(sum, ue));
    EXPECT_EQ(ue._userEventId, 1u);
    EXPECT_EQ(ue._numberOfCalls, 1u);
    ASSERT_TRUE(F::TThreadSummaryData::read(sum, tsd));
    EXPECT_EQ(tsd._threadNumber, 1u);
    EXPECT_EQ(tsd._executionTime, 0);
    EXPECT_EQ(tsd._numberOfCalls, 1u);
    ASSERT_TRUE(F::TModuleSummaryHeader::read(sum, msh));
    EXPECT_EQ(msh._moduleId, 3u);
    EXPECT_EQ(msh._numberOfFunctions, 0u);
    // The section ends with a zero count of file-access summaries.
    EXPECT_EQ(sum.u32(), 0u);  // file-access summaries
    EXPECT_TRUE(sum.atEnd() && sum.ok());
}

// The layout pinned byte for byte (checked by hand against the format once).
// KX_UPDATE_GOLDEN=1 rewrites the file; that run fails, so it is never taken
// for a pass: check the new file by hand and run again without the switch.
TEST(TraceComposer, SmallTraceMatchesTheGoldenFile) {
    // The golden file lives under KX_SOURCE_DIR, which must be set. KX_UPDATE_GOLDEN is tested
    // only for presence, so any value, even 0, rewrites the file.
    const char* source = std::getenv("KX_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    const std::string path = std::string(source) + "/tests/kxmodel/golden/small_timed.trc";
    const ComposedTrace t = testsupport::composeTrace(smallTrace());
    if (std::getenv("KX_UPDATE_GOLDEN")) {
        testsupport::writeTraceFile(path, t.bytes);
        FAIL() << "KX_UPDATE_GOLDEN is set: " << path << " was rewritten and not compared";
    }
    EXPECT_EQ(testsupport::readTraceFile(path), t.bytes);
}

// Random scripts: whatever the composer writes, the codec reads back as the
// same records, and re-encodes to the same bytes.
TEST(TraceComposer, ComposerAndCodecAgreeOnRandomScripts) {
    // Fixed seeds keep the 3000-step scripts repeatable. Shifting a 32-bit value left and then
    // right by up to 32 bits spreads the deltas over every size up to 8 bytes. The summary is
    // turned off.
    std::mt19937 random(7);
    for (bool timed : {true, false}) {
        TraceDescription d;
        d.timed = timed;
        d.writeSummary = false;
        for (int i = 0; i < 3000; ++i) {
            const uint16_t id = static_cast<uint16_t>(1 + random() % 0xFFFF);
            const uint64_t delta = uint64_t{random()} << (random() % 33) >> (random() % 33);
            TraceStep s;
            switch (random() % 7) {
                case 0: s = TraceStep::call(id, delta); break;
                case 1: s = TraceStep::call(id, delta).inLongForm(); break;
                case 2: {
                    // A delta size larger than needed is allowed; readers take it as it is.
                    const uint8_t n = static_cast<uint8_t>(1 + random() % 8);
                    s = TraceStep::ret(delta).withDeltaBytes(std::max(n, kxEventCodec::deltaSize(delta)));
                    break;
                }
                case 3: s = TraceStep::user(id, delta); break;
                case 4: s = TraceStep::switchTo(1 + random() % 256); break;
                case 5: s = TraceStep::create(1 + random() % 256, random(), random()); break;
                default: s = TraceStep::markers(delta, delta / 3); break;
            }
            // Marker pairs are left out of untimed traces.
            if (s.kind == TraceStep::kMarkerPair && !timed) {
                continue;
            }
            d.script.push_back(s);
        }
        const ComposedTrace t = testsupport::composeTrace(d);
        const auto section = sectionBytes(t, "TRACE");
        kxEventRecordReader reader(section, timed);
        kxEventRecord rec;
        size_t step = 0;
        while (reader.next(rec)) {
            const auto encoded = testsupport::encode(timed, rec);
            const auto original = section.subspan(reader.recordOffset(), rec.length);
            // The encoder always picks the smallest delta size. Records written with extra delta
            // bytes therefore cannot be compared byte for byte.
            if (rec.deltaSize == kxEventCodec::deltaSize(rec.delta)) {
                EXPECT_TRUE(std::equal(original.begin(), original.end(), encoded.span().begin(), encoded.span().end()))
                    << "record at " << reader.recordOffset();
            }
            const auto& s = d.script[step];
            // A step can write more than one record, as a marker pair writes two. The script
            // therefore advances only at the recorded offset of a step's first record.
            if (reader.recordOffset() == t.recordOffsets[step]) {
                ++step;
                if (s.kind == TraceStep::kCall || s.kind == TraceStep::kUserEvent) {
                    EXPECT_EQ(rec.id, s.id);
                }
                if (s.kind == TraceStep::kCall || s.kind == TraceStep::kReturn || s.kind == TraceStep::kUserEvent) {
                    // Untimed records read back with delta 0, whatever delta the script gave.
                    EXPECT_EQ(rec.delta, timed ? s.delta : 0);
                }
                if (s.kind == TraceStep::kThreadSwitch || s.kind == TraceStep::kThreadCreate) {
                    EXPECT_EQ(rec.threadNumber(), s.thread);
                }
            }
        }
        EXPECT_EQ(reader.status(), kxEventCodec::Status::kOk);
        EXPECT_TRUE(reader.atEnd());
        EXPECT_EQ(step, d.script.size());
        EXPECT_EQ(reader.eventCount(), t.numberOfEvents);
    }
}

// Checkpoints every 1024 events: each names a record boundary, the clocks of
// the records before it and the open calls of every thread.
TEST(TraceComposer, CheckpointsEvery1024Events) {
    TraceDescription d;
    // With callOverhead 1, each charged call costs one tick on the adjusted clock.
    d.callOverhead = 1;
    testsupport::TraceModuleSpec m;
    m.id = 1;
    m.name = "m.dll";
    for (uint16_t f = 1; f <= 3; ++f) {
        testsupport::TraceFunctionSpec fn;
        fn.id = f;
        fn.name = "f" + std::to_string(f);
        m.functions.push_back(fn);
    }
    d.modules = {m};
    d.userEvents = {"u"};
    // Thread 1 stays inside f1; thread 2 calls f2 -> f3, raises a user event
    // and returns twice, over and over.
    d.script.push_back(TraceStep::call(1, 0));
    d.script.push_back(TraceStep::switchTo(2));
    for (int i = 0; i < 700; ++i) {
        d.script.push_back(TraceStep::call(2, 3));
        d.script.push_back(TraceStep::call(3, 300));
        d.script.push_back(TraceStep::user(1, 2));
        d.script.push_back(TraceStep::markers(1, 50));
        d.script.push_back(TraceStep::ret(70000));
        d.script.push_back(TraceStep::ret(5));
    }
    const ComposedTrace t = testsupport::composeTrace(d);
    // 3501 is the first call plus 700 passes of five events each; switches and markers do not
    // count. Events 0, 1024, 2048 and 3072 give four checkpoints.
    ASSERT_EQ(t.numberOfEvents, 3501u);
    ASSERT_EQ(t.checkpoints.size(), 4u);

    ByteReader check(sectionBytes(t, "TCHECK"));
    ASSERT_EQ(check.u32(), 4u);
    const uint32_t traceOffset = t.section("TRACE").offset;
    kxEventRecordReader reader(sectionBytes(t, "TRACE"), true);
    kxEventRecord rec;
    int64_t clock = 0;
    for (uint32_t k = 0; k < 4; ++k) {
        // Walk to event k * 1024.
        while (reader.eventCount() < k * 1024 && reader.next(rec)) {
            clock += static_cast<int64_t>(rec.delta);
        }
        F::TCheckpointData cp;
        const size_t start = check.position();
        ASSERT_TRUE(F::TCheckpointData::read(check, cp));
        EXPECT_EQ(cp._checkpointData._offset, traceOffset + reader.offset()) << k;
        EXPECT_EQ(cp._checkpointData._clock, clock) << k;
        // Thread 2 is current from the second step onward, so only the first checkpoint names
        // thread 1.
        EXPECT_EQ(cp._checkpointData._threadNumber, k == 0 ? 1u : 2u);
        // The fixed part is followed by one depth per thread, then each thread's open function
        // ids. The whole entry must span exactly cp._size bytes.
        std::vector<uint16_t> depths(cp._numberOfThreads);
        for (auto& depth : depths) {
            depth = check.u16();
        }
        std::vector<std::vector<uint16_t>> stacks;
        for (uint16_t depth : depths) {
            stacks.emplace_back();
            for (uint16_t i = 0; i < depth; ++i) {
                stacks.back().push_back(check.u16());
            }
        }
        EXPECT_EQ(check.position() - start, cp._size);
        EXPECT_EQ(stacks, t.checkpoints[k].stacks);
    }
    EXPECT_TRUE(check.atEnd() && check.ok());
    // Event 1024 is the user event of pass 205 (1 + 5 * 204 + 3), inside
    // f2 -> f3; event 2048 the call of f3 in pass 410; event 3072 the call of
    // f2 in pass 615.
    using Stacks = std::vector<std::vector<uint16_t>>;
    EXPECT_EQ(t.checkpoints[1].stacks, (Stacks{{1}, {2, 3}}));
    EXPECT_EQ(t.checkpoints[2].stacks, (Stacks{{1}, {2, 3}}));
    EXPECT_EQ(t.checkpoints[3].stacks, (Stacks{{1}, {2}}));
    // Adjusted: every call after the first (delta 0) loses 1 tick, and the
    // second deltas of the 204 marker pairs so far do not count.
    EXPECT_EQ(t.checkpoints[1].clock - t.checkpoints[1].adjustedClock, 204 * 50 + 410);
}

TEST(TraceComposer, SeveralLogicalFilesInOnePhysicalFile) {
    // The untimed copy drops script step 4, the marker pair. The extra copy adds two sections to
    // its table, giving 12 entries.
    TraceDescription untimed = smallTrace();
    untimed.timed = false;
    untimed.script.erase(untimed.script.begin() + 4);  // no markers without timestamps
    TraceDescription extra = smallTrace();
    extra.extraSections = {{"TFGINFO", std::vector<uint8_t>(24, 0)}, {"TTHRDID", std::vector<uint8_t>(16, 1)}};
    const std::vector<ComposedTrace> parts = {testsupport::composeTrace(smallTrace()),
                                              testsupport::composeTrace(untimed), testsupport::composeTrace(extra)};
    const auto file = testsupport::concatenate(parts);
    const uint64_t a = parts[0].bytes.size();
    const uint64_t b = parts[1].bytes.size();
    // The starts are the offset where each logical file begins, followed by the total size.
    EXPECT_EQ(F::logicalFileStarts(file), (std::vector<uint64_t>{0, a, a + b, file.size()}));

    // Offsets inside each logical file are relative to its own start.
    F::THeader header;
    std::vector<F::TSectionTableEntry> table;
    ASSERT_TRUE(F::readHeaderAndTable(std::span<const uint8_t>(file).subspan(a + b), header, table));
    ASSERT_EQ(table.size(), 12u);
    EXPECT_EQ(F::findSection(table, F::kTThreadIdSectionName), 10);
    // Within the third logical file, TRACE follows its 12-entry table at 30 + 12 * 16 = 222,
    // counted from that file's own start.
    EXPECT_EQ(table[F::findSection(table, F::kTraceSectionName)]._offset, 30u + 12u * 16u);
    // The reader covers only the second logical file, so that file's own TINFO offset applies.
    ByteReader info(std::span<const uint8_t>(file).subspan(a, b));
    info.seek(parts[1].section("TINFO").offset);
    F::TINFOSection ti;
    ASSERT_TRUE(F::TINFOSection::read(info, ti));
    EXPECT_FALSE(ti.isTimed());
    EXPECT_EQ(ti._ticksAtLastEvent, 0);
}

TEST(TraceComposer, BrokenFiles) {
    const ComposedTrace sound = testsupport::composeTrace(smallTrace());
    const uint64_t size = sound.bytes.size();

    ComposedTrace t = sound;
    F::THeader header;
    std::vector<F::TSectionTableEntry> table;
    // readHeaderAndTable still succeeds with a foreign magic number and an unsupported version.
    // Those fields are checked separately.
    t.setMagicNumber(0x12345678).setVersionNumber(3);
    ASSERT_TRUE(F::readHeaderAndTable(t.bytes, header, table));
    EXPECT_NE(header._magicNumber, F::kMagicNumber);
    EXPECT_FALSE(F::isSupportedVersion(header._versionId));

    // Section count 0: no entries; the walk still moves on by a header.
    t = sound;
    t.setSectionCount(0);
    ASSERT_TRUE(F::readHeaderAndTable(t.bytes, header, table));
    EXPECT_TRUE(table.empty());
    // With no entries, the next logical file is taken to start right after the 30-byte header.
    EXPECT_EQ(F::logicalFileStarts(t.bytes)[1], 30u);

    // A count larger than the file holds: only whole entries are read.
    t = sound;
    t.setSectionCount(0xFFFF);
    ASSERT_TRUE(F::readHeaderAndTable(t.bytes, header, table));
    EXPECT_EQ(header._numberOfSections, 0xFFFF);
    // The table is cut to the whole 16-byte entries that fit after the 30-byte header.
    EXPECT_EQ(table.size(), (size - 30) / 16);

    // A table that does not advance: the walk still ends.
    t = sound;
    t.stallSectionTable();
    const auto starts = F::logicalFileStarts(t.bytes);
    EXPECT_GT(starts.size(), 2u);
    // starts[1] is 30, and the number of starts is bounded by one per 30 bytes plus the first
    // start and the end.
    EXPECT_LE(starts.size(), size / 30 + 2);
    EXPECT_EQ(starts[1], 30u);

    // A truncated section and a length past the end.
    t = sound;
    t.truncateInSection("TPROCS", 10);
    // The bytes end 10 bytes into TPROCS, while its entry still claims the full length.
    EXPECT_EQ(t.bytes.size(), t.section("TPROCS").offset + 10u);
    EXPECT_GT(t.section("TPROCS").offset + t.section("TPROCS").length, t.bytes.size());
    t = sound;
    t.lengthPastEnd("TSUM", 5);
    ASSERT_TRUE(F::readHeaderAndTable(t.bytes, header, table));
    EXPECT_EQ(table[F::findSection(table, F::kTSumSectionName)].end(), size + 5);
    // In the generator's order, TSUM is table entry 7.
    EXPECT_EQ(t.section("TSUM").length, table[7]._length);

    // A broken record in TRACE, written as raw bytes.
    TraceDescription d = smallTrace();
    // 0xC5 lies in the 0xC0-0xDF range that the strict reading refuses. The reader therefore stops
    // with kUndefinedType at the offset where step 2 was written, right after the two calls.
    d.script.insert(d.script.begin() + 2, TraceStep::rawBytes({0xC5, 0x01}));
    t = testsupport::composeTrace(d);
    kxEventRecordReader reader(sectionBytes(t, "TRACE"), true);
    kxEventRecord rec;
    while (reader.next(rec)) {}
    EXPECT_EQ(reader.status(), kxEventCodec::Status::kUndefinedType);
    EXPECT_EQ(reader.offset(), t.recordOffsets[2]);
}
