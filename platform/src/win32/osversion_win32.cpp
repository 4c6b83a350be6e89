// The version of the running Windows system.
#include <windows.h>

#include "platform/osversion.hpp"

namespace platform {
namespace {

class GetVersionExSource : public OsVersionSource {
public:
    std::optional<OsVersion> version() const override {
        OSVERSIONINFOA info;
        ZeroMemory(&info, sizeof info);
        info.dwOSVersionInfoSize = sizeof info;
        if (!GetVersionExA(&info)) return std::nullopt;
        OsVersion v;
        v.platformId = info.dwPlatformId;
        v.majorVersion = info.dwMajorVersion;
        v.minorVersion = info.dwMinorVersion;
        return v;
    }
};

}  // namespace

OsVersionSource& realOsVersion() {
    static GetVersionExSource v;
    return v;
}

}  // namespace platform
