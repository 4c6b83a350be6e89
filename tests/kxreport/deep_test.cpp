// kxreport's trees of traces far deeper than a machine's stack would take
// a call per level: built, merged, printed in each format and destroyed.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "csv_report.hpp"
#include "kxreport.hpp"
#include "testsupport/platform_doubles.hpp"
#include "testsupport/trace_composer.hpp"

namespace {

using testsupport::TempDir;
using testsupport::TraceDescription;
using S = testsupport::TraceStep;

constexpr uint64_t kTicks = 1;  // between two events, as nanoseconds (a 1 GHz clock)

// main calls `chain` in turn `depth` deep, then leaf; then down, which
// calls leaf: every event one tick after the one before.
TraceDescription deepTrace(uint32_t depth, const std::vector<uint16_t>& chain) {
    TraceDescription d;
    d.clockFrequency = 1000000000;
    d.writeCheckpoints = false;  // each would hold the whole stack
    testsupport::TraceModuleSpec prog;
    prog.id = 1;
    prog.name = "deep.exe";
    prog.functions = {{1, "main"}, {2, "down"}, {3, "ping"}, {4, "pong"}, {5, "leaf"}};
    prog.compileUnits = {{1, "deep.c", {1, 2, 3, 4, 5}}};
    d.modules = {prog};
    d.script.push_back(S::call(1, kTicks));
    for (uint32_t i = 0; i < depth; ++i) d.script.push_back(S::call(chain[i % chain.size()], kTicks));
    d.script.push_back(S::call(5, kTicks));
    for (uint32_t i = 0; i <= depth; ++i) d.script.push_back(S::ret(kTicks));
    for (const S& step : {S::call(2, kTicks), S::call(5, kTicks), S::ret(kTicks), S::ret(kTicks), S::ret(kTicks)}) {
        d.script.push_back(step);
    }
    return d;
}

struct Row {
    std::string name;
    uint64_t level = 0, calls = 0, total = 0;
    bool operator==(const Row&) const = default;
};

std::string report(const std::vector<std::string>& arguments, int& status) {
    std::vector<std::string> all = {"kxreport"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::ostringstream out, err;
    status = kxreport::run(all, out, err, 0);
    EXPECT_EQ(err.str(), "");
    return out.str();
}

std::vector<Row> csvTree(const std::string& text) {
    std::vector<Row> rows;
    const auto cells = reporttest::csvRows(text);
    for (size_t i = 1; i < cells.size(); ++i) {
        rows.push_back({cells[i][0], std::stoull(cells[i][1]), std::stoull(cells[i][2]), std::stoull(cells[i][3])});
    }
    return rows;
}

// The JSON's rows, one a line: {"Function": "ping", "Level": 3, ...}.
std::vector<Row> jsonTree(const std::string& text) {
    std::vector<Row> rows;
    std::istringstream lines(text);
    std::string line;
    const auto number = [&line](const std::string& key) {
        return std::stoull(line.substr(line.find("\"" + key + "\": ") + key.size() + 4));
    };
    while (std::getline(lines, line)) {
        const size_t name = line.find("{\"Function\": \"");
        if (name == std::string::npos) continue;
        const size_t from = name + 14;
        rows.push_back(
            {line.substr(from, line.find('"', from) - from), number("Level"), number("Calls"), number("Total ns")});
    }
    return rows;
}

// The rows of the depth-first order of a tree: each row one level below an
// earlier one, at most one below the row before it.
void expectTreeOrder(const std::vector<Row>& rows, const std::string& what) {
    ASSERT_FALSE(rows.empty()) << what;
    EXPECT_EQ(rows[0].level, 0u) << what;
    for (size_t i = 1; i < rows.size(); ++i) ASSERT_LE(rows[i].level, rows[i - 1].level + 1) << what << " row " << i;
}

// The callees of main and the callers of leaf of a trace of deepTrace():
// every level of the chain in each of the formats.
void expectDeepTrees(const std::string& trace, uint32_t depth, const std::vector<std::string>& chain,
                     const std::vector<const char*>& formats) {
    // The callees of main: the chain to its leaf and down; the callers of
    // leaf: up the chain to main and the thread, and down.
    struct Case {
        const char* mode;
        const char* name;
        size_t rows;
        uint64_t deepest;
    };
    const Case cases[] = {{"-callees", "main", 1 + (depth + 1) + 2, depth + 1},
                          {"-callers", "leaf", 1 + (depth + 2) + 3, depth + 2}};
    for (const Case& c : cases) {
        const std::string what = std::string(c.mode) + " " + c.name + " " + std::to_string(depth) + " deep";
        const bool callees = c.mode == std::string("-callees");
        int status = -1;
        const std::vector<Row> csv = csvTree(report({trace, c.mode, c.name, "-csv"}, status));
        ASSERT_EQ(status, 0) << what;
        ASSERT_EQ(csv.size(), c.rows) << what;
        expectTreeOrder(csv, what);
        uint64_t deepest = 0;
        for (const Row& r : csv) deepest = std::max(deepest, r.level);
        EXPECT_EQ(deepest, c.deepest) << what;
        // Along the chain, a call each, from main down for the callees,
        // from leaf up for the callers.
        size_t start = 0;
        while (start < csv.size() && !(csv[start].level == 1 && csv[start].name != "down")) ++start;
        ASSERT_LE(start + depth, csv.size()) << what;
        for (uint32_t level = 1; level <= depth; ++level) {
            const Row& r = csv[start + level - 1];
            ASSERT_EQ(r.level, level) << what;
            ASSERT_EQ(r.name, chain[(callees ? level - 1 : depth - level) % chain.size()])
                << what << " level " << level;
            ASSERT_EQ(r.calls, 1u) << what << " level " << level;
            // A callee's total: its events' ticks, two a level below it.
            if (callees) {
                ASSERT_EQ(r.total, 2 * (depth + 1 - level) + 1) << what << " level " << level;
            }
        }

        for (const std::string format : formats) {
            if (format == "-json") {
                EXPECT_EQ(jsonTree(report({trace, c.mode, c.name, "-json"}, status)), csv) << what;
                EXPECT_EQ(status, 0) << what;
            }
            if (format != "text") continue;
            // A line a row under the heading, names indented by their level
            // as deep as real traces go, the deeper ones no further.
            const std::string text = report({trace, c.mode, c.name}, status);
            EXPECT_EQ(status, 0) << what;
            std::vector<std::string> lines;
            std::istringstream in(text);
            for (std::string line; std::getline(in, line);) lines.push_back(line);
            ASSERT_EQ(lines.size(), 1 + c.rows) << what;
            for (size_t r = 0; r < csv.size(); ++r) {
                const std::string& line = lines[1 + r];
                const size_t indent = 2 * std::min<size_t>(csv[r].level, 64);
                ASSERT_EQ(line.compare(0, indent + csv[r].name.size(), std::string(indent, ' ') + csv[r].name), 0)
                    << what << ": " << line.substr(0, 200);
                uint64_t level = 0;
                std::istringstream(line.substr(indent + csv[r].name.size())) >> level;
                ASSERT_EQ(level, csv[r].level) << what << ": " << line.substr(0, 200);
            }
        }
    }
}

TEST(ReportDeepTrees, RecursionTenThousandDeep) {
    TempDir dir("kxreport-deep");
    const std::string trace = dir.file("deep.trc");
    testsupport::writeTraceFile(trace, testsupport::composeTrace(deepTrace(10000, {3})).bytes);
    expectDeepTrees(trace, 10000, {"ping"}, {"text", "-csv", "-json"});
}

TEST(ReportDeepTrees, MutualRecursionFiftyThousandDeep) {
    TempDir dir("kxreport-mutual");
    const std::string trace = dir.file("mutual.trc");
    testsupport::writeTraceFile(trace, testsupport::composeTrace(deepTrace(50000, {3, 4})).bytes);
    expectDeepTrees(trace, 50000, {"ping", "pong"}, {"-csv"});
}

}  // namespace
