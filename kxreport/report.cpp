// The reports as text for people and as CSV or JSON for scripts.
#include "report.hpp"

#include "columns.hpp"

#include <algorithm>
#include <functional>
#include <ostream>

#include "kxtext.hpp"
#include "table.hpp"

namespace kxreport {

namespace {

using kxtools::Column;
using kxtools::TextTable;

// Gives the first column's title for the grouping the rows were gathered by.
const char* groupingName(Grouping by) {
    switch (by) {
        case Grouping::kClass: return "Class";
        case Grouping::kModule: return "Module";
        case Grouping::kUnit: return "Compile unit";
        case Grouping::kFile: return "Source file";
        case Grouping::kThread: return "Thread";
        case Grouping::kFunction: break;
    }
    // kFunction breaks out of the switch to reach this line. Any value outside the enum also lands
    // here, so it gets "Function" too.
    return "Function";
}

using Row = std::pair<std::string, Figures>;

// Copies the name-keyed map into a vector, so the rows start in the map's ascending name order.
// The sort then reorders them and the cut to -top trims them.
std::vector<Row> sortedRows(const Options& options, const std::map<std::string, Figures>& rows) {
    std::vector<Row> sorted(rows.begin(), rows.end());
    const SortColumn* column = sortColumn(options.sortColumn);
    // If the sort column is unknown, or has no value function, the rows stay in name order.
    // Otherwise the sort is descending. Because it is stable, rows with equal values keep their
    // name order.
    if (column && column->value) {
        std::stable_sort(sorted.begin(), sorted.end(), [column](const Row& a, const Row& b) {
            return column->value(a.second) > column->value(b.second);
        });
    }
    // -top cuts only after sorting, so the kept rows are the largest by the chosen column. With
    // -top 3 and 10 rows, 3 remain; with 0, all 10 remain.
    if (options.top != 0 && sorted.size() > options.top) sorted.resize(options.top);
    return sorted;
}

// Builds one file's table: a name column, calls, and self and total time each followed by its
// share of the file's run time. -stats adds six statistics columns. The cells are pushed in the
// same order as the columns.
TextTable tableOf(const Options& options, const FileReport& file) {
    const bool text = options.format == Format::kText;
    std::vector<Column> columns = {{groupingName(options.by), 0, false}, {"Calls"}};
    for (const char* what : {"Self", "Total"}) {
        // Text shows times as readable durations, so the title has no unit. CSV and JSON give
        // plain nanosecond numbers, so " ns" names the unit for scripts.
        columns.push_back({std::string(what) + (text ? "" : " ns")});
        columns.push_back({std::string(what) + " %"});
    }
    if (options.stats) {
        for (const char* what : {"Self", "Total"}) {
            for (const char* stat : {"avg", "min", "max"}) {
                columns.push_back({std::string(what) + " " + stat + (text ? "" : " ns")});
            }
        }
    }
    TextTable table(columns);
    for (const auto& [name, f] : sortedRows(options, file.rows)) {
        std::vector<std::string> cells = {name,
                                          std::to_string(f.calls),
                                          timeCell(options, f.self),
                                          kxtools::percentText(f.self, file.runTime),
                                          timeCell(options, f.total),
                                          kxtools::percentText(f.total, file.runTime)};
        if (options.stats) {
            // The self triple and then the total triple, each average, least and most, match the
            // six -stats columns added above in that order.
            for (const auto& [average, least, most] : {std::tuple{f.selfAverage(), f.selfMin, f.selfMax},
                                                       std::tuple{f.totalAverage(), f.totalMin, f.totalMax}}) {
                cells.push_back(timeCell(options, average));
                // A row with no calls shows 0 as its least, whatever selfMin or totalMin hold.
                cells.push_back(timeCell(options, f.calls ? least : 0));
                cells.push_back(timeCell(options, most));
            }
        }
        table.add(std::move(cells));
    }
    return table;
}

}  // namespace

// Any option other than "-csv" selects JSON. Repeating the same format is allowed, while -csv
// after -json, or -json after -csv, throws.
void setFormat(Options& options, const std::string& option, const kxtools::ArgumentReader& reader) {
    const Format format = option == "-csv" ? Format::kCsv : Format::kJson;
    if (options.format != Format::kText && options.format != format) throw reader.error("-csv or -json, not both");
    options.format = format;
}

// Takes the options by value and returns them unchanged when every check passes. Each refused
// combination throws a UsageError whose text begins with "kxreport: ".
Options checkedOptions(Options options) {
    const auto refuse = [](const std::string& text) { return kxtools::UsageError("kxreport: " + text); };
    if (options.mode == Mode::kDiff) {
        if (options.stats) throw refuse("-stats does not go with -diff (the diff compares calls, self and total time)");
        // With -diff, an empty sort column and "total", "calls", "self" and "name" pass. Any other
        // column is refused.
        if (!options.sortColumn.empty() && options.sortColumn != "total" && options.sortColumn != "calls" &&
            options.sortColumn != "self" && options.sortColumn != "name") {
            throw refuse("-sort " + options.sortColumn +
                         " does not go with -diff (it sorts by total, calls, self or name)");
        }
    }
    if (options.foldClones &&
        (options.mode == Mode::kPatterns || options.mode == Mode::kNotes || options.mode == Mode::kInfo)) {
        throw refuse("-fold-clones folds the functions of the table, the diff and the trees");
    }
    // Any nonzero time bound or depth, or any function pattern, is refused with -patterns. This
    // leaves -threads as its only selection.
    if (options.mode == Mode::kPatterns &&
        (options.fromNanoseconds || options.toNanoseconds || options.depth != 0 || !options.functionPatterns.empty())) {
        throw refuse("-patterns reads whole threads: of the choices it takes -threads only");
    }
    return options;
}

// Text shows a duration for people. CSV and JSON show the bare nanosecond count, so scripts can
// compute with it.
std::string timeCell(const Options& options, uint64_t nanoseconds) {
    return options.format == Format::kText ? kxtools::durationText(nanoseconds) : std::to_string(nanoseconds);
}

// CSV and JSON ignore the widths entirely. Only text gets a layout: the name column is at least 12
// wide and at most nameMaxWidth, and the line width is the terminal's.
std::string formatted(const Options& options, const TextTable& table, size_t lineWidth, size_t nameMaxWidth,
                      bool splitColumns) {
    if (options.format == Format::kCsv) return table.csv();
    if (options.format == Format::kJson) return table.json("  ");
    kxtools::TableLayout layout;
    layout.nameMinWidth = 12;
    layout.lineWidth = options.wide ? 0 : lineWidth;
    layout.splitColumns = splitColumns;
    // The cap is never below the 12-character minimum. -wide leaves the cap and the line width
    // unset, so names show whole. A nameMaxWidth of static_cast<size_t>(-1) effectively sets no
    // cap of its own.
    if (!options.wide) layout.nameMaxWidth = std::max(nameMaxWidth, layout.nameMinWidth);
    return table.text(layout);
}

// A file's heading (text), or the start of its object (JSON).
void writeFileStart(const Options& options, const FileReport& file, bool first, std::ostream& out) {
    // Every object after the first is preceded by ",\n", so the caller's "[" and "]" enclose a
    // valid JSON array. CSV writes nothing here.
    if (options.format == Format::kJson) {
        out << (first ? "" : ",\n") << "{\"file\": " << kxtools::jsonQuoted(file.label)
            << ", \"run ns\": " << file.runTime << ", \"rows\": ";
    } else if (options.format == Format::kText && !file.label.empty()) {
        out << (first ? "" : "\n") << file.label << "\n";
    }
}

void writeTable(const Options& options, const WalkResult& walk, size_t lineWidth, std::ostream& out) {
    if (options.format == Format::kJson) out << "[";
    bool first = true;
    for (const FileReport& file : walk.files) {
        writeFileStart(options, file, first, out);
        // Without timestamps the walk's figures count events rather than time, and text says so
        // above the table.
        if (options.format == Format::kText && !file.timed) out << "(no timestamps: times count events)\n";
        // A CSV label row is written only when several files share the output, separating their
        // tables.
        if (options.format == Format::kCsv && walk.files.size() > 1) out << file.label << "\r\n";
        // -stats on a terminal: the columns that do not fit under the others.
        out << formatted(options, tableOf(options, file), lineWidth, static_cast<size_t>(-1), true);
        if (options.format == Format::kJson) out << "}";
        if (options.format == Format::kText) out << "Run time " << kxtools::durationText(file.runTime) << "\n";
        first = false;
    }
    if (options.format == Format::kJson) out << "]\n";
}

namespace {

// The deepest indentation of a name in the text: as deep as kxtrace traces
// calls at most.  Deeper rows are indented as this level (their Level
// column says theirs), so that the text grows with the rows, not with the
// square of the depth.
constexpr size_t kMaxIndentedLevel = 64;

// The tree's nodes as rows, depth first, each name indented by its depth;
// the nodes to come on a list of their own, at any depth.
void addTreeRows(const Options& options, const TreeNode& tree, uint64_t whole, TextTable& table) {
    const bool text = options.format == Format::kText;
    // An explicit stack instead of recursion, so a deep call tree cannot exhaust the call stack.
    std::vector<std::pair<const TreeNode*, size_t>> pending{{&tree, 0}};
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        // Only text is indented, by two blanks a level. A node at depth 70 gets 2 × 64 = 128
        // blanks, while its Level cell still says 70.
        table.add({text ? std::string(2 * std::min(depth, kMaxIndentedLevel), ' ') + node->name : node->name,
                   std::to_string(depth), std::to_string(node->calls), timeCell(options, node->nanoseconds),
                   kxtools::percentText(node->nanoseconds, whole)});
        // Children are pushed in reverse, so the first child is popped next. This keeps the rows
        // in the tree's own order.
        for (auto c = node->children.rbegin(); c != node->children.rend(); ++c) pending.emplace_back(&*c, depth + 1);
    }
}

}  // namespace

void writeTrees(const Options& options, const WalkResult& walk, size_t lineWidth, std::ostream& out) {
    const bool text = options.format == Format::kText;
    const char* what = options.mode == Mode::kCallers ? "Callers" : "Callees";
    if (options.format == Format::kJson) out << "[";
    bool first = true;
    for (const FileReport& file : walk.files) {
        writeFileStart(options, file, first, out);
        first = false;
        // Text titles the name column with the mode and the function asked about. Scripts get a
        // fixed "Function" title instead.
        TextTable table({{text ? std::string(what) + " of " + options.name : "Function", 0, false},
                         {"Level"},
                         {"Calls"},
                         {text ? "Total" : "Total ns"},
                         {"Total %"}});
        // Each file may hold several trees. All of them go into the one table, and their shares
        // are of the file's run time.
        for (const TreeNode& tree : file.trees) addTreeRows(options, tree, file.runTime, table);
        if (options.format == Format::kJson) {
            out << formatted(options, table, lineWidth) << "}";
        } else if (table.rows() == 0 && text) {
            // An empty table in text gets a sentence instead. JSON still writes its empty rows, so
            // every file keeps its object.
            out << "No call of " << options.name << " in the selection.\n";
        } else {
            out << formatted(options, table, lineWidth);
        }
    }
    if (options.format == Format::kJson) out << "]\n";
}

// Lists one file's notes and user events as rows, with their time, thread and event number. The
// per-file framing is the same as in the table and trees reports.
void writeMarks(const Options& options, const WalkResult& walk, size_t lineWidth, std::ostream& out) {
    const bool text = options.format == Format::kText;
    if (options.format == Format::kJson) out << "[";
    bool first = true;
    for (const FileReport& file : walk.files) {
        writeFileStart(options, file, first, out);
        first = false;
        TextTable table({{"Text", 0, false}, {"Kind", 0, false}, {text ? "Time" : "Time ns"}, {"Thread"}, {"Event"}});
        for (const Mark& m : file.marks) {
            // A single kind column tells notes from user events, so both can share the one table.
            table.add({m.text, m.note ? "note" : "user event", timeCell(options, m.nanoseconds),
                       std::to_string(m.thread), std::to_string(m.event)});
        }
        if (options.format == Format::kJson) {
            out << formatted(options, table, lineWidth) << "}";
        } else if (table.rows() == 0 && text) {
            out << "No notes or user events in the selection.\n";
        } else {
            // Notes and user events can be long texts: shortened past a
            // line's width, as a terminal would show them (-wide: whole).
            out << formatted(options, table, lineWidth, 80);
        }
    }
    if (options.format == Format::kJson) out << "]\n";
}

}  // namespace kxreport
