// The performance counter of POSIX systems: the monotonic clock in
// nanoseconds.
#include <time.h>

#include <cerrno>

#include "platform/clock.hpp"

namespace platform {
namespace {

class MonotonicClock : public PerformanceClock {
public:
    bool counter(int64_t& ticks, uint32_t& systemError) const override {
        timespec now{};
        if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
            systemError = static_cast<uint32_t>(errno);
            return false;
        }
        // Seconds and nanoseconds become one nanosecond count, to match the fixed frequency below:
        // 2 s and 5 ns give 2000000005 ticks.
        ticks = static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
        return true;
    }
    bool frequency(int64_t& ticksPerSecond, uint32_t&) const override {
        ticksPerSecond = 1000000000;
        return true;
    }
    void sleep(uint32_t milliseconds) const override {
        // Splits the milliseconds: 1500 gives 1 second and 500000000 nanoseconds.
        timespec span{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000};
        // An interrupted nanosleep writes the time still to go back into span, so the loop sleeps
        // only what is left; any other error ends the sleep early.
        while (nanosleep(&span, &span) != 0 && errno == EINTR) {}
    }
};

}  // namespace

PerformanceClock& realPerformanceClock() {
    static MonotonicClock c;
    return c;
}

}  // namespace platform
