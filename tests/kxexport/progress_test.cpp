// The progress line of long work: only on a terminal, only for large work,
// not before a second, at most four times a second, taken away at the end.
#include <gtest/gtest.h>

#include <sstream>

#include "kxprogress.hpp"

namespace {

// The clock reads now on each call, so a test moves time by changing now; the lambda holds this,
// so the FakeClock must outlive the kxProgress that uses it.
struct FakeClock {
    int64_t now = 5000;
    kxProgress::Clock clock() {
        return [this] { return now; };
    }
};

// Sizes are shown in decimal megabytes: 200,000,000 bytes prints as 200.0 MB.
constexpr uint64_t kTotal = 200000000;  // 200 MB

}  // namespace

// The clock reads 5000 at construction and the rate is counted from then: 100,000,000 bytes after
// 2000 ms gives the 50.0 MB/s checked below, so a start at zero would give another figure.
TEST(Progress, ReportsShareAndRateAfterASecondAndClearsItsLine) {
    FakeClock time;
    std::ostringstream err;
    {
        kxProgress progress(err, "kxexport", kTotal, true, time.clock());
        time.now += 500;
        progress.update(kTotal / 10);
        EXPECT_EQ(err.str(), "") << "nothing in the first second";
        time.now += 1500;  // 2 s in
        progress.update(kTotal / 2);
        EXPECT_EQ(err.str(), "\rkxexport: 50 % of 200.0 MB read, 50.0 MB/s");
        time.now += 100;
        progress.update(kTotal / 2 + kTotal / 100);
        // Only 100 ms have passed since the last report, under the quarter second between reports,
        // so the stream still holds just the earlier text.
        EXPECT_EQ(err.str(), "\rkxexport: 50 % of 200.0 MB read, 50.0 MB/s") << "at most four reports a second";
        time.now += 400;  // 2.5 s in
        err.str("");
        progress.update(kTotal);
        // 500 ms after the last report it prints again: 200,000,000 bytes in 2500 ms is 80.0 MB/s.
        EXPECT_EQ(err.str(), "\rkxexport: 100 % of 200.0 MB read, 80.0 MB/s");
        err.str("");
    }
    const std::string line = "kxexport: 100 % of 200.0 MB read, 80.0 MB/s";
    // Destruction writes a carriage return, as many spaces as the last report had characters, and
    // a carriage return.
    EXPECT_EQ(err.str(), "\r" + std::string(line.size(), ' ') + "\r");
}

TEST(Progress, SilentOffTheTerminalAndForSmallWork) {
    for (const bool show : {false, true}) {
        FakeClock time;
        std::ostringstream err;
        {
            // With show false the total is large but there is no terminal; with show true the
            // total is one below kLargeWork; neither prints, even over ten seconds.
            kxProgress progress(err, "kxappend", show ? kxProgress::kLargeWork - 1 : kTotal, show, time.clock());
            for (int i = 1; i <= 10; ++i) {
                time.now += 1000;
                progress.update(kTotal / 10 * static_cast<uint64_t>(i));
            }
        }
        EXPECT_EQ(err.str(), "") << show;
    }
}

TEST(Progress, ReportTexts) {
    struct Case {
        uint64_t done, total;
        int64_t ms;
        const char* text;
    } cases[] = {
        {0, 16777216, 0, "x: 0 % of 16.8 MB read"},
        {1, 3, 1000, "x: 33 % of 0.0 MB read, 0.0 MB/s"},
        {150300000, 150300000, 4000, "x: 100 % of 150.3 MB read, 37.6 MB/s"},
        {999, 100, 1, "x: 100 % of 0.0 MB read, 0.1 MB/s"},  // done beyond the total counts as the total
        {UINT64_MAX / 2, UINT64_MAX, 1000, "x: 50 % of 18446744073709.6 MB read, 9223372036854.8 MB/s"},
    };
    // At 0 ms the rate is left out; 1 of 3 rounds down to 33 %; 150,300,000 bytes in 4000 ms is
    // 37.6 MB/s; 999 of 100 is taken as 100 bytes in 1 ms, 0.1 MB/s.
    for (const Case& c : cases) EXPECT_EQ(kxProgress::reportText("x", c.done, c.total, c.ms), c.text) << c.text;
}
