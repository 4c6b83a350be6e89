// Double-byte character sets on Windows.
#include <windows.h>

#include "platform/dbcs.hpp"

namespace platform {
namespace {

// The window manager's library is loaded on the first question only: a
// program that imports it pays for its start-up (under Wine, fonts and
// display drivers) whether it asks or not.
class WindowsDbcsInfo : public DbcsInfo {
public:
    int dbcsEnabled() const override {
        HMODULE user32 = LoadLibraryA("user32.dll");
        if (!user32) return 0;
        using GetSystemMetricsFn = int(WINAPI*)(int);
        auto getSystemMetrics = reinterpret_cast<GetSystemMetricsFn>(
            reinterpret_cast<void (*)()>(GetProcAddress(user32, "GetSystemMetrics")));
        return getSystemMetrics ? getSystemMetrics(SM_DBCSENABLED) : 0;
    }
    bool isLeadByte(char c) const override { return IsDBCSLeadByte(static_cast<BYTE>(c)) != 0; }
};

}  // namespace

DbcsInfo& realDbcsInfo() {
    static WindowsDbcsInfo info;
    return info;
}

}  // namespace platform
