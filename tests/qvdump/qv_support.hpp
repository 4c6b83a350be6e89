// Running conversions in the converter's tests, and checking every document
// that they produce with xmllint.
#pragma once

#include <string>
#include <vector>

#include "qvdump.hpp"
#include "trace_builder.hpp"

namespace qvtest {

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
Outcome convertSpec(const TraceSpec& spec, const std::vector<std::string>& options = {});

// Runs the program in-process on files.
Outcome runProgram(const std::vector<std::string>& arguments);

// Keeps the document under qvdump-documents/ and, where xmllint can be
// started (the native build), checks that it is well-formed and matches the
// schema; the Windows build checks the kept documents in a later step.
void checkDocument(const std::string& xml);

}  // namespace qvtest
