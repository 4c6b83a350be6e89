// The composed traces of kxexport's tests and of its fuzz target's seeds.
#include "export_traces.hpp"

#include <algorithm>

#include "kxmessage.hpp"
#include "testsupport/numbered_name.hpp"

namespace exporttest {

using testsupport::TraceDescription;
using S = testsupport::TraceStep;

std::string unknownFunctionName() { return kxMessage(kMessageUnknownFunction).asString(); }

TraceDescription twoThreads() {
    TraceDescription d;
    d.timed = true;
    d.clockFrequency = 10000000;
    d.headerFlags = 0x1;  // the buffer wrapped
    d.callOverhead = 2;
    d.returnOverhead = 2;
    d.userEventOverhead = 1;
    testsupport::TraceModuleSpec prog{
        .id = 1,
        .name = "prog.exe",
        .functions = {{1, "main"}, {2, "Tree::grow"}, {3, "middle"}, {4, "leaf"}, {5, unknownFunctionName()}},
        .compileUnits = {{1, "prog.c", {1, 2, 3, 4}}, {2, "(unknown compile unit)", {5}}}};
    prog.functions[1].classId = 1;
    d.modules = {prog,
                 {.id = 2,
                  .name = "helper.dll",
                  .functions = {{6, "help \"quoted\" <&>"}, {7, "odd;name\x80"}},
                  .compileUnits = {{3, "helper.c", {6, 7}}}}};
    testsupport::TraceClassSpec tree;
    tree.id = 1;
    tree.name = "Tree";
    d.classes = {tree};
    d.userEvents = {"PerfStart", "PerfStop"};
    d.notes = {{3, "look here"}};
    d.script = {
        S::call(5, 10),  // 1: made up by the flush for a return whose call was lost
        S::call(1, 12),  // 2: main
        S::call(2, 7),   // 3: Tree::grow, with the note
        S::call(3, 5),   // 4: middle
        S::call(4, 20),  // 5: leaf
        S::ret(15),      // 6
        S::user(1, 4),   // 7: PerfStart in middle
        S::ret(6),       // 8: middle
        S::create(2, 0x1000, 0x100),
        S::switchTo(2),
        S::call(2, 8),  // 9: thread 2
        S::call(6, 9),  // 10: helper
        S::call(4, 3),  // 11: leaf
        S::ret(11),     // 12
        S::ret(2),      // 13: helper, its delta less than the overhead
        S::switchTo(1),
        S::call(4, 2),  // 14: leaf under Tree::grow
        S::ret(3),      // 15
        S::markers(100, 900),
        S::ret(5),  // 16: Tree::grow, with the time before the monitor
        S::switchTo(2),
        S::ret(4),       // 17: Tree::grow of thread 2
        S::user(2, 1),   // 18: PerfStop with no call open
        S::call(1, 3),   // 19: main of thread 2, open at the end
        S::call(4, 30),  // 20: leaf, open at the end
        S::switchTo(1),
        S::ret(7),      // 21: main
        S::ret(2),      // 22: the made-up call
        S::call(7, 1),  // 23: a name with the folded stacks' separator and a Windows-1252 byte
        S::ret(9),      // 24
    };
    return d;
}

TraceDescription untimed() {
    TraceDescription d = twoThreads();
    d.timed = false;
    d.headerFlags = 0;
    d.script.erase(
        std::remove_if(d.script.begin(), d.script.end(), [](const S& s) { return s.kind == S::kMarkerPair; }),
        d.script.end());
    return d;
}

TraceDescription otherRun() {
    TraceDescription d;
    d.clockFrequency = 10000000;
    d.modules = {{.id = 1,
                  .name = "other.exe",
                  .functions = {{1, "start"}, {2, "work"}},
                  .compileUnits = {{1, "other.c", {1, 2}}}}};
    d.script = {S::call(1, 5), S::call(2, 40), S::ret(30), S::call(2, 7), S::ret(9), S::ret(3)};
    return d;
}

TraceDescription equalTimes() {
    TraceDescription d;
    d.clockFrequency = 10000000;
    d.callOverhead = 2;
    d.returnOverhead = 2;
    d.modules = {{.id = 1,
                  .name = "equal.exe",
                  .functions = {{1, "main"}, {2, "outer"}, {3, "inner"}, {4, "zero"}, {5, "after"}},
                  .compileUnits = {{1, "equal.c", {1, 2, 3, 4, 5}}}}};
    d.script = {
        S::call(1, 5),                 // main at 3 ticks
        S::call(2, 2),                 // outer with main
        S::call(4, 2),                 // zero: no length, with outer
        S::ret(2),     S::call(3, 1),  // inner with outer, and ending with it
        S::call(4, 2),                 // zero at inner's start
        S::ret(1),     S::ret(5),
        S::ret(2),                     // outer
        S::call(4, 2),                 // zero where outer ended
        S::ret(0),     S::call(5, 2),  // after: starts where outer ended
        S::ret(4),     S::call(4, 2),  // zero where after ended, main ending there too
        S::ret(2),
        S::ret(2),  // main
    };
    return d;
}

TraceDescription withFunctions(uint16_t count, const char* prefix) {
    TraceDescription d;
    d.clockFrequency = 1000000000;
    testsupport::TraceModuleSpec m;
    m.id = 1;
    m.name = "paths.exe";
    for (uint16_t id = 1; id <= count; ++id) m.functions.push_back({id, testsupport::numberedName(prefix, id - 1)});
    d.modules = {m};
    return d;
}

TraceDescription benchmarkShape(uint64_t calls) {
    TraceDescription d = withFunctions(20, "f");
    d.script.push_back(S::call(1, 300000000));
    d.script.push_back(S::ret(10));
    uint64_t made = 1;
    for (uint64_t tree = 0; made < calls; ++tree) {
        const uint64_t depth = std::min<uint64_t>(1 + tree % 4, calls - made);
        for (uint64_t level = 0; level < depth; ++level) {
            d.script.push_back(S::call(static_cast<uint16_t>(1 + (tree + level) % 20), 20 + (tree + level) % 50));
        }
        for (uint64_t level = 0; level < depth; ++level) d.script.push_back(S::ret(10 + (tree + level) % 40));
        made += depth;
    }
    return d;
}

}  // namespace exporttest
