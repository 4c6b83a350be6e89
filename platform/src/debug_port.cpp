// The replaceable debug port and the quoting of command-line arguments.
#include "platform/debug_port.hpp"
#include "service_slot.hpp"

namespace platform {

// The real implementation (src/win32, src/posix).
DebugPort& realDebugPort();

namespace {
constinit ServiceSlot<DebugPort, &realDebugPort> debugPortSlot;
}

DebugPort& debugPort() { return debugPortSlot.get(); }
DebugPort* setDebugPort(DebugPort* replacement) { return debugPortSlot.replace(replacement); }

std::string quotedArgument(const std::string& argument) {
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // The backslashes before a quote are doubled, and the quote escaped.
            quoted.append(backslashes * 2 + 1, '\\');
            quoted += '"';
        } else {
            quoted.append(backslashes, '\\');
            quoted += c;
        }
        backslashes = 0;
    }
    // Backslashes before the closing quote are doubled.
    quoted.append(backslashes * 2, '\\');
    quoted += '"';
    return quoted;
}

}  // namespace platform
