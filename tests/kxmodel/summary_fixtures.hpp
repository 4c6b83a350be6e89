// Fixtures of the summary-table tests: a composed trace with two modules,
// two classes, four functions and three threads.
#pragma once

#include <set>

#include "kxsumflt.hpp"
#include "kxsumtbl.hpp"
#include "trcfile_fixtures.hpp"

namespace summarytest {

using testsupport::TraceStep;

// Module 1 "app.exe": A (1, class 1) and B (2, class 2); module 2 "lib.dll":
// C (3, class 1) and D (4, class 2).  Execution times (own time per call):
//   thread 1: A (8) calls B (5) and C (2)
//   thread 2: B (9), B (7)
//   thread 3: D (3) calls D (6); C (20)
inline testsupport::TraceDescription composerTrace() {
    testsupport::TraceDescription d;
    d.clockFrequency = 1000;
    testsupport::TraceModuleSpec app{.id = 1, .name = "app.exe"};
    app.functions.push_back({1, "A", 0x800, 0x10, 0x401000, 1, 0, 0, 0, 1, 0x1000});
    app.functions.push_back({2, "B", 0x800, 0x10, 0x401010, 2, 0, 0, 0, 1, 0x1010});
    testsupport::TraceModuleSpec lib{.id = 2, .name = "lib.dll"};
    lib.functions.push_back({3, "C", 0x800, 0x10, 0x501000, 1, 0, 0, 0, 1, 0x1000});
    lib.functions.push_back({4, "D", 0x800, 0x10, 0x501010, 2, 0, 0, 0, 1, 0x1010});
    d.modules = {app, lib};
    d.classes = {{1, "Shape", 8, 0, 0, {}, {}}, {2, "Node", 8, 0, 0, {}, {}}};
    d.script = {TraceStep::call(1, 0),  TraceStep::call(2, 4),  TraceStep::ret(5),     TraceStep::call(3, 1),
                TraceStep::ret(2),      TraceStep::ret(3),      TraceStep::create(2),  TraceStep::switchTo(2),
                TraceStep::call(2, 10), TraceStep::ret(9),      TraceStep::call(2, 1), TraceStep::ret(7),
                TraceStep::create(3),   TraceStep::switchTo(3), TraceStep::call(4, 1), TraceStep::call(4, 2),
                TraceStep::ret(6),      TraceStep::ret(1),      TraceStep::call(3, 1), TraceStep::ret(20)};
    return d;
}

// The ids of a caller or callee set.
inline std::set<uint16_t> ids(const TraceUnitListTable& theList) {
    std::set<uint16_t> out;
    for (const auto& id : theList) {
        out.insert(id.traceUnitId());
    }
    return out;
}

// Flags that select exactly the given 0-based thread numbers.
inline kxBitFlags threads(std::initializer_list<uint32_t> theThreads) {
    kxBitFlags flags(3, false);
    for (uint32_t t : theThreads) {
        flags.setBit(t);
    }
    return flags;
}

}  // namespace summarytest
