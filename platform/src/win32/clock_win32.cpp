// The performance counter of Windows.
#include <windows.h>

#include "platform/clock.hpp"

namespace platform {
namespace {

int64_t asInt64(const LARGE_INTEGER& value) {
    uint64_t bits = (static_cast<uint64_t>(static_cast<uint32_t>(value.HighPart)) << 32) | value.LowPart;
    return static_cast<int64_t>(bits);
}

class QueryPerformanceClock : public PerformanceClock {
public:
    bool counter(int64_t& ticks, uint32_t& systemError) const override {
        LARGE_INTEGER value{};
        if (!QueryPerformanceCounter(&value)) {
            systemError = GetLastError();
            return false;
        }
        ticks = asInt64(value);
        return true;
    }
    bool frequency(int64_t& ticksPerSecond, uint32_t& systemError) const override {
        LARGE_INTEGER value{};
        if (!QueryPerformanceFrequency(&value)) {
            systemError = GetLastError();
            return false;
        }
        ticksPerSecond = asInt64(value);
        return true;
    }
    void sleep(uint32_t milliseconds) const override { Sleep(milliseconds); }
};

}  // namespace

PerformanceClock& realPerformanceClock() {
    static QueryPerformanceClock c;
    return c;
}

}  // namespace platform
