#include "append_support.hpp"

#include <sstream>

#include "kxappend.hpp"

namespace appendtest {

using namespace testsupport;
using S = TraceStep;

namespace {
TraceModuleSpec moduleSpec(uint16_t id, const std::string& name) {
    TraceModuleSpec m;
    m.id = id;
    m.name = name;
    return m;
}
TraceClassSpec classSpec(uint16_t id, const std::string& name) {
    TraceClassSpec c;
    c.id = id;
    c.name = name;
    return c;
}
}  // namespace

Outcome runTool(const std::vector<std::string>& arguments) {
    std::ostringstream out, err;
    Outcome o;
    o.status = kxappend::run(arguments, out, err);
    o.out = out.str();
    o.err = err.str();
    return o;
}

// prog.exe (1) with main in main.c and helper in util.c; lib.dll (3, a gap)
// with libfn.  Ends with calls open on three threads.  The deltas past 32
// bits (records with the 0xFF prefix) come where no call is active, so
// that every call time fits the summary's 32-bit minimum and maximum.
TraceDescription traceA() {
    TraceDescription d;
    d.comment = "";
    d.date = "01022026";
    d.time = "23:00:00";
    TraceModuleSpec prog = moduleSpec(1, "prog.exe");
    prog.functions = {{1, "main"}, {2, "helper"}};
    prog.compileUnits = {{1, "main.c", {1}}, {2, "util.c", {2}}};
    TraceModuleSpec lib = moduleSpec(3, "lib.dll");
    TraceFunctionSpec libfn{3, "libfn"};
    libfn.classId = 1;
    libfn.sourceFileId = 2;
    lib.functions = {libfn};
    lib.compileUnits = {{3, "lib.c", {3}}};
    d.modules = {prog, lib};
    d.userEvents = {"start", "stop"};
    d.classes = {classSpec(1, "Alpha")};
    d.sourceFiles = {{1, "main.c"}, {2, "lib.c"}};
    d.notes = {{2, "a note"}};
    d.script = {S::call(1, 0x100000000),
                S::user(1, 3),
                S::call(2, 5),
                S::ret(2),
                S::create(2, 0x1000, 0x2000),
                S::switchTo(2),
                S::call(3, 4).inLongForm(),
                S::user(2, 1).inLongForm(),
                S::markers(6, 50),
                S::switchTo(1),
                S::call(2, 7),
                S::ret(1),
                S::create(3),
                S::switchTo(3),
                S::call(1, 2)};
    return d;
}

// lib.dll as module 1 with libfn (class Alpha under another id), other.dll
// with a second "main" (in other.c) and "extra" on an id that file A uses.
TraceDescription traceB() {
    TraceDescription d;
    d.comment = "run B";
    d.date = "01032026";
    d.time = "01:00:00";
    TraceModuleSpec lib = moduleSpec(1, "lib.dll");
    TraceFunctionSpec libfn{1, "libfn"};
    libfn.classId = 2;
    libfn.sourceFileId = 1;
    lib.functions = {libfn};
    lib.compileUnits = {{1, "lib.c", {1}}};
    TraceModuleSpec other = moduleSpec(2, "other.dll");
    other.functions = {{2, "main"}, {3, "extra"}};
    other.compileUnits = {{2, "other.c", {2}}, {3, "util.c", {3}}};
    d.modules = {lib, other};
    d.userEvents = {"start", "b-only"};
    d.classes = {classSpec(1, "Beta"), classSpec(2, "Alpha")};
    d.sourceFiles = {{1, "lib.c"}};
    d.notes = {{1, "b first"}, {8, "b last"}};
    d.script = {S::call(3, 0x100000009),
                S::user(2, 1),
                S::ret(2),
                S::create(2),
                S::switchTo(2),
                S::call(1, 3).inLongForm(),
                S::call(2, 5),
                S::user(1, 1).inLongForm(),
                S::ret(1),
                S::ret(1),
                S::switchTo(3),
                S::call(2, 1),
                S::ret(1)};
    return d;
}

// prog.exe as module 2: helper (util.c) under id 7 and a new cfn (c.c).
TraceDescription traceC() {
    TraceDescription d;
    d.date = "01022026";
    d.time = "22:00:00";
    TraceModuleSpec prog = moduleSpec(2, "prog.exe");
    prog.functions = {{1, "cfn"}, {7, "helper"}};
    prog.compileUnits = {{4, "util.c", {7}}, {5, "c.c", {1}}};
    d.modules = {prog};
    d.userEvents = {"c"};
    d.notes = {{3, "c note"}};
    d.script = {S::switchTo(1), S::call(7, 1), S::user(1, 2), S::markers(3, 9), S::call(1, 3), S::ret(4), S::ret(1)};
    return d;
}

TraceDescription smallTrace(bool timed) {
    TraceDescription d;
    d.timed = timed;
    TraceModuleSpec prog = moduleSpec(1, "small.exe");
    prog.functions = {{1, "f"}, {2, "g"}};
    prog.compileUnits = {{1, "small.c", {1, 2}}};
    d.modules = {prog};
    d.userEvents = {"u"};
    d.script = {S::call(1, 2), S::call(2, 3), S::user(1, 1), S::ret(4), S::ret(5)};
    return d;
}

std::vector<uint8_t> joined(const std::vector<TraceDescription>& traces) {
    std::vector<ComposedTrace> composed;
    for (const TraceDescription& d : traces) composed.push_back(composeTrace(d));
    return concatenate(composed);
}

std::string writeJoined(const TempDir& dir, const std::string& name, const std::vector<TraceDescription>& traces) {
    const std::string path = dir.file(name);
    writeTraceFile(path, joined(traces));
    return path;
}

}  // namespace appendtest
