// The high-resolution performance counter as a signed 64-bit tick count.
#pragma once

#include <cstdint>
#include <string>

#include "kxintmath.hpp"

// A count of performance-counter ticks: every duration and timestamp.
using TTickCount = int64_t;
// The system's own form of a counter value.
using TSystemTickCount = kxLargeInteger;

class kxClock {
public:
    kxClock() = delete;

    // The largest tick count (the summaries start their minimum times with it).
    static constexpr TTickCount kMaxTickCount = INT64_MAX;

    // The counter's frequency and value.  A failure of the system call is
    // logged and ends the operation with IAccessError.
    static void getFrequency(TTickCount& frequency);
    static void getTimeAsSystemTickCount(TSystemTickCount& time);
    static void systemTickCountToTickCount(const TSystemTickCount& systemTime, TTickCount& time);
    static void getTimeAsTickCount(TTickCount& time);
    static const TTickCount& maxTicCount();
    static void my_sleep(uint32_t seconds);

    // A stopwatch for diagnostics: "RESET" starts it, "ELAPSED" logs the
    // time since the last start (with theComment) and starts it again.
    static void displayTime(const std::string& theOption, const std::string& theComment);
};
