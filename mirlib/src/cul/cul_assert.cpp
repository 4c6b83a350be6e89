#include "cul_assert.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

void cul_assertion_failed(const char* expression, const char* file, unsigned line) {
    // The file's own name, as the run time prints it for a relative build.
    const char* base = file;
    for (const char* p = file; *p; ++p) {
        if (*p == '/' || *p == '\\') base = p + 1;
    }
    std::fprintf(stderr, "Assertion failed: %s, file %s, line %u\n", expression, base, line);
    std::fflush(stderr);
    std::abort();
}
