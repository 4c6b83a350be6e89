// The sort columns.
#include "columns.hpp"

#include <iterator>

namespace kxreport {

namespace {

// The least of a row without calls is 0, as the table shows it.
const SortColumn kColumns[] = {
    {"total", [](const Figures& f) { return f.total; }},
    {"calls", [](const Figures& f) { return f.calls; }},
    {"self", [](const Figures& f) { return f.self; }},
    {"self-avg", [](const Figures& f) { return f.selfAverage(); }},
    {"self-min", [](const Figures& f) { return f.calls ? f.selfMin : 0; }},
    {"self-max", [](const Figures& f) { return f.selfMax; }},
    {"total-avg", [](const Figures& f) { return f.totalAverage(); }},
    {"total-min", [](const Figures& f) { return f.calls ? f.totalMin : 0; }},
    {"total-max", [](const Figures& f) { return f.totalMax; }},
    {"name", nullptr},
};

}  // namespace

// The returned pointer points into a table of static storage, so it stays valid for the whole run.
const SortColumn* sortColumn(const std::string& name) {
    // An empty name, meaning no -sort was given, picks the first entry, "total".
    if (name.empty()) return &kColumns[0];
    for (const SortColumn& c : kColumns) {
        // Names must match exactly, case included, so "Total" finds nothing and returns null.
        if (name == c.name) return &c;
    }
    return nullptr;
}

// Names are listed in table order, "name" last, separated by a comma and a space.
std::string sortColumnNames() {
    std::string names;
    for (const SortColumn& c : kColumns) {
        if (!names.empty()) names += ", ";
        names += c.name;
    }
    return names;
}

}  // namespace kxreport
