// What the tools say of a file given as a trace file that is none: each
// cause in words of its own, in the tool's voice ("kxreport: ...").
#pragma once

#include <iosfwd>
#include <string>

namespace kxtools {

// Whether the file looks like a trace file (it begins as one does); when it
// does not, says why on `err` ("kxexport: the trace file 'x.trc' does not
// exist.": missing, a folder, empty, unreadable, a text file, or any other
// file).
bool traceFileReadable(const std::string& tool, const std::string& name, std::ostream& err);

// The text of traceFileReadable's refusal, without the tool's name and the
// full stop; empty when the file looks like a trace file.
std::string traceFileRefusal(const std::string& name);

}  // namespace kxtools
