// Seeds of kxexport_fuzz: the composed traces of kxexport's tests (two
// threads with a wrap, user events and a note; the same untimed; two logical
// files joined), written into the folder named by the argument.
#include <cstdio>
#include <string>

#include "export_traces.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kxexport_seeds folder\n");
        return 2;
    }
    const std::string folder = argv[1];
    using testsupport::composeTrace;
    try {
        testsupport::writeTraceFile(folder + "/two_threads.trc", composeTrace(exporttest::twoThreads()).bytes);
        testsupport::writeTraceFile(folder + "/untimed.trc", composeTrace(exporttest::untimed()).bytes);
        testsupport::writeTraceFile(
            folder + "/joined.trc",
            testsupport::concatenate({composeTrace(exporttest::twoThreads()), composeTrace(exporttest::otherRun())}));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kxexport_seeds: %s\n", e.what());
        return 1;
    }
    return 0;
}
