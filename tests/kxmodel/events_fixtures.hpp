// Fixtures of the event, filter and cursor tests: composed traces opened as
// trace-file objects.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kxcursor.hpp"
#include "kxevent.hpp"
#include "kxevtflt.hpp"
#include "kxtrcfil.hpp"
#include "testsupport/numbered_name.hpp"
#include "trcfile_fixtures.hpp"

namespace eventstest {

using testsupport::TraceDescription;
using testsupport::TraceStep;
using trcfiletest::TraceFileOnDisk;

// A trace description with one module holding functions 1..n.
inline TraceDescription withFunctions(uint16_t n, bool timed = true) {
    TraceDescription d;
    d.timed = timed;
    testsupport::TraceModuleSpec m;
    m.id = 1;
    m.name = "app.exe";
    for (uint16_t id = 1; id <= n; ++id) {
        m.functions.push_back({id, testsupport::numberedName("f", id)});
    }
    d.modules = {m};
    return d;
}

// Repeatable numbers below n for generated scripts.
class ScriptRandom {
public:
    explicit ScriptRandom(uint32_t theSeed) : _seed(theSeed) {}
    uint32_t operator()(uint32_t n) {
        _seed = _seed * 1103515245u + 12345u;
        return (_seed >> 16) % n;
    }

private:
    uint32_t _seed;
};

// A composed trace on disk with its trace-file object.
class OpenTrace {
public:
    OpenTrace(const std::string& name, const TraceDescription& d) : OpenTrace(name, testsupport::composeTrace(d)) {}
    OpenTrace(const std::string& name, testsupport::ComposedTrace composed)
        : _composed(std::move(composed)), _file("events_" + name, _composed.bytes), _trace(_file.path()) {}
    OpenTrace(const std::string& name, const std::vector<uint8_t>& bytes, uint32_t index)
        : _file("events_" + name, bytes), _trace(_file.path(), index, kxTraceFile::analyzeTraceFile(_file.path())) {}

    kxTraceFile& trace() { return _trace; }
    const testsupport::ComposedTrace& composed() const { return _composed; }
    // A stream standing on the first record of the event section.
    std::unique_ptr<kxBinaryFileStream> eventStream() {
        auto s = _trace.getTraceFileStream();
        s->seek(_trace.getLogicalStart() + _trace.getEventSectionOffset());
        return s;
    }

private:
    testsupport::ComposedTrace _composed;
    TraceFileOnDisk _file;
    kxTraceFile _trace;
};

// Decodes every event until an error event (at most `limit`).
inline std::vector<std::unique_ptr<kxTraceEvent>> decodeAll(OpenTrace& t, size_t limit = 100000) {
    std::vector<std::unique_ptr<kxTraceEvent>> events;
    auto stream = t.eventStream();
    while (events.size() < limit) {
        events.emplace_back(t.trace().nextEvent(*stream));
        if (events.back()->eventType() == kxTraceEvent::Error) break;
    }
    return events;
}

inline uint64_t deltaOf(const kxTraceEvent& e) { return static_cast<const kxTimedExternalTraceEvent&>(e).deltaTime(); }

}  // namespace eventstest
