// How the traced program ended, in words and as kxtrace's exit status.
#include <cstdio>

#include "kxtrace.hpp"

namespace kxtrace {

// Looks the code up in a fixed table by a linear scan; a code not in the table gives the empty
// string, which codeWithName and describeEnding read as "no name known".
std::string exceptionName(uint32_t code) {
    static const struct {
        uint32_t code;
        const char* name;
    } kNames[] = {
        {0x80000001u, "guard page violation"},
        {0x80000002u, "misaligned data"},
        {0x80000003u, "breakpoint"},
        {0x80000004u, "single step"},
        {0xC0000005u, "access violation"},
        {0xC0000006u, "in-page error"},
        {0xC0000008u, "invalid handle"},
        {0xC000001Du, "illegal instruction"},
        {0xC0000025u, "noncontinuable exception"},
        {0xC0000026u, "invalid disposition"},
        {0xC000008Cu, "array bounds exceeded"},
        {0xC000008Du, "floating-point denormal operand"},
        {0xC000008Eu, "floating-point divide by zero"},
        {0xC000008Fu, "floating-point inexact result"},
        {0xC0000090u, "floating-point invalid operation"},
        {0xC0000091u, "floating-point overflow"},
        {0xC0000092u, "floating-point stack check"},
        {0xC0000093u, "floating-point underflow"},
        {0xC0000094u, "integer divide by zero"},
        {0xC0000095u, "integer overflow"},
        {0xC0000096u, "privileged instruction"},
        {0xC00000FDu, "stack overflow"},
        {0xC0000135u, "DLL not found"},
        {0xC0000139u, "entry point not found"},
        {0xC000013Au, "control-C exit"},
        {0xC0000142u, "DLL initialization failed"},
        {0xC0000409u, "stack buffer overrun"},
        {0xC0000417u, "invalid parameter to the C runtime"},
        {0xE06D7363u, "C++ exception"},
    };
    for (const auto& entry : kNames)
        if (entry.code == code) return entry.name;
    return "";
}

namespace {

// "0xC0000094 (integer divide by zero)", or the code alone.
std::string codeWithName(uint32_t code) {
    char text[16];
    // "%08X" pads to eight upper-case hex digits, so 0x94 prints as 0x00000094; the 16-byte buffer
    // holds "0x", the eight digits and the NUL with room to spare.
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(code));
    const std::string name = exceptionName(code);
    // For example 0xC0000094 gives "0xC0000094 (integer divide by zero)", while 0xC0000001, not in
    // the table, gives "0xC0000001" alone.
    return name.empty() ? std::string(text) : std::string(text) + " (" + name + ")";
}

// A code of the system's status form (an error or a warning): shown in hex.
bool isStatusCode(uint32_t code) { return code >= 0x80000000u; }

}  // namespace

// An ending by the time limit or by Ctrl-C is told as such whatever exit code was seen; only a
// program that ended by itself is described from its code.
std::string describeEnding(const Ending& ending) {
    switch (ending.by) {
        case EndedBy::kTimeLimit:
            return "The time limit of " + std::to_string(ending.timeLimit) + " s ended the program.";
        case EndedBy::kInterrupt: return "Ctrl-C ended the program.";
        case EndedBy::kItself: break;
    }
    // No exit event was seen, so nothing is known: the empty sentence the header promises.
    if (!ending.exitCode) return "";
    const uint32_t code = *ending.exitCode;
    // Only a code with its top bit set is named as an exception; an unhandled exception with a
    // small code, say 3, falls through to "exited with code 3.".
    if (ending.unhandledException && isStatusCode(code))
        return "The program ended by the exception " + codeWithName(code) + ".";
    if (isStatusCode(code)) return "The program exited with code " + codeWithName(code) + ".";
    return "The program exited with code " + std::to_string(code) + ".";
}

// The same precedence as describeEnding; the cast keeps all 32 bits, so a status code such as
// 0xC0000005 comes out as a negative int.
int statusOfEnding(const Ending& ending) {
    switch (ending.by) {
        case EndedBy::kTimeLimit: return kStatusTimeLimit;
        case EndedBy::kInterrupt: return kStatusInterrupted;
        case EndedBy::kItself: break;
    }
    // The whole code: a Windows caller sees all 32 bits (a POSIX shell under
    // Wine the low 8).
    return ending.exitCode ? static_cast<int>(*ending.exitCode) : kStatusTraceFailed;
}

}  // namespace kxtrace
