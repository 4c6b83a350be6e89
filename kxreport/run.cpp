// The command line of kxreport.
#include <algorithm>
#include <new>
#include <ostream>
#include <set>

#include "kxintmath.hpp"
#include "kxoutfil.hpp"
#include "tgexcept.hpp"
#include "kxreport.hpp"
#include "kxtext.hpp"
#include "kxtrcfil.hpp"
#include "columns.hpp"
#include "report.hpp"
#include "table.hpp"
#include "toolrun.hpp"
#include "trace_files.hpp"

namespace kxreport {

// Declared here, made in facts.cpp: -info and -patterns.
void writeInfo(const Options& options, size_t lineWidth, std::ostream& out);
// runChecked calls this, like writeInfo, in place of walkTrace. So -patterns and -info skip the
// name check and the messages about choices that selected nothing.
void writePatterns(const Options& options, size_t lineWidth, std::ostream& out, std::ostream& err);

namespace {

// The option lines below cover only this tool's own options. usageText appends
// kxtools::kChoicesUsage and a note on -functions, which together cover the rest of the synopsis.
const char* const kUsage =
    "Usage: kxreport theTraceFileName [-stats] [-sort column] [-by what] [-top n]\n"
    "                [-together] [-csv | -json] [-wide] [-fold-clones]\n"
    "                [-callers name | -callees name | -diff oldTraceFileName\n"
    "                 | -patterns | -notes | -info]\n"
    "                [-threads n[,n-m...]] [-from time] [-to time] [-depth n]\n"
    "                [-functions pattern[,pattern...]]\n"
    "       kxreport --help\n"
    "  (none)       the function table: calls, self and total time and their shares\n"
    "  -stats       the average, least and most self and total time of a call too\n"
    "  -sort        the column the rows are sorted by: total (the default), calls,\n"
    "               self, self-avg, self-min, self-max, total-avg, total-min,\n"
    "               total-max, name (-diff: total, calls, self, name)\n"
    "  -by          rows of: function (the default), class, module, unit (compile\n"
    "               unit), file (source file), thread\n"
    "  -top         the first n rows only (0: every row)\n"
    "  -together    the logical files of a joined trace in one table (else one each)\n"
    "  -callers     the callers of the functions of this name, as a tree\n"
    "  -callees     the callees of the functions of this name, as a tree\n"
    "               (-depth: its levels; a name without parameters names every\n"
    "               overload, template instance and clone)\n"
    "  -diff        this trace against an older one: the changes of each function\n"
    "  -patterns    the repeated call patterns of each thread\n"
    "  -notes       the notes and user events, with their times and threads\n"
    "  -info        the clock, threads, modules, compile units, duration and the\n"
    "               run's other facts\n"
    "  -csv, -json  for scripts: times in nanoseconds (kxreport.md, with the\n"
    "               package's documents, gives the columns)\n"
    "  -wide        whole names, however wide the terminal\n"
    "  -fold-clones the optimiser's clones (f.constprop.0, f.part.1, f.isra.0,\n"
    "               f.cold) counted as their function (the table, the diff, the\n"
    "               trees)\n";

std::string usageText() {
    // The -functions note is appended after the shared choices text, so it comes right after that
    // text's lines.
    return std::string(kUsage) + kxtools::kChoicesUsage +
           "               (-functions: the time of the others goes to their nearest shown\n"
           "               caller)\n";
}

Grouping groupingOf(const std::string& text, const kxtools::ArgumentReader& reader) {
    // The names are compared exactly, so "Function" or "func" matches no entry.
    static const std::pair<const char*, Grouping> kNames[] = {
        {"function", Grouping::kFunction}, {"class", Grouping::kClass}, {"module", Grouping::kModule},
        {"unit", Grouping::kUnit},         {"file", Grouping::kFile},   {"thread", Grouping::kThread}};
    for (const auto& [name, by] : kNames) {
        if (text == name) return by;
    }
    // An unknown name stops parsing with the reader's error and does not fall back to the function
    // grouping. For example, "-by line" throws.
    throw reader.error("-by " + text + ": rows of function, class, module, unit, file or thread");
}

void setMode(Options& options, Mode mode, const kxtools::ArgumentReader& reader) {
    // Mode::kTable is the unset state, and the first mode option moves off it. Any second mode
    // option throws, even a repeat such as "-notes -notes".
    if (options.mode != Mode::kTable) throw reader.error("one of -callers, -callees, -diff, -patterns, -notes, -info");
    options.mode = mode;
}

// Takes an option of what to report with its value; false for any other.
bool parseReportChoice(const std::string& a, kxtools::ArgumentReader& reader, Options& options) {
    if (a == "-stats") {
        options.stats = true;
    } else if (a == "-sort") {
        // The value is stored first so that the error can quote it. A null from sortColumn means
        // the column is unknown.
        options.sortColumn = reader.value();
        if (sortColumn(options.sortColumn) == nullptr) {
            throw reader.error("-sort " + options.sortColumn + ": no such column");
        }
    } else if (a == "-by") {
        options.by = groupingOf(reader.value(), reader);
    } else if (a == "-top") {
        // The count is narrowed to uint32_t. A value of 0 means every row.
        options.top = static_cast<uint32_t>(reader.count("the number of rows"));
    } else if (a == "-together") {
        options.together = true;
    } else if (a == "-csv" || a == "-json") {
        // Both spellings go to setFormat with the option's own text.
        setFormat(options, a, reader);
    } else if (a == "-wide") {
        options.wide = true;
    } else if (a == "-fold-clones") {
        options.foldClones = true;
    } else if (a == "-callers" || a == "-callees") {
        setMode(options, a == "-callers" ? Mode::kCallers : Mode::kCallees, reader);
        // setMode runs before the value is read, so a second mode option fails before consuming
        // its value.
        options.name = reader.value();
        // An empty name is refused because elsewhere an empty name means that no function is
        // named. sayUnnamed and the row preparation both skip name matching when the name is
        // empty.
        if (options.name.empty()) throw reader.error(a + " wants a function's name");
    } else if (a == "-diff") {
        setMode(options, Mode::kDiff, reader);
        // Only the name is stored here. runChecked checks that the file is readable before
        // anything is walked.
        options.oldTraceFileName = reader.value();
    } else if (a == "-patterns" || a == "-notes" || a == "-info") {
        setMode(options, a == "-patterns" ? Mode::kPatterns : a == "-notes" ? Mode::kNotes : Mode::kInfo, reader);
    } else {
        return false;
    }
    return true;
}

}  // namespace

Options parseArguments(const std::vector<std::string>& arguments) {
    // parseReportChoice is the callback for options; the Options that parseToolArguments builds is
    // returned through checkedOptions.
    return checkedOptions(kxtools::parseToolArguments<Options>("kxreport", arguments, parseReportChoice));
}

namespace {

// A name that names no function: said, with the nearest names.
bool sayUnnamed(const Options& options, const Reach& reach, std::ostream& err) {
    // Nothing is said when no name was given or when some function matched. The walk fills reach
    // across every logical file, so a match in any one of them is enough.
    if (options.name.empty() || !reach.nameMatches.empty()) return false;
    err << "kxreport: no function of the trace is named '" << options.name << "'";
    const std::vector<std::string> nearest = nearestNames(options.name, reach.names);
    // For example: "no function of the trace is named 'fo'; the nearest: foo, fob." When there are
    // no near names, only the period follows.
    for (size_t i = 0; i < nearest.size(); ++i) err << (i == 0 ? "; the nearest: " : ", ") << nearest[i];
    err << ".\n";
    // True makes runChecked return 1 before any report is written.
    return true;
}

int runChecked(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err, size_t lineWidth) {
    const Options options = parseArguments(arguments);
    if (!kxtools::traceFileReadable("kxreport", options.traceFileName, err)) return 1;
    // Both files are checked first, so an unreadable old file in -diff gives 1 with nothing
    // written to out.
    if (options.mode == Mode::kDiff && !kxtools::traceFileReadable("kxreport", options.oldTraceFileName, err)) return 1;
    if (options.mode == Mode::kInfo) {
        writeInfo(options, lineWidth, out);
        return 0;
    }
    if (options.mode == Mode::kPatterns) {
        writePatterns(options, lineWidth, out, err);
        return 0;
    }
    // The walk must come before sayUnnamed, because the names and matches in reach are filled only
    // while walking.
    const WalkResult walk = walkTrace(options, options.traceFileName);
    if (sayUnnamed(options, walk.reach, err)) return 1;
    for (const std::string& nothing : kxtools::nothingSelected(options, walk.reach))
        if (options.mode != Mode::kDiff) err << "kxreport: " << nothing << ".\n";
    if (options.mode == Mode::kDiff) {
        // The old trace is walked with the same options, so the window, threads, grouping and
        // folding apply to both runs alike.
        writeDiff(options, walk, walkTrace(options, options.oldTraceFileName), lineWidth, out, err);
    } else if (options.mode == Mode::kCallers || options.mode == Mode::kCallees) {
        writeTrees(options, walk, lineWidth, out);
    } else if (options.mode == Mode::kNotes) {
        writeMarks(options, walk, lineWidth, out);
    } else {
        // The default Mode::kTable ends here, as do -stats, -by and the other table options.
        writeTable(options, walk, lineWidth, out);
    }
    return 0;
}

}  // namespace

int run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err, size_t lineWidth) {
    // Errors thrown while parsing leave runChecked and reach runTool, which is also given the
    // usage text and both streams. run returns whatever runTool returns.
    return kxtools::runTool([&] { return runChecked(arguments, out, err, lineWidth); }, usageText(), out, err);
}

}  // namespace kxreport
