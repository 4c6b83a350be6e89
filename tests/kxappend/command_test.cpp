// The command line, the refusals and the dumps of the append tool.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <map>

#include "append_support.hpp"
#include "kxappend.hpp"
#include "kxtrcfil.hpp"
#include "platform/paths.hpp"

using namespace appendtest;
using namespace testsupport;
using S = TraceStep;

namespace {

// Counts overlapping occurrences, because each search restarts one byte past the last hit: "aaa"
// holds "aa" twice.
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The description is taken by value, so the caller's trace stays unchanged and the copy differs
// from it only in its clock frequency.
TraceDescription withFrequency(TraceDescription d, int64_t frequency) {
    d.clockFrequency = frequency;
    return d;
}

}  // namespace

// The output name swaps or adds the ".app" extension on the last path component only. A dot in a
// folder name, with either separator, is not taken for an extension, and a name already ending in
// ".app" maps onto itself; the "output is the input" refusal below relies on that.
TEST(AppendCommand, OutputNamesAndDumpLevels) {
    struct Name {
        std::string input, output;
    } names[] = {
        {"trace.trc", "trace.app"},
        {"a.b.trc", "a.b.app"},
        {"trace", "trace.app"},
        {"dir.x\\trace", "dir.x\\trace.app"},
        {"dir.x/trace", "dir.x/trace.app"},
        {"dir.x\\t.trc", "dir.x\\t.app"},
        {"x.app", "x.app"},
    };
    for (const Name& n : names) EXPECT_EQ(kxappend::outputFileName(n.input), n.output) << n.input;

    // The dump level is read like a leading decimal number. Blanks and a sign come first, digits
    // stop at the first other character, a string with no digits gives 0, and too large a value is
    // clamped to INT32_MAX.
    struct Level {
        std::string argument;
        int32_t level;
    } levels[] = {{"abc", 0}, {"12abc", 12}, {"  +3", 3}, {"-2", -2}, {"", 0}, {"99999999999", INT32_MAX}};
    for (const Level& l : levels) EXPECT_EQ(kxappend::readDumpLevel(l.argument), l.level) << l.argument;
}

// Each refused input must leave the status at 1, the input file byte for byte as it was, and no
// output or part file behind.
TEST(AppendCommand, Refusals) {
    TempDir dir("kxappend-refusals");
    // Function id 0x1FFF is the last one the short form takes. Joined ahead of another file, the
    // second file's ids move past it, and that file's first call would need id 0x2000.
    TraceDescription oneFunctionAtTheEdge = smallTrace();
    oneFunctionAtTheEdge.modules[0].functions = {{0x1FFF, "edge"}};
    oneFunctionAtTheEdge.modules[0].compileUnits = {};
    oneFunctionAtTheEdge.script = {S::call(0x1FFF, 1), S::ret(1)};
    // Every function is listed and none is called: a summary with no events.
    TraceDescription summaryOnly = smallTrace();
    summaryOnly.script = {};
    TraceDescription newVersion = smallTrace();
    newVersion.version[0] = 5;
    TraceDescription unknownFunction = smallTrace();
    unknownFunction.script.push_back(S::call(9, 1));
    unknownFunction.script.push_back(S::ret(1));
    TraceDescription returnFirst = smallTrace();
    returnFirst.script.insert(returnFirst.script.begin(), S::ret(1));
    TraceDescription uncalled = smallTrace();
    uncalled.modules[0].functions.push_back({3, "lonely"});
    // smallTrace has five script steps, so note number 6 lies outside its events.
    TraceDescription notePast = smallTrace();
    notePast.notes = {{6, "past"}};
    // A trace cut inside its header, and a joined one cut inside the header
    // of its second logical file.
    const std::vector<uint8_t> one = joined({smallTrace()});
    // Takes the bytes by value and shortens the copy, leaving the whole file unchanged for the
    // later cuts.
    auto cutAt = [](std::vector<uint8_t> bytes, size_t length) {
        bytes.resize(length);
        return bytes;
    };
    // Two joined files, so that an offset of one.size() plus n falls n bytes into the second
    // logical file's header.
    const std::vector<uint8_t> two = joined({smallTrace(), smallTrace()});

    const std::string formatFirst = "ERROR: All trace files must have the same format.\n";
    // When a file differs from the earlier ones in both frequency and version, the frequency is
    // what gets reported. File numbers in the messages count from 1.
    struct Case {
        std::string name;
        std::vector<uint8_t> bytes;
        std::string out;  // the whole output, or its start when it ends with "..."
    } cases[] = {
        {"not a trace file",
         {'n', 'o', 'p', 'e'},
         "The specified trace file doesn't exist, or it does\nexist, but it doesn't look like a valid trace file\n"},
        {"one logical file", joined({smallTrace()}),
         "The specified trace file only contains one trace file.\nThere is nothing to append.\n"},
        {"clock frequency", joined({smallTrace(), smallTrace(), withFrequency(smallTrace(), 1000)}),
         formatFirst + "       Trace file #3 has a different\n       clock frequency than earlier trace file(s).\n"},
        {"frequency before version", joined({smallTrace(), withFrequency(newVersion, 1000)}),
         formatFirst + "       Trace file #2 has a different\n       clock frequency than earlier trace file(s).\n"},
        {"version", joined({smallTrace(), newVersion}),
         formatFirst + "       Trace file #2 has a different\n       format than earlier trace file(s).\n"},
        {"timed with untimed", joined({smallTrace(true), smallTrace(false)}),
         formatFirst + "       Trace file #2 has a different\n       time stamp setting than earlier trace file(s).\n"},
        {"summary only", joined({smallTrace(), summaryOnly}),
         "ERROR: Trace file #2 holds no events but lists functions:\n"
         "       a summary without its events cannot be joined.\n"},
        {"a listed function never called", joined({smallTrace(), uncalled}),
         "ERROR: Function 'lonely' of trace file #2 was never called:\n       it has no summary to write.\n"},
        {"id past the short form", joined({oneFunctionAtTheEdge, smallTrace()}),
         "ERROR: Trace file #2 has a call event record at offset 0\n"
         "       whose new id 0x2000 does not fit its short form.\n"},
        {"unknown function", joined({smallTrace(), unknownFunction}),
         "Exception was caught -- 'The trace file \"" + dir.file("in.trc") +
             "\" (logical trace file 2) has no function with the id 9.'\n"},
        {"return on an empty stack", joined({smallTrace(), returnFirst}),
         "ERROR: Trace file #2 is damaged:\n       its events end after 0 of its 6 events.\n"},
        {"note past the events", joined({smallTrace(), notePast}),
         "ERROR: Trace file #2 is damaged:\n       a note is numbered 6, outside its 5 events.\n"},
        {"first header cut at 4", cutAt(one, 4), "Exception was caught -- '..."},
        {"first header cut at 29", cutAt(one, 29), "Exception was caught -- '..."},
        {"second header cut at 4", cutAt(two, one.size() + 4), "Exception was caught -- '..."},
        {"second header cut at 29", cutAt(two, one.size() + 29), "Exception was caught -- '..."},
    };
    // Runs the tool on the bytes written under the given name and checks the outcome. Output and
    // part file names are derived from the input name, so they are checked against the file the
    // tool actually saw.
    auto check = [&](const std::string& name, const std::vector<uint8_t>& bytes, const std::string& expected,
                     const std::string& fileName) {
        const std::string input = dir.file(fileName);
        writeTraceFile(input, bytes);
        Outcome o = runTool({"kxappend", input});
        EXPECT_EQ(o.status, 1) << name;
        // An expected text that ends in "..." is matched as a prefix without those three dots.
        // This is for exception texts whose tail is not fixed.
        if (expected.size() > 3 && expected.compare(expected.size() - 3, 3, "...") == 0) {
            EXPECT_EQ(o.out.substr(0, expected.size() - 3), expected.substr(0, expected.size() - 3)) << name;
        } else {
            EXPECT_EQ(o.out, expected) << name;
        }
        EXPECT_EQ(readTraceFile(input), bytes) << name;
        const std::string output = kxappend::outputFileName(input);
        // For "x.app" the output name is the input itself, which must still exist, so its absence
        // is checked only when the names differ.
        if (output != input) {
            EXPECT_FALSE(std::filesystem::exists(output)) << name;
        }
        EXPECT_FALSE(std::filesystem::exists(platform::partFileName(output, "kxappend"))) << name;
        // The input is removed so that each case starts with a fresh file under the same name.
        std::filesystem::remove(input);
    };
    for (const Case& c : cases) check(c.name, c.bytes, c.out, "in.trc");

    // Damage that the composer makes after composing.
    ComposedTrace shortCount = composeTrace(smallTrace());
    // The word at offset 36 of TINFO is read as the event count. Setting it to 3 leaves the fourth
    // and fifth records of the second file past its count.
    shortCount.patchU32("TINFO", 36, 3);
    check("a call past the event count", concatenate({composeTrace(smallTrace()), shortCount}),
          "ERROR: Trace file #2 is damaged:\n       it holds event records past its 3 events.\n", "in.trc");
    ComposedTrace cut = composeTrace(smallTrace());
    cut.truncateInSection("TPROCS", 10);
    check("a truncated section", concatenate({composeTrace(smallTrace()), cut}), "Exception was caught -- '...",
          "in.trc");
    // A damaged later logical file, or a first one whose table says more than
    // the file holds: a damaged trace, not a trace of one file.
    ComposedTrace badMagic = composeTrace(smallTrace());
    // Flips one bit in the second logical file's magic number. The damage must be reported as a
    // damaged file, not taken for a trace of one logical file.
    badMagic.bytes[2] ^= 0x01;
    check("one byte of the second magic number", concatenate({composeTrace(smallTrace()), badMagic}),
          "Exception was caught -- 'The trace file \"" + dir.file("in.trc") +
              "\" is damaged: logical trace file 2: the bytes from offset...",
          "in.trc");
    ComposedTrace longTrace = composeTrace(smallTrace());
    // The first file's TRACE section claims 4096 more bytes than the file holds.
    longTrace.lengthPastEnd("TRACE", 4096);
    check("the first TRACE past the end of the file", concatenate({longTrace, composeTrace(smallTrace())}),
          "Exception was caught -- 'The trace file \"" + dir.file("in.trc") +
              "\" is damaged: logical trace file 1: section TRACE runs past the end of the file.'\n",
          "in.trc");
    // The output would replace the input.
    check("output is the input", joined({smallTrace(), smallTrace()}),
          "ERROR: The output file '" + dir.file("x.app") + "' is the trace file itself.\n", "x.app");

    // A missing file, and no argument at all.
    Outcome o = runTool({"kxappend", dir.file("missing.trc")});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(count(o.out, "doesn't look like a valid trace file"), 1u);
    // With no argument, only the usage text goes out, on the error stream and without a newline.
    o = runTool({"kxappend"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "Usage: KXAPPEND theTraceFileName");
}

TEST(AppendCommand, OutputThatCannotBeWritten) {
    TempDir dir("kxappend-unwritable");
    const std::vector<uint8_t> bytes = joined({smallTrace(), smallTrace()});
    const std::string input = dir.file("in.trc");
    writeTraceFile(input, bytes);

    // The temporary file cannot be created.
    std::filesystem::create_directory(platform::partFileName(dir.file("in.app"), "kxappend"));
    Outcome o = runTool({"kxappend", input});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out.substr(0, 25), "Exception was caught -- '") << o.out;
    EXPECT_FALSE(std::filesystem::exists(dir.file("in.app")));
    // The folder is cleared so that the second failure comes from the rename alone.
    std::filesystem::remove(platform::partFileName(dir.file("in.app"), "kxappend"));

    // The complete file cannot take its name.
    std::filesystem::create_directories(dir.file("in.app/inside"));
    o = runTool({"kxappend", input});
    EXPECT_EQ(o.status, 1);
    // The fixed text up to the opening quote is 48 characters, so 58 also compares the first 10
    // characters of the path.
    EXPECT_EQ(o.out.substr(0, 58),
              "ERROR: The new trace file cannot take the name '" + dir.file("in.app").substr(0, 10))
        << o.out;
    // After the failed rename the part file is gone and the input is untouched.
    EXPECT_FALSE(std::filesystem::exists(platform::partFileName(dir.file("in.app"), "kxappend")));
    EXPECT_EQ(readTraceFile(input), bytes);
}

TEST(AppendCommand, NamesAreTheCommandLinesBytes) {
    // "café.trc" as a Windows program receives it: the ANSI code page's
    // bytes (Windows-1252), which are no UTF-8.
    TempDir dir("kxappend-ansi");
    const std::string input = dir.file("caf\xE9.trc");
    writeTraceFile(input, joined({smallTrace(), smallTrace()}));
    // An older output already under the name is replaced by the written trace.
    writeTraceFile(dir.file("caf\xE9.app"), {'o', 'l', 'd'});
    Outcome o = runTool({"kxappend", input});
    ASSERT_EQ(o.status, 0) << o.out;
    EXPECT_EQ(o.out, "\nThe new trace file, '" + dir.file("caf\xE9.app") + ",' has been written\n");
    const std::vector<uint32_t> table = kxTraceFile::analyzeTraceFile(dir.file("caf\xE9.app"));
    // The written output is read back with the trace file reader, and the first entry of its table
    // is 1.
    EXPECT_EQ(table.at(0), 1u);
    EXPECT_FALSE(platform::pathServices().isFile(platform::partFileName(dir.file("caf\xE9.app"), "kxappend")));
}

TEST(AppendCommand, DumpsByLevel) {
    TempDir dir("kxappend-dumps");
    TraceDescription second = smallTrace();
    second.modules[0].functions.push_back({3, "h"});
    second.modules[0].compileUnits[0].functionIds.push_back(3);
    second.script.push_back(S::call(3, 1));
    second.script.push_back(S::ret(1));
    const std::string input = writeJoined(dir, "d.trc", {smallTrace(), second});
    struct Case {
        std::string level;
        size_t ids, header, info;
    } cases[] = {{"0", 0, 0, 0}, {"1", 2, 0, 0}, {"2", 3, 1, 0}, {"10x", 3, 1, 2}};
    for (const Case& c : cases) {
        Outcome o = runTool({"kxappend", input, c.level, "ignored"});
        ASSERT_EQ(o.status, 0) << o.out;
        EXPECT_EQ(count(o.out, "Module ids and names\n"), c.ids) << c.level;
        EXPECT_EQ(count(o.out, "--------- Logical Trace File #2 ---------\n"), c.header) << c.level;
        EXPECT_EQ(count(o.out, "TINFO section\n"), c.info) << c.level;
        EXPECT_EQ(count(o.out, "has been written\n"), 1u);
    }
    // The final identifier dump.
    Outcome o = runTool({"kxappend", input, "1"});
    // Function h of the second file takes id 3 after f and g, and the one compile unit small.c
    // holds all three functions.
    const std::string finalDump =
        "Module ids and names\n--- 1, small.exe\n\nFunction ids and names\n--- 1, f\n--- 2, g\n--- 3, h\n\n"
        "Module id and number of compile units\n  Compile unit id, name and number of functions\n"
        "--- 1, 1\n---.. 1, small.c, 3\n---..   1\n---..   2\n---..   3\n";
    ASSERT_GE(o.out.size(), finalDump.size());
    EXPECT_EQ(o.out.substr(o.out.size() - finalDump.size()), finalDump);
    o = runTool({"kxappend", input, "10"});
    // Dates and times are the composer's defaults, as traceA and traceB set theirs explicitly.
    EXPECT_NE(o.out.find("---------- Logical Trace File #1 -----------\nTINFO section\n_date = 12142026\n"
                         "_time = 15:30:00\n_numberOfModules = 1\n"),
              std::string::npos)
        << o.out;
    // 12 events: five from the first file and seven from the second, which has two more steps.
    EXPECT_NE(o.out.find("_numberOfEvents = 12\n"), std::string::npos);
    EXPECT_NE(o.out.find("_ticksAtPgrogramEnd = "), std::string::npos);
    // The defaulted frequency is dumped as 1193167, and the FGINFO dump follows it.
    EXPECT_NE(o.out.find("_clockFrequency = 1193167\nFGINFO section\n"), std::string::npos) << o.out;
}

TEST(AppendCommand, JoinsUntimedTracesAndDefaultFrequency) {
    TempDir dir("kxappend-untimed");
    // Frequency 0 reads as 1193167; the wrapped buffer of a later file is kept.
    TraceDescription wrapped = withFrequency(smallTrace(false), 1193167);
    wrapped.headerFlags = 0x1;
    // File 1's sampling and thread-id sections go out as read.
    TraceDescription withExtras = smallTrace(false);
    std::vector<uint8_t> fgInfo(24), fgTrace(42), threadIds(16);
    // A distinct byte pattern, so that any change or reordering of the copied section shows up.
    for (size_t i = 0; i < fgTrace.size(); ++i) fgTrace[i] = static_cast<uint8_t>(i * 7 + 1);
    fgInfo[0] = 9;
    threadIds[3] = 0x33;
    withExtras.extraSections = {{"TFGINFO", fgInfo}, {"TFGTRACE", fgTrace}, {"TTHRDID", threadIds}};
    // A module name cut short by a NUL goes out blank-padded to its length.
    ComposedTrace first = composeTrace(withExtras);
    // Byte 28 of TPROCS is the second character of "small.exe". A NUL there leaves "s", padded
    // back to nine characters with eight blanks.
    first.patchU8("TPROCS", 28, 0);
    const std::string input = dir.file("u.trc");
    writeTraceFile(input, concatenate({first, composeTrace(wrapped)}));
    writeFile(dir.file("u.app"), "an older output");  // replaced
    Outcome o = runTool({"kxappend", input});
    ASSERT_EQ(o.status, 0) << o.out;
    const std::vector<uint32_t> table = kxTraceFile::analyzeTraceFile(dir.file("u.app"));
    kxTraceFile joined(dir.file("u.app"), 1, table);
    // Ten events: five from each untimed small trace.
    EXPECT_EQ(joined.getNumberOfEvents(), 10u);
    EXPECT_TRUE(joined.getHeader().didBufferWrap());
    EXPECT_FALSE(joined.getInfoSection().getTimestamps());
    // With different names, the cut module and "small.exe" stay separate modules, 1 and 2.
    EXPECT_EQ(joined.getModule(1).name(), "s        ");
    EXPECT_EQ(joined.getModule(2).name(), "small.exe");
    const std::vector<uint8_t> bytes = readTraceFile(dir.file("u.app"));
    const kxSectionTable& sections = joined.getSectionTable();
    // Collects each section's bytes under its name, straight from the output file by the offsets
    // in its section table.
    std::map<std::string, std::vector<uint8_t>> extras;
    for (uint32_t i = 0; i < sections.numberOfEntries(); ++i) {
        const auto start = bytes.begin() + sections.sectionOffset(i);
        extras[sections.sectionName(i)] = std::vector<uint8_t>(start, start + sections.sectionSize(i));
    }
    EXPECT_EQ(extras["TFGINFO"], fgInfo);
    EXPECT_EQ(extras["TFGTRACE"], fgTrace);
    EXPECT_EQ(extras["TTHRDID"], threadIds);
}
