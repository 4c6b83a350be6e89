// The end of a tool's run, as every tool that reads traces ends it.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>

namespace kxtools {

// Runs body() and returns its exit status.  A command line that asks for
// help: the usage text to `out`, status 0; a bad one (UsageError): its
// text and the usage text to `err`; any other failure (the model, an output
// file, memory): "ERROR: " and its text to `err`; status 1 for both.
int runTool(const std::function<int()>& body, const std::string& usage, std::ostream& out, std::ostream& err);

}  // namespace kxtools
