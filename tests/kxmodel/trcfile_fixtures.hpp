// Fixtures of the trace-file object tests: composed traces written to files
// in the test's working folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "kxbinstrm.hpp"
#include "kxtrcfil.hpp"
#include "testsupport/trace_composer.hpp"

namespace trcfiletest {

using testsupport::ComposedTrace;
using testsupport::TraceDescription;
using testsupport::TraceStep;

// A file in the working folder, removed again at the end of the test.
class TraceFileOnDisk {
public:
    TraceFileOnDisk(const std::string& name, const std::vector<uint8_t>& bytes) : _path("trcfile_" + name + ".trc") {
        testsupport::writeTraceFile(_path, bytes);
    }
    ~TraceFileOnDisk() { std::remove(_path.c_str()); }
    TraceFileOnDisk(const TraceFileOnDisk&) = delete;
    TraceFileOnDisk& operator=(const TraceFileOnDisk&) = delete;
    const std::string& path() const { return _path; }

private:
    std::string _path;
};

// Two modules (one without events), three functions, a class, a source file,
// two user events, two threads, a marker pair and a note.
inline TraceDescription sampleTrace() {
    TraceDescription d{.comment = "sample run",
                       .clockFrequency = 1000000,
                       .softwarePlatform = 0x34,
                       .callOverhead = 2,
                       .returnOverhead = 2,
                       .userEventOverhead = 1};
    testsupport::TraceModuleSpec app{.id = 1, .name = "app.exe"};
    app.functions.push_back({1, "main", 0x800, 0x40, 0x401000, 0, 1, 10, 0, 1, 0x1000});
    app.functions.push_back({2, "Shape::area", 0x802, 0x20, 0x401040, 1, 1, 20, 0, 1, 0x1040});
    app.functions.push_back({7, "helper", 0x800, 0x10, 0x401080, 0, 0, 0, 0, 1, 0x1080});
    app.compileUnits.push_back({1, "app.cpp", {1, 2}});
    app.compileUnits.push_back({2, "util.cpp", {7}});
    d.modules = {app, {.id = 3, .name = "lib.dll"}};
    d.userEvents = {"start", "stop"};
    d.classes = {{1, "Shape", 8, 1, 5, {}, {}}};
    d.sourceFiles = {{1, "app.cpp"}};
    d.notes = {{2, "area called"}};
    d.script = {TraceStep::call(1, 0),      TraceStep::call(2, 10), TraceStep::user(1, 5),  TraceStep::ret(9),
                TraceStep::markers(4, 100), TraceStep::create(2),   TraceStep::switchTo(2), TraceStep::call(7, 7),
                TraceStep::user(2, 1),      TraceStep::ret(3),      TraceStep::switchTo(1), TraceStep::ret(6)};
    return d;
}

// Swaps table entries i and j of the logical file that starts at `start`.
inline void swapTableEntries(std::vector<uint8_t>& bytes, size_t start, size_t i, size_t j) {
    for (size_t k = 0; k < 16; ++k) {
        std::swap(bytes[start + 30 + i * 16 + k], bytes[start + 30 + j * 16 + k]);
    }
}

}  // namespace trcfiletest
