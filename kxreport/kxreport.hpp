// kxreport: what a trace says, as text for people and as CSV or JSON for
// scripts:
//   - the table of functions (or classes, modules, compile units, source
//     files, threads): calls, self and total time and their shares, with
//     -stats the average, least and most of a call's self and total time;
//   - the callers or the callees of a function as trees, calls and time on
//     each edge;
//   - two runs compared, function by function;
//   - the repeated call patterns, the notes and user events, the run's facts.
// It asks the tools' library (kxtools: the walk over the events with the
// model's reader, what the choices mean, the text of times and shares) and
// formats; -patterns and -info read the model's cursor, filters and summary
// directly.  The walk keeps a stack per thread and a row per function
// (memory grows with the functions and call paths, not with the calls).
//
// The program is a thin main() over run(); the tests and the fuzz target
// call run() in-process.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "choices.hpp"

namespace kxreport {

enum class Mode { kTable, kCallers, kCallees, kDiff, kPatterns, kNotes, kInfo };
enum class Grouping { kFunction, kClass, kModule, kUnit, kFile, kThread };
enum class Format { kText, kCsv, kJson };

struct Options : kxtools::Choices {
    std::string traceFileName;
    Mode mode = Mode::kTable;
    bool stats = false;
    // The column the rows are sorted by (its title in lower case, "total"
    // when empty; the diff: the size of the change of total time).
    std::string sortColumn;
    Grouping by = Grouping::kFunction;
    uint32_t top = 0;       // rows at most; 0: all (-top 0 too)
    bool together = false;  // the logical files of a joined trace in one table
    Format format = Format::kText;
    bool wide = false;             // whole names, whatever the width
    bool foldClones = false;       // the optimiser's clones in their function's row
    std::string name;              // -callers, -callees
    std::string oldTraceFileName;  // -diff
};

// arguments[0] is the program's name.  Throws kxtools::UsageError or
// kxtools::HelpWanted.
Options parseArguments(const std::vector<std::string>& arguments);

// Takes -csv or -json; refuses both.
void setFormat(Options& options, const std::string& option, const kxtools::ArgumentReader& reader);
// The options, once every one is read; throws kxtools::UsageError for
// choices that do not go together (-stats or a -sort the diff has no
// column of with -diff; a window, depth or functions with -patterns;
// -fold-clones with -patterns, -notes or -info).
Options checkedOptions(Options options);

// Runs the program: the report to `out`, errors, choices that selected
// nothing and, after a bad command line, the usage text to `err`.
// lineWidth: the terminal's width (0: none, no limit).  Returns the exit
// status: 0, or 1 on any failure.
int run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err, size_t lineWidth = 0);

}  // namespace kxreport
