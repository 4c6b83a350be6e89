// Local time: the calendar time now, and conversions between a calendar
// time (seconds since 1 January 1970, UTC) and the broken-down time of the
// system's time zone.  Every conversion is checked: a time that the system
// cannot convert gives false and a defined result, never a null broken-down
// time.  Parts that take the time from a test keep their own seam above
// these calls (the trace-file writer's machine, the converter's host).
#pragma once

#include <cstdint>
#include <ctime>

namespace platform {

// The calendar time now.
int64_t calendarTimeNow();

// The local time of a calendar time; false when the system cannot convert
// it, `out` then holding 1 January 1970, 00:00:00.
bool localTime(int64_t calendarTime, std::tm& out);

// The calendar time of a local time (its tm_isdst is not used: the time zone
// decides whether daylight saving time applies); false when the system cannot
// convert it, `out` then -1.  On Windows the run time takes the system's
// time zone, with its own transition dates, when TZ is not set.
bool calendarTimeOfLocal(const std::tm& local, int64_t& out);

}  // namespace platform
