// The summary tables as kxtrace prints them, by the tools' table writer.
#include "kxtrace.hpp"
#include "table.hpp"

namespace kxtrace {

std::string summaryTable(const std::string& heading, const std::vector<SummaryRow>& rows) {
    // The numbers' columns: at least as wide as they were, two blanks more
    // than their longest text.
    kxtools::TextTable table({{heading, 0, false},
                              {"Calls", 8, true},
                              {"Exec ticks", 16, true},
                              {"Stack ticks", 16, true},
                              {"Exec %", 8, true}});
    for (const SummaryRow& row : rows) {
        table.add({row.name, std::to_string(row.calls), std::to_string(row.executionTicks),
                   std::to_string(row.stackTicks), std::to_string(row.percent)});
    }
    kxtools::TableLayout layout;
    layout.nameMinWidth = kSummaryNameWidth;
    layout.nameMaxWidth = kSummaryMaxNameWidth;
    layout.longNames = kxtools::LongNames::kOwnLine;
    return table.text(layout);
}

}  // namespace kxtrace
