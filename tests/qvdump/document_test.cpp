// Whole documents: the golden document of a two-thread trace, class
// definitions per thread, traces without events or units, and names holding
// every byte value.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "qv_support.hpp"
#include "testsupport/platform_doubles.hpp"
#include "testsupport/trace_composer.hpp"

using namespace qvtest;

namespace {
// Counts overlapping matches too, because each search resumes one byte after the previous hit; for
// example, count("aaa", "aa") is 2.
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Splits on '\n' only. A final newline adds no empty last line, any '\r' stays in its line, and
// empty text gives no lines.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

// Module app.exe (blanks around it in TPROCS), a unit with a name in the
// ANSI code page, function names that need escaping; two threads that both
// enter functions of the first unit, a user event and a monitor stop.
TraceDescription twoThreadTrace() {
    TraceDescription d;
    d.date = "12312025";
    d.time = "23:59:58";
    // At 8 ticks a second, one tick is 0.125 s, so all times fall on exact eighths.
    d.clockFrequency = 8;
    d.callOverhead = 1;
    d.returnOverhead = 1;
    d.userEventOverhead = 1;
    // Function 4 belongs to no unit and is never called. Function 3 is the only member of the
    // second unit.
    d.modules = {{.id = 1,
                  .name = " app.exe ",
                  .functions = {{.id = 1, .name = "main"},
                                {.id = 2, .name = "Work<int>::run"},
                                {.id = 3, .name = "operator\"\" _km"},
                                {.id = 4, .name = "unused"}},
                  .compileUnits = {{1, "src\\caf\xE9.c", {1, 2}}, {2, "d:\\lib\\io.c", {3}}}}};
    d.userEvents = {"tick"};
    // Thread 1 enters main and then function 2. Thread 2 is created and switched to, enters
    // functions 2 and 3, and leaves both. Back on thread 1 come the markers, user event 1 and the
    // two returns. This is why thread 2 alone needs the second unit's class.
    d.script = {TraceStep::create(2),   TraceStep::call(1, 0),      TraceStep::call(2, 8), TraceStep::switchTo(2),
                TraceStep::call(2, 4),  TraceStep::call(3, 1),      TraceStep::ret(2),     TraceStep::ret(3),
                TraceStep::switchTo(1), TraceStep::markers(5, 100), TraceStep::user(1, 2), TraceStep::ret(9),
                TraceStep::ret(7)};
    return d;
}
}  // namespace

TEST(QvdumpDocument, GoldenTwoThreadTrace) {
    // The option values hold '&' and quotes, so the golden document also fixes how option text is
    // escaped.
    Outcome o = convertTrace(twoThreadTrace(), {"-h", "build&test.example.com", "-s", "nightly \"A\""});
    ASSERT_EQ(o.status, 0) << o.out;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
    // The golden file is found through KX_SOURCE_DIR, so that variable must name the source tree.
    const std::string golden = std::string(std::getenv("KX_SOURCE_DIR")) + "/tests/qvdump/two_threads.trcxml";
    // QVDUMP_UPDATE_GOLDEN=1 rewrites the document; that run fails, so it is never taken for a pass.
    if (std::getenv("QVDUMP_UPDATE_GOLDEN")) {
        // Binary mode writes the document byte for byte, so line endings are kept exactly as
        // produced.
        std::ofstream(golden, std::ios::binary) << o.xml;
        FAIL() << "QVDUMP_UPDATE_GOLDEN is set: " << golden << " was rewritten and not compared";
    }
    std::string expected = testsupport::readFile(golden);
    // Comparing line by line names the first line that differs instead of printing two whole
    // documents.
    std::vector<std::string> want = lines(expected), got = lines(o.xml);
    ASSERT_FALSE(want.empty()) << golden;
    for (size_t i = 0; i < std::max(want.size(), got.size()); ++i)
        EXPECT_EQ(i < got.size() ? got[i] : "<none>", i < want.size() ? want[i] : "<none>") << "line " << i + 1;
}

// Unusual but legal inputs must convert with status 0 and no error text. These cover overheads
// above the deltas, deltas needing six and eight bytes, and totals past 32 bits.
TEST(QvdumpDocument, GeneratorLikeTracesAreNeverRefused) {
    struct Case {
        const char* what;
        uint16_t overhead;
        std::vector<TraceStep> script;
    } cases[] = {
        {"overheads larger than the deltas", 50, {TraceStep::call(1, 3), TraceStep::markers(7, 9), TraceStep::ret(40)}},
        {"long deltas", 0, {TraceStep::call(1, 1ull << 40), TraceStep::user(1, 1ull << 56), TraceStep::ret(0)}},
        {"monitor time past 32 bits",
         0,
         {TraceStep::call(1, 1), TraceStep::markers(1, 3000000000u), TraceStep::markers(1, 3000000000u),
          TraceStep::ret(1)}},
    };
    // Copied into a vector so the case built by loops below can be appended.
    std::vector<Case> all(std::begin(cases), std::end(cases));
    // Hook time past 32 bits: the generator keeps that total in 32 bits.
    Case wrapped{"hook time past 32 bits", 0xFFFF, {}};
    // The 65538 hooks of 0xFFFF ticks add up to 4,295,032,830, just past 2^32 = 4,294,967,296.
    // This also nests 32769 calls on one thread.
    for (int i = 0; i < 32769; ++i) wrapped.script.push_back(TraceStep::call(1, 0xFFFF));
    for (int i = 0; i < 32769; ++i) wrapped.script.push_back(TraceStep::ret(0xFFFF));
    all.push_back(wrapped);
    for (const Case& c : all) {
        // Starts from the two-thread trace, so its modules, units and user event name stay. Only
        // the script and the three overheads change.
        TraceDescription d = twoThreadTrace();
        d.callOverhead = d.returnOverhead = d.userEventOverhead = c.overhead;
        d.script = c.script;
        Outcome o = convertTrace(d);
        EXPECT_EQ(o.status, 0) << c.what << ": " << o.out;
        EXPECT_EQ(o.err, "") << c.what;
    }
}

// Each thread gets its own class and method definitions, and only for the units whose functions it
// enters.
TEST(QvdumpDocument, ClassDefinitionsOncePerThread) {
    Outcome o = convertTrace(twoThreadTrace());
    ASSERT_EQ(o.status, 0) << o.out;
    // The blanks around the module name are gone, and the unit's high byte appears as the two-byte
    // UTF-8 sequence expected here.
    EXPECT_EQ(count(o.xml, "<classDef threadIdRef=\"1\" name=\"app.exe/caf\xC3\xA9\""), 1u);
    EXPECT_EQ(count(o.xml, "<classDef threadIdRef=\"2\" name=\"app.exe/caf\xC3\xA9\""), 1u);
    EXPECT_EQ(count(o.xml, "<classDef threadIdRef=\"2\" name=\"app.exe/io\""), 1u);
    // Thread 1 enters only functions 1 and 2 of the first unit, so it never defines the class of
    // the second unit.
    EXPECT_EQ(count(o.xml, "<classDef threadIdRef=\"1\" name=\"app.exe/io\""), 0u);
    // Function 2 is entered on both threads, so its definition appears twice, with the angle
    // brackets escaped.
    EXPECT_EQ(count(o.xml, "<methodDef name=\"Work&lt;int&gt;::run\" methodId=\"2\" classIdRef=\"1\"/>"), 2u);
    // A definition comes before the first entry of its thread.
    EXPECT_LT(o.xml.find("<classDef threadIdRef=\"2\""), o.xml.find("<methodEntry threadIdRef=\"2\""));
    // Thread ends in reverse order of the starts; only thread 2 was started.
    EXPECT_EQ(count(o.xml, "<threadEnd "), 1u);
}

// With no script and no summary, the document keeps only its fixed frame and the method counts.
TEST(QvdumpDocument, TraceWithoutEvents) {
    TraceDescription trace = sampleTrace();
    trace.writeSummary = false;
    Outcome o = convertTrace(trace);
    ASSERT_EQ(o.status, 0) << o.out;
    std::vector<std::string> l = lines(o.xml);
    ASSERT_EQ(l.size(), 2u + 4 + 3 + 2 + 1);
    EXPECT_EQ(l[6], "<methodCount methodIdRef=\"1\" count=\"0\"/>");
    // No ticks pass, so the trace ends at the start time, 2025-12-31 23:59:58 taken as UTC.
    EXPECT_EQ(l[9], "<traceEnd traceIdRef=\"1\" time=\"1767225598.000000000\"/>");
    // The agent id is FixedHost's now value, 1700000000.
    EXPECT_EQ(l[10], "<agentDestroy agentIdRef=\"1700000000\" time=\"1767225598.000000000\"/>");
}

// Function 77 is named neither in TPROCS nor in any unit.
TEST(QvdumpDocument, MethodWithoutCompileUnit) {
    TraceDescription trace = sampleTrace();
    trace.script = {TraceStep::call(77, 1), TraceStep::ret(1)};
    Outcome o = convertTrace(trace);
    ASSERT_EQ(o.status, 0) << o.out;
    // One tick at 8 a second puts the entry at start + 0.125. With no unit, classIdRef is 0.
    EXPECT_NE(
        o.xml.find("<methodEntry threadIdRef=\"1\" time=\"1767225598.125000000\" methodIdRef=\"77\" classIdRef=\"0\""),
        std::string::npos);
    EXPECT_EQ(count(o.xml, "<classDef"), 0u);
}

// Without timing, every event carries the trace's start time.
TEST(QvdumpDocument, UntimedTraceUsesTheStartTime) {
    TraceDescription trace = sampleTrace();
    trace.timed = false;
    trace.script = {TraceStep::call(1), TraceStep::call(0x7FFF), TraceStep::ret(), TraceStep::ret()};
    Outcome o = convertTrace(trace);
    ASSERT_EQ(o.status, 0) << o.out;
    // Ten time attributes, all equal, show that untimed events never move the clock.
    EXPECT_EQ(count(o.xml, "time=\"1767225598.000000000\""), 4u + 4 + 2);
}

TEST(QvdumpDocument, EveryByteOfNamesAndOptionsGivesWellFormedXml) {
    std::string all;
    // Byte 0 is left out; every other byte value goes into names, unit names and options.
    for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
    TraceDescription trace = sampleTrace();
    trace.modules[0].name = all;
    trace.modules[0].functions = {{.id = 1, .name = all}, {.id = 2, .name = "<&>\"'"}};
    trace.modules[0].compileUnits = {{1, all + ".c", {1, 2}}, {2, "//'A.B'" + all, {}}};
    trace.script = {TraceStep::call(1, 1), TraceStep::call(2, 1), TraceStep::ret(1), TraceStep::ret(1)};
    // Each option is checked by the schema and xmllint in convertBytes.
    Outcome o = convertTrace(trace, {"-h", all, "-s", all});
    ASSERT_EQ(o.status, 0) << o.out;
    // The raw "<&>" of function 2's name must not reach the document unescaped.
    EXPECT_EQ(o.xml.find("<&>"), std::string::npos);
    // The file name itself, with '&', quotes, backslashes and a high byte, must also yield a valid
    // document.
    Outcome named = convertBytes(traceBytes(trace), {}, "C:\\R&D\\\"run\"\x80.trc");
    ASSERT_EQ(named.status, 0) << named.out;
}
