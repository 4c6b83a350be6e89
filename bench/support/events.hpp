// The per-function summary built from the events of a trace: what a
// profiler's report shows, computed with the event cursor.
#pragma once

#include <cstdint>
#include <map>

class kxTraceFile;
class kxEventFilter;

namespace kxbench {

struct FunctionFigures {
    uint64_t calls = 0;
    int64_t totalTime = 0;  // ticks from each call to its return
    int64_t selfTime = 0;   // the same, less the time of the calls it made
};
using FunctionSummary = std::map<uint16_t, FunctionFigures>;

// Walks every event that the filter accepts with an event cursor and adds
// up per function the calls, total and self time.  Returns the number of
// events walked.
uint64_t summarizeEvents(kxTraceFile& trace, kxEventFilter& filter, FunctionSummary& summary);

}  // namespace kxbench
