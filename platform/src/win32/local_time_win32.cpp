// Local time conversions of the Windows run time.
#include <stdlib.h>
#include <time.h>

#include "platform/local_time.hpp"

namespace platform {

bool systemLocalTime(std::time_t calendarTime, std::tm& out) { return localtime_s(&out, &calendarTime) == 0; }

std::time_t systemCalendarTime(std::tm& local) {
    // The run time follows the system's time zone, with its own transition
    // dates, when TZ is not set in the process.
    _putenv("TZ=");
    _tzset();
    return mktime(&local);
}

}  // namespace platform
