// Writes a composed trace of the benchmarks' shape for the tools' signal
// test: shape_trace FILE CALLS.
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "export_traces.hpp"
#include "testsupport/trace_composer.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: shape_trace FILE CALLS\n");
        return 2;
    }
    try {
        const auto calls = std::strtoull(argv[2], nullptr, 10);
        const testsupport::ComposedTrace trace = testsupport::composeTrace(exporttest::benchmarkShape(calls));
        testsupport::writeTraceFile(argv[1], testsupport::concatenate({trace}));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "shape_trace: %s\n", e.what());
        return 1;
    }
    return 0;
}
