// Double-byte character sets on Windows.
#include <windows.h>

#include "load_library.hpp"
#include "platform/dbcs.hpp"

namespace platform {
namespace {

// The window manager's library is loaded on the first question only: a
// program that imports it pays for its start-up (under Wine, fonts and
// display drivers) whether it asks or not.
class WindowsDbcsInfo : public DbcsInfo {
public:
    int dbcsEnabled() const override {
        using GetSystemMetricsFn = int(WINAPI*)(int);
        // Loaded once, and kept for the process.
        static const GetSystemMetricsFn getSystemMetrics = [] {
            HMODULE user32 = loadLibrary("user32.dll");
            return user32 ? reinterpret_cast<GetSystemMetricsFn>(
                                reinterpret_cast<void (*)()>(GetProcAddress(user32, "GetSystemMetrics")))
                          : nullptr;
        }();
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
