/*
 * Wraps the platform performance clock: its frequency, counter reads turned into tick counts,
 * sleeping, and a process-wide stopwatch that logs elapsed time. Failed clock calls go to
 * kxDebug::handleUnexpectedResult with the return flag false, so they are logged and then thrown.
 * ELAPSED measures from the last RESET or ELAPSED, or from zero if neither has run.
 */
#include "kxclock.hpp"

#include "kxdebug.hpp"
#include "platform/clock.hpp"

namespace {
// The stopwatch's start, process-wide.
TTickCount gPreviousTime = 0;
}  // namespace

void kxClock::getFrequency(TTickCount& frequency) {
    uint32_t error = 0;
    if (!platform::performanceClock().frequency(frequency, error))
        kxDebug::handleUnexpectedResult("rc == 1", error, __PRETTY_FUNCTION__, __FILE__, __LINE__, false);
}

void kxClock::getTimeAsSystemTickCount(TSystemTickCount& time) {
    uint32_t error = 0;
    int64_t ticks = 0;
    if (!platform::performanceClock().counter(ticks, error))
        kxDebug::handleUnexpectedResult("rc == 1", error, __PRETTY_FUNCTION__, __FILE__, __LINE__, false);
    // The signed counter is split into halves through an unsigned value, so the shift is well
    // defined for negative counts too.
    uint64_t bits = static_cast<uint64_t>(ticks);
    time.LowPart = static_cast<uint32_t>(bits);
    time.HighPart = static_cast<int32_t>(static_cast<uint32_t>(bits >> 32));
}

void kxClock::systemTickCountToTickCount(const TSystemTickCount& systemTime, TTickCount& time) {
    time = kxIntegerMath::asSignedLongLong(systemTime);
}

void kxClock::getTimeAsTickCount(TTickCount& time) {
    TSystemTickCount systemTime;
    getTimeAsSystemTickCount(systemTime);
    systemTickCountToTickCount(systemTime, time);
}

const TTickCount& kxClock::maxTicCount() { return kMaxTickCount; }

void kxClock::my_sleep(uint32_t seconds) {
    // 0xFFFFFFFF milliseconds would be a sleep without end.
    const uint64_t milliseconds = static_cast<uint64_t>(seconds) * 1000;
    // For example, 5,000,000 seconds is 5,000,000,000 ms, which is above the cap, so the sleep
    // lasts 0xFFFFFFFE ms, about 49.7 days.
    platform::performanceClock().sleep(milliseconds >= 0xFFFFFFFFu ? 0xFFFFFFFEu : static_cast<uint32_t>(milliseconds));
}

void kxClock::displayTime(const std::string& theOption, const std::string& theComment) {
    if (theOption == "RESET") {
        getTimeAsTickCount(gPreviousTime);
    } else if (theOption == "ELAPSED") {
        TTickCount now = 0;
        getTimeAsTickCount(now);
        TTickCount frequency = 0;
        getFrequency(frequency);
        const TTickCount delta = now - gPreviousTime;
        // A zero or negative frequency gives 0 seconds and avoids the division. A delta of
        // 30,000,000 at a frequency of 10,000,000 gives 3 seconds and 0 minutes.
        const int32_t seconds = frequency > 0 ? static_cast<int32_t>(delta / frequency) : 0;
        const int32_t minutes = seconds / 60;
        kxDebug::write(theComment + ": " + kxIntegerMath::asFormattedString(delta) + " tics (" +
                       kxIntegerMath::asDecimalString(seconds) + " seconds or " +
                       kxIntegerMath::asDecimalString(minutes) + " minutes)\n");
        gPreviousTime = now;
    } else {
        // Only a message is written; the stopwatch start is left as it was.
        kxDebug::write("Invalid option passed tokxClock::displayTime(const IString&,const IString&): " + theOption);
    }
}
