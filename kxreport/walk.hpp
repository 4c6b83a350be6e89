// The pass over a trace's events that the reports are made of.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kxreport.hpp"

namespace kxreport {

// A row's figures in nanoseconds.  Total time is a call's own time and its
// callees'; a call within a call of the same row adds no total time of its
// own (no time counts twice).
struct Figures {
    uint64_t calls = 0;
    uint64_t self = 0;
    uint64_t total = 0;
    // Of single calls (kept when -stats asks).
    uint64_t selfMin = UINT64_MAX, selfMax = 0, totalMin = UINT64_MAX, totalMax = 0;
    void add(const Figures& other);
};

// A node of a callers' or callees' tree: a function on an edge, the calls
// along it and their time (the total time of the calls of the tree's root).
struct TreeNode {
    std::string name;
    uint64_t calls = 0;
    uint64_t nanoseconds = 0;
    std::vector<TreeNode> children;
};

// A user event or a note, where it happened.
struct Mark {
    bool note = false;
    uint32_t event = 0;
    int32_t thread = 0;
    uint64_t nanoseconds = 0;
    std::string text;
};

// What one logical trace file (or all, together) holds.
struct FileReport {
    std::string label;                    // "Trace file #2", empty for a single file
    std::map<std::string, Figures> rows;  // by the name of the row
    uint64_t runTime = 0;                 // the selected time (the rows' self time summed)
    std::vector<TreeNode> trees;          // -callers, -callees: a tree per matching function
    std::vector<Mark> marks;              // -notes
    bool timed = true;
};

// What the walk found about the choices: enough to say which selected
// nothing.
struct Reach {
    std::set<int32_t> threads;  // threads with events
    bool functionMatched = false;
    bool windowReached = false;
    uint64_t lastNanoseconds = 0;
    bool shown = false;                 // a call was selected
    std::set<std::string> names;        // every function's name (for the nearest names)
    std::set<std::string> nameMatches;  // the functions that -callers, -callees name
};

struct WalkResult {
    std::vector<FileReport> files;
    Reach reach;
    uint64_t events = 0;
    // Logical files read through the model's cursor because the direct pass
    // does not read them alike (a sound trace has none).
    uint32_t cursorFiles = 0;
};

// The walk of every logical file of the trace file for the options (its
// mode, grouping, choices and name).
WalkResult walkTrace(const Options& options, const std::string& traceFileName);

// The nanoseconds as "1.234 ms", "12.5 us", "75 ns".
std::string timeText(uint64_t nanoseconds);

}  // namespace kxreport
