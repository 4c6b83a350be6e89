// The composed traces of kxexport's tests and of its fuzz target's seeds.
#pragma once

#include <cstdint>
#include <string>

#include "testsupport/trace_composer.hpp"

namespace exporttest {

// Two threads, nested calls, a call of the unknown function that a wrap
// made up (the header says the buffer wrapped), user events, a flush-marker
// pair, a note on event 3, calls still open at the end, hook overheads, a
// name with the folded stacks' separator and a Windows-1252 byte.
testsupport::TraceDescription twoThreads();
// The same without timestamps (and without the wrap).
testsupport::TraceDescription untimed();
// A smaller run: one thread, another module (the second logical file of a
// joined trace).
testsupport::TraceDescription otherRun();

// Calls that start or end together and calls of no length, as a coarse
// clock gives them (deltas no larger than the hook overheads).
testsupport::TraceDescription equalTimes();

// A timed trace (1 GHz) of one module whose functions are named prefix0,
// prefix1, ...; no events.
testsupport::TraceDescription withFunctions(uint16_t count, const char* prefix);
// The benchmarks' shape (20 functions, call trees one to four deep, a 1 GHz
// clock) at the times of a trace of three million calls, about 0.3 s.
testsupport::TraceDescription benchmarkShape(uint64_t calls);

// The name of the unknown function, as the catalogue gives it.
std::string unknownFunctionName();

}  // namespace exporttest
