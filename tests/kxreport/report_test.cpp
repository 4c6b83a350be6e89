// kxreport against the reference model, its command line and its texts.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "kxreport.hpp"
#include "walk.hpp"
#include "csv_report.hpp"
#include "reference.hpp"
#include "testsupport/platform_doubles.hpp"

namespace {

using reporttest::csvRows;
using reporttest::RefFigures;
using testsupport::TempDir;
using testsupport::TraceDescription;

struct Outcome {
    int status = 0;
    std::string out, err;
};

// Runs kxreport in process with the given words as its command line, putting "kxreport" first
// where a program's own name would stand. width is handed to run unchanged; the tests pass 0 for
// output with no width, such as a pipe, and a column count such as 80 for a terminal.
Outcome report(std::vector<std::string> arguments, size_t width = 0) {
    arguments.insert(arguments.begin(), "kxreport");
    std::ostringstream out, err;
    Outcome r;
    r.status = kxreport::run(arguments, out, err, width);
    r.out = out.str();
    r.err = err.str();
    return r;
}

// Each description is composed on its own and the results are concatenated, so two descriptions
// give one file holding two logical trace files. Returns the path of the file in dir.
std::string writeTrace(const TempDir& dir, const std::string& name, const std::vector<TraceDescription>& traces) {
    std::vector<testsupport::ComposedTrace> composed;
    composed.reserve(traces.size());
    for (const TraceDescription& d : traces) composed.push_back(testsupport::composeTrace(d));
    std::string path = dir.file(name);
    testsupport::writeTraceFile(path, testsupport::concatenate(composed));
    return path;
}

// The -csv -stats table as figures by name.
std::map<std::string, RefFigures> tableOf(const Outcome& r) {
    std::map<std::string, RefFigures> rows;
    const auto cells = csvRows(r.out);
    EXPECT_GE(cells.size(), 1u);
    // Row 0 is the heading. A row with fewer than 12 cells is skipped rather than read. Columns 3,
    // 5, 6 and 9 are not read, so only calls, self, total and the least and most of a call's self
    // and total are compared.
    for (size_t i = 1; i < cells.size(); ++i) {
        const auto& c = cells[i];
        if (c.size() < 12) continue;
        RefFigures f;
        f.calls = std::stoull(c[1]);
        f.self = std::stoull(c[2]);
        f.total = std::stoull(c[4]);
        f.selfMin = std::stoull(c[7]);
        f.selfMax = std::stoull(c[8]);
        f.totalMin = std::stoull(c[10]);
        f.totalMax = std::stoull(c[11]);
        rows[c[0]] = f;
    }
    return rows;
}

void expectSame(const std::map<std::string, RefFigures>& got, const std::map<std::string, RefFigures>& want,
                const std::string& what) {
    // The two tables must hold the same number of rows, and each wanted name must be present
    // before its figures are compared. The ASSERTs return from this helper only, so a failing seed
    // does not stop the later ones.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (const auto& [name, w] : want) {
        const auto g = got.find(name);
        ASSERT_NE(g, got.end()) << what << ": " << name;
        EXPECT_EQ(g->second.calls, w.calls) << what << ": " << name;
        EXPECT_EQ(g->second.self, w.self) << what << ": " << name;
        EXPECT_EQ(g->second.total, w.total) << what << ": " << name;
        // Where the reference counts no call, only calls, self and total are compared, and that
        // row's least and most values are not checked.
        if (w.calls == 0) continue;
        EXPECT_EQ(g->second.selfMin, w.selfMin) << what << ": " << name;
        EXPECT_EQ(g->second.selfMax, w.selfMax) << what << ": " << name;
        EXPECT_EQ(g->second.totalMin, w.totalMin) << what << ": " << name;
        EXPECT_EQ(g->second.totalMax, w.totalMax) << what << ": " << name;
    }
}

// The table, with each choice, equals the reference's counts, over random
// traces of nesting, recursion and two threads.
TEST(ReportTable, AgreesWithTheReferenceModel) {
    TempDir dir("kxreport-table");
    // Six seeds of 3000 steps each, all written under the same file name. Each report is compared
    // with the reference given the same selection. The reference's options, as these calls line
    // them up, are thread, depth, by thread and the function names.
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        const TraceDescription d = reporttest::randomTrace(seed, 3000);
        const std::string trace = writeTrace(dir, "random.trc", {d});
        const std::string what = "seed " + std::to_string(seed);
        const Outcome all = report({trace, "-csv", "-stats"});
        ASSERT_EQ(all.status, 0) << all.err;
        expectSame(tableOf(all), reporttest::referenceTable(d), what);
        expectSame(tableOf(report({trace, "-csv", "-stats", "-threads", "2"})),
                   reporttest::referenceTable(d, {2, 0, false, {}}), what + " thread 2");
        expectSame(tableOf(report({trace, "-csv", "-stats", "-depth", "3"})),
                   reporttest::referenceTable(d, {0, 3, false, {}}), what + " depth 3");
        expectSame(tableOf(report({trace, "-csv", "-stats", "-by", "thread"})),
                   reporttest::referenceTable(d, {0, 0, true, {}}), what + " by thread");
        // The pattern parse* takes both overloads of parse, so the reference is given both full
        // names, along with leaf.
        expectSame(tableOf(report({trace, "-csv", "-stats", "-functions", "parse*,leaf", "-depth", "2"})),
                   reporttest::referenceTable(d, {0, 2, false, {"parse(char const*)", "parse(int)", "leaf"}}),
                   what + " functions and depth");
    }
}

// A tree's CSV rows (function, level, calls, total) as paths from the root.
reporttest::RefTree treeOf(const Outcome& r) {
    reporttest::RefTree tree;
    std::vector<std::string> path;
    const auto cells = csvRows(r.out);
    for (size_t i = 1; i < cells.size(); ++i) {
        const auto& c = cells[i];
        if (c.size() < 4) continue;
        // The level counts the row's ancestors, so the path is cut back to that many names before
        // the row's own name is added. For rows main (0), walk (1), leaf (2) and parse (1), the
        // paths run [main], [main, walk], [main, walk, leaf], and then resize(1) gives [main] and
        // parse makes [main, parse].
        path.resize(std::stoull(c[1]));
        path.push_back(c[0]);
        tree[path] = {std::stoull(c[2]), std::stoull(c[3])};
    }
    return tree;
}

void expectSameTree(const reporttest::RefTree& got, const reporttest::RefTree& want, const std::string& what) {
    // Rows are matched by their whole path from the root, so one function under two different
    // parents is two entries. In the message, path.size() is the row's level plus one.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (const auto& [path, w] : want) {
        const auto g = got.find(path);
        ASSERT_NE(g, got.end()) << what << ": " << path.back() << " at level " << path.size();
        EXPECT_EQ(g->second.calls, w.calls) << what << ": " << path.back();
        EXPECT_EQ(g->second.nanoseconds, w.nanoseconds) << what << ": " << path.back();
    }
}

TEST(ReportTrees, CallersAndCalleesAgreeWithTheReferenceModel) {
    TempDir dir("kxreport-trees");
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        const TraceDescription d = reporttest::randomTrace(seed, 2000);
        const std::string trace = writeTrace(dir, "random.trc", {d});
        const std::string what = "seed " + std::to_string(seed);
        // Each root is checked in both directions against the reference: -callees grows the tree
        // down from the root and -callers up from it.
        for (const char* root : {"walk", "leaf"}) {
            const Outcome callees = report({trace, "-callees", root, "-csv"});
            ASSERT_EQ(callees.status, 0) << callees.err;
            expectSameTree(treeOf(callees), reporttest::referenceCallees(d, root), what + " callees of " + root);
            const Outcome callers = report({trace, "-callers", root, "-csv"});
            ASSERT_EQ(callers.status, 0) << callers.err;
            expectSameTree(treeOf(callers), reporttest::referenceCallers(d, root), what + " callers of " + root);
        }
    }
}

// A name without parameters names every overload and template instance; a
// name that names nothing is said with the nearest names, status 1.
TEST(ReportTrees, NamesAsTriggersTakeThem) {
    TempDir dir("kxreport-names");
    const TraceDescription d = reporttest::randomTrace(3, 3000);
    const std::string trace = writeTrace(dir, "random.trc", {d});
    struct Case {
        const char* name;
        std::vector<std::string> roots;
    };
    // A bare name takes every overload (parse) and every template instance (ns::sum). Template
    // arguments or a parameter list narrow it to the one function. The expected full names carry
    // the return type, as the trace spells them.
    const Case cases[] = {{"parse", {"parse(char const*)", "parse(int)"}},
                          {"parse(int)", {"parse(int)"}},
                          {"ns::sum", {"int ns::sum<int>(int)", "long ns::sum<long>(int)"}},
                          {"ns::sum<long>", {"long ns::sum<long>(int)"}},
                          {"ns::sum<long>(int)", {"long ns::sum<long>(int)"}}};
    for (const Case& c : cases) {
        std::set<std::string> roots;
        for (const auto& [path, edge] : treeOf(report({trace, "-callees", c.name, "-csv"}))) {
            // Only paths of length one are the roots the name selected; the deeper rows are their
            // callees.
            if (path.size() == 1) roots.insert(path[0]);
        }
        EXPECT_EQ(roots, std::set<std::string>(c.roots.begin(), c.roots.end())) << c.name;
    }
    const Outcome none = report({trace, "-callers", "parsee"});
    EXPECT_EQ(none.status, 1);
    // The message lists the nearest names; the check only requires that the list begins with an
    // overload of parse.
    EXPECT_NE(none.err.find("no function of the trace is named 'parsee'; the nearest: parse("), std::string::npos)
        << none.err;
    EXPECT_TRUE(none.out.empty());
}

TEST(ReportTrees, DepthCutsTheLevels) {
    TempDir dir("kxreport-depth");
    const TraceDescription d = reporttest::randomTrace(2, 3000);
    const std::string trace = writeTrace(dir, "random.trc", {d});
    for (const char* mode : {"-callers", "-callees"}) {
        const reporttest::RefTree whole = treeOf(report({trace, mode, "main", "-csv"}));
        const reporttest::RefTree cut = treeOf(report({trace, mode, "main", "-csv", "-depth", "2"}));
        reporttest::RefTree want;
        for (const auto& [path, edge] : whole) {
            // -depth 2 keeps two levels below the root, so a kept path holds at most three names
            // with the root. The check that the whole tree is larger than the cut one makes sure
            // the cut actually dropped rows.
            if (path.size() <= 3) want[path] = edge;
        }
        ASSERT_GT(whole.size(), want.size()) << mode;
        expectSameTree(cut, want, mode);
    }
}

// The diff's rows: both runs' calls and times as each run's table has them,
// the changes and the functions found in one run only.
TEST(ReportDiff, ComparesTwoRuns) {
    TempDir dir("kxreport-diff");
    TraceDescription older = reporttest::randomTrace(4, 2000);
    TraceDescription newer = reporttest::randomTrace(5, 3000);
    // A function of the old run only: its id renamed in the new one.
    newer.modules[0].functions[7].name = "emit2";
    const std::string o = writeTrace(dir, "old.trc", {older}), n = writeTrace(dir, "new.trc", {newer});
    const Outcome r = report({n, "-diff", o, "-csv"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto a = reporttest::referenceTable(older), b = reporttest::referenceTable(newer);
    const auto cells = csvRows(r.out);
    // The columns read are: 1 to 3, the old calls, the new calls and their change; 8 to 10, the
    // old total, the new total and their change; and 12, the run the function was found in.
    ASSERT_EQ(cells[0].size(), 13u);
    std::set<std::string> seen;
    // Starting at the largest value lets the first row pass. After that, each row's absolute
    // change in total time must be no larger than the row before it.
    uint64_t lastChange = UINT64_MAX;
    for (size_t i = 1; i < cells.size(); ++i) {
        const auto& c = cells[i];
        // The (run time) row has no figures in the reference tables and is left out of every
        // check.
        if (c[0] == "(run time)") continue;
        seen.insert(c[0]);
        const RefFigures none{};
        // A function that is missing from one run reads as all zeros for that run. For example, a
        // function with 5 old calls that is absent from the new run must show 5, 0 and a change of
        // -5.
        const RefFigures& x = a.count(c[0]) ? a.at(c[0]) : none;
        const RefFigures& y = b.count(c[0]) ? b.at(c[0]) : none;
        EXPECT_EQ(std::stoull(c[1]), x.calls) << c[0];
        EXPECT_EQ(std::stoull(c[2]), y.calls) << c[0];
        // Both counts are cast to signed before subtracting, so a drop reads as negative instead
        // of wrapping around as an unsigned value.
        EXPECT_EQ(std::stoll(c[3]), static_cast<int64_t>(y.calls) - static_cast<int64_t>(x.calls)) << c[0];
        EXPECT_EQ(std::stoull(c[8]), x.total) << c[0];
        EXPECT_EQ(std::stoull(c[9]), y.total) << c[0];
        const int64_t change = static_cast<int64_t>(y.total) - static_cast<int64_t>(x.total);
        EXPECT_EQ(std::stoll(c[10]), change) << c[0];
        EXPECT_LE(static_cast<uint64_t>(std::llabs(change)), lastChange) << "sorted by the size of the change";
        lastChange = static_cast<uint64_t>(std::llabs(change));
        // "both", "old only" or "new only", taken from which of the reference tables holds the
        // name.
        EXPECT_EQ(c[12], a.count(c[0]) && b.count(c[0]) ? "both" : a.count(c[0]) ? "old only" : "new only") << c[0];
    }
    EXPECT_EQ(seen.count("emit"), 1u);
    EXPECT_EQ(seen.count("emit2"), 1u);
    // -sort: by the size of the change in that column (calls, self time).
    for (const auto& [column, at] : {std::pair{"calls", 3}, std::pair{"self", 6}}) {
        const auto sorted = csvRows(report({n, "-diff", o, "-csv", "-sort", column}).out);
        uint64_t last = UINT64_MAX;
        for (size_t i = 1; i < sorted.size(); ++i) {
            if (sorted[i][0] == "(run time)") continue;  // no calls of its own
            const auto size = static_cast<uint64_t>(std::llabs(std::stoll(sorted[i][at])));
            EXPECT_LE(size, last) << column << ": " << sorted[i][0];
            last = size;
        }
    }
    // Without -csv the diff is text. These checks only require the words "old only" and "Run time"
    // somewhere in it.
    const Outcome text = report({n, "-diff", o});
    EXPECT_NE(text.out.find("old only"), std::string::npos);
    EXPECT_NE(text.out.find("Run time"), std::string::npos);
}

// On a terminal -stats fits its width: the columns that do not fit come in
// tables under the others, each row with its name; -wide and a pipe give
// one table.
TEST(ReportTable, StatsFitTheTerminal) {
    TempDir dir("kxreport-stats-width");
    const std::string trace = writeTrace(dir, "random.trc", {reporttest::randomTrace(4, 2000)});
    // 80 stands for a terminal. 0 stands for output with no width, which must come as one table.
    for (const size_t width : {size_t{80}, size_t{0}}) {
        const Outcome r = report({trace, "-stats"}, width);
        ASSERT_EQ(r.status, 0) << r.err;
        std::istringstream lines(r.out);
        std::string line;
        size_t headings = 0, widest = 0;
        while (std::getline(lines, line)) {
            widest = std::max(widest, line.size());
            // Each table starts with a line beginning with "Function", so counting those lines
            // counts the tables the columns were split into.
            if (line.rfind("Function", 0) == 0) ++headings;
        }
        // Every column title must appear whether the table is split or not, so a split may not
        // drop a column.
        for (const char* title : {"Self %", "Total %", "Self avg", "Self min", "Total max"})
            EXPECT_NE(r.out.find(title), std::string::npos) << title << "\n" << r.out;
        if (width != 0) {
            EXPECT_LE(widest, width) << r.out;
            EXPECT_GT(headings, 1u) << r.out;
        } else {
            EXPECT_EQ(headings, 1u) << r.out;
        }
    }
}

// On a terminal the diff fits its width: the changes alone where both runs'
// figures do not fit, and said; -wide and a pipe get every column.
TEST(ReportDiff, FitsTheTerminal) {
    TempDir dir("kxreport-diff-width");
    const std::string o = writeTrace(dir, "old.trc", {reporttest::randomTrace(4, 2000)});
    const std::string n = writeTrace(dir, "new.trc", {reporttest::randomTrace(5, 3000)});
    struct Case {
        std::vector<std::string> extra;
        size_t width;
        bool full;
    };
    // Only 80 columns without -wide is expected to show the changes alone. No width, -wide at 80
    // and a 200-column terminal must all show both runs' figures.
    const Case cases[] = {{{}, 80, false}, {{}, 0, true}, {{"-wide"}, 80, true}, {{}, 200, true}};
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {n, "-diff", o};
        arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
        const Outcome r = report(arguments, c.width);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string what = "width " + std::to_string(c.width) + (c.extra.empty() ? "" : " -wide");
        std::istringstream lines(r.out);
        std::string line;
        while (!c.full && std::getline(lines, line)) EXPECT_LE(line.size(), c.width) << what << ": " << line;
        // "Calls old" heads a column only in the full form. The hint naming -wide, -csv and -json
        // appears only when columns were dropped.
        EXPECT_EQ(r.out.find("Calls old") != std::string::npos, c.full) << what << "\n" << r.out;
        EXPECT_EQ(r.out.find("-wide, -csv or -json") == std::string::npos, c.full) << what;
        // The change of the total and the "Found in" column stay in both forms.
        EXPECT_NE(r.out.find("Total +/-"), std::string::npos) << what;
        EXPECT_NE(r.out.find("Found in"), std::string::npos) << what;
    }
}

// A joined trace: a table per logical file, or one together.
TEST(ReportTable, LogicalFilesApartOrTogether) {
    TempDir dir("kxreport-joined");
    const TraceDescription a = reporttest::randomTrace(7, 1000), b = reporttest::randomTrace(8, 1500);
    const std::string trace = writeTrace(dir, "joined.trc", {a, b});
    const Outcome apart = report({trace});
    ASSERT_EQ(apart.status, 0) << apart.err;
    // Without -together each logical file gets its own table under a numbered heading.
    EXPECT_NE(apart.out.find("Trace file #1\n"), std::string::npos);
    EXPECT_NE(apart.out.find("Trace file #2\n"), std::string::npos);
    std::map<std::string, RefFigures> want = reporttest::referenceTable(a);
    // The expected joint table, for each name in either trace: the sums of calls, self and total,
    // the lower of the two least values and the higher of the two most values.
    for (const auto& [name, f] : reporttest::referenceTable(b)) {
        want[name].calls += f.calls;
        want[name].self += f.self;
        want[name].total += f.total;
        want[name].selfMin = std::min(want[name].selfMin, f.selfMin);
        want[name].selfMax = std::max(want[name].selfMax, f.selfMax);
        want[name].totalMin = std::min(want[name].totalMin, f.totalMin);
        want[name].totalMax = std::max(want[name].totalMax, f.totalMax);
    }
    expectSame(tableOf(report({trace, "-together", "-csv", "-stats"})), want, "together");
}

// For people: the columns fit the terminal, long names shortened in the
// middle; -wide keeps them whole; -sort and -top.
TEST(ReportTable, FitsTheTerminal) {
    TempDir dir("kxreport-width");
    TraceDescription d = reporttest::randomTrace(9, 2000);
    const std::string longName =
        "std::map<std::basic_string<char>, std::vector<int>>::find(std::basic_string<char> const&) const";
    // Function 6 gets a name far longer than an 80-column line leaves room for, so the report must
    // shorten it.
    d.modules[0].functions[6].name = longName;
    const std::string trace = writeTrace(dir, "long.trc", {d});
    const Outcome narrow = report({trace}, 80);
    ASSERT_EQ(narrow.status, 0) << narrow.err;
    std::istringstream lines(narrow.out);
    bool shortened = false;
    for (std::string line; std::getline(lines, line);) {
        EXPECT_LE(line.size(), 80u) << line;
        // A shortened name keeps its start and its end, with "..." between them.
        shortened = shortened || (line.rfind("std::map<", 0) == 0 && line.find("...") != std::string::npos &&
                                  line.find(") const") != std::string::npos);
    }
    EXPECT_TRUE(shortened) << narrow.out;
    // -wide keeps the whole name even at 80 columns.
    EXPECT_NE(report({trace, "-wide"}, 80).out.find(longName), std::string::npos);
    const auto byCalls = csvRows(report({trace, "-csv", "-sort", "calls", "-top", "3"}).out);
    // -top 3 leaves the heading and three rows, which -sort calls must put in falling order of
    // calls.
    ASSERT_EQ(byCalls.size(), 4u);
    EXPECT_GE(std::stoull(byCalls[1][1]), std::stoull(byCalls[2][1]));
    EXPECT_GE(std::stoull(byCalls[2][1]), std::stoull(byCalls[3][1]));
}

// Errors on standard error with status 1; an empty selection said as
// kxexport says it; the notes and user events; the run's facts; JSON.
TEST(ReportCommand, ErrorsEmptySelectionsAndTheOtherReports) {
    TempDir dir("kxreport-command");
    TraceDescription d = reporttest::randomTrace(10, 400);
    // The trace gets one note, which -notes must list.
    d.notes = {{5, "look here"}};
    const std::string trace = writeTrace(dir, "run.trc", {d});
    struct Bad {
        std::vector<std::string> arguments;
        const char* says;
    };
    // Each bad command line must give status 1, its message on standard error and nothing on
    // standard output. A missing file is checked both as the trace and as the -diff trace.
    const Bad bad[] = {{{dir.file("none.trc")}, "none.trc' does not exist."},
                       {{trace, "-sort", "size"}, "kxreport: -sort size: no such column"},
                       {{trace, "-by", "color"}, "kxreport: -by color"},
                       {{trace, "-callers", "a", "-callees", "b"}, "kxreport: one of -callers"},
                       {{trace, "-from", "2ms", "-to", "1ms"}, "kxreport: the window ends (-to) before it starts"},
                       {{trace, "-diff", dir.file("none.trc")}, "none.trc' does not exist."}};
    for (const Bad& b : bad) {
        const Outcome r = report(b.arguments);
        EXPECT_EQ(r.status, 1) << b.says;
        EXPECT_NE(r.err.find(b.says), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << b.says;
    }
    // A -threads number the trace lacks is only a warning: the status is 0, and the message gives
    // the threads the trace has.
    const Outcome nine = report({trace, "-threads", "9"});
    EXPECT_EQ(nine.status, 0);
    EXPECT_EQ(nine.err, "kxreport: -threads 9: the trace has threads 1-2.\n");
    // A -functions pattern that matches nothing is reported on standard error with a message of
    // its own.
    EXPECT_EQ(report({trace, "-functions", "zz*"}).err,
              "kxreport: -functions zz*: no function of the trace matches.\n");
    const Outcome notes = report({trace, "-notes", "-csv"});
    ASSERT_EQ(notes.status, 0) << notes.err;
    // In CSV each row here starts with its text and its kind. The user event tick must be listed
    // with the note.
    EXPECT_NE(notes.out.find("look here,note,"), std::string::npos) << notes.out;
    EXPECT_NE(notes.out.find("tick,user event,"), std::string::npos) << notes.out;
    const Outcome info = report({trace, "-info"});
    ASSERT_EQ(info.status, 0) << info.err;
    // The -info facts show the clock rate with its digits grouped, and the module's name.
    EXPECT_NE(info.out.find("1,000,000,000 ticks a second"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("prog.exe"), std::string::npos) << info.out;
    const Outcome json = report({trace, "-json"});
    // The JSON output must begin with an array whose first object has an empty file field.
    EXPECT_EQ(json.out.rfind("[{\"file\": \"\"", 0), 0u) << json.out.substr(0, 80);
    EXPECT_NE(json.out.find("\"Calls\": "), std::string::npos);
    // --help alone, with no trace, succeeds.
    EXPECT_EQ(report({"--help"}).status, 0);
}

}  // namespace

// A section that the reading ends halfway (a record cut by its end, and a
// call of a function the table lacks): the model's error, with the file's
// name, as kxexport gives it; nothing reported.
TEST(ReportTable, ASectionEndedHalfwayGivesTheModelsError) {
    TempDir dir("kxreport-damaged");
    // Two tails are appended to a valid random trace as raw bytes after its events: one byte, and
    // three bytes.
    for (const std::vector<uint8_t>& bytes : {std::vector<uint8_t>{0x60}, std::vector<uint8_t>{0x1F, 0xFF, 0x01}}) {
        TraceDescription d = reporttest::randomTrace(2, 1200);
        d.script.push_back(testsupport::TraceStep::rawBytes(bytes));
        testsupport::ComposedTrace composed = testsupport::composeTrace(d);
        const uint32_t events = composed.numberOfEvents;
        // The 32-bit event count at offset 36 of the TINFO section is raised by one, so the reader
        // looks for one event more than the trace holds and reads into the appended bytes.
        composed.patchU32("TINFO", 36, events + 1);
        // For the one-byte tail the message gives both counts. For example, 1200 written events
        // give "its events end after 1200 of its 1201 events". The three-byte tail is checked by a
        // number its message must contain.
        const std::string error = bytes.size() == 1 ? "its events end after " + std::to_string(events) + " of its " +
                                                          std::to_string(events + 1) + " events"
                                                    : std::string("8191");
        const std::string path = dir.file("damaged.trc");
        testsupport::writeTraceFile(path, composed.bytes);
        const Outcome r = report({path});
        // A trace the model cannot read is an error with status 1 and no report, and the message
        // names the file.
        EXPECT_EQ(r.status, 1) << error;
        EXPECT_EQ(r.out, "") << error;
        EXPECT_NE(r.err.find(error), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("damaged.trc"), std::string::npos) << r.err;
    }
}
