// The version of the running Windows system.
#pragma once

#include <cstdint>
#include <optional>

namespace platform {

struct OsVersion {
    uint32_t platformId = 0;  // 1: the Windows 9x family, 2: the NT family
    uint32_t majorVersion = 0;
    uint32_t minorVersion = 0;
};

class OsVersionSource {
public:
    virtual ~OsVersionSource() = default;
    // Nothing when the system cannot tell.
    virtual std::optional<OsVersion> version() const = 0;
};

// GetVersionExA on Windows.  Other systems are no Windows version at all:
// they answer nothing, so the model sees the plain Windows platform.
OsVersionSource& osVersion();
OsVersionSource* setOsVersion(OsVersionSource* replacement);

}  // namespace platform
