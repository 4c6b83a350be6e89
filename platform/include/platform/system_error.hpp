// The operating system's text for an error code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

class SystemErrorTexts {
public:
    virtual ~SystemErrorTexts() = default;
    // The system's text for the code exactly as the system gives it
    // (inserts are never expanded); nothing when the system has none.
    virtual std::optional<std::string> text(uint32_t code) const = 0;
};

SystemErrorTexts& systemErrorTexts();
SystemErrorTexts* setSystemErrorTexts(SystemErrorTexts* replacement);

// The error number of the last failed system call of this thread
// (GetLastError on Windows, errno elsewhere).
uint32_t lastSystemError();
// Sets it (SetLastError, errno): a failure's number given back after calls
// that looked into the failure.
void setLastSystemError(uint32_t code);

}  // namespace platform
