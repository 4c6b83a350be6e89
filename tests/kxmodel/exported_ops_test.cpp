// Operations that the model library offers to hosts outside this system and
// that none of its own programs calls: each one still does what it says.
#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "kxdebug.hpp"
#include "kxnotes.hpp"
#include "kxsection.hpp"
#include "kxtrcfil.hpp"
#include "kxtrcfmt.hpp"
#include "platform/bytes.hpp"
#include "testsupport/platform_doubles.hpp"
#include "tgsumdat.hpp"
#include "trcfile_fixtures.hpp"

namespace {

using F = kxTraceFileFormat;
using T1 = tgThreadNumber1Based;

TEST(ExportedOperations, DiagnosticLinesWriteTheirConstants) {
    // The loop below checks what lands in a recording trace, so the debug log must be of the trace
    // kind first; with any other kind the writes would not reach that trace and the checks would
    // not test anything.
    ASSERT_EQ(kxDebug::logFile().type(), kxLogFile::kITrace);
    // Each case pairs a writer with a reference to the constant it should write, so the check
    // compares against kxDebug's own string and not a copy made here.
    struct Case {
        const char* name;
        void (*write)();
        const std::string& text;
    };
    for (const Case& c : {Case{"thin", &kxDebug::writeThinLine, kxDebug::kThinLine},
                          Case{"medium", &kxDebug::writeMediumLine, kxDebug::kMediumLine},
                          Case{"thick", &kxDebug::writeThickLine, kxDebug::kThickLine}}) {
        SCOPED_TRACE(c.name);
        // A fresh recording trace for each case, installed only while the scoped guard lives, so
        // written holds just the one line that case produced.
        testsupport::RecordingTrace trace;
        testsupport::ScopedTrace scoped(trace);
        c.write();
        EXPECT_EQ(trace.written, c.text);
    }
    // Pins the constants themselves: 78 dashes, equals signs or stars and a newline. Without this
    // the loop would also pass if a constant and its writer were both empty.
    EXPECT_EQ(kxDebug::kThinLine, std::string(78, '-') + "\n");
    EXPECT_EQ(kxDebug::kMediumLine, std::string(78, '=') + "\n");
    EXPECT_EQ(kxDebug::kThickLine, std::string(78, '*') + "\n");
}

// Empties the open calls of every thread; the summaries of what returned
// stay, and the stacks fill again from scratch.
TEST(ExportedOperations, ClearCallStacksKeepsTheSummaries) {
    // Thread 1 calls 1 at tick 0 and 2 at tick 10, and 2 returns at 30, charging 30 - 10 = 20 to
    // function 2. Thread 2 is left with 3 open. Clearing then drops 1 and 3 without charging them.
    tgSummaryData s;
    s.updateForFunctionCall(1, T1(1), 0);
    s.updateForFunctionCall(2, T1(1), 10);
    s.updateForFunctionReturn(T1(1), 30);
    s.updateForFunctionCall(3, T1(2), 5);
    s.clearCallStacks();
    EXPECT_TRUE(s.callStack(T1(1)).empty());
    EXPECT_TRUE(s.callStack(T1(2)).empty());
    // b is a reference into the table, so the later checks see the same record grow after the
    // second call.
    const auto& b = s.functionSummaryTable().at(2).threadSummaryTable().at(1);
    EXPECT_EQ(b.numberOfCalls(), 1u);
    EXPECT_EQ(b.executionTime(), 20);

    // A call at 100 returning at 104 adds 4: two calls and 20 + 4 = 24 in all, so the summary kept
    // across the clear is extended, not replaced.
    s.updateForFunctionCall(2, T1(1), 100);
    EXPECT_EQ(s.callStack(T1(1)).size(), 1u);
    s.updateForFunctionReturn(T1(1), 104);
    EXPECT_TRUE(s.callStack(T1(1)).empty());
    EXPECT_EQ(b.numberOfCalls(), 2u);
    EXPECT_EQ(b.executionTime(), 24);
}

// The information section's getters that no program of this system reads.
TEST(ExportedOperations, InformationSectionGetters) {
    struct Case {
        // Worked cases: "a\0b" gives the description "a", as it ends at the first NUL. 64 x's fill
        // the field with no NUL and still give all 64. The depth is the largest entry: {3, 9, 4}
        // gives 9, and no threads give 0.
        std::string comment;           // bytes of the 64-byte field (the rest NUL)
        std::vector<uint16_t> depths;  // per thread
        std::string description;
        int32_t maxCallDepth;
    };
    for (const Case& c :
         {Case{"run one", {3, 9, 4}, "run one", 9}, Case{"", {}, "", 0}, Case{std::string("a\0b", 3), {7}, "a", 7},
          Case{std::string(64, 'x'), {0, 0}, std::string(64, 'x'), 0}}) {
        SCOPED_TRACE(c.description);
        F::TINFOSection record;
        // The reader takes as many 16-bit depths after the record as this count says, so it must
        // match the depths written below.
        record._maxThreadNumber = static_cast<decltype(record._maxThreadNumber)>(c.depths.size());
        std::copy(c.comment.begin(), c.comment.end(), record._comment.begin());
        platform::bytes::ByteWriter w;
        record.write(w);
        for (uint16_t d : c.depths) w.putU16(d);
        kxInfoSection info;
        info.read(w.bytes());
        EXPECT_EQ(info.getDescription(), c.description);
        EXPECT_EQ(info.getMaxCallDepth(), c.maxCallDepth);
    }
}

// The sample trace with the sampling sections and the thread ids behind it.
testsupport::ComposedTrace traceWithEverySection() {
    testsupport::TraceDescription d = trcfiletest::sampleTrace();
    std::vector<uint8_t> fg(24, 0);
    fg[0] = 50;  // timer interval
    fg[4] = 7;   // start time
    fg[12] = 9;  // end time
    fg[20] = 2;  // task time
    std::vector<uint8_t> hits(2 * 21, 0);
    hits[0] = 1;     // module of entry 1
    // The three bytes are read low byte first, so the digest expects 0x561234, which is 5640756.
    hits[6] = 0x34;  // line number, 3 bytes: 0x561234
    hits[7] = 0x12;
    hits[8] = 0x56;
    hits[21 + 17] = 9;  // hit count of entry 2
    // TTHRDID holds ids 4, 5 and 6, which threadIdDigest joins with no separator as "456".
    d.extraSections = {{"TFGINFO", fg}, {"TFGTRACE", hits}, {"TTHRDID", {4, 5, 6}}};
    return testsupport::composeTrace(d);
}

// What a reader made of a section, one text per section kind: read from the
// stream (stream given) or from the section's bytes.
using SectionDigest = std::function<std::string(kxBinaryFileStream*, std::span<const uint8_t>)>;

std::string infoDigest(kxBinaryFileStream* in, std::span<const uint8_t> bytes) {
    kxInfoSection s;
    in ? s.read(static_cast<uint32_t>(bytes.size()), *in) : s.read(bytes);
    return s.getDescription() + " events " + std::to_string(s.getNumberOfEvents()) + " depth " +
           std::to_string(s.getMaxCallDepth()) + " threads " + std::to_string(s.getMaxThreadNumber());
}

std::string userDigest(kxBinaryFileStream* in, std::span<const uint8_t> bytes) {
    kxUserSection s;
    in ? s.read(*in, 2, static_cast<uint32_t>(bytes.size())) : s.read(bytes, 2);
    std::string out;
    for (const auto& [id, e] : s.getUserEventTable()) out += std::to_string(id) + "=" + e._userEvent + " ";
    return out;
}

std::string compileUnitDigest(kxBinaryFileStream* in, std::span<const uint8_t> bytes) {
    kxCompileUnitSection s;
    in ? s.read(*in, 2, static_cast<uint32_t>(bytes.size())) : s.read(bytes, 2);
    std::string out;
    for (const auto& [module, m] : s.getCompileUnitTable()) {
        for (const auto& [id, unit] : m.getCompileUnitDataTable()) {
            out += std::to_string(module) + ":" + unit.getName() + "(";
            for (const auto& [f, traced] : unit.getTracedFunctionTable()) out += std::to_string(f) + " ";
            out += ") ";
        }
    }
    return out;
}

std::string checkpointDigest(kxBinaryFileStream* in, std::span<const uint8_t> bytes) {
    kxCheckpointSection s;
    in ? s.read(*in, static_cast<uint32_t>(bytes.size())) : s.read(bytes);
    // Lists the size of each checkpoint's stack depth table, so "threads 0" means the one
    // checkpoint holds no depths.
    std::string out = std::to_string(s.getNumberOfCheckpoints()) + " checkpoints, threads";
    for (const auto& c : s.getCheckpointTable()) out += " " + std::to_string(c.getStackDepthTable().size());
    return out;
}

std::string summaryDigest(kxBinaryFileStream* in, std::span<const uint8_t> bytes) {
    kxSummarySection s;
    in ? s.read(*in, 2, static_cast<uint32_t>(bytes.size())) : s.read(bytes, 2);
    std::string out;
    for (const auto& [module, m] : s.getModuleSummaryTable()) {
        for (const auto& [f, function] : m.getFunctionSummaryTable()) {
            for (const auto& [thread, t] : function.getThreadSummaryTable()) {
                out +=
                    std::to_string(f) + "@" + std::to_string(thread) + ":" + std::to_string(t.getExecutionTime()) + " ";
            }
        }
    }
    return out;
}

std::string notesDigest(kxBinaryFileStream* in, std::span<const uint8_t> bytes) {
    kxNotesSection s;
    in ? s.read(static_cast<uint32_t>(bytes.size()), *in) : s.read(bytes);
    std::string out;
    for (const auto& [n, note] : s.getNoteTable()) out += std::to_string(n) + "=" + note.getNote() + " ";
    return out;
}

std::string fgInfoDigest(kxBinaryFileStream* in, std::span<const uint8_t> bytes) {
    kxFGInfoSection s;
    in ? s.read(*in, static_cast<uint32_t>(bytes.size())) : s.read(bytes);
    const auto& r = s.getFGInfoSection();
    return std::to_string(r._timerInterval) + " " + std::to_string(platform::bytes::loadI64(r._startTime.data())) +
           " " + std::to_string(platform::bytes::loadI64(r._endTime.data())) + " " + std::to_string(r._timeType);
}

std::string fgTraceDigest(kxBinaryFileStream* in, std::span<const uint8_t> bytes) {
    kxFGTraceSection s;
    in ? s.read(*in, static_cast<uint32_t>(bytes.size())) : s.read(bytes);
    std::string out = std::to_string(s.getNumberOfEntries());
    for (const auto& [n, e] : s.getFGTraceTable()) {
        out += " " + std::to_string(n) + ":" + std::to_string(e.getModuleId()) + "/" +
               std::to_string(e.getLineNumber()) + "/" + std::to_string(e.getHitCount());
    }
    return out;
}

std::string threadIdDigest(kxBinaryFileStream* in, std::span<const uint8_t> bytes) {
    kxThreadIdSection s;
    in ? s.read(*in, static_cast<uint32_t>(bytes.size())) : s.read(bytes);
    std::string out;
    // Ids are joined without separators; getSize() is cast to 32 bits to match the index.
    for (uint32_t i = 0; i < static_cast<uint32_t>(s.getSize()); ++i) out += std::to_string(s.getThreadId(i));
    return out;
}

struct SectionCase {
    const char* name;
    SectionDigest digest;
    std::string expected;
};

const std::vector<SectionCase>& sectionCases() {
    static const std::vector<SectionCase> cases = {
        {"TINFO", infoDigest, "sample run events 8 depth 2 threads 2"},
        {"TUSER", userDigest, "1=start 2=stop "},
        {"TCUNIT", compileUnitDigest, "1:app.cpp(1 2 ) 1:util.cpp(7 ) "},
        {"TCHECK", checkpointDigest, "1 checkpoints, threads 0"},
        {"TSUM", summaryDigest, "1@0:17 2@0:11 7@1:1 "},
        {"TNOTES", notesDigest, "2=area called "},
        {"TFGINFO", fgInfoDigest, "50 7 9 2"},
        {"TFGTRACE", fgTraceDigest, "2 1:1/5640756/0 2:0/0/9"},
        {"TTHRDID", threadIdDigest, "456"},
    };
    return cases;
}

// Each section read from a stream standing at its start: the same content as
// from its bytes, and the stream left just behind the section.
TEST(ExportedOperations, SectionsReadFromAStream) {
    const testsupport::ComposedTrace t = traceWithEverySection();
    trcfiletest::TraceFileOnDisk file("exported_sections", t.bytes);
    kxBinaryFileStream in(file.path(), kxFileStream::kReadOnly);
    // One stream serves every case, so each case seeks to its section's offset, because the
    // previous read left the stream behind another section.
    for (const SectionCase& c : sectionCases()) {
        SCOPED_TRACE(c.name);
        const auto& section = t.section(c.name);
        const std::vector<uint8_t> bytes = t.sectionBytes(c.name);
        in.seek(section.offset);
        const std::string fromStream = c.digest(&in, bytes);
        // The stream must stand exactly offset + length after the read: a reader that stopped
        // short or read on would leave the next read misplaced.
        EXPECT_EQ(in.position(), section.offset + section.length);
        // The null stream makes the same digest parse the bytes, so both read paths are compared
        // on one section.
        EXPECT_EQ(fromStream, c.digest(nullptr, bytes));
        EXPECT_EQ(fromStream, c.expected);
    }
}

// A section whose length runs past the end of the file is refused as damaged.
TEST(ExportedOperations, SectionReadFromAStreamPastTheEndIsDamaged) {
    const testsupport::ComposedTrace t = traceWithEverySection();
    trcfiletest::TraceFileOnDisk file("exported_short", t.bytes);
    for (const SectionCase& c : sectionCases()) {
        SCOPED_TRACE(c.name);
        const auto& section = t.section(c.name);
        // A new stream for each case, as a failed read may leave the stream in any position.
        kxBinaryFileStream in(file.path(), kxFileStream::kReadOnly);
        in.seek(section.offset);
        // One byte more than remains from the section's start to the end of the file, so a read of
        // that length must run past the end. Only the size matters here: the stream path reads
        // from the file, not from these zeros.
        std::vector<uint8_t> tooLong(t.bytes.size() - section.offset + 1);
        EXPECT_THROW(c.digest(&in, tooLong), kxDamagedTraceFile);
    }
}

// The summary view's counts come from the information section and the notes;
// its dump writes them one per line.
TEST(ExportedOperations, SummaryDataGettersAndDump) {
    const testsupport::ComposedTrace t = testsupport::composeTrace(trcfiletest::sampleTrace());
    trcfiletest::TraceFileOnDisk file("exported_summary", t.bytes);
    kxTraceFile trace(file.path());
    const kxSummaryData& data = *trace.getSummaryData();
    const kxInfoSection& info = trace.getInfoSection();
    EXPECT_EQ(data.getDescription(), "sample run");
    struct Case {
        const char* what;
        int64_t got;
        int64_t expected;
    };
    for (const Case& c :
         {Case{"modules", data.getNumberOfModules(), 2}, Case{"functions", data.getNumberOfFunctions(), 3},
          Case{"classes", data.getNumberOfClasses(), 1}, Case{"threads", data.getNumberOfThreads(), 2},
          Case{"user events", data.getNumberOfUserEvents(), 2},
          Case{"analyzer calls", data.getNumberOfAnalyzerCalls(), info.getNumberOfAnalyzerCalls()},
          Case{"annotations", data.getNumberOfAnnotations(), 1}}) {
        EXPECT_EQ(c.got, c.expected) << c.what;
    }
    testing::internal::CaptureStdout();
    data.dump();
    const std::string out = testing::internal::GetCapturedStdout();
    // The dump writes one count per line. The event count comes from the composer and the trace
    // time from the data's getter, so only the layout and the fixed counts are pinned here.
    EXPECT_EQ(out,
              "Description: sample run\nExecutable: app.exe\nModules: 2\nFunctions: 3\nClasses: 1\nThreads: 2\n"
              "Events: " +
                  std::to_string(t.numberOfEvents) +
                  "\nUser events: 2\nAnnotations: 1\nTrace time: " + std::to_string(data.getTraceTime()) + "\n");
}

// Rewrites the notes section of a file from the set: what was added is read
// back, and a file that cannot be changed gives 0.
TEST(ExportedOperations, NotesSectionWriteToAFile) {
    const testsupport::ComposedTrace t = testsupport::composeTrace(trcfiletest::sampleTrace());
    trcfiletest::TraceFileOnDisk file("exported_notes", t.bytes);
    kxNotesSection notes;
    // Starts from the sample's notes, which hold note 2, "area called".
    notes.read(t.sectionBytes("TNOTES"));
    // Adding at 4, deleting 2 and adding at 1 leaves notes 1 and 4, listed in number order when
    // the file is read back.
    ASSERT_TRUE(notes.addAnnotation("second look", 4));
    ASSERT_TRUE(notes.deleteAnnotation(2));
    ASSERT_TRUE(notes.addAnnotation("first", 1));
    // A successful write returns 1 and rewrites the file in place; the new kxTraceFile then reads
    // the changed section.
    EXPECT_EQ(notes.write(file.path()), 1);
    kxTraceFile trace(file.path());
    std::string got;
    for (const auto& [n, note] : trace.getNotesSection().getNoteTable())
        got += std::to_string(n) + "=" + note.getNote() + " ";
    EXPECT_EQ(got, "1=first 4=second look ");
    // 11 is the length of "second look", the longest note left once "area called" is deleted.
    EXPECT_EQ(trace.getSummaryData()->getMaxNoteLength(), 11);
    // A path that does not exist cannot be changed, so the write gives 0.
    EXPECT_EQ(notes.write(file.path() + ".missing"), 0);
}

}  // namespace
