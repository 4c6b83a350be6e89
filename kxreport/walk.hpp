// The pass over a trace's events that the reports are made of.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kxreport.hpp"
#include "tracewalk.hpp"

namespace kxreport {

// A row's figures in nanoseconds.  Total time is a call's own time and its
// callees'; a call within a call of the same row adds no total time of its
// own (no time counts twice).  Self and total time are the row's within the
// window, a call open at its start included.
struct Figures {
    uint64_t calls = 0;
    uint64_t self = 0;
    uint64_t total = 0;
    // The statistics of single calls (kept when -stats asks), all of the
    // same calls, those counted in `calls` (made in the window), each with
    // its own self and total time (a recursive call's total includes the
    // calls of the same function within it): their sums, least and most.
    uint64_t callsSelf = 0, callsTotal = 0;
    uint64_t selfMin = UINT64_MAX, selfMax = 0, totalMin = UINT64_MAX, totalMax = 0;
    void add(const Figures& other);
    uint64_t selfAverage() const { return calls == 0 ? 0 : callsSelf / calls; }
    uint64_t totalAverage() const { return calls == 0 ? 0 : callsTotal / calls; }
};

// A node of a callers' or callees' tree: a function on an edge, the calls
// along it and their time (the total time of the calls of the tree's root).
// Trees are as deep as the trace's calls: a tree is destroyed without a
// call per level, and copied by mergeTree only.
struct TreeNode {
    TreeNode() = default;
    TreeNode(TreeNode&&) noexcept = default;
    TreeNode& operator=(TreeNode&&) noexcept = default;
    TreeNode(const TreeNode&) = delete;
    TreeNode& operator=(const TreeNode&) = delete;
    ~TreeNode();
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

// What the walk found about the choices (enough to say which selected
// nothing) and the names.
struct Reach : kxtools::Reach {
    std::set<std::string> names;        // every function's name (for the nearest names)
    std::set<std::string> nameMatches;  // the functions that -callers, -callees name
};

struct WalkResult {
    std::vector<FileReport> files;
    Reach reach;
    uint64_t events = 0;
};

// The walk of every logical file of the trace file for the options (its
// mode, grouping, choices and name).
WalkResult walkTrace(const Options& options, const std::string& traceFileName);

}  // namespace kxreport
