// The end of a tool that crashes: a fault of the tool itself (a bad memory
// access, a stack overflow) must not end with the status of a refused
// input or command line (1).
#pragma once

namespace kxtools {

// The status of a run that crashed, as sysexits.h's EX_SOFTWARE.
constexpr int kCrashStatus = 70;

// From here on, a crash of the program ends it with kCrashStatus: on
// Windows after a line on standard error, "<tool>: crashed (exception
// 0xC00000FD, a fault of <tool>, not of its input)"; in a build with the
// address or undefined-behaviour sanitizer, after the sanitizer's report.
// Elsewhere the system ends the program by the signal, with the signal's
// status (128 + the signal: 139 for a bad memory access), distinct as it
// is.  `tool` must live to the end of the program.
void endCrashesApart(const char* tool);

}  // namespace kxtools
