/*
 * Checks the integer helpers in kxIntegerMath, the tick conversions and label formats of
 * kxTickCountFormat, and the kxClock wrapper, each against fixed expected numbers and strings.
 * Results that depend on the locale are checked inside blocks holding a ScopedSeparators object,
 * so each group of expectations runs under one pair of decimal and thousands separators. The Clock
 * fixture gives kxClock a FakeClock and a RecordingTrace, so tests can set the counter, the
 * frequency and error codes and then read back what was written. The last test runs against the
 * platform's real counter.
 */
#include <gtest/gtest.h>

#include "foundation_fixtures.hpp"
#include "platform/clock.hpp"
#include "platform/exception.hpp"
#include "kxclock.hpp"
#include "kxintmath.hpp"
#include "kxtickfmt.hpp"

using namespace testsupport;
using foundationtest::ScopedCatalogue;
using foundationtest::ScopedSeparators;

namespace {

// percent rounds to the nearest whole percent: 1 of 3 is 33.3, giving 33, and 2 of 3 is 66.7,
// giving 67. percent64 rounds 12.5 up to 13. A zero denominator yields 0 in both widths instead of
// a division.
TEST(IntegerMath, PercentAndRound) {
    EXPECT_EQ(kxIntegerMath::percent(1, 3), 33u);
    EXPECT_EQ(kxIntegerMath::percent(2, 3), 67u);
    EXPECT_EQ(kxIntegerMath::percent(5, 0), 0u);
    EXPECT_EQ(kxIntegerMath::percent(UINT32_MAX, UINT32_MAX), 100u);  // a x 100 in 64 bits
    EXPECT_EQ(kxIntegerMath::percent64(0, 0), 0u);
    EXPECT_EQ(kxIntegerMath::percent64(1, 8), 13u);

    // The cases show round rounding half up to a multiple of 10^(digits-1). 1250 with 3 goes to
    // the nearest hundred, 1300, and 1249 to 1200; 15 with 2 goes to 20. Zero digits leaves the
    // value as it is, and a unit of 10^10 or more, beyond uint32, yields 0.
    struct Case {
        uint32_t value, digits, expected;
    } cases[] = {
        {1250, 3, 1300},      {1249, 3, 1200},     {7, 1, 7}, {7, 0, 7}, {15, 2, 20}, {4000000000u, 10, 4000000000u},
        {4294967295u, 11, 0}, {4294967295u, 40, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(kxIntegerMath::round(c.value, c.digits), c.expected) << c.value << "/" << c.digits;
}

// kxLargeInteger is built as {low, high}: an unsigned low word and a signed high word. Read as one
// 64-bit value, all-ones gives -1 or UINT64_MAX, {5, 1} gives 2^32 + 5, and a high word holding
// only its sign bit gives INT64_MIN.
TEST(IntegerMath, LargeIntegerHalves) {
    EXPECT_EQ(kxIntegerMath::asSignedLongLong(kxLargeInteger{0xFFFFFFFFu, -1}), -1);
    EXPECT_EQ(kxIntegerMath::asUnsignedLongLong(kxLargeInteger{0xFFFFFFFFu, -1}), UINT64_MAX);
    EXPECT_EQ(kxIntegerMath::asSignedLongLong(kxLargeInteger{5, 1}), (int64_t{1} << 32) + 5);
    EXPECT_EQ(kxIntegerMath::asSignedLongLong(kxLargeInteger{0, INT32_MIN}), INT64_MIN);
    EXPECT_EQ(kxIntegerMath::asFloat(int64_t{-3}), -3.0);
}

// Grouping works on the digits before the locale's decimal separator, so the expected strings
// change with the separators. A leading minus stays outside the groups, which is why -100 gets no
// separator and -1000 gets one. An empty string and a lone minus come back unchanged.
TEST(IntegerMath, ThousandSeparatorsFollowTheLocale) {
    struct Case {
        const char* number;
        const char* english;  // "." and ","
        const char* german;   // "," and "."
        const char* swiss;    // "." and "'"
    } cases[] = {
        {"1234567", "1,234,567", "1.234.567", "1'234'567"},
        {"123", "123", "123", "123"},
        {"-1000", "-1,000", "-1.000", "-1'000"},
        {"-100", "-100", "-100", "-100"},
        {"", "", "", ""},
        {"-", "-", "-", "-"},
    };
    {
        // The constructor takes the decimal separator first and the thousands separator second,
        // the same order as the comments in Case.
        ScopedSeparators english(".", ",");
        for (const Case& c : cases) EXPECT_EQ(kxIntegerMath::withThousandSeparators(c.number), c.english);
        // Only the integer part is grouped.
        EXPECT_EQ(kxIntegerMath::withThousandSeparators("-123456.7891"), "-123,456.7891");
    }
    {
        ScopedSeparators german(",", ".");
        for (const Case& c : cases) EXPECT_EQ(kxIntegerMath::withThousandSeparators(c.number), c.german);
        // Here the comma ends the integer part, so the 789 after it is left ungrouped while dots
        // group the thousands.
        EXPECT_EQ(kxIntegerMath::withThousandSeparators("-123456,789"), "-123.456,789");
    }
    {
        ScopedSeparators swiss(".", "'");
        for (const Case& c : cases) EXPECT_EQ(kxIntegerMath::withThousandSeparators(c.number), c.swiss);
        EXPECT_EQ(kxIntegerMath::withThousandSeparators("1234.5678"), "1'234.5678");
    }
}

TEST(IntegerMath, FormattedStringsOfEveryWidth) {
    ScopedSeparators english(std::nullopt, std::nullopt);  // the defaults "." and ","
    EXPECT_EQ(kxLocale::decimalSeparator(), ".");
    EXPECT_EQ(kxLocale::thousandsSeparator(), ",");
    // The extremes of each width are formatted, including the most negative signed values, whose
    // magnitude does not fit the signed type. asString leaves out the separators.
    EXPECT_EQ(kxIntegerMath::asFormattedString(int32_t{-2147483647 - 1}), "-2,147,483,648");
    EXPECT_EQ(kxIntegerMath::asFormattedString(uint32_t{4294967295u}), "4,294,967,295");
    EXPECT_EQ(kxIntegerMath::asFormattedString(INT64_MIN), "-9,223,372,036,854,775,808");
    EXPECT_EQ(kxIntegerMath::asFormattedString(UINT64_MAX), "18,446,744,073,709,551,615");
    EXPECT_EQ(kxIntegerMath::asFormattedString(0ll), "0");
    EXPECT_EQ(kxIntegerMath::asString(int64_t{-12345}), "-12345");
    EXPECT_EQ(kxIntegerMath::asString(uint64_t{12345}), "12345");
}

// asString on a double writes no exponent and no trailing zeros: 2500.0 gives 2500 and 1e20 gives
// all 21 digits. It puts the locale's decimal separator in place of the point, and
// withThousandSeparators can then group the integer part.
TEST(IntegerMath, DoublesUseTheLocaleDecimalSeparator) {
    {
        ScopedSeparators english(".", ",");
        EXPECT_EQ(kxIntegerMath::asString(1.5), "1.5");
        EXPECT_EQ(kxIntegerMath::asString(0.001), "0.001");
        EXPECT_EQ(kxIntegerMath::asString(2500.0), "2500");
        EXPECT_EQ(kxIntegerMath::asString(1e20), "100000000000000000000");
        EXPECT_EQ(kxIntegerMath::withThousandSeparators(kxIntegerMath::asString(1234567.25)), "1,234,567.25");
    }
    // This object outlives the block above, so the remaining expectations run with a comma as the
    // decimal separator.
    ScopedSeparators german(",", ".");
    EXPECT_EQ(kxIntegerMath::asString(-1.5), "-1,5");
    EXPECT_EQ(kxIntegerMath::withThousandSeparators(kxIntegerMath::asString(1234567.25)), "1.234.567,25");
}

// ---------------------------------------------------------------------------
// Tick conversions and formats

TEST(TickCountFormat, ConversionsKeepSixtyFourBits) {
    // Each case gives ticks per second, a tick count and the expected microseconds. The rounded
    // cases match adding half the frequency before a division that truncates toward zero. With
    // frequency 7 and -1 tick, -1,000,000 + 3 is -999,997, and dividing by 7 gives -142,856. At
    // 10,000,000, -15 ticks become (-15,000,000 + 5,000,000) / 10,000,000 = -1.
    struct Case {
        TTickCount frequency, ticks, microseconds;
    } cases[] = {
        {1000000, 1500, 1500},
        {10000000, 15, 2},
        {1193167, 1193167, 1000000},
        {1193167, 1, 1},
        // One hour: beyond 32 bits of microseconds.
        {1193167, 1193167LL * 3600, 3600000000LL},
        {1193167, -1193167LL * 3600 - 5, -3600000003LL},
        // The whole range without overflow of ticks x 1,000,000.
        {1000000, INT64_MAX, INT64_MAX},
        {10000000, INT64_MAX, 922337203685477581LL},
        {1193167, INT64_MAX, 7730160184496198610LL},
        // Beyond the range: saturated.
        {1, INT64_MAX, INT64_MAX},
        {1, INT64_MIN, INT64_MIN},
        // Rounded half up, then truncated toward zero.
        {7, -1, -142856},
        {10000000, -5, 0},
        {10000000, -15, -1},
        {10000000, -25, -2},
    };
    for (const Case& c : cases) {
        kxTickCountFormat format(c.frequency);
        EXPECT_EQ(format.tickCountToMicroseconds(c.ticks), c.microseconds) << c.frequency << " " << c.ticks;
    }
    kxTickCountFormat microsecondClock(1000000);
    // Milliseconds keep the fraction, so 1,500 ticks at 1 MHz are 1.5 ms. Seconds keep three
    // decimals without rounding up, so 2,999,999 ticks give 2.999, not 3.0.
    EXPECT_EQ(microsecondClock.tickCountToMilliseconds(1500), 1.5);
    EXPECT_EQ(microsecondClock.tickCountToSeconds(1500), 0.001);
    EXPECT_EQ(microsecondClock.tickCountToSeconds(2999999), 2.999);
    EXPECT_EQ(kxTickCountFormat(1193167).tickCountToSeconds(1193167LL * 3600), 3600.0);
    // A zero frequency is refused at construction with IInvalidParameter.
    EXPECT_THROW(kxTickCountFormat(0), IInvalidParameter);
}

// The factory instances differ in layout. The dump format shows ticks with milliseconds in
// parentheses, the plain one only the grouped count, and the table-row one milliseconds with at
// most two decimals. For example, 12,345,678,901 ticks at 10 MHz are 1,234,567.8901 ms, shown as
// 1,234,567.89.
TEST(TickCountFormat, FormatsWithUnitsAndLabels) {
    ScopedCatalogue catalogue;
    {
        ScopedSeparators english(".", ",");
        EXPECT_EQ(kxTickCountFormat::getInstanceForDumps(1000).format(2500), "2,500 ticks (2,500 ms)");
        EXPECT_EQ(kxTickCountFormat::getInstance(1000).format(2500), "2,500");
        EXPECT_EQ(kxTickCountFormat::getInstanceForTableRows(1000000).format(1500), "1.5");
        EXPECT_EQ(kxTickCountFormat::getInstanceForTableRows(10000000).format(12345678901LL), "1,234,567.89");
        // Longer than 35 minutes at the 8254 timer's frequency.
        EXPECT_EQ(kxTickCountFormat::getInstanceForTableRows(1193167).format(1193167LL * 3600), "3,600,000");
        // The setters return the format itself, so they chain. With labels on, the main value is
        // shown in seconds and the parenthesized one in microseconds, both after the given prefix.
        kxTickCountFormat both(1000000);
        both.setUnits(kxTickCountFormat::SECONDS)
            .setParenthesizedUnits(kxTickCountFormat::MICROSECONDS)
            .setAppendLabels(true);
        EXPECT_EQ(both.format(1234567890, "took ", 7), "took 1,234.567 s (1,234,567,890 us)");
        // With NONE as units no number is written, so only the prefix remains.
        kxTickCountFormat none(1000000);
        none.setUnits(kxTickCountFormat::NONE);
        EXPECT_EQ(none.format(5, "x", 0), "x");
    }
    ScopedSeparators german(",", ".");
    EXPECT_EQ(kxTickCountFormat::getInstanceForDumps(1000).format(2500), "2.500 ticks (2.500 ms)");
    EXPECT_EQ(kxTickCountFormat::getInstanceForTableRows(10000000).format(12345678901LL), "1.234.567,89");
}

// ---------------------------------------------------------------------------
// The clock

class Clock : public ::testing::Test {
protected:
    // Members are built in declaration order, so clock and trace exist before the scoped objects
    // that take references to them, and they are destroyed after those objects.
    FakeClock clock;
    ScopedClock scopedClock{clock};
    RecordingTrace trace;
    ScopedTrace scopedTrace{trace};
    ScopedCatalogue catalogue;
};

// The counter is set below zero and past 32 bits. -(2^40 + 7) equals -257 x 2^32 + (2^32 - 7), so
// the system count's signed high part is -257 and its low part is 0xFFFFFFF9.
TEST_F(Clock, ReadsTheCounterInSixtyFourBits) {
    clock.ticks = -((int64_t{1} << 40) + 7);
    clock.ticksPerSecond = 1193167;
    TSystemTickCount system;
    kxClock::getTimeAsSystemTickCount(system);
    EXPECT_EQ(system.HighPart, -257);
    EXPECT_EQ(system.LowPart, 0xFFFFFFF9u);
    TTickCount now = 0, frequency = 0;
    kxClock::getTimeAsTickCount(now);
    kxClock::getFrequency(frequency);
    EXPECT_EQ(now, clock.ticks);
    EXPECT_EQ(frequency, 1193167);
    EXPECT_EQ(kxClock::maxTicCount(), INT64_MAX);
}

// Nonzero error codes from the fake clock turn both reads into IAccessError. The trace must then
// hold the text rc == 1 and the frequency's code, 87.
TEST_F(Clock, FailuresAreReportedAsAccessErrors) {
    clock.counterError = 6;
    clock.frequencyError = 87;
    TTickCount value = 0;
    EXPECT_THROW(kxClock::getTimeAsTickCount(value), IAccessError);
    EXPECT_THROW(kxClock::getFrequency(value), IAccessError);
    EXPECT_NE(trace.written.find("rc == 1"), std::string::npos);
    EXPECT_NE(trace.written.find("87"), std::string::npos);
}

// my_sleep takes seconds and the fake records milliseconds, so 3 becomes 3000. For UINT32_MAX the
// product by 1000 does not fit 32 bits, and the value is clamped to 0xFFFFFFFE, one below the
// largest 32-bit value.
TEST_F(Clock, SleepNeverBecomesEndless) {
    kxClock::my_sleep(3);
    kxClock::my_sleep(UINT32_MAX);
    EXPECT_EQ(clock.sleeps, (std::vector<uint32_t>{3000, 0xFFFFFFFEu}));
}

// displayTime keeps a start tick: RESET stores it and writes nothing, while ELAPSED writes the
// ticks since then. At 1,000,000 ticks per second, 125,000,000 ticks are 125 seconds, and 125 / 60
// gives 2 whole minutes. Options are compared with case, so lowercase reset is reported as
// invalid.
TEST_F(Clock, StopwatchLogsElapsedTime) {
    ScopedSeparators english(".", ",");
    clock.ticksPerSecond = 1000000;
    clock.ticks = 100;
    kxClock::displayTime("RESET", "ignored");
    EXPECT_EQ(trace.written, "");
    clock.ticks = 100 + 125000000;
    kxClock::displayTime("ELAPSED", "phase");
    EXPECT_EQ(trace.written, "phase: 125,000,000 tics (125 seconds or 2 minutes)\n");
    trace.written.clear();
    clock.ticks += 1000000;  // measured from the last ELAPSED
    kxClock::displayTime("ELAPSED", "next");
    EXPECT_EQ(trace.written, "next: 1,000,000 tics (1 seconds or 0 minutes)\n");
    trace.written.clear();
    kxClock::displayTime("reset", "x");
    EXPECT_EQ(trace.written, "Invalid option passed tokxClock::displayTime(const IString&,const IString&): reset");
}

// The system's own counter, locale and version (the real calls on Windows).
TEST(SystemServices, RealCounterAndSeparators) {
    TTickCount frequency = 0, first = 0, second = 0;
    kxClock::getFrequency(frequency);
    kxClock::getTimeAsTickCount(first);
    platform::performanceClock().sleep(20);
    kxClock::getTimeAsTickCount(second);
    EXPECT_GT(frequency, 0);
    // The counter advances at its frequency: a sleep of 20 ms takes at
    // least 10 ms of ticks.
    EXPECT_GE(second - first, frequency / 100);
    // reload reads the separators again from the system, and neither may come back empty.
    kxLocale::reload();
    EXPECT_FALSE(kxLocale::decimalSeparator().empty());
    EXPECT_FALSE(kxLocale::thousandsSeparator().empty());
}

}  // namespace
