// The high-resolution performance counter and a sleep.
#pragma once

#include <cstdint>

namespace platform {

class PerformanceClock {
public:
    virtual ~PerformanceClock() = default;
    // The counter's current value; false (with the system's error number in
    // systemError) when the counter cannot be read.
    virtual bool counter(int64_t& ticks, uint32_t& systemError) const = 0;
    // Counter ticks per second, the same way.
    virtual bool frequency(int64_t& ticksPerSecond, uint32_t& systemError) const = 0;
    virtual void sleep(uint32_t milliseconds) const = 0;
};

// QueryPerformanceCounter on Windows; CLOCK_MONOTONIC in nanoseconds
// (frequency 1,000,000,000) elsewhere.
PerformanceClock& performanceClock();
PerformanceClock* setPerformanceClock(PerformanceClock* replacement);

}  // namespace platform
