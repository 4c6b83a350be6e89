// Running conversions in the converter's tests, and checking every document
// that they produce with xmllint.  Trace files and their sections come from
// the trace-file composer.
#pragma once

#include <string>
#include <vector>

#include "qvdump.hpp"
#include "testsupport/trace_composer.hpp"

namespace qvtest {

using Bytes = std::vector<uint8_t>;
using testsupport::TraceDescription;
using testsupport::TraceStep;

// A small trace without events: module app.exe (id 1) with functions 1 main,
// 2 work, 3 a&b, units 1 src\main.c {1, 2} and 2 lib.c {3}; run on 12/31/2025
// at 23:59:58, 8 ticks a second.
TraceDescription sampleTrace();

// The bytes of a whole trace file, of one of its sections, and of the event
// records of a script alone.
Bytes traceBytes(const TraceDescription& trace);
Bytes sectionBytes(const TraceDescription& trace, const std::string& section);
Bytes eventBytes(const std::vector<TraceStep>& script, bool timed = true);

// Fixed services: now 1700000000, frequency 1000, local time = UTC.
class FixedHost : public qvdump::Host {
public:
    int64_t now() const override { return nowValue; }
    int64_t performanceFrequency() const override { return frequency; }
    int64_t localToCalendar(std::tm local) const override;
    int64_t nowValue = 1700000000;
    int64_t frequency = 1000;
};

struct Outcome {
    int status = -1;
    std::string out, err, xml;
};

// Converts trace bytes held in memory; the document goes to `xml` and is
// checked when the conversion succeeds.
Outcome convertBytes(const Bytes& file, const std::vector<std::string>& options = {},
                     const std::string& name = "run.trc");
Outcome convertTrace(const TraceDescription& trace, const std::vector<std::string>& options = {});

// Runs the program in-process on files.
Outcome runProgram(const std::vector<std::string>& arguments);

// Keeps the document under qvdump-documents/ and, where xmllint can be
// started (the native build), checks that it is well-formed and matches the
// schema; the Windows build checks the kept documents in a later step.
void checkDocument(const std::string& xml);

}  // namespace qvtest
