// kxProgress: how far a long piece of work over a trace has come, on one
// line of standard error that rewrites itself: the share done and the rate,
// "kxexport: 42 % of 150.3 MB read, 35.2 MB/s".
//
// It shows only where someone watches and waits: when standard error is a
// terminal (the caller says so, normally with shouldShow) and the work is
// large (kLargeWork bytes or more), and not before a second has passed since
// it was made.  Otherwise it writes nothing at all, so that redirected output
// and logs stay as they were.  It never writes anywhere but the stream it
// is given (standard error), and while its line is shown, a Ctrl-C,
// SIGTERM or SIGHUP that ends the tool ends that line first
// (platform::setStandardErrorLineOpen), so the shell's prompt is not
// written after it.
//
// update() is cheap between reports: it compares the amount done with the
// next mark and reads the clock only past it.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

class kxProgress {
public:
    // Milliseconds from any fixed point.
    using Clock = std::function<int64_t()>;

    static constexpr uint64_t kLargeWork = 16u << 20;
    static constexpr int64_t kFirstReportAfterMs = 1000;
    static constexpr int64_t kReportEveryMs = 250;

    // Work of `total` bytes.  Nothing is ever written unless `show` is true
    // and total is at least `largeWork` (a tool whose work per byte is far
    // more than a read gives less).  Without a clock, the performance counter
    // of the platform layer.
    kxProgress(std::ostream& theStream, std::string theLabel, uint64_t theTotal, bool show, Clock theClock = {},
               uint64_t largeWork = kLargeWork);
    // Clears the line (finish).
    ~kxProgress();
    kxProgress(const kxProgress&) = delete;
    kxProgress& operator=(const kxProgress&) = delete;

    // `done` bytes of the total are done (a count that only grows).
    void update(uint64_t done) {
        if (done >= _nextMark) report(done);
    }
    // Takes the report line away, when one was written.
    void finish();

    // True when standard error is a terminal: the `show` of a program's
    // progress.
    static bool shouldShow();
    // The text of a report: label, share, amount and rate (no line end).
    static std::string reportText(const std::string& theLabel, uint64_t done, uint64_t total, int64_t elapsedMs);

private:
    void report(uint64_t done);

    std::ostream& _stream;
    std::string _label;
    uint64_t _total;
    Clock _clock;
    uint64_t _step;
    uint64_t _nextMark;
    int64_t _started;
    int64_t _lastReport = 0;
    size_t _shownLength = 0;
};
