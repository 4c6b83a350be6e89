// The one Win32 library loader, which the dynamic libraries and the
// message modules share: a library that is there loads, one that is not
// gives null, and the process's error mode is left as it was either way.
#ifdef _WIN32
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/dynlib.hpp"
#include "platform/msgmodule.hpp"

namespace {

TEST(LibraryLoader, LoadsLeavingTheErrorModeAsItWas) {
    const UINT outer = SetErrorMode(0);  // a mode without the guard's flag
    EXPECT_EQ(platform::dynamicLibraries().load("kx-no-such-library.dll"), nullptr);
    EXPECT_EQ(platform::messageModules().load("kx-no-such-library.dll"), nullptr);
    EXPECT_EQ(GetErrorMode(), 0u);
    void* kernel = platform::messageModules().load("kernel32.dll");
    EXPECT_NE(kernel, nullptr);
    platform::messageModules().release(kernel);
    EXPECT_EQ(GetErrorMode(), 0u);
    SetErrorMode(outer);
}

}  // namespace
#endif
