// kxreport's table of real traces (the sample programs run by the monitor)
// against the trace's own summary data, as kxtrace prints it, and against
// kxexport's folded stacks.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <sstream>

#include "csv_report.hpp"
#include "kxexport.hpp"
#include "kxreport.hpp"
#include "kxsumtbl.hpp"
#include "kxtext.hpp"
#include "kxtrcfil.hpp"

namespace {

struct Row {
    uint64_t calls = 0, self = 0;
};

// kxreport's -csv table: calls and self nanoseconds by name.
std::map<std::string, Row> reportOf(const std::string& trace) {
    std::map<std::string, Row> rows;
    for (const auto& cells : reporttest::csvReport({trace})) {
        if (cells.size() >= 3) rows[cells[0]] = {std::stoull(cells[1]), std::stoull(cells[2])};
    }
    return rows;
}

TEST(ReportRealTraces, EqualToTheSummaryTableAndTheFoldedStacks) {
    size_t traces = 0;
    for (const auto& entry : std::filesystem::directory_iterator(KX_REAL_TRACES)) {
        const std::string trace = entry.path().string();
        if (entry.path().extension() != ".trc" || kxTraceFile::analyzeTraceFile(trace).at(0) != 1) continue;
        ++traces;
        const std::map<std::string, Row> report = reportOf(trace);
        kxTraceFile file(trace);
        const kxexport::TickScale scale(
            static_cast<uint64_t>(std::max<int64_t>(file.getInfoSection().getClockFrequency(), 1)));
        std::unique_ptr<kxSummaryFilter> filter(file.createBaseSummaryFilter());
        std::map<std::string, Row> summary;
        for (const auto& [id, row] : file.getSummaryTable(kxTraceUnit::FUNCTION, *filter)->getSummaryTable()) {
            if (row.getNumberOfCalls() == 0 && row.getExecutionTime() == 0) continue;
            Row& r = summary[row.getTraceUnitName()];
            r.calls += static_cast<uint64_t>(row.getNumberOfCalls());
            r.self += static_cast<uint64_t>(row.getExecutionTime());
        }
        ASSERT_EQ(report.size(), summary.size()) << trace;
        for (const auto& [name, s] : summary) {
            ASSERT_EQ(report.count(name), 1u) << trace << ": " << name;
            EXPECT_EQ(report.at(name).calls, s.calls) << trace << ": " << name;
            EXPECT_EQ(report.at(name).self, scale.nanoseconds(s.self)) << trace << ": " << name;
        }
        // The folded stacks' ticks by the function at the end of each path.
        kxexport::Options options;
        options.traceFileName = trace;
        kxexport::StringSink folded;
        kxexport::exportTrace(options, {nullptr, &folded, nullptr});
        std::map<std::string, uint64_t> leaves;
        std::istringstream lines(folded.text);
        for (std::string line; std::getline(lines, line);) {
            const size_t blank = line.rfind(' '), semicolon = line.rfind(';', blank);
            leaves[line.substr(semicolon + 1, blank - semicolon - 1)] += std::stoull(line.substr(blank + 1));
        }
        for (const auto& [name, ticks] : leaves) {
            if (report.count(name) == 0) continue;  // the folded stacks' own frames for a name with ";"
            EXPECT_EQ(report.at(name).self, scale.nanoseconds(ticks)) << trace << ": " << name;
        }
    }
    EXPECT_GE(traces, 5u);
}

}  // namespace
