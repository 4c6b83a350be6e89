// A crash of a tool ends with a status of its own, never a refusal's (1).
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>

#include "crashstatus.hpp"

namespace {

[[gnu::noinline]] void badAccess() {
    volatile uintptr_t address = 16;
    *reinterpret_cast<volatile int*>(address) = 1;
}

// Deeper than any stack: a call per level, each with a frame of its own.
[[gnu::noinline]] int overflow(volatile char* from, uint32_t levels) {
    volatile char frame[512];
    frame[0] = *from;
    return levels == 0 ? frame[0] : overflow(frame, levels - 1) + frame[1];
}

void overflowStack() {
    volatile char start = 1;
    volatile uint32_t levels = UINT32_MAX;
    overflow(&start, levels);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_UNDEFINED__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

TEST(CrashStatusDeathTest, ACrashIsNoRefusal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* what;
        void (*crash)();
        const char* code;  // the Windows exception's
    };
    const Case cases[] = {{"bad access", badAccess, "C0000005"}, {"stack overflow", overflowStack, "C00000FD"}};
    for (const Case& c : cases) {
        const auto crash = [&c] {
            kxtools::endCrashesApart("kxtool");
            c.crash();
        };
#ifdef _WIN32
        EXPECT_EXIT(
            crash(), testing::ExitedWithCode(kxtools::kCrashStatus),
            std::string("kxtool: crashed \\(exception 0x") + c.code + ", a fault of kxtool, not of its input\\)")
            << c.what;
#else
        if (kSanitized) {
            EXPECT_EXIT(crash(), testing::ExitedWithCode(kxtools::kCrashStatus), "") << c.what;
        } else {
            EXPECT_EXIT(crash(), testing::KilledBySignal(SIGSEGV), "") << c.what;
        }
#endif
    }
}

}  // namespace
