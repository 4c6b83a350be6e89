// kxreport's figures in a window of time (-from, -to) and the time from the
// last event to the program's end, on a small trace whose figures are
// worked out by hand: a root call that ends before the last one starts, an
// interval that falls to a thread with no call open, calls open at the end.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "csv_report.hpp"
#include "kxreport.hpp"
#include "testsupport/platform_doubles.hpp"
#include "testsupport/trace_composer.hpp"

namespace {

using S = testsupport::TraceStep;

struct Row {
    uint64_t calls = 0, self = 0, total = 0;
    bool operator==(const Row&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Row& r) {
    return out << "{" << r.calls << " calls, self " << r.self << ", total " << r.total << "}";
}

// A 1 GHz clock (ticks are nanoseconds).  Thread 1: A 0-40 (B 10-30 in
// it), C from 50 on, D 70-80 in C; thread 2: E 60-65.  50-60 goes to C,
// 65-70 to no call (thread 2 has none open), 80 to the program's end (100)
// to C, the top of the last event's thread.
// One module of the functions at a 1 GHz clock, with the script, written
// as `name` in the folder; returns its path.
std::string writeProgram(const testsupport::TempDir& dir, const std::string& name,
                         std::vector<testsupport::TraceFunctionSpec> functions, std::vector<S> script,
                         int64_t programEndDelta = 0) {
    testsupport::TraceDescription d;
    d.clockFrequency = 1000000000;
    testsupport::TraceModuleSpec prog;
    prog.id = 1;
    prog.name = "prog.exe";
    prog.functions = std::move(functions);
    prog.compileUnits = {{1, "prog.c", {}}};
    for (const testsupport::TraceFunctionSpec& f : prog.functions) prog.compileUnits[0].functionIds.push_back(f.id);
    d.modules = {prog};
    d.script = std::move(script);
    d.programEndDelta = programEndDelta;
    const std::string path = dir.file(name);
    testsupport::writeTraceFile(path, testsupport::composeTrace(d).bytes);
    return path;
}

std::string writeTrace(const testsupport::TempDir& dir) {
    return writeProgram(
        dir, "window.trc", {{1, "A"}, {2, "B"}, {3, "C"}, {4, "D"}, {5, "E"}},
        {S::create(2, 0x1000, 0x100), S::call(1, 0), S::call(2, 10), S::ret(20), S::ret(10), S::call(3, 10),
         S::switchTo(2), S::call(5, 10), S::ret(5), S::switchTo(1), S::call(4, 5), S::ret(10)},
        20);
}

// The -csv table's calls, self and total nanoseconds by name.
std::map<std::string, Row> table(const std::vector<std::string>& arguments) {
    std::map<std::string, Row> rows;
    for (const auto& cells : reporttest::csvReport(arguments)) {
        if (cells.size() >= 5) rows[cells[0]] = {std::stoull(cells[1]), std::stoull(cells[2]), std::stoull(cells[4])};
    }
    return rows;
}

TEST(ReportWindow, ClipsTheTimeAndChargesTheProgramsEnd) {
    testsupport::TempDir dir("kxreport-window");
    const std::string trace = writeTrace(dir);
    struct Case {
        std::vector<std::string> window;
        std::map<std::string, Row> rows;
    };
    const Case cases[] = {
        // The program's end: the summary's 85 less the 65 charged.
        {{}, {{"A", {1, 20, 40}}, {"B", {1, 20, 20}}, {"C", {1, 30, 40}}, {"D", {1, 10, 10}}, {"E", {1, 5, 5}}}},
        // A and B called before the window; 15 charged before it.
        {{"-from", "15ns"},
         {{"A", {0, 10, 25}}, {"B", {0, 15, 15}}, {"C", {1, 30, 40}}, {"D", {1, 10, 10}}, {"E", {1, 5, 5}}}},
        // The walk stops at 80, past the window: no program's end.
        {{"-to", "75ns"},
         {{"A", {1, 20, 40}}, {"B", {1, 20, 20}}, {"C", {1, 10, 15}}, {"D", {1, 5, 5}}, {"E", {1, 5, 5}}}},
        {{"-from", "55ns", "-to", "75ns"}, {{"C", {0, 5, 10}}, {"D", {1, 5, 5}}, {"E", {1, 5, 5}}}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments{trace};
        arguments.insert(arguments.end(), c.window.begin(), c.window.end());
        EXPECT_EQ(table(arguments), c.rows) << (c.window.empty() ? "no window" : c.window[0] + " " + c.window[1]);
    }
}

// One function R, at 1 GHz: R 0-40 holds R 1-39, which holds R 2-38; then
// R 41-44.  Each call's own self and total time: 2/40, 2/38, 36/36, 3/3.
std::string writeRecursion(const testsupport::TempDir& dir) {
    return writeProgram(
        dir, "recursion.trc", {{1, "R"}},
        {S::call(1, 0), S::call(1, 1), S::call(1, 1), S::ret(36), S::ret(1), S::ret(1), S::call(1, 1), S::ret(3)});
}

// The -csv -stats row of R: calls, self, total, then the average, least and
// most of a call's self and of its total; and what went to standard error.
std::pair<std::vector<uint64_t>, std::string> statsOfR(std::vector<std::string> arguments) {
    arguments.push_back("-stats");
    std::string err;
    std::vector<uint64_t> figures;
    for (const auto& cells : reporttest::csvReport(arguments, &err)) {
        for (size_t column = 1; column < cells.size() && cells[0] == "R"; ++column) {
            if (column != 3 && column != 5) figures.push_back(std::stoull(cells[column]));  // not the shares
        }
    }
    return {figures, err};
}

// The statistics are of one set of calls, the calls counted (made in the
// window), each with its own self and total time: a recursive call's total
// holds the calls of R within it, so the average total lies between the
// least and the most.  The row's self and total are its time in the window
// (the calls open at its start included; a call within one of the same row
// adds no total).  A window inside a long call is reached: no word of the
// trace's end.
TEST(ReportWindow, StatisticsOfOneSetOfCalls) {
    testsupport::TempDir dir("kxreport-recursion");
    const std::string trace = writeRecursion(dir);
    struct Case {
        std::vector<std::string> window;
        // calls, self, total; self avg, min, max; total avg, min, max
        std::vector<uint64_t> figures;
    };
    const Case cases[] = {
        // Self 2 + 2 + 36 + 3; totals (40 + 38 + 36 + 3) / 4.
        {{}, {4, 43, 43, 10, 2, 36, 29, 3, 40}},
        // From 10: the three calls open then are not counted; their time in
        // the window is (28 + 1 + 1 self, 30 total), with R 41-44's 3.
        {{"-from", "10ns"}, {1, 33, 33, 3, 3, 3, 3, 3, 3}},
        // 10 to 20, inside R 2-38: no event in the window.
        {{"-from", "10ns", "-to", "20ns"}, {0, 10, 10, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments{trace};
        arguments.insert(arguments.end(), c.window.begin(), c.window.end());
        const auto [figures, err] = statsOfR(arguments);
        const std::string what = c.window.empty() ? "no window" : arguments.back();
        EXPECT_EQ(figures, c.figures) << what;
        EXPECT_EQ(err, "") << what;
    }
}

}  // namespace
