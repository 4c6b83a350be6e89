// The reports made of a walk, as text, CSV or JSON.
#pragma once

#include <iosfwd>
#include <string>

#include "table.hpp"
#include "walk.hpp"

namespace kxreport {

// The function table (or the rows of the grouping) of each file.
void writeTable(const Options& options, const WalkResult& walk, size_t lineWidth, std::ostream& out);
// The callers' or callees' trees of each file.
void writeTrees(const Options& options, const WalkResult& walk, size_t lineWidth, std::ostream& out);
// NEW against OLD, row by row; to `err` the choices that selected nothing
// in a run, and two runs that share no module.
void writeDiff(const Options& options, const WalkResult& newer, const WalkResult& older, size_t lineWidth,
               std::ostream& out, std::ostream& err);
// The notes and user events.
void writeMarks(const Options& options, const WalkResult& walk, size_t lineWidth, std::ostream& out);

// A figure for people (a time), or for scripts (nanoseconds).
std::string timeCell(const Options& options, uint64_t nanoseconds);

// The text of a table in the options' format; for people, its first column
// at most nameMaxWidth wide (but with -wide), and with splitColumns the
// columns that do not fit the line under the others.
std::string formatted(const Options& options, const kxtools::TextTable& table, size_t lineWidth,
                      size_t nameMaxWidth = static_cast<size_t>(-1), bool splitColumns = false);

// Up to five of the names nearest to the given one (by their edit distance,
// parameters left out).
std::vector<std::string> nearestNames(const std::string& given, const std::set<std::string>& names);

}  // namespace kxreport
