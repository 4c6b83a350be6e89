// The checks around the system's conversions (src/win32, src/posix).
#include "platform/local_time.hpp"

namespace platform {

// The system's conversions: false when they fail.
bool systemLocalTime(std::time_t calendarTime, std::tm& out);
std::time_t systemCalendarTime(std::tm& local);  // -1 when it fails

int64_t calendarTimeNow() { return static_cast<int64_t>(std::time(nullptr)); }

bool localTime(int64_t calendarTime, std::tm& out) {
    const auto time = static_cast<std::time_t>(calendarTime);
    std::tm local{};
    if (static_cast<int64_t>(time) == calendarTime && systemLocalTime(time, local)) {
        out = local;
        return true;
    }
    out = std::tm{};
    out.tm_mday = 1;
    out.tm_year = 70;
    return false;
}

bool calendarTimeOfLocal(const std::tm& local, int64_t& out) {
    std::tm copy = local;
    copy.tm_isdst = -1;
    const std::time_t time = systemCalendarTime(copy);
    const bool ok = time != static_cast<std::time_t>(-1);
    out = ok ? static_cast<int64_t>(time) : -1;
    return ok;
}

}  // namespace platform
