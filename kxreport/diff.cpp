// Two runs compared row by row, and the names nearest to one that names
// nothing.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "columns.hpp"
#include "kxtext.hpp"
#include "report.hpp"
#include "table.hpp"

namespace kxreport {

namespace {

using kxtools::TextTable;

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
    text += timeText(size);
    return text;
}

std::string signedCount(int64_t d) {
    std::string text = d > 0 ? "+" : "";
    text += std::to_string(d);
    return text;
}

// The change in percent of the old figure, one decimal ("+12.5", "-100.0");
// "new" where the old figure is 0 and the new is not.
std::string percentChange(uint64_t newer, uint64_t older) {
    if (older == 0) return newer == 0 ? "0.0" : "new";
    const std::string size = kxtools::percentText(newer >= older ? newer - older : older - newer, older);
    return (newer > older ? "+" : newer < older ? "-" : "") + size;
}

// The size of the change in the column's value.
uint64_t magnitude(const Change& c, const SortColumn& column) {
    const Figures none;
    const uint64_t o = column.value(c.older ? *c.older : none);
    const uint64_t n = column.value(c.newer ? *c.newer : none);
    return n > o ? n - o : o - n;
}

std::vector<Change> changesOf(const Options& options, const FileReport& newer, const FileReport& older) {
    std::map<std::string, Change> joined;
    for (const auto& row : newer.rows) joined[row.first] = {row.first, nullptr, &row.second};
    for (const auto& row : older.rows) {
        Change& c = joined[row.first];
        c.name = row.first;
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
        columns.push_back({std::string(what) + (full ? " +/- %" : " %")});
    }
    columns.push_back({"Found in", 0, false});
    TextTable table(columns);
    const Figures zero;
    for (const Change& c : changesOf(options, n, o)) {
        const Figures& a = c.older ? *c.older : zero;
        const Figures& b = c.newer ? *c.newer : zero;
        std::vector<std::string> cells = {c.name};
        if (full) cells.insert(cells.end(), {std::to_string(a.calls), std::to_string(b.calls)});
        cells.push_back(signedCount(difference(b.calls, a.calls)));
        for (const auto& [older, newer] : {std::pair{a.self, b.self}, std::pair{a.total, b.total}}) {
            if (full) cells.insert(cells.end(), {timeCell(options, older), timeCell(options, newer)});
            cells.push_back(signedTime(options, difference(newer, older)));
            cells.push_back(percentChange(newer, older));
        }
        cells.emplace_back(c.older && c.newer ? "both" : c.older ? "old only" : "new only");
        table.add(std::move(cells));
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

void writeDiff(const Options& options, const WalkResult& newer, const WalkResult& older, size_t lineWidth,
               std::ostream& out) {
    const bool text = options.format == Format::kText;
    const FileReport none;
    const FileReport& n = newer.files.empty() ? none : newer.files.front();
    const FileReport& o = older.files.empty() ? none : older.files.front();
    std::string table = formatted(options, diffTable(options, n, o, true), lineWidth);
    // Too wide for the terminal even with the names shortened: the changes
    // alone, and where the rest is.
    const bool narrow = text && !options.wide && lineWidth != 0 && widestLine(table) > lineWidth;
    if (narrow) table = formatted(options, diffTable(options, n, o, false), lineWidth);
    out << table;
    if (text) {
        out << "Run time " << timeText(o.runTime) << " (old), " << timeText(n.runTime) << " (new), "
            << signedTime(options, difference(n.runTime, o.runTime)) << " (" << percentChange(n.runTime, o.runTime)
            << "%)\n";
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
