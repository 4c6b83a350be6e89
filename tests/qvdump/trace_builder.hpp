// Builds small trace files byte by byte for the converter's tests: the
// header, the section table and the sections that the converter reads, and
// the event records of both forms.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qvtest {

using Bytes = std::vector<uint8_t>;

void put16(Bytes& b, uint32_t v);
void put32(Bytes& b, uint32_t v);
void put64(Bytes& b, uint64_t v);
void putText(Bytes& b, const std::string& s, bool withNul = true);

// Event records.  Timed forms take a delta and choose the smallest size.
struct Events {
    bool timed = true;
    bool corvel = false;  // calls carry 4 more bytes
    Bytes bytes;
    Events& call(uint16_t id, uint64_t delta = 0);
    Events& longCall(uint16_t id, uint64_t delta = 0);
    Events& ret(uint64_t delta = 0);
    Events& user(uint16_t id, uint64_t delta = 0);
    Events& marker(uint64_t delta = 0);
    Events& threadSwitch(uint8_t thread0);
    Events& threadCreate(uint8_t thread0);
    Events& raw(const Bytes& b);
};

struct FunctionSpec {
    uint16_t id;
    std::string name;
    bool segment = true;
};
struct ModuleSpec {
    uint16_t id;
    std::string name;
    std::vector<FunctionSpec> functions;
};
struct UnitSpec {
    uint16_t id;
    std::string name;
    std::vector<uint16_t> functions;
};
struct UnitGroupSpec {
    uint16_t moduleId;
    std::vector<UnitSpec> units;
};
struct SummarySpec {
    uint32_t functionId;
    std::vector<uint32_t> callsPerThread;
};

struct TraceSpec {
    int16_t version = 4;
    uint16_t flags = 0;
    std::string date = "12312025";
    std::string time = "23:59:58";
    bool timed = true;
    int64_t clockFrequency = 8;
    uint16_t maxThreadNumber = 2;
    int64_t ticksAtLastEvent = 1000000;
    uint32_t loggingOverhead = 1000000;
    uint32_t monitorCallOverhead = 1000000;
    uint16_t callOverhead = 0, returnOverhead = 0, userOverhead = 0;
    std::vector<ModuleSpec> modules;
    std::vector<UnitGroupSpec> unitGroups;  // one per module
    std::vector<std::vector<SummarySpec>> summaries;  // one list per module
    Bytes events;
    // Replace a section's bytes (by name) after they are built.
    std::vector<std::pair<std::string, Bytes>> overrides;
    bool withSummary = true;
};

// A small trace: module app.exe (id 1) with functions 1 main, 2 work, 3 a&b,
// units 1 src\main.c {1, 2} and 2 lib.c {3}.
TraceSpec sampleTrace();

Bytes buildTrace(const TraceSpec& spec);
Bytes infoSection(const TraceSpec& spec);
Bytes procsSection(const TraceSpec& spec);
Bytes unitSection(const TraceSpec& spec);
Bytes summarySection(const TraceSpec& spec);

}  // namespace qvtest
