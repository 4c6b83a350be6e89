// Two runs compared row by row, and the names nearest to one that names
// nothing.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <set>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "columns.hpp"
#include "kxtext.hpp"
#include "kxtrcfil.hpp"
#include "report.hpp"
#include "table.hpp"

namespace kxreport {

namespace {

using kxtools::TextTable;

// The name of the row of the run times in the diff's CSV.
constexpr const char* kRunTimeRow = "(run time)";

struct Change {
    std::string name;
    const Figures* older = nullptr;  // null: in the new run only
    const Figures* newer = nullptr;  // null: in the old run only
};

int64_t difference(uint64_t newer, uint64_t older) {
    return newer >= older ? static_cast<int64_t>(std::min<uint64_t>(newer - older, INT64_MAX))
                          : -static_cast<int64_t>(std::min<uint64_t>(older - newer, INT64_MAX));
}

// "+1.250 ms", "-75 ns", "0 ns" for people; signed nanoseconds for scripts.
std::string signedTime(const Options& options, int64_t d) {
    if (options.format != Format::kText) return std::to_string(d);
    const uint64_t size = d < 0 ? static_cast<uint64_t>(-(d + 1)) + 1 : static_cast<uint64_t>(d);
    // Built by appending: g++ 12 at -O3 takes a prefix's insert for an
    // overlapping copy.
    std::string text = d > 0 ? "+" : d < 0 ? "-" : "";
    text += kxtools::durationText(size);
    return text;
}

// "+648" for people; "648" for scripts.
std::string signedCount(const Options& options, int64_t d) {
    std::string text = d > 0 && options.format == Format::kText ? "+" : "";
    text += std::to_string(d);
    return text;
}

// The change in percent of the old figure, one decimal ("+12.5", "-100.0";
// for scripts no "+"); where the old figure is 0 and the new is not, "new"
// for people and no number (an empty CSV cell, a JSON null) for scripts.
std::string percentChange(const Options& options, uint64_t newer, uint64_t older) {
    const bool text = options.format == Format::kText;
    if (older == 0) return newer == 0 ? "0.0" : text ? "new" : "";
    const std::string size = kxtools::percentText(newer >= older ? newer - older : older - newer, older);
    return (newer > older ? (text ? "+" : "") : newer < older ? "-" : "") + size;
}

// A module's file name without its folders, in lower case (Windows names
// files without regard to case).
std::string moduleFileName(const std::string& path) {
    const size_t separator = path.find_last_of("\\/");
    std::string name = separator == std::string::npos ? path : path.substr(separator + 1);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

// The key that pairs a row of one run with a row of the other: its name;
// for modules their file name, so that one program built in two folders is
// one row (but where a run has two modules of that file name).
std::map<std::string, std::string> pairingKeys(const Options& options, const FileReport& newer,
                                               const FileReport& older) {
    std::map<std::string, std::string> keys;
    std::map<std::string, std::set<std::string>> paths[2];
    if (options.by == Grouping::kModule) {
        for (int run = 0; run < 2; ++run) {
            for (const auto& row : (run == 0 ? newer : older).rows)
                paths[run][moduleFileName(row.first)].insert(row.first);
        }
    }
    for (const FileReport* file : {&newer, &older}) {
        for (const auto& row : file->rows) {
            const std::string base = moduleFileName(row.first);
            const bool byFile =
                options.by == Grouping::kModule && paths[0][base].size() <= 1 && paths[1][base].size() <= 1;
            keys.emplace(row.first, byFile ? base : row.first);
        }
    }
    return keys;
}

// The size of the change in the column's value.
uint64_t magnitude(const Change& c, const SortColumn& column) {
    const Figures none;
    const uint64_t o = column.value(c.older ? *c.older : none);
    const uint64_t n = column.value(c.newer ? *c.newer : none);
    return n > o ? n - o : o - n;
}

std::vector<Change> changesOf(const Options& options, const FileReport& newer, const FileReport& older) {
    const std::map<std::string, std::string> keys = pairingKeys(options, newer, older);
    std::map<std::string, Change> joined;
    for (const auto& row : newer.rows) joined[keys.at(row.first)] = {row.first, nullptr, &row.second};
    for (const auto& row : older.rows) {
        Change& c = joined[keys.at(row.first)];
        if (c.name.empty()) c.name = row.first;
        c.older = &row.second;
    }
    std::vector<Change> changes;
    changes.reserve(joined.size());
    for (auto& entry : joined) changes.push_back(std::move(entry.second));
    const SortColumn* column = sortColumn(options.sortColumn);
    if (column && column->value) {
        std::stable_sort(changes.begin(), changes.end(), [column](const Change& a, const Change& b) {
            return magnitude(a, *column) > magnitude(b, *column);
        });
    }
    if (options.top != 0 && changes.size() > options.top) changes.resize(options.top);
    return changes;
}

// The table of the changes.  Full: both runs' figures beside each change;
// else the changes alone (calls, self and total time, absolute and in
// percent), which fit a terminal of 80 columns.
TextTable diffTable(const Options& options, const FileReport& n, const FileReport& o, bool full) {
    const bool text = options.format == Format::kText;
    const std::string ns = text ? "" : " ns";
    std::vector<kxtools::Column> columns = {{"Function", 0, false}};
    for (const char* part : {" old", " new", " +/-"}) {
        if (full || std::string(part) == " +/-") columns.push_back({std::string("Calls") + part});
    }
    for (const char* what : {"Self", "Total"}) {
        for (const char* part : {" old", " new", " +/-"}) {
            if (full || std::string(part) == " +/-") columns.push_back({std::string(what) + part + ns});
        }
        // The changes alone: the percent beside its change, titled apart
        // from the table's shares.
        columns.push_back({full ? std::string(what) + " +/- %" : std::string("+/- %")});
    }
    columns.push_back({"Found in", 0, false});
    TextTable table(columns);
    const Figures zero;
    for (const Change& c : changesOf(options, n, o)) {
        const Figures& a = c.older ? *c.older : zero;
        const Figures& b = c.newer ? *c.newer : zero;
        std::vector<std::string> cells = {c.name};
        if (full) cells.insert(cells.end(), {std::to_string(a.calls), std::to_string(b.calls)});
        cells.push_back(signedCount(options, difference(b.calls, a.calls)));
        for (const auto& [older, newer] : {std::pair{a.self, b.self}, std::pair{a.total, b.total}}) {
            if (full) cells.insert(cells.end(), {timeCell(options, older), timeCell(options, newer)});
            cells.push_back(signedTime(options, difference(newer, older)));
            cells.push_back(percentChange(options, newer, older));
        }
        cells.emplace_back(c.older && c.newer ? "both" : c.older ? "old only" : "new only");
        table.add(std::move(cells));
    }
    // The CSV has the run times too, as a row of their own.
    if (options.format == Format::kCsv) {
        const uint64_t older = o.runTime, newer = n.runTime;
        const std::string change = signedTime(options, difference(newer, older));
        const std::string percent = percentChange(options, newer, older);
        table.add({kRunTimeRow, "", "", "", timeCell(options, older), timeCell(options, newer), change, percent,
                   timeCell(options, older), timeCell(options, newer), change, percent, ""});
    }
    return table;
}

size_t widestLine(const std::string& text) {
    size_t widest = 0;
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        widest = std::max(widest, end - at);
        at = end + 1;
    }
    return widest;
}

}  // namespace

namespace {

// The modules' file names of each logical file of a trace (lower case).
std::set<std::string> moduleFileNames(const std::string& traceFileName) {
    std::set<std::string> names;
    const std::vector<uint32_t> table = kxTraceFile::analyzeTraceFile(traceFileName);
    for (uint32_t n = 1; n <= (table.empty() ? 0 : table[0]); ++n) {
        kxTraceFile trace(traceFileName, n, table);
        for (const auto& entry : trace.getModuleTable()) names.insert(moduleFileName(entry.second.name()));
    }
    return names;
}

std::string listed(const std::set<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        if (!text.empty()) text += ", ";
        text += name;
    }
    return text.empty() ? "none" : text;
}

// Which choices selected something in one run only, or in neither, said
// with the run they concern.
void saySelections(const Options& options, const Reach& newer, const Reach& older, std::ostream& err) {
    if (!options.functionPatterns.empty() && !(newer.functionMatched && older.functionMatched)) {
        std::string patterns;
        for (const std::string& p : options.functionPatterns) patterns += (patterns.empty() ? "" : ",") + p;
        err << "kxreport: -functions " << patterns << ": "
            << (newer.functionMatched   ? "matches functions of the new run only"
                : older.functionMatched ? "matches functions of the old run only"
                                        : "no function of either run matches")
            << ".\n";
    }
    const std::set<int32_t> chosen(options.threads.begin(), options.threads.end());
    for (const auto& [reach, run] : {std::pair{&newer, "new"}, std::pair{&older, "old"}}) {
        const std::set<int32_t>& has = reach->threads;
        if (!chosen.empty() &&
            std::none_of(chosen.begin(), chosen.end(), [&has](int32_t t) { return has.count(t) > 0; })) {
            err << "kxreport: -threads: the " << run << " run has ";
            if (has.empty()) err << "no events";
            const char* before = has.size() == 1 ? "thread " : "threads ";
            for (const int32_t t : has) {
                err << before << t;
                before = ",";
            }
            err << ".\n";
        }
        if (options.fromNanoseconds && !reach->windowReached) {
            err << "kxreport: -from " << kxtools::durationText(*options.fromNanoseconds) << ": the " << run
                << " run ends at " << kxtools::durationText(reach->lastNanoseconds) << ".\n";
        }
    }
}

}  // namespace

void writeDiff(const Options& options, const WalkResult& newer, const WalkResult& older, size_t lineWidth,
               std::ostream& out, std::ostream& err) {
    const bool text = options.format == Format::kText;
    saySelections(options, newer.reach, older.reach, err);
    const std::set<std::string> newModules = moduleFileNames(options.traceFileName),
                                oldModules = moduleFileNames(options.oldTraceFileName);
    if (std::none_of(newModules.begin(), newModules.end(), [&](const std::string& m) { return oldModules.count(m); })) {
        err << "kxreport: the two runs share no module (new: " << listed(newModules) << "; old: " << listed(oldModules)
            << "): they are runs of different programs.\n";
    }
    const FileReport none;
    const FileReport& n = newer.files.empty() ? none : newer.files.front();
    const FileReport& o = older.files.empty() ? none : older.files.front();
    if (options.format == Format::kJson) {
        out << "{\"old run ns\": " << o.runTime << ", \"new run ns\": " << n.runTime << ", \"rows\": ";
        out << formatted(options, diffTable(options, n, o, true), lineWidth) << "}\n";
        return;
    }
    std::string table = formatted(options, diffTable(options, n, o, true), lineWidth);
    // Too wide for the terminal even with the names shortened: the changes
    // alone, and where the rest is.
    const bool narrow = text && !options.wide && lineWidth != 0 && widestLine(table) > lineWidth;
    if (narrow) table = formatted(options, diffTable(options, n, o, false), lineWidth);
    out << table;
    if (text) {
        out << "Run time " << kxtools::durationText(o.runTime) << " (old), " << kxtools::durationText(n.runTime)
            << " (new), " << signedTime(options, difference(n.runTime, o.runTime));
        if (o.runTime != 0) out << " (" << percentChange(options, n.runTime, o.runTime) << "%)";
        out << "\n";
    }
    if (narrow) out << "(Each run's own figures: -wide, -csv or -json.)\n";
}

namespace {

size_t editDistance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[b.size()];
}

// A function's name up to its parameter list.
std::string bareName(const std::string& name) { return name.substr(0, name.find('(')); }

}  // namespace

std::vector<std::string> nearestNames(const std::string& given, const std::set<std::string>& names) {
    std::vector<std::pair<size_t, std::string>> ranked;
    const std::string bare = bareName(given);
    for (const std::string& name : names) {
        const std::string other = bareName(name);
        // A name that holds the given one, or ends with it, is nearer than its distance says.
        const bool holds = !bare.empty() && other.find(bare) != std::string::npos;
        ranked.emplace_back(holds ? 0 : editDistance(bare, other), name);
    }
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> nearest;
    for (size_t i = 0; i < ranked.size() && i < 5; ++i) nearest.push_back(ranked[i].second);
    return nearest;
}

}  // namespace kxreport
