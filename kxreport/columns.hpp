// The columns that the rows sort by: one list, which -sort takes its names
// from, the table sorts its rows by and the diff its changes by.
#pragma once

#include <cstdint>
#include <string>

#include "walk.hpp"

namespace kxreport {

struct SortColumn {
    const char* name;  // as -sort takes it: the column's title in lower case
    // The row's value in the column (larger first); none for "name", which
    // keeps the rows in the order of their names.
    uint64_t (*value)(const Figures&);
};

// The column of the name, null for none; "" is "total".
const SortColumn* sortColumn(const std::string& name);
// The names, "total, calls, self, ...", for the usage text and errors.
std::string sortColumnNames();

}  // namespace kxreport
