// A POSIX system is no Windows version: the system version is unknown.
#include "platform/osversion.hpp"

namespace platform {
namespace {

class NoWindowsVersion : public OsVersionSource {
public:
    std::optional<OsVersion> version() const override { return std::nullopt; }
};

}  // namespace

OsVersionSource& realOsVersion() {
    static NoWindowsVersion v;
    return v;
}

}  // namespace platform
