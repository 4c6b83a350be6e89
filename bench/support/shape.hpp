// The traces of the benchmarks: a fixed call shape, composed once per size
// in a process and written to disk, and a measurement of the process.
#pragma once

#include <cstdint>
#include <string>

namespace testsupport {
struct TraceDescription;
}

namespace kxbench {

// The call shape of every benchmark trace (and of the C program that
// compare.sh records for the comparison): 20 functions; call trees one to
// four calls deep, the depth cycling 1, 2, 3, 4; one thread; a timed trace
// with deltas of one byte.
struct ShapedTrace {
    std::string path;         // the trace file
    uint64_t calls = 0;       // function calls
    uint64_t events = 0;      // counted events (calls and returns)
    uint64_t fileBytes = 0;   // the whole file
    uint64_t traceBytes = 0;  // the event section
};

// The trace of that many calls, composed on first use in this process and
// written to the folder named by KX_BENCH_DIR (default: a temporary folder
// of the process) as kxbench-shape-<calls>.trc.  With more threads, the
// call trees take turns on threads 1..threads (a switch before each tree).
const ShapedTrace& shapedTrace(uint64_t calls, uint32_t threads = 1);

// A trace of that many calls composed from the description and written
// beside the shape traces as `name` (the process ends when it cannot be).
ShapedTrace writeTrace(const testsupport::TraceDescription& theDescription, const std::string& name, uint64_t calls);

// The resident memory of the process in bytes (0 where it is not known).
uint64_t residentBytes();

}  // namespace kxbench
