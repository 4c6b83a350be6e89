// The summary tables as kxtrace prints them.
#include <algorithm>

#include "kxtrace.hpp"

namespace kxtrace {

namespace {

// A text with blanks to the width of its column: before it (right), or
// after it.
void padded(std::string& out, const std::string& text, size_t width, bool right) {
    const std::string blanks(text.size() < width ? width - text.size() : 0, ' ');
    out += right ? blanks + text : text + blanks;
}

}  // namespace

std::string summaryTable(const std::string& heading, const std::vector<SummaryRow>& rows) {
    const std::vector<std::string> titles = {heading, "Calls", "Exec ticks", "Stack ticks", "Exec %"};
    std::vector<std::vector<std::string>> cells;
    cells.reserve(rows.size());
    for (const SummaryRow& row : rows)
        cells.push_back({row.name, std::to_string(row.calls), std::to_string(row.executionTicks),
                         std::to_string(row.stackTicks), std::to_string(row.percent)});
    // The numbers' columns: at least as wide as they were, two blanks more
    // than their longest text.
    std::vector<size_t> widths = {kSummaryNameWidth, 8, 16, 16, 8};
    size_t longestName = 0;
    for (const std::vector<std::string>& row : cells) {
        longestName = std::max(longestName, row[0].size());
        for (size_t k = 1; k < row.size(); ++k) widths[k] = std::max(widths[k], row[k].size() + 2);
    }
    widths[0] = std::clamp(longestName + 2, kSummaryNameWidth, kSummaryMaxNameWidth);

    std::string out;
    auto line = [&](const std::vector<std::string>& row) {
        // A name too long for its column stands on a line of its own; the
        // numbers follow on the next, in their columns.
        if (row[0].size() + 2 > widths[0]) {
            out += row[0] + "\n";
            padded(out, "", widths[0], false);
        } else {
            padded(out, row[0], widths[0], false);
        }
        for (size_t k = 1; k < row.size(); ++k) padded(out, row[k], widths[k], true);
        out += "\n";
    };
    line(titles);
    for (const std::vector<std::string>& row : cells) line(row);
    return out;
}

}  // namespace kxtrace
