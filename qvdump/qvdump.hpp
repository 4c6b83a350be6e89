// qvdump: converts the first logical trace file of a trace file into an XML
// document in the trace format of the Eclipse TPTP profiler.
//
// The program is a thin main() over run(): tests call run() in-process with
// their own arguments, output and error streams and host services.
#pragma once

#include <cstdint>
#include <ctime>
#include <iosfwd>
#include <string>
#include <vector>

namespace qvdump {

// What the converter asks of the machine it runs on; tests put fixed values
// in its place.
class Host {
public:
    virtual ~Host() = default;
    // The current calendar time in seconds (the agent id of the document).
    virtual int64_t now() const;
    // Ticks per second of the high-resolution performance counter.
    virtual int64_t performanceFrequency() const;
    // A local date and time of this machine's time zone as calendar time;
    // the daylight-saving flag of `local` is -1, so the C library decides
    // it for that date and time.
    virtual int64_t localToCalendar(std::tm local) const;
    // Whether a long conversion reports its progress on standard error
    // (only where that is a terminal: kxProgress::shouldShow).
    virtual bool showsProgress() const;
};

// The machine's own services.
Host& systemHost();

// Runs the program: arguments[0] is the program name as invoked.  Messages
// go to `out`, trace warnings to `err`; returns the exit status.
int run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err, const Host& host);
int run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

}  // namespace qvdump
