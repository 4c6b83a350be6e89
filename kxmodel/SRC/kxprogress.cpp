// Progress of long work on standard error.
#include "kxprogress.hpp"

#include <algorithm>
#include <ostream>

#include "platform/clock.hpp"
#include "platform/part_files.hpp"
#include "platform/terminal.hpp"

namespace {

// Converts ticks to milliseconds as whole seconds plus a remainder, so ticks * 1000 cannot
// overflow; 2500 ticks at 1000 per second give 2000 + 500 = 2500. A failed read or a non-positive
// frequency gives 0.
int64_t counterMilliseconds() {
    int64_t ticks = 0;
    int64_t frequency = 0;
    uint32_t error = 0;
    platform::PerformanceClock& clock = platform::performanceClock();
    if (!clock.counter(ticks, error) || !clock.frequency(frequency, error) || frequency <= 0) return 0;
    return ticks / frequency * 1000 + ticks % frequency * 1000 / frequency;
}

// Tenths as "12.3".
std::string tenths(uint64_t value) { return std::to_string(value / 10) + "." + std::to_string(value % 10); }

// Bytes as megabytes (10^6) with one decimal: "150.3 MB".
std::string megabytes(uint64_t bytes) { return tenths(bytes / 100000 + (bytes % 100000 >= 50000 ? 1 : 0)) + " MB"; }

}  // namespace

// _step spreads about 1024 steps over the total, each at least one unit. _nextMark is 0 only when
// shown and the total reaches largeWork, otherwise UINT64_MAX, and the clock is read for _started
// only in the first case.
kxProgress::kxProgress(std::ostream& theStream, std::string theLabel, uint64_t theTotal, bool show, Clock theClock,
                       uint64_t largeWork)
    : _stream(theStream),
      _label(std::move(theLabel)),
      _total(theTotal),
      _clock(theClock ? std::move(theClock) : Clock(counterMilliseconds)),
      _step(std::max<uint64_t>(theTotal / 1024, 1)),
      _nextMark(show && theTotal >= largeWork ? 0 : UINT64_MAX),
      _started(_nextMark == 0 ? _clock() : 0) {}

kxProgress::~kxProgress() { finish(); }

bool kxProgress::shouldShow() { return platform::standardErrorIsTerminal(); }

std::string kxProgress::reportText(const std::string& theLabel, uint64_t done, uint64_t total, int64_t elapsedMs) {
    done = std::min(done, total);
    // Divides the total first when done * 100 could overflow; for example, done 30 of total 200
    // gives 15.
    const uint64_t percent = total == 0 ? 100 : total > UINT64_MAX / 100 ? done / (total / 100) : done * 100 / total;
    std::string text =
        theLabel + ": " + std::to_string(std::min<uint64_t>(percent, 100)) + " % of " + megabytes(total) + " read";
    if (elapsedMs > 0) {
        // Computes bytes per second by quotient and remainder so that done * 1000 cannot overflow;
        // 3,000,000 bytes in 2000 ms give 1,500,000, shown as "1.5 MB/s".
        const uint64_t perSecond = done / static_cast<uint64_t>(elapsedMs) * 1000 +
                                   done % static_cast<uint64_t>(elapsedMs) * 1000 / static_cast<uint64_t>(elapsedMs);
        text += ", " + megabytes(perSecond) + "/s";
    }
    return text;
}

void kxProgress::report(uint64_t done) {
    const int64_t now = _clock();
    // The mark moves on before the throttle check, so a skipped report still advances it by _step.
    _nextMark = done + _step;
    if (now - _started < kFirstReportAfterMs || (_shownLength > 0 && now - _lastReport < kReportEveryMs)) return;
    _lastReport = now;
    std::string text = reportText(_label, done, _total, now - _started);
    const size_t length = text.size();
    // Pads with spaces to cover a longer earlier text, since '\r' only returns to the line start.
    if (length < _shownLength) text.append(_shownLength - length, ' ');
    // A signal that ends the tool from now on ends the line first.
    if (_shownLength == 0) platform::setStandardErrorLineOpen(true);
    _stream << '\r' << text << std::flush;
    _shownLength = length;
}

void kxProgress::finish() {
    if (_shownLength > 0) {
        _stream << '\r' << std::string(_shownLength, ' ') << '\r' << std::flush;
        platform::setStandardErrorLineOpen(false);
    }
    _shownLength = 0;
    _nextMark = UINT64_MAX;
}
