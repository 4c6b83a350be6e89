// kxreport's CSV output, run in-process, as rows of cells for the tests.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kxreport.hpp"

namespace reporttest {

// The cells of CSV lines (a quoted comma is a cell's; the quotes go).
inline std::vector<std::vector<std::string>> csvRows(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<std::string> cells;
        std::string cell;
        bool quoted = false;
        for (char c : line) {
            if (c == '"')
                quoted = !quoted;
            else if (c == ',' && !quoted)
                cells.push_back(std::exchange(cell, ""));
            else
                cell += c;
        }
        cells.push_back(cell);
        rows.push_back(cells);
    }
    return rows;
}

// The rows of kxreport's -csv table for the arguments (the trace and the
// choices), after its heading; what went to standard error in `err`.
inline std::vector<std::vector<std::string>> csvReport(std::vector<std::string> arguments, std::string* err = nullptr) {
    arguments.insert(arguments.begin(), "kxreport");
    arguments.push_back("-csv");
    std::ostringstream out, errors;
    EXPECT_EQ(kxreport::run(arguments, out, errors), 0) << errors.str();
    if (err) *err = errors.str();
    std::vector<std::vector<std::string>> rows = csvRows(out.str());
    if (!rows.empty()) rows.erase(rows.begin());
    return rows;
}

}  // namespace reporttest
