/*
 * Tests the generator's debug switches, read from environment variables or set for a scope, and
 * the wrapping 32-bit arithmetic of tgAddress.
 */
#include <gtest/gtest.h>

#include "tgaddr.hpp"
#include "tgdebug.hpp"
#include "testsupport/platform_doubles.hpp"

namespace {

TEST(GeneratorSwitches, YesAndOnInAnyCaseSwitchOnOtherValuesDoNot) {
    struct Case {
        const char* value;
        bool on;
    };
    const Case cases[] = {{"yes", true}, {"On", true}, {"YES", true}, {"1", false}, {"true", false}, {"", false}};
    for (const Case& c : cases) {
        testsupport::FakeEnvironment env{{"KX_SKIP_SUMMARY_DATA", c.value}};
        testsupport::ScopedEnvironment scoped(env);
        // The switches are re-read from the faked environment on each case.
        tgDebug::readSwitches();
        EXPECT_EQ(tgDebug::skipSummaryData(), c.on) << c.value;
        EXPECT_FALSE(tgDebug::dumpTraceEvents());
    }
    // Re-reads the real environment so the faked value does not carry into later tests.
    tgDebug::readSwitches();
}

TEST(GeneratorSwitches, ScopedSwitchRestoresThePreviousValue) {
    const bool before = tgDebug::timeBufferFlush();
    {
        tgDebug::ScopedSwitch on(tgDebug::kTimeBufferFlush, true);
        EXPECT_TRUE(tgDebug::timeBufferFlush());
    }
    EXPECT_EQ(tgDebug::timeBufferFlush(), before);
    EXPECT_STREQ(tgDebug::variableName(tgDebug::kTimeBufferFlush), "KX_TIME_BUFFER_FLUSH");
}

TEST(GeneratorAddress, ArithmeticWrapsModulo2To32) {
    const tgAddress a(0xFFFFFFF0u);
    EXPECT_EQ((a + 0x20u).asUnsigned(), 0x10u);
    // 0x10 minus 0xFFFFFFF0 wraps around to 0x20.
    EXPECT_EQ(tgAddress(0x10u) - a, 0x20u);
    EXPECT_EQ(tgAddress(5) - 10u, tgAddress(0xFFFFFFFBu));
    EXPECT_TRUE(tgAddress(1) < tgAddress::maxAddress());
    EXPECT_EQ(tgAddress(0x1234ABCDu).asString(), "0x1234ABCD");
    EXPECT_EQ(tgAddress().asUnsigned(), 0u);
}

}  // namespace
