// Local time conversions of POSIX systems.
#include <time.h>

#include "platform/local_time.hpp"

namespace platform {

bool systemLocalTime(std::time_t calendarTime, std::tm& out) { return localtime_r(&calendarTime, &out) != nullptr; }

std::time_t systemCalendarTime(std::tm& local) { return mktime(&local); }

}  // namespace platform
