// A reference model of kxreport's figures, computed straight from a composed
// trace's event script (no model library): a stack per thread, each
// interval between two events charged to the call on top of the earlier
// event's thread.  For traces without hook overheads or flush markers, whose
// clock is the sum of the deltas; a 1 GHz clock, so that ticks are
// nanoseconds.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "testsupport/trace_composer.hpp"

namespace reporttest {

struct RefFigures {
    uint64_t calls = 0, self = 0, total = 0;
    uint64_t selfMin = UINT64_MAX, selfMax = 0, totalMin = UINT64_MAX, totalMax = 0;
};

// What the reference counts, and of which calls.
struct RefChoices {
    int thread = 0;      // only this thread; 0: every one
    uint32_t depth = 0;  // only calls this deep or less; deeper calls' time goes to their caller at that depth
    bool byThread = false;
    // Only these functions; empty: every one.  The time of the others goes to
    // their nearest shown caller.
    std::set<std::string> functions;
};

// By function name (or "Thread n").
std::map<std::string, RefFigures> referenceTable(const testsupport::TraceDescription& d, const RefChoices& c = {});

// A tree as paths of names from the root, with calls and time: the callees
// of the outermost calls of `root` (paths down from it), or its callers
// (paths from it up through its callers to the thread, "(thread N)").
struct RefEdge {
    uint64_t calls = 0, nanoseconds = 0;
};
using RefTree = std::map<std::vector<std::string>, RefEdge>;
RefTree referenceCallees(const testsupport::TraceDescription& d, const std::string& root);
RefTree referenceCallers(const testsupport::TraceDescription& d, const std::string& root);

// A random script of calls, returns and user events on two threads over the
// module's functions, every call returned by the end; deltas 1-50 ticks.
testsupport::TraceDescription randomTrace(uint32_t seed, uint32_t steps);

}  // namespace reporttest
