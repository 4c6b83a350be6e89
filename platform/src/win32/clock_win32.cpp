// The performance counter of Windows.
#include <windows.h>

#include "platform/clock.hpp"

namespace platform {
namespace {

// The high part goes through uint32_t, so its sign does not spread: a HighPart of 1 and a LowPart
// of 5 give 0x100000005.
int64_t asInt64(const LARGE_INTEGER& value) {
    uint64_t bits = (static_cast<uint64_t>(static_cast<uint32_t>(value.HighPart)) << 32) | value.LowPart;
    return static_cast<int64_t>(bits);
}

// One of the two performance-counter queries, its answer or the system error.
bool queryPerformanceValue(BOOL(WINAPI* query)(LARGE_INTEGER*), int64_t& out, uint32_t& systemError) {
    // On failure, out is left untouched, and the error is taken from GetLastError() right after
    // the query.
    LARGE_INTEGER value{};
    if (!query(&value)) {
        systemError = GetLastError();
        return false;
    }
    out = asInt64(value);
    return true;
}

class QueryPerformanceClock : public PerformanceClock {
public:
    // These are raw ticks; frequency() gives the ticks per second needed to turn them into time.
    bool counter(int64_t& ticks, uint32_t& systemError) const override {
        return queryPerformanceValue(QueryPerformanceCounter, ticks, systemError);
    }
    bool frequency(int64_t& ticksPerSecond, uint32_t& systemError) const override {
        return queryPerformanceValue(QueryPerformanceFrequency, ticksPerSecond, systemError);
    }
    void sleep(uint32_t milliseconds) const override { Sleep(milliseconds); }
};

}  // namespace

// Made on the first call and shared by every caller for the rest of the process.
PerformanceClock& realPerformanceClock() {
    static QueryPerformanceClock c;
    return c;
}

}  // namespace platform
