// The readers of TPROCS, TCUNIT and TSUM, and their bounds.
#include <gtest/gtest.h>

#include <functional>

#include "qv_support.hpp"
#include "qvtrace.hpp"

using namespace qvtest;

namespace {
using Reader = void (*)(qvdump::Conversion&, std::span<const uint8_t>);

// Runs one reader over the bytes; returns the failure message, "" when none.
std::string read(qvdump::Conversion& c, Reader reader, const Bytes& bytes, uint16_t modules = 1) {
    // Readers compare what they find against this module count, so it must be set before each run.
    c.info.numberOfModules = modules;
    try {
        reader(c, bytes);
    } catch (const qvdump::ConversionFailure& failure) {
        return failure.message;
    }
    return "";
}

// Overwrites bytes from position at onward; the size stays unchanged.
Bytes patched(Bytes b, size_t at, std::vector<uint8_t> bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) b[at + i] = bytes[i];
    return b;
}

Bytes plus(Bytes b, std::vector<uint8_t> more) {
    b.insert(b.end(), more.begin(), more.end());
    return b;
}

Bytes truncated(Bytes b, size_t by) {
    b.resize(b.size() - by);
    return b;
}

testsupport::TraceModuleSpec module(uint16_t id, const std::string& name,
                                    std::vector<testsupport::TraceFunctionSpec> functions = {}) {
    testsupport::TraceModuleSpec m;
    m.id = id;
    m.name = name;
    m.functions = std::move(functions);
    return m;
}
}  // namespace

// A second module with a blank-padded name and a function flagged without a segment pair. Module
// names are kept with their blanks here.
TEST(QvdumpSections, ModulesAndFunctions) {
    TraceDescription trace = sampleTrace();
    trace.modules.push_back(module(9, "  sys.dll ",
                                   {{.id = 40, .name = "plain", .flags = 0x1},  // no segment pair
                                    {.id = 41, .name = "second"}}));
    FixedHost host;
    qvdump::Conversion c(host);
    ASSERT_EQ(read(c, qvdump::readProcsSection, sectionBytes(trace, "TPROCS"), 2), "");
    EXPECT_EQ(c.moduleNames.at(1), "app.exe");
    EXPECT_EQ(c.moduleNames.at(9), "  sys.dll ");
    EXPECT_EQ(c.functionNames.at(3), "a&b");
    EXPECT_EQ(c.functionNames.at(40), "plain");
    EXPECT_EQ(c.functionNames.at(41), "second");
}

// Each case damages a one-module, one-function TPROCS section. Patching only byte 0 of the length
// works because the section is shorter than 256 bytes.
TEST(QvdumpSections, ModuleRecordFailures) {
    TraceDescription one;
    one.modules = {module(1, "m", {{.id = 1, .name = "f"}})};
    const Bytes good = sectionBytes(one, "TPROCS");
    const uint32_t length = static_cast<uint32_t>(good.size());
    // The messages print offsets in this hex form, so the expected text is built the same way.
    const std::string len = qvdump::hexText(length);
    struct Case {
        const char* what;
        Bytes bytes;
        std::string message;
    } cases[] = {
        {"next module before its length field ends", patched(good, 0, {2, 0, 0, 0}), "Offset of next module is -2\n"},
        {"fewer functions than counted", patched(good, 6, {2}), "\nOnly 1 procs (expected 2)\n"},
        {"segment pair past the module", patched(good, 0, {static_cast<uint8_t>(length - 1)}),
         "\nNext module offset at 0x" + len + " (expected 0x" + qvdump::hexText(length - 1) + ")\n"},
        {"no module", Bytes(), "\nOnly 0 modules (expected 1)\n"},
        {"bytes after the last module", plus(good, {0, 0, 0}),
         "\nEnding offset 0x" + len + " (expected 0x" + qvdump::hexText(length + 3) + ")\n"},
        {"module past the section", patched(good, 0, {static_cast<uint8_t>(length + 1)}),
         "TPROCS info is not correct...\n"},
        {"module name without its end", truncated(patched(good, 0, {28}), length - 28),
         "TPROCS info is not correct...\n"},
        {"module record cut short", truncated(good, length - 20), "TPROCS info is not correct...\n"},
        {"function record cut short", patched(truncated(good, 20), 0, {static_cast<uint8_t>(length - 20)}),
         "\nOnly 0 procs (expected 1)\n"},
    };
    for (const Case& c : cases) {
        FixedHost host;
        qvdump::Conversion conversion(host);
        // A fresh conversion per case keeps names from an earlier case from leaking into the next.
        EXPECT_EQ(read(conversion, qvdump::readProcsSection, c.bytes), c.message) << c.what;
    }
}

// Unit 5000 holds 5000 function ids, 100 to 5099, which checks a large list. Unit 2 has an empty
// name.
TEST(QvdumpSections, CompileUnits) {
    TraceDescription trace;
    trace.modules = {module(1, "app.exe")};
    std::vector<uint16_t> many(5000);
    for (size_t i = 0; i < many.size(); ++i) many[i] = static_cast<uint16_t>(100 + i);
    trace.modules[0].compileUnits = {{1, "d:\\src\\io.c", {1, 2}}, {2, "", {3}}, {5000, "big.c", many}};
    FixedHost host;
    qvdump::Conversion c(host);
    // Two modules, but only one group: the second counts as module 0 without units.
    ASSERT_EQ(read(c, qvdump::readCompileUnitSection, sectionBytes(trace, "TCUNIT"), 2), "");
    // The file name is shortened to "io", without folder or extension.
    const qvdump::CompileUnitRecord& io = *c.compileUnits.at(1);
    EXPECT_EQ(io.shortName, "io");
    EXPECT_EQ(io.moduleId, 1);
    ASSERT_EQ(io.methods.size(), 3u);  // the unnamed unit lends its function 3
    EXPECT_EQ(io.methods[2]->id, 3);
    EXPECT_EQ(c.methods[2].compileUnit, &io);
    // The unnamed unit gets no record of its own.
    EXPECT_EQ(c.compileUnits.count(2), 0u);
    EXPECT_EQ(c.compileUnits.at(5000)->methods.size(), 5000u);
}

// The unnamed unit comes first, so no earlier named unit can take its function.
TEST(QvdumpSections, CompileUnitFailuresAndTheFirstUnnamedUnit) {
    TraceDescription trace;
    trace.modules = {module(1, "app.exe")};
    trace.modules[0].compileUnits = {{7, "", {4}}, {8, "u.c", {5}}};
    const Bytes good = sectionBytes(trace, "TCUNIT");  // header 4, unit 7: 4 + 1 + 2, unit 8: 4 + 4 + 2
    FixedHost host;
    {
        qvdump::Conversion c(host);
        ASSERT_EQ(read(c, qvdump::readCompileUnitSection, good), "");
        // Function 4 is still listed as a method, but it has no unit.
        EXPECT_EQ(c.methods[0].id, 4);
        EXPECT_EQ(c.methods[0].compileUnit, nullptr);
        EXPECT_EQ(c.methods[1].compileUnit, c.compileUnits.at(8));
    }
    struct Case {
        const char* what;
        Bytes bytes;
        std::string message;
    } cases[] = {
        {"function ids past the end", patched(good, 13, {9}),
         "\nEnding offset 0x" + qvdump::hexText(good.size() - 2) + " (expected 0x" + qvdump::hexText(good.size()) +
             ")\n"},
        {"unit record cut short", truncated(good, 10), "TCUNIT info is not correct...\n"},
        {"unit name without its end", truncated(good, 4), "TCUNIT info is not correct...\n"},
    };
    for (const Case& c : cases) {
        qvdump::Conversion conversion(host);
        EXPECT_EQ(read(conversion, qvdump::readCompileUnitSection, c.bytes), c.message) << c.what;
    }
}

// The summary is read after TPROCS, so methods gain their names before the call totals are added.
TEST(QvdumpSections, Summaries) {
    // work is called twice on thread 1 and once on thread 2, function 0x77
    // five and six times; TSUM names 0x77 by the long id 0x10077, and TPROCS
    // does not name it at all.
    TraceDescription trace = sampleTrace();
    trace.modules[0].functions.push_back({.id = 0x77, .name = "f77", .summaryId = 0x10077});
    auto calls = [&trace](uint16_t id, int times) {
        for (int i = 0; i < times; ++i) {
            trace.script.push_back(TraceStep::call(id, 1));
            trace.script.push_back(TraceStep::ret(1));
        }
    };
    // On thread 1, main wraps the calls. Thread 2 calls with no enclosing function.
    trace.script.push_back(TraceStep::call(1, 1));
    calls(2, 2);
    calls(0x77, 5);
    trace.script.push_back(TraceStep::ret(1));
    trace.script.push_back(TraceStep::switchTo(2));
    calls(2, 1);
    calls(0x77, 6);
    const Bytes good = sectionBytes(trace, "TSUM");
    FixedHost host;
    qvdump::Conversion c(host);
    // TPROCS comes from the plain sample, so function 0x77 stays unnamed.
    ASSERT_EQ(read(c, qvdump::readProcsSection, sectionBytes(sampleTrace(), "TPROCS")), "");
    ASSERT_EQ(read(c, qvdump::readSummarySection, good), "");
    ASSERT_EQ(c.methods.size(), 4u);
    EXPECT_EQ(c.methods[1].name, "work");
    // The totals add up across threads: work gives 2 + 1 = 3, and 0x77 gives 5 + 6 = 11.
    EXPECT_EQ(c.methods[1].totalCalls, 3u);
    // TSUM's long id 0x10077 is stored as 0x77.
    EXPECT_EQ(c.methods[3].id, 0x77);
    EXPECT_EQ(c.methods[3].name, "");
    EXPECT_EQ(c.methods[3].totalCalls, 11u);

    // The counts of main's callees and user events on thread 1.
    Bytes hugeCounts = patched(good, 8 + 8 + 32, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    // A cut record and impossible counts both produce the same general message.
    for (const Bytes& bad : {truncated(good, 12), hugeCounts}) {
        qvdump::Conversion d(host);
        EXPECT_EQ(read(d, qvdump::readSummarySection, bad), "TSUM info is not correct...\n");
    }
}
