// Double-byte character sets on Windows.
#include <windows.h>

#include "platform/dbcs.hpp"

namespace platform {
namespace {

class WindowsDbcsInfo : public DbcsInfo {
public:
    int dbcsEnabled() const override { return GetSystemMetrics(SM_DBCSENABLED); }
    bool isLeadByte(char c) const override { return IsDBCSLeadByte(static_cast<BYTE>(c)) != 0; }
};

}  // namespace

DbcsInfo& realDbcsInfo() {
    static WindowsDbcsInfo info;
    return info;
}

}  // namespace platform
