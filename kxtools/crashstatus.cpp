// A crash's own status.
#include "crashstatus.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

// The sanitizers end a report with this status (their own is 1, a
// refusal's).  Linked with the program whenever it asks for
// endCrashesApart().
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_UNDEFINED__)
#define KX_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#define KX_SANITIZED 1
#endif
#endif

#ifdef KX_SANITIZED
extern "C" const char* __asan_default_options() { return "exitcode=70"; }   // NOLINT(readability-identifier-naming)
extern "C" const char* __ubsan_default_options() { return "exitcode=70"; }  // NOLINT(readability-identifier-naming)
static_assert(kxtools::kCrashStatus == 70, "the sanitizers' options above say it");
#endif

namespace kxtools {

#ifdef _WIN32

namespace {

const char* gTool = "the program";

// A piece of the line into the buffer; little stack, no allocation, no
// lock: the stack may be all but used up, the heap broken.
char* put(char* at, const char* end, const char* text) {
    while (*text != '\0' && at < end) *at++ = *text++;
    return at;
}

LONG WINAPI crashed(EXCEPTION_POINTERS* theException) {
    char line[256] = {};
    const char* const end = line + sizeof line - 1;
    char* at = put(line, end, gTool);
    at = put(at, end, ": crashed (exception 0x");
    const DWORD code = theException && theException->ExceptionRecord ? theException->ExceptionRecord->ExceptionCode : 0;
    for (int shift = 28; shift >= 0 && at < end; shift -= 4) *at++ = "0123456789ABCDEF"[(code >> shift) & 0xF];
    at = put(at, end, ", a fault of ");
    at = put(at, end, gTool);
    at = put(at, end, ", not of its input)\n");
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, static_cast<DWORD>(at - line), &written, nullptr);
    TerminateProcess(GetCurrentProcess(), kCrashStatus);
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

void endCrashesApart(const char* tool) {
    gTool = tool;
    // Room on the stack for the line after a stack overflow.
    ULONG room = 64 * 1024;
    SetThreadStackGuarantee(&room);
    SetUnhandledExceptionFilter(crashed);
}

#else

void endCrashesApart(const char*) {}

#endif

}  // namespace kxtools
