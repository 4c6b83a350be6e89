/*
 * Helpers for the converter tests. They build trace bytes from descriptions through the trace
 * composer, run the converter in-process on an in-memory input with a FixedHost, and capture the
 * exit status, both text streams and the document. Each successful document is written under
 * qvdump-documents and, outside Windows, checked with xmllint for well-formedness and against the
 * schema. FixedHost turns calendar fields into seconds as if local time were UTC, so expected
 * start times do not depend on the machine's zone.
 */
#include "qv_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "qvtrace.hpp"
#include "testsupport/qvdump_input.hpp"

namespace qvtest {

namespace {
// Days from 1970-01-01 to a Gregorian date. The year is counted from March, so the leap day falls
// last. For 1970-01-01: y=1969, era=4, yoe=369, doy=306, doe=135080, and 4*146097+135080-719468 =
// 0.
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
    // January and February belong to the previous March-based year.
    y -= m <= 2;
    // Subtracting 399 makes the division round down for negative years.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}
}  // namespace

TraceDescription sampleTrace() {
    TraceDescription d;
    d.date = "12312025";
    d.time = "23:59:58";
    d.clockFrequency = 8;
    testsupport::TraceModuleSpec app;
    app.id = 1;
    app.name = "app.exe";
    app.functions = {{.id = 1, .name = "main"}, {.id = 2, .name = "work"}, {.id = 3, .name = "a&b"}};
    app.compileUnits = {{1, "src\\main.c", {1, 2}}, {2, "lib.c", {3}}};
    d.modules = {app};
    return d;
}

Bytes traceBytes(const TraceDescription& trace) { return testsupport::composeTrace(trace).bytes; }

Bytes sectionBytes(const TraceDescription& trace, const std::string& section) {
    return testsupport::composeTrace(trace).sectionBytes(section);
}

Bytes eventBytes(const std::vector<TraceStep>& script, bool timed) {
    TraceDescription d;
    d.timed = timed;
    d.script = script;
    return sectionBytes(d, "TRACE");
}

// Treats the fields as UTC and ignores tm_isdst. Months past 11 carry into the year, and days are
// added linearly, so an out-of-range day still gives a count. For 2025-12-31 23:59:58: Dec 1 is
// day 20423, plus 30 days and 86398 s, giving 1767225598.
int64_t FixedHost::localToCalendar(std::tm t) const {
    int64_t year = t.tm_year + 1900 + t.tm_mon / 12;
    int64_t month = t.tm_mon % 12 + 1;
    return daysFromCivil(year, month, 1) * 86400 + (t.tm_mday - 1) * 86400LL + t.tm_hour * 3600LL + t.tm_min * 60LL +
           t.tm_sec;
}

Outcome convertBytes(const Bytes& file, const std::vector<std::string>& options, const std::string& name) {
    // The trace name is the first argument after the program name, and options follow it.
    std::vector<std::string> arguments = {"qvdump", name};
    arguments.insert(arguments.end(), options.begin(), options.end());
    testsupport::MemoryInput input(file.data(), file.size());
    std::ostringstream out, err, xml;
    FixedHost host;
    Outcome outcome;
    outcome.status = qvdump::runConversion(arguments, out, err, host, &input, &xml);
    outcome.out = out.str();
    outcome.err = err.str();
    outcome.xml = xml.str();
    // Only successful conversions are checked, since a failing one may leave a partial document.
    if (outcome.status == 0) checkDocument(outcome.xml);
    return outcome;
}

Outcome convertTrace(const TraceDescription& trace, const std::vector<std::string>& options) {
    return convertBytes(traceBytes(trace), options);
}

// Unlike convertBytes, no memory input or document stream is passed, and nothing is checked.
Outcome runProgram(const std::vector<std::string>& arguments) {
    std::ostringstream out, err;
    FixedHost host;
    Outcome outcome;
    outcome.status = qvdump::run(arguments, out, err, host);
    outcome.out = out.str();
    outcome.err = err.str();
    return outcome;
}

void checkDocument(const std::string& xml) {
    namespace fs = std::filesystem;
    // Runs once per process, on the first check. It empties the folder so documents from earlier
    // runs do not mix in.
    static const fs::path folder = [] {
        fs::path p = fs::current_path() / "qvdump-documents";
        std::error_code ec;
        fs::remove_all(p, ec);
        fs::create_directories(p);
        return p;
    }();
    // Counts across the whole process, so several documents from one test get distinct names.
    static int counter = 0;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name() + "." + std::to_string(++counter);
    // A '/' in a test name would otherwise make the file land in a subfolder.
    for (char& c : name)
        if (c == '/') c = '_';
    fs::path file = folder / (name + ".trcxml");
    std::ofstream(file, std::ios::binary) << xml;
#ifndef _WIN32
    const char* source = std::getenv("KX_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    std::string schema = std::string(source) + "/tests/qvdump/tptp-trace.rng";
    std::string quotedFile = "'" + file.string() + "'";
    EXPECT_EQ(std::system(("xmllint --noout " + quotedFile).c_str()), 0) << xml;
    // Schema validation runs separately from the well-formedness check and hides its own messages.
    // The document is printed on failure.
    EXPECT_EQ(std::system(("xmllint --noout --relaxng '" + schema + "' " + quotedFile + " 2>/dev/null").c_str()), 0)
        << xml;
#endif
}

}  // namespace qvtest
