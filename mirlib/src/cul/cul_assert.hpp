// Assertions of the reader library: always on, whatever the build type.  A
// failed one writes "Assertion failed: " with the expression, the source
// file and the line to standard error and ends the program (abort), as the
// C run time's assert does.
#pragma once

[[noreturn]] void cul_assertion_failed(const char* expression, const char* file, unsigned line);

// An operation that this class does not offer: the text names it.
#define CUL_NOT_SUPPORTED(text) cul_assertion_failed("\"" text "\" == 0", __FILE__, __LINE__)
