// Shared pieces of the append tool's tests: running the tool in-process,
// and the logical trace files that the tests join.
#pragma once

#include <string>
#include <vector>

#include "testsupport/platform_doubles.hpp"
#include "testsupport/trace_composer.hpp"

namespace appendtest {

struct Outcome {
    int status = 0;
    std::string out, err;
};
Outcome runTool(const std::vector<std::string>& arguments);

// Three logical trace files whose ids collide (see append_support.cpp).
testsupport::TraceDescription traceA();
testsupport::TraceDescription traceB();
testsupport::TraceDescription traceC();
// A small trace of one module and two functions, every function called.
testsupport::TraceDescription smallTrace(bool timed = true);

// The joined bytes of the composed traces.
std::vector<uint8_t> joined(const std::vector<testsupport::TraceDescription>& traces);
// Writes the joined traces into the folder; returns the file's name.
std::string writeJoined(const testsupport::TempDir& dir, const std::string& name,
                        const std::vector<testsupport::TraceDescription>& traces);

}  // namespace appendtest
